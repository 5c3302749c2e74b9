// Scheduled jobs inside the engine server: the session one job runs in, and the server's job scheduler (a job
// monitor thread and one thread per running job, hlv/db/session/hlvjobsched.h) with the job catalogue kept in a system
// session of the server.
#pragma once

#include <memory>

#include "hlv/clientserver/hlvserversession.h"

namespace hlv {

class THLVJobScheduler;

// The session one scheduled job runs in: opened and closed as a client's session is (the server reports its open
// and close), its run user made current without a password and cleared again (reported as login and logout);
// otherwise a system session, never counted among the server's client sessions.
class THLVServerJobSessionManager : public THLVServerSessionManager {
public:
    THLVServerJobSessionManager(THLVServerEngineManager* AEngineManagerToUse, bool AAcquireLock,
                                bool ACreateConfigInformation)
        : THLVServerSessionManager(THLVSessionPart{}, AEngineManagerToUse, AAcquireLock, ACreateConfigInformation)
    {
        JoinSessionLoops();
    }
    ~THLVServerJobSessionManager() override { LeaveSessionLoops(); }
    bool IsUserSession() override { return false; }
    void Open(const String& ASessionProcessName, const String& ASessionName,
              const String& ASessionDescription) override;
    void Close() override;
    void LoginJobUser(const String& AUserName) override;
    void LogoutJobUser() override;

private:
    void Report(THLVServerSessionManagerEventType AEventType);
};

// The scheduler of the server's settings RunJobs, JobRunCategory and JobRunRetries: its catalogue session is a
// system session ("JobManager"), each job runs in a THLVServerJobSessionManager.
std::unique_ptr<THLVJobScheduler> CreateServerJobScheduler(THLVServerEngineManager& AServer);

} // namespace hlv
