// SQL engine components, the query: THLVQuery runs one SQL statement through a database component found by its
// session and database names, with its parameters bound by position to the engine's prepared statement.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "hlv/components/hlvcomps_dbdataset.h"
#include "platform/db.h"
#include "platform/dbparams.h"

namespace hlv {

class THLVQuery;
class THLVStatementManager;

// The link of a detail query to its master: the query opens again when the master's record changes.
class THLVQueryDataLink : public TDataLink {
public:
    explicit THLVQueryDataLink(THLVQuery* AQuery) : FQuery(AQuery) {}

protected:
    void ActiveChanged() override;
    void RecordChanged(TField* AField) override;

private:
    THLVQuery* FQuery;
    void RefreshQuery();
};

// A query over a database component. Parameter markers (":name" or ":"quoted name"") become "?" in the text sent to
// the engine; each marker is one parameter, in text order, so values are bound, never spliced into the SQL text.
// The database is held while the query is prepared; a query prepared only for one open or execution is unprepared
// again when that ends.
class THLVQuery : public THLVDBDataSet {
public:
    THLVQuery();
    ~THLVQuery() override;

    // A text that differs from the current one beyond blanks and line breaks at its ends closes, unprepares and
    // parses again (parameter values of names that stay are kept); an equal one changes nothing.
    const String& SQL() const { return FSQL; }
    void SetSQL(const String& AValue);
    // The text as sent to the engine.
    const String& Text() const { return FText; }
    TParams& Params() { return FParams; }
    int ParamCount() const { return FParams.Count(); }
    TParam& ParamByName(std::u16string_view AName) { return FParams.ParamByName(AName); }
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool AValue) { FParamCheck = AValue; }
    bool RequestSensitive() const { return FRequestSensitive; }
    // Refused while open.
    void SetRequestSensitive(bool AValue);
    bool Constrained() const { return FConstrained; }
    void SetConstrained(bool AValue) { FConstrained = AValue; }
    // The engine's execution plan of the next executions (refused while open), and the plan of the last one.
    bool RequestPlan() const { return FRequestPlan; }
    void SetRequestPlan(bool AValue);
    const String& Plan() const { return FPlan; }
    // Whether the prepared statement gives a live result (false while unprepared).
    bool Sensitive();
    // Of the last execution: seconds taken, and the statement's own result.
    double ExecutionTime() const { return FExecutionTime; }
    bool ExecutionResult() const { return FExecutionResult; }

    // Master/detail: every parameter not bound to a value takes the master field of its name when the query opens
    // ("Field '%s' not found" when the master has none), and the query opens again as the master moves.
    // "Circular datalinks are not allowed" for a source whose dataset leads back to this query.
    TDataSource* DataSource() const { return FDataLink->DataSource(); }
    void SetDataSource(TDataSource* AValue);

    // "No SQL statement specified" for an empty text; engine failures as EHLVError. Refused while open.
    void Prepare();
    void Unprepare();
    bool Prepared() const { return FStatement != nullptr; }
    // Runs the statement (refused while open) and answers the rows it changed; a statement that returns rows leaves
    // the query open on them.
    int32_t ExecSQL();
    int32_t RowsAffected() const { return FRowsAffected; }
    // Around every preparation of the statement and its end (an open or execution without Prepare has both too).
    using TNotifyEvent = std::function<void(THLVQuery* ASender)>;
    void SetBeforePrepare(TNotifyEvent AValue) { FBeforePrepare = std::move(AValue); }
    void SetAfterPrepare(TNotifyEvent AValue) { FAfterPrepare = std::move(AValue); }
    void SetBeforeUnprepare(TNotifyEvent AValue) { FBeforeUnprepare = std::move(AValue); }
    void SetAfterUnprepare(TNotifyEvent AValue) { FAfterUnprepare = std::move(AValue); }

    // ---- Provider support (a data provider reading this query) ----
    // The table of a single-table SELECT ("" otherwise).
    String PSGetTableName() const;
    int32_t PSExecute() { return ExecSQL(); }
    TParams& PSGetParams() { return FParams; }
    // Parameter values by name when any are given; the query closes.
    void PSSetParams(const TParams& AParams);
    // A non-empty text becomes the SQL text.
    void PSSetCommandText(const String& ACommandText);
    // The index of the result's order: the fields of the ORDER BY of a single-table SELECT (descending ones named
    // in DescFields); nullptr without one.
    std::unique_ptr<TIndexDef> PSGetDefaultOrder() const;

protected:
    THLVCursor* CreateDBHandle() override;
    void DestroyHandle() override;
    // Renaming the session or database unprepares.
    void BeforeDatabaseRename() override { Unprepare(); }

private:
    String FSQL;
    String FText;
    TParams FParams;
    bool FParamCheck = true;
    bool FRequestSensitive = false;
    bool FConstrained = false;
    bool FRequestPlan = false;
    String FPlan;
    double FExecutionTime = 0;
    bool FExecutionResult = false;
    // Whether Prepare was called (the statement then stays after an open or execution).
    bool FExplicitlyPrepared = false;
    int32_t FRowsAffected = -1;
    THLVStatementManager* FStatement = nullptr;
    std::unique_ptr<THLVQueryDataLink> FDataLink;
    TNotifyEvent FBeforePrepare;
    TNotifyEvent FAfterPrepare;
    TNotifyEvent FBeforeUnprepare;
    TNotifyEvent FAfterUnprepare;

    void Parse();
    void CheckInactive(bool AEngineError = false);
    void AcquireDatabase();
    void ReleaseDatabase();
    void PrepareStatement();
    void FreeStatement();
    // Parameters in, execute, parameters out: the statement's cursor (none for statements without a result).
    std::unique_ptr<THLVCursor> Run();
};

} // namespace hlv
