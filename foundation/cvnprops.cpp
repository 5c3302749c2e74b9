// Bag of named Variant values with stream and JSON forms.
#include "foundation/cvnprops.h"

#include "foundation/cvnsecret.h"

// Holds named values in one hash table and converts them to and from a typed binary stream and
// JSON. The public setters change the table and then call Changed, while the stream reader and the
// secret restorer write to the table directly and stay silent. Saving and comparing walk the
// sorted key list, so equal bags give the same order. The stream keeps each value's type code;
// JSON does not, so types can come back wider. Masked JSON pairs with RestoreMaskedSecrets, which
// puts stored secrets back after a client returns the masks.
TCVNObjectProperties::TCVNObjectProperties(int ASize) : FProperties(ASize) {}

// The handler runs inside the call that changed the bag, after the table holds the new state. It
// is tested first because calling an empty std::function throws.
void TCVNObjectProperties::Changed()
{
    if (!FLoading && FOnChanged)
        FOnChanged(*this);
}

Variant TCVNObjectProperties::GetValue(std::u16string_view AKey, const Variant& ADefaultValue) const
{
    return FProperties.ValueExists(AKey) ? FProperties.GetValue(AKey) : ADefaultValue;
}

// Notifies even when the new value equals the old one, since nothing is compared here.
void TCVNObjectProperties::SetValue(std::u16string_view AKey, const Variant& AValue)
{
    FProperties.SetValue(AKey, AValue);
    Changed();
}

// Notifies whether or not the key was present.
void TCVNObjectProperties::DeleteValue(std::u16string_view AKey)
{
    FProperties.DeleteValue(AKey);
    Changed();
}

void TCVNObjectProperties::Clear()
{
    FProperties.Clear();
    Changed();
}

void TCVNObjectProperties::Assign(const TCVNObjectProperties& AProperties)
{
    // Equal bags return early, so assigning the same settings again triggers no handler.
    if (&AProperties == this || Equal(AProperties))
        return;
    FProperties.Assign(AProperties.FProperties);
    Changed();
}

void TCVNObjectProperties::SaveToStream(TCVNStream& AStream) const
{
    const TStringArray keys = GetKeys();
    AStream.WriteInt32(static_cast<int32_t>(keys.size()));
    for (const String& key : keys) {
        const Variant value = FProperties.GetValue(key);
        const TVarType type = value.VarType();
        AStream.WriteString(key);
        AStream.WriteInt32(type);
        // The payload width follows the type code just written, and LoadFromStream must group the
        // types in exactly the same way, or every later entry would be read from the wrong
        // position. Currency and dates travel as doubles, and their code tells them apart on
        // reading.
        switch (type) {
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
            AStream.WriteInt32(value.AsInteger());
            break;
        case varSingle:
        case varDouble:
        case varCurrency:
        case varDate:
            AStream.WriteFloat64(value.AsDouble());
            break;
        case varOleStr:
        case varString:
        case varUString:
            AStream.WriteString(value.AsString());
            break;
        case varBoolean:
            AStream.WriteBoolean(value.AsBoolean());
            break;
        // An unsigned 32-bit value can exceed a signed Int32: 4294967295 would not fit, so it
        // takes the 64-bit form.
        case varLongWord:
        case varInt64:
            AStream.WriteInt64(value.AsInt64());
            break;
        case varUInt64:
            AStream.WriteUInt64(value.AsUInt64());
            break;
        // The entry is already in the count and its key and type are written, so it stays in the
        // stream without a payload and the reader skips it.
        default:
            break;
        }
    }
}

// Entries with the same key are overwritten and others stay. If a read throws midway, the entries
// stored so far remain.
void TCVNObjectProperties::LoadFromStream(TCVNStream& AStream)
{
    // A zero or negative count reads no entries.
    const int32_t count = AStream.ReadInt32();
    for (int32_t i = 0; i < count; ++i) {
        const String key = AStream.ReadString();
        const auto type = static_cast<TVarType>(AStream.ReadInt32());
        Variant value;
        switch (type) {
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
            value = Variant(AStream.ReadInt32());
            break;
        case varSingle:
        case varDouble:
        case varCurrency:
        case varDate:
            value = Variant(AStream.ReadFloat64());
            break;
        case varOleStr:
        case varString:
        case varUString:
            value = Variant(AStream.ReadString());
            break;
        case varBoolean:
            value = Variant(AStream.ReadBoolean());
            break;
        case varLongWord:
        case varInt64:
            value = Variant(static_cast<long long>(AStream.ReadInt64()));
            break;
        case varUInt64:
            value = Variant(static_cast<unsigned long long>(AStream.ReadUInt64()));
            break;
        default:
            continue; // a type the system never writes: no payload, nothing stored
        }
        // The payload was read in a wide form, so it is converted back to the recorded type: a
        // varByte 7 arrives as an Int32 and is stored as a varByte again.
        FProperties.SetValue(key, value.AsType(type));
    }
}

void TCVNObjectProperties::SaveToJSON(TCVNJSONWriter& AWriter, bool AMaskSecrets) const
{
    AWriter.BeginObject();
    for (const String& key : GetKeys()) {
        const Variant value = FProperties.GetValue(key);
        // This test comes before the type switch, so a secret number is also written as the mask
        // text. An empty string is let through to the string case, so an unset secret does not
        // look like a set one.
        if (AMaskSecrets && IsSecretPropertyName(key) && !(value.IsStr() && value.AsString().empty())) {
            // A secret is never shown, whatever its type.
            AWriter.StringProperty(key, SecretMask);
            continue;
        }
        switch (value.VarType()) {
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
            AWriter.IntegerProperty(key, value.AsInt64());
            break;
        // The JSON integer is signed 64-bit. 9223372036854775807 still goes out as an integer, but
        // 9223372036854775808 goes out as a float, where large values may lose their low digits.
        case varUInt64:
            if (value.AsUInt64() > static_cast<uint64_t>(INT64_MAX))
                AWriter.FloatProperty(key, value.AsDouble());
            else
                AWriter.IntegerProperty(key, value.AsInt64());
            break;
        case varSingle:
        case varDouble:
        case varCurrency:
            AWriter.FloatProperty(key, value.AsDouble());
            break;
        case varOleStr:
        case varString:
        case varUString:
            // A key that is not itself secret can still carry secrets inside its text, as a
            // connection string does.
            AWriter.StringProperty(key, AMaskSecrets ? MaskSecretProperty(key, value.AsString()) : value.AsString());
            break;
        case varBoolean:
            AWriter.BooleanProperty(key, value.AsBoolean());
            break;
        // Dates end up here, so they survive the stream form but not the JSON form.
        default:
            break;
        }
    }
    AWriter.EndObject();
}

void TCVNObjectProperties::LoadFromJSON(TCVNJSONReader& AReader)
{
    FLoading = true;
    try {
        FProperties.Clear();
        AReader.BeginObject();
        // The loop body reads a name before it tests for more, so an empty object must bypass it.
        if (!AReader.EndOfObject()) {
            do {
                const String name = AReader.GetPropertyName();
                AReader.SkipPropertyName();
                AReader.SkipPropertySeparator();
                if (AReader.IsString())
                    FProperties.SetValue(name, Variant(AReader.ReadString()));
                else if (AReader.IsInteger())
                    FProperties.SetValue(name, Variant(static_cast<long long>(AReader.ReadInteger())));
                else if (AReader.IsBoolean())
                    FProperties.SetValue(name, Variant(AReader.ReadBoolean()));
                else if (AReader.IsFloat())
                    FProperties.SetValue(name, Variant(AReader.ReadFloat()));
                else
                    AReader.SkipPropertyValue();
            } while (AReader.MoreProperties());
        }
        AReader.EndObject();
    } catch (...) {
        // The flag is cleared before Changed, which would otherwise suppress the notification. The
        // handler runs before the exception travels on.
        FLoading = false;
        Changed();
        throw;
    }
    FLoading = false;
    Changed();
}

bool TCVNObjectProperties::RestoreMaskedSecrets(const TCVNObjectProperties& AStored)
{
    bool restored = false;
    // GetKeys returns a separate array, so replacing values in the table does not disturb the
    // loop.
    for (const String& key : GetKeys()) {
        const Variant incoming = FProperties.GetValue(key);
        // Without a stored counterpart there is nothing to restore, and the incoming value stays.
        if (!incoming.IsStr() || !AStored.ValueExists(key))
            continue;
        const Variant stored = AStored.FProperties.GetValue(key);
        const String text = incoming.AsString();
        // Only the exact mask is replaced; any other text counts as a newly entered secret and is
        // kept.
        if (IsSecretPropertyName(key) && text == SecretMask) {
            FProperties.SetValue(key, stored); // the stored value, with its own type
            restored = true;
        } else if (IsConnectionStringPropertyName(key) && stored.IsStr()) {
            const String merged = UnmaskConnectionString(stored.AsString(), text);
            // An unchanged merge means no masked pair was filled in, so it does not count as
            // restored.
            if (merged != text) {
                FProperties.SetValue(key, Variant(merged));
                restored = true;
            }
        }
    }
    return restored;
}

bool TCVNObjectProperties::EqualApartFromSecrets(const TCVNObjectProperties& AProperties) const
{
    const auto withoutSecrets = [](const TCVNObjectProperties& ABag) {
        TStringArray entries;
        for (const String& key : ABag.GetKeys()) {
            // The key is dropped along with its value, so a bag with a password equals one without
            // it if the rest matches.
            if (IsSecretPropertyName(key))
                continue;
            const Variant value = ABag.FProperties.GetValue(key);
            // The type code keeps a number and the same digits as text apart.
            String entry = key + u"\n" + IntToStr(static_cast<int64_t>(value.VarType())) + u"\n";
            // Both sides are masked the same way, so strings that differ only in their secret
            // pairs give equal entries.
            if (IsConnectionStringPropertyName(key) && value.IsStr())
                entry += MaskConnectionString(value.AsString());
            else
                entry += value.AsString();
            entries.push_back(std::move(entry));
        }
        return entries;
    };
    // The arrays are compared position by position, which works because both key lists are sorted.
    return withoutSecrets(*this) == withoutSecrets(AProperties);
}
