// The engine's job scheduler: a monitor thread asks the configuration every check interval which jobs are due,
// starts one job thread per due job, and records each job's result when its thread reports back. Each job runs in a
// fresh local session logged in as the job's run user, so its statements run with that user's privileges. The job
// catalogue (enabled, in progress, last run, retries) lives in the scheduler's own job session, whose every call is
// serialised by one lock.
//
// The engine server hosts one scheduler while it runs; ENABLE and DISABLE JOB(S) reach it through the server's
// engine manager. The clock is injectable, so schedules can be driven by a test.
//
// Sound behaviour chosen over the older design: a job whose run user no longer exists is disabled and logged (never
// run as the System user); Stop waits for running jobs and records their results; in-progress marks left from an
// earlier run of the scheduler are cleared at start.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "hlv/common/hlvstring.h"

namespace hlv {

class THLVEngineManager;
class THLVLocalSessionManager;
class THLVJobMonitorThread;
class THLVJobThread;

struct THLVJobSchedulerSettings {
    // Off: Start does nothing (the engine setting RunJobs).
    bool RunJobs = true;
    // Only jobs of this category run (ignoring case); empty: every category.
    String Category;
    // Failed runs in a row a job may have before it is disabled.
    int32_t Retries = 10;
    // Milliseconds between two checks for due jobs.
    uint32_t CheckInterval = 1000;
    // The present as an engine timestamp (local time); none: the system clock.
    std::function<int64_t()> Clock;
    // Session process name; empty: the computer name, a colon and the process ID.
    String ProcessName;
    // The session that keeps the job catalogue, and the fresh session of each run; none: plain local sessions.
    // The engine server makes its own kinds, which report their events and carry its log fields.
    std::function<std::unique_ptr<THLVLocalSessionManager>()> CreateJobSession;
    std::function<std::unique_ptr<THLVLocalSessionManager>()> CreateRunSession;
};

class THLVJobScheduler {
public:
    THLVJobScheduler(THLVEngineManager* AEngineManager, THLVJobSchedulerSettings ASettings);
    ~THLVJobScheduler();
    THLVJobScheduler(const THLVJobScheduler&) = delete;
    THLVJobScheduler& operator=(const THLVJobScheduler&) = delete;

    // Opens the job session, clears stale in-progress marks and starts the monitor (nothing without RunJobs).
    void Start();
    // Stops checking, waits for every running job and records its result, then closes the job session.
    void Stop();
    // From the end of Start to the beginning of Stop (any thread may ask).
    bool Running() const { return FRunning.load(); }
    const THLVJobSchedulerSettings& Settings() const { return FSettings; }
    int64_t Now() const;

    // The job session's switches (under its lock); ENABLE and DISABLE JOB(S) of the server come here.
    void EnableJob(const String& AJobName);
    void DisableJob(const String& AJobName);
    void EnableJobs();
    void DisableJobs();
    bool JobEnabled(const String& AJobName);
    // Jobs started and not yet recorded.
    int32_t RunningJobs();
    // Runs ACall on the job session under its lock (tests and the server's own look-ups).
    void WithJobSession(const std::function<void(THLVLocalSessionManager&)>& ACall);

    // ---- Called by the scheduler's threads ------------------------------------------------------------------------
    // Starts the due jobs (at start-up only the jobs that run at server start). A failure is logged (308).
    void CheckJobsToRun(bool AIsStartup);
    // Runs one job in a fresh session as its run user; false when anything failed (logged, 94).
    bool ExecuteJob(const String& AJobName, const String& AJobDescription, const String& AUserName);
    // Records the result of a job thread that has ended, and frees the thread.
    void JobThreadFinished(THLVJobThread* AJobThread, bool AJobSuccess);

private:
    void Log(int32_t ACategory, int32_t AFunctionCode, const String& AText);
    void LogError(const std::exception& AError, int32_t AFunctionCode);
    void StopServerJob(const String& AJobName, bool AJobSuccess);
    String ProcessName() const;

    THLVEngineManager* FEngineManager;
    THLVJobSchedulerSettings FSettings;
    std::mutex FSessionLock;
    std::unique_ptr<THLVLocalSessionManager> FJobSession;
    std::unique_ptr<THLVJobMonitorThread> FMonitor;
    std::atomic<bool> FRunning{false};
    std::mutex FThreadsLock;
    std::vector<std::unique_ptr<THLVJobThread>> FJobThreads;
};

} // namespace hlv
