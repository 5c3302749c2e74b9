// What a local session offers for running scheduled jobs: switching jobs on and off, resetting a job's last run,
// listing the due jobs, marking a job as running and as finished, logging in a job's run user and executing a job's
// body. The engine's job scheduler (hlvjobsched.h) calls these on its job session and on the fresh session each job
// runs in.
#include <memory>

#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvschema.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvjob.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocaldb_guard.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"

namespace hlv {

namespace {

// Looks a job up in the configuration's job list. With ARequired left at true a missing name
// raises, so callers use the result without a null test; JobEnabled passes false and tests it.
THLVJob* FindJob(THLVConfig& AConfig, const String& AJobName, bool ARequired = true)
{
    return static_cast<THLVJob*>(AConfig.Jobs().FindByName(AJobName, ARequired));
}

// Zero means that the caller gave no time. NowOr(500) gives 500, while NowOr(0) reads the clock.
int64_t NowOr(int64_t ANow) { return ANow != 0 ? ANow : GetCurrentTimeStamp(false); }

} // namespace

void THLVLocalSessionManager::SetJobEnabled(const String& AJobName, bool AEnabled)
{
    SwitchJobs(FormatText(AEnabled ? u"ENABLE JOB %s" : u"DISABLE JOB %s", {AJobName}), &AJobName, AEnabled);
}

void THLVLocalSessionManager::SetJobsEnabled(bool AEnabled)
{
    SwitchJobs(AEnabled ? u"ENABLE JOBS" : u"DISABLE JOBS", nullptr, AEnabled);
}

// Serves both public switches: a null AJobName selects every job, otherwise only the named one.
// AText merely names the operation for the login and administrator checks.
void THLVLocalSessionManager::SwitchJobs(const String& AText, const String* AJobName, bool AEnabled)
{
    CheckLoggedIn(AText);
    CheckAdministrator(AText);
    THLVConfigReadGuard read(*FConfigManager);
    THLVJobs& jobs = FConfig->Jobs();
    // One job, or every job in order (a system job stops the loop; the jobs before it stay switched).
    const int32_t count = AJobName != nullptr ? 1 : jobs.Count();
    for (int32_t i = 0; i < count; ++i) {
        THLVJob* job = AJobName != nullptr ? FindJob(*FConfig, *AJobName) : jobs.GetJob(i);
        if (!IsSystemUser())
            job->CheckSystemObject();
        job->SetEnabled(AEnabled);
        // Enabling also wipes the run errors that failed runs left behind; disabling keeps them.
        if (AEnabled) {
            job->ClearRunErrors();
            EnableStatusMessage(job);
        } else
            DisableStatusMessage(job);
    }
    ResetJobsTable();
}

// Marks the temporary Jobs table as not loaded, so that rows read before a job changed are not
// taken as current. Without a Configuration database, catalog, default schema or such a table
// there is nothing to mark, and the call returns quietly.
void THLVLocalSessionManager::ResetJobsTable()
{
    if (FConfigDatabaseManager == nullptr || FConfigDatabaseManager->Catalog() == nullptr)
        return;
    THLVSchema* schema = FConfigDatabaseManager->Catalog()->DefaultSchema();
    if (schema == nullptr)
        return;
    if (auto* table = static_cast<THLVBaseTable*>(schema->TemporaryTables().FindByName(u"Jobs", false)))
        table->SetTableLoaded(false);
}

// An unknown name gives false instead of an error, so callers cannot tell a missing job from a
// disabled one.
bool THLVLocalSessionManager::JobEnabled(const String& AJobName)
{
    THLVConfigReadGuard read(*FConfigManager);
    THLVJob* job = FindJob(*FConfig, AJobName, false);
    return job != nullptr && job->Enabled();
}

void THLVLocalSessionManager::ResetJob(const String& AJobName)
{
    const String text = FormatText(u"RESET JOB %s", {AJobName});
    CheckLoggedIn(text);
    CheckAdministrator(text);
    CheckReadOnly(text);
    TUpdateGuard update(*FConfigManager);
    THLVJob* job = FindJob(*FConfig, AJobName);
    if (!IsSystemUser())
        job->CheckSystemObject();
    // A running job is held exclusively by the session that runs it: 300.
    THLVObjectLockGuard exclusive(*FLockManager, job, ltExclusive);
    // Zero replaces the time that StopJob stores after a successful run.
    job->SetLastRun(0);
    // The update is ended by hand, and Done tells the guard so afterwards. An exception before
    // that point leaves the open update to the guard's destructor, and neither the message nor the
    // table reset happens.
    FConfigManager->EndUpdate();
    update.Done();
    ResetStatusMessage(job);
    ResetJobsTable();
}

void THLVLocalSessionManager::GetJobsToExecute(std::vector<String>& AJobNames, const String& AJobCategory,
                                               bool AIsStartup, int64_t ANow)
{
    AJobNames.clear();
    // Read once, so that every job in the loop is judged against the same instant.
    const int64_t now = NowOr(ANow);
    THLVConfigReadGuard read(*FConfigManager);
    THLVJobs& jobs = FConfig->Jobs();
    for (int32_t i = 0; i < jobs.Count(); ++i) {
        THLVJob* job = jobs.GetJob(i);
        // A job must be enabled, idle and in the wanted category before its schedule is asked. An
        // empty category accepts every job, and upper or lower case makes no difference. Names
        // come out in the order of the job list.
        if (job->Enabled() && !job->InProgress() &&
            (AJobCategory.empty() || SameTextNoCase(AJobCategory, job->RunCategory())) &&
            job->RequiresScheduling(AIsStartup, now))
            AJobNames.push_back(job->GetName());
    }
}

void THLVLocalSessionManager::GetJobDetails(const String& AJobName, String& AJobDescription, String& AJobUserName,
                                            bool* AUserExists)
{
    THLVConfigReadGuard read(*FConfigManager);
    THLVJob* job = FindJob(*FConfig, AJobName);
    AJobDescription = job->Description();
    AJobUserName = job->RunUserName();
    // The run user is looked up only for callers that pass a pointer; a missing user is reported
    // as false, not raised.
    if (AUserExists != nullptr)
        *AUserExists = job->FindRunUser() != nullptr;
}

// The lock is taken before the flag is set, so a refused lock leaves the job not marked as
// running. No guard owns this lock: it outlives the call and stays until StopJob or
// ClearJobsInProgress releases it.
void THLVLocalSessionManager::StartJob(const String& AJobName)
{
    THLVConfigReadGuard read(*FConfigManager);
    THLVJob* job = FindJob(*FConfig, AJobName);
    FLockManager->LockObject(job, ltExclusive);
    job->SetInProgress(true);
}

void THLVLocalSessionManager::StopJob(const String& AJobName, bool AJobSuccess, int32_t AJobRetries, int64_t ANow)
{
    const int64_t now = NowOr(ANow);
    // Unlocks only a job whose state shows an exclusive lock, so stopping a job that was never
    // started does not release a lock that is not there.
    const auto release = [this](THLVJob* AJob) {
        if (LockStateIncluded(AJob->LockState(), lsExclusiveLocked))
            FLockManager->UnlockObject(AJob, ltExclusive);
    };
    // Success goes through a configuration update, because it stores a new last run. AJobRetries
    // plays no part here.
    if (AJobSuccess) {
        TUpdateGuard update(*FConfigManager);
        THLVJob* job = FindJob(*FConfig, AJobName);
        job->SetInProgress(false);
        job->SetLastRun(now);
        job->ClearRunErrors();
        release(job);
        FConfigManager->EndUpdate();
        update.Done();
        ResetJobsTable();
        return;
    }
    {
        THLVConfigReadGuard read(*FConfigManager);
        THLVJob* job = FindJob(*FConfig, AJobName);
        job->SetInProgress(false);
        // A failed run records the retry count and the time as an error and leaves the last run as
        // it was.
        job->SetLastRunError(AJobRetries, now);
        release(job);
    }
    ResetJobsTable();
}

// Clears the running mark of every job, whichever session set it, and releases the exclusive locks
// that StartJob left.
void THLVLocalSessionManager::ClearJobsInProgress()
{
    THLVConfigReadGuard read(*FConfigManager);
    THLVJobs& jobs = FConfig->Jobs();
    for (int32_t i = 0; i < jobs.Count(); ++i) {
        THLVJob* job = jobs.GetJob(i);
        job->SetInProgress(false);
        if (LockStateIncluded(job->LockState(), lsExclusiveLocked))
            FLockManager->UnlockObject(job, ltExclusive);
    }
}

void THLVLocalSessionManager::LoginJobUser(const String& AUserName)
{
    if (!FInitialized)
        RaiseNotLoggedInError(FormatText(u"LOGIN %s", {AUserName}));
    try {
        THLVConfigReadGuard read(*FConfigManager);
        // FindByName raises the not-found error for a user that no longer exists.
        auto* user = static_cast<THLVUser*>(FConfig->Users().FindByName(AUserName, true));
        // The shared lock is kept after the method returns, with the outcome in FUserLocked. The
        // session's user fields are filled only once the lock call has come back.
        FUserLocked = FLockManager->LockObject(user, ltShared, -1);
        FCurrentUser = user;
        FCurrentUserID = user->ID();
        FCurrentUserName = user->GetName();
        LogEvent(lcInformation, 3, 0, u"");
    } catch (const std::exception& error) {
        // The failure is logged and then passed on, so the caller still learns that the login
        // failed.
        LogErrorEvent(error, 3);
        throw;
    }
}

void THLVLocalSessionManager::ExecuteJob(const String& AJobName)
{
    CheckLoggedIn(FormatText(u"EXECUTE JOB %s", {AJobName}));
    THLVLocalDatabaseManager* configDatabase = FConfigDatabaseManager;
    if (configDatabase == nullptr)
        RaiseConfigError(u"The session has no Configuration database");
    // The body is compiled from the job's text into a routine of this run only.
    THLVJobRoutine routine(nullptr);
    String description;
    {
        // The guard covers only the lookup and the compilation. It is gone before the body runs,
        // so a long job does not hold it; the description is copied out because the job is not
        // touched afterwards.
        THLVConfigReadGuard read(*FConfigManager);
        THLVJob* job = FindJob(*FConfig, AJobName);
        description = job->Description();
        routine.SetExpression(job->Definition().Expression());
        routine.SetCatalog(configDatabase->Catalog());
        // Set before Compile, so that the body is compiled with the logged-in run user in place.
        routine.EffectiveUser = FCurrentUser;
        routine.Compile();
    }
    THLVLocalExprEvaluator& evaluator = Evaluator();
    THLVEvaluatorContext context;
    // Works on a copy, so pointing it at the Configuration database leaves the session's own
    // context unchanged.
    context.Assign(EvaluatorContext());
    context.SetDatabaseManager(configDatabase);
    // The tokens come from the local routine, which therefore has to live until the last Reset.
    THLVExprToken* tokens = routine.Tokens();
    THLVContextScope scope(evaluator, context);
    evaluator.Initialize(tokens);
    LogEvent(lcInformation, 94, 0, FormatText(u"Job: %s Description: %s", {AJobName, description}));
    try {
        evaluator.ExecuteRoutine(tokens);
    } catch (...) {
        // The evaluator is reset on failure as well as on success, and the original exception goes
        // on to the caller.
        evaluator.Reset(tokens);
        throw;
    }
    evaluator.Reset(tokens);
}

} // namespace hlv
