// The table manager of a local database's table: privilege checks, the referenced tables its foreign keys open,
// and the column, CHECK and trigger expressions evaluated by the session's evaluator.
#include "hlv/db/session/hlvlocaltablemgr.h"
#include "hlv/db/procedure/hlvproc_trigger.h"

#include <memory>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvschema.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/catalog/hlvtrigger.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/config/hlvprivgen.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"

namespace hlv {

// Ties a table's general manager to the local database and session that use it. The constructor
// installs the callbacks by which the base manager reaches other tables, switches users around
// triggers and runs their bodies and conditions; the overrides add privilege checks, expression
// evaluation and the handling of referenced tables. Those tables are worked out in
// InitializeObject, opened and closed by OpenReferencedObjects and CloseReferencedObjects, and
// reset in FinalizeObject. CheckPrivilege answers from kept fields where it can and leaves the
// real check, and the filling of those fields, to CheckPrivilegeHeld.
THLVLocalTableManager::THLVLocalTableManager(THLVLocalDatabaseManager* ADatabaseManager, THLVBaseTable* ATable)
    : THLVTableManager(ADatabaseManager, ATable), FLocalDatabase(ADatabaseManager)
{
    // Foreign keys reach the other tables of the same database, opened when needed.
    OnGetTableManager = [this](THLVBaseTable* AOther) -> THLVTableManager* {
        if (THLVTableManager* open = FLocalDatabase->FindTableManager(AOther))
            return open;
        // The lookup goes by name, the comparison by object: a table object that the schema does
        // not hold under its own name gets null instead of a manager.
        if (FLocalDatabase->FindSchemaTable(AOther->GetName()) != AOther)
            return nullptr;
        return FLocalDatabase->OpenTableManager(AOther);
    };
    // The push keeps the present user for the matching OnPopTriggerUser, so it has to come before
    // SetCurrentUser. Without a session both callbacks do nothing, which keeps them in balance.
    OnPushTriggerUser = [this](THLVUser* AOwner) {
        if (THLVLocalSessionManager* session = LocalSession()) {
            session->PushCurrentUser();
            session->SetCurrentUser(AOwner);
        }
    };
    OnPopTriggerUser = [this] {
        if (THLVLocalSessionManager* session = LocalSession())
            session->PopCurrentUser();
    };
    // Trigger bodies and WHEN conditions run through procedural execution (hlvproc_trigger.cpp).
    OnExecuteTrigger = [this](THLVTriggerCall& ACall) { ExecuteTriggerBody(*FLocalDatabase, *Table(), ACall); };
    OnTriggerCondition = [this](THLVTriggerCall& ACall) {
        return EvaluateTriggerCondition(*FLocalDatabase, *Table(), ACall);
    };
}

void THLVLocalTableManager::OpenObject()
{
    Table()->Columns().Compile();
    THLVTableManager::OpenObject();
}

void THLVLocalTableManager::CheckPrivilege(int32_t APrivilege, const String& AOperationText)
{
    THLVLocalSessionManager* session = LocalSession();
    if (session == nullptr)
        return;
    // A privilege found held stays held while no privilege and no role grant changed (a row change asks once a
    // row: the kept answer is asked here, the check itself made apart).
    THLVUser* user = session->CurrentUser();
    THLVConfig* config = session->Config();
    // One bit stands for one privilege: 3 gives 1u << 3 = 8. A number below 0 or above 31 gives 0,
    // which matches no kept answer and is not kept, so such a privilege goes to the full check at
    // each call.
    const uint32_t bit = APrivilege >= 0 && APrivilege < 32 ? 1u << APrivilege : 0;
    // The kept user and table are bare addresses, compared and not followed; the ID is compared as
    // well, since an address can be used again for another user object. A null configuration
    // counts as generation 0.
    if (bit != 0 && (FPassedPrivileges & bit) != 0 && user != nullptr && user == FPassedUser &&
        user->ID() == FPassedUserID && Table() == FPassedTable && PrivilegeGeneration() == FPassedGeneration &&
        (config != nullptr ? config->RoleGrantGeneration() : 0) == FPassedRoleGrants)
        return;
    CheckPrivilegeHeld(*session, APrivilege, AOperationText);
}

[[gnu::noinline]] void THLVLocalTableManager::CheckPrivilegeHeld(THLVLocalSessionManager& ASession, int32_t APrivilege,
                                                                 const String& AOperationText)
{
    THLVUser* user = ASession.CurrentUser();
    THLVConfig* config = ASession.Config();
    const uint64_t generation = PrivilegeGeneration();
    const uint64_t roleGrants = config != nullptr ? config->RoleGrantGeneration() : 0;
    const uint32_t bit = APrivilege >= 0 && APrivilege < 32 ? 1u << APrivilege : 0;
    // The system user leaves before the kept fields are touched, so work done as that user, as in
    // OpenReferencedObjects, does not discard what was kept for the ordinary user.
    if (ASession.IsSystemUser())
        return;
    ASession.CheckUserPrivilege(Table(), APrivilege, AOperationText);
    // (Kept only where the table's privileges follow the session's configuration's role grants; the counts were
    // read before the check, so a change made meanwhile makes the next check work it out again.)
    if (user == nullptr || bit == 0 || config == nullptr || ConfigRootOf(Table()) != config)
        return;
    // The bits hold for one user, table and pair of generations together. If bits 2 and 8 were
    // kept at generation 5 and the count is now 6, both are cleared and only the bit just checked
    // is set.
    if (user != FPassedUser || user->ID() != FPassedUserID || Table() != FPassedTable ||
        generation != FPassedGeneration || roleGrants != FPassedRoleGrants) {
        FPassedUser = user;
        FPassedUserID = user->ID();
        FPassedTable = Table();
        FPassedGeneration = generation;
        FPassedRoleGrants = roleGrants;
        FPassedPrivileges = 0;
    }
    FPassedPrivileges |= bit;
}

// InitializeObject, FinalizeObject and the opening and closing of referenced tables all ask this,
// so their steps match only while neither flag changes between them.
bool THLVLocalTableManager::OpensReferencedTables() const
{
    return !Table()->Maintaining() && !Table()->BatchOperation();
}

void THLVLocalTableManager::InitializeObject()
{
    if (OpensReferencedTables())
        Table()->SetupConstraintTables();
}

void THLVLocalTableManager::FinalizeObject()
{
    if (OpensReferencedTables())
        Table()->ResetConstraintTables();
}

void THLVLocalTableManager::OpenReferencedObjects()
{
    THLVBaseTable* table = Table();
    if (!OpensReferencedTables() || !table->HasConstraintTables())
        return;
    THLVLocalSessionManager* session = LocalSession();
    // The guard's destructor gives the user back on return and on an exception alike. Where there
    // is no session or configuration nothing is pushed, and Session is set to null so that nothing
    // is popped.
    struct TSystemUser {
        THLVLocalSessionManager* Session;
        explicit TSystemUser(THLVLocalSessionManager* ASession) : Session(ASession)
        {
            if (Session != nullptr && Session->Config() != nullptr) {
                Session->PushCurrentUser();
                Session->SetCurrentUser(Session->Config()->SystemUser());
            } else
                Session = nullptr;
        }
        ~TSystemUser()
        {
            if (Session != nullptr)
                Session->PopCurrentUser();
        }
    } systemUser(session);
    THLVReferencedTables& tables = table->ConstraintTables();
    THLVSchemaObjectManagers& managers = FLocalDatabase->TableManagers();
    // Declared outside the try so that the handler knows how far the loop got: a failure at index
    // 2 leaves opened at 2, and indexes 1 and 0 are closed. Skipped tables are counted too, but
    // CloseReferencedTable skips them as well.
    int32_t opened = 0;
    try {
        for (; opened < tables.Count(); ++opened) {
            THLVBaseTable* other = tables.GetTable(opened);
            if (other->Maintenance())
                continue;
            THLVLockType lockType = other->AlteringConstraint() ? ltExclusive : ltShared;
            // A table already held exclusively is opened with no further lock, even when its
            // constraint is being altered.
            if (LockStateIncluded(other->LockState(), lsExclusiveLocked))
                lockType = ltNone;
            managers.Open(other, lockType);
        }
    } catch (...) {
        // An error while closing is swallowed, so that the other tables are still closed and the
        // throw below passes on the error that stopped the opening.
        for (int32_t i = opened - 1; i >= 0; --i)
            try {
                CloseReferencedTable(tables.GetTable(i));
            } catch (...) {
            }
        throw;
    }
}

void THLVLocalTableManager::CloseReferencedObjects()
{
    THLVBaseTable* table = Table();
    if (!OpensReferencedTables() || !table->HasConstraintTables())
        return;
    THLVReferencedTables& tables = table->ConstraintTables();
    for (int32_t i = tables.Count() - 1; i >= 0; --i)
        CloseReferencedTable(tables.GetTable(i));
}

void THLVLocalTableManager::CloseReferencedTable(THLVBaseTable* ATable)
{
    if (ATable->Maintenance())
        return;
    if (THLVSchemaObjectManager* manager = FLocalDatabase->TableManagers().Get(ATable, false))
        manager->Close(false, false, true);
}

bool THLVLocalTableManager::JoinsTransaction() { return FLocalDatabase->TableJoinsTransaction(Table()); }

THLVLocalTableManagers::THLVLocalTableManagers(THLVLocalDatabaseManager* ADatabaseManager)
    : THLVSchemaObjectManagers(ADatabaseManager), FLocalDatabase(ADatabaseManager)
{
}

THLVSchemaObjectManager* THLVLocalTableManagers::CreateManager(THLVPrivilegedSchemaObject* ASchemaObject)
{
    // The smart pointer frees the manager if setting the lock manager throws; after the release it
    // belongs to the caller.
    auto manager = std::make_unique<THLVLocalTableManager>(FLocalDatabase, static_cast<THLVBaseTable*>(ASchemaObject));
    manager->SetLockManager(FLocalDatabase->LockManager());
    return manager.release();
}

// (The database's own session: its session manager is that same object, and asking the database costs no dynamic
// cast, which every row change's privilege check would pay.)
THLVLocalSessionManager* THLVLocalTableManager::LocalSession() const { return FLocalDatabase->LocalSession(); }

void THLVLocalTableManager::EvaluateColumnExpression(THLVRowValues& ARowValues, THLVExprToken* AExpression,
                                                     THLVValue* ATarget)
{
    if (AExpression == nullptr)
        return;
    THLVLocalSessionManager* session = LocalSession();
    if (session == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"Expressions of a table need a local session"});
    session->Evaluator().EvaluateRowExpression(AExpression, ARowValues, hlv::toInsertRow, ATarget, FLocalDatabase);
}

void THLVLocalTableManager::EvaluateCheckExpression(THLVRowValues& ARowValues, THLVConstraint* AConstraint,
                                                    THLVValue& AResult)
{
    THLVCheckExpr* check = AConstraint->CheckExpr();
    // With no check or an empty one AResult is not written, so it keeps the value the caller gave
    // it.
    if (check == nullptr || check->Expression().empty())
        return;
    if (!check->Compiled())
        AConstraint->Compile();
    if (check->Tokens() == nullptr)
        RaiseMetadataError(FormatText(u"The check constraint %s cannot be evaluated", {AConstraint->GetName()}));
    THLVLocalSessionManager* session = LocalSession();
    if (session == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"Expressions of a table need a local session"});
    session->Evaluator().EvaluateRowExpression(check->Tokens(), ARowValues, hlv::toVerifyRow, &AResult, FLocalDatabase);
}

} // namespace hlv
