// Table, index and transaction statements: EMPTY, OPTIMIZE, VERIFY, REPAIR, UPGRADE, DROP and RENAME TABLE, DROP
// INDEX, and START TRANSACTION, COMMIT and ROLLBACK. Each names its table through the result cursor, which the
// preparation sets up on it; the work is the cursor's table operation or the database manager's transaction call.
#include <algorithm>
#include <mutex>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/storage/ospraxen_dbmgr.h"

namespace osprax {

namespace {

// Guards GTransferDirectory, which a settings call may replace while another thread is resolving a
// file name.
std::mutex GTransferLock;
// Kept in SlashPath form so TransferFilePath can compare it directly. Empty means no transfer
// folder is set, and WithinDirectory then matches nothing against it.
std::string GTransferDirectory;

// A path with forward slashes and no trailing slash.
std::string SlashPath(std::string APath)
{
    // One separator is needed before any check looks at path parts: "a\..\b" becomes "a/../b",
    // where the ".." stands between slashes and can be found.
    std::replace(APath.begin(), APath.end(), '\\', '/');
    // "/data//" becomes "/data", while a lone "/" is kept by the size test, which also keeps
    // back() from being called on an empty string.
    while (APath.size() > 1 && APath.back() == '/')
        APath.pop_back();
    return APath;
}

// Tests a prefix that ends at a path boundary: "/data/db" holds "/data/db/x.txt" but not
// "/data/db2/x.txt", nor itself. It compares text alone, so both arguments must already be in
// SlashPath form and any ".." parts must have been rejected.
bool WithinDirectory(const std::string& APath, const std::string& ADirectory)
{
    return !ADirectory.empty() && APath.size() > ADirectory.size() &&
           APath.compare(0, ADirectory.size(), ADirectory) == 0 && APath[ADirectory.size()] == '/';
}

} // namespace

// Closes the cursor on whichever way the statement's block is left. Nothing may escape from here:
// an exception thrown while another one unwinds the stack would end the process.
TOSPRAXCursorCloser::~TOSPRAXCursorCloser()
{
    try {
        if (FCursor->IsOpen())
            FCursor->CloseCursor();
    } catch (...) {
        // The statement's own error is the one to report.
    }
}

void SetSQLTransferDirectory(const std::string& AValue)
{
    std::lock_guard<std::mutex> lock(GTransferLock);
    GTransferDirectory = AValue.empty() ? std::string() : SlashPath(AValue);
}

// Returns a copy made while the lock is held, so the caller can go on using it after another
// thread sets a new folder.
std::string SQLTransferDirectory()
{
    std::lock_guard<std::mutex> lock(GTransferLock);
    return GTransferDirectory;
}

// ---- Grammar ----------------------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::ParseIfExists()
{
    // Without the clause no token is consumed and FOnlyIfExists keeps its value; this method sets
    // the flag but does not clear it.
    TOSPRAXExprParser& parser = Parser();
    if (!parser.CheckTokenSymbol("IF"))
        return;
    parser.NextToken();
    if (!parser.CheckTokenSymbol("EXISTS"))
        parser.ExpectedExpressionError("EXISTS", false);
    parser.NextToken();
    FOnlyIfExists = true;
}

// Reads the part these statements share, an optional IF EXISTS and the table name, and then the
// clauses of the type already in FQueryType. It only fills fields; the work waits for
// ExecuteTableStatement.
void TOSPRAXQueryManager::ParseTableStatement()
{
    TOSPRAXExprParser& parser = Parser();
    ParseIfExists();
    FResultTableName = ReadTableName();
    switch (FQueryType) {
    case sqOptimizeTable:
        // The clauses are taken in this order: OPTIMIZE TABLE t ON byname NOBACKUP. Without ON the
        // index name keeps the value it had before.
        if (parser.CheckTokenSymbol("ON")) {
            parser.NextToken();
            if (!parser.TokenIsSymbol())
                parser.ExpectedExpressionError("index name", false);
            FResultIndexName = parser.TokenAsString();
            parser.NextToken();
        }
        if (parser.CheckTokenSymbol("NOBACKUP")) {
            FNoBackups = true;
            parser.NextToken();
        }
        break;
    case sqRepairTable:
        if (parser.CheckTokenSymbol("FORCEINDEXREBUILD")) {
            FForceIndexRebuild = true;
            parser.NextToken();
        }
        break;
    case sqRenameTable:
        if (!parser.CheckTokenSymbol("TO"))
            parser.ExpectedExpressionError("TO", false);
        parser.NextToken();
        FNewResultTableName = ReadTableName();
        break;
    case sqDropIndex:
        // In DROP INDEX orders.bydate, ReadTableName takes "orders" and has to leave the dot,
        // which marks the index name here.
        if (parser.SkipToken('.')) {
            if (!parser.TokenIsSymbol())
                parser.ExpectedExpressionError("index name", false);
            FResultIndexName = parser.TokenAsString();
            parser.NextToken();
        }
        break;
    default:
        break;
    }
    ParseEndOfStatement();
}

// The clauses are optional up to a point but have a fixed order: EXCLUSIVE, TO or FROM with the
// file, DELIMITER, WITH HEADERS, COLUMNS, DATE, TIME, DECIMAL. A clause out of its place is not
// picked up and is left for ParseEndOfStatement.
void TOSPRAXQueryManager::ParseTransferStatement()
{
    TOSPRAXExprParser& parser = Parser();
    const bool exporting = FQueryType == sqExportTable;
    ParseIfExists();
    FResultTableName = ReadTableName();
    if (parser.CheckTokenSymbol("EXCLUSIVE")) {
        FResultExclusive = true;
        parser.NextToken();
    }
    if (!parser.CheckTokenSymbol(exporting ? "TO" : "FROM"))
        parser.ExpectedExpressionError(exporting ? "TO" : "FROM", false);
    parser.NextToken();
    // The file name has to be a symbol token, whereas the date and time formats below have to be
    // string tokens.
    if (!parser.TokenIsSymbol())
        parser.ExpectedExpressionError("file name", false);
    FResultFile = parser.TokenAsString();
    parser.NextToken();
    // Shared by DELIMITER and DECIMAL: a longer constant is cut to its first character, so ';,'
    // gives ';', and an empty one gives the null character.
    const auto firstCharacter = [&] {
        const std::string text = ParseConstantText(false);
        return text.empty() ? '\0' : text[0];
    };
    if (parser.CheckTokenSymbol("DELIMITER")) {
        parser.NextToken();
        FDelimiter = firstCharacter();
    }
    if (parser.CheckTokenSymbol("WITH")) {
        parser.NextToken();
        if (!parser.CheckTokenSymbol("HEADERS"))
            parser.ExpectedExpressionError("HEADERS", false);
        parser.NextToken();
        FHeaders = true;
    }
    if (parser.CheckTokenSymbol("COLUMNS")) {
        parser.NextToken();
        parser.ErrorIfNotSkipToken('(');
        // At least one column is required, and another is read after each comma. The names are
        // kept in written order and looked up only at execution, when the table is open.
        do {
            if (!parser.TokenIsSymbol())
                parser.ExpectedExpressionError("column name", false);
            FFields.push_back(parser.TokenAsString());
            parser.NextToken();
        } while (parser.SkipToken(','));
        parser.ErrorIfNotSkipToken(')');
    }
    if (parser.CheckTokenSymbol("DATE")) {
        parser.NextToken();
        if (!parser.TokenIsString())
            parser.ExpectedExpressionError("date format string", false);
        FDateFormat = parser.TokenAsString();
        parser.NextToken();
    }
    if (parser.CheckTokenSymbol("TIME")) {
        parser.NextToken();
        if (!parser.TokenIsString())
            parser.ExpectedExpressionError("time format string", false);
        FTimeFormat = parser.TokenAsString();
        parser.NextToken();
    }
    if (parser.CheckTokenSymbol("DECIMAL")) {
        parser.NextToken();
        FDecSeparator = firstCharacter();
    }
    ParseEndOfStatement();
}

void TOSPRAXQueryManager::ParseTransactionStatement()
{
    TOSPRAXExprParser& parser = Parser();
    if (FQueryType == sqStartTransaction) {
        // A list from an earlier START TRANSACTION must not carry over, since the names below are
        // appended.
        FTransactionTables.clear();
        if (parser.CheckTokenSymbol("WITH")) {
            parser.NextToken();
            do
                FTransactionTables.push_back(ReadTableName());
            while (parser.SkipToken(','));
        }
    } else {
        if (parser.CheckTokenSymbol("WORK"))
            parser.NextToken();
        // FLUSH belongs to COMMIT alone; after ROLLBACK the word stays unread for
        // ParseEndOfStatement.
        if (FQueryType == sqCommit && parser.CheckTokenSymbol("FLUSH")) {
            FCommitFlush = true;
            parser.NextToken();
        }
    }
    ParseEndOfStatement();
}

// ---- Execution --------------------------------------------------------------------------------------------------------

bool TOSPRAXQueryManager::ResultTableMissing()
{
    // Without IF EXISTS the table is not looked up and the answer is false, so the operation
    // itself runs into a missing table and reports it.
    return FOnlyIfExists && !FResultDatabaseManager->TableExists(FResultCursor->TableName(), false, false);
}

// Common start of the table and transfer statements. It brings the prepared cursor into a known
// state, closed and with fresh open settings, because an earlier execution may have left it
// otherwise.
TOSPRAXCursor* TOSPRAXQueryManager::TableStatementCursor(bool AExclusive, bool ASystemOpen)
{
    TOSPRAXCursor* cursor = FResultCursor;
    if (cursor == nullptr)
        ExecuteError("The statement has not been prepared");
    // Cleared before the callers can return early, so a statement skipped by IF EXISTS reports 0
    // rows.
    FRowsAffected = 0;
    if (cursor->IsOpen())
        cursor->CloseCursor();
    cursor->SetSystemOpen(ASystemOpen);
    cursor->SetExclusive(AExclusive);
    cursor->SetTemporary(false);
    cursor->SetResultSet(false);
    return cursor;
}

void TOSPRAXQueryManager::ExecuteTableStatement()
{
    // These statements ask for exclusive use of the table, whichever of them it is.
    TOSPRAXCursor* cursor = TableStatementCursor(true, false);
    if (ResultTableMissing())
        return;
    // Created after the early return above, where the cursor is still closed. From here it covers
    // each case, including those that throw.
    TOSPRAXCursorCloser closer(cursor);
    switch (FQueryType) {
    case sqEmptyTable:
        cursor->OpenCursor();
        // The count has to be taken before the rows go, as it is the number reported for the
        // statement.
        FRowsAffected = cursor->GetRecordCount();
        cursor->EmptyTable();
        break;
    case sqOptimizeTable:
        InstallCursorEvents(cursor);
        FRowsAffected = cursor->OptimizeTable(FResultIndexName, FNoBackups, false);
        break;
    case sqVerifyTable:
    case sqRepairTable:
        InstallCursorEvents(cursor);
        // VERIFY is a repair call with its first argument true. The rebuild flag is combined with
        // the statement type, so it can take effect for REPAIR only.
        cursor->RepairTable(FQueryType == sqVerifyTable, false, false, false,
                            FQueryType == sqRepairTable && FForceIndexRebuild, false);
        break;
    case sqUpgradeTable:
        InstallCursorEvents(cursor);
        cursor->UpgradeTable(false, false);
        break;
    case sqDropTable:
        cursor->DeleteTable();
        break;
    case sqRenameTable:
        cursor->RenameTable(FNewResultTableName);
        break;
    case sqDropIndex:
        cursor->OpenCursor();
        // PRIMARY, in any letter case, stands for the primary index, which DeleteIndex knows by an
        // empty name. With IF EXISTS the deletion is skipped when AutoPrimaryIndex() is true, or,
        // for a named index, when IndexExists() is false.
        if (CompareTextNoCase(FResultIndexName, "PRIMARY") == 0) {
            if (!FOnlyIfExists || !cursor->AutoPrimaryIndex())
                cursor->DeleteIndex(std::string());
        } else if (!FOnlyIfExists || cursor->IndexExists(FResultIndexName))
            cursor->DeleteIndex(FResultIndexName);
        break;
    default:
        // Only the table statements above come here.
        ExecuteError("Statement not supported");
    }
}

// Turns the file name of the statement into the path to open. Relative names go under the database
// directory; when table paths are confined, absolute ones must lie in that directory or in the
// transfer folder.
std::string TOSPRAXQueryManager::TransferFilePath() const
{
    const std::string name = SlashPath(std::string(TrimBlanks(FResultFile)));
    TOSPRAXDatabaseManager* database = FResultDatabaseManager != nullptr ? FResultDatabaseManager : DatabaseManager();
    const std::string directory = database != nullptr ? SlashPath(database->Directory()) : std::string();
    // Only a leading slash makes a name absolute. Backslashes are already converted, so "\out.txt"
    // counts too.
    const bool absolute = !name.empty() && name[0] == '/';
    if (!ConfineSQLTablePaths())
        return absolute || directory.empty() ? name : directory + "/" + name;
    size_t start = 0;
    // Walks the parts between slashes. The bound includes the end of the name, and after the last
    // part start becomes size + 1, which ends the loop.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        // Only a whole part equal to ".." is refused: "a/../b" raises, "a..b" passes.
        if (name.compare(start, end - start, "..") == 0)
            RaiseEngineError(OSPRAX_SQLEXEC, {.Message = "The file name " + FResultFile +
                                                         " may not step out of its directory"});
        start = end + 1;
    }
    if (!absolute) {
        // Without a directory a relative name would fall to the process's working directory, so it
        // is refused.
        if (directory.empty())
            RaiseEngineError(OSPRAX_SQLEXEC, {.Message = "The file name " + FResultFile +
                                                         " needs a database directory"});
        return directory + "/" + name;
    }
    if (WithinDirectory(name, directory) || WithinDirectory(name, SQLTransferDirectory()))
        return name;
    RaiseEngineError(OSPRAX_SQLEXEC, {.Message = "The file name " + FResultFile +
                                                 " lies outside the database directory and the transfer folder"});
}

void TOSPRAXQueryManager::ExecuteTransferStatement()
{
    TOSPRAXCursor* cursor = TableStatementCursor(FResultExclusive, false);
    if (ResultTableMissing())
        return;
    // Resolved before the table is opened, so a refused file name raises without touching the
    // table.
    const std::string path = TransferFilePath();
    TOSPRAXCursorCloser closer(cursor);
    cursor->OpenCursor();
    TOSPRAXFieldDefinitions fields;
    // The field list follows COLUMNS if given. Otherwise it holds all columns, except for an
    // import WITH HEADERS: there it stays empty and ImportTable gets its header flag as true.
    if (!FFields.empty()) {
        for (const std::string& name : FFields)
            fields.push_back(*cursor->GetFieldDefinitionByName(name));
    } else if (FQueryType == sqExportTable || !FHeaders) {
        // Field positions count from 1.
        for (uint16_t position = 1; position <= cursor->FieldCount(); ++position)
            fields.push_back(*cursor->GetFieldDefinition(position));
    }
    InstallCursorEvents(cursor);
    if (FQueryType == sqExportTable)
        FRowsAffected = cursor->ExportTable(path, FDelimiter, fields, FDateFormat, FTimeFormat, FDecSeparator,
                                            FHeaders, false);
    else
        FRowsAffected = cursor->ImportTable(path, FDelimiter, fields, FDateFormat, FTimeFormat, FDecSeparator,
                                            FHeaders && FFields.empty(), false);
}

void TOSPRAXQueryManager::ExecuteTransactionStatement()
{
    TOSPRAXDatabaseManager* database = DatabaseManager();
    if (database == nullptr)
        ExecuteError("The statement has not been prepared");
    const std::string name = FStatementManager->ProperDatabaseName();
    switch (FQueryType) {
    case sqStartTransaction:
        if (database->InTransaction())
            ExecuteError("Transaction already in progress for " + name + " database");
        // Without WITH the manager receives a null pointer instead of an empty list.
        database->StartTransaction(false, FTransactionTables.empty() ? nullptr : &FTransactionTables);
        break;
    case sqRollback:
        if (!database->InTransaction())
            ExecuteError("No transaction in progress for " + name + " database");
        database->RollbackTransaction(false);
        break;
    // COMMIT comes here, as would any type other than the two above.
    default:
        if (!database->InTransaction())
            ExecuteError("No transaction in progress for " + name + " database");
        database->CommitTransaction(FCommitFlush, true, false);
        break;
    }
}

} // namespace osprax
