/*
 * Turns SQL text with named markers into a prepared engine statement and runs it. SetSQL has Parse
 * fill FText and FParams, PrepareStatement takes hold of the database and gets FStatement from
 * FText, and Run moves values in, executes and reads values back. Opening (CreateDBHandle) and
 * ExecSQL share that path, and FExplicitlyPrepared decides whether the statement outlives them.
 * The data link closes and reopens an open detail query when its master changes.
 */
#include "hlv/components/hlvcomps_query.h"

#include <memory>
#include <vector>

#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/components/hlvcomps_database.h"
#include "hlv/components/hlvcomps_session.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "platform/db_links.h"

namespace hlv {

// ---- THLVQueryDataLink ----------------------------------------------------------------------------------------------

void THLVQueryDataLink::RefreshQuery()
{
    // A closed query stays closed when the master moves. In dsSetKey the master's fields hold
    // search values rather than a record, so they must not feed the parameters.
    TDataSet* master = DataSet();
    if (!FQuery->Active() || master == nullptr || !master->Active() || master->State() == dsSetKey)
        return;
    // Reopening goes through CreateDBHandle again, which reads the master's current field values.
    FQuery->Close();
    FQuery->Open();
}

void THLVQueryDataLink::ActiveChanged() { RefreshQuery(); }

void THLVQueryDataLink::RecordChanged(TField* AField)
{
    // A null field means the whole record changed; an edit of one field does not run the query
    // again.
    if (AField == nullptr)
        RefreshQuery();
}

// ---- THLVQuery ------------------------------------------------------------------------------------------------------

THLVQuery::THLVQuery() : FDataLink(std::make_unique<THLVQueryDataLink>(this)) {}

THLVQuery::~THLVQuery()
{
    // An exception leaving a destructor would end the program.
    try {
        Close();
    } catch (...) {
        // closing while being destroyed: nothing to report to
    }
    // The statement goes before the database, because FreeStatement reaches the engine through
    // DBHandle().
    FreeStatement();
    ReleaseDatabase();
    FDataLink->SetDataSource(nullptr);
}

void THLVQuery::SetDataSource(TDataSource* AValue)
{
    if (MasterChainReaches(this, AValue, &THLVQuery::DataSource))
        HLVDatabaseError(u"Circular datalinks are not allowed");
    FDataLink->SetDataSource(AValue);
}

void THLVQuery::SetSQL(const String& AValue)
{
    // Replacing "SELECT 1" by "SELECT 1 " returns here and keeps the old text. The second
    // condition lets a text of blanks only replace an empty one, although both trim to the same.
    if (TrimText(AValue) == TrimText(FSQL) && !(FSQL.empty() && !AValue.empty()))
        return;
    // Close has to come first, since Unprepare raises on an open query.
    Close();
    Unprepare();
    FSQL = AValue;
    Parse();
}

void THLVQuery::Parse()
{
    int32_t position = 1;
    std::vector<String> names;
    // The names are collected even when FParamCheck is off; FText is then still renewed, but
    // FParams stays as it was.
    FText = ScanSQLText(
        FSQL, position, nullptr, [&](const String& AName, THLVBaseObject*) { names.push_back(AName); }, false, 0,
        false, false);
    if (!FParamCheck)
        return;
    // One parameter per marker, in text order; the values of names that stay are kept.
    TParams old;
    // With old values x=5 and y=7 and a new text using :y and :z, y keeps 7 and z starts without a
    // value.
    old.Assign(FParams);
    FParams.Clear();
    for (const String& name : names) {
        TParam& param = FParams.AddParam();
        param.SetName(name);
        param.SetParamType(ptInput);
    }
    FParams.AssignValues(old);
}

void THLVQuery::SetRequestSensitive(bool AValue)
{
    if (AValue == FRequestSensitive)
        return;
    CheckInactive();
    FRequestSensitive = AValue;
}

void THLVQuery::SetRequestPlan(bool AValue)
{
    if (AValue == FRequestPlan)
        return;
    CheckInactive();
    FRequestPlan = AValue;
}

bool THLVQuery::Sensitive()
{
    bool live = false;
    // A failure in the engine call leaves the answer false.
    if (FStatement != nullptr)
        HLVGuard(amSwallow, [&] { live = FStatement->LiveResult(); });
    return live;
}

void THLVQuery::CheckInactive(bool AEngineError)
{
    if (!Active())
        return;
    // Prepare and Unprepare report an open query as EHLVError; the other callers get the dataset's
    // own error.
    if (AEngineError)
        throw EHLVError(9999, u"Cannot perform this operation on an open dataset");
    TDataSet::CheckInactive();
}

void THLVQuery::AcquireDatabase() { SetDBFlag(dbfPrepared, true); }

void THLVQuery::ReleaseDatabase() { SetDBFlag(dbfPrepared, false); }

void THLVQuery::PrepareStatement()
{
    // A statement already prepared is reused, so an open after Prepare fires no second pair of
    // prepare events.
    if (FStatement != nullptr)
        return;
    if (TrimText(FText).empty())
        throw EHLVError(9999, u"No SQL statement specified");
    AcquireDatabase();
    // The handlers are covered too: an exception from FAfterPrepare also frees the new statement
    // and lets the database go.
    try {
        if (FBeforePrepare)
            FBeforePrepare(this);
        HLVGuard(amRaise, [&] {
            FStatement = DBHandle()->PrepareStatement(FText);
            // The engine types the parameters it found, by position.
            SyncParamsFromValues(FParams, FStatement->ParamValues());
        });
        if (FAfterPrepare)
            FAfterPrepare(this);
    } catch (...) {
        FreeStatement();
        ReleaseDatabase();
        throw;
    }
}

void THLVQuery::FreeStatement()
{
    if (FStatement == nullptr)
        return;
    if (FBeforeUnprepare)
        FBeforeUnprepare(this);
    // The field is cleared before the engine call, so Prepared() is still true in FBeforeUnprepare
    // and false in FAfterUnprepare.
    THLVStatementManager* statement = FStatement;
    FStatement = nullptr;
    if (THLVDatabaseManager* database = DBHandle())
        HLVGuard(amSwallow, [&] { database->FreeStatementManager(statement); });
    if (FAfterUnprepare)
        FAfterUnprepare(this);
}

void THLVQuery::Prepare()
{
    CheckInactive(true);
    PrepareStatement();
    // Set only once preparation has succeeded.
    FExplicitlyPrepared = true;
}

void THLVQuery::Unprepare()
{
    CheckInactive(true);
    FExplicitlyPrepared = false;
    FreeStatement();
    ReleaseDatabase();
}

std::unique_ptr<THLVCursor> THLVQuery::Run()
{
    std::unique_ptr<THLVCursor> cursor;
    HLVGuard(amRaise, [&] {
        // The requests and input values must be in place before Execute; output values, plan and
        // counts are read after it.
        FStatement->WantLiveResult = FRequestSensitive;
        FStatement->WantConstrained = FConstrained;
        FStatement->WantExecutionPlan = FRequestPlan;
        FStatement->WantProgress = HasProgressHandler();
        FStatement->WantStatusMessages = HasStatusMessageHandler();
        FStatement->WantLogMessages = HasLogMessageHandler();
        InputParamsToValues(FParams, FStatement->ParamValues());
        WithEngineMessages([&] { cursor = FStatement->Execute(); });
        OutputValuesToParams(FParams, FStatement->ParamValues());
        FPlan = FStatement->ExecutionPlan();
        FRowsAffected = FStatement->AffectedRowCount();
        // An elapsed time of 1500 becomes 1.5 seconds.
        FExecutionTime = FStatement->ElapsedTime() / 1000.0;
        FExecutionResult = FStatement->StmtResult();
    });
    return cursor;
}

THLVCursor* THLVQuery::CreateDBHandle()
{
    if (TrimText(FSQL).empty())
        HLVDatabaseError(u"No SQL statement specified");
    PrepareStatement();
    std::unique_ptr<THLVCursor> cursor;
    try {
        // The parameters that no value was bound to take the master's fields of their names.
        if (TDataSet* master = FDataLink->DataSet(); master != nullptr && master->Active())
            for (int i = 0; i < FParams.Count(); ++i) {
                TParam& param = FParams[i];
                if (!param.Bound()) {
                    param.SetValue(master->FieldByName(param.Name()).AsVariant());
                    // SetValue is followed by clearing the bound mark, so the next open takes the
                    // master's value again. Otherwise a detail opened on master value 12 would
                    // keep 12 after the master moved to 13.
                    param.SetBound(false);
                }
            }
        cursor = Run();
    } catch (...) {
        // A failed open undoes only a preparation made for it; one made by Prepare stays usable.
        if (!FExplicitlyPrepared) {
            FreeStatement();
            ReleaseDatabase();
        }
        throw;
    }
    // Ownership of the cursor passes to the caller.
    return cursor.release();
}

void THLVQuery::DestroyHandle()
{
    // The base class lets go of the cursor before the statement that produced it is freed.
    THLVDataSet::DestroyHandle();
    if (!FExplicitlyPrepared) {
        FreeStatement();
        ReleaseDatabase();
    }
}

int32_t THLVQuery::ExecSQL()
{
    CheckInactive(false);
    if (TrimText(FSQL).empty())
        HLVDatabaseError(u"No SQL statement specified");
    // Unbound parameters are not filled from the master here, unlike on opening.
    PrepareStatement();
    std::unique_ptr<THLVCursor> cursor;
    try {
        cursor = Run();
    } catch (...) {
        if (!FExplicitlyPrepared) {
            FreeStatement();
            ReleaseDatabase();
        }
        throw;
    }
    // A statement that returns rows leaves the query open on them (closing ends a preparation made for it).
    if (cursor != nullptr) {
        OpenOnHandle(cursor.release());
        return FRowsAffected;
    }
    // Without a cursor no later close will follow, so a temporary preparation ends here.
    if (!FExplicitlyPrepared) {
        FreeStatement();
        ReleaseDatabase();
    }
    return FRowsAffected;
}

} // namespace hlv
