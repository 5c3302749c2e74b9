// Scheduled jobs inside the engine server.
#include "hlv/clientserver/hlvserverjob.h"

#include "hlv/clientserver/hlvserver.h"
#include "hlv/db/session/hlvjobsched.h"

namespace hlv {

// Runs scheduled jobs in server sessions of their own and builds the scheduler that starts them.
// Each session step lets the base class do its work first and then passes an event to the engine
// manager, so a step that throws goes unreported, except a close, which is reported either way.
// The factory copies the job settings and gives the scheduler two callbacks, which create a
// session only when called.
void THLVServerJobSessionManager::Report(THLVServerSessionManagerEventType AEventType)
{
    ServerEngineManager()->DoSessionManagerEvent(AEventType, this);
}

void THLVServerJobSessionManager::Open(const String& ASessionProcessName, const String& ASessionName,
                                       const String& ASessionDescription)
{
    if (Opened())
        return;
    THLVServerSessionManager::Open(ASessionProcessName, ASessionName, ASessionDescription);
    Report(THLVServerSessionManagerEventType::meOpen);
}

void THLVServerJobSessionManager::Close()
{
    if (!Opened())
        return;
    try {
        THLVServerSessionManager::Close();
    } catch (...) {
        // A failed close is still reported, and the error then goes on to the caller.
        Report(THLVServerSessionManagerEventType::meClose);
        throw;
    }
    Report(THLVServerSessionManagerEventType::meClose);
}

void THLVServerJobSessionManager::LoginJobUser(const String& AUserName)
{
    THLVServerSessionManager::LoginJobUser(AUserName);
    Report(THLVServerSessionManagerEventType::meLogin);
}

void THLVServerJobSessionManager::LogoutJobUser()
{
    THLVServerSessionManager::LogoutJobUser();
    Report(THLVServerSessionManagerEventType::meLogout);
}

std::unique_ptr<THLVJobScheduler> CreateServerJobScheduler(THLVServerEngineManager& AServer)
{
    THLVJobSchedulerSettings settings;
    settings.RunJobs = AServer.RunJobs;
    settings.Category = AServer.JobRunCategory;
    settings.Retries = AServer.JobRunRetries;
    // Both callbacks hold this plain pointer, so the server must outlive the scheduler.
    THLVServerEngineManager* server = &AServer;
    // The catalogue session is set up as the log session is: without the configuration's information tables.
    settings.CreateJobSession = [server] { return std::make_unique<THLVServerSystemSessionManager>(server, false, false); };
    settings.CreateRunSession = [server] { return std::make_unique<THLVServerJobSessionManager>(server, false, true); };
    return std::make_unique<THLVJobScheduler>(&AServer, std::move(settings));
}

} // namespace hlv
