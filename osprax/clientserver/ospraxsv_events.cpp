// Scheduled events of the database server: the rules that make an event due, the sweep that starts due events, and
// the runs, each on a thread of its own. The sweep marks an event in progress before its thread starts, so a slow
// thread can never let the next sweep start the same event again.
#include <cmath>

#include "foundation/cvntime.h"
#include "osprax/clientserver/ospraxsv.h"

namespace osprax {

namespace {

// The run types of a stored event (the components' TEventRunType has the same names and values).
namespace eventrun {
constexpr uint8_t rtOnce = 0, rtHourly = 1, rtDaily = 2, rtWeekly = 3, rtMonthly = 4, rtMinute = 5;
}

double TimeOfDayMs(double ADateTime)
{
    return std::round((ADateTime - std::floor(ADateTime)) * 86400000.0);
}

// Whole units (of AUnitDays) from ALastRun to ANow; very large when the event never completed.
int64_t Elapsed(double ALastRun, double ANow, double AUnitDays)
{
    if (ALastRun == 0)
        return INT64_MAX;
    return static_cast<int64_t>(std::trunc((ANow - ALastRun) / AUnitDays + 1e-9));
}

} // namespace

bool ScheduledEventDue(const TOSPRAXServerEvent& AEvent, double ANow)
{
    const double now = TimeOfDayMs(ANow);
    const bool timeWindow = TimeOfDayMs(AEvent.StartTime) <= now && now <= TimeOfDayMs(AEvent.EndTime);
    const double today = std::floor(ANow);
    const bool dateWindow = std::floor(AEvent.StartDate) <= today && today <= std::floor(AEvent.EndDate);
    auto elapsedEnough = [&](double AUnitDays) { return Elapsed(AEvent.LastRun, ANow, AUnitDays) >= AEvent.Interval; };
    // 1899-12-30, day 0, was a Saturday: 1 Sunday ... 7 Saturday.
    const int weekday = int((int64_t(today) % 7 + 7 + 6) % 7) + 1;
    switch (AEvent.RunType) {
    case eventrun::rtOnce:
        return AEvent.LastRun == 0 && timeWindow && dateWindow;
    case eventrun::rtHourly:
        return elapsedEnough(1.0 / 24) && timeWindow && dateWindow;
    case eventrun::rtDaily:
        return elapsedEnough(1) && timeWindow && dateWindow;
    case eventrun::rtWeekly:
        return elapsedEnough(7) && AEvent.Days[size_t(weekday - 1)] && timeWindow && dateWindow;
    case eventrun::rtMonthly: {
        if (!(std::floor(AEvent.LastRun) < today) || !dateWindow)
            return false;
        int year, month, day, hour, minute, second, millisecond;
        DecodeDateTime(ANow, year, month, day, hour, minute, second, millisecond);
        if (!AEvent.Months[size_t(month - 1)])
            return false;
        if (AEvent.DayOfMonth >= 1 && AEvent.DayOfMonth <= 31) {
            if (day != AEvent.DayOfMonth)
                return false;
        } else if (AEvent.DayOfMonth < 32 || AEvent.DayOfMonth > 36 ||
                   !IsDayOfWeekOccurrence(AEvent.DayOfMonth, AEvent.DayOfWeek, ANow)) {
            return false;
        }
        return timeWindow;
    }
    case eventrun::rtMinute:
        return elapsedEnough(1.0 / 1440) && timeWindow && dateWindow;
    default:
        return false;
    }
}

std::vector<std::string> TOSPRAXServerManager::CheckScheduledEvents(double ANow)
{
    std::vector<std::string> names;
    FConfiguration.GetEventList(names);
    std::vector<std::string> started;
    for (const std::string& name : names) {
        TOSPRAXServerEvent event;
        if (!FConfiguration.GetEvent(name, event) || FConfiguration.EventInProgress(name))
            continue;
        if (!ScheduledEventDue(event, ANow))
            continue;
        // Marked here, by the sweep, before the run's thread exists.
        if (!FConfiguration.BeginEventRun(name, ANow))
            continue;
        started.push_back(name);
        RunScheduledEvent(name);
    }
    return started;
}

void TOSPRAXServerManager::RunScheduledEvent(const std::string& AEventName)
{
    std::lock_guard<std::mutex> guard(FEventLock);
    for (auto run = FEventRuns.begin(); run != FEventRuns.end();) {
        if (*run->second) {
            run->first.join();
            run = FEventRuns.erase(run);
        } else {
            ++run;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([this, AEventName, done] {
        bool completed = false;
        try {
            LogEvent(lcInformation, leScheduledEvent, "Scheduled event " + AEventName + " started");
            FEngine.ServerScheduledEvent(AEventName, completed);
            if (completed)
                LogEvent(lcInformation, leScheduledEvent, "Scheduled event " + AEventName + " completed");
            else
                LogEvent(lcWarning, leScheduledEvent, "Scheduled event " + AEventName + " did not complete");
        } catch (const std::exception& e) {
            completed = false;
            LogEvent(lcError, leScheduledEvent, "Scheduled event " + AEventName + " error [" + e.what() + "]");
        }
        try {
            FConfiguration.EndEventRun(AEventName, completed);
        } catch (const std::exception&) {
            // The file could not be written; the mark is gone all the same.
        }
        *done = true;
    });
    FEventRuns.emplace_back(std::move(thread), done);
}

void TOSPRAXServerManager::WaitForScheduledEvents()
{
    std::vector<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> runs;
    {
        std::lock_guard<std::mutex> guard(FEventLock);
        runs.swap(FEventRuns);
    }
    for (auto& run : runs)
        if (run.first.joinable())
            run.first.join();
}

} // namespace osprax
