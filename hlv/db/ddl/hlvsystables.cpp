// The system tables of a database: registration in the schema they belong to, filling for the user who reads them,
// and dropping their work files when the database closes; the data-type and collation catalogs.
#include "hlv/db/ddl/hlvsystables.h"
#include "hlv/db/session/hlvlocalstore.h"

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "foundation/cvnosfile.h"
#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvinfotable.h"
#include "hlv/catalog/hlvroutine.h"
#include "hlv/catalog/hlvschema.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/catalog/hlvtrigger.h"
#include "hlv/catalog/hlvview.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvfilemgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvlogmgr.h"
#include "hlv/common/hlvsettings.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvauth.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/config/hlvdatabase.h"
#include "hlv/config/hlvjob.h"
#include "hlv/db/query/hlvview.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/session/hlvlocaltablemgr.h"
#include "hlv/modules/hlvmodule.h"
#include "hlv/modules/hlvmoduleusers.h"
#include "hlv/sql/hlvparam.h"
#include "hlv/sql/hlvcolexpr.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/storage/hlvrowset.h"

namespace hlv {

const char16_t* const HLVInformationTableNames[] = {
    u"SchemaObjects", u"SchemaDifference", u"Dependencies", u"Tables",  u"TemporaryTables", u"TablePrivileges",
    u"TableColumns",  u"Constraints",      u"ConstraintColumns", u"Indexes", u"IndexColumns", u"Triggers",
    u"TriggerColumns", u"Views",         u"TemporaryViews",   u"ViewPrivileges", u"ViewColumns",  u"ViewIndexes",
    u"ViewIndexColumns", u"Procedures",  u"ProcedurePrivileges", u"ProcedureParams", u"Functions",
    u"FunctionPrivileges", u"FunctionParams"};
const int32_t HLVInformationTableCount = static_cast<int32_t>(std::size(HLVInformationTableNames));
const char16_t* const HLVConfigurationTableNames[] = {
    u"DataTypes",         u"Collations",         u"Modules",           u"TextFilters",
    u"WordGenerators",    u"Migrators",          u"MigratorParams",    u"MigratorTables",
    u"MigratorViews",     u"MigratorFunctions",  u"MigratorProcedures", u"FileIOStatistics",
    u"SessionStatistics", u"LogEvents",          u"LoggedStatements",  u"Backups",
    u"ServerSessions",    u"ServerSessionLocks", u"ServerSessionStatistics", u"Updates",
    u"Users",             u"Roles",              u"UserRoles",         u"Databases",
    u"DatabasePrivileges", u"Jobs",              u"Stores",            u"Files",
    u"StorePrivileges"};
const int32_t HLVConfigurationTableCount = static_cast<int32_t>(std::size(HLVConfigurationTableNames));

namespace {

struct TDataTypeEntry {
    const char16_t* Name;
    const char16_t* Description;
    int32_t DataType;
    int32_t SubType;
};

constexpr TDataTypeEntry DataTypeCatalog[] = {
    {u"Char", u"Fixed-length character type", 1, 130},
    {u"VarChar", u"Variable-length character type", 1, 0},
    {u"GUID", u"GUID type", 1, 140},
    {u"Byte", u"Fixed-length binary type", 2, 130},
    {u"VarByte", u"Variable-length binary type", 2, 0},
    {u"BLOB", u"Large variable-length binary object type", 3, 0},
    {u"CLOB", u"Large variable-length character object type", 3, 150},
    {u"Boolean", u"Boolean type", 4, 0},
    {u"SmallInt", u"Signed 16-bit integer type", 5, 0},
    {u"Integer", u"Signed 32-bit integer type", 6, 0},
    {u"BigInt", u"Signed 64-bit integer type", 7, 0},
    {u"Float", u"Double-precision floating point type", 8, 0},
    {u"Decimal", u"Fixed-point numeric type with a maximum scale of 4", 9, 0},
    {u"Date", u"Date type", 10, 0},
    {u"Time", u"Time type", 11, 0},
    {u"Timestamp", u"Date and time type", 12, 0},
    {u"Interval Year", u"Interval between two dates in years", 13, 4},
    {u"Interval Year To Month", u"Interval between two dates in years and months", 13, 6},
    {u"Interval Month", u"Interval between two dates in months", 13, 2},
    {u"Interval Day", u"Interval between two dates in days", 14, 128},
    {u"Interval Day To Hour", u"Interval between two dates in days and hours", 14, 192},
    {u"Interval Day To Minute", u"Interval between two dates in days, hours, and minutes", 14, 224},
    {u"Interval Day To Second", u"Interval between two dates in days, hours, minutes, and seconds", 14, 240},
    {u"Interval Day To MSecond",
     u"Interval between two dates in days, hours, minutes, seconds, and milliseconds", 14, 248},
    {u"Interval Hour", u"Interval between two dates and/or times in hours", 14, 64},
    {u"Interval Hour To Minute", u"Interval between two dates and/or times in hours and minutes", 14, 96},
    {u"Interval Hour To Second", u"Interval between two dates and/or times in hours, minutes, and seconds", 14, 112},
    {u"Interval Hour To MSecond",
     u"Interval between two dates and/or times in hours, minutes, seconds, and milliseconds", 14, 120},
    {u"Interval Minute", u"Interval between two dates and/or times in minutes", 14, 32},
    {u"Interval Minute To Second", u"Interval between two dates and/or times in minutes and seconds", 14, 48},
    {u"Interval Minute To MSecond",
     u"Interval between two dates and/or times in minutes, seconds, and milliseconds", 14, 56},
    {u"Interval Second", u"Interval between two dates and/or times in seconds", 14, 16},
    {u"Interval Second To MSecond", u"Interval between two dates and/or times in seconds and milliseconds", 14, 24},
    {u"Interval MSecond", u"Interval between two dates and/or times in milliseconds", 14, 8},
};
static_assert(std::size(DataTypeCatalog) == 34);

// What a secret column shows when the secret is set: the secret itself never leaves the engine.
constexpr const char16_t* MaskedSecret = u"********";

// One row after another into a system table, by column name.
class TRowWriter {
public:
    TRowWriter(THLVTableManager& AManager, THLVBaseTable& ATable) : FManager(AManager)
    {
        THLVColumns& columns = ATable.Columns();
        for (int32_t i = 0; i < columns.Count(); ++i)
            FPositions[UpperCaseText(columns.GetColumn(i)->GetName())] = i;
        FRow = AManager.GetRowsetManager()->CreateNewRow();
        FValues = std::make_unique<THLVRowsetRowValues>(AManager.GetRowsetManager(), false);
        FValues->SetRow(FRow.get());
    }
    // A new row: every value NULL.
    void Begin() { FValues->Clear(); }
    THLVValue& Item(const char16_t* AName)
    {
        auto found = FPositions.find(UpperCaseText(AName));
        if (found == FPositions.end())
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {FormatText(u"No system table column %s", {AName})});
        return *FValues->Items(found->second);
    }
    void Text(const char16_t* AName, const String& AValue) { Item(AName).SetAsString(AValue); }
    // A text that stays NULL when it is empty.
    void TextWhenSet(const char16_t* AName, const String& AValue)
    {
        if (!AValue.empty())
            Text(AName, AValue);
    }
    void Integer(const char16_t* AName, int32_t AValue) { Item(AName).SetAsInteger(AValue); }
    void Flag(const char16_t* AName, bool AValue) { Item(AName).SetAsBoolean(AValue); }
    void Insert()
    {
        int32_t number = 0, version = 0, counter = 0;
        FManager.InsertRow(*FValues, number, version, counter, false);
    }

private:
    THLVTableManager& FManager;
    std::map<String, int32_t> FPositions;
    std::unique_ptr<THLVRowsetRow> FRow;
    std::unique_ptr<THLVRowsetRowValues> FValues;
};

// Who reads: the effective user and whether that user is an administrator.
struct TReader {
    THLVLocalSessionManager& Session;
    THLVUser* User;
    bool Administrator;

    bool Sees(THLVPrivilegedConfigObject* AObject) const { return Administrator || AObject->ObjectVisible(User); }
    // An object of a schema selection: a privileged object the reader sees, or another object whose parent is
    // such an object.
    bool Takes(THLVConfigObject* AObject) const
    {
        if (Administrator)
            return true;
        if (auto* privileged = dynamic_cast<THLVPrivilegedConfigObject*>(AObject))
            return Sees(privileged);
        auto* parent = dynamic_cast<THLVPrivilegedConfigObject*>(AObject->Parent());
        return parent != nullptr && Sees(parent);
    }
    // A privilege entry is shown to administrators and to its grantee (directly or through a granted role).
    bool SeesGrant(THLVPrivilege* APrivilege) const
    {
        if (Administrator)
            return true;
        if (User == nullptr)
            return false;
        if (SameTextNoCase(APrivilege->GrantedToName(), User->GetName()))
            return true;
        THLVRoles& roles = Session.Config()->Roles();
        for (int32_t i = 0; i < roles.Count(); ++i)
            if (THLVRole* role = roles.GetRole(i);
                SameTextNoCase(role->GetName(), APrivilege->GrantedToName()) && User->HasBeenGrantedRole(role))
                return true;
        return false;
    }
};

void WritePrivileges(TRowWriter& AWriter, const TReader& AReader, THLVPrivilegedConfigObject* AObject)
{
    THLVPrivileges& privileges = AObject->Privileges();
    for (int32_t i = 0; i < privileges.Count(); ++i) {
        auto* privilege = static_cast<THLVPrivilege*>(privileges.Objects(i));
        if (privilege->GrantedToName().empty() || !AReader.SeesGrant(privilege))
            continue;
        AWriter.Begin();
        AWriter.Text(u"Name", AObject->GetName());
        AWriter.Text(u"Privilege", privilege->GetName());
        AWriter.Text(u"GrantedTo", privilege->GrantedToName());
        AWriter.TextWhenSet(u"GrantedBy", privilege->GrantedByName());
        AWriter.Insert();
    }
}

// Type, Collation, Length, Precision and Scale of a column or a routine parameter (a function's result shows no
// scale for its integer types).
template <typename TTyped>
void WriteType(TRowWriter& AWriter, THLVLocalSessionManager& ASession, TTyped* AColumn, bool AIntegerScale = true)
{
    const int32_t type = AColumn->DataType();
    AWriter.Text(u"Type", GetDataTypeName(type, AColumn->SubType()));
    if (type == HLV_TYPE_CHAR || (type == HLV_TYPE_BLOB && AColumn->SubType() == HLV_SUBTYPE_CLOB))
        AWriter.Text(u"Collation", ASession.GetCollationName(AColumn->Collation()));
    if (type == HLV_TYPE_CHAR || type == HLV_TYPE_BYTE)
        AWriter.Integer(u"Length", AColumn->Length());
    if (type == HLV_TYPE_FLOAT)
        AWriter.Integer(u"Precision", 16);
    if (type == HLV_TYPE_DECIMAL)
        AWriter.Integer(u"Precision", 19);
    if (type == HLV_TYPE_DECIMAL ||
        (AIntegerScale && (type == HLV_TYPE_SMALLINT || type == HLV_TYPE_INTEGER || type == HLV_TYPE_BIGINT)))
        AWriter.Integer(u"Scale", AColumn->Scale());
}

String IndexTypeName(int32_t AType)
{
    switch (AType) {
    case 0: return u"Index";
    case 1: return u"Primary Key";
    case 2: return u"Foreign Key";
    case 3: return u"Unique";
    case 4: return u"Text Index";
    default: return {};
    }
}

String ConstraintTypeName(int32_t AType)
{
    switch (AType) {
    case 1: return u"Primary Key";
    case 2: return u"Foreign Key";
    case 3: return u"Unique";
    case 4: return u"Check";
    default: return {};
    }
}

// The text of a column's generation, computation or default expression, when it has one.
void WriteExpression(TRowWriter& AWriter, const char16_t* AName, THLVColumnExpr* AExpr)
{
    if (AExpr != nullptr)
        AWriter.TextWhenSet(AName, AExpr->Expression());
}

// One row for each column of an index of a table or a view (AOwnerColumn: "TableName" or "ViewName").
void WriteIndexColumns(TRowWriter& AWriter, THLVLocalSessionManager& ASession, const char16_t* AOwnerColumn,
                       const String& AOwnerName, THLVIndex* AIndex)
{
    for (int32_t j = 0; j < AIndex->IndexColumns().Count(); ++j) {
        THLVIndexColumn* indexColumn = AIndex->IndexColumns().GetIndexColumn(j);
        AWriter.Begin();
        AWriter.Text(AOwnerColumn, AOwnerName);
        AWriter.Text(u"IndexName", AIndex->GetName());
        AWriter.Text(u"ColumnName", indexColumn->GetName());
        AWriter.Flag(u"Descending", indexColumn->Descending());
        if (THLVColumn* source = indexColumn->SourceColumn();
            source != nullptr &&
            (source->DataType() == HLV_TYPE_CHAR ||
             (source->DataType() == HLV_TYPE_BLOB && source->SubType() == HLV_SUBTYPE_CLOB)))
            AWriter.Text(u"Collation", ASession.GetCollationName(indexColumn->Collation()));
        AWriter.Integer(u"OrdinalPos", j);
        AWriter.Insert();
    }
}

// The views of the schema that the reader takes (administrators: all, others: the visible ones).
std::vector<THLVView*> TakenViews(const TReader& AReader, THLVSchema& ASchema)
{
    std::vector<THLVView*> views;
    for (int32_t i = 0; i < ASchema.Views().Count(); ++i)
        if (THLVView* view = ASchema.Views().GetView(i); AReader.Sees(view))
            views.push_back(view);
    return views;
}

std::vector<THLVRoutine*> TakenRoutines(const TReader& AReader, THLVSchemaObjectList& AList)
{
    std::vector<THLVRoutine*> routines;
    for (int32_t i = 0; i < AList.Count(); ++i)
        if (auto* routine = dynamic_cast<THLVRoutine*>(AList.Objects(i)); routine != nullptr && AReader.Sees(routine))
            routines.push_back(routine);
    return routines;
}

// Views, temporary views and routines with their columns, indexes, parameters and privileges; false for another
// table name. A definition and the creation texts are shown to administrators and the object's owner only.
bool LoadViewAndRoutineRows(const String& AName, TRowWriter& AWriter, const TReader& AReader, THLVSchema& ASchema)
{
    const auto ownerOrAdministrator = [&](THLVPrivilegedConfigObject* AObject) {
        return AReader.Administrator || (AReader.User != nullptr && AObject->Owner() == AReader.User);
    };
    if (SameTextNoCase(AName, u"Views")) {
        for (THLVView* view : TakenViews(AReader, ASchema)) {
            AWriter.Begin();
            AWriter.Text(u"Name", view->GetName());
            AWriter.TextWhenSet(u"Description", view->Description());
            AWriter.TextWhenSet(u"Attributes", view->Attributes());
            AWriter.Item(u"Version").SetAsCurrency(view->UserVersion());
            if (ownerOrAdministrator(view)) {
                AWriter.Text(u"Definition", view->Definition());
                AWriter.Text(u"CreateSQL", view->GetCreateSQL());
                AWriter.Text(u"DropSQL", view->GetDropSQL());
            }
            AWriter.Flag(u"Updateable", view->Updateable());
            AWriter.Flag(u"WithCheck", view->WithCheck());
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"TemporaryViews")) {
        for (int32_t i = 0; i < ASchema.TemporaryViews().Count(); ++i) {
            auto* view = dynamic_cast<THLVView*>(ASchema.TemporaryViews().Objects(i));
            if (view == nullptr || !AReader.Sees(view))
                continue;
            AWriter.Begin();
            AWriter.Text(u"Name", view->InternalName());
            AWriter.TextWhenSet(u"Description", view->Description());
            if (ownerOrAdministrator(view))
                AWriter.Text(u"Definition", view->Definition());
            AWriter.Flag(u"Updateable", view->Updateable());
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"ViewPrivileges")) {
        for (THLVView* view : TakenViews(AReader, ASchema))
            WritePrivileges(AWriter, AReader, view);
    } else if (SameTextNoCase(AName, u"ViewColumns")) {
        for (THLVView* view : TakenViews(AReader, ASchema))
            for (int32_t i = 0; i < view->Columns().Count(); ++i) {
                THLVColumn* column = view->Columns().GetColumn(i);
                if (column->Hidden())
                    continue;
                AWriter.Begin();
                AWriter.Text(u"ViewName", view->GetName());
                AWriter.Text(u"Name", column->GetName());
                AWriter.TextWhenSet(u"Origin", column->Origin());
                WriteType(AWriter, AReader.Session, column);
                AWriter.Integer(u"OrdinalPos", i);
                AWriter.Insert();
            }
    } else if (SameTextNoCase(AName, u"ViewIndexes") || SameTextNoCase(AName, u"ViewIndexColumns")) {
        const bool columns = SameTextNoCase(AName, u"ViewIndexColumns");
        for (THLVView* view : TakenViews(AReader, ASchema))
            for (int32_t i = 0; i < view->Indexes().Count(); ++i) {
                THLVIndex* index = view->Indexes().GetIndex(i);
                if (index->Hidden())
                    continue;
                if (columns) {
                    WriteIndexColumns(AWriter, AReader.Session, u"ViewName", view->GetName(), index);
                    continue;
                }
                AWriter.Begin();
                AWriter.Text(u"ViewName", view->GetName());
                AWriter.Text(u"Name", index->GetName());
                AWriter.TextWhenSet(u"Description", index->Description());
                AWriter.Text(u"Type", u"Index");
                AWriter.Text(u"CreateSQL", index->GetCreateSQL(false, false, false));
                AWriter.Text(u"DropSQL", index->GetDropSQL(false, false));
                AWriter.Insert();
            }
    } else if (SameTextNoCase(AName, u"Procedures") || SameTextNoCase(AName, u"Functions")) {
        const bool functions = SameTextNoCase(AName, u"Functions");
        for (THLVRoutine* routine : TakenRoutines(AReader, functions ? ASchema.Functions() : ASchema.Procedures())) {
            AWriter.Begin();
            AWriter.Text(u"Name", routine->GetName());
            AWriter.TextWhenSet(u"Description", routine->Description());
            AWriter.TextWhenSet(u"Attributes", routine->Attributes());
            AWriter.Item(u"Version").SetAsCurrency(routine->UserVersion());
            const bool external = routine->ImplementationType() == THLVRoutine::ImplementationExternal;
            AWriter.Text(u"Implementation", external ? u"External" : u"SQL");
            const bool owner = ownerOrAdministrator(routine);
            if (owner)
                AWriter.Text(u"Definition", routine->Definition().Expression());
            if (external)
                AWriter.TextWhenSet(u"ModuleName", routine->ModuleName());
            AWriter.Integer(u"NumParams", routine->Params().Count());
            if (functions)
                WriteType(AWriter, AReader.Session, &routine->ResultParam(), false);
            if (owner) {
                AWriter.Text(u"CreateSQL", routine->GetCreateSQL(false, false, false));
                AWriter.Text(u"DropSQL", routine->GetDropSQL(false, false));
            }
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"ProcedurePrivileges") || SameTextNoCase(AName, u"FunctionPrivileges")) {
        const bool functions = SameTextNoCase(AName, u"FunctionPrivileges");
        for (THLVRoutine* routine : TakenRoutines(AReader, functions ? ASchema.Functions() : ASchema.Procedures()))
            WritePrivileges(AWriter, AReader, routine);
    } else if (SameTextNoCase(AName, u"ProcedureParams") || SameTextNoCase(AName, u"FunctionParams")) {
        const bool functions = SameTextNoCase(AName, u"FunctionParams");
        for (THLVRoutine* routine : TakenRoutines(AReader, functions ? ASchema.Functions() : ASchema.Procedures()))
            for (int32_t j = 0; j < routine->Params().Count(); ++j) {
                THLVRoutineParam* param = routine->Params().GetParam(j);
                AWriter.Begin();
                AWriter.Text(functions ? u"FunctionName" : u"ProcedureName", routine->GetName());
                AWriter.Text(u"Name", param->GetName());
                AWriter.TextWhenSet(u"Description", param->Description());
                AWriter.Text(u"Mode", param->ModeName());
                WriteType(AWriter, AReader.Session, param);
                AWriter.Integer(u"OrdinalPos", j);
                AWriter.Insert();
            }
    } else {
        return false;
    }
    return true;
}

// ---- Information tables: the database's default schema -------------------------------------------------------------

void LoadInformationRows(const String& AName, TRowWriter& AWriter, const TReader& AReader, THLVCatalog& ACatalog)
{
    THLVSchema& schema = *ACatalog.DefaultSchema();
    if (LoadViewAndRoutineRows(AName, AWriter, AReader, schema))
        return;
    std::vector<THLVBaseTable*> tables;
    for (int32_t i = 0; i < schema.Tables().Count(); ++i) {
        auto* table = static_cast<THLVBaseTable*>(schema.Tables().Objects(i));
        if (AReader.Sees(table)) {
            table->CheckDynamicCreation();
            tables.push_back(table);
        }
    }
    const auto writeTable = [&](THLVBaseTable* ATable, bool ATemporary) {
        AWriter.Begin();
        AWriter.Text(u"Name", ATable->GetName());
        AWriter.TextWhenSet(u"Description", ATable->Description());
        AWriter.TextWhenSet(u"Attributes", ATable->Attributes());
        AWriter.Item(u"Version").SetAsCurrency(ATable->UserVersion());
        AWriter.Flag(u"ReadOnly", ATable->ReadOnly());
        AWriter.Flag(u"Encrypted", ATable->Encrypted());
        AWriter.Integer(u"RowSize", ATable->RowsetRowSize());
        AWriter.Integer(u"IndexPageSize", ATable->IndexPageSize());
        AWriter.Integer(u"BlobBlockSize", ATable->BlobBlockSize());
        AWriter.Integer(u"MaxRowBufferSize", ATable->MaxRowBufferSize());
        AWriter.Integer(u"MaxIndexBufferSize", ATable->MaxIndexBufferSize());
        AWriter.Integer(u"MaxBlobBufferSize", ATable->MaxBlobBufferSize());
        if (!ATemporary) {
            AWriter.Integer(u"PublishBlockSize", ATable->PublishBlockSize());
            AWriter.Integer(u"PublishCompression", ATable->PublishCompression());
            AWriter.Integer(u"MaxPublishBufferSize", ATable->MaxPublishBufferSize());
            AWriter.Flag(u"Published", ATable->IsPublished());
            if (ATable->IsPublished()) {
                AWriter.Item(u"PublishedOn").SetAsTimeStamp(ATable->PublishedOn());
                AWriter.TextWhenSet(u"PublishID", ATable->PublishID());
                if (ATable->PublishType() == 0 || ATable->PublishType() == 1)
                    AWriter.Text(u"PublishType", ATable->PublishType() == 0 ? u"By Column" : u"By Row");
            }
            AWriter.Flag(u"DefaultsEnabled", ATable->DefaultsEnabled());
            AWriter.Flag(u"GeneratedEnabled", ATable->GeneratedEnabled());
            AWriter.Text(u"CreateSQL", ATable->GetCreateSQL(true, false, false));
            AWriter.Text(u"DropSQL", ATable->GetDropSQL(true, false));
        }
        AWriter.Insert();
    };
    // Parent and object names and type words of SchemaObjects, SchemaDifference and Dependencies.
    const auto writeObject = [&](THLVConfigObject* AObject, const char16_t* APrefix) {
        const String prefix = APrefix;
        AWriter.TextWhenSet((prefix + u"ParentName").c_str(), AObject->GetParentName());
        AWriter.TextWhenSet((prefix + u"ParentType").c_str(), CapitalizeWords(AObject->GetParentTypeName()));
        AWriter.Text((prefix + u"Name").c_str(), AObject->GetName());
        AWriter.Text((prefix + u"Type").c_str(), CapitalizeWords(AObject->GetTypeName()));
    };
    if (SameTextNoCase(AName, u"SchemaObjects") || SameTextNoCase(AName, u"SchemaDifference")) {
        const bool difference = SameTextNoCase(AName, u"SchemaDifference");
        THLVSelectedConfigObjects* selection = &schema.SchemaDifference();
        if (!difference) {
            schema.SchemaObjects().Clear();
            schema.SchemaObjects().Build();
            selection = &schema.SchemaObjects();
        }
        for (int32_t i = 0; i < selection->Count(); ++i) {
            THLVConfigObject* object = selection->GetConfigObject(i);
            if (!AReader.Takes(object))
                continue;
            if (auto* table = dynamic_cast<THLVBaseTable*>(object); table != nullptr && !difference)
                table->CheckDynamicCreation();
            AWriter.Begin();
            writeObject(object, u"");
            if (difference) {
                AWriter.TextWhenSet(u"AlterSQL", object->GetAlterSQL());
            } else {
                AWriter.Text(u"CreateSQL", object->GetCreateSQL(!object->HasMutualDependencies(), false, false));
                AWriter.TextWhenSet(u"PostCreateSQL", object->GetPostCreateSQL());
                AWriter.TextWhenSet(u"PreDropSQL", object->GetPreDropSQL());
                AWriter.Text(u"DropSQL", object->GetDropSQL(true, false));
            }
            AWriter.Insert();
        }
        if (!difference)
            schema.SchemaObjects().Clear();
    } else if (SameTextNoCase(AName, u"Dependencies")) {
        // One row for each object that refers to the table, one of its columns, constraints, plain or text
        // indexes, and for each view whose query reads a table or view; referring objects the reader cannot see
        // are left out.
        const auto addRow = [&](THLVConfigObject* AObject, THLVConfigObject* ADependent) {
            auto* privileged = dynamic_cast<THLVPrivilegedConfigObject*>(ADependent);
            if (privileged != nullptr && !AReader.Sees(privileged))
                return;
            AWriter.Begin();
            writeObject(AObject, u"");
            writeObject(ADependent, u"Dependent");
            AWriter.Insert();
        };
        const auto addRows = [&](THLVConfigObject* AObject) {
            AObject->UpdateDependencies();
            for (THLVConfigObject* dependent : AObject->Dependencies())
                addRow(AObject, dependent);
            if (dynamic_cast<THLVVirtualTable*>(AObject) != nullptr)
                for (THLVView* reader : ViewsReading(ACatalog, AObject->GetName()))
                    addRow(AObject, reader);
        };
        for (THLVBaseTable* table : tables) {
            addRows(table);
            for (int32_t i = 1; i < table->Columns().Count(); ++i)
                addRows(table->Columns().GetColumn(i));
            for (int32_t i = 0; i < table->Constraints().Count(); ++i)
                addRows(table->Constraints().Objects(i));
            for (int32_t i = 0; i < table->Indexes().Count(); ++i)
                if (THLVIndex* index = table->Indexes().GetIndex(i);
                    index->IndexType() == 0 || index->IndexType() == 4)
                    addRows(index);
        }
        for (THLVView* view : TakenViews(AReader, schema)) {
            addRows(view);
            for (int32_t i = 1; i < view->Columns().Count(); ++i)
                addRows(view->Columns().GetColumn(i));
            for (int32_t i = 0; i < view->Indexes().Count(); ++i)
                addRows(view->Indexes().GetIndex(i));
        }
        for (THLVRoutine* routine : TakenRoutines(AReader, schema.Routines()))
            addRows(routine);
    } else if (SameTextNoCase(AName, u"Tables")) {
        for (THLVBaseTable* table : tables)
            writeTable(table, false);
    } else if (SameTextNoCase(AName, u"TemporaryTables")) {
        for (int32_t i = 0; i < schema.TemporaryTables().Count(); ++i) {
            auto* table = static_cast<THLVBaseTable*>(schema.TemporaryTables().Objects(i));
            if (table->TemporaryForSession() && !table->Maintenance() && AReader.Sees(table))
                writeTable(table, true);
        }
    } else if (SameTextNoCase(AName, u"TablePrivileges")) {
        for (THLVBaseTable* table : tables)
            WritePrivileges(AWriter, AReader, table);
    } else if (SameTextNoCase(AName, u"TableColumns")) {
        for (THLVBaseTable* table : tables)
            for (int32_t i = 0; i < table->Columns().Count(); ++i) {
                THLVColumn* column = table->Columns().GetColumn(i);
                if (column->Hidden())
                    continue;
                AWriter.Begin();
                AWriter.Text(u"TableName", table->GetName());
                AWriter.Text(u"Name", column->GetName());
                AWriter.TextWhenSet(u"Description", column->Description());
                WriteType(AWriter, AReader.Session, column);
                if (column->DataType() == HLV_TYPE_BLOB)
                    AWriter.Integer(u"BlobCompression", column->BlobCompression());
                AWriter.Flag(u"Nullable", !column->Required());
                if (column->ErrorCode() != 0) {
                    AWriter.Integer(u"ErrorCode", column->ErrorCode());
                    AWriter.TextWhenSet(u"ErrorMessage", column->ErrorMessage());
                }
                if (column->Identity()) {
                    AWriter.Flag(u"Generated", true);
                    AWriter.Text(u"GeneratedWhen", column->DefaultIdentity() ? u"By Default" : u"Always");
                    AWriter.Flag(u"Identity", true);
                    AWriter.Integer(u"IdentitySeed", column->SeedValue());
                    AWriter.Integer(u"IdentityIncrement", column->IncrementValue());
                } else if (column->Generated()) {
                    AWriter.Flag(u"Generated", true);
                    AWriter.Text(u"GeneratedWhen", u"Always");
                    WriteExpression(AWriter, u"GenerateExpr", column->GenerateExpr());
                } else if (column->Computed()) {
                    AWriter.Flag(u"Computed", true);
                    WriteExpression(AWriter, u"ComputeExpr", column->ComputeExpr());
                } else if (column->Defaulted())
                    WriteExpression(AWriter, u"DefaultExpr", column->DefaultExpr());
                AWriter.Integer(u"OrdinalPos", i);
                AWriter.Text(u"CreateSQL", column->GetCreateSQL(false, false, false));
                AWriter.Text(u"DropSQL", column->GetDropSQL(false, false));
                AWriter.Insert();
            }
    } else if (SameTextNoCase(AName, u"Indexes") || SameTextNoCase(AName, u"IndexColumns")) {
        const bool columns = SameTextNoCase(AName, u"IndexColumns");
        for (THLVBaseTable* table : tables)
            for (int32_t i = 0; i < table->Indexes().Count(); ++i) {
                THLVIndex* index = table->Indexes().GetIndex(i);
                if (index->Hidden())
                    continue;
                if (!columns) {
                    AWriter.Begin();
                    AWriter.Text(u"TableName", table->GetName());
                    AWriter.Text(u"Name", index->GetName());
                    AWriter.TextWhenSet(u"Description", index->Description());
                    AWriter.Text(u"Type", IndexTypeName(index->IndexType()));
                    if (index->IndexType() >= 1 && index->IndexType() <= 3)
                        if (THLVConfigObject* owner = index->OwnerConstraint())
                            AWriter.Text(u"OwnerConstraint", owner->GetName());
                    if (index->IndexType() == 4) {
                        AWriter.Integer(u"IndexedWordLength", index->TextWordLength());
                        if (THLVColumn* filter = index->TextFilterTypeColumn())
                            AWriter.Text(u"FilterTypeColumn", filter->GetName());
                        AWriter.TextWhenSet(u"WordGenerator", index->ResolvedWordGeneratorName());
                    }
                    AWriter.Text(u"CreateSQL", index->GetCreateSQL(false, false, false));
                    AWriter.Text(u"DropSQL", index->GetDropSQL(false, false));
                    AWriter.Insert();
                    continue;
                }
                WriteIndexColumns(AWriter, AReader.Session, u"TableName", table->GetName(), index);
            }
    } else if (SameTextNoCase(AName, u"Triggers") || SameTextNoCase(AName, u"TriggerColumns")) {
        const bool columns = SameTextNoCase(AName, u"TriggerColumns");
        for (THLVBaseTable* table : tables)
            for (int32_t i = 0; i < table->Triggers().Count(); ++i) {
                auto* trigger = static_cast<THLVTrigger*>(table->Triggers().Objects(i));
                if (!columns) {
                    AWriter.Begin();
                    AWriter.Text(u"TableName", table->GetName());
                    AWriter.Text(u"Name", trigger->GetName());
                    AWriter.TextWhenSet(u"Description", trigger->Description());
                    AWriter.Text(u"ActionTime", trigger->ActionTimeName());
                    AWriter.Text(u"ActionType", trigger->ActionTypeName());
                    AWriter.TextWhenSet(u"Condition", trigger->ConditionExpr().Expression());
                    AWriter.Text(u"Definition", trigger->Definition().Expression());
                    AWriter.Flag(u"Enabled", trigger->Enabled());
                    AWriter.Integer(u"OrdinalPos", i);
                    AWriter.Text(u"CreateSQL", trigger->GetCreateSQL(false, false, false));
                    AWriter.Text(u"DropSQL", trigger->GetDropSQL(false, false));
                    AWriter.Insert();
                    continue;
                }
                THLVTriggerColumns& list = trigger->TriggerColumns();
                for (int32_t j = 0; j < list.Count(); ++j) {
                    AWriter.Begin();
                    AWriter.Text(u"TableName", table->GetName());
                    AWriter.Text(u"TriggerName", trigger->GetName());
                    AWriter.Text(u"ColumnName", list.Objects(j)->GetName());
                    AWriter.Integer(u"OrdinalPos", j);
                    AWriter.Insert();
                }
            }
    } else if (SameTextNoCase(AName, u"Constraints") || SameTextNoCase(AName, u"ConstraintColumns")) {
        const bool columns = SameTextNoCase(AName, u"ConstraintColumns");
        for (THLVBaseTable* table : tables)
            for (int32_t i = 0; i < table->Constraints().Count(); ++i) {
                auto* constraint = static_cast<THLVConstraint*>(table->Constraints().Objects(i));
                if (constraint->Hidden())
                    continue;
                if (!columns) {
                    AWriter.Begin();
                    AWriter.Text(u"TableName", table->GetName());
                    AWriter.Text(u"Name", constraint->GetName());
                    AWriter.TextWhenSet(u"Description", constraint->Description());
                    const int32_t type = constraint->ConstraintType();
                    AWriter.Text(u"Type", ConstraintTypeName(type));
                    if (type >= 1 && type <= 3)
                        if (THLVIndex* index = constraint->EnforcingIndex())
                            AWriter.Text(u"EnforcingIndex", index->GetName());
                    if (type == 2) {
                        if (THLVBaseTable* target = constraint->TargetTable())
                            AWriter.Text(u"TargetTable", target->GetName());
                        if (THLVConstraint* key = constraint->TargetTableConstraint())
                            AWriter.Text(u"TargetTableConstraint", key->GetName());
                        AWriter.Text(u"UpdateAction", THLVConstraint::GetCreateActionName(constraint->UpdateAction()));
                        AWriter.Text(u"DeleteAction", THLVConstraint::GetCreateActionName(constraint->DeleteAction()));
                    }
                    if (type == 4 && constraint->CheckExpr() != nullptr)
                        AWriter.TextWhenSet(u"CheckExpr", constraint->CheckExpr()->Expression());
                    if (constraint->ErrorCode() != 0) {
                        AWriter.Integer(u"ErrorCode", constraint->ErrorCode());
                        AWriter.TextWhenSet(u"ErrorMessage", constraint->ErrorMessage());
                    }
                    AWriter.Text(u"CreateSQL", constraint->GetCreateSQL(false, false, false));
                    AWriter.Text(u"DropSQL", constraint->GetDropSQL(false, false));
                    AWriter.Insert();
                    continue;
                }
                if (constraint->ConstraintType() == 4 || constraint->ConstraintColumns() == nullptr)
                    continue;
                THLVConstraintColumns& list = *constraint->ConstraintColumns();
                for (int32_t j = 0; j < list.Count(); ++j) {
                    AWriter.Begin();
                    AWriter.Text(u"TableName", table->GetName());
                    AWriter.Text(u"ConstraintName", constraint->GetName());
                    AWriter.Text(u"ColumnName", list.Objects(j)->GetName());
                    AWriter.Integer(u"OrdinalPos", j);
                    AWriter.Insert();
                }
            }
    }
}

// ---- Configuration tables ------------------------------------------------------------------------------------------

// CatalogCharacterSet and CatalogVersion of a database, read from its catalog file (a database this session has
// not open is opened for the read and let go again); a catalog that cannot be read leaves both NULL.
void WriteCatalogInfo(TRowWriter& AWriter, THLVLocalSessionManager& ASession, THLVDatabaseContainer* ADatabase)
{
    THLVLocalDatabaseManager* manager = ASession.GetDatabaseManager(ADatabase);
    const bool keep = manager->Opened();
    const Currency version = manager->GetCatalogVersion();
    const int32_t charset = manager->Catalog()->GetConfigCharacterSet();
    if (!keep)
        ASession.FreeDatabaseManager(ADatabase);
    if (version.Scaled == 0)
        return;
    AWriter.Text(u"CatalogCharacterSet", charset == HLV_CHARSET_ANSI      ? u"ANSI"
                                         : charset == HLV_CHARSET_UNICODE ? u"Unicode"
                                                                          : u"Unknown");
    AWriter.Item(u"CatalogVersion").SetAsCurrency(version);
}

bool IsHiddenDatabase(const String& AName)
{
    return SameTextNoCase(AName, u"Configuration") || SameTextNoCase(AName, u"__Cursor__Cache");
}

void LoadConfigurationRows(const String& AName, TRowWriter& AWriter, const TReader& AReader)
{
    THLVLocalSessionManager& session = AReader.Session;
    THLVConfig& config = *session.Config();
    const bool admin = AReader.Administrator;
    if (SameTextNoCase(AName, u"DataTypes")) {
        FillDataTypeCatalog(config);
        for (int32_t i = 0; i < config.DataTypes().Count(); ++i) {
            auto* type = static_cast<THLVDataType*>(config.DataTypes().Objects(i));
            AWriter.Begin();
            AWriter.Text(u"Name", type->GetName());
            AWriter.TextWhenSet(u"Description", type->Description());
            AWriter.Integer(u"BinarySize", type->BinarySize());
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"Collations")) {
        FillCollationCatalog(config, THLVEnvironment::Instance(), session.GetCharacterSet());
        for (int32_t i = 0; i < config.Collations().Count(); ++i) {
            THLVCollation* collation = config.Collations().GetCollation(i);
            AWriter.Begin();
            AWriter.Text(u"Name", collation->GetName());
            AWriter.TextWhenSet(u"Description", collation->Description());
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"LogEvents")) {
        THLVLogManager* log = session.LogManager();
        if (!admin || log == nullptr)
            return;
        static const char16_t* const categories[] = {u"Information", u"Warning", u"Error"};
        THLVLogEvent event(log);
        log->BeginRead();
        try {
            for (bool found = log->First(event); found; found = log->Next(event)) {
                AWriter.Begin();
                if (event.Category() >= 0 && event.Category() <= 2)
                    AWriter.Text(u"Category", categories[event.Category()]);
                AWriter.Text(u"Function", IntegerToStr(event.FunctionCode()));
                if (event.Category() == 2 && event.ErrorCode() != 0)
                    AWriter.Integer(u"ErrorCode", event.ErrorCode());
                AWriter.TextWhenSet(u"Description", event.Description());
                AWriter.Item(u"LogTimeStamp").SetAsTimeStamp(event.DateTime());
                AWriter.Item(u"Version").SetAsCurrency(event.Version());
                AWriter.Integer(u"Build", event.Build());
                AWriter.TextWhenSet(u"ProductType", event.ProductType());
                AWriter.TextWhenSet(u"User", event.UserName());
                AWriter.TextWhenSet(u"Process", event.ProcessName());
                AWriter.Integer(u"ThreadID", event.ThreadID());
                AWriter.Integer(u"SessionID", event.SessionID());
                AWriter.TextWhenSet(u"SessionName", event.SessionName());
                AWriter.TextWhenSet(u"SessionDescription", event.SessionDescription());
                AWriter.TextWhenSet(u"IPAddress", event.Address());
                AWriter.Flag(u"Encrypted", event.Encrypted());
                AWriter.Insert();
            }
        } catch (...) {
            log->EndRead();
            throw;
        }
        log->EndRead();
    } else if (SameTextNoCase(AName, u"Users") || SameTextNoCase(AName, u"UserRoles")) {
        const bool grants = SameTextNoCase(AName, u"UserRoles");
        for (int32_t i = 0; i < config.Users().Count(); ++i) {
            THLVUser* user = config.Users().GetUser(i);
            if (!admin && user != AReader.User)
                continue;
            if (grants) {
                for (int32_t j = 0; j < user->UserRoles().Count(); ++j) {
                    THLVUserRole* grant = user->UserRoles().GetUserRole(j);
                    AWriter.Begin();
                    AWriter.Text(u"Name", grant->GetName());
                    AWriter.Text(u"GrantedTo", user->GetName());
                    AWriter.TextWhenSet(u"GrantedBy", grant->GrantedByName());
                    AWriter.Text(u"CreateSQL", grant->GetCreateSQL(false, false, false));
                    AWriter.Text(u"DropSQL", grant->GetDropSQL(false, false));
                    AWriter.Insert();
                }
                continue;
            }
            // The password (a hash) is never shown, whatever ShowPasswords says.
            AWriter.Begin();
            AWriter.Text(u"Name", user->GetName());
            if (user->PasswordChanged() != 0)
                AWriter.Item(u"PasswordLastChanged").SetAsTimeStamp(user->PasswordChanged());
            AWriter.TextWhenSet(u"Description", user->Description());
            AWriter.TextWhenSet(u"Attributes", user->Attributes());
            AWriter.Text(u"CreateSQL", user->GetCreateSQL(true, false, !admin));
            AWriter.Text(u"DropSQL", user->GetDropSQL(true, false));
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"Roles")) {
        for (int32_t i = 0; i < config.Roles().Count(); ++i) {
            THLVRole* role = config.Roles().GetRole(i);
            if (!admin && (AReader.User == nullptr || !AReader.User->HasBeenGrantedRole(role)))
                continue;
            AWriter.Begin();
            AWriter.Text(u"Name", role->GetName());
            AWriter.TextWhenSet(u"Description", role->Description());
            AWriter.TextWhenSet(u"Attributes", role->Attributes());
            AWriter.Text(u"CreateSQL", role->GetCreateSQL(true, false, false));
            AWriter.Text(u"DropSQL", role->GetDropSQL(true, false));
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"Databases") || SameTextNoCase(AName, u"DatabasePrivileges")) {
        const bool privileges = SameTextNoCase(AName, u"DatabasePrivileges");
        for (int32_t i = 0; i < config.Databases().Count(); ++i) {
            THLVDatabaseContainer* database = config.Databases().GetDatabase(i);
            if (IsHiddenDatabase(database->GetName()) || !AReader.Sees(database))
                continue;
            if (privileges) {
                WritePrivileges(AWriter, AReader, database);
                continue;
            }
            AWriter.Begin();
            AWriter.Text(u"Name", database->GetName());
            AWriter.TextWhenSet(u"Description", database->Description());
            AWriter.TextWhenSet(u"Attributes", database->Attributes());
            if (admin && !database->SystemObject())
                AWriter.TextWhenSet(u"Path", database->Path());
            AWriter.Flag(u"InMemory", database->InMemory());
            AWriter.Flag(u"EncryptedCatalog", database->EncryptedCatalog());
            AWriter.Text(u"DefaultCollation", session.GetCollationName(database->DefaultCollation()));
            if (session.Settings().ShowCatalogInfo())
                WriteCatalogInfo(AWriter, session, database);
            AWriter.Text(u"CreateSQL", database->GetCreateSQL(true, false, !admin));
            AWriter.Text(u"DropSQL", database->GetDropSQL(true, false));
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"Stores") || SameTextNoCase(AName, u"StorePrivileges")) {
        const bool privileges = SameTextNoCase(AName, u"StorePrivileges");
        for (int32_t i = 0; i < config.Stores().Count(); ++i) {
            THLVStore* store = config.Stores().GetStore(i);
            if (!AReader.Sees(store))
                continue;
            if (privileges) {
                WritePrivileges(AWriter, AReader, store);
                continue;
            }
            if (SameTextNoCase(store->GetName(), u"__Temp_Files"))
                continue;
            AWriter.Begin();
            AWriter.Text(u"Name", store->GetName());
            AWriter.TextWhenSet(u"Description", store->Description());
            AWriter.TextWhenSet(u"Attributes", store->Attributes());
            const bool remote = store->StoreType() == 2;
            if (store->StoreType() == 1 || remote)
                AWriter.Text(u"Type", remote ? u"Remote" : u"Local");
            if (admin && !remote && !store->SystemObject())
                AWriter.TextWhenSet(u"Path", store->Path());
            if (admin && remote) {
                AWriter.TextWhenSet(u"Address", store->Address());
                AWriter.TextWhenSet(u"Host", store->HostName());
                AWriter.Integer(u"Port", store->Port());
                AWriter.TextWhenSet(u"Service", store->Service());
                AWriter.Flag(u"Encrypted", store->Encrypted());
                AWriter.Integer(u"Compression", store->Compression());
                AWriter.Integer(u"Timeout", store->Timeout());
                AWriter.Flag(u"Ping", store->Ping());
                AWriter.Integer(u"PingInterval", store->PingInterval());
            }
            // Secrets are masked for everyone, administrators included.
            if (!store->Signature().empty())
                AWriter.Text(u"Signature", MaskedSecret);
            if (!store->EncryptionPassword().empty())
                AWriter.Text(u"EncryptionPassword", MaskedSecret);
            AWriter.Text(u"CreateSQL", store->GetCreateSQL(true, false, !admin));
            AWriter.Text(u"DropSQL", store->GetDropSQL(true, false));
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"LoggedStatements")) {
        // Other users' statement texts: administrators only.
        THLVEngineManager* engine = session.EngineManager();
        if (!admin || engine == nullptr)
            return;
        THLVLoggedStatements& list = engine->LoggedStatements();
        list.BeginRead();
        try {
            for (int32_t i = 0; i < list.Count(); ++i) {
                const THLVLoggedStatement& entry = list.Statements(i);
                AWriter.Begin();
                AWriter.Item(u"ExecutedOn").SetAsTimeStamp(entry.DateTime);
                AWriter.TextWhenSet(u"User", entry.UserName);
                AWriter.TextWhenSet(u"Process", entry.ProcessName);
                AWriter.Integer(u"SessionID", entry.SessionID);
                AWriter.TextWhenSet(u"SessionName", entry.SessionName);
                AWriter.TextWhenSet(u"SessionDescription", entry.SessionDescription);
                AWriter.TextWhenSet(u"DatabaseName", entry.DatabaseName);
                AWriter.Text(u"SQL", entry.SQL);
                AWriter.Item(u"ExecutionTime").SetAsDouble(entry.ExecutionTime / 1000.0);
                AWriter.Integer(u"RowsAffected", entry.RowsAffected);
                AWriter.Insert();
            }
        } catch (...) {
            list.EndRead();
            throw;
        }
        list.EndRead();
    } else if (SameTextNoCase(AName, u"ServerSessions")) {
        // One row per client session of the engine server (an engine in this process has none to list). Each other session is locked while it is read (a session busy for 30 seconds raises 506).
        THLVEngineManager* engine = session.EngineManager();
        if (!admin || engine == nullptr)
            return;
        const int32_t own = session.Handle();
        for (int32_t handle = 0;;) {
            THLVEngineSessionManager* found = nullptr;
            engine->BeginSessionManagerLoop();
            bool more = false;
            try {
                more = engine->NextSessionManager(handle, found, own, true, 30000);
            } catch (...) {
                engine->EndSessionManagerLoop();
                throw;
            }
            engine->EndSessionManagerLoop();
            if (!more)
                return;
            handle = found->Handle();
            struct TUnlock {
                THLVEngineSessionManager* Session;
                bool Locked;
                ~TUnlock()
                {
                    if (Locked)
                        Session->Unlock();
                }
            } unlock{found, handle != own};
            auto* visited = dynamic_cast<THLVLocalSessionManager*>(found);
            if (visited == nullptr)
                continue;
            const std::optional<THLVLocalSessionManager::TConnectionListing> listing = visited->ConnectionListing();
            if (!listing)
                continue;
            AWriter.Begin();
            AWriter.Integer(u"ID", handle);
            AWriter.Text(u"Name", visited->Name());
            AWriter.TextWhenSet(u"Description", visited->Description());
            AWriter.Item(u"Created").SetAsTimeStamp(listing->Created);
            AWriter.Item(u"LastConnected").SetAsTimeStamp(listing->LastConnected);
            AWriter.Flag(u"Connected", listing->Connected);
            AWriter.Flag(u"Encrypted", listing->Encrypted);
            AWriter.TextWhenSet(u"IPAddress", listing->Address);
            AWriter.TextWhenSet(u"User", visited->CurrentUserName());
            AWriter.TextWhenSet(u"Process", visited->ProcessName());
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"FileIOStatistics")) {
        // File paths: administrators only.
        THLVEngineManager* engine = session.EngineManager();
        if (!admin || engine == nullptr)
            return;
        THLVIOStatisticsArray statistics;
        engine->GetAllBufferedFileIOStatistics(statistics);
        for (const THLVIOStatistics& entry : statistics) {
            AWriter.Begin();
            AWriter.Text(u"FileName", entry.FileName);
            AWriter.Integer(u"BlockSize", entry.BufferSize);
            AWriter.Item(u"MaxSize").SetAsLargeInt(entry.MaxBuffers);
            AWriter.Item(u"Hits").SetAsLargeInt(entry.Hits);
            AWriter.Item(u"Misses").SetAsLargeInt(entry.Misses);
            AWriter.Item(u"HitRatio").SetAsCurrency(entry.HitRatio);
            AWriter.Item(u"Reads").SetAsLargeInt(entry.Reads);
            AWriter.Item(u"BytesRead").SetAsLargeInt(entry.BytesRead);
            AWriter.Item(u"AvgRead").SetAsCurrency(entry.AvgRead);
            AWriter.Item(u"Writes").SetAsLargeInt(entry.Writes);
            AWriter.Item(u"BytesWritten").SetAsLargeInt(entry.BytesWritten);
            AWriter.Item(u"AvgWrite").SetAsCurrency(entry.AvgWrite);
            AWriter.Item(u"TotalAllocated").SetAsLargeInt(entry.AllocatedBuffers);
            AWriter.Item(u"TotalDirty").SetAsLargeInt(entry.DirtyBuffers);
            AWriter.Item(u"TotalFlushes").SetAsLargeInt(entry.Flushes);
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"Files")) {
        // The files of the session's files store (SET FILES STORE TO), by name: a store the reader sees.
        auto* store = static_cast<THLVStore*>(config.Stores().FindByName(session.FilesStore(), false));
        if (session.FilesStore().empty() || store == nullptr || !AReader.Sees(store))
            return;
        if (store->StoreType() == 2) {
            // A store on an engine server: its listing comes through the session's manager for it.
            std::unique_ptr<THLVLocalStoreManager> files = session.CreateStoreManager(store);
            files->Open(ltNone);
            files->RefreshFiles(u"*.*");
            for (int32_t i = 0; i < files->FilesList().NumStoreFiles(); ++i) {
                THLVStoreFile& file = files->FilesList().StoreFiles(i);
                AWriter.Begin();
                AWriter.Text(u"Name", file.Name);
                AWriter.Item(u"CreatedOn").SetAsTimeStamp(file.CreatedOn);
                AWriter.Item(u"ModifiedOn").SetAsTimeStamp(file.ModifiedOn);
                AWriter.Item(u"Size").SetAsLargeInt(file.Size);
                AWriter.Insert();
            }
            files->Close(true);
            return;
        }
        if (store->StoreType() != 1)
            return;
        std::error_code error;
        for (const auto& item : std::filesystem::directory_iterator(StringToUTF8(store->Path()), error)) {
            TCVNFileStatus info;
            if (!item.is_regular_file(error) || !SysGetFileStatus(item.path().string(), info))
                continue;
            const auto stamp = [](int64_t AMilliseconds) { return FileTimeToEngineTimeStamp(AMilliseconds); };
            AWriter.Begin();
            AWriter.Text(u"Name", UTF8ToString(item.path().filename().string()));
            // The file system keeps no creation time that stat reports: the last status change stands for it.
            AWriter.Item(u"CreatedOn").SetAsTimeStamp(stamp(info.Changed));
            AWriter.Item(u"ModifiedOn").SetAsTimeStamp(stamp(info.Modified));
            AWriter.Item(u"Size").SetAsLargeInt(info.Size);
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"Backups") || SameTextNoCase(AName, u"Updates")) {
        // The backup (update) files of the session's backups (updates) store, with what their headers tell.
        const bool backups = SameTextNoCase(AName, u"Backups");
        const String& storeName = backups ? session.BackupsStore() : session.UpdatesStore();
        auto* store = static_cast<THLVStore*>(config.Stores().FindByName(storeName, false));
        if (storeName.empty() || store == nullptr || (store->StoreType() != 1 && store->StoreType() != 2) ||
            !AReader.Sees(store))
            return;
        // A remote store is listed by its server, through the session's manager for it.
        std::unique_ptr<THLVLocalStoreManager> opened = session.CreateStoreManager(store);
        THLVLocalStoreManager& files = *opened;
        files.Open(ltNone);
        files.RefreshFiles(u"*");
        for (int32_t i = 0; i < files.FilesList().NumStoreFiles(); ++i) {
            THLVStoreFile& file = files.FilesList().StoreFiles(i);
            if (file.FileType != (backups ? 1 : 2))
                continue;
            AWriter.Begin();
            AWriter.Text(u"Name", file.Name);
            AWriter.Text(u"Description", file.Description);
            AWriter.Text(u"DatabaseName", file.DatabaseName);
            AWriter.Text(u"DatabasePath", file.DatabasePath);
            AWriter.Item(u"CreatedOn").SetAsTimeStamp(file.CreatedOn);
            AWriter.Text(u"CreatedBy", file.CreatedBy);
            AWriter.Integer(u"CompressionLevel", file.CompressionLevel);
            AWriter.Item(u"Size").SetAsLargeInt(file.Size);
            if (backups) {
                AWriter.Item(u"IncludesCatalog").SetAsBoolean(file.IncludesCatalog);
                AWriter.Item(u"CatalogVersion").SetAsCurrency(file.CatalogVersion);
            }
            AWriter.Integer(u"NumTables", file.NumTables());
            String tables;
            for (const String& table : file.Tables())
                tables += table + u"\r\n";
            AWriter.Text(u"Tables", tables);
            AWriter.Insert();
        }
        files.Close(true);
    }
    else if (SameTextNoCase(AName, u"MigratorParams") || SameTextNoCase(AName, u"MigratorTables") ||
             SameTextNoCase(AName, u"MigratorViews") || SameTextNoCase(AName, u"MigratorFunctions") ||
             SameTextNoCase(AName, u"MigratorProcedures")) {
        // Only after SET MIGRATOR: what the current migrator's module reports, one row each.
        if (session.CurrentMigrator().empty())
            return;
        auto* migrator = static_cast<THLVMigrator*>(config.Migrators().FindByName(session.CurrentMigrator(), true));
        THLVOpenMigrator opened(migrator);
        if (SameTextNoCase(AName, u"MigratorParams")) {
            migrator->GetParams();
            THLVParamValues& params = migrator->ParamValues();
            for (int32_t i = 0; i < params.Count(); ++i) {
                THLVParamValue* param = params.Param(i);
                AWriter.Begin();
                AWriter.Text(u"Name", param->Name());
                AWriter.Text(u"Mode", param->ParamType() == HLV_PARAM_INPUT           ? u"In"
                                      : param->ParamType() == HLV_PARAM_OUTPUT        ? u"Out"
                                      : param->ParamType() == HLV_PARAM_INPUT_OUTPUT ? u"InOut"
                                                                                      : u"Unknown");
                WriteType(AWriter, session, param);
                if (!param->Null())
                    AWriter.Text(u"DefaultValue", param->AsString());
                AWriter.Insert();
            }
            return;
        }
        THLVStringsList names;
        if (SameTextNoCase(AName, u"MigratorTables"))
            migrator->GetTableNames(names);
        else if (SameTextNoCase(AName, u"MigratorViews"))
            migrator->GetViewNames(names);
        else if (SameTextNoCase(AName, u"MigratorFunctions"))
            migrator->GetFunctionNames(names);
        else
            migrator->GetProcedureNames(names);
        for (int32_t i = 0; i < names.Count(); ++i) {
            AWriter.Begin();
            AWriter.Text(u"Name", names.Strings(i));
            AWriter.Insert();
        }
    }
    else if (SameTextNoCase(AName, u"Jobs")) {
        // Administrators only.
        const int64_t now = GetCurrentTimeStamp(false);
        for (int32_t i = 0; admin && i < config.Jobs().Count(); ++i) {
            THLVJob* job = config.Jobs().GetJob(i);
            AWriter.Begin();
            AWriter.Text(u"Name", job->GetName());
            AWriter.TextWhenSet(u"Description", job->Description());
            AWriter.TextWhenSet(u"Attributes", job->Attributes());
            AWriter.Item(u"Version").SetAsCurrency(job->UserVersion());
            AWriter.TextWhenSet(u"Category", job->RunCategory());
            AWriter.TextWhenSet(u"UserName", job->RunUserName());
            AWriter.Item(u"StartDate").SetAsDate(job->StartDate());
            AWriter.Item(u"EndDate").SetAsDate(job->EndDate());
            AWriter.Text(u"Type", THLVJob::RunTypeName(job->RunType()));
            const int32_t type = job->RunType();
            if (type == jrEveryDays || type == jrEveryWeeks || type == jrEveryHours || type == jrEveryMinutes)
                AWriter.Integer(u"Interval", job->Interval());
            if (type != jrOnce && type != jrMonthly && type != jrEveryDays && type != jrServerStart)
                AWriter.TextWhenSet(u"Days", job->DayNames());
            if (type == jrMonthly) {
                if (job->DayOfMonth() == 0)
                    AWriter.Integer(u"DayNumber", job->DayNumber());
                else
                    AWriter.Text(u"DayOfMonth", job->DayOfMonthName());
                AWriter.TextWhenSet(u"Months", job->MonthNames());
            }
            AWriter.Item(u"StartTime").SetAsTime(job->StartTime());
            AWriter.Item(u"EndTime").SetAsTime(job->EndTime());
            AWriter.TextWhenSet(u"Definition", job->Definition().Expression());
            if (job->LastRun() != 0)
                AWriter.Item(u"LastRun").SetAsTimeStamp(job->LastRun());
            // Where a scheduler runs the jobs, its job session knows which are enabled; else this session does.
            THLVEngineManager* engine = session.EngineManager();
            const bool enabled =
                engine != nullptr && engine->HostsJobs() ? engine->JobEnabled(job->GetName()) : job->Enabled();
            if (const int64_t next = enabled ? job->GetNextRun(now) : 0; next != 0)
                AWriter.Item(u"NextRun").SetAsTimeStamp(next);
            AWriter.Flag(u"Enabled", enabled);
            AWriter.Text(u"CreateSQL", job->GetCreateSQL(false, false, false));
            AWriter.Text(u"DropSQL", job->GetDropSQL(false, false));
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"Modules")) {
        // Library paths, kinds and character sets (which load the library) for administrators only.
        for (int32_t i = 0; i < config.Modules().Count(); ++i) {
            THLVModule* module = config.Modules().GetModule(i);
            AWriter.Begin();
            AWriter.Text(u"Name", module->GetName());
            AWriter.TextWhenSet(u"Description", module->Description());
            if (admin) {
                AWriter.Text(u"FilePath", module->Path());
                AWriter.TextWhenSet(u"FileVersion", module->ModuleVersion());
                AWriter.TextWhenSet(u"FileDescription", module->ModuleDescription());
                AWriter.TextWhenSet(u"Type", THLVModule::ModuleTypeName(module->ModuleType()));
                AWriter.TextWhenSet(u"CharacterSet", THLVModule::ModuleCharSetName(module->ModuleCharSet()));
            }
            AWriter.Text(u"CreateSQL", module->GetCreateSQL(true, false, !admin));
            AWriter.Text(u"DropSQL", module->GetDropSQL(true, false));
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"TextFilters") || SameTextNoCase(AName, u"WordGenerators") ||
               SameTextNoCase(AName, u"Migrators")) {
        THLVConfigObjects& list = SameTextNoCase(AName, u"TextFilters")      ? static_cast<THLVConfigObjects&>(config.TextFilters())
                                  : SameTextNoCase(AName, u"WordGenerators") ? static_cast<THLVConfigObjects&>(config.WordGenerators())
                                                                             : static_cast<THLVConfigObjects&>(config.Migrators());
        for (int32_t i = 0; i < list.Count(); ++i) {
            auto* user = static_cast<THLVModuleUser*>(list.Objects(i));
            AWriter.Begin();
            AWriter.Text(u"Name", user->GetName());
            AWriter.TextWhenSet(u"Description", user->Description());
            if (auto* filter = dynamic_cast<THLVTextFilter*>(user))
                AWriter.Text(u"Type", filter->FilterType());
            AWriter.TextWhenSet(u"ModuleName", user->ModuleName());
            // A user whose module is gone has no create text.
            String create;
            try {
                create = user->GetCreateSQL(true, false, false);
            } catch (const EHLVException&) {
            }
            AWriter.TextWhenSet(u"CreateSQL", create);
            AWriter.Text(u"DropSQL", user->GetDropSQL(true, false));
            AWriter.Insert();
        }
    }
    // The engine keeps no per-table buffer statistics or server sessions: those tables have no rows.
}

} // namespace

// ---- Catalogs ---------------------------------------------------------------------------------------------------------

void FillDataTypeCatalog(THLVConfig& AConfig)
{
    THLVDataTypes& types = AConfig.DataTypes();
    if (types.Count() > 0)
        return;
    int32_t id = 0;
    for (const TDataTypeEntry& entry : DataTypeCatalog) {
        auto* type = static_cast<THLVDataType*>(types.GetNewObject());
        type->SetID(++id);
        type->SetName(entry.Name);
        type->SetDescription(entry.Description);
        type->SetDataType(entry.DataType);
        type->SetSubType(entry.SubType);
        types.Add(type);
    }
}

void FillCollationCatalog(THLVConfig& AConfig, const THLVEnvironment& AEnvironment, int32_t ACharacterSet)
{
    THLVCollations& collations = AConfig.Collations();
    if (collations.Count() > 0)
        return;
    const auto add = [&](int32_t AID, const String& AName, const String& ADescription) {
        for (int32_t i = 0; i < collations.Count(); ++i)
            if (SameTextNoCase(collations.GetCollation(i)->GetName(), AName))
                return;
        auto* collation = static_cast<THLVCollation*>(collations.GetNewObject());
        collation->SetID(AID);
        collation->SetName(AName);
        collation->SetDescription(ADescription);
        collations.Add(collation);
    };
    if (ACharacterSet == HLV_CHARSET_ANSI)
        add(0, u"ANSI", u"ANSI (Binary)");
    else if (ACharacterSet == HLV_CHARSET_UNICODE)
        add(0, u"UNI", u"Unicode (Binary)");
    for (int32_t i = 0; i < AEnvironment.NumLocales(); ++i) {
        const THLVLocale& locale = AEnvironment.Locales(i);
        add(locale.ID(), locale.ShortName(), locale.Name());
    }
}

// ---- The database's system tables -------------------------------------------------------------------------------------

void THLVLocalDatabaseManager::RegisterSystemTables()
{
    if (!FCreateSchemaInformation || FCatalog == nullptr || FCatalog->InformationSchema() == nullptr)
        return;
    // Runs before every prepared statement. While neither list changed since the last run (same stamps), every
    // table is still there and the configuration tables are the ones found then: only the marks below are set.
    THLVTemporaryTables& information = FCatalog->InformationSchema()->TemporaryTables();
    THLVTemporaryTables* configuration =
        FLocalSession->ConfigDatabaseManager() == this ? &FCatalog->DefaultSchema()->TemporaryTables() : nullptr;
    if (information.Stamp() != FInformationTablesStamp ||
        (configuration != nullptr ? configuration->Stamp() : 0) != FConfigurationTablesStamp) {
        FInformationTablesStamp = 0;
        FConfigurationTablesStamp = 0;
        FConfigurationTables.clear();
        // The tables of a list are added in the order of their names, so each name is first compared with the
        // member after the one the name before it matched.
        int32_t next = 0;
        const auto add = [this, &next](THLVTemporaryTables& AList, const char16_t* AName) {
            if (next < AList.Count()) {
                // The name as it was registered matches exactly; another spelling of it without case still counts.
                const String name = AList.Objects(next)->GetName();
                if (name == AName || SameTextNoCase(name, AName)) {
                    ++next;
                    return;
                }
            }
            if (THLVConfigObject* found = AList.FindByName(AName, false)) {
                next = AList.IndexOf(found) + 1;
                return;
            }
            THLVConfig& config = *FLocalSession->Config();
            std::unique_ptr<THLVBaseTable> table(static_cast<THLVBaseTable*>(AList.GetNewObject(config.SystemUser())));
            table->SetTemporary(true);
            table->SetName(AName);
            table->SetInternalName(UniqueTemporaryName(u"S" + IntegerToStr(FLocalSession->Handle()) + u"_"));
            table->SetParent(&AList);
            table->SetTableLoadClass(AName);
            table->CreateDynamically();
            table->SetReadOnly(true);
            AList.Add(table.release());
            next = AList.Count();
        };
        for (int32_t i = 0; i < HLVInformationTableCount; ++i)
            add(information, HLVInformationTableNames[i]);
        next = 0;
        if (configuration != nullptr) {
            for (int32_t i = 0; i < HLVConfigurationTableCount; ++i)
                add(*configuration, HLVConfigurationTableNames[i]);
            for (int32_t i = 0; i < HLVConfigurationTableCount; ++i)
                if (auto* table = static_cast<THLVBaseTable*>(
                        configuration->FindByName(HLVConfigurationTableNames[i], false)))
                    FConfigurationTables.push_back(table);
        }
        FInformationTablesStamp = information.Stamp();
        FConfigurationTablesStamp = configuration != nullptr ? configuration->Stamp() : 0;
    }
    // The configuration and the grants of other sessions may have changed since the last statement: the system
    // tables are filled again when a new statement reads them (a statement run again keeps what it read).
    SystemTablesChanged();
    for (THLVBaseTable* table : FConfigurationTables)
        table->SetTableLoaded(false);
}

void THLVLocalDatabaseManager::SystemTablesChanged()
{
    if (FCatalog == nullptr || FCatalog->InformationSchema() == nullptr)
        return;
    THLVTemporaryTables& list = FCatalog->InformationSchema()->TemporaryTables();
    for (int32_t i = 0; i < list.Count(); ++i)
        static_cast<THLVBaseTable*>(list.Objects(i))->SetTableLoaded(false);
}

THLVBaseTable* THLVLocalDatabaseManager::FindQueryTable(const String& ASchemaName, const String& ATableName)
{
    THLVSchema* schema = ASchemaName.empty() ? FCatalog->DefaultSchema()
                                             : static_cast<THLVSchema*>(FCatalog->Schemas().FindByName(ASchemaName, false));
    if (schema == nullptr)
        return nullptr;
    // The session's own temporary tables come first, as when statements are compiled.
    if (schema == FCatalog->DefaultSchema()) {
        if (THLVBaseTable* temporary = FindTemporaryTable(ATableName))
            return temporary;
        if (THLVBaseTable* table = FindSchemaTable(ATableName))
            return table;
    }
    auto* table = static_cast<THLVBaseTable*>(schema->TemporaryTables().FindByName(ATableName, false));
    if (table == nullptr || table->TableLoadClass().empty())
        return nullptr;
    LoadSystemTable(table);
    return table;
}

void THLVLocalDatabaseManager::LoadSystemTable(THLVBaseTable* ATable)
{
    THLVUser* user = FLocalSession->CurrentUser();
    const String userName = user != nullptr ? user->GetName() : String();
    if (ATable->TableLoaded() && SameTextNoCase(ATable->TableLoadUserName(), userName))
        return;
    THLVTableManager* manager = OpenTableManager(ATable);
    const TReader reader{*FLocalSession, user, FLocalSession->IsAdministrator(user)};
    const bool information = ATable->Parent() == &FCatalog->InformationSchema()->TemporaryTables();
    ATable->SetTableLoaded(false);
    manager->Empty(true);
    manager->BeginBatchUpdate();
    try {
        TRowWriter writer(*manager, *ATable);
        if (information)
            LoadInformationRows(ATable->TableLoadClass(), writer, reader, *FCatalog);
        else
            LoadConfigurationRows(ATable->TableLoadClass(), writer, reader);
        manager->EndBatchUpdate();
    } catch (...) {
        try {
            manager->AbortBatchUpdate();
        } catch (...) {
        }
        throw;
    }
    ATable->SetTableLoadUserName(userName);
    ATable->SetTableLoaded(true);
}

void THLVLocalDatabaseManager::DropSystemTables()
{
    if (FCatalog == nullptr || FCatalog->InformationSchema() == nullptr)
        return;
    THLVTemporaryTables& list = FCatalog->InformationSchema()->TemporaryTables();
    for (int32_t i = list.Count() - 1; i >= 0; --i)
        DropTemporaryTable(static_cast<THLVBaseTable*>(list.Objects(i)));
}

} // namespace hlv
