// ISAM engine session manager: the local implementation of its differing work hands it to the manager's local half;
// the remote one sends it to the engine server.
#include "osprax/storage/ospraxen_sessionops.h"

#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_session.h"

namespace osprax {

// ---- Local ----------------------------------------------------------------------------------------------------------

void TOSPRAXLocalSession::AddPassword(const std::string& AValue)
{
    FSession.LocalAddPassword(AValue);
}

void TOSPRAXLocalSession::DeletePassword(const std::string& AValue)
{
    FSession.LocalDeletePassword(AValue);
}

void TOSPRAXLocalSession::DeleteAllPasswords()
{
    FSession.LocalDeleteAllPasswords();
}

// The unnamed flag is ANoRemoteCall: with no server involved, both of its values open the database
// the same way.
TOSPRAXDatabaseManager* TOSPRAXLocalSession::OpenDatabase(const std::string& ADatabaseName,
                                                          const std::string& ADatabasePath,
                                                          bool AKeepSharedTablesOpen, bool, bool ACompareNames)
{
    return FSession.LocalOpenDatabase(ADatabaseName, ADatabasePath, AKeepSharedTablesOpen, ACompareNames);
}

// ---- Remote ---------------------------------------------------------------------------------------------------------

void TOSPRAXRemoteSession::SettingChanged()
{
    // RemoteRequests() makes the client on first use and fails with 11280 when no factory is
    // registered, so this test also lets settings be changed freely before login.
    if (FSession.FLoggedIn)
        FSession.RemoteRequests().SetSessionParams();
}

void TOSPRAXRemoteSession::AddPassword(const std::string& AValue)
{
    // Held until the method returns, so the ping thread cannot send in the middle of this request.
    // An error raised by the server passes to the caller and releases the lock on the way.
    TCVNCriticalSectionGuard guard(FSession.FSessionLock);
    FSession.RemoteRequests().AddPassword(AValue);
}

void TOSPRAXRemoteSession::DeletePassword(const std::string& AValue)
{
    TCVNCriticalSectionGuard guard(FSession.FSessionLock);
    FSession.RemoteRequests().DeletePassword(AValue);
}

void TOSPRAXRemoteSession::DeleteAllPasswords()
{
    TCVNCriticalSectionGuard guard(FSession.FSessionLock);
    FSession.RemoteRequests().DeleteAllPasswords();
}

// The directory and ACompareNames are ignored, since only the name identifies a database here.
TOSPRAXDatabaseManager* TOSPRAXRemoteSession::OpenDatabase(const std::string& ADatabaseName, const std::string&,
                                                           bool AKeepSharedTablesOpen, bool ANoRemoteCall, bool)
{
    // Nothing is sent on this path, and a newly listed database gets no remote ID or read-only
    // flag here, unlike below.
    if (ANoRemoteCall) {
        if (TOSPRAXDatabaseManager* found = FSession.FindDatabaseByName(ADatabaseName)) {
            found->IncUseCount();
            return found;
        }
        return FSession.AddDatabase(ADatabaseName, std::string(), AKeepSharedTablesOpen);
    }
    TCVNCriticalSectionGuard guard(FSession.FSessionLock);
    int32_t remoteID = 0;
    bool readOnly = false;
    // Sent before the list is searched, so a refused open leaves the list and use counts
    // untouched.
    FSession.RemoteRequests().OpenDatabase(ADatabaseName, AKeepSharedTablesOpen, remoteID, readOnly);
    // Opening "Sales" and then " sales" sends two requests but keeps one entry, used twice, with
    // the ID and flag from the first.
    if (TOSPRAXDatabaseManager* found = FSession.FindDatabaseByName(ADatabaseName)) {
        found->IncUseCount();
        return found;
    }
    TOSPRAXDatabaseManager* result = FSession.AddDatabase(ADatabaseName, std::string(), AKeepSharedTablesOpen);
    // CloseServerDatabase sends this ID back to name the database to the server.
    result->SetRemoteID(remoteID);
    result->SetReadOnly(readOnly);
    return result;
}

void TOSPRAXRemoteSession::CloseServerDatabase(TOSPRAXDatabaseManager& ADatabase)
{
    // The try also covers taking the lock and making the client, so 11280 is swallowed too.
    try {
        TCVNCriticalSectionGuard guard(FSession.FSessionLock);
        FSession.RemoteRequests().CloseDatabase(ADatabase.RemoteID());
    } catch (...) {
        // Closing never fails for the server's sake.
    }
}

} // namespace osprax
