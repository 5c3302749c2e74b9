// Bag of named Variant values with a change notification, a binary stream form and a JSON form (secrets masked in
// the form meant for answers and logs).
#pragma once

#include <functional>

#include "foundation/cvnjson.h"
#include "foundation/cvnlists.h"
#include "foundation/cvnobject.h"
#include "foundation/cvnstream.h"
#include "foundation/cvnvariant.h"

class TCVNObjectProperties : public TCVNObject {
public:
    using TChangedEvent = std::function<void(TCVNObjectProperties& ASender)>;

    // ASize: the number of hash buckets (database settings use 64).
    explicit TCVNObjectProperties(int ASize);

    const TChangedEvent& OnChanged() const { return FOnChanged; }
    void SetOnChanged(TChangedEvent AValue) { FOnChanged = std::move(AValue); }

    int Count() const { return FProperties.Count(); }
    bool ValueExists(std::u16string_view AKey) const { return FProperties.ValueExists(AKey); }
    // The stored value, or ADefaultValue when the key is absent.
    Variant GetValue(std::u16string_view AKey, const Variant& ADefaultValue = Variant()) const;
    // Storing Null removes the key. Each change notifies.
    void SetValue(std::u16string_view AKey, const Variant& AValue);
    void DeleteValue(std::u16string_view AKey);
    void Clear();
    // Sorted ordinally; every enumeration of the bag follows this order.
    TStringArray GetKeys() const { return FProperties.GetKeys(); }

    // Copies the other bag's entries and notifies, unless the two are already equal.
    void Assign(const TCVNObjectProperties& AProperties);
    bool Equal(const TCVNObjectProperties& AProperties) const { return FProperties.Equal(AProperties.FProperties); }

    // Stream form: Int32 count, then per key the key (String), the type code (Int32) and the payload. Reading adds
    // to the bag without clearing it and without notifying.
    void SaveToStream(TCVNStream& AStream) const;
    void LoadFromStream(TCVNStream& AStream);

    // JSON form: one property per key in key order: integers, floats (and currency), strings and Booleans; other
    // types are left out. With AMaskSecrets (answers and log lines) secret values are written as the mask and the
    // secret pairs of a connection string masked.
    void SaveToJSON(TCVNJSONWriter& AWriter, bool AMaskSecrets = false) const;
    // Clears the bag and reads an object: strings, integers, true/false and floats are stored; null, objects and
    // arrays are skipped. One notification at the end, also when reading fails (the bag then holds what was read).
    void LoadFromJSON(TCVNJSONReader& AReader);
    // After a client sent back values it was shown masked: every string value that is the mask (or a connection
    // string with masked secret pairs) takes the stored value from AStored again. Does not notify. True when a
    // stored secret was taken.
    bool RestoreMaskedSecrets(const TCVNObjectProperties& AStored);
    // Whether the two bags hold the same keys and values once every secret is left out: secret values and the
    // values of the secret pairs of connection strings are not compared.
    bool EqualApartFromSecrets(const TCVNObjectProperties& AProperties) const;

protected:
    virtual void Changed();

private:
    TCVNHashTable FProperties;
    bool FLoading = false;
    TChangedEvent FOnChanged;
};
