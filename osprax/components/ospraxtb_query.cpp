// ISAM dataset components, the query: statements read one at a time from the SQL text, prepared and executed
// through the statement manager, with parameters, errors offered to OnQueryError and a master data source.
#include "osprax/components/ospraxtb_query.h"

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_database.h"
#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/sql/ospraxsq.h"
#include "platform/db_links.h"

namespace osprax {

// The engine's code is the index into the table, so the order of the entries is the mapping and a
// new type must go in at its code's place. The 23 entries cover codes 0 to 22: code 1 gives
// stSelect, 22 gives stRestore, and 23 or more gives stUnknown.
TSQLStatementType SQLStatementTypeOfCode(uint8_t ACode)
{
    static constexpr TSQLStatementType Types[] = {
        stUnknown,       stSelect,           stInsert,          stUpdate,           stDelete,
        stCreateTable,   stAlterTable,       stEmptyTable,      stOptimizeTable,    stExportTable,
        stImportTable,   stVerifyTable,      stRepairTable,     stUpgradeTable,     stDropTable,
        stRenameTable,   stCreateIndex,      stDropIndex,       stStartTransaction, stRollbackTransaction,
        stCommitTransaction, stBackup,       stRestore};
    return ACode < std::size(Types) ? Types[ACode] : stUnknown;
}

// ---- TOSPRAXQueryDataLink -------------------------------------------------------------------------------------------

void TOSPRAXQueryDataLink::ActiveChanged()
{
    // An open detail follows its master, but a closed one is not opened by it. When the master has
    // just closed, RefreshDetail finds it inactive and leaves the detail's rows alone.
    if (FQuery->Active())
        FQuery->RefreshDetail();
}

void TOSPRAXQueryDataLink::RecordChanged(TField* AField)
{
    // A null field means the record as a whole changed, such as a move to another row; an edit of
    // a single field does not execute the query again.
    if (AField == nullptr && FQuery->Active())
        FQuery->RefreshDetail();
}

// ---- TOSPRAXQuery ---------------------------------------------------------------------------------------------------

TOSPRAXQuery::TOSPRAXQuery() : FDataLink(std::make_unique<TOSPRAXQueryDataLink>(this)) {}

TOSPRAXQuery::~TOSPRAXQuery()
{
    // A destructor must not let an exception out, so a failed disconnect is reported instead. The
    // link goes after that, since it keeps a pointer to this query.
    try {
        Disconnect();
    } catch (const std::exception& e) {
        HandleException(e);
    }
    FDataLink.reset();
}

void TOSPRAXQuery::ResetPosition()
{
    FSQLTextPos = FSQLTextLine = FSQLTextColumn = FSQLLastTextLine = FSQLLastTextColumn = 1;
}

// There is one saved position, overwritten by each ReadStatement, so it is where the current
// statement began. RestorePosition moves only the counters; FText and FParams stay until the next
// read.
void TOSPRAXQuery::SavePosition()
{
    FSaveSQLTextPos = FSQLTextPos;
    FSaveSQLTextLine = FSQLTextLine;
    FSaveSQLTextColumn = FSQLTextColumn;
    FSaveSQLLastTextLine = FSQLLastTextLine;
    FSaveSQLLastTextColumn = FSQLLastTextColumn;
}

void TOSPRAXQuery::RestorePosition()
{
    FSQLTextPos = FSaveSQLTextPos;
    FSQLTextLine = FSaveSQLTextLine;
    FSQLTextColumn = FSaveSQLTextColumn;
    FSQLLastTextLine = FSaveSQLLastTextLine;
    FSQLLastTextColumn = FSaveSQLLastTextColumn;
}

void TOSPRAXQuery::SetSQL(const String& AValue)
{
    if (AValue == FSQL)
        return;
    // The prepared statement and any open cursor belong to the old text, so they go before it is
    // replaced. The first statement is then read at once, which makes its parameters available
    // before Prepare.
    Disconnect();
    FSQL = AValue;
    ResetPosition();
    ReadStatement(FParamCheck);
    DataEvent(dePropertyChange, 0);
    if (FOnSQLChanged)
        FOnSQLChanged(*this);
}

void TOSPRAXQuery::ReadStatement(bool ACreateParams)
{
    SavePosition();
    if (ACreateParams) {
        TOSPRAXParams scanned(this);
        scanned.ScanStatement(FSQL, FSQLTextPos, FText, true, FSQLLastTextColumn, FSQLLastTextLine, FSQLTextColumn,
                              FSQLTextLine);
        // Values carry over by name from the previous statement, and this must come before the
        // Clear that would lose them. A parameter the new statement lacks disappears with its
        // value.
        scanned.AssignValues(FParams);
        FParams.Clear();
        FParams.Assign(scanned);
    } else {
        // The scanner is a method of the collection, so a throwaway one serves here and FParams
        // keeps what the program put into it.
        TOSPRAXParams ignored(this);
        ignored.ScanStatement(FSQL, FSQLTextPos, FText, false, FSQLLastTextColumn, FSQLLastTextLine, FSQLTextColumn,
                              FSQLTextLine);
    }
}

void TOSPRAXQuery::SetMaxRowCount(int32_t AValue)
{
    FMaxRowCount = AValue;
    // A statement that already exists gets the limit at once; otherwise CreateStatement passes it
    // on.
    if (FStmtHandle)
        FStmtHandle->SetMaxNumOfRows(AValue);
}

void TOSPRAXQuery::SetReadOnly(bool AValue)
{
    CheckInactive();
    FReadOnly = AValue;
}

void TOSPRAXQuery::SetDataSource(TDataSource* ASource)
{
    // Follow the masters from the new source: reaching this query would make the detail refresh itself forever.
    if (MasterChainReaches(this, ASource, &TOSPRAXQuery::DataSource))
        OSPRAXDatabaseError(u"Circular data links are not allowed");
    FDataLink->SetDataSource(ASource);
}

void TOSPRAXQuery::GetDetailLinkFields(std::vector<TField*>& AMasterFields, std::vector<TField*>& ADetailFields)
{
    AMasterFields.clear();
    ADetailFields.clear();
    TDataSet* master = FDataLink->DataSet();
    if (master == nullptr)
        return;
    // Parameters are matched to master fields by name; one without such a field is left out of
    // both lists.
    for (int i = 0; i < FParams.Count(); ++i) {
        TField* field = master->FindField(FParams.Param(i).Name());
        if (field == nullptr)
            continue;
        AMasterFields.push_back(field);
        if (TField* own = FindField(FParams.Param(i).Name()))
            ADetailFields.push_back(own);
    }
}

// ---- Preparation ----------------------------------------------------------------------------------------------------

void TOSPRAXQuery::Prepare()
{
    // Flag 1 is the hold a prepared statement has on the database; ExecSQL uses flag 0 for its
    // own. The hold comes before the statement here, and UnPrepare lets go in the reverse order.
    SetDatabaseFlag(1, true);
    SetStatementPrepared(true);
}

void TOSPRAXQuery::UnPrepare()
{
    SetStatementPrepared(false);
    SetDatabaseFlag(1, false);
}

void TOSPRAXQuery::SetPrepared(bool AValue)
{
    if (AValue)
        Prepare();
    else
        UnPrepare();
}

bool TOSPRAXQuery::SetDatabaseFlag(int AFlag, bool AValue)
{
    if (!AValue && DatabaseFlag(AFlag)) {
        // The other flags still set, as a bit mask. With flags 0 and 1 set, clearing 0 leaves 2
        // and the statement survives; clearing 1 afterwards leaves 0 and the statement is freed
        // first.
        const uint16_t rest = [&] {
            uint16_t flags = 0;
            for (int flag = 0; flag < 16; ++flag)
                if (flag != AFlag && DatabaseFlag(flag))
                    flags = static_cast<uint16_t>(flags | 1u << flag);
            return flags;
        }();
        // The statement lives on the database: it goes before the database is let go.
        if (rest == 0)
            SetStatementPrepared(false);
    }
    return TOSPRAXDBDataSet::SetDatabaseFlag(AFlag, AValue);
}

void TOSPRAXQuery::Disconnect()
{
    // Close has to come first, because SetStatementPrepared raises while the dataset is open.
    Close();
    UnPrepare();
}

void TOSPRAXQuery::SetStatementPrepared(bool AValue)
{
    // Asking for the present state returns before the checks, which lets ExecuteScript ask for a
    // prepared statement on each pass without preparing it twice.
    if (AValue == FPrepared)
        return;
    if (Active())
        OSPRAXDatabaseError(u"Cannot perform this operation on an open dataset");
    if (AValue) {
        if (FText.empty() || TrimText(FText).empty())
            OSPRAXDatabaseError(u"No SQL statement available");
        CreateStatement();
    } else {
        FreeStatement();
    }
    // Reached only if creation succeeded, so a failed prepare leaves FPrepared false.
    FPrepared = AValue;
}

void TOSPRAXQuery::CreateStatement()
{
    // The statement needs the database open: preparing on its own (not through Prepare) holds it too.
    SetDatabaseFlag(1, true);
    auto statement = std::make_unique<TOSPRAXStatementManager>(DBHandle());
    statement->SetWantLiveResult(FRequestLive);
    statement->SetStreamResult(FStreamResult);
    statement->SetMaxNumOfRows(FMaxRowCount);
    // The line and column are where this statement starts in the whole SQL text, not in FText.
    statement->PrepareStatement(ToEngineText(FText), FSQLLastTextLine, FSQLLastTextColumn);
    std::vector<TOSPRAXFieldDefinition> definitions;
    std::vector<uint8_t> buffer;
    std::vector<uint8_t*> blobs;
    statement->GetStatementParameters(definitions, buffer, blobs);
    // Only the definitions are used below; the BLOB memory handed out with them has to be freed
    // here.
    for (uint8_t*& blob : blobs)
        FreeAndNilMemory(blob);
    if (definitions.size() > static_cast<size_t>(TOSPRAXParams::MaxParams))
        OSPRAXDatabaseErrorFmt(u"A statement cannot have more than %s parameters",
                               {IntToStr(TOSPRAXParams::MaxParams)});
    // No values are taken from the engine, so the collection is not emptied and parameters set
    // earlier keep their place.
    FParams.ApplyDefinitions(static_cast<int>(definitions.size()), definitions.data(), false, nullptr, 0);
    // The handle is stored last: if a step above raises, the local pointer frees the new
    // statement.
    FStmtHandle = std::move(statement);
}

void TOSPRAXQuery::FreeStatement() { FStmtHandle.reset(); }

// ---- Execution ------------------------------------------------------------------------------------------------------

void TOSPRAXQuery::WireStatement(uint8_t ACode)
{
    TOSPRAXStatementManager& statement = *FStmtHandle;
    TOSPRAXAbortProgressEvent abortProgress;
    if (ACode >= sqSelect && ACode <= sqDelete) {
        if (FOnQueryProgress)
            abortProgress = [this](uint16_t APercentDone, bool& AAbort) { FOnQueryProgress(*this, APercentDone, AAbort); };
        // The event runs before the master fields are bound, so a parameter given a value in it
        // counts as bound and BindMasterFields passes over it.
        if (FParams.Count() > 0 && FOnGetParams)
            FOnGetParams(*this);
        if (FDataLink->DataSource() != nullptr)
            BindMasterFields();
    }
    statement.SetStatementEventHandlers(nullptr, nullptr, nullptr, nullptr, abortProgress);
}

void TOSPRAXQuery::BindMasterFields()
{
    TDataSet* master = FDataLink->DataSet();
    if (master == nullptr)
        return;
    for (int i = 0; i < FParams.Count(); ++i) {
        TOSPRAXParam& param = FParams.Param(i);
        if (param.Bound())
            continue;
        TField& field = master->FieldByName(param.Name());
        if (field.IsNull()) {
            // The type is set even for a null field, because BuildDefinitions refuses a parameter
            // without an engine type.
            param.SetDataType(field.DataType());
            param.Clear();
        } else {
            param.SetDataType(field.DataType());
            param.SetValue(field.AsVariant());
        }
        // Bound afresh at the next execution.
        param.SetBound(false);
    }
}

void TOSPRAXQuery::RollbackScriptTransaction(bool AScriptStartedTransaction)
{
    TOSPRAXDatabase* database = Database();
    // Only a transaction that the script itself started is rolled back; one the caller had open
    // before is left to the caller.
    if (AScriptStartedTransaction && database != nullptr && database->InTransaction())
        database->Rollback();
}

TOSPRAXCursor* TOSPRAXQuery::ExecuteScript()
{
    const int length = static_cast<int>(FSQL.size());
    // The position is 1-based and stands after the statement just read. In "DELETE FROM a; DELETE
    // FROM b" (28 characters) it is 16 after the first statement, so more follows, and 29 after
    // the second.
    if (FPrepared && FSQLTextPos < length) {
        // A script left prepared on its last statement: start again from the first.
        UnPrepare();
        ResetPosition();
        ReadStatement(FParamCheck);
    }
    FRowsAffected = 0;
    FExecutionTime = 0;
    TOSPRAXCursor* result = nullptr;
    bool isScript = false;
    bool startedTransaction = false;
    const auto resetScript = [&] {
        if (!isScript)
            return;
        ResetPosition();
        ReadStatement(FParamCheck);
    };
    try {
        for (;;) {
            try {
                try {
                    SetStatementPrepared(true);
                } catch (...) {
                    // Noted on failure too, so that the outer handler puts a script back to its
                    // first statement.
                    if (FSQLTextPos < length)
                        isScript = true;
                    throw;
                }
                if (FSQLTextPos < length)
                    isScript = true;
                const uint8_t code = FStmtHandle->StatementType();
                WireStatement(code);
                if (FBeforeExecute)
                    FBeforeExecute(*this);
                FPlan.clear();
                TOSPRAXParamForm form;
                const int count = FParams.BuildDefinitions(form);
                std::string plan;
                // Cleared for each statement, so the cursor returned is that of the last one
                // executed, or null if it gave none.
                result = nullptr;
                try {
                    FStmtHandle->SetGeneratePlan(FGeneratePlan);
                    FStmtHandle->ExecuteStatement(result, static_cast<uint16_t>(count), form.Definitions.data(),
                                                  form.Buffer.data(), form.Buffer.size(), FGeneratePlan, plan);
                } catch (...) {
                    // The progress handler refers to this query, so it is taken off after failure
                    // as well as success.
                    FStmtHandle->SetStatementEventHandlers(nullptr, nullptr, nullptr, nullptr, nullptr);
                    throw;
                }
                // Both figures add up over the script: statements affecting 3 and 2 rows give 5.
                FRowsAffected += FStmtHandle->RowsAffected();
                FExecutionTime += FStmtHandle->ExecutionTime();
                FPlan = FromEngineText(plan);
                FStmtHandle->SetStatementEventHandlers(nullptr, nullptr, nullptr, nullptr, nullptr);
                if (code == sqStartTransaction)
                    startedTransaction = true;
                else if (code == sqRollback || code == sqCommit)
                    startedTransaction = false;
            } catch (const Exception& e) {
                result = nullptr;
                TAbortAction action = aaContinue;
                if (!FOnQueryError) {
                    RollbackScriptTransaction(startedTransaction);
                    throw;
                }
                FOnQueryError(*this, e, action);
                if (action == aaAbort) {
                    RollbackScriptTransaction(startedTransaction);
                    throw EOSPRAXAbort();
                }
                // aaRetry: the same statement is read again; aaContinue: the next one.
                if (action == aaRetry)
                    RestorePosition();
            }
            // Also runs after a failed statement when OnQueryError chose to continue or retry.
            if (FAfterExecute)
                FAfterExecute(*this);
            // After a retry the position is back at the statement's start, so even the last
            // statement passes this test and is read again.
            if (FSQLTextPos >= length)
                break;
            ReadStatement(FParamCheck);
            if (TrimText(FText).empty())
                break;
            // Without this the next pass would find FPrepared set and execute the old statement
            // again.
            SetStatementPrepared(false);
        }
    } catch (...) {
        // An error while resetting is dropped so that the original one reaches the caller.
        try {
            resetScript();
        } catch (...) {
        }
        throw;
    }
    if (result != nullptr && result->ReadOnly())
        FReadOnly = true;
    // Text and parameters describe the first statement again; the last one stays prepared.
    resetScript();
    return result;
}

TOSPRAXCursor* TOSPRAXQuery::CreateResultHandle()
{
    if (FSQL.empty())
        OSPRAXDatabaseError(u"No SQL statement available");
    return ExecuteScript();
}

bool TOSPRAXQuery::FetchMoreRecords()
{
    if (!FStmtHandle)
        return false;
    // The statement's count is a running total, so only its growth is added: from 100 to 150 adds
    // 50.
    const int32_t before = FStmtHandle->RowsAffected();
    if (!FStmtHandle->ContinueResult())
        return false;
    FRowsAffected += FStmtHandle->RowsAffected() - before;
    return true;
}

TOSPRAXCursor* TOSPRAXQuery::CreateCursorHandle()
{
    // ExecSQL has already executed the statement and passes its cursor through here, so that Open
    // does not execute it a second time.
    if (FUseExistingHandle)
        return FExistingHandle;
    return CreateResultHandle();
}

void TOSPRAXQuery::ExecSQL()
{
    CheckInactive();
    SetDatabaseFlag(0, true);
    try {
        TOSPRAXCursor* cursor = CreateResultHandle();
        if (FStmtHandle && FStmtHandle->StatementType() == sqSelect && cursor != nullptr) {
            FUseExistingHandle = true;
            FExistingHandle = cursor;
            try {
                Open();
            } catch (...) {
                FUseExistingHandle = false;
                FExistingHandle = nullptr;
                throw;
            }
            FUseExistingHandle = false;
            FExistingHandle = nullptr;
        } else {
            // With no rows to show, the execution's hold ends. The statement stays prepared, as
            // CreateStatement took flag 1.
            SetDatabaseFlag(0, false);
        }
    } catch (...) {
        if (!Active())
            SetDatabaseFlag(0, false);
        throw;
    }
}

void TOSPRAXQuery::RefreshDetail()
{
    DisableControls();
    try {
        TDataSet* master = FDataLink->DataSet();
        // A master in dsSetKey holds search values being typed, not a record to follow.
        if (master != nullptr && master->Active() && master->State() != dsSetKey) {
            // Reopening executes the statement again, and that is when BindMasterFields takes the
            // master's current values.
            Close();
            Open();
        }
    } catch (...) {
        EnableControls();
        throw;
    }
    EnableControls();
}

// ---- Statement facts ------------------------------------------------------------------------------------------------

bool TOSPRAXQuery::ResultIsLive() const { return FStmtHandle && FStmtHandle->IsLiveResult(); }

TSQLStatementType TOSPRAXQuery::SQLStatementType() const
{
    return FStmtHandle ? SQLStatementTypeOfCode(FStmtHandle->StatementType()) : stUnknown;
}

String TOSPRAXQuery::TableName() const { return FStmtHandle ? FromEngineText(FStmtHandle->TableName()) : String(); }

int32_t TOSPRAXQuery::LocaleID() const
{
    // Only an open SELECT has a cursor to ask; anything else gives 0.
    if (!FStmtHandle || FStmtHandle->StatementType() != sqSelect || Handle() == nullptr)
        return 0;
    return Handle()->LocaleID();
}

void TOSPRAXQuery::SaveToTable(const String& ANewDatabaseName, const String& ANewTableName)
{
    if (!FPrepared || !Active())
        return;
    TOSPRAXCursor* cursor = Handle();
    if (FOnSaveProgress)
        cursor->SetOnProgress([this](uint16_t APercentDone) { FOnSaveProgress(*this, APercentDone); });
    try {
        cursor->CopyTable(ToEngineText(ANewDatabaseName), ToEngineText(ANewTableName), false,
                          static_cast<bool>(FOnSaveProgress), true);
    } catch (...) {
        // The handler captures this query and must not stay on the cursor after the copy, whether
        // it worked or failed.
        cursor->SetOnProgress(nullptr);
        throw;
    }
    cursor->SetOnProgress(nullptr);
}

} // namespace osprax
