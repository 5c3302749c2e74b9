// The open table or view as the rest of the engine sees it: cursors, statements and loads of published updates
// change rows through Insert, Update and Delete, which check that the table may be written and that the current
// user may do so, and wrap the physical row change of the kind of table in the table's BEFORE, AFTER and ERROR
// triggers. For updates and deletes a trigger state gives the triggers the row's old values; a change that a trigger
// makes to the same table gets its own state, and the interrupted change finds its own again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hlv/storage/hlvschemaobjmgr.h"

namespace hlv {

class EHLVException;
class THLVRowValues;
class THLVRowsetManager;
class THLVRowsetRow;
class THLVRowsetRowValues;
class THLVTrigger;
class THLVUser;
class THLVVirtualTable;
class THLVVirtualTableManager;

// The old row of one update or delete in progress, read from the stored row when the change starts.
class THLVTriggerState {
public:
    explicit THLVTriggerState(THLVVirtualTableManager* AOwner);
    ~THLVTriggerState();
    THLVTriggerState(const THLVTriggerState&) = delete;
    THLVTriggerState& operator=(const THLVTriggerState&) = delete;

    // The stored row ARowNumber becomes the old row (all NULL when it cannot be read).
    void Initialize(int32_t AExistingRowNumber);
    THLVRowValues* OldRowValues() const;

private:
    THLVVirtualTableManager* FOwner;
    std::unique_ptr<THLVRowsetRow> FOldRow;
    std::unique_ptr<THLVRowsetRowValues> FOldRowValues;
};

class THLVVirtualTableManager : public THLVSchemaObjectManager {
public:
    THLVVirtualTableManager(THLVDatabaseManager* ADatabaseManager, THLVVirtualTable* AVirtualTable);
    ~THLVVirtualTableManager() override;

    THLVVirtualTable* VirtualTable() const { return FVirtualTable; }

    // ---- What each kind of table answers ---------------------------------------------------------------------------
    virtual THLVRowsetManager* GetRowsetManager() const = 0;
    // The stored row ARowNumber assigned to ARow; false past the last row.
    virtual bool GetRowByNumber(int32_t ARowNumber, THLVRowsetRow& ARow) = 0;
    // The physical row changes (keys, constraints, the write).
    virtual void InsertRow(THLVRowValues& ANewRowValues, int32_t& ANewRowNumber, int32_t& ANewRowVersion,
                           int32_t& ANewRowUpdateCounter, bool AKeepExistingValues) = 0;
    virtual void UpdateRow(THLVRowValues& AExistingRowValues, int32_t AExistingRowNumber, int32_t AExistingRowVersion,
                           int32_t& AExistingRowUpdateCounter) = 0;
    virtual void DeleteRow(THLVRowValues& AExistingRowValues, int32_t AExistingRowNumber, int32_t AExistingRowVersion,
                           int32_t& AExistingRowUpdateCounter) = 0;
    // Row locks and refresh (1005 to 1012).
    virtual void Refresh(int32_t ARowNumber, int32_t ARowVersion, int32_t ARowUpdateCounter, int32_t ARowID,
                         bool ASkipRowModifiedCheck, bool AForceRowModifiedCheck) = 0;
    virtual bool LockAndRefresh(THLVBaseObject* ARowOwner, int32_t ARowNumber, int32_t ARowVersion,
                                int32_t ARowUpdateCounter, int32_t ARowID, bool ASkipRowModifiedCheck,
                                bool AForceRowModifiedCheck, bool AKeepTransactionLock) = 0;
    virtual void Unlock(int32_t ARowNumber) = 0;
    // Row access ready for an update or delete (navigators and key buffers).
    virtual void CreateNavigators() {}

    // ---- Row changes with triggers ---------------------------------------------------------------------------------
    // The operation a trigger sees: 0 insert, 1 update, 2 delete, 3 load of published updates.
    enum THLVTableOperation : int32_t { toInsertRow, toUpdateRow, toDeleteRow, toLoadRow };
    // One run of one trigger: the hooks read the trigger, the operation, the old and new values (either may be
    // nullptr) and the error (ERROR triggers only), and set Aborted or Retry as the body asked.
    struct THLVTriggerCall {
        THLVTrigger* Trigger = nullptr;
        int32_t Operation = toInsertRow;
        THLVRowValues* OldRowValues = nullptr;
        THLVRowValues* NewRowValues = nullptr;
        const EHLVException* Error = nullptr;
        bool Aborted = false;
        bool Retry = false;
    };
    // The WHEN condition (answers whether the trigger fires; without a handler it holds) and the body: the
    // evaluator supplies both, tests hook them.
    std::function<bool(THLVTriggerCall&)> OnTriggerCondition;
    std::function<void(THLVTriggerCall&)> OnExecuteTrigger;
    // Triggers run with the rights of the table's owner: the session makes it the current user around each list.
    std::function<void(THLVUser*)> OnPushTriggerUser;
    std::function<void()> OnPopTriggerUser;
    // How often ERROR triggers may ask for the same change to be tried again; past it the error passes on.
    int32_t MaxTriggerRetries() const { return FMaxTriggerRetries; }
    void SetMaxTriggerRetries(int32_t AValue) { FMaxTriggerRetries = AValue; }

    // The row changes as statements and cursors make them: the read-only and privilege checks (403, 503), then the
    // BEFORE triggers (which may abort), the row change, the AFTER triggers; an engine error is offered to the ERROR
    // triggers, which swallow it, abort or retry. True when the row was stored, changed or deleted. An update that
    // changes no value does nothing. Update and Delete lock the row (optimistic protocol: LockAndRefresh;
    // pessimistic: the cursor holds it) and give the triggers the stored row as the old values.
    bool Insert(THLVRowValues& ANewRowValues, int32_t& ANewRowNumber, int32_t& ANewRowVersion,
                int32_t& ANewRowUpdateCounter, bool AKeepExistingValues);
    bool Update(THLVBaseObject* AExistingRowOwner, THLVRowValues& AExistingRowValues, int32_t AExistingRowNumber,
                int32_t AExistingRowVersion, int32_t& AExistingRowUpdateCounter);
    bool Delete(THLVBaseObject* AExistingRowOwner, THLVRowValues& AExistingRowValues, int32_t AExistingRowNumber,
                int32_t AExistingRowVersion, int32_t& AExistingRowUpdateCounter);
    // 403 "The <type> <name> is read-only and this operation cannot be performed (<operation>)" for a read-only
    // table that is not a system object.
    void CheckReadOnly(const String& AOperationText);
    // One list of triggers (by operation; the load list shows ALoadOperation to its triggers). BEFORE and AFTER
    // stop after an abort; ERROR stops after an abort or a retry and answers whether any of its triggers fired.
    void ExecuteBeforeTriggers(THLVRowValues* AOldRowValues, THLVRowValues* ANewRowValues, bool& AAborted,
                               int32_t AOperation, int32_t ALoadOperation);
    void ExecuteAfterTriggers(THLVRowValues* AOldRowValues, THLVRowValues* ANewRowValues, bool& AAborted,
                              int32_t AOperation, int32_t ALoadOperation);
    bool ExecuteErrorTriggers(const EHLVException& AError, THLVRowValues* AOldRowValues, THLVRowValues* ANewRowValues,
                              int32_t AOperation, int32_t ALoadOperation, bool& AAborted, bool& ARetry);
    // The old values of the update or delete in progress (nullptr when none).
    THLVRowValues* TriggerOldRowValues() const;

protected:
    // The trigger states go (the table closing).
    void FreeTriggerStates() { FTriggerStates.clear(); }

private:
    THLVVirtualTable* FVirtualTable;
    // The state of the change in progress last, those it interrupted before it.
    std::vector<std::unique_ptr<THLVTriggerState>> FTriggerStates;
    int32_t FMaxTriggerRetries = 100;
    bool HasTriggers() const;
    void PushTriggerState(int32_t AExistingRowNumber);
    void PopTriggerState();
    // The pass loop shared by the three operations: AChange is the row change between the two trigger lists.
    bool RunWithTriggers(int32_t AOperation, THLVRowValues* AOldRowValues, THLVRowValues* ANewRowValues,
                         const std::function<void()>& AChange);
    void ExecuteTriggerList(int32_t ATime, const EHLVException* AError, THLVRowValues* AOldRowValues,
                            THLVRowValues* ANewRowValues, int32_t AOperation, int32_t ALoadOperation, bool& AAborted,
                            bool& ARetry, bool& AAnyFired);
    bool ExecuteTrigger(THLVTrigger* ATrigger, int32_t AOperation, THLVRowValues* AOldRowValues,
                        THLVRowValues* ANewRowValues, const EHLVException* AError, bool& AAborted, bool& ARetry);
    // Runs the change of Update or Delete with the row's trigger state, releasing the lock it placed on every way out.
    bool RunOnStoredRow(int32_t AOperation, int32_t AExistingRowNumber, bool ALocked, THLVRowValues* ANewRowValues,
                        const std::function<void()>& AChange);
};

} // namespace hlv
