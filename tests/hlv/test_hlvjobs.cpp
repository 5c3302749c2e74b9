// Scheduled jobs: the schedule kinds over a given clock, next runs, retries, the stored and SQL forms, the job
// statements, and the scheduler running jobs in sessions of their run users.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "hlv/clientserver/hlvserver.h"
#include "hlv/clientserver/hlvserverjob.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/config/hlvjob.h"
#include "hlv/db/session/hlvjobsched.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "tests/cvntestutil.h"
#include "tests/hlv/hlvparsetest.h"
#include "tests/hlv/hlvsessiontest.h"

namespace hlvtest {

using hlv::parsetest::Narrow;
namespace {

// The calendar date as the engine's day number. EXPECT_TRUE does not stop the test: a date that
// cannot be encoded is reported, and the helper still returns what is in day.
int32_t Day(int32_t AYear, int32_t AMonth, int32_t ADay)
{
    int32_t day = 0;
    EXPECT_TRUE(EncodeDate({AYear, AMonth, ADay}, false, day));
    return day;
}

// Milliseconds since midnight, the unit of the job's start and end times: Time(8, 15) is 495
// minutes, so 29,700,000. The last millisecond of a day, 86,399,999, still fits in 32 bits.
int32_t Time(int32_t AHour, int32_t AMinute, int32_t ASecond = 0, int32_t AMSec = 0)
{
    return ((AHour * 60 + AMinute) * 60 + ASecond) * 1000 + AMSec;
}

// One number for date and time, the form in which last runs, next runs and the clock are given.
// Two stamps on consecutive days at the same time therefore differ by HLV_MSECS_PER_DAY.
int64_t Stamp(int32_t AYear, int32_t AMonth, int32_t ADay, int32_t AHour, int32_t AMinute, int32_t ASecond = 0,
              int32_t AMSec = 0)
{
    // The day number is widened before the multiplication, because the milliseconds of 25 days
    // already exceed a 32-bit integer.
    return static_cast<int64_t>(Day(AYear, AMonth, ADay)) * HLV_MSECS_PER_DAY + Time(AHour, AMinute, ASecond, AMSec);
}

// A job of the kind over all of 2020..2030, every weekday and month, the whole day.
std::unique_ptr<THLVJob> NewJob(int32_t AKind)
{
    auto job = std::make_unique<THLVJob>(nullptr);
    job->SetName(u"J");
    job->SetRunType(AKind);
    job->SetStartDate(Day(2020, 1, 1));
    job->SetEndDate(Day(2030, 12, 31));
    job->SetStartTime(0);
    // The end time counts through its whole last second, so 23:59:59 leaves no gap before
    // midnight; the 17:00:00.999 case below relies on the same rule.
    job->SetEndTime(Time(23, 59, 59));
    // Weekdays are numbered from 1 for Monday to 7 for Sunday. With all days and months set, a
    // test only has to clear the ones it wants to exclude.
    for (int32_t day = 1; day <= 7; ++day)
        job->SetDays(day, true);
    for (int32_t month = 1; month <= 12; ++month)
        job->SetMonths(month, true);
    return job;
}

} // namespace

TEST(HLVJobs, ScheduleKindsOverAGivenClock)
{
    // One question to the schedule: Setup turns the all-open job of NewJob into the kind under
    // test, LastRun and Now fix the clock, Startup tells whether this is the check at server
    // start, and Due is the expected answer.
    struct TCase {
        const char* Name;
        std::function<void(THLVJob&)> Setup;
        int64_t LastRun;
        int64_t Now;
        bool Startup;
        bool Due;
    };
    const auto monthlyDay31 = [](THLVJob& AJob) {
        AJob.SetRunType(jrMonthly);
        AJob.SetDayNumber(31);
    };
    // A DayOfMonth of 5 means the last such weekday of the month, not the fifth: the Fridays of
    // March 2026 are the 6th, 13th, 20th and 27th, so the due one is only the fourth.
    const auto lastFridayOfMarch = [](THLVJob& AJob) {
        AJob.SetRunType(jrMonthly);
        AJob.SetDayOfMonth(5);
        AJob.SetDayOfWeek(5);
        // NewJob has set all twelve months, so the other eleven must be cleared here; otherwise
        // the last Friday of April would be due too.
        for (int32_t month = 1; month <= 12; ++month)
            AJob.SetMonths(month, month == 3);
    };
    const auto firstMonday = [](THLVJob& AJob) {
        AJob.SetRunType(jrMonthly);
        AJob.SetDayOfMonth(1);
        AJob.SetDayOfWeek(1);
    };
    // The start time gives both the beginning of the window and the minute of each hourly run.
    // After a run at 09:20 the next is therefore at 10:15, 55 minutes later, and not at 10:20.
    const auto hourlyAt0815 = [](THLVJob& AJob) {
        AJob.SetRunType(jrHourly);
        AJob.SetStartTime(Time(8, 15));
        AJob.SetEndTime(Time(22, 0));
    };
    const auto every15Minutes = [](THLVJob& AJob) {
        AJob.SetRunType(jrEveryMinutes);
        AJob.SetInterval(15);
    };
    // The shortened end date puts 1 July 2026 outside the range, so that case shows that a
    // start-up check alone does not make the job due.
    const auto atStart = [](THLVJob& AJob) {
        AJob.SetRunType(jrServerStart);
        AJob.SetEndDate(Day(2026, 6, 30));
    };
    const auto dailyOffice = [](THLVJob& AJob) {
        AJob.SetRunType(jrDaily);
        AJob.SetStartTime(Time(8, 0));
        AJob.SetEndTime(Time(17, 0));
    };
    const auto weekdaysOnly = [](THLVJob& AJob) {
        AJob.SetRunType(jrDaily);
        AJob.SetDays(6, false);
        AJob.SetDays(7, false);
    };
    const auto onceIn2026 = [](THLVJob& AJob) {
        AJob.SetRunType(jrOnce);
        AJob.SetStartDate(Day(2026, 1, 1));
    };
    // Hours are counted on the clock and the minute comes from the start time. After 22:40, three
    // hours on is hour 1 of the next day, so the run is due at 01:30, though only 2 hours and 50
    // minutes have passed.
    const auto every3Hours = [](THLVJob& AJob) {
        AJob.SetRunType(jrEveryHours);
        AJob.SetInterval(3);
        AJob.SetStartTime(Time(0, 30));
    };
    // Days are counted by the calendar and not as 48 hours: after a run on 4 May at 09:00 the job
    // is due on 6 May at 00:00, which is 39 hours later.
    const auto every2Days = [](THLVJob& AJob) {
        AJob.SetRunType(jrEveryDays);
        AJob.SetInterval(2);
    };
    // A last run of 0 stands for a job that has not run yet.
    const int64_t never = 0;
    const TCase cases[] = {
        // Day 31 of every month: the last day of shorter months, and only once a day.
        {"day 31 on 31 Jan", monthlyDay31, never, Stamp(2026, 1, 31, 9, 0), false, true},
        {"day 31 on 30 Jan", monthlyDay31, never, Stamp(2026, 1, 30, 9, 0), false, false},
        {"day 31 on 30 Apr", monthlyDay31, never, Stamp(2026, 4, 30, 9, 0), false, true},
        {"day 31 on 29 Apr", monthlyDay31, never, Stamp(2026, 4, 29, 9, 0), false, false},
        {"day 31 on 28 Feb 2026", monthlyDay31, never, Stamp(2026, 2, 28, 9, 0), false, true},
        {"day 31 on 28 Feb 2024 (leap)", monthlyDay31, never, Stamp(2024, 2, 28, 9, 0), false, false},
        {"day 31 on 29 Feb 2024", monthlyDay31, never, Stamp(2024, 2, 29, 9, 0), false, true},
        {"day 31 ran earlier today", monthlyDay31, Stamp(2026, 4, 30, 1, 0), Stamp(2026, 4, 30, 9, 0), false, false},
        // Last Friday of March (2026-03-27), first Monday (2026-03-02).
        {"last Friday", lastFridayOfMarch, never, Stamp(2026, 3, 27, 12, 0), false, true},
        {"an earlier Friday", lastFridayOfMarch, never, Stamp(2026, 3, 20, 12, 0), false, false},
        {"last Friday of April", lastFridayOfMarch, never, Stamp(2026, 4, 24, 12, 0), false, false},
        {"first Monday", firstMonday, never, Stamp(2026, 3, 2, 12, 0), false, true},
        {"second Monday", firstMonday, never, Stamp(2026, 3, 9, 12, 0), false, false},
        // Hourly at 08:15 after a run at 09:20: due at 10:15, not at 10:14; after midnight at 08:15.
        {"hourly 10:14", hourlyAt0815, Stamp(2026, 5, 4, 9, 20), Stamp(2026, 5, 4, 10, 14), false, false},
        {"hourly 10:15", hourlyAt0815, Stamp(2026, 5, 4, 9, 20), Stamp(2026, 5, 4, 10, 15), false, true},
        {"hourly 09:59", hourlyAt0815, Stamp(2026, 5, 4, 9, 20), Stamp(2026, 5, 4, 9, 59), false, false},
        {"hourly next day 08:14", hourlyAt0815, Stamp(2026, 5, 4, 21, 20), Stamp(2026, 5, 5, 8, 14), false, false},
        {"hourly next day 08:15", hourlyAt0815, Stamp(2026, 5, 4, 21, 20), Stamp(2026, 5, 5, 8, 15), false, true},
        {"hourly after its window", hourlyAt0815, Stamp(2026, 5, 4, 21, 20), Stamp(2026, 5, 4, 22, 30), false, false},
        // Every 15 minutes, counted across hours and midnight.
        {"15 min: 14 later", every15Minutes, Stamp(2026, 5, 4, 10, 50), Stamp(2026, 5, 4, 11, 4), false, false},
        {"15 min: 15 later", every15Minutes, Stamp(2026, 5, 4, 10, 50), Stamp(2026, 5, 4, 11, 5), false, true},
        {"15 min: over midnight, 10", every15Minutes, Stamp(2026, 5, 4, 23, 50), Stamp(2026, 5, 5, 0, 0), false,
         false},
        {"15 min: over midnight, 15", every15Minutes, Stamp(2026, 5, 4, 23, 50), Stamp(2026, 5, 5, 0, 5), false, true},
        {"15 min: never ran", every15Minutes, never, Stamp(2026, 5, 4, 10, 0), false, true},
        // At server start: only the start-up check, only inside the date range.
        {"start: at start-up", atStart, never, Stamp(2026, 5, 4, 10, 0), true, true},
        {"start: later checks", atStart, never, Stamp(2026, 5, 4, 10, 0), false, false},
        {"start: after its range", atStart, never, Stamp(2026, 7, 1, 10, 0), true, false},
        {"daily at start-up", dailyOffice, never, Stamp(2026, 5, 4, 10, 0), true, false},
        // A daily window of 08:00 to 17:00 holds up to 17:00:00.999.
        {"daily 07:59:59", dailyOffice, Stamp(2026, 5, 3, 9, 0), Stamp(2026, 5, 4, 7, 59, 59), false, false},
        {"daily 08:00", dailyOffice, Stamp(2026, 5, 3, 9, 0), Stamp(2026, 5, 4, 8, 0), false, true},
        {"daily 17:00:00.999", dailyOffice, Stamp(2026, 5, 3, 9, 0), Stamp(2026, 5, 4, 17, 0, 0, 999), false, true},
        {"daily 17:00:01", dailyOffice, Stamp(2026, 5, 3, 9, 0), Stamp(2026, 5, 4, 17, 0, 1), false, false},
        {"daily ran today", dailyOffice, Stamp(2026, 5, 4, 8, 0), Stamp(2026, 5, 4, 12, 0), false, false},
        {"weekdays on Saturday", weekdaysOnly, never, Stamp(2026, 5, 9, 12, 0), false, false},
        {"weekdays on Friday", weekdaysOnly, never, Stamp(2026, 5, 8, 12, 0), false, true},
        {"once before its range", onceIn2026, never, Stamp(2025, 12, 31, 12, 0), false, false},
        {"once", onceIn2026, never, Stamp(2026, 1, 1, 12, 0), false, true},
        {"once after its run", onceIn2026, Stamp(2026, 1, 1, 12, 0), Stamp(2026, 1, 2, 12, 0), false, false},
        {"3 hours: 2 later", every3Hours, Stamp(2026, 5, 4, 22, 40), Stamp(2026, 5, 5, 0, 40), false, false},
        {"3 hours: 3 later", every3Hours, Stamp(2026, 5, 4, 22, 40), Stamp(2026, 5, 5, 1, 30), false, true},
        {"3 hours: before minute 30", every3Hours, Stamp(2026, 5, 4, 22, 40), Stamp(2026, 5, 5, 1, 29), false, false},
        {"2 days: next day", every2Days, Stamp(2026, 5, 4, 9, 0), Stamp(2026, 5, 5, 9, 0), false, false},
        {"2 days: two later", every2Days, Stamp(2026, 5, 4, 9, 0), Stamp(2026, 5, 6, 0, 0), false, true},
    };
    for (const TCase& each : cases) {
        // Each case gets its own job, so no setting leaks into the next one. The kind passed here
        // is only a placeholder, since every Setup sets the run type itself.
        std::unique_ptr<THLVJob> job = NewJob(jrOnce);
        each.Setup(*job);
        job->SetLastRun(each.LastRun);
        EXPECT_EQ(job->RequiresScheduling(each.Startup, each.Now), each.Due) << each.Name;
    }
}

TEST(HLVJobs, NextRunsRetriesAndTexts)
{
    std::unique_ptr<THLVJob> hourly = NewJob(jrHourly);
    hourly->SetStartTime(Time(8, 15));
    hourly->SetEndTime(Time(22, 0));
    hourly->SetLastRun(Stamp(2026, 5, 4, 9, 20));
    // GetNextRun takes the current time and the stored last run: after the run at 09:20 the
    // following hour's slot is 10:15.
    EXPECT_EQ(hourly->GetNextRun(Stamp(2026, 5, 4, 9, 30)), Stamp(2026, 5, 4, 10, 15));
    // The 10:15 slot has already passed without a run, so the job is overdue and the next run is
    // the current time itself, not the next slot.
    EXPECT_EQ(hourly->GetNextRun(Stamp(2026, 5, 4, 11, 30)), Stamp(2026, 5, 4, 11, 30));
    hourly->SetLastRun(Stamp(2026, 5, 4, 21, 20));
    // The slot after 21:20 would be 22:15, which is past the window's end at 22:00, so the search
    // goes on to the start of the next day's window.
    EXPECT_EQ(hourly->GetNextRun(Stamp(2026, 5, 4, 21, 30)), Stamp(2026, 5, 5, 8, 15));
    std::unique_ptr<THLVJob> minutes = NewJob(jrEveryMinutes);
    minutes->SetInterval(15);
    minutes->SetLastRun(Stamp(2026, 5, 4, 10, 50));
    EXPECT_EQ(minutes->GetNextRun(Stamp(2026, 5, 4, 10, 55)), Stamp(2026, 5, 4, 11, 5));
    std::unique_ptr<THLVJob> monthly = NewJob(jrMonthly);
    monthly->SetDayNumber(31);
    // April has no day 31, so its last day is taken, at the window's start of 00:00.
    EXPECT_EQ(monthly->GetNextRun(Stamp(2026, 4, 2, 10, 0)), Stamp(2026, 4, 30, 0, 0));
    // None for a job at server start, a window that is not a window, and a once-job that ran.
    EXPECT_EQ(NewJob(jrServerStart)->GetNextRun(Stamp(2026, 4, 2, 10, 0)), 0);
    // The start of 09:00 lies after the end of 08:00, so no time of day falls into the window and
    // GetNextRun answers 0, its value for no next run.
    std::unique_ptr<THLVJob> empty = NewJob(jrDaily);
    empty->SetStartTime(Time(9, 0));
    empty->SetEndTime(Time(8, 0));
    EXPECT_EQ(empty->GetNextRun(Stamp(2026, 4, 2, 10, 0)), 0);
    std::unique_ptr<THLVJob> once = NewJob(jrOnce);
    once->SetLastRun(Stamp(2026, 4, 2, 10, 0));
    EXPECT_EQ(once->GetNextRun(Stamp(2026, 4, 2, 11, 0)), 0);

    // With three retries allowed, the fourth failure in a row disables the job and starts the count again.
    std::unique_ptr<THLVJob> failing = NewJob(jrEveryMinutes);
    for (int32_t i = 1; i <= 3; ++i) {
        // The first argument is the number of retries allowed, the second the time of the failure.
        // Failures 1 to 3 raise the retry count to the same number and leave the job enabled.
        failing->SetLastRunError(3, Stamp(2026, 4, 2, 10, i));
        EXPECT_TRUE(failing->Enabled());
        EXPECT_EQ(failing->RunRetries(), i);
    }
    // The count would now reach 4, over the limit of 3. Disabling also clears the count and the
    // error time, so a job that is enabled again starts with its full number of retries.
    failing->SetLastRunError(3, Stamp(2026, 4, 2, 10, 4));
    EXPECT_FALSE(failing->Enabled());
    EXPECT_EQ(failing->RunRetries(), 0);
    EXPECT_EQ(failing->LastRunError(), 0);

    // The create text.
    std::unique_ptr<THLVJob> job = NewJob(jrEveryMinutes);
    job->SetName(u"Sweep");
    job->SetRunUserName(u"Clerk");
    job->SetInterval(15);
    job->SetDays(6, false);
    job->SetDays(7, false);
    job->SetStartTime(Time(8, 0));
    job->SetEndTime(Time(18, 0));
    job->SetRunCategory(u"night");
    job->SetDescription(u"Sweeps");
    // The stored definition carries its own JOB header. The create text builds its header from the
    // properties and takes only the body, BEGIN END, from here.
    job->Definition().SetExpression(u"JOB \"Sweep\"\r\nBEGIN END");
    // The end time is printed with its last millisecond, 18:00:00.999, while the start stays
    // 08:00. The cleared days 6 and 7 leave MON to FRI, and the months do not appear because this
    // kind has no clause for them.
    EXPECT_EQ(Narrow(job->GetCreateSQL(false, false, false)),
              "CREATE JOB \"Sweep\"\r\nRUN AS \"Clerk\"\r\nFROM DATE '2020-01-01' TO DATE '2030-12-31'\r\n"
              "EVERY 15 MINUTES ON MON, TUE, WED, THU, FRI\r\nBETWEEN TIME '08:00' AND TIME '18:00:00.999'\r\n"
              "CATEGORY 'night'\r\nBEGIN END\r\nDESCRIPTION 'Sweeps'\r\nVERSION 1.00");
    std::unique_ptr<THLVJob> lastFriday = NewJob(jrMonthly);
    lastFriday->SetDayOfMonth(5);
    lastFriday->SetDayOfWeek(5);
    // Only the start of the month list is compared: the point is that the pair 5 and 5 is written
    // as LAST FRI and not as a number.
    EXPECT_NE(Narrow(lastFriday->GetCreateSQL(false, false, false)).find("MONTHLY ON LAST FRI OF JAN, FEB,"),
              std::string::npos);
    std::unique_ptr<THLVJob> badDay = NewJob(jrMonthly);
    // The setter takes the bad number without complaint; the range is checked by Validate.
    badDay->SetDayNumber(32);
    // Caught by hand instead of with EXPECT_THROW, so that both the error code and the message can
    // be checked.
    try {
        badDay->Validate();
        ADD_FAILURE() << "a day number of 32 was accepted";
    } catch (const EHLVException& error) {
        EXPECT_EQ(error.ErrorCode(), 100);
        EXPECT_NE(Narrow(error.ErrorMsg()).find("Day number for month must be between 1 and 31"), std::string::npos);
    }
}

namespace {

// An engine with the Sales database and an administrator's session that runs statements.
struct TJobsFixture {
    // The order of these members matters: the engine needs the directory, the session needs the
    // engine, and Sales refers to a database that the session opened. They are destroyed in
    // reverse, so the directory goes last.
    TTempDir Dir;
    TEngine Engine{Dir.Path()};
    TSalesSession Admin{Engine.Engine};
    THLVLocalDatabaseManager& Sales = Admin.Open();

    // Runs one statement as the administrator and turns the outcome into text. A failure starts
    // with "error " and the code, so tests compare the first 9 characters, such as "error 401",
    // and stay independent of the message. Exceptions of other types pass through.
    std::string Exec(const String& AText)
    {
        try {
            THLVLocalStatementManager statement(&Sales, AText);
            statement.Execute();
            return "ok";
        } catch (const EHLVException& error) {
            return "error " + std::to_string(error.ErrorCode()) + ": " + Narrow(error.ErrorMsg());
        }
    }
    // The rows of T1 ("Name=Amount;") as a new session reads them.
    std::string Rows()
    {
        // A session of its own reads the table, so the result is what was written for others to
        // see and not the state of the administrator's session.
        TStatusSession reader(&Engine.Engine);
        reader.Open(u"App", u"Reader", u"");
        reader.Login(u"Administrator", HLVDefaultAdministratorPassword);
        THLVDatabaseManager* sales = reader.OpenDatabase(u"Sales", ltShared);
        std::string rows;
        {
            // The inner block ends the cursor and then the statement before the database they read
            // from is closed below.
            THLVLocalStatementManager statement(static_cast<THLVLocalDatabaseManager*>(sales),
                                                u"SELECT Name, Amount FROM T1 ORDER BY Name");
            std::unique_ptr<THLVCursor> cursor = statement.Execute();
            rows = CursorRows(static_cast<THLVLocalCursor&>(*cursor));
        }
        reader.CloseDatabase(sales);
        return rows;
    }
    // The rows of a query of the administrator's Configuration database, values joined by '|', rows by ';'.
    std::string ConfigRows(const String& AText)
    {
        THLVLocalDatabaseManager& configuration = *Admin.Session.ConfigDatabaseManager();
        THLVStatementManager* statement = configuration.PrepareStatement(AText);
        std::string rows = PreparedRows(*statement);
        // The rows are already copied into a string, so nothing refers to the statement when it is
        // freed.
        configuration.FreeStatementManager(statement);
        return rows;
    }
    // The rows of one more run of a prepared statement.
    static std::string PreparedRows(THLVStatementManager& AStatement)
    {
        // Runs the statement without preparing it again, which lets a test see whether a later run
        // picks up changed data. The inner block destroys the cursor and its row before the caller
        // frees or reruns the statement.
        std::string rows;
        {
            THLVStatementManager* statement = &AStatement;
            std::unique_ptr<THLVCursor> result = statement->Execute();
            std::unique_ptr<THLVCursorRow> row = result->CreateRow(false);
            THLVCursorColumns& columns = result->CursorColumns();
            for (result->First(); !result->EoF(); result->Next()) {
                result->ReadCurrentRow(*row);
                for (int32_t i = 0; i < columns.Count(); ++i) {
                    // The value is looked up by the position of the column's source in the row,
                    // not by the loop index, since the selected columns need not stand in the
                    // order of the row's values.
                    THLVValue& value = *row->Values().Items(columns.GetCursorColumn(i)->SourceColumn()->Position());
                    // A null is written out as NULL, so it can be told from an empty text in the
                    // expected strings.
                    rows += (i > 0 ? "|" : "") + (value.Null() ? std::string("NULL") : Narrow(value.AsString()));
                }
                rows += ";";
            }
        }
        return rows;
    }
    // A job whose body inserts a row (AName, 1) into T1.
    std::string CreateInsertJob(const String& AName, const String& ASchedule, const String& AUser = u"Administrator",
                                const String& ACategory = {})
    {
        // The name stored by the body is AName, a colon and the user the job runs as, for example
        // "Clerk:Clerk", so the rows show who ran what. AName stands unquoted after CREATE JOB and
        // must be a plain identifier; an empty category leaves the clause out.
        return Exec(u"CREATE JOB " + AName + u" RUN AS \"" + AUser +
                    u"\" FROM DATE '2020-01-01' TO DATE '2030-12-31' " + ASchedule +
                    u" BETWEEN TIME '00:00' AND TIME '23:59:59'" +
                    (ACategory.empty() ? String() : u" CATEGORY '" + ACategory + u"'") +
                    u"\nBEGIN USE Sales; EXECUTE IMMEDIATE 'INSERT INTO T1 VALUES (?, 1)' USING '" + AName +
                    u":' || CURRENT_USER; END");
    }
    // The last run of a job of the scheduler's job session (-1 when there is no such job).
    static int64_t LastRunOf(THLVJobScheduler& AScheduler, const String& AName)
    {
        // Keeps a missing job apart from one that exists but has not run, whose last run is 0.
        int64_t lastRun = -1;
        AScheduler.WithJobSession([&](THLVLocalSessionManager& ASession) {
            // The guard covers both the search and the use of the pointer, as the job belongs to
            // the configuration; only the copied number leaves the callback.
            THLVConfigReadGuard read(*ASession.ConfigManager());
            if (THLVJob* job = FindJob(ASession, AName))
                lastRun = job->LastRun();
        });
        return lastRun;
    }
    // A job of the job session's configuration, read under its lock.
    static THLVJob* FindJob(THLVLocalSessionManager& ASession, const String& AName)
    {
        // Returns nullptr when no job has the name. The caller must hold a THLVConfigReadGuard on
        // the same session for as long as it uses the pointer.
        return static_cast<THLVJob*>(ASession.Config()->Jobs().FindByName(AName, false));
    }
};

// Polls until ACondition holds (at most 10 s).
bool WaitUntil(const std::function<bool()>& ACondition)
{
    // The steady clock is not moved by changes of the system time. The limit is tested only
    // between two calls of the condition, so a condition that blocks can exceed the 10 seconds.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ACondition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

// Follows one job through its life: the administrator's session changes it by statement, and a
// second session reads it each time, so every step also shows that the change was stored and is
// picked up elsewhere.
TEST(HLVJobs, StatementsCreateAlterRenameDropAndStoreJobs)
{
    TJobsFixture f;
    ASSERT_EQ(f.Exec(u"CREATE JOB Nightly RUN AS Administrator FROM DATE '2026-01-01' TO DATE '2026-12-31' "
                     u"MONTHLY ON LAST Fri OF Mar, Jun BETWEEN TIME '02:00' AND TIME '03:00' CATEGORY 'night'\n"
                     u"BEGIN USE Sales; END DESCRIPTION 'Quarter end' VERSION 2.5"),
              "ok");
    // The name is taken, so the otherwise valid statement fails with code 400.
    EXPECT_EQ(f.Exec(u"CREATE JOB Nightly RUN AS Administrator FROM DATE '2026-01-01' TO DATE '2026-12-31' ONCE "
                     u"BETWEEN TIME '02:00' AND TIME '03:00' BEGIN END")
                  .substr(0, 9),
              "error 400");
    // The run user must exist when the job is created: an unknown one gives 401, the code that
    // dropping a missing job gives below.
    EXPECT_EQ(f.Exec(u"CREATE JOB Ghost RUN AS Nobody FROM DATE '2026-01-01' TO DATE '2026-12-31' ONCE "
                     u"BETWEEN TIME '02:00' AND TIME '03:00' BEGIN END")
                  .substr(0, 9),
              "error 401");
    // The syntax is accepted, but day 40 is out of range and fails with code 100, as the day
    // number 32 does in Validate.
    EXPECT_EQ(f.Exec(u"CREATE JOB Bad RUN AS Administrator FROM DATE '2026-01-01' TO DATE '2026-12-31' "
                     u"MONTHLY ON DAY 40 OF Jan BETWEEN TIME '02:00' AND TIME '03:00' BEGIN END")
                  .substr(0, 9),
              "error 100");

    // Another session reads the job from the configuration file, with its create text.
    TStatusSession other(&f.Engine.Engine);
    other.Open(u"App", u"Other", u"");
    other.Login(u"Administrator", HLVDefaultAdministratorPassword);
    {
        THLVConfigReadGuard read(*other.ConfigManager());
        THLVJob* job = TJobsFixture::FindJob(other, u"Nightly");
        ASSERT_NE(job, nullptr);
        // The stored job comes back in normal form: names are quoted, days and months are in
        // capitals, the end time includes its last second and version 2.5 is written as 2.50.
        EXPECT_EQ(Narrow(job->GetCreateSQL(false, false, false)),
                  "CREATE JOB \"Nightly\"\r\nRUN AS \"Administrator\"\r\nFROM DATE '2026-01-01' TO DATE '2026-12-31'"
                  "\r\nMONTHLY ON LAST FRI OF MAR, JUN\r\nBETWEEN TIME '02:00' AND TIME '03:00:00.999'\r\n"
                  "CATEGORY 'night'\r\nBEGIN USE Sales; END\r\nDESCRIPTION 'Quarter end'\r\nVERSION 2.50");
        EXPECT_GE(job->LockSlot(), 1);
    }
    // The "Jobs" information table.
    EXPECT_EQ(f.ConfigRows(u"SELECT Name, Type, DayOfMonth, Months, Days, UserName, Category, Enabled, StartTime "
                           u"FROM Jobs"),
              "Nightly|Monthly|Last Fri|Mar, Jun|NULL|Administrator|night|TRUE|02:00;");

    // ALTER JOB replaces the whole definition and does not merge with the old one: this text has
    // no CATEGORY, so the earlier 'night' is gone, as checked below.
    ASSERT_EQ(f.Exec(u"ALTER JOB Nightly RUN AS Administrator FROM DATE '2026-01-01' TO DATE '2026-12-31' "
                     u"EVERY 15 MINUTES ON Mon, Tue BETWEEN TIME '08:00' AND TIME '18:00' BEGIN END"),
              "ok");
    ASSERT_EQ(f.Exec(u"RENAME JOB Nightly TO Sweep"), "ok");
    {
        // A new guard is taken for this look at the configuration; the job pointer of the earlier
        // block is not used again, since the job has been altered and renamed since.
        THLVConfigReadGuard read(*other.ConfigManager());
        EXPECT_EQ(TJobsFixture::FindJob(other, u"Nightly"), nullptr);
        THLVJob* job = TJobsFixture::FindJob(other, u"Sweep");
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->RunType(), jrEveryMinutes);
        EXPECT_EQ(job->Interval(), 15);
        EXPECT_EQ(Narrow(job->DayNames()), "Mon, Tue");
        EXPECT_TRUE(job->RunCategory().empty());
    }

    // A running job (held exclusively by the session that runs it) cannot be changed.
    {
        // StartJob is called while the configuration is held for reading. The job itself stays
        // held after this block, until StopJob, which is what the two refusals below depend on.
        THLVConfigReadGuard read(*other.ConfigManager());
        other.StartJob(u"Sweep");
    }
    EXPECT_EQ(f.Exec(u"DROP JOB Sweep").substr(0, 9), "error 300");
    EXPECT_EQ(f.Exec(u"RESET JOB Sweep").substr(0, 9), "error 300");
    other.StopJob(u"Sweep", false, 10);
    // The same statements that failed with 300 succeed once the other session has let the job go.
    ASSERT_EQ(f.Exec(u"RESET JOB Sweep"), "ok");
    ASSERT_EQ(f.Exec(u"DROP JOB Sweep"), "ok");
    EXPECT_EQ(f.Exec(u"DROP JOB Sweep").substr(0, 9), "error 401");
    // Only administrators change jobs.
    ASSERT_EQ(f.Exec(u"CREATE USER Clerk PASSWORD 'pw'"), "ok");
    other.Logout();
    // Signs the session in by user name alone, as job sessions do for their run users; no password
    // is given.
    other.LoginJobUser(u"Clerk");
    EXPECT_THROW(other.ResetJob(u"Sweep"), EHLVException);
}

// The session's own job operations must mark the Jobs table as stale. Each step changes the job
// through the session and then reruns one statement, so an operation that forgets the mark shows
// up as an unchanged row.
TEST(HLVJobs, JobsTableIsFilledAgainAfterTheSessionsJobOperations)
{
    TJobsFixture f;
    ASSERT_EQ(f.CreateInsertJob(u"Sweep", u"ONCE"), "ok");
    THLVLocalSessionManager& session = f.Admin.Session;
    THLVLocalDatabaseManager& configuration = *session.ConfigDatabaseManager();
    // One prepared statement, run again after each operation: a run again keeps the rows it read unless the
    // operation marked the table stale.
    THLVStatementManager* statement = configuration.PrepareStatement(u"SELECT Name, Enabled, LastRun FROM Jobs");
    // A last run of 0 appears as NULL in the table.
    EXPECT_EQ(TJobsFixture::PreparedRows(*statement), "Sweep|TRUE|NULL;");
    session.DisableJob(u"Sweep");
    EXPECT_EQ(TJobsFixture::PreparedRows(*statement), "Sweep|FALSE|NULL;");
    // Takes no name: it enables all jobs, here the one disabled just before.
    session.EnableJobs();
    EXPECT_EQ(TJobsFixture::PreparedRows(*statement), "Sweep|TRUE|NULL;");
    {
        THLVConfigReadGuard read(*session.ConfigManager());
        session.StartJob(u"Sweep");
    }
    // The stamp passed in is recorded as the job's last run and appears in the LastRun column.
    session.StopJob(u"Sweep", true, 10, Stamp(2026, 5, 4, 10, 0));
    EXPECT_EQ(TJobsFixture::PreparedRows(*statement), "Sweep|TRUE|2026-05-04 10:00;");
    // A reset clears the recorded run, so the column returns to NULL.
    session.ResetJob(u"Sweep");
    EXPECT_EQ(TJobsFixture::PreparedRows(*statement), "Sweep|TRUE|NULL;");
    // DISABLE JOB by statement reaches the engine's scheduler; the local engine has none, so the state stays.
    ASSERT_EQ(f.Exec(u"DISABLE JOB Sweep"), "ok");
    EXPECT_EQ(TJobsFixture::PreparedRows(*statement), "Sweep|TRUE|NULL;");
    configuration.FreeStatementManager(statement);
}

// Drives a scheduler with a clock held by the test. Time stands still until the test moves it, so
// each job's last run can be compared with an exact stamp, and each step waits until no job runs
// before it reads T1.
TEST(HLVJobs, SchedulerRunsDueJobsAsTheirRunUsers)
{
    TJobsFixture f;
    // Jobs due at start, every minute in two categories, one of another run user and one that fails. The rows are
    // read only while no job runs (each run writes T1).
    ASSERT_EQ(f.CreateInsertJob(u"Boot", u"AT SERVER START", u"Administrator", u"night"), "ok");
    ASSERT_EQ(f.CreateInsertJob(u"Nite", u"EVERY 1 MINUTES", u"Administrator", u"night"), "ok");
    ASSERT_EQ(f.CreateInsertJob(u"Day", u"EVERY 1 MINUTES", u"Administrator", u"day"), "ok");
    ASSERT_EQ(f.Exec(u"CREATE USER Clerk PASSWORD 'pw'"), "ok");
    ASSERT_EQ(f.CreateInsertJob(u"Clerk", u"EVERY 1 MINUTES", u"Clerk", u"night"), "ok");
    // The insert comes before the error and its row stays, so the number of Fail rows in T1 counts
    // the attempts.
    ASSERT_EQ(f.Exec(u"CREATE JOB Fail RUN AS Administrator FROM DATE '2020-01-01' TO DATE '2030-12-31' "
                     u"EVERY 1 MINUTES BETWEEN TIME '00:00' AND TIME '23:59:59' CATEGORY 'night'\n"
                     u"BEGIN USE Sales; EXECUTE IMMEDIATE 'INSERT INTO T1 VALUES (''Fail'', 1)'; "
                     u"RAISE ERROR CODE 10000 MESSAGE 'fails'; END"),
              "ok");

    const int64_t start = Stamp(2026, 5, 4, 10, 0);
    // Atomic because the scheduler reads it through Clock while the test thread moves it forward.
    std::atomic<int64_t> now{start};
    THLVJobSchedulerSettings settings;
    // Written in capitals while the jobs say 'night': the category is compared without regard to
    // case.
    settings.Category = u"NIGHT";
    // Two retries mean three attempts in all: the third failure is over the limit and disables the
    // job.
    settings.Retries = 2;
    settings.CheckInterval = 20;
    settings.Clock = [&now] { return now.load(); };
    THLVJobScheduler scheduler(&f.Engine.Engine, settings);
    scheduler.Start();
    ASSERT_TRUE(scheduler.Running());
    // Waits until all named jobs carry the given stamp and no job is running. The second condition
    // matters for the reads that follow, because a job still at work could be writing T1.
    const auto ranAt = [&](std::initializer_list<const char16_t*> ANames, int64_t AStamp) {
        return WaitUntil([&] {
            for (const char16_t* name : ANames)
                if (TJobsFixture::LastRunOf(scheduler, name) != AStamp)
                    return false;
            return scheduler.RunningJobs() == 0;
        });
    };
    // The failing job runs three times (two retries), also while other jobs succeed, and is then disabled; its
    // last run stays 0.
    ASSERT_TRUE(WaitUntil([&] { return !scheduler.JobEnabled(u"Fail"); }));
    ASSERT_TRUE(ranAt({u"Boot", u"Nite", u"Clerk"}, start));
    EXPECT_EQ(TJobsFixture::LastRunOf(scheduler, u"Fail"), 0);
    // 0 and not -1: the job Day is known to the scheduler's session and was passed over for its
    // category.
    EXPECT_EQ(TJobsFixture::LastRunOf(scheduler, u"Day"), 0);
    EXPECT_TRUE(scheduler.JobEnabled(u"Nite"));
    // Each job ran as its own run user; the job of another category did not run.
    EXPECT_EQ(f.Rows(), "Boot:Administrator=1;Clerk:Clerk=1;Fail=1;Fail=1;Fail=1;Nite:Administrator=1;");

    // A minute later the every-minute jobs run again; the start-up job does not.
    now += 60000;
    // 60000 milliseconds later, the one-minute interval of both jobs has just been reached.
    ASSERT_TRUE(ranAt({u"Nite", u"Clerk"}, start + 60000));
    EXPECT_EQ(TJobsFixture::LastRunOf(scheduler, u"Boot"), start);
    EXPECT_EQ(f.Rows(), "Boot:Administrator=1;Clerk:Clerk=1;Clerk:Clerk=1;Fail=1;Fail=1;Fail=1;"
                        "Nite:Administrator=1;Nite:Administrator=1;");

    // DISABLE JOB through the scheduler holds a job back.
    scheduler.DisableJob(u"Nite");
    now += 60000;
    ASSERT_TRUE(ranAt({u"Clerk"}, start + 120000));
    // Still the stamp of the second round: the third minute passed without a run of Nite.
    EXPECT_EQ(TJobsFixture::LastRunOf(scheduler, u"Nite"), start + 60000);
    scheduler.Stop();
    EXPECT_FALSE(scheduler.Running());
}

TEST(HLVJobs, MissingRunUserDisablesTheJobAndRunJobsIsHonoured)
{
    TJobsFixture f;
    ASSERT_EQ(f.Exec(u"CREATE USER Temp PASSWORD 'pw'"), "ok");
    ASSERT_EQ(f.Exec(u"GRANT ALL PRIVILEGES ON DATABASE Sales TO Temp"), "ok");
    ASSERT_EQ(f.CreateInsertJob(u"Orphan", u"EVERY 1 MINUTES", u"Temp"), "ok");
    // The user can be dropped although a job still names it, which leaves the job without a valid
    // run user.
    ASSERT_EQ(f.Exec(u"DROP USER Temp"), "ok");

    THLVJobSchedulerSettings off;
    // With RunJobs off, Start returns without starting anything, so Running stays false.
    off.RunJobs = false;
    THLVJobScheduler idle(&f.Engine.Engine, off);
    idle.Start();
    EXPECT_FALSE(idle.Running());

    std::atomic<int64_t> now{Stamp(2026, 5, 4, 10, 0)};
    THLVJobSchedulerSettings settings;
    settings.CheckInterval = 20;
    settings.Clock = [&now] { return now.load(); };
    THLVJobScheduler scheduler(&f.Engine.Engine, settings);
    scheduler.Start();
    // Disabled at the first check, never run as anyone (no row, no retry).
    ASSERT_TRUE(WaitUntil([&] { return !scheduler.JobEnabled(u"Orphan"); }));
    // That something does not happen cannot be polled for, so the scheduler is given some real
    // time in which a wrong run would show up as a row.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(f.Rows(), "");
    scheduler.WithJobSession([](THLVLocalSessionManager& ASession) {
        THLVConfigReadGuard read(*ASession.ConfigManager());
        THLVJob* job = TJobsFixture::FindJob(ASession, u"Orphan");
        // A failed ASSERT leaves only this callback, so the Stop below is still reached. The
        // callback must return nothing for ASSERT to compile.
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(Narrow(job->RunUserName()), "Temp");
        EXPECT_EQ(job->RunRetries(), 0);
        EXPECT_EQ(job->LastRun(), 0);
    });
    scheduler.Stop();
}

// Shows that Stop blocks until the running job has finished: the job can end only after a second
// thread has written to Gate, and that thread checks that Stop has not returned yet.
TEST(HLVJobs, StopWaitsForARunningJobAndRecordsIt)
{
    TJobsFixture f;
    // A job that waits for a row in Gate before it inserts its own: it is still running when Stop is called,
    // however fast the build runs it.
    ASSERT_EQ(f.Exec(u"CREATE TABLE Gate (X INTEGER)"), "ok");
    // N stays 0 while Gate is empty, so the job loops. The cursor is opened again on each pass,
    // since a new count needs a new run of the query.
    ASSERT_EQ(f.Exec(u"CREATE JOB Slow RUN AS Administrator FROM DATE '2020-01-01' TO DATE '2030-12-31' "
                     u"EVERY 1 MINUTES BETWEEN TIME '00:00' AND TIME '23:59:59'\n"
                     u"BEGIN DECLARE N INTEGER DEFAULT 0; DECLARE C CURSOR FOR S; USE Sales; "
                     u"PREPARE S FROM 'SELECT COUNT(*) FROM Gate'; "
                     u"WHILE N = 0 DO OPEN C; FETCH FROM C INTO N; CLOSE C; END WHILE; "
                     u"EXECUTE IMMEDIATE 'INSERT INTO T1 VALUES (''Slow'', 1)'; END"),
              "ok");
    const int64_t start = Stamp(2026, 5, 4, 10, 0);
    THLVJobSchedulerSettings settings;
    settings.CheckInterval = 20;
    // The clock never moves, so the finished job, whose last run equals the current time, does not
    // become due again; that is why exactly one row is expected.
    settings.Clock = [start] { return start; };
    THLVJobScheduler scheduler(&f.Engine.Engine, settings);
    scheduler.Start();
    // Without this wait Stop could come before the job has begun, and there would be nothing to
    // wait for.
    ASSERT_TRUE(WaitUntil([&] { return scheduler.RunningJobs() == 1; }));
    // The gate opens while Stop waits: Stop has not returned by then.
    std::atomic<bool> stopped{false};
    // A second thread is needed because the test's own thread is inside Stop while the gate has to
    // be opened.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(stopped.load());
        // This uses the fixture's administrator session from another thread. It is sound only
        // because the test thread leaves the fixture alone until the join.
        EXPECT_EQ(f.Exec(u"INSERT INTO Gate VALUES (1)"), "ok");
    });
    scheduler.Stop();
    stopped = true;
    // Joined before the fixture is used again and before the locals the thread refers to go out of
    // scope.
    opener.join();
    EXPECT_EQ(scheduler.RunningJobs(), 0);
    EXPECT_EQ(f.Rows(), "Slow=1;");
    // The run was recorded in the configuration file: a new session sees its last run.
    TStatusSession other(&f.Engine.Engine);
    other.Open(u"App", u"Other", u"");
    // Declared after the session it locks, so it is released first at the end of the test.
    THLVConfigReadGuard read(*other.ConfigManager());
    THLVJob* job = TJobsFixture::FindJob(other, u"Slow");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->LastRun(), start);
}

// The engine server hosts the scheduler: each job runs in a job session of the server, whose open, login, logout
// and close reach the owner's session events; ENABLE and DISABLE JOB of any session reach its job session; with
// RunJobs off no scheduler runs.
TEST(HLVJobs, TheEngineServerRunsJobsInJobSessions)
{
    TTempDir dir;
    // Guards events, which the handler fills while the test thread reads it.
    std::mutex lock;
    std::vector<std::string> events;
    THLVServerEngineManager server;
    THLVLocalSessionManager::ResetLoginFailures();
    server.Settings().SetConfigPath(UTF8ToString(dir.Path()));
    server.Settings().SetLogCategories(7);
    server.Address = u"127.0.0.1";
    // Port 0 lets the system choose a free port, so the test does not collide with a port in use.
    server.Port = 0;
    server.OnSessionManagerEvent = [&](THLVServerSessionManagerEventType AType, THLVServerSessionManager* ASession) {
        std::lock_guard<std::mutex> guard(lock);
        // Each event becomes "type:session name", with ":job" added when the session is a job
        // session. The job's session bears the job's name, which gives texts such as "0:Tick:job".
        events.push_back(std::to_string(static_cast<int>(AType)) + ":" + Narrow(ASession->Name()) +
                         (dynamic_cast<THLVServerJobSessionManager*>(ASession) != nullptr ? ":job" : ""));
    };
    server.Open();
    ASSERT_TRUE(server.HostsJobs());
    {
        TSalesSession admin(server);
        THLVLocalDatabaseManager& sales = admin.Open();
        // Unlike the fixture's Exec this catches nothing, so a failing statement ends the test
        // with its exception.
        const auto exec = [&](const String& AText) {
            THLVLocalStatementManager statement(&sales, AText);
            statement.Execute();
        };
        // The server runs on the real time here, hence the wide date range and the whole-day
        // window. ONCE keeps it to a single run, so the list of events stays exact.
        exec(u"CREATE JOB Tick RUN AS Administrator FROM DATE '2020-01-01' TO DATE '2099-12-31' ONCE "
             u"BETWEEN TIME '00:00' AND TIME '23:59:59'\nBEGIN USE Sales; "
             u"EXECUTE IMMEDIATE 'INSERT INTO T1 VALUES (''Tick'', 1)'; END");
        ASSERT_TRUE(WaitUntil([&] {
            // The lock is taken anew for each poll and released in between, so the handler can add
            // events. The test for an empty list must come first, as back() needs an element.
            std::lock_guard<std::mutex> guard(lock);
            return !events.empty() && events.back() == "5:Tick:job";
        }));
        // Running to the end does not disable a once-job; it is merely not due any more.
        EXPECT_TRUE(server.JobEnabled(u"Tick"));
        exec(u"DISABLE JOB Tick");
        EXPECT_FALSE(server.JobEnabled(u"Tick"));
        exec(u"ENABLE JOBS");
        EXPECT_TRUE(server.JobEnabled(u"Tick"));
        // The database is closed and the session destroyed at the end of this block, before the
        // server itself closes.
        sales.Close(false);
    }
    server.Close();
    {
        std::lock_guard<std::mutex> guard(lock);
        // The four events are open, login, logout and close, in this order. The whole list is
        // compared, so it also shows that the administrator's session, made directly on the
        // engine, raised none.
        EXPECT_EQ(events, (std::vector<std::string>{"0:Tick:job", "2:Tick:job", "3:Tick:job", "5:Tick:job"}));
    }
    EXPECT_FALSE(server.HostsJobs());

    // Set while the server is closed and taken up by the next Open of the same object.
    server.RunJobs = false;
    server.Open();
    EXPECT_FALSE(server.HostsJobs());
    EXPECT_EQ(server.JobScheduler(), nullptr);
    // The answer comes from the scheduler's job session; without a scheduler it is false even for
    // Tick, which was left enabled.
    EXPECT_FALSE(server.JobEnabled(u"Tick"));
    server.Close();
}

} // namespace hlvtest
