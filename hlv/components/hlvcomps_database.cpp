// SQL engine components, the database component and the stream wrapper: binding to a session, connect and
// disconnect, transactions, Execute and ExecuteScript.
#include "hlv/components/hlvcomps_database.h"

#include <memory>

#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlv {

THLVDatabase::THLVDatabase(THLVSession* ASession)
{
    // Without a given session the default one is used, which DefaultSession creates on first use.
    // The name is stored as well, because CheckSessionName looks the session up again by name.
    THLVSession* session = ASession != nullptr ? ASession : &DefaultSession();
    FSessionName = session->SessionName();
    BindSession(session);
}

THLVDatabase::~THLVDatabase()
{
    // Set before Close, so that a CheckSessionName call from here on just leaves the session
    // instead of looking one up. The session stays bound until Close has run, since DoDisconnect
    // closes the handle through it.
    FDestroying = true;
    try {
        Close();
    } catch (...) {
        // A destructor never fails; the handle is forgotten with the session's close of its databases.
    }
    BindSession(nullptr);
    DetachClients();
}

void THLVDatabase::BindSession(THLVSession* ASession)
{
    if (ASession == FSession)
        return;
    // The old session drops the component before the new one takes it, so it is not registered
    // with two sessions. Binding the same session again does nothing, which avoids a double entry.
    if (FSession != nullptr)
        FSession->RemoveDatabase(this);
    FSession = ASession;
    if (FSession != nullptr)
        FSession->AddDatabase(this);
}

void THLVDatabase::SessionDestroying()
{
    // FSession is cleared directly below, not through BindSession, so RemoveDatabase is not called
    // on a session that is being torn down. A failing Close is ignored and the handle is forgotten
    // all the same.
    try {
        Close();
    } catch (...) {
    }
    // Bound to the default session from now on (found again by the empty name when next needed).
    FSession = nullptr;
    FHandle = nullptr;
    FSessionName.clear();
}

void THLVDatabase::CheckSessionName(bool ARequired)
{
    if (FDestroying) {
        BindSession(nullptr);
        return;
    }
    THLVEngineInstance& engine = THLVEngine::Instance();
    // A connect needs the session and asks for it with GetSessionByName; a mere change of the name
    // uses FindSession, and ValidateName copes with a null result.
    THLVSession* session = ARequired ? engine.GetSessionByName(FSessionName) : engine.FindSession(FSessionName);
    if (session != FSession)
        BindSession(session);
    try {
        ValidateName(FDatabaseName);
    } catch (...) {
        // A database name that was free in the old session can be taken in the new one. The name
        // is then cleared before the error goes on, so the component does not stay in the session
        // under a duplicate name.
        FDatabaseName.clear();
        throw;
    }
    if (ARequired)
        FSession->SetConnected(true);
}

void THLVDatabase::ValidateName(const String& AName)
{
    if (AName.empty() || FSession == nullptr)
        return;
    THLVDatabase* other = FSession->FindDatabase(AName);
    if (other == nullptr || other == this)
        return;
    if (!other->Temporary() || other->RefCount() > 0)
        HLVDatabaseErrorFmt(u"Database name '%s' already exists", {AName});
    // The destructor of the unused temporary component takes it out of the session through
    // BindSession(nullptr), which frees the name for the caller.
    delete other;
}

void THLVDatabase::SetDatabaseName(const String& AValue)
{
    // The comparison ignores case, so a change from "Main" to "MAIN" leaves the old spelling in
    // place and raises nothing, even while connected. SetSessionName compares exactly.
    if (SameText(AValue, FDatabaseName))
        return;
    if (Connected())
        HLVDatabaseError(u"Cannot perform this operation on an open database");
    ValidateName(AValue);
    FDatabaseName = AValue;
}

void THLVDatabase::SetDatabase(const String& AValue)
{
    if (SameText(AValue, FDatabase))
        return;
    if (Connected())
        HLVDatabaseError(u"Cannot perform this operation on an open database");
    FDatabase = AValue;
}

void THLVDatabase::SetSessionName(const String& AValue)
{
    if (AValue == FSessionName)
        return;
    if (Connected())
        HLVDatabaseError(u"Cannot perform this operation on an open database");
    FSessionName = AValue;
    CheckSessionName(false);
}

void THLVDatabase::SetKeepConnection(bool AValue)
{
    FKeepConnection = AValue;
    // Switching the setting off closes a connection that nobody uses at once. With users left,
    // RefCount above 0, the connection stays open here.
    if (!AValue && FRefCount == 0)
        Close();
}

void THLVDatabase::DoConnect()
{
    if (FHandle != nullptr)
        return;
    if (FDatabaseName.empty())
        HLVDatabaseError(u"Database name is missing");
    // The handler runs before the session is looked up and while FHandle is still null, so it may
    // still change the session name or the database name without being refused.
    if (FBeforeConnect)
        FBeforeConnect(this);
    CheckSessionName(true);
    THLVSessionManager* session = FSession->Handle();
    // On a failure or an engine abort FHandle stays null, so the component counts as disconnected
    // and the event after connecting is not fired.
    HLVGuard(amRaise, [&] { FHandle = session->OpenDatabase(FDatabase, ltShared); });
    if (FAfterConnect)
        FAfterConnect(this);
}

void THLVDatabase::DoDisconnect()
{
    if (FHandle == nullptr)
        return;
    if (FBeforeDisconnect)
        FBeforeDisconnect(this);
    try {
        // The datasets are closed while the handle still exists, because their cursors work on it.
        // The handle is tested again afterwards, before it is given to the session.
        CloseDataSets();
        if (FHandle != nullptr && FSession != nullptr) {
            THLVSessionManager* session = FSession->Handle();
            HLVGuard(amSwallow, [&] { session->CloseDatabase(FHandle); });
        }
    } catch (...) {
        // The same reset as on the normal path: even after a failed close the component counts as
        // disconnected, with no users and no transaction. The error goes on to the caller and the
        // event after disconnecting is skipped.
        FHandle = nullptr;
        FRefCount = 0;
        FInTransaction = false;
        throw;
    }
    FHandle = nullptr;
    FRefCount = 0;
    FInTransaction = false;
    if (FAfterDisconnect)
        FAfterDisconnect(this);
}

void THLVDatabase::CheckOpen()
{
    if (!Connected())
        HLVDatabaseError(u"Cannot perform this operation on a closed database");
}

void THLVDatabase::StartTransaction(const TStringArray& ATables, int32_t ALockTimeout)
{
    CheckOpen();
    if (FInTransaction)
        HLVDatabaseErrorFmt(u"Database '%s' already has an active transaction", {FDatabaseName});
    HLVGuard(amRaise, [&] { FHandle->StartTransaction(ATables, ALockTimeout); });
    // The list and the flag are set after the engine has agreed, so a failed start leaves no
    // transaction noted. An empty list is kept as it is and later tells TableInTransaction that no
    // tables were named.
    FTransactionTables = ATables;
    FInTransaction = true;
}

void THLVDatabase::StartTransaction(const std::vector<Variant>& ATables, int32_t ALockTimeout)
{
    TStringArray names;
    for (size_t i = 0; i < ATables.size(); ++i) {
        // The position in the message counts from 0: in a list of three, a number as the second
        // entry is reported as position 1. Nothing has been started at that point.
        if (!ATables[i].IsStr())
            HLVDatabaseErrorFmt(u"Invalid table name passed to StartTransaction in position %s",
                                {IntToStr(static_cast<int64_t>(i))});
        names.push_back(ATables[i].AsString());
    }
    StartTransaction(names, ALockTimeout);
}

void THLVDatabase::Commit(bool AForceFlush)
{
    CheckOpen();
    if (!FInTransaction)
        HLVDatabaseErrorFmt(u"Database '%s' has no active transaction", {FDatabaseName});
    // A failure leaves the transaction running (a rollback may follow); an engine abort ends it.
    HLVGuard(amSwallow, [&] { FHandle->Commit(AForceFlush, false); });
    FInTransaction = false;
    FTransactionTables.clear();
}

void THLVDatabase::Rollback()
{
    CheckOpen();
    if (!FInTransaction)
        HLVDatabaseErrorFmt(u"Database '%s' has no active transaction", {FDatabaseName});
    // An engine abort is swallowed and ends the transaction here too, while another failure raises
    // past the two lines below and keeps it noted as running.
    HLVGuard(amSwallow, [&] { FHandle->Rollback(); });
    FInTransaction = false;
    FTransactionTables.clear();
}

bool THLVDatabase::TableInTransaction(const String& ATableName)
{
    CheckOpen();
    if (!FInTransaction)
        return false;
    // With named tables the answer comes from the list, ignoring case. Without names the
    // transaction covers all tables, so the question becomes whether the database has a table of
    // that name, and the catalog is searched.
    if (!FTransactionTables.empty()) {
        for (const String& name : FTransactionTables)
            if (SameText(name, ATableName))
                return true;
        return false;
    }
    bool found = false;
    THLVStatementManager* statement = nullptr;
    try {
        statement = FHandle->PrepareStatement(u"SELECT * FROM Information.Tables");
        std::unique_ptr<THLVCursor> cursor = statement->Execute();
        // At least two columns are needed, because the fallback for the name's position reads the
        // column at index 1.
        if (cursor != nullptr && cursor->CursorColumns().Count() > 1) {
            std::unique_ptr<THLVCursorRow> row = cursor->CreateRow(false);
            // The table name is the column "Name" (the second column where there is none of that name).
            int32_t position = cursor->CursorColumns().GetCursorColumn(1)->SourceColumn()->Position();
            for (int32_t i = 0; i < cursor->CursorColumns().Count(); ++i)
                if (THLVColumn* column = cursor->CursorColumns().GetCursorColumn(i)->SourceColumn();
                    SameText(column->GetName(), u"Name"))
                    position = column->Position();
            for (cursor->First(); !cursor->EoF() && !found; cursor->Next()) {
                cursor->ReadCurrentRow(*row);
                THLVValue& value = *row->Values().Items(position);
                found = !value.Null() && SameText(value.AsString(), ATableName);
            }
        }
    } catch (const std::exception&) {
        found = false; // a failing look-up counts as "not in the transaction"
    }
    // Freed after the try block, when the row and the cursor made from the statement are already
    // gone. This runs after a failed look-up as well.
    if (statement != nullptr)
        FHandle->FreeStatementManager(statement);
    return found;
}

namespace {

// The SQL text with its ":name" markers made "?" and the parameters in marker order (copies of the caller's, by
// name; a marker without a parameter gets an empty input parameter of that name).
String ScanParameters(const String& ASQL, TParams* AParams, TParams& AOrdered)
{
    // A name used twice gives two parameters: "A = :p OR B = :p" leaves two entries named p in
    // AOrdered, both copied from the caller's p. That keeps the list in step with the "?" marks,
    // which the engine fills by position.
    int32_t position = 1;
    std::vector<String> names;
    String text = ScanSQLText(
        ASQL, position, nullptr, [&](const String& AName, THLVBaseObject*) { names.push_back(AName); }, false, 0,
        false, false);
    for (const String& name : names) {
        TParam& param = AOrdered.AddParam();
        if (TParam* given = AParams != nullptr ? AParams->FindParam(name) : nullptr)
            param.Assign(*given);
        else {
            param.SetName(name);
            param.SetParamType(ptInput);
        }
    }
    return text;
}

// The output values back into the caller's parameters of the same names.
void ReturnParameters(TParams& AOrdered, TParams* AParams)
{
    if (AParams == nullptr)
        return;
    // Matching is by name, so where a name occurs more than once the last output value in marker
    // order is the one the caller keeps. Input parameters and those of unknown type are left
    // untouched.
    for (int i = 0; i < AOrdered.Count(); ++i)
        if (TParam* given = AParams->FindParam(AOrdered[i].Name());
            given != nullptr && AOrdered[i].ParamType() != ptInput && AOrdered[i].ParamType() != ptUnknown)
            given->SetValue(AOrdered[i].Value());
}

} // namespace

int32_t THLVDatabase::Execute(const String& ASQL, TParams* AParams)
{
    // Connects on demand, so a closed component may be used directly. The connection is left open
    // afterwards.
    Open();
    int32_t affected = 0;
    THLVStatementManager* statement = nullptr;
    HLVGuard(amRaise, [&] {
        TParams ordered;
        const String text = ScanParameters(ASQL, AParams, ordered);
        try {
            statement = FHandle->PrepareStatement(text);
            InputParamsToValues(ordered, statement->ParamValues());
            statement->WantLiveResult = true;
            std::unique_ptr<THLVCursor> cursor = statement->Execute();
            affected = statement->AffectedRowCount();
            // The output values are fetched while the statement still exists, since they live in
            // its parameter values. The cursor ends with the try block, before the statement is
            // freed on either path.
            OutputValuesToParams(ordered, statement->ParamValues());
        } catch (...) {
            if (statement != nullptr)
                FHandle->FreeStatementManager(statement);
            throw;
        }
        FHandle->FreeStatementManager(statement);
        // Reached after full success only, so a failing statement leaves the caller's parameters
        // as they were.
        ReturnParameters(ordered, AParams);
    });
    return affected;
}

void THLVDatabase::ExecuteScript(const String& ASQL, TParams* AParams)
{
    Open();
    THLVScriptManager* script = nullptr;
    HLVGuard(amRaise, [&] {
        try {
            // Unlike Execute, no markers are scanned here: the caller's parameters are matched
            // with the script's own by position, so their order matters and their names do not.
            script = FHandle->PrepareScript(ASQL);
            if (AParams != nullptr)
                InputParamsToValues(*AParams, script->ParamValues());
            std::unique_ptr<THLVCursor> cursor = script->Execute();
            if (AParams != nullptr)
                OutputValuesToParams(*AParams, script->ParamValues());
        } catch (...) {
            if (script != nullptr)
                FHandle->FreeScriptManager(script);
            throw;
        }
        FHandle->FreeScriptManager(script);
    });
}

// ---- THLVStreamWrapper ----------------------------------------------------------------------------------------------

int64_t THLVStreamWrapper::Seek(int64_t AOffset, THLVStreamOrigin AOrigin)
{
    switch (AOrigin) {
    case orBeginning: return FStream.Seek(AOffset, soBeginning);
    case orCurrent: return FStream.Seek(AOffset, soCurrent);
    case orEnd: return FStream.Seek(AOffset, soEnd);
    default: return 0;
    }
}

int64_t THLVStreamWrapper::Read(TBytes& ABuffer, int64_t AOffset, int64_t ACount)
{
    // A range that does not fit is refused as a whole, not shortened: with a buffer of 10 bytes,
    // offset 8 and count 4 reach 12, so nothing is read and the answer is 0.
    if (AOffset < 0 || ACount < 0 || static_cast<uint64_t>(AOffset + ACount) > ABuffer.size())
        return 0;
    return FStream.Read(ABuffer.data() + AOffset, ACount);
}

int64_t THLVStreamWrapper::Write(const TBytes& ABuffer, int64_t AOffset, int64_t ACount)
{
    if (AOffset < 0 || ACount < 0 || static_cast<uint64_t>(AOffset + ACount) > ABuffer.size())
        return 0;
    return FStream.Write(ABuffer.data() + AOffset, ACount);
}

} // namespace hlv
