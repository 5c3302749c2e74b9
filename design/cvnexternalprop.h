// Design properties of native objects: one TCVNDesignExternalProperty per published property of a class described in
// the reflection registry (the element attributes above all), reading and writing it through the registry and asking
// interface objects for defaults and descriptions, and the name-sorted property lists of a class with their cache.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "design/cvndesigndatatype.h"
#include "foundation/cvnstring.h"
#include "platform/reflection.h"

class TCVNLibraryDesignEnvironment;

class TCVNDesignExternalProperty {
public:
    TCVNDesignExternalProperty(TCVNLibraryDesignEnvironment* AEnvironment, const TNativeClassType* AClassType,
                               const TNativeProperty* APropInfo);
    TCVNDesignExternalProperty(const TCVNDesignExternalProperty&) = delete;
    TCVNDesignExternalProperty& operator=(const TCVNDesignExternalProperty&) = delete;

    TCVNLibraryDesignEnvironment* Environment() const { return FEnvironment; }
    const TNativeProperty* PropInfo() const { return FPropInfo; }
    // The class the property was listed for.
    const String& ParentClassName() const { return FClassName; }
    // The highest ancestor of that class whose published properties still include one of this name.
    String DefinedClassName() const;
    const String& Name() const { return FName; }
    TCVNDesignDataType DataType() const { return FDataType; }
    const String& TypeName() const { return FTypeName; }
    int32_t Precision() const { return FPrecision; }
    int64_t MinValue() const { return FMinValue; }
    int64_t MaxValue() const { return FMaxValue; }
    bool IsExternal() const { return true; }
    bool IsReadOnly() const { return !FPropInfo->Writable(); }
    bool IsReference() const { return false; }
    bool IsCustom() const { return false; }
    bool IsCustomGet() const { return false; }
    bool IsCustomSet() const { return false; }
    bool IsCustomValues() const { return false; }

    // "TObject" (any case), or a strict ancestor (below the root) of the property's class type of that name.
    bool InheritsFrom(std::u16string_view AClassName) const;
    // An object property whose type is AClassName or inherits from it.
    bool IsInstanceOf(std::u16string_view AClassName) const;
    // A member of the enumeration (or of a set's element type); '' outside it.
    String GetEnumName(int32_t AIndex) const;
    // The ordinal of the named member (any case); -1 when the type has none of that name.
    int64_t GetEnumValue(std::u16string_view AName) const;

    double GetFloatValue(TNativeObject* AInstance) const;
    void SetFloatValue(TNativeObject* AInstance, double AValue) const;
    TNativeObject* GetInstanceValue(TNativeObject* AInstance) const;
    // An object of another class than the property's raises "Invalid property value".
    void SetInstanceValue(TNativeObject* AInstance, TNativeObject* AValue) const;
    // Int64 whole; LongWord zero-extended; the other ordinals sign-extended from 32 bits.
    int64_t GetIntegerValue(TNativeObject* AInstance) const;
    // Except for sets, raises "The property value must be between %s and %s" outside MinValue..MaxValue.
    void SetIntegerValue(TNativeObject* AInstance, int64_t AValue) const;
    // A set as its member names in brackets ("[a,b]"); else the string.
    String GetStrValue(TNativeObject* AInstance) const;
    void SetStrValue(TNativeObject* AInstance, std::u16string_view AValue) const;
    TNativeValue GetVarValue(TNativeObject* AInstance) const;
    void SetVarValue(TNativeObject* AInstance, const TNativeValue& AValue) const;

    // An external property of the same type object and the same name (any case).
    bool EqualTo(const TCVNDesignExternalProperty& AProperty) const;
    // Interface objects answer for their properties; other objects are never default and have no descriptions.
    bool IsDefault(TNativeObject* AInstance) const;
    // An interface object resets itself whole; other objects are left alone.
    void SetToDefault(TNativeObject* AInstance) const;
    String GetDescription(TNativeObject* AInstance) const;
    String GetMethodTypeDeclaration(std::u16string_view) const { return String(); }

private:
    void InitializeDataType();
    TNativeReceiver Receiver(TNativeObject* AInstance) const;

    TCVNLibraryDesignEnvironment* FEnvironment;
    String FClassName;
    const TNativeClassType* FClassTypeDeclaration;
    const TNativeProperty* FPropInfo;
    const TNativeType* FTypeData;
    String FName;
    TCVNDesignDataType FDataType = ddtUnknown;
    int32_t FPrecision = 0;
    String FTypeName;
    int64_t FMinValue;
    int64_t FMaxValue;
};

// The published properties of a native class (its own and its ancestors', a redeclared name once), always owned and
// sorted by name.
class TCVNDesignExternalProperties {
public:
    TCVNDesignExternalProperties(TCVNLibraryDesignEnvironment* AEnvironment, const TNativeClassType* AClassType);
    TCVNDesignExternalProperties(const TCVNDesignExternalProperties&) = delete;
    TCVNDesignExternalProperties& operator=(const TCVNDesignExternalProperties&) = delete;

    const TNativeClassType* ClassType() const { return FClassType; }
    int32_t Count() const { return static_cast<int32_t>(FProperties.size()); }
    TCVNDesignExternalProperty* GetProperty(int32_t AIndex) const
    {
        return FProperties.at(static_cast<size_t>(AIndex)).get();
    }
    // Binary search by name (any case); nullptr when absent.
    TCVNDesignExternalProperty* Find(std::u16string_view AName) const;
    // Every property is default (stops at the first that is not).
    bool IsDefault(TNativeObject* AInstance) const;
    void SetToDefault(TNativeObject* AInstance) const;

private:
    const TNativeClassType* FClassType;
    std::vector<std::unique_ptr<TCVNDesignExternalProperty>> FProperties;
};

// Property lists by class name (any letter case), owned: the environment keeps one cache per kind and order.
template <class TList> class TCVNDesignListCache {
public:
    TList* GetProperties(std::u16string_view AClassName) const
    {
        auto it = FLists.find(UpperCase(AClassName));
        return it == FLists.end() ? nullptr : it->second.get();
    }
    TList* Add(std::u16string_view AClassName, std::unique_ptr<TList> AProperties)
    {
        auto& slot = FLists[UpperCase(AClassName)];
        slot = std::move(AProperties);
        return slot.get();
    }
    void Clear() { FLists.clear(); }

private:
    std::map<String, std::unique_ptr<TList>> FLists; // keys upper-cased
};

class TCVNDesignExternalPropertiesCache : public TCVNDesignListCache<TCVNDesignExternalProperties> {};
