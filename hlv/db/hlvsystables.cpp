// The system tables of a database: registration in the schema they belong to, filling for the user who reads them,
// and dropping their work files when the database closes; the data-type and collation catalogs.
#include "hlv/db/hlvsystables.h"

#include <map>
#include <memory>
#include <vector>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvinfotable.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/catalog/hlvtrigger.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvlogmgr.h"
#include "hlv/common/hlvsettings.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvauth.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/config/hlvdatabase.h"
#include "hlv/db/hlvlocaldb.h"
#include "hlv/db/hlvlocalsession.h"
#include "hlv/db/hlvlocaltablemgr.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/storage/hlvrowset.h"

namespace hlv {

// Each name serves as the table's name and as its load class: RegisterSystemTables passes it to
// both, and LoadInformationRows picks its branch by it, ignoring case. A name added here without a
// branch there gives a table that loads without error and has no rows.
const char16_t* const HLVInformationTableNames[] = {
    u"Tables",  u"TemporaryTables", u"TablePrivileges", u"TableColumns", u"Constraints",   u"ConstraintColumns",
    u"Indexes", u"IndexColumns",    u"Triggers",        u"TriggerColumns"};
const int32_t HLVInformationTableCount = static_cast<int32_t>(std::size(HLVInformationTableNames));
// These go only into the default schema of the configuration database, and LoadConfigurationRows
// picks its branch by the same names. Jobs and LoggedStatements have no branch, so reading them
// gives an empty table.
const char16_t* const HLVConfigurationTableNames[] = {
    u"DataTypes", u"Collations", u"LogEvents",  u"LoggedStatements",   u"Users",  u"Roles",
    u"UserRoles", u"Databases",  u"DatabasePrivileges", u"Jobs", u"Stores", u"StorePrivileges"};
const int32_t HLVConfigurationTableCount = static_cast<int32_t>(std::size(HLVConfigurationTableNames));

namespace {

// One line of the built-in type list. The pair of DataType and SubType tells types apart, since
// several names share one DataType; the ID is not stored here but comes from the position in the
// list.
struct TDataTypeEntry {
    const char16_t* Name;
    const char16_t* Description;
    int32_t DataType;
    int32_t SubType;
};

// The order matters: FillDataTypeCatalog numbers the entries from 1 by position, so an entry put
// in the middle shifts the ID of each one after it. For intervals the SubType is the sum of the
// units covered: Day 128, Hour 64 and Minute 32 make 224 for Day To Minute, and Year 4 with Month
// 2 makes 6 for Year To Month.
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
// Stops the build when an entry is added or lost without this count being changed too; the IDs
// handed out are therefore 1 to 34.
static_assert(std::size(DataTypeCatalog) == 34);

// What a secret column shows when the secret is set: the secret itself never leaves the engine.
constexpr const char16_t* MaskedSecret = u"********";

// One row after another into a system table, by column name.
class TRowWriter {
public:
    // Names are stored in upper case so that Item finds a column whatever case the caller uses.
    // Positions are read once here, so the table's columns must not change while the writer lives.
    TRowWriter(THLVTableManager& AManager, THLVBaseTable& ATable) : FManager(AManager)
    {
        THLVColumns& columns = ATable.Columns();
        for (int32_t i = 0; i < columns.Count(); ++i)
            FPositions[UpperCaseText(columns.GetColumn(i)->GetName())] = i;
        // A single row buffer is made here and reused for each row written; FValues is the view
        // through which the values in that buffer are set.
        FRow = AManager.GetRowsetManager()->CreateNewRow();
        FValues = std::make_unique<THLVRowsetRowValues>(AManager.GetRowsetManager(), false);
        FValues->SetRow(FRow.get());
    }
    // A new row: every value NULL.
    void Begin() { FValues->Clear(); }
    // Looks a column up by name and returns its value in the shared row buffer. An unknown name
    // raises an error instead of being skipped, so a misspelt column makes the whole load fail and
    // LoadSystemTable abort its batch.
    THLVValue& Item(const char16_t* AName)
    {
        auto found = FPositions.find(UpperCaseText(AName));
        if (found == FPositions.end())
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {FormatText(u"No system table column %s", {AName})});
        return *FValues->Items(found->second);
    }
    // Passes the text on even when it is empty; a column that should stay NULL without a text
    // needs TextWhenSet.
    void Text(const char16_t* AName, const String& AValue) { Item(AName).SetAsString(AValue); }
    // A text that stays NULL when it is empty.
    void TextWhenSet(const char16_t* AName, const String& AValue)
    {
        if (!AValue.empty())
            Text(AName, AValue);
    }
    void Integer(const char16_t* AName, int32_t AValue) { Item(AName).SetAsInteger(AValue); }
    void Flag(const char16_t* AName, bool AValue) { Item(AName).SetAsBoolean(AValue); }
    // Stores the buffer as a new row. The writer does not clear the buffer here, so Begin must
    // come before the next row, or a column that row leaves out could carry over the previous
    // row's value.
    void Insert()
    {
        // InsertRow needs these three variables, but nothing that fills a system table uses them
        // afterwards, so they are dropped.
        int32_t number = 0, version = 0, counter = 0;
        FManager.InsertRow(*FValues, number, version, counter, false);
    }

private:
    THLVTableManager& FManager;
    std::map<String, int32_t> FPositions;
    // Declared before FValues on purpose: members are destroyed in reverse order, so FValues,
    // which holds a plain pointer to this row, goes first.
    std::unique_ptr<THLVRowsetRow> FRow;
    std::unique_ptr<THLVRowsetRowValues> FValues;
};

// Who reads: the effective user and whether that user is an administrator.
struct TReader {
    THLVLocalSessionManager& Session;
    // May be null when the session has no current user; code that uses it directly has to test it
    // first, as SeesGrant does.
    THLVUser* User;
    // Worked out once per load by LoadSystemTable, so all rows of one load are judged by the same
    // answer.
    bool Administrator;

    // Administrators pass without the object being asked. For others the object decides, and it is
    // handed a null User when there is none.
    bool Sees(THLVPrivilegedConfigObject* AObject) const { return Administrator || AObject->ObjectVisible(User); }
    // A privilege entry is shown to administrators and to its grantee (directly or through a granted role).
    bool SeesGrant(THLVPrivilege* APrivilege) const
    {
        // The cheap answers come first: administrator, then no user at all, then a direct grant;
        // the roles are walked only when none of these settles it.
        if (Administrator)
            return true;
        if (User == nullptr)
            return false;
        if (SameTextNoCase(APrivilege->GrantedToName(), User->GetName()))
            return true;
        // The grantee is known only by name, which can be a user's or a role's. For a privilege
        // granted to a role Sales, the direct comparison fails for a user who holds Sales; the
        // loop then finds the role of that name and HasBeenGrantedRole accepts it.
        THLVRoles& roles = Session.Config()->Roles();
        for (int32_t i = 0; i < roles.Count(); ++i)
            if (THLVRole* role = roles.GetRole(i);
                SameTextNoCase(role->GetName(), APrivilege->GrantedToName()) && User->HasBeenGrantedRole(role))
                return true;
        return false;
    }
};

// Shared by TablePrivileges, DatabasePrivileges and StorePrivileges, so all three tables need the
// same four column names. The caller has already checked that the reader may see the object
// itself; here each entry is checked on its own.
void WritePrivileges(TRowWriter& AWriter, const TReader& AReader, THLVPrivilegedConfigObject* AObject)
{
    THLVPrivileges& privileges = AObject->Privileges();
    for (int32_t i = 0; i < privileges.Count(); ++i) {
        auto* privilege = static_cast<THLVPrivilege*>(privileges.Objects(i));
        // An entry without a grantee is left out for administrators too, since this test comes
        // before the reader is asked.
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

// Type, Collation, Length, Precision and Scale of a column.
void WriteType(TRowWriter& AWriter, THLVLocalSessionManager& ASession, THLVColumn* AColumn)
{
    // Must run between Begin and Insert, because it sets only the columns that fit the type and
    // relies on Begin for NULL in the others. A Decimal column gets Precision 19 and its Scale, a
    // Float only Precision 16, an Integer only its Scale, and a Date none of them.
    const int32_t type = AColumn->DataType();
    AWriter.Text(u"Type", GetDataTypeName(type, AColumn->SubType()));
    // A CLOB has the data type of a BLOB and differs only by subtype, so both are tested; with the
    // data type alone, a binary BLOB would be given a collation.
    if (type == HLV_TYPE_CHAR || (type == HLV_TYPE_BLOB && AColumn->SubType() == HLV_SUBTYPE_CLOB))
        AWriter.Text(u"Collation", ASession.GetCollationName(AColumn->Collation()));
    if (type == HLV_TYPE_CHAR || type == HLV_TYPE_BYTE)
        AWriter.Integer(u"Length", AColumn->Length());
    // The precision is fixed by the type and not read from the column, here as for Decimal below.
    if (type == HLV_TYPE_FLOAT)
        AWriter.Integer(u"Precision", 16);
    if (type == HLV_TYPE_DECIMAL)
        AWriter.Integer(u"Precision", 19);
    if (type == HLV_TYPE_DECIMAL || type == HLV_TYPE_SMALLINT || type == HLV_TYPE_INTEGER || type == HLV_TYPE_BIGINT)
        AWriter.Integer(u"Scale", AColumn->Scale());
}

// These numbers are not those of ConstraintTypeName: 1 to 3 agree, but 4 is a text index here and
// a check there, and 0 exists only here. An unknown type gives an empty name, not an error.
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

// Type 4, the check, is also tested by number in LoadInformationRows, which writes no column rows
// for it; keep the two in step.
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

// ---- Information tables: the database's default schema -------------------------------------------------------------

void LoadInformationRows(const String& AName, TRowWriter& AWriter, const TReader& AReader, THLVCatalog& ACatalog)
{
    // The tables this reader may see are collected once, before the name is looked at. Each branch
    // below that walks this list is limited to visible tables without testing again; a new branch
    // should use the list and not schema.Tables().
    THLVSchema& schema = *ACatalog.DefaultSchema();
    std::vector<THLVBaseTable*> tables;
    for (int32_t i = 0; i < schema.Tables().Count(); ++i) {
        auto* table = static_cast<THLVBaseTable*>(schema.Tables().Objects(i));
        if (AReader.Sees(table)) {
            // Runs for each visible table before its columns, indexes, triggers or constraints are
            // read by any branch. Tables the reader cannot see are not touched.
            table->CheckDynamicCreation();
            tables.push_back(table);
        }
    }
    // Writes one row for either Tables or TemporaryTables. Fields outside the inner condition must
    // exist as columns in both, because Item raises an error for a column the target table lacks.
    const auto writeTable = [&](THLVBaseTable* ATable, bool ATemporary) {
        AWriter.Begin();
        AWriter.Text(u"Name", ATable->GetName());
        AWriter.TextWhenSet(u"Description", ATable->Description());
        AWriter.TextWhenSet(u"Attributes", ATable->Attributes());
        AWriter.Flag(u"ReadOnly", ATable->ReadOnly());
        AWriter.Flag(u"Encrypted", ATable->Encrypted());
        AWriter.Integer(u"RowSize", ATable->RowsetRowSize());
        AWriter.Integer(u"IndexPageSize", ATable->IndexPageSize());
        AWriter.Integer(u"BlobBlockSize", ATable->BlobBlockSize());
        AWriter.Integer(u"MaxRowBufferSize", ATable->MaxRowBufferSize());
        AWriter.Integer(u"MaxIndexBufferSize", ATable->MaxIndexBufferSize());
        AWriter.Integer(u"MaxBlobBufferSize", ATable->MaxBlobBufferSize());
        // A temporary table gets no publishing, defaults or SQL values; these are set for rows of
        // Tables only.
        if (!ATemporary) {
            AWriter.Integer(u"PublishBlockSize", ATable->PublishBlockSize());
            AWriter.Integer(u"PublishCompression", ATable->PublishCompression());
            AWriter.Integer(u"MaxPublishBufferSize", ATable->MaxPublishBufferSize());
            AWriter.Flag(u"Published", ATable->IsPublished());
            AWriter.Flag(u"DefaultsEnabled", ATable->DefaultsEnabled());
            AWriter.Flag(u"GeneratedEnabled", ATable->GeneratedEnabled());
            AWriter.Text(u"CreateSQL", ATable->GetCreateSQL(true, false, false));
            AWriter.Text(u"DropSQL", ATable->GetDropSQL(true, false));
        }
        AWriter.Insert();
    };
    // The name is the table's load class. One that matches no branch falls through the chain and
    // writes nothing.
    if (SameTextNoCase(AName, u"Tables")) {
        for (THLVBaseTable* table : tables)
            writeTable(table, false);
    } else if (SameTextNoCase(AName, u"TemporaryTables")) {
        // This branch walks a different list from the one collected above, so it has to ask Sees
        // itself.
        for (int32_t i = 0; i < schema.TemporaryTables().Count(); ++i) {
            auto* table = static_cast<THLVBaseTable*>(schema.TemporaryTables().Objects(i));
            // Only temporary tables made for the session are listed; those marked for maintenance
            // are left out even when the reader could see them.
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
                // Compression applies to BLOB and CLOB columns alike, as both have this data type;
                // for other types it stays NULL.
                if (column->DataType() == HLV_TYPE_BLOB)
                    AWriter.Integer(u"BlobCompression", column->BlobCompression());
                AWriter.Flag(u"Nullable", !column->Required());
                // Zero means that the column has no error, and then both the code and the message
                // stay NULL.
                if (column->ErrorCode() != 0) {
                    AWriter.Integer(u"ErrorCode", column->ErrorCode());
                    AWriter.TextWhenSet(u"ErrorMessage", column->ErrorMessage());
                }
                // The order of the tests decides what is reported: an identity column shows as
                // generated and as identity, and only a column that is not one is tested for being
                // generated, then computed. A plain column leaves all these flags NULL, not false.
                if (column->Identity()) {
                    AWriter.Flag(u"Generated", true);
                    // Only an identity column can show By Default; a generated one always reads
                    // Always.
                    AWriter.Text(u"GeneratedWhen", column->DefaultIdentity() ? u"By Default" : u"Always");
                    AWriter.Flag(u"Identity", true);
                    AWriter.Integer(u"IdentitySeed", column->SeedValue());
                    AWriter.Integer(u"IdentityIncrement", column->IncrementValue());
                } else if (column->Generated()) {
                    AWriter.Flag(u"Generated", true);
                    AWriter.Text(u"GeneratedWhen", u"Always");
                } else if (column->Computed())
                    AWriter.Flag(u"Computed", true);
                // The position counts hidden columns as well, so the numbers shown can have gaps:
                // with three columns of which the second is hidden, the rows carry 0 and 2.
                AWriter.Integer(u"OrdinalPos", i);
                AWriter.Text(u"CreateSQL", column->GetCreateSQL(false, false, false));
                AWriter.Text(u"DropSQL", column->GetDropSQL(false, false));
                AWriter.Insert();
            }
    } else if (SameTextNoCase(AName, u"Indexes") || SameTextNoCase(AName, u"IndexColumns")) {
        // Both tables are filled by one walk over the indexes, so the rule about hidden indexes
        // holds for both; this flag decides whether an index gives one row or one row per column.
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
                    AWriter.Text(u"CreateSQL", index->GetCreateSQL(false, false, false));
                    AWriter.Text(u"DropSQL", index->GetDropSQL(false, false));
                    AWriter.Insert();
                    continue;
                }
                for (int32_t j = 0; j < index->IndexColumns().Count(); ++j) {
                    THLVIndexColumn* indexColumn = index->IndexColumns().GetIndexColumn(j);
                    AWriter.Begin();
                    AWriter.Text(u"TableName", table->GetName());
                    AWriter.Text(u"IndexName", index->GetName());
                    AWriter.Text(u"ColumnName", indexColumn->GetName());
                    AWriter.Flag(u"Descending", indexColumn->Descending());
                    // Counted from 0 within the index, so it gives the order of the columns in the
                    // index and not in the table.
                    AWriter.Integer(u"OrdinalPos", j);
                    AWriter.Insert();
                }
            }
    } else if (SameTextNoCase(AName, u"Triggers") || SameTextNoCase(AName, u"TriggerColumns")) {
        // The same arrangement as for indexes: one row per trigger, or one row per trigger column.
        // Triggers have no hidden test here.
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
                    // A trigger without a condition shows NULL, whereas the definition below is
                    // written in any case.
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
                // A trigger whose column list is empty gives no rows in TriggerColumns, though it
                // still has its row in Triggers.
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
                // Tested before the choice between the two tables, so a hidden constraint shows
                // neither itself nor its columns.
                if (constraint->Hidden())
                    continue;
                if (!columns) {
                    AWriter.Begin();
                    AWriter.Text(u"TableName", table->GetName());
                    AWriter.Text(u"Name", constraint->GetName());
                    AWriter.TextWhenSet(u"Description", constraint->Description());
                    AWriter.Text(u"Type", ConstraintTypeName(constraint->ConstraintType()));
                    AWriter.Text(u"CreateSQL", constraint->GetCreateSQL(false, false, false));
                    AWriter.Text(u"DropSQL", constraint->GetDropSQL(false, false));
                    AWriter.Insert();
                    continue;
                }
                // A check constraint gives no column rows, and the null test must stay ahead of
                // the dereference below. Such a constraint still appears in Constraints.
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
    // Taken before the version is read, since that read may open the database. Asking afterwards
    // could report a database as open that was opened only for this row, and it would then be
    // kept.
    const bool keep = manager->Opened();
    const Currency version = manager->GetCatalogVersion();
    // Copied into a local because the manager must not be used once FreeDatabaseManager has run;
    // both values are written to the row after that point.
    const int32_t charset = manager->Catalog()->GetConfigCharacterSet();
    if (!keep)
        ASession.FreeDatabaseManager(ADatabase);
    // A version of zero stands for a catalog that gave no version, and returning here leaves both
    // columns as Begin set them.
    if (version.Scaled == 0)
        return;
    AWriter.Text(u"CatalogCharacterSet", charset == HLV_CHARSET_ANSI      ? u"ANSI"
                                         : charset == HLV_CHARSET_UNICODE ? u"Unicode"
                                                                          : u"Unknown");
    AWriter.Item(u"CatalogVersion").SetAsCurrency(version);
}

// Names left out of the listing for everyone, administrators included. The caller tests this
// before it splits into Databases and DatabasePrivileges, so their grants do not show either.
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
        // The catalog is filled on the first read and kept in the configuration; later calls
        // return at once because it already has entries.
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
        // The session's character set matters only for the call that really fills the catalog.
        // Once the configuration has collations, a read with another character set lists the same
        // ones.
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
        // Other readers, and sessions without a log, get an empty table and no error.
        // LoadSystemTable still marks the table as loaded.
        if (!admin || log == nullptr)
            return;
        static const char16_t* const categories[] = {u"Information", u"Warning", u"Error"};
        THLVLogEvent event(log);
        // Each BeginRead needs its EndRead. Writing a row can raise an error, so the loop sits in
        // a try block that ends the read before passing the error on.
        log->BeginRead();
        try {
            // One event object is refilled by First and Next, so its values must be written to the
            // row before the loop moves on.
            for (bool found = log->First(event); found; found = log->Next(event)) {
                AWriter.Begin();
                // Guards the index into the three names; a category outside 0 to 2 leaves the
                // column NULL but the event is still listed.
                if (event.Category() >= 0 && event.Category() <= 2)
                    AWriter.Text(u"Category", categories[event.Category()]);
                AWriter.Text(u"Function", IntegerToStr(event.FunctionCode()));
                // Only events of category 2, Error, show a code, and only when it is not zero.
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
            // Someone who is not an administrator sees only their own entry. The comparison is by
            // pointer, so it relies on the reader's user being the very object held in this
            // configuration. The test covers UserRoles as well, which therefore lists just that
            // user's roles.
            if (!admin && user != AReader.User)
                continue;
            if (grants) {
                // A user without roles gives no rows in UserRoles.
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
            // The third argument depends on the reader: it is true for anyone who is not an
            // administrator. Databases and stores below do the same, while roles and the
            // information tables pass false.
            AWriter.Text(u"CreateSQL", user->GetCreateSQL(true, false, !admin));
            AWriter.Text(u"DropSQL", user->GetDropSQL(true, false));
            AWriter.Insert();
        }
    } else if (SameTextNoCase(AName, u"Roles")) {
        for (int32_t i = 0; i < config.Roles().Count(); ++i) {
            THLVRole* role = config.Roles().GetRole(i);
            // Only administrators see all roles; others see those granted to them. The null test
            // has to come before the call on the user.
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
            // Both tests come before the split, so the grants of a database that is hidden or not
            // visible stay out of DatabasePrivileges as well.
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
            // The path is shown only to administrators, and not even to them for a system object.
            if (admin && !database->SystemObject())
                AWriter.TextWhenSet(u"Path", database->Path());
            AWriter.Flag(u"InMemory", database->InMemory());
            AWriter.Flag(u"EncryptedCatalog", database->EncryptedCatalog());
            AWriter.Text(u"DefaultCollation", session.GetCollationName(database->DefaultCollation()));
            // Done only when the session's setting asks for it, as it can mean opening the catalog
            // of each listed database.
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
            // Placed after the privileges branch, so it affects only the rows of Stores.
            if (SameTextNoCase(store->GetName(), u"__Temp_Files"))
                continue;
            AWriter.Begin();
            AWriter.Text(u"Name", store->GetName());
            AWriter.TextWhenSet(u"Description", store->Description());
            AWriter.TextWhenSet(u"Attributes", store->Attributes());
            const bool remote = store->StoreType() == 2;
            // Type 1 is local and 2 is remote; for any other value the column stays NULL.
            if (store->StoreType() == 1 || remote)
                AWriter.Text(u"Type", remote ? u"Remote" : u"Local");
            // The path and the connection values below exclude each other: a local store can show
            // a path, a remote one its address, port and the rest, and both are for administrators
            // only.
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
    }
    // Jobs and LoggedStatements: administrators only, and the engine keeps neither jobs nor a statement log
    // that this session can list yet: no rows.
}

} // namespace

// ---- Catalogs ---------------------------------------------------------------------------------------------------------

void FillDataTypeCatalog(THLVConfig& AConfig)
{
    THLVDataTypes& types = AConfig.DataTypes();
    // Makes the call repeatable: a catalog that already has entries is left alone, so the types
    // are not added twice.
    if (types.Count() > 0)
        return;
    int32_t id = 0;
    for (const TDataTypeEntry& entry : DataTypeCatalog) {
        auto* type = static_cast<THLVDataType*>(types.GetNewObject());
        // IDs start at 1 and follow the order of the list: Boolean, the eighth entry, gets 8. This
        // is not its DataType, which is 4.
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
    // The first call decides the contents, including which binary collation is present; a later
    // call with another character set changes nothing.
    if (collations.Count() > 0)
        return;
    // Adds a collation unless one with that name, ignoring case, is already there. The first one
    // wins, so a locale whose short name matches an earlier entry is skipped together with its ID.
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
    // The binary collation goes in first with ID 0, ahead of the locales, so none of them can take
    // its name. A character set other than these two gets the locales only.
    if (ACharacterSet == HLV_CHARSET_ANSI)
        add(0, u"ANSI", u"ANSI (Binary)");
    else if (ACharacterSet == HLV_CHARSET_UNICODE)
        add(0, u"UNI", u"Unicode (Binary)");
    for (int32_t i = 0; i < AEnvironment.NumLocales(); ++i) {
        const THLVLocale& locale = AEnvironment.Locales(i);
        // The locale's short name becomes the name of the collation and its full name the
        // description.
        add(locale.ID(), locale.ShortName(), locale.Name());
    }
}

// ---- The database's system tables -------------------------------------------------------------------------------------

void THLVLocalDatabaseManager::RegisterSystemTables()
{
    // Without a catalog or an information schema there is nowhere to register the tables, so
    // nothing is done and no error is raised.
    if (!FCreateSchemaInformation || FCatalog == nullptr || FCatalog->InformationSchema() == nullptr)
        return;
    const auto add = [this](THLVSchema* ASchema, const char16_t* AName) {
        THLVTemporaryTables& list = ASchema->TemporaryTables();
        // Lets the method run again and again: a table registered earlier is kept, and only its
        // loaded flag is cleared further down.
        if (list.FindByName(AName, false) != nullptr)
            return;
        THLVConfig& config = *FLocalSession->Config();
        // The pointer owns the new table until it is in the list, so an error in one of the steps
        // below frees it. The table is created in the name of the system user, not the reader.
        std::unique_ptr<THLVBaseTable> table(static_cast<THLVBaseTable*>(list.GetNewObject(config.SystemUser())));
        table->SetTemporary(true);
        table->SetName(AName);
        // The session's handle is part of the internal name: handle 12 gives the start S12_, which
        // keeps the tables of different sessions apart.
        table->SetInternalName(UniqueTemporaryName(u"S" + IntegerToStr(FLocalSession->Handle()) + u"_"));
        table->SetParent(&list);
        // The load class marks a table as a system table. FindQueryTable returns a temporary table
        // only when it has one, and LoadSystemTable uses it to choose the rows.
        table->SetTableLoadClass(AName);
        table->CreateDynamically();
        table->SetReadOnly(true);
        // Release hands the table over to the list, which comes last so that only a fully set up
        // table can be found there.
        list.Add(table.release());
    };
    for (int32_t i = 0; i < HLVInformationTableCount; ++i)
        add(FCatalog->InformationSchema(), HLVInformationTableNames[i]);
    // Only the manager of the configuration database gets these tables, and they go into its
    // default schema, not the information schema.
    if (FLocalSession->ConfigDatabaseManager() == this)
        for (int32_t i = 0; i < HLVConfigurationTableCount; ++i)
            add(FCatalog->DefaultSchema(), HLVConfigurationTableNames[i]);
    // The configuration and the grants of other sessions may have changed since the last statement: the system
    // tables are filled again when a new statement reads them (a statement run again keeps what it read).
    SystemTablesChanged();
    // SystemTablesChanged reaches only the information schema, so the configuration tables in the
    // default schema have their flags cleared here one by one. A name that is not found is passed
    // over.
    if (FLocalSession->ConfigDatabaseManager() == this)
        for (int32_t i = 0; i < HLVConfigurationTableCount; ++i)
            if (auto* table = static_cast<THLVBaseTable*>(
                    FCatalog->DefaultSchema()->TemporaryTables().FindByName(HLVConfigurationTableNames[i], false)))
                table->SetTableLoaded(false);
}

// Only clears the flags; the old rows stay until FindQueryTable next asks for a table and
// LoadSystemTable replaces them. Calling it is therefore cheap, even when no one reads the tables
// afterwards.
void THLVLocalDatabaseManager::SystemTablesChanged()
{
    if (FCatalog == nullptr || FCatalog->InformationSchema() == nullptr)
        return;
    THLVTemporaryTables& list = FCatalog->InformationSchema()->TemporaryTables();
    for (int32_t i = 0; i < list.Count(); ++i)
        static_cast<THLVBaseTable*>(list.Objects(i))->SetTableLoaded(false);
}

// Resolves a table named in a query and fills it first if it is a system table, so the caller gets
// one that is ready to read. Without a schema name the default schema is used; an unknown schema
// or table gives null, not an error.
THLVBaseTable* THLVLocalDatabaseManager::FindQueryTable(const String& ASchemaName, const String& ATableName)
{
    THLVSchema* schema = ASchemaName.empty() ? FCatalog->DefaultSchema()
                                             : static_cast<THLVSchema*>(FCatalog->Schemas().FindByName(ASchemaName, false));
    if (schema == nullptr)
        return nullptr;
    // Ordinary tables of the default schema are tried first, so one of them hides a system table
    // of the same name there.
    if (schema == FCatalog->DefaultSchema())
        if (THLVBaseTable* table = FindSchemaTable(ATableName))
            return table;
    auto* table = static_cast<THLVBaseTable*>(schema->TemporaryTables().FindByName(ATableName, false));
    // A temporary table without a load class is not a system table and is reported as not found at
    // this point.
    if (table == nullptr || table->TableLoadClass().empty())
        return nullptr;
    LoadSystemTable(table);
    return table;
}

// Replaces all rows of a system table with those the current user may see. The steps depend on
// their order: open the manager, clear the loaded flag, empty the table, write the rows in one
// batch, and only then mark it as loaded.
void THLVLocalDatabaseManager::LoadSystemTable(THLVBaseTable* ATable)
{
    THLVUser* user = FLocalSession->CurrentUser();
    const String userName = user != nullptr ? user->GetName() : String();
    // The rows are filtered for one user, so the flag alone is not enough: if one user has loaded
    // the table and another then reads it, the names differ and it is filled again.
    if (ATable->TableLoaded() && SameTextNoCase(ATable->TableLoadUserName(), userName))
        return;
    THLVTableManager* manager = OpenTableManager(ATable);
    const TReader reader{*FLocalSession, user, FLocalSession->IsAdministrator(user)};
    // The parent list tells the two kinds apart: tables in the information schema are filled from
    // the catalog, the others from the configuration.
    const bool information = ATable->Parent() == &FCatalog->InformationSchema()->TemporaryTables();
    // Cleared before the rows are touched, so that a load that fails leaves the table marked as
    // not loaded and the next read tries again.
    ATable->SetTableLoaded(false);
    // The old rows go before the batch begins, so aborting the batch does not bring them back.
    manager->Empty(true);
    manager->BeginBatchUpdate();
    try {
        TRowWriter writer(*manager, *ATable);
        if (information)
            LoadInformationRows(ATable->TableLoadClass(), writer, reader, *FCatalog);
        else
            LoadConfigurationRows(ATable->TableLoadClass(), writer, reader);
        // Inside the try block, so an error while the batch is being finished also leads to the
        // abort below.
        manager->EndBatchUpdate();
    } catch (...) {
        // An error from the abort itself is swallowed, so that the caller gets the first error,
        // the one that made the load fail. The throw after this block passes that one on.
        try {
            manager->AbortBatchUpdate();
        } catch (...) {
        }
        throw;
    }
    // Set only after the batch has ended without error. The name and the flag belong together, as
    // the test at the top needs both to skip a load.
    ATable->SetTableLoadUserName(userName);
    ATable->SetTableLoaded(true);
}

void THLVLocalDatabaseManager::DropSystemTables()
{
    if (FCatalog == nullptr || FCatalog->InformationSchema() == nullptr)
        return;
    // Covers the tables of the information schema only; the configuration tables are in another
    // schema's list and are not dropped here.
    THLVTemporaryTables& list = FCatalog->InformationSchema()->TemporaryTables();
    // Counting down keeps the index valid for the entries still to come, even when a drop takes
    // its table out of the list.
    for (int32_t i = list.Count() - 1; i >= 0; --i)
        DropTemporaryTable(static_cast<THLVBaseTable*>(list.Objects(i)));
}

} // namespace hlv
