// Scheduled jobs of the configuration: a named procedural body that the engine server runs as a given user on a
// schedule (once, daily or weekly on chosen weekdays, monthly on a day number or the first to last weekday of chosen
// months, every n days or weeks, hourly, every n hours or minutes, or at server start), always within a date range
// and a daily time window. THLVJob answers whether it is due at a given time (RequiresScheduling) and when it runs
// next (GetNextRun) and records failed runs; the time is always handed in, so schedules can be checked against any
// clock. THLVJobs is the configuration's list of jobs.
//
// A job whose run user no longer exists keeps that user's name: the scheduler refuses to run it (it never falls back
// to the System user) and disables it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "hlv/catalog/hlvcatexpr.h"
#include "hlv/common/hlvconfigobj.h"
#include "hlv/sql/hlvcatalogobj.h"

namespace hlv {

class THLVConfig;
class THLVJob;
class THLVUser;

// Schedule kinds (RunType).
enum THLVJobRunType : int32_t {
    jrOnce = 0, jrDaily = 1, jrWeekly = 2, jrMonthly = 3, jrEveryDays = 4, jrEveryWeeks = 5, jrHourly = 6,
    jrEveryHours = 7, jrEveryMinutes = 8, jrServerStart = 9
};

// The job's body ("JOB name BEGIN ... END"), compiled against the catalog of the Configuration database.
class THLVJobRoutine : public THLVCatalogExpr {
public:
    explicit THLVJobRoutine(THLVJob* AJob);
    ~THLVJobRoutine() override { Clear(); }
    String TypeName() const override { return u"job"; }
    THLVTokenTree ParseExpressionTree() override;
};

class THLVJob : public THLVLockableConfigObject {
public:
    static constexpr int32_t MaximumLockSlots = 4096;

    explicit THLVJob(THLVConfigObject* AOwnerConfig = nullptr);
    ~THLVJob() override;

    String GetTypeName() const override { return u"job"; }
    bool GetUseAttributes() const override { return true; }
    // Every change also stamps the body with the configuration's version.
    void SetModified(bool AValue) override;

    // ---- Run-time state (never stored) ----------------------------------------------------------------------------
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    bool InProgress() const { return FInProgress; }
    void SetInProgress(bool AValue) { FInProgress = AValue; }
    int64_t LastRunError() const { return FLastRunError; }
    int32_t RunRetries() const { return FRunRetries; }
    // A successful run, or the job switched on again: failures are counted from 0.
    void ClearRunErrors()
    {
        FLastRunError = 0;
        FRunRetries = 0;
    }

    // ---- Stored fields --------------------------------------------------------------------------------------------
    Currency UserVersion() const { return FUserVersion; }
    void SetUserVersion(Currency AValue);
    const String& RunUserName() const { return FRunUserName; }
    void SetRunUserName(const String& AValue);
    // The configuration's user named RunUserName (ignoring case); nullptr when there is none. Never the System
    // user in place of a missing one.
    THLVUser* FindRunUser() const;
    const String& RunCategory() const { return FRunCategory; }
    void SetRunCategory(const String& AValue);
    int32_t RunType() const { return FRunType; }
    void SetRunType(int32_t AValue) { SetInt(FRunType, AValue); }
    int32_t StartDate() const { return FStartDate; }
    void SetStartDate(int32_t AValue) { SetInt(FStartDate, AValue); }
    int32_t EndDate() const { return FEndDate; }
    void SetEndDate(int32_t AValue) { SetInt(FEndDate, AValue); }
    int32_t StartTime() const { return FStartTime; }
    // Stored with the millisecond part 0.
    void SetStartTime(int32_t AValue) { SetInt(FStartTime, AValue - AValue % 1000); }
    int32_t EndTime() const { return FEndTime; }
    // Stored with the millisecond part 999.
    void SetEndTime(int32_t AValue) { SetInt(FEndTime, AValue - AValue % 1000 + 999); }
    int32_t Interval() const { return FInterval; }
    void SetInterval(int32_t AValue) { SetInt(FInterval, AValue); }
    // Weekdays 1 = Monday .. 7 = Sunday; months 1 .. 12.
    bool Days(int32_t AIndex) const { return FDays.at(static_cast<size_t>(AIndex - 1)); }
    void SetDays(int32_t AIndex, bool AValue);
    bool Months(int32_t AIndex) const { return FMonths.at(static_cast<size_t>(AIndex - 1)); }
    void SetMonths(int32_t AIndex, bool AValue);
    int32_t DayNumber() const { return FDayNumber; }
    void SetDayNumber(int32_t AValue) { SetInt(FDayNumber, AValue); }
    // 0 by day number; 1 first, 2 second, 3 third, 4 fourth, 5 last DayOfWeek of the month.
    int32_t DayOfMonth() const { return FDayOfMonth; }
    void SetDayOfMonth(int32_t AValue) { SetInt(FDayOfMonth, AValue); }
    int32_t DayOfWeek() const { return FDayOfWeek; }
    void SetDayOfWeek(int32_t AValue) { SetInt(FDayOfWeek, AValue); }
    THLVJobRoutine& Definition() { return *FDefinition; }
    // Engine timestamp (local time) of the last successful run; 0: never.
    int64_t LastRun() const { return FLastRun; }
    void SetLastRun(int64_t AValue);
    Currency RoutineVersion() const { return FRoutineVersion; }
    int32_t LockSlot() const { return FLockSlot; }
    void SetLockSlot(int32_t AValue) { SetInt(FLockSlot, AValue); }

    // "Mon, Wed", "Jan, Dec" (empty when none is set); "First Mon" for DayOfMonth 1..5.
    String DayNames() const;
    String MonthNames() const;
    String DayOfMonthName() const;
    // "Once", "Daily", ..., "At Server Start".
    static String RunTypeName(int32_t ARunType);

    // ---- Scheduling (ANow: engine timestamp, local time) ----------------------------------------------------------
    // Whether the job must run at ANow: at start-up only jobs that run at server start (in their date range),
    // otherwise by the job's schedule kind, windows and last run.
    bool RequiresScheduling(bool AIsStartup, int64_t ANow) const;
    // The next time the job runs after ANow (and after its last run); 0 for none. For display.
    int64_t GetNextRun(int64_t ANow) const;
    // A failed run at ANow: one more retry; past AMaxRetries the job is disabled and the counters start again. The
    // counters live in memory only and survive other changes of the configuration (a job that fails among jobs
    // that succeed is still disabled).
    void SetLastRunError(int32_t AMaxRetries, int64_t ANow);

    // ---- Configuration object -------------------------------------------------------------------------------------
    void Validate() override;
    // Error 100 "Day number for month must be between 1 and 31".
    virtual void DayNumberError();
    void Compile() override;
    void Decompile() override;
    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override;
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override;
    void Load(THLVMemoryStream& AStream) override;
    int64_t MemorySize() const override;
    String GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted) override;
    String GetDropSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly) override;
    int32_t GetLockSpaceOffset(THLVLockType ALockType) const override;
    int32_t GetLockSpaceRange(THLVLockType ALockType) const override;
    int32_t GetLockIndex(THLVLockType ALockType) const override;
    // A renamed run user is followed. A dropped one is not forgotten: the job keeps the name, so that it is never
    // run as anyone else.
    void RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName) override;

private:
    void SetInt(int32_t& AField, int32_t AValue);
    // Whether the day rule of a monthly job holds on ADate.
    bool MonthlyDayHolds(int32_t ADate) const;

    bool FEnabled = true;
    Currency FUserVersion = Currency::FromInt(1);
    String FRunUserName;
    String FRunCategory;
    int32_t FRunType = jrOnce;
    int32_t FStartDate = 0;
    int32_t FEndDate = 0;
    int32_t FStartTime = 0;
    int32_t FEndTime = 0;
    int32_t FInterval = 0;
    std::array<bool, 7> FDays{};
    int32_t FDayNumber = 0;
    int32_t FDayOfMonth = 0;
    int32_t FDayOfWeek = 0;
    std::array<bool, 12> FMonths{};
    std::unique_ptr<THLVJobRoutine> FDefinition;
    int64_t FLastRun = 0;
    Currency FRoutineVersion;
    bool FInProgress = false;
    int64_t FLastRunError = 0;
    int32_t FRunRetries = 0;
    int32_t FLockSlot = 0;
};

// The configuration's jobs (at most 4096).
class THLVJobs : public THLVConfigObjects {
public:
    using THLVConfigObjects::THLVConfigObjects;
    String GetTypeName() const override { return u"job"; }
    String GetTableName() const override { return u"Jobs"; }
    int32_t GetMaximumCount() const override { return 4096; }
    THLVJob* GetJob(int32_t AIndex) const { return static_cast<THLVJob*>(Objects(AIndex)); }

protected:
    THLVConfigObject* NewObjectInstance() override { return new THLVJob(Config()); }
};

} // namespace hlv
