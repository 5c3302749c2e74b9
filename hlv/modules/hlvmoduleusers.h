// The configuration objects that work through an external module: text filters (CREATE TEXT FILTER, modules of
// type 200), word generators (CREATE WORD GENERATOR, type 300; the built-in "Default" one has no module) and
// migrators (CREATE MIGRATOR, type 400). Each names its module, looks it up lazily in the configuration's modules,
// keeps its own module handle open between calls and closes it when it goes or its list closes all modules.
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/modules/hlvmodule.h"

namespace hlv {

class THLVIndex;
class THLVParamValues;
class THLVStringsList;

// What the three kinds share: the module's name and handle.
class THLVModuleUser : public THLVConfigObject {
public:
    explicit THLVModuleUser(THLVConfigObject* AOwnerConfig = nullptr) : THLVConfigObject(AOwnerConfig) {}
    ~THLVModuleUser() override;

    const String& ModuleName() const { return FModuleName; }
    void SetModuleName(const String& AValue);
    // The module of that name among the configuration's modules (401 when there is none), cached.
    THLVModule* Module();
    void SetModule(THLVModule* AValue);
    uintptr_t ModuleHandle() const { return FModuleHandle; }
    // Loads the module for this kind and opens a handle, unless one is open; a failure leaves no library use.
    void OpenModule();
    // Closes the handle and gives the library use back.
    void CloseModule();

    void ResetDependencies() override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    // With another of the same class, also the module's name equal ignoring case.
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    int64_t MemorySize() const override;
    void AddDependentTo(THLVConfigObject* AReferencedObject) override;
    void RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName) override;

protected:
    virtual int32_t ModuleKind() const = 0;
    // "\r\nMODULE "name"" and the optional description of the create text.
    String ModuleClauseSQL();

private:
    String FModuleName;
    THLVModule* FModule = nullptr;
    uintptr_t FModuleHandle = 0;
};

class THLVTextFilter : public THLVModuleUser {
public:
    using THLVModuleUser::THLVModuleUser;
    String GetTypeName() const override { return u"text filter"; }
    const String& FilterType() const { return FFilterType; }
    // Marks the filter modified only when the text differs ignoring case.
    void SetFilterType(const String& AValue);
    void FilterText(int32_t ACollation, const String& AFilterType, const String& ATextToFilter,
                    String& AFilteredText);
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override;
    // The inherited form is the base's, then FilterType before the module's name.
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    int64_t MemorySize() const override;
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;

protected:
    int32_t ModuleKind() const override { return HLV_MODULE_TEXT_FILTER; }

private:
    String FFilterType;
};

class THLVWordGenerator : public THLVModuleUser {
public:
    using THLVModuleUser::THLVModuleUser;
    String GetTypeName() const override { return u"word generator"; }
    // The module stores where to continue in APosition; an empty word ends the text.
    void GetNextTextIndexWord(int32_t ACollation, const String& AText, int32_t& APosition, String& AWord,
                              bool ASearchWords);
    // Empty for the built-in generator (no module).
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;

protected:
    int32_t ModuleKind() const override { return HLV_MODULE_WORD_GENERATOR; }
};

class THLVMigrator : public THLVModuleUser {
public:
    explicit THLVMigrator(THLVConfigObject* AOwnerConfig = nullptr);
    ~THLVMigrator() override;
    String GetTypeName() const override { return u"migrator"; }
    THLVParamValues& ParamValues() { return *FParamValues; }
    // The module's parameters into ParamValues, and back.
    void GetParams();
    void SetParams();
    // The forwarding calls (the module must be open); the lists marked "cleared" are emptied first.
    void GetObjectNames(THLVStringsList& AObjectNames);
    void GetCreateObjectStatement(const String& AObjectName, const String& AObjectType, bool APostCreate,
                                  String& AStatement);
    void GetTableNames(THLVStringsList& ATableNames);
    void GetCreateTableStatement(const String& ATableName, String& AStatement);
    void GetIndexNames(const String& ATableName, THLVStringsList& AIndexNames);
    void GetCreateIndexStatement(const String& ATableName, const String& AIndexName, String& AStatement);
    void GetTriggerNames(const String& ATableName, THLVStringsList& ATriggerNames);
    void GetCreateTriggerStatement(const String& ATableName, const String& ATriggerName, String& AStatement);
    void GetViewNames(THLVStringsList& AViewNames);
    void GetCreateViewStatement(const String& AViewName, String& AStatement);
    void GetFunctionNames(THLVStringsList& AFunctionNames);
    void GetCreateFunctionStatement(const String& AFunctionName, String& AStatement);
    void GetProcedureNames(THLVStringsList& AProcedureNames);
    void GetCreateProcedureStatement(const String& AProcedureName, String& AStatement);
    void GetRowsToInsert(const String& ATableName, int32_t& ARowsToInsert);
    void GetInsertStatement(const String& ATableName, String& AStatement);
    void GetInsertParamStatement(const String& ATableName, String& AStatement);
    void GetInsertParams(const String& ATableName, THLVParamValues& AInsertParamValues);
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;

protected:
    int32_t ModuleKind() const override { return HLV_MODULE_MIGRATOR; }

private:
    std::unique_ptr<THLVParamValues> FParamValues;
};

// A migrator's module open while the object lives: opened by the constructor, closed at the end (a failure to close
// is not raised over the work's own outcome).
class THLVOpenMigrator {
public:
    explicit THLVOpenMigrator(THLVMigrator* AMigrator) : FMigrator(AMigrator) { FMigrator->OpenModule(); }
    ~THLVOpenMigrator()
    {
        try {
            FMigrator->CloseModule();
        } catch (...) {
        }
    }
    THLVOpenMigrator(const THLVOpenMigrator&) = delete;
    THLVOpenMigrator& operator=(const THLVOpenMigrator&) = delete;

private:
    THLVMigrator* FMigrator;
};

class THLVTextFilters : public THLVConfigObjects {
public:
    using THLVConfigObjects::THLVConfigObjects;
    String GetTypeName() const override { return u"text filter"; }
    String GetTableName() const override { return u"TextFilters"; }
    THLVTextFilter* GetTextFilter(int32_t AIndex) const { return static_cast<THLVTextFilter*>(Objects(AIndex)); }
    // The first filter of that type ignoring case; nullptr when there is none.
    THLVTextFilter* FindByType(const String& ASearchType) const;
    void CloseModules();

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVTextFilter(Config()); }
};

class THLVWordGenerators : public THLVConfigObjects {
public:
    using THLVConfigObjects::THLVConfigObjects;
    String GetTypeName() const override { return u"word generator"; }
    String GetTableName() const override { return u"WordGenerators"; }
    THLVWordGenerator* GetWordGenerator(int32_t AIndex) const
    {
        return static_cast<THLVWordGenerator*>(Objects(AIndex));
    }
    void CloseModules();

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVWordGenerator(Config()); }
};

class THLVMigrators : public THLVConfigObjects {
public:
    using THLVConfigObjects::THLVConfigObjects;
    String GetTypeName() const override { return u"migrator"; }
    String GetTableName() const override { return u"Migrators"; }
    THLVMigrator* GetMigrator(int32_t AIndex) const { return static_cast<THLVMigrator*>(Objects(AIndex)); }

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVMigrator(Config()); }
};

// The words a text index takes from AText. With AFilterType, the text filter registered for that type (if any) first
// turns AText into plain text (AText is replaced by it). Then, when the index names a word generator with a module,
// each word comes from the module (AAdd gets it) and the answer is true; false when the index splits its words
// with the built-in scanner (the caller does that on AText). A module that does not move on through the text is a
// module error, never an endless loop.
bool GenerateTextIndexWords(THLVIndex& AIndex, String& AText, const String& AFilterType, bool ASearch,
                            const std::function<void(const String&)>& AAdd);

} // namespace hlv
