// Source tables: resolving the table name as written (with paths confined to known database directories), opening
// database and cursor, reading records with the scan condition, and walking the join tree as nested loops.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxen_tablemgr.h"

namespace osprax {

namespace {

// One switch for the whole process, on by default. It is atomic because sessions on other threads
// may read it while it changes. SetTableName consults it when a path is resolved, so names
// resolved earlier keep their result.
std::atomic<bool> GConfinePaths{true};

// Brings two spellings of a directory to one form before they are compared: "C:/Data/" becomes
// "C:\Data". Case is left alone, so callers compare without regard to it.
std::string NormalDirectory(const std::string& ADirectory)
{
    std::string result = ADirectory;
    std::replace(result.begin(), result.end(), '/', '\\');
    return RemoveTrailingBackslashes(std::string(TrimBlanks(result)));
}

// Tells whether one whole step of the path is "..", blanks around it ignored; a name such as
// "a..b" does not count. Only backslashes separate steps, so the caller must convert forward
// slashes first.
bool HasParentStep(const std::string& APath)
{
    size_t start = 0;
    // The bound is inclusive so that the piece after the last backslash is examined as well, even
    // if it is empty. After it, start is one past the length and the loop ends.
    while (start <= APath.size()) {
        size_t end = APath.find('\\', start);
        if (end == std::string::npos)
            end = APath.size();
        if (std::string(TrimBlanks(APath.substr(start, end - start))) == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// The fixed-size value of a physical field of the record into the token.
void LoadFieldValue(const TOSPRAXFieldDefinition& AField, const uint8_t* ARecord, TOSPRAXExprToken* AToken)
{
    AToken->DataType = AField.DataType;
    AToken->SubType = AField.SubType;
    AToken->DataDecimals = AField.DataDecimals;
    // A field's slot starts with a flag byte, 0 for NULL, and the value follows it.
    const uint8_t* slot = ARecord + AField.Offset;
    AToken->IsNull = slot[0] == 0;
    if (AField.DataType == fdtString) {
        const char* text = reinterpret_cast<const char*>(slot + 1);
        // The search for the terminator stops at the field size, so a value without one does not
        // read into the next slot.
        const size_t length = strnlen(text, AField.DataSize);
        // A NULL reads as the empty text of the slot itself (never a view without storage).
        AToken->SetStringValue(std::string_view(text, AToken->IsNull ? 0 : length));
        return;
    }
    // Guards against a direct call; GetColumnValue takes BLOB columns another way before it gets
    // here.
    if (AField.DataType == fdtBlob)
        RaiseEngineError(OSPRAX_SQLEXEC, {.Message = "BLOB column " + AField.FieldName + " cannot be read here"});
    // The token's buffer must have its size before the copy. The bytes are copied for a NULL too,
    // and IsNull tells readers to disregard them.
    AToken->SetDataSize(AField.DataSize);
    if (AField.DataSize > 0)
        std::memcpy(AToken->Value(), slot + 1, AField.DataSize);
}

// A table cursor as a record source: its own navigation in its active order (physical record order for a
// source-table cursor), so the cursor's range, filters and change detection apply to what the statement reads.
class TCursorRecords : public TOSPRAXSourceRecords {
public:
    TCursorRecords(TOSPRAXCursor* ACursor, TOSPRAXQueryManager* AQuery) : FCursor(ACursor), FQuery(AQuery) {}

    uint16_t RecordSize() const override { return static_cast<uint16_t>(FCursor->RecordBufferSize()); }
    void SetToBegin() override { FCursor->SetToBegin(); }
    void SetToEnd() override { FCursor->SetToEnd(); }
    // The cursor reports success as 0, while callers of this interface expect true.
    bool GetNextRecord(uint8_t* ABuffer) override { return FCursor->GetNextRecord(ABuffer) == 0; }
    bool GetPriorRecord(uint8_t* ABuffer) override { return FCursor->GetPriorRecord(ABuffer) == 0; }
    bool GetCurrentRecord(uint8_t* ABuffer) override { return FCursor->GetCurrentRecord(ABuffer, false) == 0; }
    uint16_t FindField(const std::string& AFieldName) const override
    {
        const TOSPRAXFieldDefinition* field = FCursor->TableManager()->GetFieldDefinitionByName(AFieldName);
        // Field numbers start at 1, which leaves 0 free to mean that the name is unknown.
        return field != nullptr ? field->FieldNum : 0;
    }
    uint16_t FieldCount() const override { return FCursor->PhysicalFieldCount(); }
    const TOSPRAXFieldDefinition* FieldDefinition(uint16_t AFieldNum) const override
    {
        return FCursor->TableManager()->GetFieldDefinitionByPos(AFieldNum);
    }
    void GetColumnValue(const uint8_t* ARecordBuffer, TOSPRAXExprToken* AToken) override
    {
        const TOSPRAXFieldDefinition* field = FieldDefinition(AToken->FieldNumber);
        if (field == nullptr)
            RaiseEngineError(OSPRAX_SQLEXEC, {.Message = "Unknown column " + AToken->FieldName});
        // A BLOB is read whole (a memo with a terminating zero) through the cursor.
        if (field->DataType == fdtBlob) {
            AToken->FieldNumber = field->FieldNum;
            FCursor->ReadExpressionColumn(ARecordBuffer, AToken);
            return;
        }
        LoadFieldValue(*field, ARecordBuffer, AToken);
    }
    int32_t AddExpressionFilter(TOSPRAXExprToken* AExpression, bool ACalcCosts) override
    {
        // No expression means no filter. The handle 0 returned for it is accepted and ignored by
        // DropFilter.
        if (AExpression == nullptr)
            return 0;
        return FCursor->AddFilter({}, AExpression, true, nullptr, false, ACalcCosts, false, false);
    }
    // Activates the filter with the constants taken from the other tables' current rows.
    void ResetFilter(int32_t AHandle, bool AForce) override
    {
        FCursor->ResetFilter(AHandle, nullptr, FQuery->ColumnHandler(), int32_t(FQuery->LocaleID()), AForce);
    }
    void DropFilter(int32_t AHandle) override
    {
        if (AHandle != 0)
            FCursor->DropFilter(AHandle);
    }
    TOSPRAXOptimizeLevel GetExpressionOptimizeLevel(TOSPRAXExprToken* AExpression) override
    {
        return FCursor->GetExpressionOptimizeLevel(AExpression, true);
    }
    int32_t RecordCount() override { return FCursor->GetRecordCount(); }
    TOSPRAXCursor* FilterCursor() override { return FCursor; }

private:
    // Borrowed from the source table, which drops its FOwnRecords before it deletes the cursor.
    TOSPRAXCursor* FCursor;
    TOSPRAXQueryManager* FQuery;
};

} // namespace

void SetConfineSQLTablePaths(bool AValue)
{
    GConfinePaths = AValue;
}

bool ConfineSQLTablePaths()
{
    return GConfinePaths;
}

// ---- Source table -----------------------------------------------------------------------------------------------------

TOSPRAXSourceTable::TOSPRAXSourceTable(TOSPRAXQueryManager* AOwner) : FQueryManager(AOwner) {}

TOSPRAXSourceTable::~TOSPRAXSourceTable()
{
    // The order follows the dependencies: the record source holds the cursor's pointer and goes
    // before it, and the cursor belongs to the database and goes before that is closed.
    FJoinScanTokens.reset();
    FJoins.clear();
    FOwnRecords.reset();
    FRecords = nullptr;
    if (FCursor != nullptr) {
        TOSPRAXCursor* cursor = FCursor;
        FCursor = nullptr;
        try {
            cursor->CloseCursor();
        } catch (...) {
            // Closing a source table never fails its statement's clean-up.
        }
        delete cursor;
    }
    if (FDatabaseManager != nullptr) {
        TOSPRAXDatabaseManager* database = FDatabaseManager;
        // Cleared before the call that may throw, so the object no longer refers to a database
        // being closed. An exception must not leave a destructor, so it ends here.
        FDatabaseManager = nullptr;
        try {
            database->SessionManager()->CloseDatabase(database, false);
        } catch (...) {
        }
    }
}

// Splits the name as written into FDatabaseName and FTableName, in the form OpenNamedDatabase
// expects: a database name on a server, "Memory", or a directory. It does nothing once the table
// is open, since the names must keep matching what was opened.
void TOSPRAXSourceTable::SetTableName(const std::string& AValue)
{
    if (IsOpen() || AValue == FTableName)
        return;
    std::string text = AValue;
    std::replace(text.begin(), text.end(), '/', '\\');
    const std::string extension = EngineDataExtension();
    TOSPRAXDatabaseManager* database = FQueryManager != nullptr ? FQueryManager->DatabaseManager() : nullptr;
    const bool server = database != nullptr && database->SessionManager()->IsServer();
    // Raises an access error that quotes the name as the statement wrote it, not the converted
    // text.
    auto refuse = [&](const std::string& AWhy) {
        RaiseEngineError(OSPRAX_OSEACCES, {.DatabaseName = database != nullptr ? database->ProperDatabaseName() : "",
                                           .TableName = AValue,
                                           .Message = AWhy});
    };
    if (IsPathName(text)) {
        // The cut falls at the last backslash or colon. A backslash is dropped and a colon kept:
        // "C:\Data\Orders" gives "C:\Data" and "Orders", while "C:Orders" gives "C:" and "Orders".
        const size_t cut = text.find_last_of("\\:");
        std::string directory = text.substr(0, cut + (text[cut] == ':' ? 1 : 0));
        FTableName = RemoveFileExtension(text.substr(cut + 1), extension);
        // Tested before the branches below, so it holds for servers and local sessions alike and
        // does not depend on GConfinePaths.
        if (HasParentStep(directory))
            refuse("A table path may not step out of its directory");
        // On a server the part before the table is a database name, which OpenNamedDatabase later
        // translates into a path through the session.
        if (server)
            FDatabaseName = TrimBackslashes(directory);
        else if (IsMemoryDirectory(directory))
            FDatabaseName = "Memory";
        else {
            FDatabaseName = RemoveTrailingBackslashes(directory);
            if (GConfinePaths) {
                // Only the directories of databases this session has open, or one of them named by its name.
                const std::string wanted = NormalDirectory(FDatabaseName);
                std::string found;
                int32_t handle = 0;
                TCVNHandleObject* object = nullptr;
                // Without a statement database the loop does not run, found stays empty and the
                // path is refused.
                while (database != nullptr && database->SessionManager()->DatabaseManagers().NextObject(handle, object)) {
                    auto* open = static_cast<TOSPRAXDatabaseManager*>(object);
                    {
                        if (open->InMemory())
                            continue;
                        const std::string known = NormalDirectory(open->Directory());
                        // The written part may match either a directory or a database name. With
                        // an open database named Sales, "Sales\Orders" leads to the Orders table
                        // in that database's directory.
                        if (CompareTextNoCase(known, wanted) == 0 ||
                            (!open->Name().empty() && CompareTextNoCase(std::string(TrimBlanks(open->Name())), wanted) == 0)) {
                            // Takes the directory from the open database and not the text of the
                            // statement, so what is opened later is a path the session already
                            // uses.
                            found = RemoveTrailingBackslashes(open->Directory());
                            break;
                        }
                    }
                }
                if (found.empty())
                    refuse("The table path is not a database directory of this session");
                FDatabaseName = found;
            }
        }
    } else {
        // A bare name refers to the statement's own database, described in the same three forms as
        // above.
        FTableName = RemoveFileExtension(text, extension);
        if (database == nullptr)
            FDatabaseName.clear();
        else if (server)
            FDatabaseName = database->Name();
        else if (database->InMemory())
            FDatabaseName = "Memory";
        else
            FDatabaseName = RemoveTrailingBackslashes(database->Directory());
    }
    // An alias set earlier is kept; otherwise the table name without its extension serves as one.
    if (FAliasName.empty())
        FAliasName = FTableName;
}

void TOSPRAXSourceTable::SetAliasName(const std::string& AValue)
{
    if (!IsOpen() && AValue != FAliasName)
        FAliasName = AValue;
}

TOSPRAXDatabaseManager* TOSPRAXQueryManager::OpenNamedDatabase(const std::string& ADatabaseName)
{
    TOSPRAXDatabaseManager* statementDatabase = DatabaseManager();
    // The session is reached through the statement's database, so nothing can be opened without
    // one.
    if (statementDatabase == nullptr)
        RaiseEngineError(OSPRAX_SQLEXEC, {.DatabaseName = ADatabaseName, .Message = "No database to open"});
    TOSPRAXSessionManager* session = statementDatabase->SessionManager();
    // Servers look up the path by database name. The rights are then stored on the opened
    // database, before the caller gets to use it.
    if (session->IsServer()) {
        std::string path;
        session->DoGetPath(ADatabaseName, path);
        TOSPRAXDatabaseManager* database =
            session->OpenDatabase(ADatabaseName, path, statementDatabase->KeepTablesOpen(), false, true);
        int32_t rights = 0;
        session->DoGetRights(ADatabaseName, rights);
        database->SetServerRights(rights);
        return database;
    }
    // This is the exact text SetTableName stores for in-memory databases, compared with regard to
    // case.
    if (ADatabaseName == "Memory") {
        std::string path;
        session->DoGetPath(ADatabaseName, path);
        return session->OpenDatabase(ADatabaseName, path, false, false, false);
    }
    // In a local session any other name is a directory, so it goes in as the path and the database
    // name stays empty.
    return session->OpenDatabase(std::string(), ADatabaseName, false, false, false);
}

void TOSPRAXSourceTable::Open(bool AWantLive)
{
    // Each object goes into its member as soon as it exists. If a later step fails, the destructor
    // still closes whatever was opened.
    FDatabaseManager = FQueryManager->OpenNamedDatabase(FDatabaseName);
    TOSPRAXSessionManager* session = FDatabaseManager->SessionManager();
    if (session->IsServer())
        session->DoCheckRights(FDatabaseManager, 0);
    FCursor = new TOSPRAXCursor(FDatabaseManager);
    FCursor->SetTableName(FTableName);
    // The cursor's settings, this one included, are made before OpenCursor, which opens the table
    // according to them.
    FCursor->SetReadOnly(!AWantLive);
    FCursor->SetExclusive(FExclusive);
    FCursor->SetSourceTable(true);
    FCursor->OpenCursor();
    FOwnRecords = std::make_unique<TCursorRecords>(FCursor, FQueryManager);
    OpenOn(FOwnRecords.get());
}

void TOSPRAXSourceTable::OpenOn(TOSPRAXSourceRecords* ARecords)
{
    // The record source is borrowed and must outlive its use here; Open passes the table's own,
    // other callers can supply theirs. The buffer gets its size before the first read, and the
    // table ends up on its first accepted record or at the end.
    FRecords = ARecords;
    FRecordSize = ARecords->RecordSize();
    FCurRecordBuffer.assign(FRecordSize, 0);
    FRecords->SetToBegin();
    NextRecord();
}

uint16_t TOSPRAXSourceTable::FindField(const std::string& ASourceFieldName) const
{
    // Before the table is open no field can be found, and the answer is 0 as for an unknown name.
    return FRecords != nullptr ? FRecords->FindField(ASourceFieldName) : 0;
}

bool TOSPRAXSourceTable::FindFirstFieldName(uint16_t& AFieldNumber, std::string& AName) const
{
    // Both outputs are reset first, so a false result comes with the number 0 and an empty name.
    AFieldNumber = 0;
    AName.clear();
    if (FRecords == nullptr || FRecords->FieldCount() == 0)
        return false;
    const TOSPRAXFieldDefinition* field = FRecords->FieldDefinition(1);
    if (field == nullptr)
        return false;
    AFieldNumber = field->FieldNum;
    AName = field->FieldName;
    return true;
}

TOSPRAXExprCursorHooks* TOSPRAXSourceTable::ExprCursor()
{
    // Gives null when there is no cursor, as with a record source supplied from outside, or when
    // the cursor lacks these hooks.
    return dynamic_cast<TOSPRAXExprCursorHooks*>(FCursor);
}

// ---- Reading ----------------------------------------------------------------------------------------------------------

namespace {

bool ConditionHolds(TOSPRAXExprToken* ACondition, TOSPRAXQueryManager* AQuery, const uint8_t* ARecord)
{
    // The result is stored in the condition's root token and overwrites that of the previous
    // record. A NULL result counts as not fulfilled, as usual for SQL conditions.
    EvaluateExpression(ACondition, ARecord, AQuery->LocaleID(), AQuery->ColumnHandler());
    if (ACondition->IsNull || ACondition->Value() == nullptr)
        return false;
    return NumericValueToInteger(fdtWord, ACondition->Value()) != 0;
}

} // namespace

bool TOSPRAXSourceTable::ScanAccepts()
{
    // The scan condition and the row checks are joined by AND, and the first that fails ends the
    // test. A table with neither accepts each record.
    if (FJoinScanTokens && !ConditionHolds(FJoinScanTokens.get(), FQueryManager, FCurRecordBuffer.data()))
        return false;
    for (TOSPRAXExprToken* check : FRowChecks)
        if (!ConditionHolds(check, FQueryManager, FCurRecordBuffer.data()))
            return false;
    return true;
}

void TOSPRAXSourceTable::Move(bool AForward)
{
    if (FRecords == nullptr)
        return;
    // Reads on until a record is accepted or the records run out, so callers never stop on a
    // rejected one. Each read sets both flags anew: going forward can only reach the end, going
    // backward only the beginning.
    for (;;) {
        const bool got = AForward ? FRecords->GetNextRecord(FCurRecordBuffer.data())
                                  : FRecords->GetPriorRecord(FCurRecordBuffer.data());
        FEndOfTable = AForward && !got;
        FBeginOfTable = !AForward && !got;
        if (!got)
            return;
        // A record whose first byte is not 0 is skipped before any condition is evaluated on it.
        if (FCurRecordBuffer[0] == 0 && ScanAccepts())
            return;
    }
}

void TOSPRAXSourceTable::FirstRecord()
{
    if (FRecords == nullptr)
        return;
    // The begin position lies before the first record, so the step that follows reads that record
    // and applies the conditions to it.
    FRecords->SetToBegin();
    NextRecord();
}

void TOSPRAXSourceTable::LastRecord()
{
    if (FRecords == nullptr)
        return;
    FRecords->SetToEnd();
    PriorRecord();
}

void TOSPRAXSourceTable::NextRecord()
{
    Move(true);
}

void TOSPRAXSourceTable::PriorRecord()
{
    Move(false);
}

void TOSPRAXSourceTable::RefreshRecord()
{
    if (FRecords == nullptr)
        return;
    // The current record is read again and tested again. If it is gone or no longer meets the
    // conditions, the next accepted one takes its place.
    if (FRecords->GetCurrentRecord(FCurRecordBuffer.data()) && FCurRecordBuffer[0] == 0 && ScanAccepts()) {
        FEndOfTable = FBeginOfTable = false;
        return;
    }
    NextRecord();
}

bool TOSPRAXSourceTable::InitializeJoins(bool AStopAtFalse)
{
    bool answer = true;
    for (auto& join : FJoins) {
        // With AStopAtFalse unset, the remaining joins are initialized even after one has failed,
        // though the answer is already settled as false. With it set, the joins behind the failed
        // one keep their earlier state.
        const bool result = join->InitializeJoin();
        if (!result && answer) {
            answer = false;
            if (AStopAtFalse)
                break;
        }
    }
    return answer;
}

bool TOSPRAXSourceTable::FirstRecordRead(TOSPRAXJoinType /*AJoinType*/)
{
    FirstRecord();
    if (FEndOfTable) {
        // Even with no record here, the joins below are initialized and their answer ignored. The
        // master table is excepted, since its lack of records ends the whole result.
        if (!FJoins.empty() && FQueryManager->MasterSourceTable() != this)
            InitializeJoins(false);
        return false;
    }
    if (FJoins.empty())
        return true;
    bool answer = false;
    // Looks for the first record for which all joins are satisfied; records without a match are
    // passed over.
    while (!FEndOfTable) {
        answer = InitializeJoins(false);
        if (answer)
            break;
        NextRecord();
    }
    return answer && !FEndOfTable;
}

bool TOSPRAXSourceTable::LastRecordRead(TOSPRAXJoinType /*AJoinType*/)
{
    LastRecord();
    if (FBeginOfTable) {
        if (!FJoins.empty())
            InitializeJoins(false);
        return false;
    }
    if (FJoins.empty())
        return true;
    bool answer = false;
    // Mirrors FirstRecordRead from the other end, stepping backward until the joins are satisfied.
    while (!FBeginOfTable) {
        answer = InitializeJoins(false);
        if (answer)
            break;
        PriorRecord();
    }
    return answer && !FBeginOfTable;
}

bool TOSPRAXSourceTable::RefreshRecordRead()
{
    RefreshRecord();
    if (FEndOfTable) {
        if (!FJoins.empty())
            InitializeJoins(false);
        return false;
    }
    if (FJoins.empty())
        return true;
    bool answer = false;
    while (!FEndOfTable) {
        // Stops at the first failing join, because the record is then passed over anyway.
        answer = InitializeJoins(true);
        if (answer)
            break;
        NextRecord();
    }
    return answer && !FEndOfTable;
}

bool TOSPRAXSourceTable::NextRecordRead()
{
    if (FJoins.empty()) {
        NextRecord();
        return !FEndOfTable;
    }
    // The joins work like nested loops with the last one innermost: it advances first, and this
    // table keeps its record as long as the joins still deliver a combination. Only then does the
    // loop below step this table and restart its joins.
    bool answer = PriorJoinReadNext(static_cast<int32_t>(FJoins.size()) - 1);
    while (!answer) {
        NextRecord();
        if (FEndOfTable)
            break;
        answer = InitializeJoins(true);
    }
    return answer;
}

bool TOSPRAXSourceTable::PriorRecordRead()
{
    if (FJoins.empty()) {
        PriorRecord();
        return !FBeginOfTable;
    }
    // Walks the combinations in reverse, again starting from the last join.
    bool answer = PriorJoinReadPrior(static_cast<int32_t>(FJoins.size()) - 1);
    while (!answer) {
        PriorRecord();
        if (FBeginOfTable)
            break;
        answer = InitializeJoins(true);
    }
    return answer;
}

bool TOSPRAXSourceTable::PriorJoinReadNext(int32_t AJoinPos)
{
    // A position below 0 means that no join is left to advance, so the table that owns them has to
    // move.
    if (AJoinPos < 0)
        return false;
    TOSPRAXJoin* join = FJoins[size_t(AJoinPos)].get();
    // The target may have joins of its own, so this call walks the whole tree below it before it
    // reports that nothing is left.
    if (join->FTargetTable->NextRecordRead())
        return true;
    if (!PriorJoinReadNext(AJoinPos - 1))
        return false;
    // An earlier join has moved, so this target starts over from its first record. For a left
    // outer join the combination stands even if the target has no matching record.
    const bool result = join->FTargetTable->FirstRecordRead(join->FJoinType);
    return result || join->FJoinType == jtLeftOuter;
}

bool TOSPRAXSourceTable::PriorJoinReadPrior(int32_t AJoinPos)
{
    if (AJoinPos < 0)
        return false;
    TOSPRAXJoin* join = FJoins[size_t(AJoinPos)].get();
    if (join->FTargetTable->PriorRecordRead())
        return true;
    if (!PriorJoinReadPrior(AJoinPos - 1))
        return false;
    // Going backward, the restarted target begins at its last record, so the order is the exact
    // reverse of reading forward.
    const bool result = join->FTargetTable->LastRecordRead(join->FJoinType);
    return result || join->FJoinType == jtLeftOuter;
}

// ---- Join list --------------------------------------------------------------------------------------------------------

void TOSPRAXSourceTable::AddJoin(TOSPRAXJoinType ANewJoinType, TOSPRAXExprToken* ANextJoinToken,
                                 TOSPRAXSourceTable* ANewTargetTable)
{
    // Conditions between the same two tables are collected in one join. An entry of type jtNone
    // takes up any type, and AddJoinTokens receives the new type along with the condition.
    for (auto& join : FJoins)
        if (join->FTargetTable == ANewTargetTable &&
            (join->FJoinType == ANewJoinType || join->FJoinType == jtNone)) {
            join->AddJoinTokens(ANewJoinType, ANextJoinToken);
            return;
        }
    FJoins.push_back(std::make_unique<TOSPRAXJoin>(this, ANewJoinType, ANextJoinToken, ANewTargetTable));
}

bool TOSPRAXSourceTable::IsJoinedTo(TOSPRAXJoinType ANewJoinType, const TOSPRAXSourceTable* ANewTargetTable) const
{
    return GetJoin(ANewJoinType, ANewTargetTable) != nullptr;
}

TOSPRAXJoin* TOSPRAXSourceTable::GetJoin(TOSPRAXJoinType ANewJoinType, const TOSPRAXSourceTable* ANewTargetTable) const
{
    // Here the type must match exactly; unlike in AddJoin, a jtNone entry does not stand in for
    // other types.
    for (const auto& join : FJoins)
        if (join->FJoinType == ANewJoinType && join->FTargetTable == ANewTargetTable)
            return join.get();
    return nullptr;
}

int32_t TOSPRAXSourceTable::GetJoinPosition(TOSPRAXJoin* AExistingJoin)
{
    int32_t position = 0;
    // The position is one past the last join whose target is needed. If the join depends on the
    // targets at 0 and 1 of three joins, the answer is 2; if it depends on none, it is 0.
    for (size_t i = 0; i < FJoins.size(); ++i)
        if (AExistingJoin->DependsUpon(FJoins[i]->FTargetTable))
            position = static_cast<int32_t>(i) + 1;
    return position;
}

void TOSPRAXSourceTable::BumpJoinOrders()
{
    // Each target comes one level below its source, and the recursion carries this down the tree:
    // 0 here gives 1 for the targets and 2 for theirs. Joins of a table to itself are left out,
    // and the others must not form a circle, or the recursion would not end.
    for (auto& join : FJoins)
        if (join->FJoinType != jtNone && join->FTargetTable != this) {
            join->FTargetTable->FJoinOrder = static_cast<uint16_t>(FJoinOrder + 1);
            join->FTargetTable->BumpJoinOrders();
        }
}

void TOSPRAXSourceTable::ReduceJoins()
{
    // A join without a condition has nothing to reduce and is skipped.
    for (auto& join : FJoins)
        if (join->JoinTokens() != nullptr)
            join->ReduceJoinExpression();
}

void TOSPRAXSourceTable::BuildJoinFilters()
{
    for (auto& join : FJoins)
        join->BuildJoinFilter();
}

void TOSPRAXSourceTable::ResetJoinFilters()
{
    for (auto& join : FJoins)
        join->ResetJoinFilter();
}

void TOSPRAXSourceTable::VerifyJoins(bool AAllowUnknownTypes, bool ASetupParameters)
{
    for (auto& join : FJoins)
        if (join->JoinTokens() != nullptr)
            FQueryManager->VerifyJoinExpression(join->JoinTokens(), AAllowUnknownTypes, ASetupParameters);
}

void TOSPRAXSourceTable::AddJoinScanTokens(TOSPRAXExprToken* ANextJoinToken)
{
    // The tree is released first because AddAndExpression may put a new AND node at its root. The
    // pointer it leaves in tree is then owned again; for the first condition the tree starts as
    // null.
    TOSPRAXExprToken* tree = FJoinScanTokens.release();
    AddAndExpression(tree, ANextJoinToken);
    FJoinScanTokens.reset(tree);
}

} // namespace osprax
