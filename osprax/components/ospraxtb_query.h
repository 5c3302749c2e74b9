// ISAM dataset components, the query: SQL text of one statement or a script of statements separated by ";", each
// prepared and executed in turn through the engine's statement manager; the result set of the last statement becomes
// the dataset's rows. Parameters are ":name" references in the text; a master data source fills those the caller
// left unbound.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "osprax/components/ospraxtb_dataset.h"
#include "osprax/components/ospraxtb_params.h"

namespace osprax {

class TOSPRAXStatementManager;
class TOSPRAXQuery;

enum TAbortAction { aaContinue, aaRetry, aaAbort };

enum TSQLStatementType {
    stUnknown, stSelect, stInsert, stUpdate, stDelete, stCreateTable, stCreateIndex, stAlterTable, stEmptyTable,
    stOptimizeTable, stExportTable, stImportTable, stVerifyTable, stRepairTable, stUpgradeTable, stDropIndex,
    stDropTable, stRenameTable, stStartTransaction, stRollbackTransaction, stCommitTransaction, stBackup, stRestore
};

// The statement type of an engine statement code (codes 6 to 17 are not the members' ordinals); stUnknown for any
// other code.
TSQLStatementType SQLStatementTypeOfCode(uint8_t ACode);

// The link of a query to its master data source: a change of the master's record reopens the query.
class TOSPRAXQueryDataLink : public TDataLink {
public:
    explicit TOSPRAXQueryDataLink(TOSPRAXQuery* AQuery) : FQuery(AQuery) {}

protected:
    void ActiveChanged() override;
    void RecordChanged(TField* AField) override;

private:
    TOSPRAXQuery* FQuery;
};

class TOSPRAXQuery : public TOSPRAXDBDataSet {
public:
    using TNotifyEvent = std::function<void(TOSPRAXQuery& ASender)>;
    using TQueryProgressEvent = std::function<void(TOSPRAXQuery& ASender, uint16_t APercentDone, bool& AAbort)>;
    using TSaveProgressEvent = std::function<void(TOSPRAXQuery& ASender, uint16_t APercentDone)>;
    using TQueryErrorEvent = std::function<void(TOSPRAXQuery& ASender, const Exception& AError, TAbortAction& AAction)>;

    TOSPRAXQuery();
    ~TOSPRAXQuery() override;

    // ---- Text and parameters ----
    const String& SQL() const { return FSQL; }
    // A different text disconnects (closes and unprepares), then reads the first statement (with ParamCheck its
    // parameters, keeping the values of those whose names stay).
    void SetSQL(const String& AValue);
    TOSPRAXParams& Params() { return FParams; }
    // Values copied by name.
    void SetParams(const TOSPRAXParams& AValue) { FParams.AssignValues(AValue); }
    int ParamCount() const { return FParams.Count(); }
    TOSPRAXParam& ParamByName(std::u16string_view AName) const { return FParams.ParamByName(AName); }
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool AValue) { FParamCheck = AValue; }
    // The current statement with "?" for each parameter reference.
    const String& Text() const { return FText; }

    // ---- Options ----
    bool RequestLive() const { return FRequestLive; }
    void SetRequestLive(bool AValue) { FRequestLive = AValue; }
    // A canned result over several tables that needs no sorting or grouping is filled as it is read (local sessions;
    // RecordCount then counts the rows found so far): a reader that stops early stops the query.
    bool StreamResult() const { return FStreamResult; }
    void SetStreamResult(bool AValue) { FStreamResult = AValue; }
    int32_t MaxRowCount() const { return FMaxRowCount; }
    void SetMaxRowCount(int32_t AValue);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue);
    bool GeneratePlan() const { return FGeneratePlan; }
    void SetGeneratePlan(bool AValue) { FGeneratePlan = AValue; }
    const String& Plan() const { return FPlan; }
    String EngineVersion() const { return u"4.50 Build 5"; }

    // ---- Master ----
    TDataSource* DataSource() const { return FDataLink->DataSource(); }
    // "Circular data links are not allowed" when the chain of masters from ASource reaches this query.
    void SetDataSource(TDataSource* ASource);
    // The parameters named like a master field: those master fields, and the query's own fields of those names.
    void GetDetailLinkFields(std::vector<TField*>& AMasterFields, std::vector<TField*>& ADetailFields);

    // ---- Preparation and execution ----
    bool Prepared() const { return FPrepared; }
    void SetPrepared(bool AValue);
    void Prepare();
    void UnPrepare();
    // Runs the whole text; a last statement that is a SELECT opens the dataset on its result.
    void ExecSQL();
    TOSPRAXStatementManager* StmtHandle() const { return FStmtHandle.get(); }
    bool ResultIsLive() const;
    TSQLStatementType SQLStatementType() const;
    String TableName() const;
    int32_t LocaleID() const;
    // Summed over the statements of the last execution.
    int32_t RowsAffected() const { return FRowsAffected; }
    double ExecutionTime() const { return FExecutionTime; }
    // The open result copied into a table of a database (nothing unless prepared and open).
    void SaveToTable(const String& ANewDatabaseName, const String& ANewTableName);

    // ---- Events ----
    void SetOnSQLChanged(TNotifyEvent AValue) { FOnSQLChanged = std::move(AValue); }
    void SetOnQueryProgress(TQueryProgressEvent AValue) { FOnQueryProgress = std::move(AValue); }
    void SetOnSaveProgress(TSaveProgressEvent AValue) { FOnSaveProgress = std::move(AValue); }
    void SetOnGetParams(TNotifyEvent AValue) { FOnGetParams = std::move(AValue); }
    void SetBeforeExecute(TNotifyEvent AValue) { FBeforeExecute = std::move(AValue); }
    void SetAfterExecute(TNotifyEvent AValue) { FAfterExecute = std::move(AValue); }
    void SetOnQueryError(TQueryErrorEvent AValue) { FOnQueryError = std::move(AValue); }

    // ---- TOSPRAXDBDataSet ----
    void Disconnect() override;
    bool SetDatabaseFlag(int AFlag, bool AValue) override;

    // Reopens the query for the master's current record (the data link calls it).
    void RefreshDetail();

protected:
    TOSPRAXCursor* CreateCursorHandle() override;
    bool FetchMoreRecords() override;
    bool GetCanModify() const override { return TOSPRAXDataSet::GetCanModify() && !FReadOnly; }

private:
    std::unique_ptr<TOSPRAXStatementManager> FStmtHandle;
    String FPlan;
    String FSQL;
    bool FGeneratePlan = false;
    bool FPrepared = false;
    TOSPRAXParams FParams{this};
    String FText;
    int FSQLTextPos = 1, FSQLTextLine = 1, FSQLTextColumn = 1, FSQLLastTextLine = 1, FSQLLastTextColumn = 1;
    int FSaveSQLTextPos = 1, FSaveSQLTextLine = 1, FSaveSQLTextColumn = 1, FSaveSQLLastTextLine = 1,
        FSaveSQLLastTextColumn = 1;
    std::unique_ptr<TOSPRAXQueryDataLink> FDataLink;
    bool FRequestLive = false;
    bool FStreamResult = false;
    int32_t FMaxRowCount = -1;
    int32_t FRowsAffected = 0;
    double FExecutionTime = 0;
    bool FParamCheck = true;
    bool FReadOnly = false;
    bool FUseExistingHandle = false;
    TOSPRAXCursor* FExistingHandle = nullptr;
    TNotifyEvent FOnSQLChanged, FOnGetParams, FBeforeExecute, FAfterExecute;
    TQueryProgressEvent FOnQueryProgress;
    TSaveProgressEvent FOnSaveProgress;
    TQueryErrorEvent FOnQueryError;

    void ResetPosition();
    void SavePosition();
    void RestorePosition();
    void ReadStatement(bool ACreateParams);
    void SetStatementPrepared(bool AValue);
    void CreateStatement();
    void FreeStatement();
    // Every statement of the text in turn; the result cursor of the last one (nil when it was no SELECT).
    TOSPRAXCursor* ExecuteScript();
    TOSPRAXCursor* CreateResultHandle();
    void WireStatement(uint8_t ACode);
    void BindMasterFields();
    void RollbackScriptTransaction(bool AScriptStartedTransaction);
};

} // namespace osprax
