// Text filters, word generators and migrators: configuration objects that work through an external module.
#include "hlv/modules/hlvmoduleusers.h"

#include <typeinfo>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_lists.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvparam.h"

namespace hlv {

namespace {

// Turns calls on configured objects into calls on a shared module object, passing each object's
// own handle. Module() resolves the stored name to a pointer; OpenModule pairs a load with a
// handle, and CloseModule undoes both. Filters and word generators open on demand inside their
// work methods, while the migrator's forwarding methods pass whatever handle is current, so
// OpenModule must come first. GenerateTextIndexWords joins the pieces for an index: filter the
// text, then pull words from the generator one by one.
String Quoted(const String& AName) { return QuoteString(AName, u'"'); }

} // namespace

// ---- Module users -----------------------------------------------------------------------------------------------------

THLVModuleUser::~THLVModuleUser()
{
    // An exception leaving a destructor would end the program, so a failed close is dropped.
    // CloseModule does not call the virtual ModuleKind, which could no longer reach a derived
    // class here.
    try {
        CloseModule();
    } catch (...) {
    }
}

void THLVModuleUser::SetModuleName(const String& AValue)
{
    // The comparison is exact, so a change of case alone also stores the name, drops the cached
    // pointer and marks the object modified.
    if (AValue != FModuleName) {
        FModuleName = AValue;
        FModule = nullptr;
        SetModified(true);
    }
}

THLVModule* THLVModuleUser::Module()
{
    // The lookup runs only while the pointer is null. SetModuleName, Assign, Load and
    // ResetDependencies clear it, so the next call resolves the current name again.
    if (FModule == nullptr) {
        auto* config = dynamic_cast<THLVConfig*>(Config());
        if (config == nullptr)
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, u"The %s %s does not exist", {u"module", FModuleName});
        FModule = static_cast<THLVModule*>(config->Modules().FindByName(FModuleName, true));
    }
    return FModule;
}

// A module with another name also passes its name on and marks the object modified. Null only
// drops the cached pointer: the name stays, and Module() looks it up again when needed.
void THLVModuleUser::SetModule(THLVModule* AValue)
{
    FModule = AValue;
    if (AValue != nullptr && AValue->GetName() != FModuleName) {
        FModuleName = AValue->GetName();
        SetModified(true);
    }
}

void THLVModuleUser::OpenModule()
{
    if (FModuleHandle != 0)
        return;
    THLVModule* module = Module();
    // The library must be loaded before a handle can be opened on it. ModuleKind() tells the
    // module which of the three kinds of use is meant.
    module->LoadModule(ModuleKind());
    try {
        FModuleHandle = module->OpenModule();
    } catch (...) {
        // FModuleHandle is still 0 here, so a later CloseModule would return early and not give
        // back the load made above; it has to be undone at once.
        module->UnloadModule();
        throw;
    }
}

void THLVModuleUser::CloseModule()
{
    // Handle 0 means not open, which makes repeated calls harmless, such as the one from a derived
    // destructor followed by the one from the base.
    if (FModuleHandle == 0)
        return;
    // The cached pointer is used rather than Module(), so that closing never starts a name lookup,
    // which could raise an error.
    THLVModule* module = FModule;
    // The destructor of this local runs when the method ends, normally or by an exception, so the
    // unload follows the attempt to close the handle in both cases. It swallows its own errors
    // because it may run while another exception is already on its way.
    struct TUnload {
        THLVModule* Module;
        ~TUnload()
        {
            try {
                if (Module != nullptr)
                    Module->UnloadModule();
            } catch (...) {
            }
        }
    } unload{module};
    if (module != nullptr)
        module->CloseModule(FModuleHandle);
    FModuleHandle = 0;
}

void THLVModuleUser::ResetDependencies()
{
    THLVConfigObject::ResetDependencies();
    // An open handle belongs to the module it was opened on: it is closed before the reference goes.
    try {
        CloseModule();
    } catch (...) {
    }
    FModule = nullptr;
}

void THLVModuleUser::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVConfigObject::Assign(AFromObject, ACopyReferences);
    // Only the name is taken over, not the handle: two users of one module each open their own. A
    // source of another class leaves the name as it was.
    if (const auto* from = dynamic_cast<const THLVModuleUser*>(&AFromObject)) {
        FModuleName = from->FModuleName;
        FModule = nullptr;
    }
}

bool THLVModuleUser::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVConfigObject::Compare(AObjectToCompare, ACompareID))
        return false;
    const auto* other = dynamic_cast<const THLVModuleUser*>(&AObjectToCompare);
    // The names count only when both objects have exactly the same class; for any other pair the
    // base comparison alone decides.
    return other == nullptr || typeid(*other) != typeid(*this) || SameTextNoCase(FModuleName, other->FModuleName);
}

void THLVModuleUser::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVConfigObject::Save(AStream, ACRCOnly);
    AStream.WriteString(FModuleName);
}

void THLVModuleUser::Load(THLVMemoryStream& AStream)
{
    THLVConfigObject::Load(AStream);
    // One string follows the base part, and at least 4 bytes must be left for it. Load has to read
    // in the same order as Save writes.
    if (AStream.Available() < 4)
        MetadataError(u"The object stream ends before the object", 0, 0);
    AStream.ReadString(FModuleName);
    FModule = nullptr;
}

int64_t THLVModuleUser::MemorySize() const
{
    // Characters are counted as two bytes each, so a name of 10 characters adds 20.
    return THLVConfigObject::MemorySize() + 2 * static_cast<int64_t>(FModuleName.size());
}

void THLVModuleUser::AddDependentTo(THLVConfigObject* AReferencedObject)
{
    if (dynamic_cast<THLVModule*>(AReferencedObject) != nullptr &&
        SameTextNoCase(AReferencedObject->GetName(), FModuleName))
        AReferencedObject->AddDependency(this);
}

void THLVModuleUser::RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName)
{
    // A class check comes before the name check because objects of other kinds may bear the same
    // name. The cached pointer can stay, since the module is renamed and not replaced.
    if (dynamic_cast<THLVModule*>(AReferencedObject) != nullptr &&
        SameTextNoCase(AReferencedObject->GetName(), FModuleName)) {
        FModuleName = ANewName;
        SetModified(true);
    }
}

String THLVModuleUser::ModuleClauseSQL()
{
    // The name comes from the module found, not from FModuleName, so building the text needs a
    // module that exists. The leading line break lets callers append the clause directly to their
    // own text.
    String sql = u"\r\nMODULE " + Quoted(Module()->GetName());
    if (!Description().empty())
        sql += u"\r\nDESCRIPTION " + QuoteString(TrimSQL(Description()), u'\'');
    return sql;
}

// ---- Text filters -----------------------------------------------------------------------------------------------------

void THLVTextFilter::SetFilterType(const String& AValue)
{
    // The new spelling is stored in every case: going from "html" to "HTML" changes the field but
    // does not mark the filter modified.
    const bool differs = !SameTextNoCase(AValue, FFilterType);
    FFilterType = AValue;
    if (differs)
        SetModified(true);
}

void THLVTextFilter::FilterText(int32_t ACollation, const String& AFilterType, const String& ATextToFilter,
                                String& AFilteredText)
{
    // Opens on the first call only; later calls reuse the handle until CloseModule.
    OpenModule();
    Module()->CallTextFilter(ModuleHandle(), ACollation, AFilterType, ATextToFilter);
    // The call hands back no text itself; the result is read from the module's Text() straight
    // afterwards, before another call on the same module object.
    AFilteredText = Module()->Text();
}

void THLVTextFilter::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVModuleUser::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVTextFilter*>(&AFromObject))
        FFilterType = from->FFilterType;
}

bool THLVTextFilter::Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const
{
    if (!THLVModuleUser::Compare(AObjectToCompare, ACompareID))
        return false;
    const auto* other = dynamic_cast<const THLVTextFilter*>(&AObjectToCompare);
    // Unlike SetFilterType and FindByType, this compares the exact spelling, so "html" and "HTML"
    // count as different.
    return other == nullptr || FFilterType == other->FFilterType;
}

void THLVTextFilter::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    // The base of THLVModuleUser is called directly, because THLVModuleUser::Save would write the
    // module's name ahead of the filter type and also a second time.
    THLVConfigObject::Save(AStream, ACRCOnly);
    AStream.WriteString(FFilterType);
    AStream.WriteString(ModuleName());
}

void THLVTextFilter::Load(THLVMemoryStream& AStream)
{
    THLVConfigObject::Load(AStream);
    // Two strings follow, with at least 4 bytes needed for each.
    if (AStream.Available() < 8)
        MetadataError(u"The object stream ends before the object", 0, 0);
    AStream.ReadString(FFilterType);
    String module;
    AStream.ReadString(module);
    SetModuleName(module);
    // SetModuleName marks the object modified when the name differs from the one held before;
    // loading is not an edit, so the mark is taken off again.
    SetModified(false);
}

int64_t THLVTextFilter::MemorySize() const
{
    return THLVModuleUser::MemorySize() + 2 * static_cast<int64_t>(FFilterType.size());
}

String THLVTextFilter::GetCreateSQL(bool, bool, bool)
{
    // A filter F of type html on module M gives CREATE TEXT FILTER "F", TYPE 'html' and MODULE
    // "M", each on its own line.
    const String head = u"CREATE TEXT FILTER " + Quoted(GetName()) + u"\r\nTYPE " + QuoteString(FFilterType, u'\'');
    return head + ModuleClauseSQL();
}

String THLVTextFilter::GetDropSQL(bool, bool) { return u"DROP TEXT FILTER " + Quoted(GetName()); }

THLVTextFilter* THLVTextFilters::FindByType(const String& ASearchType) const
{
    for (int32_t i = 0; i < Count(); ++i)
        if (SameTextNoCase(GetTextFilter(i)->FilterType(), ASearchType))
            return GetTextFilter(i);
    return nullptr;
}

void THLVTextFilters::CloseModules()
{
    // Filters without an open handle are passed over by CloseModule itself, and a closed one opens
    // again at its next FilterText.
    for (int32_t i = 0; i < Count(); ++i)
        GetTextFilter(i)->CloseModule();
}

// ---- Word generators ----------------------------------------------------------------------------------------------------

void THLVWordGenerator::GetNextTextIndexWord(int32_t ACollation, const String& AText, int32_t& APosition,
                                             String& AWord, bool ASearchWords)
{
    // Called once for each word, so only the first call of a run pays for loading and opening.
    OpenModule();
    Module()->CallWordGenerator(ModuleHandle(), ACollation, AText, APosition, AWord, ASearchWords);
}

String THLVWordGenerator::GetCreateSQL(bool, bool, bool)
{
    // Must come before ModuleClauseSQL, which would look up a module with an empty name.
    if (ModuleName().empty())
        return String();
    return u"CREATE WORD GENERATOR " + Quoted(GetName()) + ModuleClauseSQL();
}

String THLVWordGenerator::GetDropSQL(bool, bool) { return u"DROP WORD GENERATOR " + Quoted(GetName()); }

void THLVWordGenerators::CloseModules()
{
    for (int32_t i = 0; i < Count(); ++i)
        GetWordGenerator(i)->CloseModule();
}

// ---- Migrators ------------------------------------------------------------------------------------------------------------

THLVMigrator::THLVMigrator(THLVConfigObject* AOwnerConfig)
    : THLVModuleUser(AOwnerConfig),
      FParamValues(std::make_unique<THLVParamValues>(AOwnerConfig != nullptr ? AOwnerConfig->GetConfigCharacterSet()
                                                                             : 1))
{
}

THLVMigrator::~THLVMigrator()
{
    // Closes while FParamValues still exists, as members are destroyed before the base destructor
    // runs. The base then finds handle 0 and does nothing.
    try {
        CloseModule();
    } catch (...) {
    }
}

void THLVMigrator::GetParams()
{
    // Emptied first so that parameters from an earlier call do not remain beside the new ones.
    FParamValues->RemoveAll();
    Module()->CallGetParams(ModuleHandle(), *FParamValues);
}

// Sends the current contents of FParamValues, so callers change values through ParamValues()
// between GetParams and this call.
void THLVMigrator::SetParams() { Module()->CallSetParams(ModuleHandle(), *FParamValues); }

void THLVMigrator::GetObjectNames(THLVStringsList& AObjectNames)
{
    AObjectNames.Clear();
    Module()->CallGetObjectNames(ModuleHandle(), AObjectNames);
}

void THLVMigrator::GetCreateObjectStatement(const String& AObjectName, const String& AObjectType, bool APostCreate,
                                            String& AStatement)
{
    Module()->CallGetCreateObjectStatement(ModuleHandle(), AObjectName, AObjectType, APostCreate, AStatement);
}

void THLVMigrator::GetTableNames(THLVStringsList& ATableNames)
{
    ATableNames.Clear();
    Module()->CallGetTableNames(ModuleHandle(), ATableNames);
}

void THLVMigrator::GetCreateTableStatement(const String& ATableName, String& AStatement)
{
    Module()->CallGetCreateTableStatement(ModuleHandle(), ATableName, AStatement);
}

// Unlike the lists of objects, tables, views, functions and procedures, this one is not cleared
// here: the module receives it with whatever the caller left in it. GetTriggerNames does the same.
void THLVMigrator::GetIndexNames(const String& ATableName, THLVStringsList& AIndexNames)
{
    Module()->CallGetIndexNames(ModuleHandle(), ATableName, AIndexNames);
}

void THLVMigrator::GetCreateIndexStatement(const String& ATableName, const String& AIndexName, String& AStatement)
{
    Module()->CallGetCreateIndexStatement(ModuleHandle(), ATableName, AIndexName, AStatement);
}

void THLVMigrator::GetTriggerNames(const String& ATableName, THLVStringsList& ATriggerNames)
{
    Module()->CallGetTriggerNames(ModuleHandle(), ATableName, ATriggerNames);
}

void THLVMigrator::GetCreateTriggerStatement(const String& ATableName, const String& ATriggerName,
                                             String& AStatement)
{
    Module()->CallGetCreateTriggerStatement(ModuleHandle(), ATableName, ATriggerName, AStatement);
}

void THLVMigrator::GetViewNames(THLVStringsList& AViewNames)
{
    AViewNames.Clear();
    Module()->CallGetViewNames(ModuleHandle(), AViewNames);
}

void THLVMigrator::GetCreateViewStatement(const String& AViewName, String& AStatement)
{
    Module()->CallGetCreateViewStatement(ModuleHandle(), AViewName, AStatement);
}

void THLVMigrator::GetFunctionNames(THLVStringsList& AFunctionNames)
{
    AFunctionNames.Clear();
    Module()->CallGetFunctionNames(ModuleHandle(), AFunctionNames);
}

void THLVMigrator::GetCreateFunctionStatement(const String& AFunctionName, String& AStatement)
{
    Module()->CallGetCreateFunctionStatement(ModuleHandle(), AFunctionName, AStatement);
}

void THLVMigrator::GetProcedureNames(THLVStringsList& AProcedureNames)
{
    AProcedureNames.Clear();
    Module()->CallGetProcedureNames(ModuleHandle(), AProcedureNames);
}

void THLVMigrator::GetCreateProcedureStatement(const String& AProcedureName, String& AStatement)
{
    Module()->CallGetCreateProcedureStatement(ModuleHandle(), AProcedureName, AStatement);
}

void THLVMigrator::GetRowsToInsert(const String& ATableName, int32_t& ARowsToInsert)
{
    Module()->CallGetRowsToInsert(ModuleHandle(), ATableName, ARowsToInsert);
}

void THLVMigrator::GetInsertStatement(const String& ATableName, String& AStatement)
{
    Module()->CallGetInsertStatement(ModuleHandle(), ATableName, AStatement);
}

void THLVMigrator::GetInsertParamStatement(const String& ATableName, String& AStatement)
{
    Module()->CallGetInsertParamStatement(ModuleHandle(), ATableName, AStatement);
}

// The caller's values are passed on without being emptied first, in contrast to GetParams.
void THLVMigrator::GetInsertParams(const String& ATableName, THLVParamValues& AInsertParamValues)
{
    Module()->CallGetInsertParams(ModuleHandle(), ATableName, AInsertParamValues);
}

String THLVMigrator::GetCreateSQL(bool, bool, bool)
{
    return u"CREATE MIGRATOR " + Quoted(GetName()) + ModuleClauseSQL();
}

String THLVMigrator::GetDropSQL(bool, bool) { return u"DROP MIGRATOR " + Quoted(GetName()); }

// ---- Text indexes ---------------------------------------------------------------------------------------------------------

bool GenerateTextIndexWords(THLVIndex& AIndex, String& AText, const String& AFilterType, bool ASearch,
                            const std::function<void(const String&)>& AAdd)
{
    auto* config = dynamic_cast<THLVConfig*>(AIndex.Config());
    // The first index column's collation serves both the filter and the generator, so the index
    // needs at least one column.
    const int32_t collation = AIndex.IndexColumns().GetIndexColumn(0)->Collation();
    if (!AFilterType.empty() && config != nullptr)
        if (THLVTextFilter* filter = config->TextFilters().FindByType(AFilterType)) {
            // A separate result string keeps the filter's input, passed by reference, from being
            // overwritten while it is in use.
            String filtered;
            filter->FilterText(collation, AFilterType, AText, filtered);
            AText = filtered;
        }
    const String name = AIndex.WordGeneratorName();
    // Tested after the filter step, so a caller that gets false finds the filtered text in AText
    // and splits that.
    if (name.empty() || SameTextNoCase(name, u"Default"))
        return false;
    if (config == nullptr)
        RaiseError(HLV_ERROR_DOES_NOT_EXIST, u"The %s %s does not exist", {u"word generator", name});
    auto* generator = static_cast<THLVWordGenerator*>(config->WordGenerators().FindByName(name, true));
    if (generator->SystemObject() || generator->ModuleName().empty())
        return false;
    int32_t position = 1;
    for (;;) {
        String word;
        const int32_t before = position;
        generator->GetNextTextIndexWord(collation, AText, position, word, ASearch);
        // An empty word ends the text even if the position moved, and it is not passed to AAdd.
        if (word.empty())
            return true;
        AAdd(word);
        // The position must grow with each word. If a word starts from 1 and leaves 5, the loop
        // goes on; if the next call also leaves 5, then 5 <= 5 and the error is reported. That
        // last word has already gone to AAdd by then.
        if (position <= before)
            generator->Module()->ModuleError(FormatText(u"The word generator %s did not move past the position %s",
                                                        {generator->GetName(), IntegerToStr(before)}));
    }
}

} // namespace hlv
