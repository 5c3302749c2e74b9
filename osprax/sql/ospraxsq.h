// SQL engine of the ISAM engine: the statement manager (one SQL statement of an open database), the query manager
// that holds a parsed statement, the statement classes the parser fills (result, order-by and group-by fields, join
// clauses, source tables and joins), and the SQL statement parser.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "osprax/lib/ospraxcn.h"
#include "osprax/lib/ospraxlb_eval.h"
#include "osprax/lib/ospraxlb_expr.h"
#include "osprax/storage/ospraxen_dbobjects.h"
#include "osprax/storage/ospraxen_defs.h"
#include "osprax/storage/ospraxen_tablefiles.h"
#include "osprax/cursor/ospraxcu_definitions.h"

namespace osprax {

class TOSPRAXDatabaseManager;
struct TOSPRAXNewTableSettings;
class TOSPRAXCursor;
class TOSPRAXQueryManager;
class TOSPRAXStatementManager;
class TOSPRAXSourceTable;
class TOSPRAXJoin;

// ==== Statement kinds ===========================================================================================
// The statement kind codes (a query manager's QueryType, a statement manager's StatementType). 0 is unparsed; 21 and
// 22 (BACKUP, RESTORE) are never produced by the parser.
constexpr uint8_t sqSelect = 1;
constexpr uint8_t sqInsert = 2;
constexpr uint8_t sqUpdate = 3;
constexpr uint8_t sqDelete = 4;
constexpr uint8_t sqCreateTable = 5;
constexpr uint8_t sqAlterTable = 6;
constexpr uint8_t sqEmptyTable = 7;
constexpr uint8_t sqOptimizeTable = 8;
constexpr uint8_t sqExportTable = 9;
constexpr uint8_t sqImportTable = 10;
constexpr uint8_t sqVerifyTable = 11;
constexpr uint8_t sqRepairTable = 12;
constexpr uint8_t sqUpgradeTable = 13;
constexpr uint8_t sqDropTable = 14;
constexpr uint8_t sqRenameTable = 15;
constexpr uint8_t sqCreateIndex = 16;
constexpr uint8_t sqDropIndex = 17;
constexpr uint8_t sqStartTransaction = 18;
constexpr uint8_t sqRollback = 19;
constexpr uint8_t sqCommit = 20;
constexpr uint8_t sqBackup = 21;
constexpr uint8_t sqRestore = 22;

// Database rights (drRead 0 ... drRestore 10); -1 for the kinds that need none.
int32_t StatementRight(uint8_t AQueryType);

// Table names written as paths resolve only to directories of databases the session has open, and never step out
// of them with ".."; on unless switched off (a program that lets SQL text name any directory).
void SetConfineSQLTablePaths(bool AValue);
bool ConfineSQLTablePaths();

// The folder that EXPORT TABLE and IMPORT TABLE may name files in besides the statement's database directory (empty:
// none). A relative file name is taken in the database directory; ".." and other absolute paths are refused while
// table paths are confined.
void SetSQLTransferDirectory(const std::string& AValue);
std::string SQLTransferDirectory();

// The parameter slots of one statement may hold at most this many bytes in all (slot offsets are 16-bit).
constexpr int32_t MaxParameterBufferSize = 65535;

// ==== Statement classes =========================================================================================

// One column of the select list or of the result.
class TOSPRAXResultField : public TOSPRAXBaseObject {
public:
    explicit TOSPRAXResultField(TOSPRAXQueryManager* AOwner) : FQueryManager(AOwner) {}

    TOSPRAXQueryManager* FQueryManager;
    TOSPRAXSourceTable* FSourceTable = nullptr;
    std::string FFieldName;
    uint16_t FFieldNum = 0;
    std::string FAliasName;
    uint8_t FDataType = 0;
    uint8_t FSubType = 0;
    uint16_t FDataSize = 0;
    uint8_t FDataDecimals = 0;
    std::string FResultName;
    bool FAutoResultName = true;
    uint16_t FResultNum = 0;
    uint8_t FResultDataType = 0;
    uint8_t FResultSubType = 0;
    uint16_t FResultDataSize = 0;
    uint8_t FResultDataDecimals = 0;
    bool FIsExpression = false;
    TOSPRAXResultCalculation FCalculationType = rcNone;
    uint16_t FCountNum = 0;
    uint16_t FSumNum = 0;
    bool FCountAll = false;
    std::string FListSeparator;
    bool FIsHidden = false;
    bool FIsAggregateExpression = false;
    std::string FExpressionLiteral;
    TOSPRAXExprTree FExpressionTokens;
    std::string FResultExpressionLiteral;
    TOSPRAXExprTree FResultExpressionTokens;

    // Stores a changed name; while no result name is set and the name is not "*", the result name follows it.
    void SetFieldName(const std::string& AValue);
};

class TOSPRAXOrderByField : public TOSPRAXBaseObject {
public:
    std::string FFieldName;
    std::string FAliasName;
    uint16_t FFieldNum = 0; // result column (1-based) for a position, or once resolved
    bool FDescending = false;
    std::string FExpressionLiteral;
    TOSPRAXExprTree FExpressionTokens;
};

class TOSPRAXGroupByField : public TOSPRAXBaseObject {
public:
    std::string FFieldName;
    std::string FAliasName;
    uint16_t FFieldNum = 0;
    std::string FExpressionLiteral;
    TOSPRAXExprTree FExpressionTokens;
};

// One target column of INSERT or UPDATE; its value is the TOSPRAXUpdateValue at the same position. INSERT without a
// column list holds one target column named "*" until preparation expands it.
class TOSPRAXUpdateField : public TOSPRAXBaseObject {
public:
    std::string FFieldName;
    std::string FAliasName;
    uint16_t FFieldNum = 0;
    uint8_t FDataType = 0;
    uint8_t FSubType = 0;
    uint16_t FDataSize = 0;
    uint8_t FDataDecimals = 0;
    std::string FExpressionLiteral;
    TOSPRAXExprTree FExpressionTokens; // the column token as parsed, then bound to the target table
};

class TOSPRAXUpdateValue : public TOSPRAXBaseObject {
public:
    std::string FExpressionLiteral;
    TOSPRAXExprTree FExpressionTokens;
};

// A column of CREATE TABLE, or one ADD, REDEFINE or DROP column item of ALTER TABLE.
class TOSPRAXCreateField : public TOSPRAXBaseObject {
public:
    std::string FFieldName;
    std::string FNewFieldName; // REDEFINE's new name
    uint16_t FFieldNum = 0;
    uint8_t FDataType = 0;
    uint8_t FSubType = 0;
    uint16_t FLength = 0;
    uint8_t FDecimals = 0;
    std::string FDescription;
    bool FDescriptionSet = false;
    bool FRequired = false;
    bool FRequiredSet = false;
    uint8_t FCharCase = 0; // 0 no change, 1 lower, 2 upper
    bool FCharCaseSet = false;
    uint8_t FCompression = 0;
    bool FCompressionSet = false;
    std::string FMinimumValue;
    bool FMinimumValueSet = false;
    std::string FMaximumValue;
    bool FMaximumValueSet = false;
    std::string FDefaultValue;
    bool FDefaultValueSet = false;
    bool FAddField = false;
    bool FRedefineField = false;
    bool FDropField = false;
    uint16_t FAtPos = 0; // AT position, 0 none
    std::string FExpressionLiteral;
    TOSPRAXExprTree FExpressionTokens; // the column-name token, which also carries the parsed data type
    std::string FNewExpressionLiteral;
    TOSPRAXExprTree FNewExpressionTokens;
    bool FOnlyIfExists = false;
    bool FOnlyIfNotExists = false;
};

class TOSPRAXCreateIndexField : public TOSPRAXBaseObject {
public:
    std::string FFieldName;
    bool FDescending = false;
    std::string FExpressionLiteral;
    TOSPRAXExprTree FExpressionTokens;
};

// An index of CREATE INDEX, a primary key or UNIQUE column of CREATE TABLE, a primary-key item of ALTER TABLE, or
// the TEXT INDEX clause.
class TOSPRAXCreateIndex : public TOSPRAXBaseObject {
public:
    std::string FIndexName;
    std::vector<std::unique_ptr<TOSPRAXCreateIndexField>> FFieldsList;
    bool FUnique = false;
    bool FCaseInsensitive = false;
    uint8_t FCompressionLevel = 0; // 0 none, 1 duplicate-byte, 2 trailing-byte, 3 full
    bool FNoKeyStats = false;
    bool FAddIndex = false;
    bool FRedefineIndex = false;
    bool FDropIndex = false;
    bool FTextIndex = false;
    int32_t FLine = 0;
    int32_t FColumn = 0;
};

// One JOIN clause as written.
class TOSPRAXJoinExpression : public TOSPRAXBaseObject {
public:
    TOSPRAXJoinType FJoinType = jtNone;
    TOSPRAXSourceTable* FTargetTable = nullptr;
    TOSPRAXExprTree FJoinTokens;
};

// How a source table reads its records: the table cursor in a database. The SQL engine walks records only through
// this, so the join navigation works over any record source.
class TOSPRAXSourceRecords {
public:
    virtual ~TOSPRAXSourceRecords() = default;
    virtual uint16_t RecordSize() const = 0;
    // Before the first / after the last record.
    virtual void SetToBegin() = 0;
    virtual void SetToEnd() = 0;
    // Reads the next (prior) record into ABuffer; false at the end (beginning) of the table.
    virtual bool GetNextRecord(uint8_t* ABuffer) = 0;
    virtual bool GetPriorRecord(uint8_t* ABuffer) = 0;
    // Reads the current record again; false when there is none.
    virtual bool GetCurrentRecord(uint8_t* ABuffer) = 0;
    // Physical field number of the name (0 none), its definition; field count of the table.
    virtual uint16_t FindField(const std::string& AFieldName) const = 0;
    virtual uint16_t FieldCount() const = 0;
    virtual const TOSPRAXFieldDefinition* FieldDefinition(uint16_t AFieldNum) const = 0;
    // Loads a column's value of the record into the token (value, IsNull).
    virtual void GetColumnValue(const uint8_t* ARecordBuffer, TOSPRAXExprToken* AToken) = 0;
    // Filters on the record source; 0 when the source cannot filter (the join then checks rows itself).
    virtual int32_t AddExpressionFilter(TOSPRAXExprToken* AExpression, bool ACalcCosts) = 0;
    virtual void ResetFilter(int32_t AHandle, bool AForce) = 0;
    virtual void DropFilter(int32_t AHandle) = 0;
    virtual TOSPRAXOptimizeLevel GetExpressionOptimizeLevel(TOSPRAXExprToken* AExpression) = 0;
    // Records the source shows (the join ordering prefers the smallest driver).
    virtual int32_t RecordCount() = 0;
    // The table cursor behind the source, on which WHERE conditions become filters; nil for other sources.
    virtual TOSPRAXCursor* FilterCursor() { return nullptr; }
};

// One table a statement reads or changes.
class TOSPRAXSourceTable : public TOSPRAXBaseObject, public TOSPRAXExprSourceTableHooks {
public:
    explicit TOSPRAXSourceTable(TOSPRAXQueryManager* AOwner);
    ~TOSPRAXSourceTable() override;

    TOSPRAXQueryManager* FQueryManager;
    TOSPRAXDatabaseManager* FDatabaseManager = nullptr;
    TOSPRAXCursor* FCursor = nullptr; // owned through the database; closed and freed by the source table
    uint16_t FJoinOrder = 0;
    uint16_t FOutputOrder = 0;
    std::string FDatabaseName;
    std::string FTableName;
    std::string FAliasName;
    bool FExclusive = false;
    uint16_t FRecordSize = 0;
    std::vector<uint8_t> FCurRecordBuffer;
    std::vector<std::unique_ptr<TOSPRAXJoin>> FJoins;
    bool FBeginOfTable = false;
    bool FEndOfTable = false;
    TOSPRAXExprTree FJoinScanTokens;
    int32_t FLine = 0;
    int32_t FColumn = 0;

    const std::string& TableName() const { return FTableName; }
    const std::string& AliasName() const { return FAliasName; }
    // Resolves the name as written (a table, a path, or database\table) into database and table; nothing while open.
    void SetTableName(const std::string& AValue);
    void SetAliasName(const std::string& AValue);
    bool IsOpen() const { return FRecords != nullptr; }

    // Opens the database and the cursor on the table and reads the first record.
    void Open(bool AWantLive);
    // Reads through another record source (a cursor over a result, or a test's records); not owned.
    void OpenOn(TOSPRAXSourceRecords* ARecords);
    TOSPRAXSourceRecords* Records() const { return FRecords; }
    uint16_t FindField(const std::string& ASourceFieldName) const;
    bool FindFirstFieldName(uint16_t& AFieldNumber, std::string& AName) const;

    // Join list.
    void AddJoin(TOSPRAXJoinType ANewJoinType, TOSPRAXExprToken* ANextJoinToken, TOSPRAXSourceTable* ANewTargetTable);
    bool IsJoinedTo(TOSPRAXJoinType ANewJoinType, const TOSPRAXSourceTable* ANewTargetTable) const;
    TOSPRAXJoin* GetJoin(TOSPRAXJoinType ANewJoinType, const TOSPRAXSourceTable* ANewTargetTable) const;
    int32_t GetJoinPosition(TOSPRAXJoin* AExistingJoin);
    void BumpJoinOrders();
    void ReduceJoins();
    void BuildJoinFilters();
    void ResetJoinFilters();
    void AddJoinScanTokens(TOSPRAXExprToken* ANextJoinToken);
    void VerifyJoins(bool AAllowUnknownTypes, bool ASetupParameters);
    // Join conditions this table must meet while read as a join target, for joins whose target cannot filter; not
    // owned (the joins hold them).
    std::vector<TOSPRAXExprToken*> FRowChecks;

    // Navigation of this table alone.
    void FirstRecord();
    void LastRecord();
    void NextRecord();
    void PriorRecord();
    void RefreshRecord();
    // Navigation with the join tree; true when a combined row is available.
    bool FirstRecordRead(TOSPRAXJoinType AJoinType);
    bool LastRecordRead(TOSPRAXJoinType AJoinType);
    bool NextRecordRead();
    bool PriorRecordRead();
    bool RefreshRecordRead();
    bool PriorJoinReadNext(int32_t AJoinPos);
    bool PriorJoinReadPrior(int32_t AJoinPos);

    // TOSPRAXExprSourceTableHooks
    std::string ExprTableName() const override { return FTableName; }
    TOSPRAXExprCursorHooks* ExprCursor() override;

    static bool CompareOutputOrder(const TOSPRAXSourceTable* A, const TOSPRAXSourceTable* B)
    {
        return A->FOutputOrder < B->FOutputOrder;
    }
    static bool CompareJoinOrder(const TOSPRAXSourceTable* A, const TOSPRAXSourceTable* B)
    {
        return A->FJoinOrder < B->FJoinOrder;
    }

private:
    TOSPRAXSourceRecords* FRecords = nullptr;
    std::unique_ptr<TOSPRAXSourceRecords> FOwnRecords;

    bool ScanAccepts();
    void Move(bool AForward);
    bool InitializeJoins(bool AStopAtFalse);
};

// One edge of the join tree, owned by its source table.
class TOSPRAXJoin : public TOSPRAXBaseObject {
public:
    TOSPRAXJoin(TOSPRAXSourceTable* AOwner, TOSPRAXJoinType AJoinType, TOSPRAXExprToken* ANextJoinToken,
                TOSPRAXSourceTable* ATargetTable);
    ~TOSPRAXJoin() override;

    TOSPRAXSourceTable* FSourceTable;
    TOSPRAXJoinType FJoinType;
    TOSPRAXSourceTable* FTargetTable;
    TOSPRAXExprTree FJoinTokens;
    int32_t FJoinFilterHandle = 0;
    bool FJoinFilterReset = false;
    TOSPRAXOptimizeLevel FJoinOptimizeLevel = olNone;

    TOSPRAXExprToken* JoinTokens() const { return FJoinTokens.get(); }
    void AddJoinTokens(TOSPRAXJoinType AJoinType, TOSPRAXExprToken* ANextJoinToken);
    void FlipJoinTokens();
    void ReduceJoinExpression();
    bool DependsUpon(const TOSPRAXSourceTable* AParentTable) const;
    // The filter expression for the target's cursor built from the condition (the caller owns it).
    TOSPRAXExprToken* BuildJoinFilterExpression(TOSPRAXExprToken* AToken);
    void BuildJoinFilter();
    void ResetJoinFilter();
    bool InitializeJoin();
    // The level the target's cursor gives the join filter built from ANode for the current rows.
    TOSPRAXOptimizeLevel TargetOptimizeLevel(TOSPRAXExprToken* ANode);

private:
    // True when the node was taken away.
    bool ReduceNode(TOSPRAXExprToken*& ANode, bool AInsideOr, bool AAtRoot);
    void MoveToWhere(TOSPRAXExprToken* ANode);
    void MakeScanCondition(TOSPRAXExprToken* ANode);
    TOSPRAXExprToken* MakeParameterConstant(TOSPRAXExprToken* AExpression, const TOSPRAXExprToken* AOther);
};

// Source-alias names of a set being compared: sorted and searched without regard to case; duplicates kept.
class TOSPRAXSourceAliasStringList {
public:
    void Add(const std::string& AName);
    bool Find(const std::string& AName) const;
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    const std::string& operator[](int32_t AIndex) const { return FItems[size_t(AIndex)]; }

private:
    std::vector<std::string> FItems;
};

// ==== Query manager =============================================================================================

class TOSPRAXQueryManager : public TOSPRAXBaseObject, public TOSPRAXExprQueryHooks {
public:
    explicit TOSPRAXQueryManager(TOSPRAXStatementManager* AOwner);
    ~TOSPRAXQueryManager() override;

    // tree
    TOSPRAXStatementManager* FStatementManager;
    TOSPRAXQueryManager* FParentQuery = nullptr;
    std::vector<std::unique_ptr<TOSPRAXQueryManager>> FSubQueries;
    std::vector<std::unique_ptr<TOSPRAXQueryManager>> FMergeQueries;
    TOSPRAXSubSelectType FSubSelectType = stNone;
    TOSPRAXMergeType FMergeType = mtNone;
    bool FUsingParentheses = false;
    std::string FStatementText;
    // kind
    uint8_t FQueryType = 0;
    bool FNoCaseIndex = false;
    bool FUniqueIndex = false;
    bool FIsOpen = false;
    // result
    bool FWantLiveResult = false;
    // The statement asked for a streamed result (see ContinueStreamedRows).
    bool FStreamResult = false;
    int32_t FMaxNumOfRows = -1;
    int32_t FRowsAffected = 0;
    double FExecutionTime = 0;
    bool FLiveResult = false;
    bool FInPlaceResult = false;
    TOSPRAXDatabaseManager* FResultDatabaseManager = nullptr;
    TOSPRAXCursor* FResultCursor = nullptr;
    bool FHasBlobFields = false;
    bool FIdentityOnly = false;
    // select shape
    bool FDistinctResult = false;
    bool FSelectAllColumns = false;
    bool FHasAggregateCalcs = false;
    bool FHasAvgs = false;
    bool FHasStdDevs = false;
    bool FHasRunSums = false;
    bool FHasExpressions = false;
    bool FHasBlobExpressions = false;
    bool FJoinedResult = false;
    bool FGroupedResult = false;
    bool FSingleRowResult = false;
    bool FSimpleFunctionResult = false;
    uint8_t FSimpleFunctionIndexPos = 0;
    // clauses
    bool FHasWhereExpression = false;
    bool FHasHavingExpression = false;
    bool FHavingResult = false;
    TOSPRAXExprTree FWhereExpressionTokens;
    TOSPRAXExprTree FHavingExpressionTokens;
    std::string FHavingPlanText; // the HAVING condition as written, for the plan
    bool FHasScanExpressions = false;
    TOSPRAXExprTree FScanExpressionTokens;
    // The single-table WHERE conditions of this execution that are checked on every candidate row.
    bool FHasTempScanExpressions = false;
    TOSPRAXExprTree FTempScanExpressionTokens;
    // Whether a WHERE filter was placed in this execution, and the estimated cost of all of them.
    bool FWhereCostSet = false;
    int64_t FTotalWhereCost = 0;
    int32_t FSubSelectFilterHandle = 0;
    // optimiser options
    bool FNoJoinOptimizations = false;
    bool FJoinOptimizeCosts = false;
    bool FNoWhereJoins = false;
    // ordering and grouping
    bool FOrderedResult = false;
    bool FAutoOrderedResult = false;
    std::vector<std::unique_ptr<TOSPRAXOrderByField>> FOrderByFields;
    bool FOrderByCaseInsensitive = false;
    bool FOrderByExistingIndex = false;
    uint8_t FOrderByIndexPos = 0;
    bool FOrderByContainsExpressions = false;
    std::vector<std::unique_ptr<TOSPRAXGroupByField>> FGroupByFields;
    // tables and columns
    std::vector<std::unique_ptr<TOSPRAXSourceTable>> FSourceTables;
    std::vector<std::unique_ptr<TOSPRAXSourceTable>> FExtraTables;
    std::vector<TOSPRAXSourceTable*> FLastSmallestTable; // tables already tried as driver by one join ordering
    std::vector<std::unique_ptr<TOSPRAXJoinExpression>> FJoinExpressions;
    std::vector<std::unique_ptr<TOSPRAXResultField>> FResultFields;
    std::vector<std::unique_ptr<TOSPRAXResultField>> FHiddenResultFields;
    bool FContainsNonCalcFields = false;
    bool FContainsCalcFields = false;
    // named tables and options
    std::string FResultTableName;
    bool FEncrypted = false;
    std::string FEncryptionPassword;
    std::string FDescription;
    bool FEncryptedSet = false;
    int32_t FLocaleID = 0;
    bool FLocaleIDSet = false;
    int32_t FIndexPageSize = 4096;
    int32_t FBlobBlockSize = 512;
    uint16_t FUserMajorVersion = 1;
    uint16_t FUserMinorVersion = 0;
    int32_t FLastAutoInc = -1;
    int32_t FTopRows = -1;
    // INSERT, UPDATE and DELETE: the target columns and their values, the commit option, and the tables of the
    // statement's own transaction.
    std::vector<std::unique_ptr<TOSPRAXUpdateField>> FUpdateFields;
    std::vector<std::unique_ptr<TOSPRAXUpdateValue>> FUpdateValues;
    int32_t FCommitInterval = 0;
    bool FCommitIntervalSet = false;
    bool FCommitFlush = false;
    std::vector<std::string> FTransactionTables;
    TOSPRAXSourceTable* FTargetTable = nullptr; // the table INSERT, UPDATE or DELETE changes (a source table)
    // Table, index and transaction statements: the IF [NOT] EXISTS rules, the index named, the new name of RENAME,
    // and the options of OPTIMIZE and REPAIR.
    bool FOnlyIfExists = false;
    bool FOnlyIfNotExists = false;
    std::string FResultIndexName;
    std::string FNewResultTableName;
    bool FNoBackups = false;
    bool FForceIndexRebuild = false;
    // EXPORT TABLE and IMPORT TABLE.
    bool FResultExclusive = false;
    std::string FResultFile;
    char FDelimiter = ',';
    bool FHeaders = false;
    std::vector<std::string> FFields;
    // CREATE TABLE, CREATE INDEX and ALTER TABLE: the items as parsed, the options given, and the definitions that
    // preparation builds from them (slot 0 of the indexes the primary one, 31 the full-text one).
    std::vector<std::unique_ptr<TOSPRAXCreateField>> FCreateFields;
    std::vector<std::unique_ptr<TOSPRAXCreateIndex>> FCreateIndexes;
    std::unique_ptr<TOSPRAXCreateIndex> FCreateTextIndex;
    bool FStructureAltered = false;
    bool FDescriptionSet = false;
    bool FIndexPageSizeSet = false;
    bool FBlobBlockSizeSet = false;
    bool FUserMajorVersionSet = false;
    bool FUserMinorVersionSet = false;
    std::vector<std::string> FStopWords;
    bool FStopWordsSet = false;
    TOSPRAXCharSet FSpaceChars{};
    bool FSpaceCharsSet = false;
    TOSPRAXCharSet FIncludeChars{};
    bool FIncludeCharsSet = false;
    TOSPRAXFieldDefinitions FFieldDefinitions;
    TOSPRAXIndexDefinitions FIndexDefinitions{};
    uint8_t FIndexCount = 0;
    std::string FDateFormat = "yyyy-mm-dd";
    std::string FTimeFormat = "hh:mm:ss.zzz ampm";
    char FDecSeparator = '.';

    TOSPRAXStatementManager* StatementManager() const { return FStatementManager; }
    TOSPRAXDatabaseManager* DatabaseManager() const;
    TOSPRAXExprParser& Parser() const;
    TOSPRAXExprVerifier& Verifier() const;
    TOSPRAXSourceTable* MasterSourceTable() const
    {
        return FSourceTables.empty() ? nullptr : FSourceTables.front().get();
    }
    uint32_t LocaleID() const { return static_cast<uint32_t>(FLocaleID); }
    // Loads the value of a column token for the current rows of the query's tables.
    TOSPRAXColumnHandler ColumnHandler();

    // Parsing (nothing while the result is open).
    void ParseQuery(TOSPRAXQueryManager* ACallingQuery);
    void PrepareQuery();
    // Runs the prepared statement; a SELECT's result cursor in AResultSet. False when the caller stopped it through
    // the aborting progress event (the rows built so far stay).
    bool ExecuteQuery(TOSPRAXCursor*& AResultSet);
    // Adds the next rows of a streamed result (CanStreamResult) and puts the result cursor back on the last row it
    // had before; false when the walk had ended or added nothing.
    bool ContinueStreamedRows();
    void RefreshSourceTables();
    void RefreshExtraTables();
    void AddSubQuery(std::unique_ptr<TOSPRAXQueryManager> ANewSubQuery);
    void AddMergeQuery(std::unique_ptr<TOSPRAXQueryManager> ANewMergeQuery);
    [[noreturn]] void ExecuteError(const std::string& AErrorMessage);

    // Inside a database server: the session's rights check for the right the statement kind needs.
    void CheckStatementRights(TOSPRAXDatabaseManager* ADatabaseManager) const;

    // Look-ups.
    TOSPRAXResultField* FindResultField(bool AIncludeAggregates, const std::string& AName, uint16_t& AResultNum,
                                        const std::string& AAliasName = {}) const;
    TOSPRAXResultField* FindResultFieldByExpression(const TOSPRAXExprToken* AToken) const;
    TOSPRAXSourceTable* FindSourceTable(const std::string& AAliasName, const std::string& AColumnName,
                                        uint16_t& AFieldNum, bool AAcceptEmpty) const;
    TOSPRAXSourceTable* FindSourceTableByAlias(const std::string& AAliasName) const;

    // Select items.
    void ParseSelectItem(TOSPRAXResultField* AField);
    void ApplyAggregateRule(TOSPRAXResultField* AField, TOSPRAXExprToken* AAggregate, const std::string& AText);
    void HiddenAggregates(TOSPRAXExprToken* AToken, bool AInsideAggregate);
    // A column token for a field of the table (owned by the caller), and the binding of a token to such a field.
    TOSPRAXExprToken* NewColumnToken(TOSPRAXSourceTable* ATable, const TOSPRAXFieldDefinition& ADefinition,
                                     int32_t ALine, int32_t AColumn);
    static void BindColumnToken(TOSPRAXExprToken* AToken, TOSPRAXSourceTable* ATable,
                                const TOSPRAXFieldDefinition& ADefinition);
    // Inserts the columns of "*" after position APosition (which advances); the new fields.
    void ExpandStar(TOSPRAXSourceTable* ASourceTable, int32_t& APosition, int32_t ALine, int32_t AColumn);
    // Decides whether ORDER BY is served by an index of the first table (AIndexes in position order; the matcher is
    // the cursor's index comparison).
    using TIndexMatcher = std::function<bool(uint8_t AIndexPos, const TOSPRAXIndexDefinition& AWanted,
                                             bool ACompareDirections)>;
    void CheckOrderByIndex(uint8_t AIndexCount, const TIndexMatcher& AMatcher);
    // The same against the indexes of the first table's cursor.
    void CheckOrderByIndex();
    // Whether an index serves an ORDER BY: at least its key fields in order (a partial match), the directions when
    // asked, and equal case sensitivity when one of the ORDER BY fields is a string (AHasStringField).
    static bool IndexServesOrder(const TOSPRAXIndexDefinition& AIndex, const TOSPRAXIndexDefinition& AWanted,
                                 bool ACompareDirections, bool AHasStringField);

    // A live result that is the first table's own cursor: its fields become the result columns (names, origins,
    // expression columns) through the cursor's field mapping.
    void MapLiveResultFields();

    // Source sets and join analysis.
    bool GetExpressionSources(std::string& ASources, TOSPRAXExprToken* AToken);
    static bool MergeSources(const std::string& A, const std::string& B, std::string& AResult);
    bool HasCrossTableComparison(TOSPRAXExprToken* AToken);
    TOSPRAXSourceTable* FindJoinSource(TOSPRAXJoinType AJoinType, const TOSPRAXSourceTable* ATable) const;
    bool IsInnerJoinTarget(const TOSPRAXSourceTable* ATable) const;
    bool HasJoinTargetAbove(TOSPRAXJoinType AJoinType, const TOSPRAXSourceTable* ATable) const;
    TOSPRAXSourceTable* FindJoinRoot(TOSPRAXSourceTable* ATable) const;
    bool IsJoinTargetElsewhere(const TOSPRAXJoin* AExcludedJoin, const TOSPRAXSourceTable* ATable) const;
    // Verifies and types a condition of the query: columns resolve through the source tables.
    void VerifyQueryExpression(TOSPRAXExprToken* AToken, bool AAllowUnknownTypes, bool ASetupParameters);
    // Preparation of a SELECT: the source tables opened, the result columns resolved, the checks, the live or
    // canned decision, and for a canned result the join tree and the result table.
    void PrepareSelect();
    void OpenSourceTables();
    // The scan condition verified, and the joins verified and reduced (WHERE joins moved again afterwards).
    void VerifyScanAndJoins();
    // An execution with parameters verifies WHERE, the scan condition and the joins again with their values.
    void VerifyConditionsAgain();
    void OpenExtraTables();
    // Opens a database of the statement's session by the name a source or result table resolved to (a database
    // name inside a database server, "Memory", else a directory); inside a server the user's rights are stored in it.
    TOSPRAXDatabaseManager* OpenNamedDatabase(const std::string& ADatabaseName);
    void VerifyWhereExpression(bool AAllowUnknownTypes, bool ASetupParameters);
    void VerifyScanExpression(bool AAllowUnknownTypes, bool ASetupParameters);
    // HAVING verified with the columns inside aggregates bound to their tables (AResultMode false), or with every
    // column bound to a result column (true).
    void VerifyHavingExpression(bool AResultMode);
    // Aggregates in HAVING become columns of the result columns that compute them.
    void ResolveHavingAggregates();
    void CheckOrderByFields();
    void CheckGroupByFields();
    void CheckDistinctFields();
    bool IsSingleRowResult() const;
    // COUNT(*), or MIN or MAX of a column that leads an index, over one table (FSimpleFunctionIndexPos).
    bool IsSimpleFunctionResult();
    bool CanUseLiveResult() const;
    // The cursor of the result table: a temporary table in the session's private directory, or the INTO table.
    void SetupResultCursor();
    // Defines and creates the canned result table (columns, hidden aggregate columns, ordering indexes).
    void CreateResultTable();

    // Result columns: "*" expanded, each column bound and typed, named, the aggregate rules and the checks against
    // the queries joined by UNION, INTERSECT and EXCEPT.
    void ResolveResultFields();
    // The name of a result column: the requested name (its last 60 characters) or one built from the calculation
    // and the column name (nil for an expression), made unique among the columns before AResultField with "_n".
    std::string BuildResultName(const std::string* AColumnName, const std::string& ARequestedName,
                                const TOSPRAXResultField* AResultField, TOSPRAXResultCalculation ACalculation) const;
    // Makes the verifier bind columns to the source tables of their query (correlation name and field name).
    void InstallColumnBinding();
    // Verifies a WHERE, scan or join condition: columns bound through the source tables, Boolean columns made
    // comparisons, and the whole a BOOLEAN.
    void VerifyJoinExpression(TOSPRAXExprToken* AToken, bool AAllowUnknownTypes, bool ASetupParameters);
    // Combines by AND into WHERE (which then exists), into the scan condition (checked on every combined row).
    void AddWhereExpression(TOSPRAXExprToken* AToken);
    void AddScanExpression(TOSPRAXExprToken* AToken);

    // Join construction and ordering: the cartesian links between consecutive tables, the JOIN clauses hung on
    // their source side, RIGHT OUTER joins turned round, WHERE comparisons between two tables made inner joins (or
    // scan conditions), the checks of the tree, and the re-rooting that lets a smaller table drive.
    void AddCartesianJoins();
    void AddJoinClauses(bool AAllowUnknownTypes);
    void ConvertRightOuterJoins();
    void MoveWhereJoins(bool ANoWhereJoins);
    void SortSourceTables();
    void NumberJoinOrders();
    void CheckJoinTargets();
    void MakeDriver(TOSPRAXJoinType AJoinType, TOSPRAXSourceTable* ATable);
    void OptimizeJoinOrder();
    // The table a join condition comes from for the target (a comparison may be flipped so that its column stands
    // on the left); nil when none.
    TOSPRAXSourceTable* JoinSourceSide(TOSPRAXExprToken* ACondition, const TOSPRAXSourceTable* ATarget);
    // Whether every column of the condition belongs to a table whose join order is at most AJoinOrder.
    bool ConditionWithinJoinOrder(TOSPRAXExprToken* ACondition, uint16_t AJoinOrder);
    // The AND combination of the levels the target cursors give every join condition (each stored in its join).
    TOSPRAXOptimizeLevel JoinOptimizeLevel();
    TOSPRAXSourceTable* SmallerDriverAvailable();

    // Reporting channel: progress, aborting progress, stepped progress, data loss and log lines handed on to the
    // statement's events (nothing when an event is unassigned); InstallCursorEvents makes them the event handlers of
    // a cursor that execution works on.
    void DoProgress(uint16_t APercentDone);
    void DoAbortProgress(uint16_t APercentDone, bool& AAbort);
    void DoSteppedProgress(const std::string& AStep, uint16_t APercentDone);
    void DoDataLost(uint8_t ACause, const std::string& AContextInfo, bool& AContinue, bool& AStopAsking);
    void DoLog(const std::string& ALogMessage);
    void InstallCursorEvents(TOSPRAXCursor* ACursor);

    // Plan lines: wrapped at 80 characters, one entry each.
    void AddPlanLine(const std::string* AText);
    void AddPlanLine(const std::string& AText) { AddPlanLine(&AText); }
    bool GeneratePlan() const;
    // Plan sections of one execution (written only when the statement asks for a plan): the statement header and
    // tail, the tables involved, how the result is produced, the join text of the current join tree, the join
    // ordering, the scan condition and the join execution.
    void WritePlanHeader();
    void WritePlanTail();
    void WritePlanTitle(const std::string& ATitle);
    void WriteTablesPlan();
    void WriteResultPlan();
    std::string JoinPlanText() const;
    void WriteJoinOrderingPlan();
    void WriteJoinOrderingOutcome(bool ATried, bool AAccepted);
    void WriteScanPlan();
    void WriteJoinExecutionPlan();

    // TOSPRAXExprQueryHooks
    void BuildSubSelectFilter(TOSPRAXExprToken* ANextToken) override;
    TOSPRAXExprCursorHooks* ExprResultCursor() override;
    // Types the placeholder of an IN sub-select after this sub-select's first result column; false when the
    // sub-select has no result column (yet).
    bool BindSubSelectColumn(TOSPRAXExprToken* APlaceholder);
    // The sub-select's result cursor as the evaluator sees it.
    std::unique_ptr<TOSPRAXExprCursorHooks> FResultCursorHooks;
    TOSPRAXBaseObject* AddExtraTable(const std::string& ATableName) override;

private:
    void ParseSelect();
    void ParseTableReference(bool AInInsert);
    TOSPRAXSourceTable* NewSourceTable();
    // A name, or two names joined by a backslash (database or directory, then table).
    std::string ReadTableName();
    void ParseTableName(TOSPRAXSourceTable* ATable);
    void CheckDuplicateName(TOSPRAXSourceTable* ATable);
    void ParseJoins(int32_t& AOpenParentheses);
    // "AS" name, or a name that is none of AStops, then an optional EXCLUSIVE.
    void ParseCorrelationName(TOSPRAXSourceTable* ATable, std::initializer_list<const char*> AStops);
    void ParseOrderBy();
    void ParseOptions();
    // NOJOINOPTIMIZE, JOINOPTIMIZECOSTS and NOWHEREJOINS, each optional, in this order.
    void ParseJoinOptions();
    // INSERT, UPDATE and DELETE: the grammars, the target column of INSERT and UPDATE, COMMIT INTERVAL / FLUSH.
    void ParseInsert();
    void ParseUpdate();
    void ParseDelete();
    void ParseUpdateColumn(TOSPRAXUpdateField* AField);
    void ParseUpdateValue(TOSPRAXParseModifiers AOptions);
    void ParseCommitOption();
    // UPDATE and DELETE after their first table: further tables, WHERE, the commit option, the join options.
    void ParseChangeTail();
    // CREATE TABLE, CREATE INDEX and ALTER TABLE: grammar, preparation (definitions) and execution.
    void ParseIfNotExists();
    void ParseCreateTable();
    void ParseCreateIndex();
    void ParseAlterTable();
    // A column name with its data type (required, optional, or none) into the column item.
    void ParseColumnNameAndType(TOSPRAXCreateField* AField, bool ATypeRequired);
    void ParseColumnAttributes(TOSPRAXCreateField* AField);
    // A DEFAULT, MIN or MAX literal as text (AWhat names it in the error).
    std::string ParseLiteralText(const std::string& AWhat);
    void ParseIndexColumns(TOSPRAXCreateIndex* AIndex, bool AAllowEmpty);
    void ParseIndexOptions(TOSPRAXCreateIndex* AIndex);
    void ParsePrimaryKey(TOSPRAXCreateIndex* AIndex);
    // The table options of CREATE TABLE (AAlter: of ALTER TABLE, NOBACKUP too).
    void ParseTableOptions(bool AAlter);
    void ParseLocaleOption();
    void ParseEncryptedOption();
    // A constant string expression's value (STOP WORDS, SPACE CHARS, INCLUDE CHARS, DELIMITER, DECIMAL).
    std::string ParseConstantText(bool AAdditive);
    TOSPRAXFieldDefinition BuildFieldDefinition(const TOSPRAXCreateField& AField) const;
    TOSPRAXIndexDefinition BuildIndexDefinition(const TOSPRAXCreateIndex& AIndex,
                                                const TOSPRAXFieldDefinitions& AFields);
    TOSPRAXIndexDefinition BuildTextIndexDefinition(const TOSPRAXFieldDefinitions& AFields);
    TOSPRAXNewTableSettings NewTableSettings() const;
    void PrepareCreateTable();
    void PrepareCreateIndex();
    void PrepareAlterTable();
    void ExecuteCreateTable();
    void ExecuteCreateIndex();
    void ExecuteAlterTable();
    // Table, index and transaction statements (all but CREATE and ALTER): grammar and execution.
    void ParseIfExists();
    void ParseTableStatement();
    void ParseTransactionStatement();
    void ParseTransferStatement();
    // The file of EXPORT or IMPORT as the engine opens it (confined to the database directory and the transfer
    // folder).
    std::string TransferFilePath() const;
    void ExecuteTransferStatement();
    // Whether the table the statement names exists (IF EXISTS makes a missing table no error).
    bool ResultTableMissing();
    void ExecuteTableStatement();
    // The result cursor closed and set for a table statement (not temporary, not a result set); nil raises the
    // not-prepared error.
    TOSPRAXCursor* TableStatementCursor(bool AExclusive, bool ASystemOpen);
    void ExecuteTransactionStatement();
    // Preparation: INSERT; UPDATE and DELETE (ADelete: no target columns).
    void PrepareInsert();
    void PrepareChange(bool ADelete);
    // The values of INSERT ... SELECT: one column of the sub-query's result for each visible result column.
    void AddInsertSelectValues();
    // Binds the target columns to the table being changed ("*" expanded for INSERT) and checks the counts.
    void ResolveUpdateFields(bool AAllowStar);
    // Verifies the values against their target columns (parameters take the columns' types when ASetupParameters).
    void VerifyUpdateValues(bool ASetupParameters);
    // Execution of INSERT ... VALUES, INSERT ... SELECT, UPDATE and DELETE; false when aborted.
    void ExecuteInsert();
    bool ExecuteInsertSelect();
    bool ExecuteChange(bool ADelete);
    // The evaluated value of entry AIndex into the target's row buffer (AUpdate: BLOBs are truncated first).
    void AssignUpdateValue(size_t AIndex, bool AUpdate);
    void ParseEndOfStatement();
    void ParseGroupOrOrderItem(std::string& AFieldName, std::string& AAliasName, uint16_t& AFieldNum,
                               std::string& ALiteral, TOSPRAXExprTree& ATokens);
    int32_t SourceTableCount() const;
    TOSPRAXQueryManager* RootQuery();
    // The source table of a column of this query (bound on the way); nil for a column of another query.
    TOSPRAXSourceTable* ColumnTable(TOSPRAXExprToken* AColumn);
    bool MoveWhereNode(TOSPRAXExprToken*& ANode, bool ANoWhereJoins);
    // Execution of SELECT.
    bool ExecuteSelect(TOSPRAXCursor*& AResultSet);
    void EmptyResultTable();
    // UNION, INTERSECT and EXCEPT: the joined queries' results combined into this query's result table.
    void MergeResults();
    void CreateMergeIndex(TOSPRAXMergeType AMergeType);
    void DropMergeIndex();
    bool ConditionPasses(TOSPRAXExprToken* ACondition);
    // WHERE placement: pass 1 places the conditions the indexes help with as filters of the tables' cursors, pass
    // 0 the rest (as filters or in the temporary scan condition). ResetFilters drops what an execution placed.
    void WriteWherePlanHeader(uint8_t APass);
    void ApplyWhereConditions(uint8_t APass);
    void ApplyWhereNode(TOSPRAXExprToken* ANode, uint8_t APass);
    void PlaceWhereCondition(TOSPRAXExprToken* ACondition, TOSPRAXSourceTable* ATable, uint8_t APass);
    void WriteWhereConditionPlan(TOSPRAXExprToken* ACondition, const std::string& AOutcome);
    void AddTempScanExpression(TOSPRAXExprToken* AToken);
    void ResetFilters();
    bool CandidatePasses();
    bool FirstCandidateRow();
    bool RowLimitReached(int32_t ARows) const;
    // Walks the candidate rows, builds each result row and hands it on; false when aborted.
    bool CandidateLoop(const std::function<void(std::vector<uint8_t>&)>& AHandleRow);
    // Where a walk over the candidate rows stands, so that it can stop after some rows and go on later.
    struct TCandidateWalk {
        int32_t Total = 0;   // rows of the driving table, for the progress
        int32_t Counter = 1; // driving rows reached
        int32_t Rows = 0;    // result rows handed on
        int32_t LastPhysical = 0;
        uint16_t Reported = 0;
        uint16_t Step = 100;
        bool Abort = false;
        bool More = false;   // a candidate row is current
        std::vector<uint8_t> Row;
    };
    void BeginCandidates(TCandidateWalk& AWalk);
    // Hands result rows on until the candidates end, the progress event aborts, the row limit is reached or AMaxRows
    // more rows were handed on (-1: no bound).
    void WalkCandidates(TCandidateWalk& AWalk, int32_t AMaxRows,
                        const std::function<void(std::vector<uint8_t>&)>& AHandleRow);
    // The last progress report; false when aborted.
    bool EndCandidates(TCandidateWalk& AWalk);
    // A streamed result: a SELECT of the root query over several tables whose rows need no sorting, grouping,
    // merging or HAVING, for a statement that asked for one. Its execution adds the first StreamBatchRows rows to
    // the result table only; the reader asks for more with ContinueStreamedRows when it reaches the end, so rows go
    // out while the rest are still being found, and a reader that stops stops the walk.
    static constexpr int32_t StreamBatchRows = 1000;
    std::unique_ptr<TCandidateWalk> FStreamWalk;
    bool CanStreamResult() const;
    bool StartStreamedRows();
    void FlushStreamedRows();
    void BuildCandidateRow(uint8_t* ARow);
    // A BLOB value into the result row (opened in the result cursor, posted with the row); NULL or empty: blank.
    void PutBlobValue(uint16_t AResultNum, uint8_t* ARow, const TOSPRAXExprToken& AValue);
    void PutPreparedValue(TOSPRAXResultField& AField, uint8_t* ARow, uint8_t ASourceType, uint8_t* AValue);
    void MergeIntoGroup(const uint8_t* ACandidate, uint8_t* AGroup);
    void CombineValues(const TOSPRAXResultField& AField, bool AGroupBlank, uint8_t* AGroup, const uint8_t* AValue);
    void FinishAggregates(uint8_t* ARow);
    TOSPRAXColumnHandler ResultColumnHandler();
    void EvaluateAggregateExpressions(uint8_t* ARow);
    bool GenerateIdentity();
    bool GenerateSingleRow();
    bool GenerateRows(bool AGrouped, bool ADistinct);
    // Positions the result cursor on the row whose key (without the record-ID tail) equals the row's.
    bool FindGroupRow(const uint8_t* ARow, uint8_t* AFound, std::vector<uint8_t>& AKey);
    bool HavingPasses(const uint8_t* ARow);
    // Running sums down the result's primary order.
    void ApplyRunningSums();
    template <typename TItem>
    void CheckSortFields(std::vector<std::unique_ptr<TItem>>& AItems, const std::string& AClause, size_t ALimit);
    bool IsChangeStatement() const { return FQueryType == sqUpdate || FQueryType == sqDelete; }
};

// Closes a cursor that a table statement opened when the statement ends, also on an error.
class TOSPRAXCursorCloser {
public:
    explicit TOSPRAXCursorCloser(TOSPRAXCursor* ACursor) : FCursor(ACursor) {}
    TOSPRAXCursorCloser(const TOSPRAXCursorCloser&) = delete;
    TOSPRAXCursorCloser& operator=(const TOSPRAXCursorCloser&) = delete;
    ~TOSPRAXCursorCloser();

private:
    TOSPRAXCursor* FCursor;
};

// ==== Statement manager =========================================================================================

class TOSPRAXStatementManager : public TOSPRAXStatementManagerBase, public TOSPRAXExprStatementHooks {
public:
    // ADatabaseManager may be nil for a statement that is only parsed (no tables are opened then).
    explicit TOSPRAXStatementManager(TOSPRAXDatabaseManager* AOwner);
    ~TOSPRAXStatementManager() override;

    void Reset() override;
    void SetStatementEventHandlers(const TOSPRAXSteppedProgressEvent& ASteppedProgressHandler,
                                   const TOSPRAXLogEvent& ALogHandler, const TOSPRAXProgressEvent& AProgressHandler,
                                   const TOSPRAXDataLostEvent& ADataLostHandler,
                                   const TOSPRAXAbortProgressEvent& AAbortProgressHandler) override;

    void PrepareStatement(std::string_view ASQLText, int32_t ASQLLineOffset = 1, int32_t ASQLColumnOffset = 1);
    // Parses the text into the query manager without preparing it (no table is opened).
    void ParseStatement(std::string_view ASQLText, int32_t ASQLLineOffset = 1, int32_t ASQLColumnOffset = 1);
    // Parameter definitions of the prepared statement: ADefinitions gets one definition per parameter, ARecordBuffer
    // the slots, ABlobBuffers the copies of BLOB values (the caller frees them with FreeAndNilMemory). The count.
    uint16_t GetStatementParameters(std::vector<TOSPRAXFieldDefinition>& ADefinitions,
                                    std::vector<uint8_t>& ARecordBuffer, std::vector<uint8_t*>& ABlobBuffers);
    uint16_t SetStatementParameters(uint16_t AParamCount, const TOSPRAXFieldDefinition* ADefinitions,
                                    const uint8_t* ARecordBuffer, size_t ARecordBufferSize);
    // Runs the prepared statement with the parameter values (none when AParamCount is 0: the tokens keep theirs);
    // the plan lines joined by CR LF in APlanText when AGenPlan, else empty. The SQL trigger hook is told of every
    // execution, with the statement text masked.
    void ExecuteStatement(TOSPRAXCursor*& AResultSet, uint16_t AParamCount, const TOSPRAXFieldDefinition* ADefinitions,
                          const uint8_t* ARecordBuffer, size_t ARecordBufferSize, bool AGenPlan,
                          std::string& APlanText);
    double ExecutionTime() const { return FExecutionTime; }
    int32_t RowsAffected() const { return FRowsAffected; }
    [[noreturn]] void ExecuteError(const std::string& AErrorMessage);
    // The statement text with the literal of ENCRYPTED WITH masked (what the SQL trigger hook is given).
    std::string MaskedStatementText() const;

    TOSPRAXDatabaseManager* DatabaseManager() const { return FDatabaseManager; }
    TOSPRAXQueryManager* QueryManager() const { return FQueryManager.get(); }
    TOSPRAXExprParser& ExpressionParser() { return *FExpressionParser; }
    TOSPRAXExprVerifier& ExpressionVerifier() { return *FExpressionVerifier; }
    uint8_t StatementType() const { return FStatementType; }
    bool WantLiveResult() const { return FWantLiveResult; }
    void SetWantLiveResult(bool AValue) { FWantLiveResult = AValue; }
    // A local SELECT whose result can be streamed (TOSPRAXQueryManager::CanStreamResult) adds its rows as the
    // reader asks for them with ContinueResult; RowsAffected counts the rows there so far.
    bool StreamResult() const { return FStreamResult; }
    void SetStreamResult(bool AValue) { FStreamResult = AValue; }
    // The next rows of a streamed result after the last one the result cursor had; false when there are no more.
    bool ContinueResult();
    int32_t MaxNumOfRows() const { return FMaxNumOfRows; }
    void SetMaxNumOfRows(int32_t AValue);
    bool IsLiveResult() const { return FIsLiveResult; }
    bool InPlaceResult() const { return FInplaceResult; }
    bool SelectAllColumns() const { return FSelectAllColumns; }
    const std::string& TableName() const { return FTableName; }
    int32_t ParametersCount() const { return FParametersCount; }
    const std::vector<TOSPRAXExprToken*>& ConstantParameters() const { return FConstantParameters; }
    bool GeneratePlan() const { return FGeneratePlan; }
    void SetGeneratePlan(bool AValue) { FGeneratePlan = AValue; }
    std::vector<std::string>& Plan() { return FPlan; }
    std::string ProperDatabaseName() const;
    const std::string& SQLText() const { return FSQLText; }
    // The server's handle of a remote statement (0 for a local one).
    int32_t RemoteID() const { return FRemoteID; }

    // TOSPRAXExprStatementHooks
    void AddConstantParameter(TOSPRAXExprToken* AToken) override { FConstantParameters.push_back(AToken); }
    TOSPRAXBaseObject* CreateSubQuery(TOSPRAXBaseObject* AParentContext) override;
    std::string ParseSubQuery(TOSPRAXExprParser& AParser, TOSPRAXBaseObject* ASubQuery,
                              TOSPRAXBaseObject* AParentContext) override;

    TOSPRAXSteppedProgressEvent FOnSteppedProgress;
    TOSPRAXLogEvent FOnLog;
    TOSPRAXProgressEvent FOnProgress;
    TOSPRAXDataLostEvent FOnDataLost;
    TOSPRAXAbortProgressEvent FOnAbortProgress;

private:
    TOSPRAXDatabaseManager* FDatabaseManager;
    std::unique_ptr<TOSPRAXExprParser> FExpressionParser;
    std::unique_ptr<TOSPRAXExprVerifier> FExpressionVerifier;
    std::unique_ptr<TOSPRAXQueryManager> FQueryManager;
    int32_t FParametersCount = 0;
    std::vector<TOSPRAXExprToken*> FConstantParameters;
    uint8_t FStatementType = 0;
    bool FWantLiveResult = false;
    bool FStreamResult = false;
    int32_t FMaxNumOfRows = -1;
    bool FIsLiveResult = false;
    bool FInplaceResult = false;
    bool FSelectAllColumns = false;
    std::string FTableName;
    bool FGeneratePlan = false;
    std::vector<std::string> FPlan;
    std::string FSQLText;
    bool FRegistered = false;
    double FExecutionTime = 0;
    int32_t FRowsAffected = 0;

    void LoadStatement(std::string_view ASQLText, int32_t ASQLLineOffset, int32_t ASQLColumnOffset, bool APrepare);

    // ---- Remote statement: the twin on the engine server (ospraxsq_remote.cpp) ----
    // A statement of a remote database is prepared and executed by the server; a SELECT's result is the client's
    // twin of the server's result cursor, which this statement owns.
    int32_t FRemoteID = 0;
    TOSPRAXCursor* FRemoteResult = nullptr;
    // The parameter tokens the server described (owned here; no query manager holds them).
    std::vector<TOSPRAXExprToken*> FRemoteParameters;
    void RemoteCreate();
    void RemoteFree() noexcept;
    void RemoteFreeParameters();
    void RemoteFreeResult();
    void RemotePrepare(std::string_view ASQLText, int32_t ASQLLineOffset, int32_t ASQLColumnOffset);
    void RemoteExecute(TOSPRAXCursor*& AResultSet, uint16_t AParamCount, const TOSPRAXFieldDefinition* ADefinitions,
                       const uint8_t* ARecordBuffer, size_t ARecordBufferSize, bool AGenPlan, std::string& APlanText);
    // Reads a result's identity and opens the client's twin from the rest of the reply.
    void RemoteTakeResult();
};

} // namespace osprax
