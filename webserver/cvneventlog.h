// The web server's event log: entries queued by any thread and written by one log thread as JSON lines to a daily
// file under the log directory, and the builder with which producers collect an entry's details.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "foundation/cvnjson.h"
#include "foundation/cvnlogqueue.h"
#include "foundation/cvnprops.h"
#include "foundation/cvnstring.h"
#include "foundation/cvntime.h"

enum TCVNWebServerLogEntryCategory { lcInformation, lcWarning, lcError };

// "Info", "Warning", "Error".
String LogEntryCategoryText(TCVNWebServerLogEntryCategory ACategory);

// The event identifiers of the web server's entries. The spellings are kept exactly as given, irregular ones
// included ("DeAuthentication" with a capital A; "GetDatasetParameters" with a lower-case "set" beside
// "GetDataSetColumns"), because the tools that read the log match them literally. Every administration operation
// also writes an entry named after the operation.
inline constexpr std::u16string_view EventIDServerStart = u"ServerStart";
inline constexpr std::u16string_view EventIDServerStop = u"ServerStop";
inline constexpr std::u16string_view EventIDAuthentication = u"Authentication";
inline constexpr std::u16string_view EventIDDeAuthentication = u"DeAuthentication";
inline constexpr std::u16string_view EventIDExecuteDataSetCommand = u"ExecuteDataSetCommand";
inline constexpr std::u16string_view EventIDGetDataSets = u"GetDataSets";
inline constexpr std::u16string_view EventIDGetDatasetParameters = u"GetDatasetParameters";
inline constexpr std::u16string_view EventIDGetDataSetColumns = u"GetDataSetColumns";
inline constexpr std::u16string_view EventIDGetDataSetRows = u"GetDataSetRows";
inline constexpr std::u16string_view EventIDGetDataSetRowColumn = u"GetDataSetRowColumn";
inline constexpr std::u16string_view EventIDCommitDatabaseTransaction = u"CommitDatabaseTransaction";
inline constexpr std::u16string_view EventIDExecuteModule = u"ExecuteModule";
inline constexpr std::u16string_view EventIDExecuteApplication = u"ExecuteApplication";

// One event-log entry.
class TCVNWebServerLogEntry : public TCVNLogEntry {
public:
    void Clear() override;

    // The local wall-clock time at which the entry was filled.
    TCVNDateTime FEntryDateTime = 0;
    TCVNWebServerLogEntryCategory FCategory = lcInformation;
    // The event identifier ("ServerStart", "Authentication", ...).
    String FID;
    // A JSON object rendered by the producer, or empty.
    String FDetails;
};

// Collects the identifier and the details of one entry and renders the details as a JSON object. Detail values are
// integers, floats, strings or Booleans; the object's properties follow the bag's key order. Secrets never reach the
// log: a detail whose name is secret is written as the mask, and a property bag added as a detail (a database's
// connection settings) is rendered with its secrets masked. One builder is used by one thread at a time.
class TCVNWebServerLogEntryBuilder {
public:
    TCVNWebServerLogEntryBuilder();

    // Starts an entry: the identifier kept, the details cleared.
    void Begin(std::u16string_view AID);
    void AddDetail(std::u16string_view AKey, const Variant& AValue);
    // The detail's value is the JSON text of the bag, secrets masked.
    void AddDetailObject(std::u16string_view AKey, const TCVNObjectProperties& AProperties);
    bool HasDetail(std::u16string_view AKey) const { return FDetails.ValueExists(AKey); }
    const String& ID() const { return FID; }
    // The details as one JSON object ("{ }" style of the uncompressed writer; secrets masked).
    String RenderDetails();

private:
    String FID;
    TCVNObjectProperties FDetails;
    TCVNJSONWriter FWriter;
};

// The local wall-clock time stamp (NowMilliseconds(true) by default); injectable for tests around midnight.
using TCVNLocalClock = std::function<TCVNDateTime()>;

// The event log: off until StartEventLog, on until StopEventLog (which writes every entry queued before it).
//
// Each entry is one line of UTF-8 text ending in CR LF, written by the JSON writer (ISO 8601 date-times, no
// compression):
//   { "Time": "2024-05-01T13:45:00.000Z", "Category": "Info", "ID": "ServerStart", "Details": { "Name": "X" } }
// "Time" is the local wall-clock time written as if it were UTC, so it ends in "Z" although it is local time: the
// files are read that way by the tools that know them, so the form stays as it is.
//
// Files: <LogDirectory>/System/yyyymmdd.elog, one per local calendar day. Each entry goes to the file of its own
// day, so a batch that spans midnight is split over the two files. With an empty LogDirectory nothing is written.
class TCVNWebServerEventLog : private TCVNLogWriter {
public:
    static constexpr int32_t LogEntryPoolSize = 2048;

    TCVNWebServerEventLog();
    ~TCVNWebServerEventLog() override;

    // The log directory; read by the log thread before each batch, so it may change while the log runs.
    String LogDirectory() const;
    void SetLogDirectory(std::u16string_view AValue);
    // Set before StartEventLog.
    void SetClock(TCVNLocalClock AClock) { FClock = std::move(AClock); }
    TCVNDateTime CurrentTime() const { return FClock(); }

    // Starts the pool, the queue and the log thread; then a log directory that does not exist is created with its
    // parents, and cleared when that fails (so no file is written).
    void StartEventLog();
    // Ends the log thread after it wrote every queued entry, and closes the file.
    void StopEventLog();
    bool Active() const { return FQueue.Running(); }

    // Takes an entry from the pool, fills it (time: now), queues it and wakes the log thread. Nothing while off.
    void AddLogEntry(TCVNWebServerLogEntryCategory ACategory, std::u16string_view AID, std::u16string_view ADetails);

    // The folder of the daily files: LogDirectory + "/System" (empty when LogDirectory is empty).
    String SystemLogFolder() const;
    // The full name of the file written last (empty before the first write).
    String CurrentLogFileName() const;
    // The full name of the file now open, empty when none is.
    String OpenLogFileName() const { return FLogFile.OpenFileName(); }
    // Batches lost to write errors.
    int64_t FailedBatches() const { return FQueue.FailedBatches(); }

    // The line of one entry, without the line break.
    static String FormatLogEntry(const TCVNWebServerLogEntry& AEntry, TCVNJSONWriter& AWriter);

private:
    void WriteLogEntries(const TCVNLogEntries& AEntries) override;
    void CloseLog() override;

    mutable std::mutex FSettingsLock; // FLogDirectory, FLastFileName
    String FLogDirectory;
    String FLastFileName;
    TCVNLocalClock FClock;
    // Used by the log thread only.
    TCVNDailyLogFile FLogFile;
    TCVNJSONWriter FLogWriter;
    TCVNLogQueue FQueue;
};
