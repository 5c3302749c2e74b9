/*
 * Ties a dataset to a database that it opens on demand and gives back when no longer needed. The
 * reasons for holding the database are kept as a set of flags: the first one set opens it and
 * registers the dataset as a client, and the last one cleared unregisters and closes it. Opening
 * and closing the cursor, provider statements and provider transactions all go through that set,
 * so they can overlap without closing the database under each other. Text imports and exports run
 * with the session manager's progress, status and log messages routed to this dataset's events.
 */
#include "hlv/components/hlvcomps_dbdataset.h"

#include "foundation/cvnstring.h"
#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/components/hlvcomps_database.h"
#include "hlv/components/hlvcomps_query.h"
#include "hlv/components/hlvcomps_session.h"

namespace hlv {

THLVDBDataSet::~THLVDBDataSet()
{
    // Clearing the flags one by one releases the database with the last that was set. Errors are
    // held back because an exception must not leave a destructor.
    try {
        for (THLVDatabaseFlag flag : {dbfOpened, dbfPrepared, dbfTable, dbfFieldList, dbfIndexList, dbfProvider})
            THLVDBDataSet::SetDBFlag(flag, false);
    } catch (...) {
        // the database is going while being given back: nothing to report to
    }
    delete FExistingHandle;
}

void THLVDBDataSet::SetSessionName(const String& AValue)
{
    // Session names are compared exactly, whereas SetDatabaseName ignores case, so changing only
    // the case of a database name has no effect.
    if (AValue == FSessionName)
        return;
    TDataSet::CheckInactive();
    BeforeDatabaseRename();
    FSessionName = AValue;
    DataEvent(dePropertyChange, 0);
}

void THLVDBDataSet::SetDatabaseName(const String& AValue)
{
    if (SameText(AValue, FDatabaseName))
        return;
    TDataSet::CheckInactive();
    BeforeDatabaseRename();
    // An inactive dataset can still hold the database through another flag, such as dbfProvider
    // during a provider transaction, and the name must not change under it.
    if (FDatabase != nullptr)
        HLVDatabaseError(u"Cannot perform this operation on an open database");
    FDatabaseName = AValue;
    DataEvent(dePropertyChange, 0);
}

THLVDatabaseManager* THLVDBDataSet::DBHandle() const { return FDatabase != nullptr ? FDatabase->Handle() : nullptr; }

// Falls back in steps: the session of the held database, then a session found by name, then the
// default session.
THLVSession* THLVDBDataSet::DBSession() const
{
    if (FDatabase != nullptr && FDatabase->Session() != nullptr)
        return FDatabase->Session();
    if (THLVSession* session = THLVEngine::Instance().FindSession(FSessionName))
        return session;
    return &DefaultSession();
}

THLVDatabase* THLVDBDataSet::OpenDatabase()
{
    return THLVEngine::Instance().GetSessionByName(FSessionName)->OpenDatabase(FDatabaseName);
}

void THLVDBDataSet::CloseDatabase(THLVDatabase* ADatabase)
{
    if (ADatabase != nullptr && ADatabase->Session() != nullptr)
        ADatabase->Session()->CloseDatabase(ADatabase);
}

// Returns the flag's earlier value so that a caller can put it back. With dbfOpened and
// dbfProvider both set, clearing one keeps the database; clearing the second releases it. Setting
// a flag already set does nothing.
bool THLVDBDataSet::SetDBFlag(THLVDatabaseFlag AFlag, bool AValue)
{
    const bool was = FDatabaseFlags.Contains(AFlag);
    if (AValue && !was) {
        // Opening comes before the flag is recorded, so a failed open leaves the set empty and the
        // next attempt opens again.
        if (FDatabaseFlags.Empty()) {
            FDatabase = OpenDatabase();
            FDatabase->RegisterClient(this);
        }
        FDatabaseFlags.Include(AFlag);
    } else if (!AValue && was) {
        FDatabaseFlags.Exclude(AFlag);
        if (FDatabaseFlags.Empty() && FDatabase != nullptr) {
            THLVDatabase* database = FDatabase;
            // The field is cleared before the database is told, so calls coming back into this
            // dataset during the release find no database held.
            FDatabase = nullptr;
            database->UnregisterClient(this);
            CloseDatabase(database);
        }
    }
    return was;
}

THLVCursor* THLVDBDataSet::CreateHandle()
{
    if (FUseExistingHandle) {
        // Ownership passes to the caller. Clearing the field keeps the destructor and
        // OpenOnHandle's error path from deleting a cursor now in use.
        THLVCursor* cursor = FExistingHandle;
        FExistingHandle = nullptr;
        return cursor;
    }
    return CreateDBHandle();
}

void THLVDBDataSet::OpenCursor(bool AInfoQuery)
{
    // The database must be held before the base class opens, since CreateDBHandle may be called on
    // the way; a failed open gives the hold back.
    SetDBFlag(dbfOpened, true);
    try {
        THLVDataSet::OpenCursor(AInfoQuery);
    } catch (...) {
        SetDBFlag(dbfOpened, false);
        throw;
    }
}

void THLVDBDataSet::CloseCursor()
{
    try {
        THLVDataSet::CloseCursor();
    } catch (...) {
        // The hold is given up even when closing the cursor fails, and only after the close was
        // tried, because the cursor depends on the database.
        SetDBFlag(dbfOpened, false);
        throw;
    }
    SetDBFlag(dbfOpened, false);
}

// Takes ownership of the cursor, also on failure. A null cursor opens nothing and only drops the
// dbfOpened hold.
void THLVDBDataSet::OpenOnHandle(THLVCursor* ACursor)
{
    if (ACursor == nullptr) {
        SetDBFlag(dbfOpened, false);
        return;
    }
    FUseExistingHandle = true;
    FExistingHandle = ACursor;
    try {
        Open();
    } catch (...) {
        FUseExistingHandle = false;
        // Deletes the cursor only if CreateHandle had not yet taken it; afterwards the field is
        // null and the delete does nothing.
        delete FExistingHandle;
        FExistingHandle = nullptr;
        throw;
    }
    FUseExistingHandle = false;
}

// ---- Engine messages ------------------------------------------------------------------------------------------------

void THLVDBDataSet::DoProgress(int32_t APercentDone, bool& AContinue)
{
    if (FOnProgress)
        FOnProgress(this, APercentDone, AContinue);
}

void THLVDBDataSet::DoStatusMessage(const String& AStatusMessage)
{
    if (FOnStatusMessage)
        FOnStatusMessage(this, AStatusMessage);
}

void THLVDBDataSet::DoLogMessage(const String& ALogMessage)
{
    if (FOnLogMessage)
        FOnLogMessage(this, ALogMessage);
}

void THLVDBDataSet::WithEngineMessages(const std::function<void()>& AWork)
{
    THLVDatabaseManager* database = DBHandle();
    THLVSessionManager* session = database != nullptr ? database->SessionManager() : nullptr;
    // Without a held database there is no session manager to listen to, and the work runs without
    // messages.
    if (session == nullptr) {
        AWork();
        return;
    }
    // The handlers capture this dataset, so they are removed on every way out, exceptions
    // included. They are set to null, not to what was there before, so nested use would lose the
    // outer handlers.
    struct TClear {
        THLVSessionManager* Session;
        ~TClear()
        {
            Session->SetOnProgress(nullptr);
            Session->SetOnStatusMessage(nullptr);
            Session->SetOnLogMessage(nullptr);
        }
    } clear{session};
    session->SetOnProgress([this](int32_t APercentDone, bool& AContinue) { DoProgress(APercentDone, AContinue); });
    session->SetOnStatusMessage([this](const String& AMessage) { DoStatusMessage(AMessage); });
    session->SetOnLogMessage([this](const String& AMessage) { DoLogMessage(AMessage); });
    AWork();
}

void THLVDBDataSet::Import(const String& AImportFile, const String& AStoreName,
                           const THLVStringsArray& AColumnsToImport, const THLVTextFileSettings& ASettings)
{
    // Checked before the handlers are installed, so an inactive dataset fails without touching the
    // session manager.
    CheckActive();
    WithEngineMessages([&] { THLVDataSet::Import(AImportFile, AStoreName, AColumnsToImport, ASettings); });
}

void THLVDBDataSet::Export(const String& AExportFile, const String& AStoreName,
                           const THLVStringsArray& AColumnsToExport, const THLVTextFileSettings& ASettings)
{
    CheckActive();
    WithEngineMessages([&] { THLVDataSet::Export(AExportFile, AStoreName, AColumnsToExport, ASettings); });
}

// ---- Provider transactions and statements ---------------------------------------------------------------------------

int32_t THLVDBDataSet::PSExecuteStatement(const String& ASQL, TParams* AParams)
{
    // Inside a provider transaction the flag is already set, had is true, and restoring it keeps
    // the database. Outside one, had is false and the database is released after the statement
    // unless another flag holds it.
    const bool had = SetDBFlag(dbfProvider, true);
    try {
        int32_t rows = 0;
        if (AParams != nullptr && AParams->Count() > 0) {
            DefaultParamTypes(*AParams);
            rows = FDatabase->Execute(ASQL, AParams);
        } else
            rows = FDatabase->Execute(ASQL);
        SetDBFlag(dbfProvider, had);
        return rows;
    } catch (...) {
        SetDBFlag(dbfProvider, had);
        throw;
    }
}

int32_t THLVDBDataSet::PSExecuteStatement(const String& ASQL, TParams* AParams,
                                          std::unique_ptr<THLVQuery>& AResultSet)
{
    const bool had = SetDBFlag(dbfProvider, true);
    try {
        auto query = std::make_unique<THLVQuery>();
        // The query takes its names from the held database, so it works in the same session and on
        // the same database as this dataset.
        query->SetSessionName(FDatabase->Session()->SessionName());
        query->SetDatabaseName(FDatabase->DatabaseName());
        query->SetSQL(ASQL);
        if (AParams != nullptr && AParams->Count() > 0) {
            DefaultParamTypes(*AParams);
            query->Params().AssignValues(*AParams);
        }
        const int32_t rows = query->ExecSQL();
        // Handed over only after the statement has run, so a failure leaves the caller's
        // AResultSet as it was.
        AResultSet = std::move(query);
        SetDBFlag(dbfProvider, had);
        return rows;
    } catch (...) {
        SetDBFlag(dbfProvider, had);
        throw;
    }
}

bool THLVDBDataSet::PSInTransaction()
{
    // Looks the database up without opening it or setting a flag; a database that is not found
    // counts as not in a transaction.
    THLVDatabase* database = THLVEngine::Instance().GetSessionByName(FSessionName)->FindDatabase(FDatabaseName);
    return database != nullptr && database->InTransaction();
}

void THLVDBDataSet::PSStartTransaction()
{
    // On success the flag stays set after returning, which holds the database until
    // PSEndTransaction. Only a failed start clears it here.
    SetDBFlag(dbfProvider, true);
    try {
        FDatabase->StartTransaction(TStringArray{}, -1);
    } catch (...) {
        SetDBFlag(dbfProvider, false);
        throw;
    }
}

void THLVDBDataSet::PSEndTransaction(bool ACommit)
{
    try {
        // Ending without an active transaction is accepted and just gives up the provider's hold.
        if (FDatabase != nullptr && FDatabase->InTransaction()) {
            if (ACommit)
                FDatabase->Commit(true);
            else
                FDatabase->Rollback();
        }
    } catch (...) {
        // The hold is dropped even if the commit or rollback fails, and the error still reaches
        // the provider.
        SetDBFlag(dbfProvider, false);
        throw;
    }
    SetDBFlag(dbfProvider, false);
}

} // namespace hlv
