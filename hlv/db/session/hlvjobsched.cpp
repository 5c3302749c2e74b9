// The engine's job scheduler.
#include "hlv/db/session/hlvjobsched.h"

#include <algorithm>

#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvlogmgr.h"
#include "hlv/common/hlvthread.h"
#include "hlv/db/session/hlvlocalsession.h"

namespace hlv {

namespace {

// Runs due jobs on threads of their own while one monitor thread decides when. On each pass the
// monitor asks the job session for due names, marks each job started and hands it to a job thread,
// which runs it in a separate session and posts a message back; the monitor then joins the thread
// and records the result. FSessionLock guards the job session, FThreadsLock the monitor pointer
// and the thread list, and no scheduler method holds both. Start must come before any use of the
// job session, and Stop ends the monitor first, then the jobs, then the session.
constexpr int32_t MsgJobEnded = 200;
// Function codes given to the log: 94 for trouble with a single job, 308 for a check that failed
// as a whole.
constexpr int32_t FunctionExecuteJob = 94;
constexpr int32_t FunctionCheckJobs = 308;

} // namespace

// Runs one job, keeps its result and reports its end to the monitor.
class THLVJobThread : public THLVThread {
public:
    THLVJobThread(THLVJobScheduler& AScheduler, String AJobName, String AJobDescription, String AUserName,
                  std::function<void(THLVJobThread*)> AOnEnded)
        : THLVThread(tpLower), FScheduler(AScheduler), FJobName(std::move(AJobName)),
          FJobDescription(std::move(AJobDescription)), FUserName(std::move(AUserName)), FOnEnded(std::move(AOnEnded))
    {
    }
    // Stopped here rather than left to the base class: the fields Execute uses are destroyed
    // before the base destructor runs.
    ~THLVJobThread() override { StopThread(); }
    const String& JobName() const { return FJobName; }
    bool Success() const { return FSuccess.load(); }

protected:
    void Execute() override
    {
        // The result is stored before the callback, which reads it through Success() to fill the
        // message; Stop reads it again after joining the thread.
        FSuccess.store(FScheduler.ExecuteJob(FJobName, FJobDescription, FUserName));
        FOnEnded(this);
    }

private:
    THLVJobScheduler& FScheduler;
    String FJobName;
    String FJobDescription;
    String FUserName;
    std::function<void(THLVJobThread*)> FOnEnded;
    std::atomic<bool> FSuccess{false};
};

// Checks for due jobs once at start-up, then every check interval and whenever a job thread reports its end.
class THLVJobMonitorThread : public THLVThread {
public:
    explicit THLVJobMonitorThread(THLVJobScheduler& AScheduler) : THLVThread(tpLower), FScheduler(AScheduler) {}
    ~THLVJobMonitorThread() override { StopThread(); }

protected:
    // The start-up check is followed at once by an ordinary one, with no wait between. Each pass
    // takes at most one message and then checks again, so checks can come closer together than the
    // interval: with 1000 ms, a job ending 400 ms into the wait causes a check right away, and a
    // new wait of up to 1000 ms begins.
    void Execute() override
    {
        FScheduler.CheckJobsToRun(true);
        while (!Terminated()) {
            FScheduler.CheckJobsToRun(false);
            THLVThreadMessage message;
            if (GetMsg(message, FScheduler.Settings().CheckInterval) && message.ID == MsgJobEnded)
                FScheduler.JobThreadFinished(static_cast<THLVJobThread*>(message.Thread), message.Value != 0);
        }
    }

private:
    THLVJobScheduler& FScheduler;
};

THLVJobScheduler::THLVJobScheduler(THLVEngineManager* AEngineManager, THLVJobSchedulerSettings ASettings)
    : FEngineManager(AEngineManager), FSettings(std::move(ASettings))
{
}

THLVJobScheduler::~THLVJobScheduler()
{
    // An exception leaving a destructor would end the process, so whatever Stop throws is dropped
    // here.
    try {
        Stop();
    } catch (...) {
    }
}

int64_t THLVJobScheduler::Now() const { return FSettings.Clock ? FSettings.Clock() : GetCurrentTimeStamp(false); }

String THLVJobScheduler::ProcessName() const
{
    if (!FSettings.ProcessName.empty())
        return FSettings.ProcessName;
    return THLVEnvironment::ComputerName() + u":" + IntegerToStr(static_cast<int64_t>(THLVEnvironment::ProcessID()));
}

void THLVJobScheduler::Start()
{
    if (!FSettings.RunJobs || FMonitor != nullptr)
        return;
    // The session is set up in a local variable and published only when ready. If opening it
    // throws, FJobSession and FMonitor are still null and Start can be called again.
    std::unique_ptr<THLVLocalSessionManager> session = FSettings.CreateJobSession
                                                           ? FSettings.CreateJobSession()
                                                           : std::make_unique<THLVLocalSessionManager>(FEngineManager, false);
    session->Open(ProcessName(), u"JobManager", u"Job Manager Session");
    // The job session works as the System user: it only reads the catalogue and records runs.
    session->SetCurrentUser(session->Config()->SystemUser());
    // Marks of runs that an earlier scheduler of this process never recorded do not hold jobs back.
    session->ClearJobsInProgress();
    {
        std::lock_guard<std::mutex> lock(FSessionLock);
        FJobSession = std::move(session);
    }
    auto monitor = std::make_unique<THLVJobMonitorThread>(*this);
    {
        std::lock_guard<std::mutex> lock(FThreadsLock);
        // Set before the monitor runs, because the jobs it starts post their end through FMonitor.
        FMonitor = std::move(monitor);
    }
    FMonitor->Start();
    FRunning.store(true);
}

void THLVJobScheduler::Stop()
{
    if (FMonitor == nullptr)
        return;
    FRunning.store(false);
    // No new checks: the monitor ends first.
    FMonitor->Terminate();
    // Waited for without FThreadsLock, which the monitor itself needs to finish its pass. Once it
    // has ended, nothing else adds or removes job threads.
    FMonitor->WaitFor();
    std::unique_ptr<THLVJobMonitorThread> monitor;
    std::vector<std::unique_ptr<THLVJobThread>> running;
    {
        // From here a job that ends finds FMonitor null and posts nothing. A message posted
        // earlier but not handled is no loss either: its thread is still in the list, so the loop
        // below records it, and only once.
        std::lock_guard<std::mutex> lock(FThreadsLock);
        monitor = std::move(FMonitor);
        running = std::move(FJobThreads);
        FJobThreads.clear();
    }
    monitor.reset();
    // Every job still running finishes, and its result is recorded.
    for (std::unique_ptr<THLVJobThread>& thread : running) {
        // No lock is held while waiting, since the ending job takes FThreadsLock in its callback.
        thread->WaitFor();
        StopServerJob(thread->JobName(), thread->Success());
    }
    running.clear();
    // Closed last, because StopServerJob above still writes through this session. Later
    // WithJobSession calls raise an error.
    std::lock_guard<std::mutex> lock(FSessionLock);
    if (FJobSession != nullptr) {
        try {
            FJobSession->SetCurrentUser(nullptr);
            FJobSession->Close();
        } catch (...) {
        }
        FJobSession.reset();
    }
}

// The mutex is not recursive: ACall must not call back into WithJobSession, JobEnabled, Log or
// LogError, or it would deadlock.
void THLVJobScheduler::WithJobSession(const std::function<void(THLVLocalSessionManager&)>& ACall)
{
    std::lock_guard<std::mutex> lock(FSessionLock);
    if (FJobSession == nullptr)
        RaiseError(HLV_ERROR_GENERAL, HLV_MSG_GENERAL, {u"The job scheduler is not running"});
    ACall(*FJobSession);
}

void THLVJobScheduler::EnableJob(const String& AJobName)
{
    WithJobSession([&](THLVLocalSessionManager& ASession) { ASession.EnableJob(AJobName); });
}

void THLVJobScheduler::DisableJob(const String& AJobName)
{
    WithJobSession([&](THLVLocalSessionManager& ASession) { ASession.DisableJob(AJobName); });
}

void THLVJobScheduler::EnableJobs()
{
    WithJobSession([](THLVLocalSessionManager& ASession) { ASession.EnableJobs(); });
}

void THLVJobScheduler::DisableJobs()
{
    WithJobSession([](THLVLocalSessionManager& ASession) { ASession.DisableJobs(); });
}

// Answers false when there is no job session, where the switches above raise an error.
bool THLVJobScheduler::JobEnabled(const String& AJobName)
{
    std::lock_guard<std::mutex> lock(FSessionLock);
    return FJobSession != nullptr && FJobSession->JobEnabled(AJobName);
}

// Falls to 0 as soon as Stop takes the list over, even while those jobs are still finishing.
int32_t THLVJobScheduler::RunningJobs()
{
    std::lock_guard<std::mutex> lock(FThreadsLock);
    return static_cast<int32_t>(FJobThreads.size());
}

// Does nothing without a job session instead of raising, so error handlers can call it at any
// time.
void THLVJobScheduler::Log(int32_t ACategory, int32_t AFunctionCode, const String& AText)
{
    std::lock_guard<std::mutex> lock(FSessionLock);
    if (FJobSession != nullptr)
        FJobSession->LogEvent(ACategory, AFunctionCode, 0, AText);
}

void THLVJobScheduler::LogError(const std::exception& AError, int32_t AFunctionCode)
{
    std::lock_guard<std::mutex> lock(FSessionLock);
    if (FJobSession != nullptr)
        FJobSession->LogErrorEvent(AError, AFunctionCode);
}

// Failures are caught at two levels: one around each job, so that a bad job does not keep the rest
// of the list from starting, and one around the whole check, so that the monitor goes on to its
// next pass.
void THLVJobScheduler::CheckJobsToRun(bool AIsStartup)
{
    try {
        std::vector<String> names;
        WithJobSession([&](THLVLocalSessionManager& ASession) {
            ASession.GetJobsToExecute(names, FSettings.Category, AIsStartup, Now());
        });
        for (const String& name : names) {
            String description;
            String userName;
            bool userExists = false;
            try {
                // Looking up the user and starting or disabling the job happen under one lock, so
                // no other call on the job session comes between them. The job is marked started
                // before its thread exists.
                WithJobSession([&](THLVLocalSessionManager& ASession) {
                    ASession.GetJobDetails(name, description, userName, &userExists);
                    // Never run as anyone else: a job whose run user is gone is switched off.
                    if (!userExists)
                        ASession.DisableJob(name);
                    else
                        ASession.StartJob(name);
                });
            } catch (const std::exception& error) {
                LogError(error, FunctionExecuteJob);
                continue;
            }
            if (!userExists) {
                // Logged only after the call above has returned, as Log takes the same session
                // lock.
                Log(lcWarning, FunctionExecuteJob,
                    FormatText(u"Job: %s disabled: its run user %s does not exist", {name, userName}));
                continue;
            }
            auto thread = std::make_unique<THLVJobThread>(*this, name, description, userName,
                                                          [this](THLVJobThread* AThread) {
                                                              // Holding the lock keeps the monitor alive during
                                                              // PostMsg, since Stop must take it before moving
                                                              // FMonitor out. The success flag travels as 1 or 0.
                                                              std::lock_guard<std::mutex> lock(FThreadsLock);
                                                              if (FMonitor != nullptr)
                                                                  FMonitor->PostMsg({AThread, MsgJobEnded, {}, nullptr, AThread->Success() ? 1 : 0});
                                                          });
            // The list owns the thread; this pointer stays valid because entries leave the list
            // only on the monitor's thread, or in Stop after the monitor has ended.
            THLVJobThread* started = thread.get();
            {
                std::lock_guard<std::mutex> lock(FThreadsLock);
                FJobThreads.push_back(std::move(thread));
            }
            try {
                started->Start();
            } catch (const std::exception& error) {
                LogError(error, FunctionExecuteJob);
                {
                    std::lock_guard<std::mutex> lock(FThreadsLock);
                    std::erase_if(FJobThreads, [&](const auto& AThread) { return AThread.get() == started; });
                }
                // The job was already marked started, so a thread that cannot start is recorded as
                // a failed run.
                StopServerJob(name, false);
            }
        }
    } catch (const std::exception& error) {
        LogError(error, FunctionCheckJobs);
    }
}

// Runs on the job's thread without holding a scheduler lock, so checks and other jobs carry on
// meanwhile. The two flags tell the handler what is left to undo.
bool THLVJobScheduler::ExecuteJob(const String& AJobName, const String& AJobDescription, const String& AUserName)
{
    std::unique_ptr<THLVLocalSessionManager> session;
    bool opened = false;
    bool loggedIn = false;
    try {
        session = FSettings.CreateRunSession ? FSettings.CreateRunSession()
                                             : std::make_unique<THLVLocalSessionManager>(FEngineManager, false, true);
        session->Open(ProcessName(), AJobName, AJobDescription);
        opened = true;
        session->LoginJobUser(AUserName);
        loggedIn = true;
        session->ExecuteJob(AJobName);
        // Cleared before the call, so a logout that throws is not tried twice. The error is then
        // logged in the run session, the session is closed and the run counts as failed, although
        // the job itself went through.
        loggedIn = false;
        session->LogoutJobUser();
        opened = false;
        session->Close();
        return true;
    } catch (const std::exception& error) {
        try {
            // The run session logs the error while it is open. If creating, opening or closing it
            // failed, the job session does; session may be null then and is not touched.
            if (opened)
                session->LogErrorEvent(error, FunctionExecuteJob);
            else
                LogError(error, FunctionExecuteJob);
            if (loggedIn)
                session->LogoutJobUser();
            if (opened)
                session->Close();
        } catch (...) {
        }
        return false;
    }
}

// Logs a failure instead of passing it on, so Stop can go on to record the remaining jobs.
void THLVJobScheduler::StopServerJob(const String& AJobName, bool AJobSuccess)
{
    try {
        WithJobSession([&](THLVLocalSessionManager& ASession) {
            ASession.StopJob(AJobName, AJobSuccess, FSettings.Retries, Now());
        });
    } catch (const std::exception& error) {
        LogError(error, FunctionExecuteJob);
    }
}

void THLVJobScheduler::JobThreadFinished(THLVJobThread* AJobThread, bool AJobSuccess)
{
    std::unique_ptr<THLVJobThread> thread;
    {
        std::lock_guard<std::mutex> lock(FThreadsLock);
        // The pointer from the message is only compared, not followed, until the list proves that
        // the thread still exists.
        auto found = std::find_if(FJobThreads.begin(), FJobThreads.end(),
                                  [&](const auto& AThread) { return AThread.get() == AJobThread; });
        if (found == FJobThreads.end())
            return;
        thread = std::move(*found);
        FJobThreads.erase(found);
    }
    // The message is posted from inside the thread's Execute, so it may still be running; it is
    // joined before being freed, and outside the lock its callback holds.
    thread->WaitFor();
    StopServerJob(thread->JobName(), AJobSuccess);
}

} // namespace hlv
