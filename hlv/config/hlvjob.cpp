// Scheduled jobs of the configuration.
#include "hlv/config/hlvjob.h"

#include "hlv/common/hlvdate.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_date.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvauth.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/sql/hlvparser.h"

namespace hlv {

namespace {

// Decides when a scheduled job is due, computes when it could run next, and stores, copies and
// prints its definition. The schedule fields feed two parallel paths: RequiresScheduling answers
// yes or no for one moment, and GetNextRun steps forward in time until the same kind of conditions
// hold, so a change to one run type's rule usually belongs in both. FLastRun drives the interval
// types in each of them. Setters go through SetModified, which also stamps the routine version.
// Save and Load share a fixed field order, and the routine body lives in a separate expression
// object that Compile first connects to the configuration database's catalog.
constexpr const char16_t* DayWords[7] = {u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat", u"Sun"};
constexpr const char16_t* MonthWords[12] = {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun",
                                            u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"};
// Indexed by FDayOfMonth - 1, so 5 selects "Last" and not a fifth occurrence.
constexpr const char16_t* OrdinalWords[5] = {u"First", u"Second", u"Third", u"Fourth", u"Last"};

constexpr int64_t MSecsPerHour = 3600000;
constexpr int64_t MSecsPerMinute = 60000;

int32_t DateOf(int64_t ATimeStamp) { return TimeStampToDate(ATimeStamp); }
int32_t TimeOf(int64_t ATimeStamp) { return TimeStampToTime(ATimeStamp); }
int32_t HourOf(int64_t ATimeStamp) { return TimeOf(ATimeStamp) / 3600000; }
// Minutes within the hour: 10:30 is 37800000 ms, which gives 630 minutes and, modulo 60, 30.
int32_t MinuteOf(int64_t ATimeStamp) { return TimeOf(ATimeStamp) / 60000 % 60; }
int32_t MinuteOfTime(int32_t ATime) { return ATime / 60000 % 60; }
int32_t SecondOfTime(int32_t ATime) { return ATime / 1000 % 60; }
// Puts a timestamp together from a day number and the milliseconds within that day. The cast comes
// before the multiplication because a 32-bit product would overflow after 24 days.
int64_t At(int32_t ADate, int32_t ATime) { return static_cast<int64_t>(ADate) * HLV_MSECS_PER_DAY + ATime; }
int32_t MonthOfDate(int32_t ADate) { return DecodeDate(ADate).Month; }

// Joins the words whose flag is set, in table order: flags for Monday and Wednesday give "Mon,
// Wed", and no flags give an empty string. AFlags and AWords must both hold at least ACount
// entries.
String JoinNames(const bool* AFlags, const char16_t* const* AWords, int32_t ACount)
{
    String names;
    for (int32_t i = 0; i < ACount; ++i)
        if (AFlags[i]) {
            if (!names.empty())
                names += u", ";
            names += AWords[i];
        }
    return names;
}

String JobLiteral(const String& AText) { return QuoteString(AText, u'\''); }

} // namespace

// ---- Body ---------------------------------------------------------------------------------------------------------

THLVJobRoutine::THLVJobRoutine(THLVJob* AJob) : THLVCatalogExpr(AJob)
{
    FParseOptions = THLVParseOptions{poAllowDatabaseUse, poAllowSchemaQualifier, poAllowTableQualifier,
                                     poCheckEndRoutine};
}

// Builds the tree of the job's body under the options set in the constructor. The catalog is
// restored before the parser is initialized from this object.
THLVTokenTree THLVJobRoutine::ParseExpressionTree()
{
    RestoreCatalog();
    THLVExprParser parser;
    parser.Initialize(this);
    return parser.ParseJobRoutine(FParseOptions);
}

// ---- Job ----------------------------------------------------------------------------------------------------------

THLVJob::THLVJob(THLVConfigObject* AOwnerConfig)
    : THLVLockableConfigObject(AOwnerConfig), FDefinition(std::make_unique<THLVJobRoutine>(this))
{
    FRoutineVersion = GetConfigVersion();
}

THLVJob::~THLVJob() = default;

// Stamps the job with the configuration's current version on each change. Clearing the flag leaves
// the stamp alone, so it still tells under which version the job was last changed.
void THLVJob::SetModified(bool AValue)
{
    THLVLockableConfigObject::SetModified(AValue);
    if (AValue)
        FRoutineVersion = GetConfigVersion();
}

// Shared by integer properties: the field is passed by reference and written only when the value
// differs, so setting the same value again neither marks the job modified nor restamps
// FRoutineVersion.
void THLVJob::SetInt(int32_t& AField, int32_t AValue)
{
    if (AField != AValue) {
        AField = AValue;
        SetModified(true);
    }
}

void THLVJob::SetUserVersion(Currency AValue)
{
    if (AValue != FUserVersion) {
        FUserVersion = AValue;
        SetModified(true);
    }
}

// Compares exactly, so a new spelling that differs only in letter case is stored, unlike in
// SetRunCategory.
void THLVJob::SetRunUserName(const String& AValue)
{
    if (AValue != FRunUserName) {
        FRunUserName = AValue;
        SetModified(true);
    }
}

// Looks the user up by name on each call, since the job keeps only the name. The result is null
// when the job has no THLVConfig above it or no run user is set, so callers must test it.
THLVUser* THLVJob::FindRunUser() const
{
    auto* root = dynamic_cast<THLVConfig*>(Config());
    if (root == nullptr || FRunUserName.empty())
        return nullptr;
    return static_cast<THLVUser*>(root->Users().FindByName(FRunUserName, false));
}

void THLVJob::SetRunCategory(const String& AValue)
{
    if (!SameTextNoCase(AValue, FRunCategory)) {
        FRunCategory = AValue;
        SetModified(true);
    }
}

// AIndex counts from 1 for Monday to 7 for Sunday. An index outside that range, 0 included, makes
// at() throw std::out_of_range before anything changes.
void THLVJob::SetDays(int32_t AIndex, bool AValue)
{
    bool& day = FDays.at(static_cast<size_t>(AIndex - 1));
    if (day != AValue) {
        day = AValue;
        SetModified(true);
    }
}

void THLVJob::SetMonths(int32_t AIndex, bool AValue)
{
    bool& month = FMonths.at(static_cast<size_t>(AIndex - 1));
    if (month != AValue) {
        month = AValue;
        SetModified(true);
    }
}

void THLVJob::SetLastRun(int64_t AValue)
{
    if (AValue != FLastRun) {
        FLastRun = AValue;
        SetModified(true);
    }
}

String THLVJob::DayNames() const { return JoinNames(FDays.data(), DayWords, 7); }

String THLVJob::MonthNames() const { return JoinNames(FMonths.data(), MonthWords, 12); }

// Names the weekday form of a monthly schedule: FDayOfMonth 2 with FDayOfWeek 2 gives "Second
// Tue". Outside 1 to 5 the schedule goes by FDayNumber instead, and the name is empty.
String THLVJob::DayOfMonthName() const
{
    if (FDayOfMonth < 1 || FDayOfMonth > 5)
        return {};
    const String day = FDayOfWeek >= 1 && FDayOfWeek <= 7 ? String(DayWords[FDayOfWeek - 1]) : String();
    return String(OrdinalWords[FDayOfMonth - 1]) + u" " + day;
}

String THLVJob::RunTypeName(int32_t ARunType)
{
    // The position in this table is the run type's numeric value, so the order must follow the run
    // type constants.
    static const char16_t* const names[] = {u"Once",          u"Daily",          u"Weekly",        u"Monthly",
                                            u"Every X Days",  u"Every X Weeks",  u"Hourly",        u"Every X Hours",
                                            u"Every X Minutes", u"At Server Start"};
    return ARunType >= 0 && ARunType <= 9 ? String(names[ARunType]) : String();
}

// ---- Scheduling ---------------------------------------------------------------------------------------------------

bool THLVJob::MonthlyDayHolds(int32_t ADate) const
{
    // A weekday rule such as "Second Tue" takes precedence, and FDayNumber is then ignored.
    if (FDayOfMonth >= 1 && FDayOfMonth <= 5)
        return IsNthWeekdayOfMonth(ADate, FDayOfMonth, FDayOfWeek);
    // The same holds for days 29 and 30: FDayNumber 30 matches 28 February of a common year
    // because 28 is below 30 and ends the month, while 29 April does not match because April goes
    // on to the 30th.
    const int32_t day = DecodeDate(ADate).Day;
    // Day 31 means the last day of the shorter months.
    return day == FDayNumber || (day < FDayNumber && ADate == EndOfMonthDate(ADate));
}

// Tells whether the job is due at ANow. FEnabled is not looked at here, so a caller that wants
// disabled jobs left out must test it itself.
bool THLVJob::RequiresScheduling(bool AIsStartup, int64_t ANow) const
{
    const int32_t today = DateOf(ANow);
    const int32_t time = TimeOf(ANow);
    const bool inRange = FStartDate <= today && today <= FEndDate;
    // Server-start jobs and timed jobs exclude each other: a startup call accepts only
    // jrServerStart, and an ordinary call never does. The date range still applies to a server
    // start, but the daily time window does not.
    if (AIsStartup || FRunType == jrServerStart)
        return AIsStartup && FRunType == jrServerStart && inRange;
    const bool inWindow = FStartTime <= time && time <= FEndTime;
    if (!inRange || !inWindow)
        return false;
    const bool flaggedDay = FDays[static_cast<size_t>(DayOfWeekOfDate(today) - 1)];
    const int32_t lastDate = DateOf(FLastRun);
    // Whole hours and minutes since the last run (a job that never ran has day 0, hour 0, minute 0).
    const int64_t hoursSince = 24LL * (today - lastDate) + HourOf(ANow) - HourOf(FLastRun);
    // Counts clock boundaries crossed, not full time elapsed. With a last run at 10:45 and now
    // 12:10 on the same day, hoursSince is 2 and minutesSince is 120 + 10 - 45 = 85.
    const int64_t minutesSince = 60 * hoursSince + MinuteOf(ANow) - MinuteOf(FLastRun);
    // Keeps the hourly types on the minute of StartTime: with a start of 08:30, a run due in the
    // 11 o'clock hour waits until 11:30.
    const bool pastStartMinute = MinuteOf(ANow) >= MinuteOfTime(FStartTime);
    switch (FRunType) {
    case jrOnce: return FLastRun == 0;
    case jrDaily:
    // Comparing dates limits the job to one run a day, whatever the time of the last run.
    case jrWeekly: return flaggedDay && lastDate < today;
    case jrMonthly:
        return FMonths[static_cast<size_t>(MonthOfDate(today) - 1)] && MonthlyDayHolds(today) && lastDate < today;
    // Weekday flags play no part here. The sum is made in 64 bits so that a large interval cannot
    // overflow.
    case jrEveryDays: return today >= static_cast<int64_t>(lastDate) + FInterval;
    // Needs both a flagged weekday and the full distance: with interval 2, the first flagged day
    // at least 14 days after the last run's date.
    case jrEveryWeeks: return flaggedDay && today >= static_cast<int64_t>(lastDate) + 7LL * FInterval;
    case jrHourly: return flaggedDay && lastDate <= today && hoursSince >= 1 && pastStartMinute;
    case jrEveryHours: return flaggedDay && lastDate <= today && hoursSince >= FInterval && pastStartMinute;
    case jrEveryMinutes: return flaggedDay && lastDate <= today && minutesSince >= FInterval;
    default: return false;
    }
}

// Searches forward from ANow for a time that fits the schedule and returns 0 when there is none. A
// server start has no clock time, and a window whose start is not before its end is not searched,
// so both give 0 at once.
int64_t THLVJob::GetNextRun(int64_t ANow) const
{
    if (FStartTime >= FEndTime || FRunType > jrEveryMinutes)
        return 0;
    if (FRunType == jrOnce && FLastRun != 0)
        return 0;
    // Starting from the later of the two keeps the answer from falling before a last run that is
    // stamped ahead of ANow.
    const int64_t base = FLastRun > ANow ? FLastRun : ANow;
    int64_t u = DateOf(base) < FStartDate ? At(FStartDate, FStartTime)
                                          : At(DateOf(base), TimeOf(base) > FStartTime ? TimeOf(base) : FStartTime);
    const int32_t lastDate = DateOf(FLastRun);
    // Jumps to the opening of the next day's window. Cases that leave the switch with break reach
    // this step.
    const auto nextDay = [&] { u = At(DateOf(u) + 1, FStartTime); };
    // Each pass either answers or moves forward by at least one minute; a schedule that never matches ends at
    // EndDate or after this many passes.
    for (int32_t pass = 0; pass < 1000000; ++pass) {
        // An hour or minute step may have crossed midnight and landed before the window opens, so
        // it is lifted to StartTime of that day.
        if (TimeOf(u) < FStartTime)
            u = At(DateOf(u), FStartTime);
        const int32_t date = DateOf(u);
        if (date > FEndDate)
            return 0;
        const bool inWindow = TimeOf(u) <= FEndTime;
        const bool flagged = FDays[static_cast<size_t>(DayOfWeekOfDate(date) - 1)];
        switch (FRunType) {
        case jrOnce:
            if (inWindow)
                return u;
            break;
        case jrDaily:
        case jrWeekly:
            if (inWindow && flagged)
                return u;
            break;
        case jrMonthly:
            if (inWindow && FMonths[static_cast<size_t>(MonthOfDate(date) - 1)] && MonthlyDayHolds(date))
                return u;
            break;
        case jrEveryDays:
            // With a last run on day 100, interval 3 and a search starting on day 101, days 101
            // and 102 fail and day 103 at StartTime is returned.
            if (inWindow && date >= static_cast<int64_t>(lastDate) + FInterval)
                return u;
            break;
        case jrEveryWeeks:
            if (inWindow && flagged && date >= static_cast<int64_t>(lastDate) + 7LL * FInterval)
                return u;
            break;
        case jrHourly:
        case jrEveryHours:
        case jrEveryMinutes: {
            // This break leaves only the switch, so a time past the window or on an unflagged day
            // moves on to the next day.
            if (!inWindow || !flagged)
                break;
            const bool minutes = FRunType == jrEveryMinutes;
            // A zero or negative interval counts as 1, because the loop relies on each step going
            // forward.
            const int32_t step = FRunType == jrHourly ? 1 : (FInterval > 0 ? FInterval : 1);
            const int64_t hoursSince = 24LL * (date - lastDate) + HourOf(u) - HourOf(FLastRun);
            const int64_t minutesSince = 60 * hoursSince + MinuteOf(u) - MinuteOf(FLastRun);
            if (minutes ? minutesSince >= step
                        : (hoursSince >= step && MinuteOf(u) >= MinuteOfTime(FStartTime)))
                return u;
            if (minutes) {
                // The minute the interval ends, at the second of StartTime.
                const int64_t lastMinute = FLastRun - FLastRun % MSecsPerMinute;
                // Every 15 minutes with a last run at 10:05:20 and StartTime 08:00:00: a search
                // from 10:07:00 finds 2 minutes gone, steps to 10:05:00 + 15 minutes = 10:20:00,
                // and the next pass accepts that.
                int64_t next = lastMinute + step * MSecsPerMinute + SecondOfTime(FStartTime) * 1000LL;
                if (next <= u)
                    next = u - u % MSecsPerMinute + MSecsPerMinute + SecondOfTime(FStartTime) * 1000LL;
                u = next;
            } else {
                // The start minute of this hour when it is still ahead, else of the hour the interval ends.
                const int64_t hourStart = u - u % MSecsPerHour;
                const int64_t startMinute = MinuteOfTime(FStartTime) * MSecsPerMinute;
                // The interval has already ended but the start minute has not come: with start
                // minute 30, a search at 11:10 moves to 11:30 in the same hour.
                if (hoursSince >= step && MinuteOf(u) < MinuteOfTime(FStartTime))
                    u = hourStart + startMinute;
                else {
                    const int64_t lastHour = FLastRun - FLastRun % MSecsPerHour;
                    // Every 2 hours with StartTime 08:30 and a last run at 10:30: a search at
                    // 11:10 finds 1 hour gone and steps to 10:00 + 2 hours + 30 minutes = 12:30.
                    int64_t next = lastHour + step * MSecsPerHour + startMinute;
                    if (next <= u)
                        next = hourStart + MSecsPerHour + startMinute;
                    u = next;
                }
            }
            // Goes round again without nextDay, so the new time is tested against the date range,
            // window and weekday on its own day.
            continue;
        }
        default: return 0;
        }
        nextDay();
    }
    return 0;
}

// Counts a failed run. With AMaxRetries 3 the first three failures leave the job enabled, and the
// fourth disables it and clears the error time and counter, so a job enabled again starts with a
// fresh count. SetModified is not called.
void THLVJob::SetLastRunError(int32_t AMaxRetries, int64_t ANow)
{
    FLastRunError = ANow;
    ++FRunRetries;
    if (FRunRetries > AMaxRetries) {
        FEnabled = false;
        FLastRunError = 0;
        FRunRetries = 0;
    }
}

// ---- Configuration object -----------------------------------------------------------------------------------------

void THLVJob::Validate()
{
    THLVLockableConfigObject::Validate();
    // The day number matters only when no weekday rule is set, so a job that uses one passes with
    // whatever FDayNumber holds.
    if (FRunType == jrMonthly && FDayOfMonth == 0 && (FDayNumber < 1 || FDayNumber > 31))
        DayNumberError();
}

void THLVJob::DayNumberError()
{
    MetadataError(FormatText(u"Day number for month must be between %s and %s", {u"1", u"31"}), 0, 0);
}

void THLVJob::Compile()
{
    // The catalog is handed over anew before each compile, because the database container holds it
    // only while it is read. Without a configuration database the definition keeps the catalog it
    // had.
    if (auto* root = dynamic_cast<THLVConfig*>(Config()); root != nullptr && root->ConfigDatabase() != nullptr)
        FDefinition->SetCatalog(root->ConfigDatabase()->Catalog());
    FDefinition->Compile();
}

void THLVJob::Decompile() { FDefinition->Decompile(); }

void THLVJob::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVLockableConfigObject::Assign(AFromObject, ACopyReferences);
    const auto* from = dynamic_cast<const THLVJob*>(&AFromObject);
    if (from == nullptr)
        return;
    FUserVersion = from->FUserVersion;
    FRunUserName = from->FRunUserName;
    FRunCategory = from->FRunCategory;
    FRunType = from->FRunType;
    FStartDate = from->FStartDate;
    FEndDate = from->FEndDate;
    FStartTime = from->FStartTime;
    FEndTime = from->FEndTime;
    FInterval = from->FInterval;
    FDays = from->FDays;
    FDayNumber = from->FDayNumber;
    FDayOfMonth = from->FDayOfMonth;
    FDayOfWeek = from->FDayOfWeek;
    FMonths = from->FMonths;
    FDefinition->SetExpression(from->FDefinition->Expression());
    FLastRun = from->FLastRun;
    FRoutineVersion = from->FRoutineVersion;
    SetModified(true);
}

// The fields carry no tags, so order and types here must match Load exactly; a new field needs a
// place in both and a version test in Load.
void THLVJob::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVLockableConfigObject::Save(AStream, ACRCOnly);
    AStream.WriteCurrency(FUserVersion);
    AStream.WriteString(FRunUserName);
    AStream.WriteString(FRunCategory);
    for (int32_t value : {FRunType, FStartDate, FEndDate, FStartTime, FEndTime, FInterval})
        AStream.WriteInteger(value);
    for (bool day : FDays)
        AStream.WriteBoolean(day);
    for (int32_t value : {FDayNumber, FDayOfMonth, FDayOfWeek})
        AStream.WriteInteger(value);
    for (bool month : FMonths)
        AStream.WriteBoolean(month);
    FDefinition->Save(AStream);
    AStream.WriteLargeInt(FLastRun);
    AStream.WriteCurrency(FRoutineVersion);
    AStream.WriteInteger(FLockSlot);
}

void THLVJob::Load(THLVMemoryStream& AStream)
{
    THLVLockableConfigObject::Load(AStream);
    // Streams of earlier configuration versions lack both the user version and the routine
    // version. The two reads must hang on the same test, or the fields after them would be read
    // from the wrong position.
    const bool versioned = GetConfigVersion().Scaled >= 20400;
    if (versioned)
        FUserVersion = ReadStreamCurrency(*this, AStream);
    FRunUserName = ReadStreamString(*this, AStream);
    FRunCategory = ReadStreamString(*this, AStream);
    for (int32_t* value : {&FRunType, &FStartDate, &FEndDate, &FStartTime, &FEndTime, &FInterval})
        *value = ReadStreamInteger(*this, AStream);
    // The run type was read just before, so it can decide what an empty set of days means. The
    // weekly types are not filled in and without a weekday do not come due.
    bool anyDay = false;
    for (bool& day : FDays) {
        day = ReadStreamBoolean(*this, AStream);
        anyDay = anyDay || day;
    }
    // Daily and the hourly kinds without a weekday run on every day.
    if (!anyDay && (FRunType == jrDaily || FRunType == jrHourly || FRunType == jrEveryHours ||
                    FRunType == jrEveryMinutes))
        FDays.fill(true);
    for (int32_t* value : {&FDayNumber, &FDayOfMonth, &FDayOfWeek})
        *value = ReadStreamInteger(*this, AStream);
    for (bool& month : FMonths)
        month = ReadStreamBoolean(*this, AStream);
    FDefinition->Load(AStream);
    FLastRun = ReadStreamLargeInt(*this, AStream);
    if (versioned)
        FRoutineVersion = ReadStreamCurrency(*this, AStream);
    FLockSlot = ReadStreamInteger(*this, AStream);
}

int64_t THLVJob::MemorySize() const
{
    // Strings are UTF-16, hence two bytes for each character.
    return THLVLockableConfigObject::MemorySize() +
           2 * static_cast<int64_t>(FRunUserName.size() + FRunCategory.size() + FDefinition->Expression().size());
}

String THLVJob::GetCreateSQL(bool, bool, bool)
{
    const String crlf = u"\r\n";
    String runUser = FRunUserName;
    // A job without a run user is written with the system user's name, so the RUN AS clause names
    // a user whenever the configuration has one.
    if (runUser.empty())
        if (auto* root = dynamic_cast<THLVConfig*>(Config()); root != nullptr && root->SystemUser() != nullptr)
            runUser = root->SystemUser()->GetName();
    String sql = u"CREATE JOB " + QuoteString(GetName(), u'"') + crlf + u"RUN AS " + QuoteString(runUser, u'"') +
                 crlf + u"FROM DATE " + JobLiteral(DateToText(FStartDate)) + u" TO DATE " +
                 JobLiteral(DateToText(FEndDate)) + crlf;
    const String days = UpperCaseText(DayNames());
    const String interval = IntegerToStr(FInterval);
    switch (FRunType) {
    case jrOnce: sql += u"ONCE"; break;
    case jrDaily: sql += u"DAILY ON " + days; break;
    case jrWeekly: sql += u"WEEKLY ON " + days; break;
    case jrMonthly:
        sql += u"MONTHLY";
        // Gives " ON SECOND TUE" for a weekday rule and " ON DAY 15" for a plain day number.
        sql += FDayOfMonth != 0 ? u" ON " + UpperCaseText(DayOfMonthName())
                                : u" ON DAY " + IntegerToStr(FDayNumber);
        sql += u" OF " + UpperCaseText(MonthNames());
        break;
    case jrEveryDays: sql += u"EVERY " + interval + u" DAYS"; break;
    case jrEveryWeeks: sql += u"EVERY " + interval + u" WEEKS ON " + days; break;
    case jrHourly: sql += u"HOURLY ON " + days; break;
    case jrEveryHours: sql += u"EVERY " + interval + u" HOURS ON " + days; break;
    case jrEveryMinutes: sql += u"EVERY " + interval + u" MINUTES ON " + days; break;
    default: sql += u"AT SERVER START"; break;
    }
    sql += crlf + u"BETWEEN TIME " + JobLiteral(TimeToText(FStartTime, true)) + u" AND TIME " +
           JobLiteral(TimeToText(FEndTime, true));
    if (!FRunCategory.empty())
        sql += crlf + u"CATEGORY " + JobLiteral(FRunCategory);
    const String& text = FDefinition->Expression();
    // Drops whatever precedes the first BEGIN, since the job's header is written anew above. The
    // search is case-sensitive, and a text without BEGIN is written whole.
    const size_t begin = text.find(u"BEGIN");
    sql += crlf + TrimSQL(begin == String::npos ? std::u16string_view(text) : std::u16string_view(text).substr(begin));
    if (!Description().empty())
        sql += crlf + u"DESCRIPTION " + JobLiteral(TrimSQL(Description()));
    sql += crlf + u"VERSION " + CurrencyToStr(FUserVersion, 2);
    if (!Attributes().empty())
        sql += crlf + u"ATTRIBUTES " + JobLiteral(TrimSQL(Attributes()));
    return sql;
}

String THLVJob::GetDropSQL(bool, bool) { return u"DROP JOB " + QuoteString(GetName(), u'"'); }

int32_t THLVJob::GetLockSpaceOffset(THLVLockType ALockType) const
{
    // Each slot owns 4096 consecutive positions: slot 0 starts at 16785410 and slot 1 at 16789506,
    // right after slot 0's last one. The factor must equal the range below, or neighbouring jobs
    // would overlap.
    return ALockType == ltShared || ALockType == ltExclusive ? FLockSlot * 4096 + 16785410 : 0;
}

int32_t THLVJob::GetLockSpaceRange(THLVLockType ALockType) const
{
    return ALockType == ltShared || ALockType == ltExclusive ? 4096 : 0;
}

int32_t THLVJob::GetLockIndex(THLVLockType ALockType) const
{
    // Shared and exclusive locks of a job use the same index, one per slot; other lock types have
    // none and get -1.
    return ALockType == ltShared || ALockType == ltExclusive ? FLockSlot + 4099 : -1;
}

void THLVJob::RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName)
{
    // Matches on the user's present name, so this must run before the user object takes ANewName.
    // References to objects other than users are ignored.
    if (dynamic_cast<THLVUser*>(AReferencedObject) != nullptr &&
        SameTextNoCase(AReferencedObject->GetName(), FRunUserName)) {
        FRunUserName = ANewName;
        SetModified(true);
    }
}

} // namespace hlv
