// The event log: its entries, the details builder, and the log that queues entries and writes them as JSON lines to
// daily files on its log thread.
#include "webserver/cvneventlog.h"

#include "foundation/cvnos.h"
#include "foundation/cvnsecret.h"

namespace {

constexpr int32_t LogDetailsBuckets = 32;

// A producer's details that can stand in the line as they are: one object on one line. Anything else (which our
// producers never render) is written as a JSON string, so that the line stays one valid JSON object.
bool UsableDetails(std::u16string_view ADetails)
{
    const String trimmed = TrimText(ADetails);
    // The length is tested first because front and back need a non-empty string. Only the outer
    // shape is checked, the content is not parsed, so a producer must render valid JSON between
    // the braces.
    if (trimmed.size() < 2 || trimmed.front() != u'{' || trimmed.back() != u'}')
        return false;
    // A raw line break inside the object would spread one entry over several lines of the file.
    return trimmed.find_first_of(u"\r\n") == String::npos;
}

} // namespace

String LogEntryCategoryText(TCVNWebServerLogEntryCategory ACategory)
{
    switch (ACategory) {
    case lcWarning:
        return u"Warning";
    case lcError:
        return u"Error";
    case lcInformation:
    default:
        return u"Info";
    }
}

void TCVNWebServerLogEntry::Clear()
{
    FEntryDateTime = 0;
    FCategory = lcInformation;
    FID.clear();
    FDetails.clear();
}

// ---- TCVNWebServerLogEntryBuilder -----------------------------------------------------------------------------------

TCVNWebServerLogEntryBuilder::TCVNWebServerLogEntryBuilder()
    : FDetails(LogDetailsBuckets), FWriter(dtfISO8601, 3, false)
{
}

// Starts the details of a new entry. Details gather until the next Begin, and RenderDetails does
// not clear them, so leaving this call out would carry the previous entry's details over.
void TCVNWebServerLogEntryBuilder::Begin(std::u16string_view AID)
{
    FID = AID;
    FDetails.Clear();
}

void TCVNWebServerLogEntryBuilder::AddDetail(std::u16string_view AKey, const Variant& AValue)
{
    FDetails.SetValue(AKey, AValue);
}

void TCVNWebServerLogEntryBuilder::AddDetailObject(std::u16string_view AKey, const TCVNObjectProperties& AProperties)
{
    // A writer of its own leaves FWriter to RenderDetails. The rendered object is stored as text,
    // so the detail's value is a string holding JSON.
    TCVNJSONWriter writer(dtfISO8601, 3, false);
    AProperties.SaveToJSON(writer, true);
    FDetails.SetValue(AKey, Variant(writer.Output()));
}

String TCVNWebServerLogEntryBuilder::RenderDetails()
{
    // The writer is reused for each rendering and must be reset first.
    FWriter.Initialize();
    FDetails.SaveToJSON(FWriter, true);
    return FWriter.Output();
}

// ---- TCVNWebServerEventLog ------------------------------------------------------------------------------------------

TCVNWebServerEventLog::TCVNWebServerEventLog()
    : FClock([] { return NowMilliseconds(true); }), FLogFile(u".elog"), FLogWriter(dtfISO8601, 0, false),
      FQueue(*this, LogEntryPoolSize, [] { return std::make_unique<TCVNWebServerLogEntry>(); })
{
}

TCVNWebServerEventLog::~TCVNWebServerEventLog()
{
    // An exception leaving a destructor would end the process, so a failing stop is swallowed.
    try {
        StopEventLog();
    } catch (...) {
    }
}

String TCVNWebServerEventLog::LogDirectory() const
{
    std::lock_guard<std::mutex> guard(FSettingsLock);
    return FLogDirectory;
}

void TCVNWebServerEventLog::SetLogDirectory(std::u16string_view AValue)
{
    std::lock_guard<std::mutex> guard(FSettingsLock);
    FLogDirectory = AValue;
}

String TCVNWebServerEventLog::SystemLogFolder() const
{
    // Read through the locking getter, which returns a copy; holding FSettingsLock here as well
    // would deadlock, as the mutex is not recursive. An empty result tells WriteLogEntries to drop
    // its entries.
    const String directory = LogDirectory();
    if (directory.empty())
        return String();
    return TCVNDailyLogFile::WithTrailingDelimiter(directory) + u"System";
}

String TCVNWebServerEventLog::CurrentLogFileName() const
{
    std::lock_guard<std::mutex> guard(FSettingsLock);
    return FLastFileName;
}

void TCVNWebServerEventLog::StartEventLog()
{
    FQueue.Start();
    const String directory = LogDirectory();
    // A directory that can be neither found nor created is set to empty: the log keeps running and
    // drops its entries.
    if (!directory.empty() && !DirExists(directory) && !TCVNDailyLogFile::ForceFolder(directory))
        SetLogDirectory(u"");
}

void TCVNWebServerEventLog::StopEventLog()
{
    FQueue.Stop();
}

void TCVNWebServerEventLog::AddLogEntry(TCVNWebServerLogEntryCategory ACategory, std::u16string_view AID,
                                        std::u16string_view ADetails)
{
    if (!FQueue.Running())
        return;
    std::unique_ptr<TCVNLogEntry> entry = FQueue.GetLogEntry();
    // The cast holds because the factory given to FQueue in the constructor makes entries of this
    // type.
    auto* logEntry = static_cast<TCVNWebServerLogEntry*>(entry.get());
    // The time is taken when the entry is added, so waiting in the queue changes neither its time
    // nor the daily file it goes to.
    logEntry->FEntryDateTime = FClock();
    logEntry->FCategory = ACategory;
    logEntry->FID = AID;
    logEntry->FDetails = ADetails;
    // Ownership passes to the queue here; logEntry must not be used afterwards.
    FQueue.AddLogEntry(std::move(entry));
}

String TCVNWebServerEventLog::FormatLogEntry(const TCVNWebServerLogEntry& AEntry, TCVNJSONWriter& AWriter)
{
    AWriter.Initialize();
    AWriter.BeginObject();
    // The local wall-clock time, written as if it were UTC (see the class comment).
    AWriter.DateTimeProperty(u"Time", AEntry.FEntryDateTime);
    AWriter.StringProperty(u"Category", LogEntryCategoryText(AEntry.FCategory));
    AWriter.StringProperty(u"ID", AEntry.FID);
    // Details always appears in the line: as an empty object when there are none, unquoted when
    // they are usable as an object, else as a JSON string.
    if (AEntry.FDetails.empty()) {
        AWriter.PropertyName(u"Details");
        AWriter.BeginObject();
        AWriter.EndObject();
    } else if (UsableDetails(AEntry.FDetails)) {
        AWriter.PropertyName(u"Details");
        AWriter.Literal(TrimText(AEntry.FDetails));
    } else {
        AWriter.StringProperty(u"Details", AEntry.FDetails);
    }
    AWriter.EndObject();
    return AWriter.Output();
}

void TCVNWebServerEventLog::WriteLogEntries(const TCVNLogEntries& AEntries)
{
    // The folder is read once for the whole batch, so a directory changed meanwhile applies from
    // the next batch.
    const String folder = SystemLogFolder();
    if (folder.empty())
        return; // no log directory: the entries are dropped

    // Entries go to the file of their own local day; consecutive entries of one day are written with one write.
    size_t start = 0;
    // Each pass takes one run of entries with the same daily file name. With days 1, 1, 2 the
    // first pass stops at next = 2 and writes two lines together, the second writes the last one.
    while (start < AEntries.size()) {
        const auto* first = static_cast<const TCVNWebServerLogEntry*>(AEntries[start].get());
        const String fileName = FLogFile.DailyFileName(first->FEntryDateTime);
        std::string text;
        size_t next = start;
        for (; next < AEntries.size(); ++next) {
            const auto* entry = static_cast<const TCVNWebServerLogEntry*>(AEntries[next].get());
            // The first entry of a run is taken without comparing, so a pass always consumes at
            // least one entry and the loop ends.
            if (next > start && FLogFile.DailyFileName(entry->FEntryDateTime) != fileName)
                break;
            text += StringToUTF8(FormatLogEntry(*entry, FLogWriter));
            text += "\r\n";
        }
        // When the file cannot be opened this run is lost, but start still moves on, so later days
        // get their chance.
        if (FLogFile.Open(folder, first->FEntryDateTime)) {
            {
                // The lock covers only the name that CurrentLogFileName reads; the write happens
                // outside it, so callers of the settings do not wait for the disk.
                std::lock_guard<std::mutex> guard(FSettingsLock);
                FLastFileName = FLogFile.FileName();
            }
            FLogFile.Write(text);
        }
        start = next;
    }
}

void TCVNWebServerEventLog::CloseLog()
{
    FLogFile.Close();
}
