// Design properties of library instances: one TCVNInstanceProperty per published property declaration of a class of
// the compiled component library, reading, writing, testing and resetting that property of a given instance through
// the environment's guarded calls, and the property lists of a class (declaration order or sorted by name), built
// once and kept in the environment's caches until the design application is rebuilt.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "design/cvndesigndatatype.h"
#include "design/cvnexternalprop.h"
#include "foundation/cvnstring.h"
#include "platform/reflection.h"
#include "vm/cvnvalue.h"

class TCVNLibraryDesignEnvironment;
class TCVNInstanceValue;
class TCVNClassTypeDeclarationNode;
class TCVNClassPropertyDeclarationNode;
class TCVNTypeDeclarationNode;

class TCVNInstanceProperty {
public:
    TCVNInstanceProperty(TCVNLibraryDesignEnvironment* AEnvironment, TCVNClassPropertyDeclarationNode* ADeclaration);
    TCVNInstanceProperty(const TCVNInstanceProperty&) = delete;
    TCVNInstanceProperty& operator=(const TCVNInstanceProperty&) = delete;

    TCVNClassPropertyDeclarationNode* PropertyDeclaration() const { return FPropertyDeclaration; }
    // The class the property was made for (the declaring class).
    const String& ParentClassName() const { return FClassName; }
    // The class that first declared the property (following overrides to the first declaration).
    String DefinedClassName() const;
    bool IsExternal() const { return false; }
    const String& Name() const { return FName; }
    TCVNDesignDataType DataType() const { return FDataType; }
    const String& TypeName() const { return FTypeName; }
    int32_t Precision() const { return FPrecision; }
    int64_t MinValue() const { return FMinValue; }
    int64_t MaxValue() const { return FMaxValue; }
    bool IsReadOnly() const;
    bool IsReference() const;
    // The property's type is a class AClassName or one descending from it.
    bool InheritsFrom(std::u16string_view AClassName) const;

    // A getter, setter or values routine is declared / each alone.
    bool IsCustom() const { return IsCustomGet() || IsCustomSet() || IsCustomValues(); }
    bool IsCustomGet() const;
    bool IsCustomSet() const;
    bool IsCustomValues() const;
    // The same type declaration and the same name (any case).
    bool EqualTo(const TCVNInstanceProperty& AProperty) const;
    // A routine type's declaration text named AIdentifier; empty for other types.
    String GetMethodTypeDeclaration(std::u16string_view AIdentifier) const;

    String GetEnumName(int32_t AIndex) const;
    // Boolean: 1 for "True" (any case), else 0; an enumeration: the member's ordinal (an unknown name raises).
    int64_t GetEnumValue(std::u16string_view AName) const;
    int64_t GetIntegerValue(TCVNInstanceValue* AInstance);
    // Raises "The property value must be between %s and %s" outside MinValue..MaxValue, before writing.
    void SetIntegerValue(TCVNInstanceValue* AInstance, int64_t AValue);
    double GetFloatValue(TCVNInstanceValue* AInstance);
    void SetFloatValue(TCVNInstanceValue* AInstance, double AValue);
    // An event or reference property: the name its fixup holds; else the value as text.
    String GetStrValue(TCVNInstanceValue* AInstance);
    // An event or reference property: the fixup's name set and applied (empty: cleared and removed); else written.
    void SetStrValue(TCVNInstanceValue* AInstance, std::u16string_view AValue);
    TCVNInstanceValue* GetInstanceValue(TCVNInstanceValue* AInstance);
    // A property whose type is a native class: the native object it holds (nil: nullptr); any other value raises
    // the conversion error.
    TNativeObject* GetExternalInstanceValue(TCVNInstanceValue* AInstance);
    // Writes the instance's handle and version ((0, 0) for nullptr).
    void SetInstanceValue(TCVNInstanceValue* AInstance, TCVNInstanceValue* AValue);
    // A property whose type is a native class: writes the native object.
    void SetInstanceValue(TCVNInstanceValue* AInstance, TNativeObject* AValue);
    // Variants are not edited through design properties: the read answers the integer 1, the write does nothing.
    TCVNValue GetVarValue(TCVNInstanceValue*) const
    {
        TCVNValue value;
        value.SetInteger(1);
        return value;
    }
    void SetVarValue(TCVNInstanceValue*, const TCVNValue&) {}
    // The description expression's value as text; '' without one.
    String GetDescription(TCVNInstanceValue* AInstance);
    // The property's type is a native class.
    bool IsExternalClassType() const;
    bool IsDefault(TCVNInstanceValue* AInstance);
    void SetToDefault(TCVNInstanceValue* AInstance);

private:
    void InitializeDataType();
    bool ReadValue(TCVNInstanceValue* AInstance);
    bool IsEventOrReference() const;
    // Step 3 of IsDefault and SetToDefault: the property has a default expression and it evaluates.
    bool EvaluateDefault();

    TCVNLibraryDesignEnvironment* FEnvironment;
    TCVNClassPropertyDeclarationNode* FPropertyDeclaration;
    String FClassName;
    String FName;
    TCVNDesignDataType FDataType = ddtUnknown;
    int32_t FPrecision = 0;
    String FTypeName;
    int64_t FMinValue;
    int64_t FMaxValue;
    TCVNValue FValue;
    TCVNValue FPropertyValue;
    TCVNValue FDefaultValue;
};

// The design properties of one library class: the published properties of the class and then of each ancestor in
// turn, each class's in declaration order. Sorted: by name, a republished name keeping the descendant's declaration;
// unsorted: one entry per publishing class, the descendant's first.
class TCVNInstanceProperties {
public:
    TCVNInstanceProperties(TCVNLibraryDesignEnvironment* AEnvironment, TCVNClassTypeDeclarationNode* AClassType,
                           bool ASorted);
    TCVNInstanceProperties(const TCVNInstanceProperties&) = delete;
    TCVNInstanceProperties& operator=(const TCVNInstanceProperties&) = delete;

    bool Sorted() const { return FSorted; }
    int32_t Count() const { return static_cast<int32_t>(FProperties.size()); }
    TCVNInstanceProperty* GetProperty(int32_t AIndex) const { return FProperties.at(static_cast<size_t>(AIndex)).get(); }
    // The first of that name (any case); nullptr when none.
    TCVNInstanceProperty* Find(std::u16string_view AName) const;
    // Every property is default (stops at the first that is not).
    bool IsDefault(TCVNInstanceValue* AInstance) const;
    void SetToDefault(TCVNInstanceValue* AInstance) const;

private:
    bool FSorted;
    std::vector<std::unique_ptr<TCVNInstanceProperty>> FProperties;
};

// Library property lists by class name.
class TCVNDesignPropertiesCache : public TCVNDesignListCache<TCVNInstanceProperties> {};
