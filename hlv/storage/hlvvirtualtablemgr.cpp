// Row changes as statements and cursors make them: the read-only check, the row lock of updates and deletes, and the
// table's BEFORE, AFTER and ERROR triggers around the physical row change, with the old row of each update or
// delete kept for its triggers (nested changes of the same table get their own).
#include "hlv/storage/hlvvirtualtablemgr.h"

#include <functional>

#include "hlv/catalog/hlvtable.h"
#include "hlv/catalog/hlvtrigger.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvlogmgr.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/common/hlvstring.h"
#include "hlv/config/hlvauth.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/storage/hlvrowset.h"

namespace hlv {

namespace {

// The function code under which a failing trigger is written to the engine's event log.
constexpr int32_t ExecuteTriggerFunctionCode = 153;

// These values are multiplied by 4 in FiringList and added to the kind of change, so they must
// stay 0, 1 and 2 for the cases there to match.
constexpr int32_t TimeBefore = 0;
constexpr int32_t TimeAfter = 1;
constexpr int32_t TimeError = 2;

// The firing list of one action time and one kind of row change (insert, update, delete, load): only that one is
// looked up, as a row change asks twice a row.
THLVReferencedTriggers& FiringList(THLVTriggers& ATriggers, int32_t ATime, int32_t AKind)
{
    // Four kinds per action time, numbered insert 0, update 1, delete 2, load 3. An AFTER trigger
    // of an update gives 1 * 4 + 1 = 5, and an ERROR trigger of a load gives 2 * 4 + 3 = 11, which
    // falls to the default. The operation codes passed as AKind must keep this order.
    switch (ATime * 4 + AKind) {
    case 0: return ATriggers.BeforeInsertTriggers();
    case 1: return ATriggers.BeforeUpdateTriggers();
    case 2: return ATriggers.BeforeDeleteTriggers();
    case 3: return ATriggers.BeforeLoadTriggers();
    case 4: return ATriggers.AfterInsertTriggers();
    case 5: return ATriggers.AfterUpdateTriggers();
    case 6: return ATriggers.AfterDeleteTriggers();
    case 7: return ATriggers.AfterLoadTriggers();
    case 8: return ATriggers.ErrorInsertTriggers();
    case 9: return ATriggers.ErrorUpdateTriggers();
    case 10: return ATriggers.ErrorDeleteTriggers();
    default: return ATriggers.ErrorLoadTriggers();
    }
}

} // namespace

// ---- Trigger states ------------------------------------------------------------------------------------------------------

THLVTriggerState::THLVTriggerState(THLVVirtualTableManager* AOwner) : FOwner(AOwner) {}

THLVTriggerState::~THLVTriggerState() = default;

// Takes a private copy of the stored row. It has to run before the physical change, as a delete
// leaves no row to read and an update overwrites the old values.
void THLVTriggerState::Initialize(int32_t AExistingRowNumber)
{
    THLVRowsetManager* rows = FOwner->GetRowsetManager();
    FOldRow = rows->CreateNewRow();
    FOldRowValues = std::make_unique<THLVRowsetRowValues>(rows, false);
    // The old values are the whole stored row (the bodies that would name only some OLDROW columns are not parsed
    // into column lists yet, so every column is given).
    FOwner->GetRowByNumber(AExistingRowNumber, *FOldRow);
    // The values get a plain pointer while FOldRow keeps ownership, so the row must stay in place
    // for as long as triggers read the old values.
    FOldRowValues->SetRow(FOldRow.get());
}

THLVRowValues* THLVTriggerState::OldRowValues() const { return FOldRowValues.get(); }

// ---- The manager --------------------------------------------------------------------------------------------------------

THLVVirtualTableManager::THLVVirtualTableManager(THLVDatabaseManager* ADatabaseManager,
                                                 THLVVirtualTable* AVirtualTable)
    : THLVSchemaObjectManager(ADatabaseManager, AVirtualTable), FVirtualTable(AVirtualTable)
{
}

THLVVirtualTableManager::~THLVVirtualTableManager() = default;

bool THLVVirtualTableManager::HasTriggers() const { return FVirtualTable->Triggers().Count() > 0; }

// The last state belongs to the innermost change, so a nested change of the same table sees its
// own old row. Null means that no state was pushed, as on a table without triggers. The pointer
// dies with the matching PopTriggerState.
THLVRowValues* THLVVirtualTableManager::TriggerOldRowValues() const
{
    return FTriggerStates.empty() ? nullptr : FTriggerStates.back()->OldRowValues();
}

void THLVVirtualTableManager::PushTriggerState(int32_t AExistingRowNumber)
{
    // Without triggers nobody would read the old row, so the copy is saved. PopTriggerState asks
    // the same question, which keeps the two calls in step.
    if (!HasTriggers())
        return;
    CreateNavigators();
    auto state = std::make_unique<THLVTriggerState>(this);
    state->Initialize(AExistingRowNumber);
    FTriggerStates.push_back(std::move(state));
}

void THLVVirtualTableManager::PopTriggerState()
{
    if (HasTriggers() && !FTriggerStates.empty())
        FTriggerStates.pop_back();
}

void THLVVirtualTableManager::CheckReadOnly(const String& AOperationText)
{
    // System objects pass even when they are marked read-only.
    if (FVirtualTable->ReadOnly() && !FVirtualTable->SystemObject())
        RaiseError(HLV_ERROR_READ_ONLY, HLV_MSG_READ_ONLY, {FVirtualTable->GetTypeName(), FVirtualTable->GetName(), AOperationText});
}

// Returns whether the trigger ran, which is not the same as success: a failure leaves as an
// exception. A disabled trigger, an update that touches none of the listed columns and a false
// condition all give false.
bool THLVVirtualTableManager::ExecuteTrigger(THLVTrigger* ATrigger, int32_t AOperation, THLVRowValues* AOldRowValues,
                                             THLVRowValues* ANewRowValues, const EHLVException* AError, bool& AAborted,
                                             bool& ARetry)
{
    // Cleared first, so the early returns below leave no answer from an earlier trigger behind.
    AAborted = false;
    ARetry = false;
    if (!ATrigger->Enabled())
        return false;
    try {
        THLVTriggerColumns& columns = ATrigger->TriggerColumns();
        // The column list matters for updates alone, and a trigger with an empty list fires
        // whichever columns changed. An ERROR trigger that has a list does not fire for an update.
        if (AOperation == toUpdateRow && columns.Count() > 0) {
            if (ATrigger->ActionTime() == HLV_TRIGGER_ERROR)
                return false;
            // A BEFORE trigger looks at the pending Modified mark, while an AFTER trigger looks at
            // LastModified because UpdateRow has already run by then.
            const bool after = ATrigger->ActionTime() == HLV_TRIGGER_AFTER;
            bool fires = false;
            for (int32_t i = 0; i < columns.Count() && !fires; ++i) {
                THLVColumn* column = columns.GetTriggerColumn(i)->Column();
                // An entry without a column, or a call without new values, counts as unchanged and
                // cannot make the trigger fire.
                if (column == nullptr || ANewRowValues == nullptr)
                    continue;
                THLVRowValue* value = ANewRowValues->RowValue(column->Position());
                if (!(after ? value->LastModified() : value->Modified()))
                    continue;
                // Being assigned is not enough, the value must also differ from the old one under
                // the column's collation. Setting 5 over 5 is passed over, setting 6 over 5 fires,
                // and the first such column ends the search. Without an old row the mark alone
                // decides.
                fires = AOldRowValues == nullptr ||
                        value->Compare(*AOldRowValues->Items(column->Position()), 0, false, column->Collation()) != 0;
            }
            if (!fires)
                return false;
        }
        // The call carries the data to the handlers and brings their answer back: Retry and
        // Aborted are read from it once the body has run.
        THLVTriggerCall call;
        call.Trigger = ATrigger;
        call.Operation = AOperation;
        call.OldRowValues = AOldRowValues;
        call.NewRowValues = ANewRowValues;
        call.Error = AError;
        // The condition is looked at after the column test, so an update of unrelated columns does
        // not pay for evaluating it.
        if (!ATrigger->ConditionExpr().Expression().empty() && OnTriggerCondition && !OnTriggerCondition(call))
            return false;
        if (OnExecuteTrigger)
            OnExecuteTrigger(call);
        ARetry = call.Retry;
        AAborted = call.Aborted;
        return true;
    } catch (const EHLVException& AFailure) {
        // A row lock failure is passed on without a log entry. Other engine errors, including
        // those raised by the condition, are logged and then rethrown for RunWithTriggers to
        // handle.
        if (AFailure.ErrorCode() != HLV_ERROR_ROW_LOCK)
            SessionManager()->LogEvent(lcError, ExecuteTriggerFunctionCode, AFailure.ErrorCode(), AFailure.ErrorMsg());
        throw;
    } catch (const std::exception& AFailure) {
        SessionManager()->LogEvent(lcError, ExecuteTriggerFunctionCode, 9999, UTF8ToString(AFailure.what()));
        throw;
    }
}

// Runs the triggers of one time and kind in list order, until one aborts or, for ERROR triggers,
// asks for a retry. AAnyFired reports whether at least one really ran, so a list of disabled
// triggers leaves it false.
void THLVVirtualTableManager::ExecuteTriggerList(int32_t ATime, const EHLVException* AError, THLVRowValues* AOldRowValues,
                                                 THLVRowValues* ANewRowValues, int32_t AOperation, int32_t ALoadOperation,
                                                 bool& AAborted, bool& ARetry, bool& AAnyFired)
{
    AAborted = false;
    ARetry = false;
    AAnyFired = false;
    THLVTriggers& triggers = FVirtualTable->Triggers();
    // An operation outside the four kinds is treated as an insert, which keeps the index in
    // FiringList between 0 and 11.
    const int32_t kind = AOperation >= toInsertRow && AOperation <= toLoadRow ? AOperation : toInsertRow;
    THLVReferencedTriggers& list = FiringList(triggers, ATime, kind);
    // Leaving here comes before the progress and user calls, so there is nothing to undo.
    if (list.Count() == 0)
        return;
    // A load picks its triggers from the load list, but they are told the operation in
    // ALoadOperation. With toUpdateRow there, the column lists of load triggers are applied as for
    // an update.
    const int32_t seen = AOperation == toLoadRow ? ALoadOperation : AOperation;
    THLVSessionManager* session = SessionManager();
    session->StartProgress();
    // Asked once, so that a user is popped only if one was pushed. The bodies run under the
    // table's owner rather than the user who made the change.
    const bool switchUser = static_cast<bool>(OnPushTriggerUser);
    if (switchUser)
        OnPushTriggerUser(FVirtualTable->Owner());
    try {
        for (int32_t i = 0; i < list.Count(); ++i) {
            bool aborted = false;
            bool retry = false;
            if (ExecuteTrigger(list.GetTrigger(i), seen, AOldRowValues, ANewRowValues, AError, aborted, retry))
                AAnyFired = true;
            AAborted = aborted;
            // A retry request counts only from an ERROR trigger; BEFORE and AFTER triggers cannot
            // repeat the change.
            ARetry = ATime == TimeError && retry;
            if (aborted || ARetry)
                break;
        }
    } catch (...) {
        // The user and the progress are restored in reverse order before the error goes on, or the
        // session would continue as the table's owner.
        if (switchUser && OnPopTriggerUser)
            OnPopTriggerUser();
        session->EndProgress();
        throw;
    }
    if (switchUser && OnPopTriggerUser)
        OnPopTriggerUser();
    session->EndProgress();
}

void THLVVirtualTableManager::ExecuteBeforeTriggers(THLVRowValues* AOldRowValues, THLVRowValues* ANewRowValues,
                                                    bool& AAborted, int32_t AOperation, int32_t ALoadOperation)
{
    bool retry = false, fired = false;
    ExecuteTriggerList(TimeBefore, nullptr, AOldRowValues, ANewRowValues, AOperation, ALoadOperation, AAborted, retry,
                       fired);
}

void THLVVirtualTableManager::ExecuteAfterTriggers(THLVRowValues* AOldRowValues, THLVRowValues* ANewRowValues,
                                                   bool& AAborted, int32_t AOperation, int32_t ALoadOperation)
{
    bool retry = false, fired = false;
    ExecuteTriggerList(TimeAfter, nullptr, AOldRowValues, ANewRowValues, AOperation, ALoadOperation, AAborted, retry,
                       fired);
}

bool THLVVirtualTableManager::ExecuteErrorTriggers(const EHLVException& AError, THLVRowValues* AOldRowValues,
                                                   THLVRowValues* ANewRowValues, int32_t AOperation, int32_t ALoadOperation,
                                                   bool& AAborted, bool& ARetry)
{
    bool fired = false;
    ExecuteTriggerList(TimeError, &AError, AOldRowValues, ANewRowValues, AOperation, ALoadOperation, AAborted, ARetry,
                       fired);
    // RunWithTriggers rethrows the error when this is false, as then no trigger has dealt with it.
    return fired;
}

// Returns true once the change itself has gone through, even if an AFTER trigger then aborts,
// since nothing here undoes it. A BEFORE trigger that aborts the first attempt gives false without
// calling AChange.
bool THLVVirtualTableManager::RunWithTriggers(int32_t AOperation, THLVRowValues* AOldRowValues,
                                              THLVRowValues* ANewRowValues, const std::function<void()>& AChange)
{
    // A table without triggers has none to fire before, after or on an error of the change.
    if (FVirtualTable->Triggers().Count() == 0) {
        AChange();
        return true;
    }
    bool result = false;
    bool retry = true;
    int32_t retries = 0;
    // One pass is one full attempt, so a retry runs the BEFORE triggers again as well as the
    // change. A pass that nobody asks to repeat ends the loop.
    while (retry) {
        retry = false;
        bool aborted = false;
        try {
            ExecuteBeforeTriggers(AOldRowValues, ANewRowValues, aborted, AOperation, AOperation);
            if (aborted)
                break;
            AChange();
            // Set ahead of the AFTER triggers, so their abort or error does not hide that the row
            // was changed.
            result = true;
            ExecuteAfterTriggers(AOldRowValues, ANewRowValues, aborted, AOperation, AOperation);
            if (aborted)
                break;
        } catch (const EHLVException& AError) {
            // A retry past the limit leaves the error to the caller: an ERROR trigger that always asks again must
            // not hold the session for ever.
            if (retries >= FMaxTriggerRetries)
                throw;
            bool errorAborted = false;
            // The error is kept from the caller only if an ERROR trigger ran. With a limit of 3,
            // three failures can be answered by a retry and the fourth is rethrown above without
            // asking the triggers, which makes four attempts at most.
            if (!ExecuteErrorTriggers(AError, AOldRowValues, ANewRowValues, AOperation, AOperation, errorAborted,
                                      retry))
                throw;
            if (errorAborted)
                break;
            if (retry)
                ++retries;
        }
    }
    return result;
}

bool THLVVirtualTableManager::Insert(THLVRowValues& ANewRowValues, int32_t& ANewRowNumber, int32_t& ANewRowVersion,
                                     int32_t& ANewRowUpdateCounter, bool AKeepExistingValues)
{
    // (The operation's text is made once: every row inserted passes here.)
    static const String operation(u"INSERT");
    CheckReadOnly(operation);
    CheckPrivilege(HLV_PRIVILEGE_INSERT, operation);
    // A table without triggers has nothing to run around the change (RunWithTriggers would call it as it is).
    if (!HasTriggers()) {
        InsertRow(ANewRowValues, ANewRowNumber, ANewRowVersion, ANewRowUpdateCounter, AKeepExistingValues);
        return true;
    }
    // (Passed by reference: a std::function holding the lambda itself would allocate it for every row.)
    const auto insert = [&] {
        InsertRow(ANewRowValues, ANewRowNumber, ANewRowVersion, ANewRowUpdateCounter, AKeepExistingValues);
    };
    // An insert has no old row, so its triggers get null for it. InsertRow sets the row number,
    // version and counter through the references, before the AFTER triggers run.
    return RunWithTriggers(toInsertRow, nullptr, &ANewRowValues, std::cref(insert));
}

bool THLVVirtualTableManager::Update(THLVBaseObject* AExistingRowOwner, THLVRowValues& AExistingRowValues,
                                     int32_t AExistingRowNumber, int32_t AExistingRowVersion,
                                     int32_t& AExistingRowUpdateCounter)
{
    CheckReadOnly(u"UPDATE");
    CheckPrivilege(HLV_PRIVILEGE_UPDATE, u"UPDATE");
    // An update that changes nothing ends before any lock or trigger, but after the checks, so a
    // read-only table or a missing privilege is still reported.
    if (!AExistingRowValues.Modified())
        return false;
    CreateNavigators();
    const int32_t rowID = AExistingRowValues.Items(0)->AsInteger();
    bool locked = false;
    // The lock is taken here under the optimistic protocol alone. Otherwise the row is just
    // refreshed and locked stays false, so RunOnStoredRow does not release a lock that this call
    // did not take.
    if (SessionManager()->RowLockProtocol() == rpOptimistic)
        locked = LockAndRefresh(AExistingRowOwner, AExistingRowNumber, AExistingRowVersion, AExistingRowUpdateCounter,
                                rowID, false, false, true);
    else
        Refresh(AExistingRowNumber, AExistingRowVersion, AExistingRowUpdateCounter, rowID, false, false);
    // Both the old row copied for the triggers and the change itself come after the refresh, so
    // they start from the current stored row.
    return RunOnStoredRow(toUpdateRow, AExistingRowNumber, locked, &AExistingRowValues, [&] {
        UpdateRow(AExistingRowValues, AExistingRowNumber, AExistingRowVersion, AExistingRowUpdateCounter);
    });
}

bool THLVVirtualTableManager::Delete(THLVBaseObject* AExistingRowOwner, THLVRowValues& AExistingRowValues,
                                     int32_t AExistingRowNumber, int32_t AExistingRowVersion,
                                     int32_t& AExistingRowUpdateCounter)
{
    CheckReadOnly(u"DELETE");
    CheckPrivilege(HLV_PRIVILEGE_DELETE, u"DELETE");
    CreateNavigators();
    const int32_t rowID = AExistingRowValues.Items(0)->AsInteger();
    // Unlike Update, a delete asks for the lock whatever the protocol is.
    const bool locked = LockAndRefresh(AExistingRowOwner, AExistingRowNumber, AExistingRowVersion,
                                       AExistingRowUpdateCounter, rowID, false, true, true);
    // The stored row goes: the navigator stands on it again after the triggers.
    return RunOnStoredRow(toDeleteRow, AExistingRowNumber, locked, nullptr, [&] {
        DeleteRow(AExistingRowValues, AExistingRowNumber, AExistingRowVersion, AExistingRowUpdateCounter);
    });
}

// Wraps the change of an existing row: the old row is kept first, then the triggers and the change
// run, and finally the old row is dropped and the lock released.
bool THLVVirtualTableManager::RunOnStoredRow(int32_t AOperation, int32_t AExistingRowNumber, bool ALocked,
                                             THLVRowValues* ANewRowValues, const std::function<void()>& AChange)
{
    // The lock goes last, so the row stays locked until its triggers are done.
    const auto finish = [&] {
        PopTriggerState();
        if (ALocked)
            Unlock(AExistingRowNumber);
    };
    bool result = false;
    try {
        // Inside the try, so that a failure to read the old row still releases the lock.
        PushTriggerState(AExistingRowNumber);
        result = RunWithTriggers(AOperation, TriggerOldRowValues(), ANewRowValues, AChange);
    } catch (...) {
        try {
            finish();
        } catch (...) {
            // The change's own error is the one reported.
        }
        throw;
    }
    // Outside the try, so an error raised while finishing reaches the caller and does not start
    // the clean-up a second time.
    finish();
    return result;
}

} // namespace hlv
