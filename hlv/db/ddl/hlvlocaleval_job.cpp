// Scheduled jobs by SQL: CREATE, ALTER, DROP, RENAME and RESET JOB (administrators only), and ENABLE and DISABLE
// JOB(S), which reach the engine server's job session through the engine manager (nothing happens in a process
// without the server). A job that is running is held exclusively by the session that runs it, so ALTER, DROP,
// RENAME and RESET of it fail with error 300 meanwhile.
#include <memory>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/config/hlvjob.h"
#include "hlv/common/hlvlockmgr.h"
#include "hlv/db/session/hlvlocaldb_guard.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvvalue.h"

namespace hlv {

namespace {

// The gate that CREATE, ALTER, DROP and RENAME JOB pass before they open a configuration update:
// login first, then the administrator right, then read-only. AText is the statement as rebuilt by
// the caller, and each check receives it.
void CheckJobChange(THLVLocalSessionManager& ASession, const String& AText)
{
    ASession.CheckLoggedIn(AText);
    ASession.CheckAdministrator(AText);
    ASession.CheckReadOnly(AText);
}

// Slots of the CREATE and ALTER JOB statement.
enum : int32_t {
    // These are argument positions in the statement token, so their order must match the order in
    // which the parser fills them; inserting a value in the middle shifts all later ones. The
    // slots FillJob demands at its start must be present, and of the others an omitted clause is a
    // null argument.
    jsJob, jsUser, jsFromDate, jsToDate, jsKind, jsInterval, jsDays, jsDayNumber, jsOrdinal, jsMonths, jsStartTime,
    jsEndTime, jsCategory, jsDescription, jsVersion, jsAttributes
};

} // namespace

// Registers the handlers by verb for the job object type. CREATE and ALTER share one handler, as
// do ENABLE and DISABLE; the shared handlers tell the two verbs apart by the token's operator.
void THLVLocalExprEvaluator::FillJobTables()
{
    for (THLVDDLVerb verb : {dvCreate, dvAlter})
        FDDLTables[verb][static_cast<size_t>(okJob)] = &THLVLocalExprEvaluator::CreateAlterJob;
    FDDLTables[dvDrop][static_cast<size_t>(okJob)] = &THLVLocalExprEvaluator::DropJob;
    FDDLTables[dvRename][static_cast<size_t>(okJob)] = &THLVLocalExprEvaluator::RenameJob;
    FDDLTables[dvReset][static_cast<size_t>(okJob)] = &THLVLocalExprEvaluator::ResetJobStatement;
    FDDLTables[dvEnable][static_cast<size_t>(okJob)] = &THLVLocalExprEvaluator::EnableDisableJob;
    FDDLTables[dvDisable][static_cast<size_t>(okJob)] = &THLVLocalExprEvaluator::EnableDisableJob;
}

// Copies the statement's clauses into AJob, except the name, which the caller sets. An error can
// leave AJob half filled, so callers pass an object that is not in the configuration: a new job,
// or a copy of the one being altered.
void THLVLocalExprEvaluator::FillJob(THLVJob& AJob, THLVExprToken* AToken)
{
    for (int32_t slot : {jsUser, jsFromDate, jsToDate, jsKind, jsStartTime, jsEndTime})
        if (AToken->Argument(slot) == nullptr)
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The job statement is incomplete"});
    THLVConfig& config = *FSession->Config();
    // The run user must exist now; the job is never run as anyone else.
    THLVConfigObject* user = config.Users().FindByName(NameOf(AToken->Argument(jsUser)), true);
    // The name is taken from the user object that was found, not from the statement text.
    AJob.SetRunUserName(user->GetName());
    AJob.SetStartDate(ValueOfToken(AToken->Argument(jsFromDate)).AsDate());
    AJob.SetEndDate(ValueOfToken(AToken->Argument(jsToDate)).AsDate());
    // The token ID of the schedule keyword is itself the run type, which is why it can be stored
    // directly and compared with the jr constants below.
    const int32_t kind = AToken->Argument(jsKind)->TokenID;
    AJob.SetRunType(kind);
    // Stays 0 when the schedule has no interval clause; a written interval of 0 is reported as an
    // error, so 0 in the job means that none was given.
    int32_t interval = 0;
    if (THLVExprToken* every = AToken->Argument(jsInterval)) {
        interval = static_cast<int32_t>(ValueOfToken(every).AsLargeInt());
        if (interval < 1)
            AJob.MetadataError(u"The interval must be at least 1", 0, 0);
    }
    AJob.SetInterval(interval);
    THLVExprToken* days = AToken->Argument(jsDays);
    // Daily and the hourly kinds without days run on every day.
    const bool everyDay = days == nullptr && (kind == jrDaily || kind == jrHourly || kind == jrEveryHours ||
                                              kind == jrEveryMinutes);
    // Argument 0 of the day list stands for day 1. A list with arguments 0 and 2 present sets days
    // 1 and 3 and clears the other five. Without a list, an hourly job gets all seven days, while
    // a kind not named above gets none.
    for (int32_t day = 1; day <= 7; ++day)
        AJob.SetDays(day, everyDay || (days != nullptr && days->Argument(day - 1) != nullptr));
    THLVExprToken* months = AToken->Argument(jsMonths);
    // Every month is written, set or cleared, so an ALTER without a month list also clears the
    // months the copy brought along.
    for (int32_t month = 1; month <= 12; ++month)
        AJob.SetMonths(month, months != nullptr && months->Argument(month - 1) != nullptr);
    // Cleared first because in an ALTER the object starts with the old schedule; a change from a
    // monthly to a daily job would otherwise keep the old day settings.
    AJob.SetDayNumber(0);
    AJob.SetDayOfMonth(0);
    AJob.SetDayOfWeek(0);
    if (THLVExprToken* dayNumber = AToken->Argument(jsDayNumber))
        AJob.SetDayNumber(static_cast<int32_t>(ValueOfToken(dayNumber).AsLargeInt()));
    // The token's constant holds the ordinal as a number in text form, and its first argument
    // holds the weekday the same way. An empty constant means the day was written without an
    // ordinal, so it is caught before the conversion.
    if (THLVExprToken* ordinal = AToken->Argument(jsOrdinal)) {
        if (ordinal->TokenConstant.empty())
            AJob.MetadataError(u"FIRST, SECOND, THIRD, FOURTH or LAST must be specified before the day", 0, 0);
        AJob.SetDayOfMonth(TextToInteger(ordinal->TokenConstant));
        AJob.SetDayOfWeek(TextToInteger(ordinal->Argument(0)->TokenConstant));
    }
    AJob.SetStartTime(ValueOfToken(AToken->Argument(jsStartTime)).AsTime());
    AJob.SetEndTime(ValueOfToken(AToken->Argument(jsEndTime)).AsTime());
    // An omitted category becomes an empty string, so ALTER without CATEGORY removes the old one.
    AJob.SetRunCategory(AToken->Argument(jsCategory) != nullptr
                            ? ValueOfToken(AToken->Argument(jsCategory)).AsString()
                            : String());
    // Description, version and attributes are touched only when written, so here, unlike the
    // category, an omitted clause leaves what the object already holds.
    if (THLVExprToken* description = AToken->Argument(jsDescription))
        AJob.SetDescription(ValueOfToken(description).AsString());
    if (THLVExprToken* version = AToken->Argument(jsVersion))
        AJob.SetUserVersion(ValueOfToken(version).AsCurrency());
    if (THLVExprToken* attributes = AToken->Argument(jsAttributes))
        AJob.SetAttributes(ValueOfToken(attributes).AsString());
    AJob.Definition().SetExpression(AToken->TokenConstant);
    // Comes last so that it sees the complete definition, with the schedule, the times and the
    // body all in place.
    AJob.Validate();
}

// CREATE | ALTER JOB name RUN AS user FROM date TO date schedule BETWEEN time AND time [CATEGORY 'c'] body
// [DESCRIPTION 'd'] [VERSION n] [ATTRIBUTES 'a'].
THLVExprToken* THLVLocalExprEvaluator::CreateAlterJob(THLVExprToken* AToken)
{
    // Both verbs check and open the update alike, then split: CREATE builds a new job and returns
    // early, ALTER works on the existing one.
    const bool create = AToken->TokenOperator == toCREATE;
    RunHandler(0, [&] {
        THLVLocalSessionManager& session = *FSession;
        const String name = NameOf(AToken->Argument(jsJob));
        CheckJobChange(session, FormatText(create ? u"CREATE JOB %s" : u"ALTER JOB %s", {name}));
        THLVConfig& config = *session.Config();
        THLVJobs& jobs = config.Jobs();
        TUpdateGuard update(*session.ConfigManager());
        if (create) {
            // The unique_ptr owns the new job until it is added, so a failure before that frees
            // it.
            std::unique_ptr<THLVJob> job(static_cast<THLVJob*>(jobs.GetNewObject()));
            job->SetName(name);
            // Status phases: 0 at the start, 1 on failure, 2 on success.
            session.CreateStatusMessage(0, job.get());
            try {
                FillJob(*job, AToken);
                jobs.CheckExists(job.get());
                // The lock slot is requested last, after the clauses and the name have passed, so
                // a refused statement takes none.
                job->SetLockSlot(config.GetNewJobLockSlot());
            } catch (...) {
                session.CreateStatusMessage(1, job.get());
                throw;
            }
            // release() empties the unique_ptr, so the plain pointer is kept for the final
            // message; from here the job list holds the object.
            THLVJob* added = job.get();
            jobs.Add(job.release());
            // The update is ended explicitly before Done() tells the guard so, and success is
            // reported only after that.
            session.ConfigManager()->EndUpdate();
            update.Done();
            session.CreateStatusMessage(2, added);
            return;
        }
        auto* job = static_cast<THLVJob*>(jobs.FindByName(name, true));
        auto status = MakeStatusGuard([&session](int32_t APhase, THLVConfigObject* AObject) {
            session.AlterStatusMessage(APhase, AObject);
        }, job);
        job->CheckSystemObject();
        THLVObjectLockGuard exclusive(*session.LockManager(), job, ltExclusive);
        // The new definition goes into a copy first: a failure leaves the job as it was.
        std::unique_ptr<THLVJob> changed(static_cast<THLVJob*>(jobs.GetNewObject()));
        // Starting from the current job lets clauses missing from the statement keep their values
        // where FillJob leaves them alone.
        changed->Assign(*job, false);
        FillJob(*changed, AToken);
        // The slot belongs to the existing job, not to the copy. It is saved and put back so that
        // Assign cannot change it.
        const int32_t slot = job->LockSlot();
        job->Assign(*changed, false);
        job->SetLockSlot(slot);
        session.ConfigManager()->EndUpdate();
        update.Done();
        status.Done();
        session.AlterStatusMessage(2, job);
    });
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::DropJob(THLVExprToken* AToken)
{
    RunHandler(0, [&] {
        THLVLocalSessionManager& session = *FSession;
        const String name = NameOf(AToken->Argument(0));
        CheckJobChange(session, FormatText(u"DROP JOB %s", {name}));
        THLVJobs& jobs = session.Config()->Jobs();
        TUpdateGuard update(*session.ConfigManager());
        auto* job = static_cast<THLVJob*>(jobs.FindByName(name, true));
        auto status = MakeStatusGuard([&session](int32_t APhase, THLVConfigObject* AObject) {
            session.DropStatusMessage(APhase, AObject);
        }, job);
        job->CheckSystemObject();
        {
            // Not while it runs; the lock goes before the object does.
            THLVObjectLockGuard exclusive(*session.LockManager(), job, ltExclusive);
        }
        // Removing the job from the list leaves the object alive. The unique_ptr then takes it
        // over, because the last status message still needs it, and frees it when the handler
        // ends.
        jobs.Remove(job);
        std::unique_ptr<THLVJob> removed(job);
        session.ConfigManager()->EndUpdate();
        update.Done();
        status.Done();
        session.DropStatusMessage(2, removed.get());
    });
    return nullptr;
}

// Argument 0 is the present name and argument 1 the new one. The object itself stays the same, so
// the closing message already shows the new name.
THLVExprToken* THLVLocalExprEvaluator::RenameJob(THLVExprToken* AToken)
{
    RunHandler(0, [&] {
        THLVLocalSessionManager& session = *FSession;
        const String existing = NameOf(AToken->Argument(0));
        const String renamed = NameOf(AToken->Argument(1));
        CheckJobChange(session, FormatText(u"RENAME JOB %s TO %s", {existing, renamed}));
        THLVJobs& jobs = session.Config()->Jobs();
        TUpdateGuard update(*session.ConfigManager());
        auto* job = static_cast<THLVJob*>(jobs.FindByName(existing, true));
        auto status = MakeStatusGuard([&session](int32_t APhase, THLVConfigObject* AObject) {
            session.RenameStatusMessage(APhase, AObject);
        }, job);
        job->CheckSystemObject();
        THLVObjectLockGuard exclusive(*session.LockManager(), job, ltExclusive);
        // Must run before SetName, so that a refused name leaves the job unchanged.
        jobs.CheckRename(job, renamed);
        job->SetName(renamed);
        session.ConfigManager()->EndUpdate();
        update.Done();
        status.Done();
        session.RenameStatusMessage(2, job);
    });
    return nullptr;
}

// Only extracts the name; the session's ResetJob does the rest.
THLVExprToken* THLVLocalExprEvaluator::ResetJobStatement(THLVExprToken* AToken)
{
    RunHandler(0, [&] { FSession->ResetJob(NameOf(AToken->Argument(0))); });
    return nullptr;
}

// ENABLE | DISABLE JOB name, ENABLE | DISABLE JOBS: checked here, carried out by the engine server's job session.
THLVExprToken* THLVLocalExprEvaluator::EnableDisableJob(THLVExprToken* AToken)
{
    const bool enable = AToken->TokenOperator == toENABLE;
    RunHandler(0, [&] {
        THLVLocalSessionManager& session = *FSession;
        // Null for the JOBS form, which addresses all jobs; name is then not used.
        THLVExprToken* named = AToken->Argument(0);
        const String name = NameOf(named);
        const String text = named != nullptr ? FormatText(enable ? u"ENABLE JOB %s" : u"DISABLE JOB %s", {name})
                                             : String(enable ? u"ENABLE JOBS" : u"DISABLE JOBS");
        session.CheckLoggedIn(text);
        session.CheckAdministrator(text);
        {
            // The read guard covers only the lookup and ends with this block, so it is not held
            // during the calls to the engine.
            THLVConfigReadGuard read(*session.ConfigManager());
            if (named != nullptr)
                session.Config()->Jobs().FindByName(name, true)->CheckSystemObject();
        }
        if (THLVEngineManager* engine = session.EngineManager()) {
            if (named != nullptr) {
                if (enable)
                    engine->EnableJob(name);
                else
                    engine->DisableJob(name);
            } else if (enable)
                engine->EnableJobs();
            else
                engine->DisableJobs();
        }
        // This session's "Jobs" table shows the new state at its next read.
        session.ResetJobsTable();
    });
    return nullptr;
}

} // namespace hlv
