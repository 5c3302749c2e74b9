// Stored procedures and functions of a schema: their parameters, the routine text (an SQL body or the name of an
// external module), their stream form and their CREATE and DROP texts, and the schema lists that hold them
// (procedures and functions share one name space).
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/catalog/hlvschema.h"
#include "hlv/sql/hlvcompexpr.h"
#include "hlv/sql/hlvparam.h"

namespace hlv {

class THLVRoutine;

// Parameter modes: 0 none, 1 IN, 2 OUT, 3 INOUT, 4 the result of a function (RETURNS) -- the modes of parameter
// values (HLV_PARAM_RESULT is theirs).
constexpr int32_t HLV_PARAM_NONE = HLV_PARAM_UNKNOWN;
constexpr int32_t HLV_PARAM_IN = HLV_PARAM_INPUT;
constexpr int32_t HLV_PARAM_OUT = HLV_PARAM_OUTPUT;
constexpr int32_t HLV_PARAM_INOUT = HLV_PARAM_INPUT_OUTPUT;

class THLVRoutineParam : public THLVCatalogObject {
public:
    using THLVCatalogObject::THLVCatalogObject;
    String GetTypeName() const override { return u"routine parameter"; }

    int32_t ParamType() const { return FParamType; }
    void SetParamType(int32_t AValue);
    int32_t DataType() const { return FDataType; }
    // Also resets subtype, length, size, scale and collation to the type's defaults.
    void SetDataType(int32_t AValue);
    int32_t SubType() const { return FSubType; }
    void SetSubType(int32_t AValue);
    int32_t Length() const { return FLength; }
    void SetLength(int32_t AValue);
    int32_t Size() const { return FSize; }
    int32_t Scale() const { return FScale; }
    void SetScale(int32_t AValue);
    int32_t Collation() const { return FCollation; }
    void SetCollation(int32_t AValue);
    // "Unknown", "In", "Out", "InOut" (the result shows "Unknown" too).
    String ModeName() const;
    // Mode 0, no name and no type.
    void ClearParam();

    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    // "IN "A" INTEGER", "RETURNS VARCHAR(20)", with a DESCRIPTION when there is one.
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;

private:
    int32_t FParamType = HLV_PARAM_NONE;
    int32_t FDataType = 0;
    int32_t FSubType = 0;
    int32_t FLength = 0;
    int32_t FSize = 0;
    int32_t FScale = 0;
    int32_t FCollation = 0;
};

class THLVRoutineParams : public THLVCatalogObjects {
public:
    using THLVCatalogObjects::THLVCatalogObjects;
    String GetTypeName() const override { return u"routine parameter"; }
    String GetTableName() const override { return u"RoutineParams"; }
    THLVRoutineParam* GetParam(int32_t AIndex) const { return static_cast<THLVRoutineParam*>(Objects(AIndex)); }
    // The parameters joined with ", ".
    String ParamsSQL();

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVRoutineParam(Config(), Catalog()); }
};

// The text of a routine (the whole CREATE text of its definition); a change marks the routine modified.
class THLVRoutineText : public THLVCompiledExpr {
public:
    explicit THLVRoutineText(THLVRoutine* ARoutine) : FRoutine(ARoutine) {}
    ~THLVRoutineText() override { Clear(); }
    String TypeName() const override;
    void ExpressionChanged() override;

private:
    THLVRoutine* FRoutine;
};

class THLVRoutine : public THLVPrivilegedSchemaObject {
public:
    // Implementation types: an SQL body, or a routine of an external module.
    static constexpr int32_t ImplementationSQL = 0;
    static constexpr int32_t ImplementationExternal = 1;

    explicit THLVRoutine(THLVConfigObject* AOwnerConfig = nullptr, THLVUser* AOwnerUser = nullptr,
                         THLVConfigObject* AOwnerCatalog = nullptr);
    ~THLVRoutine() override;

    String GetTypeName() const override { return u"routine"; }
    virtual bool IsFunction() const { return false; }

    int32_t ImplementationType() const { return FImplementationType; }
    void SetImplementationType(int32_t AValue);
    int32_t SecurityType() const { return FSecurityType; }
    void SetSecurityType(int32_t AValue);
    THLVRoutineText& Definition() { return *FDefinition; }
    const String& ModuleName() const { return FModuleName; }
    void SetModuleName(const String& AValue);
    THLVRoutineParams& Params() { return *FParams; }
    THLVRoutineParam& ResultParam() { return *FResultParam; }
    Currency RoutineVersion() const { return FRoutineVersion; }
    int32_t LockSlot() const { return FLockSlot; }
    void SetLockSlot(int32_t AValue);
    // Parameters of mode IN or INOUT, and of mode OUT or INOUT.
    int32_t NumInputParams() const;
    int32_t NumOutputParams() const;

    // Every change stamps the routine with the catalog version.
    void SetModified(bool AValue) override;
    void SetSystemObject(bool AValue) override;
    void SetTemporary(bool AValue) override;
    void SetTemporaryForSession(bool AValue) override;

    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    // Bodies compare from their first BEGIN on, ignoring case; external routines by module name.
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    // A routine's only privilege is Execute: full and restricted grants (the owner's, administrators', Public's)
    // both give Execute alone.
    void GrantAllPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo) override;
    void GrantRestrictedPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo) override;

    // The trimmed definition from its first word BEGIN on (the whole text without one).
    String GetBodyText() const;
    // "PROCEDURE "P" (IN "A" INTEGER)" CRLF [RETURNS ... CRLF] body or EXTERNAL NAME, then with AFull the
    // DESCRIPTION, VERSION and ATTRIBUTES clauses.
    String GetDefinitionSQL(bool AFull);
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;

private:
    Currency VersionNow() const;

    int32_t FImplementationType = ImplementationSQL;
    int32_t FSecurityType = 0;
    std::unique_ptr<THLVRoutineText> FDefinition;
    String FModuleName;
    std::unique_ptr<THLVRoutineParams> FParams;
    std::unique_ptr<THLVRoutineParam> FResultParam;
    Currency FRoutineVersion;
    int32_t FLockSlot = 0;
    bool FStamping = false;
};

class THLVProcedure : public THLVRoutine {
public:
    using THLVRoutine::THLVRoutine;
    String GetTypeName() const override { return u"procedure"; }
};

class THLVFunction : public THLVRoutine {
public:
    using THLVRoutine::THLVRoutine;
    String GetTypeName() const override { return u"function"; }
    bool IsFunction() const override { return true; }
};

// The procedures or the functions of a schema (owning). A name must be free in both lists; adding or removing a
// routine rebuilds the schema's combined routine list.
class THLVRoutineList : public THLVSchemaObjectList {
public:
    THLVRoutineList(THLVConfigObject* AOwnerConfig, THLVConfigObject* AOwnerCatalog, bool AFunctions);
    THLVRoutine* GetRoutine(int32_t AIndex) const { return static_cast<THLVRoutine*>(Objects(AIndex)); }
    THLVSchema* Schema() const;
    void CheckExists(THLVConfigObject* ANewObject) override;
    void ObjectsChanged() override;

protected:
    THLVConfigObject* NewObjectInstance() override;
    THLVConfigObject* NewObjectInstance(THLVUser* AOwnerUser) override;

private:
    bool FFunctions;
};

// A new token (the caller owns it) typed like parameter AIndex of the procedure or function of the schema, with its
// mode as operator; nullptr when there is no such routine or parameter.
THLVExprToken* NewRoutineParamToken(THLVSchema* ASchema, const String& ARoutineName, int32_t AIndex, bool AFunction);
// The result parameter of the schema's function of that name; nullptr when there is none.
THLVRoutineParam* FindFunctionResult(THLVSchema* ASchema, const String& AFunctionName);

} // namespace hlv
