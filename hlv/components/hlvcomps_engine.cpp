// SQL engine components, the engine instance and the engine component: settings, start and stop, sessions and
// session numbers, server status and events, the SQL literal texts and the date and interval arithmetic.
#include "hlv/components/hlvcomps_engine.h"

#include <cmath>
#include <ctime>

#include "hlv/clientserver/hlvserver.h"
#include "hlv/common/hlvdate.h"
#include "hlv/common/hlvenv.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_date.h"
#include "hlv/components/hlvcomps_session.h"

namespace hlv {

namespace {

// The one engine instance that the THLVEngine components share, with the count of live components.
// The first constructor creates it and the destructor that brings the count back to 0 deletes it,
// so a pointer to it is good only while some component lives.
THLVEngineInstance* GEngineInstance = nullptr;
int32_t GEngineCount = 0;

// Just these four characters count; any other blank or control character stays in the text.
bool IsLineSpace(char16_t AChar) { return AChar == u' ' || AChar == u'\r' || AChar == u'\n' || AChar == u'\t'; }

// Surrounding spaces and line breaks removed.
String TrimSpaces(std::u16string_view AText)
{
    // Works on the half-open range from first to last: " a b " ends with first 1 and last 4 and
    // gives "a b". A text of blanks alone drives first up to last, the second loop then has
    // nothing to do, and the result is empty.
    size_t first = 0;
    size_t last = AText.size();
    while (first < last && IsLineSpace(AText[first]))
        ++first;
    while (last > first && IsLineSpace(AText[last - 1]))
        --last;
    return String(AText.substr(first, last - first));
}

// The items of a comma text: separated by commas or unquoted blanks; an item in double quotes may hold both
// (a doubled quote stands for one).
TStringArray SplitCommaText(std::u16string_view AText)
{
    // The text a "b,c", (with its last comma) gives three items: a, then b,c without its quotes,
    // then an empty one for the comma at the end. Two commas in a row also give an empty item
    // between them, and an empty text gives no items at all.
    TStringArray items;
    size_t i = 0;
    auto skipBlanks = [&] {
        // Every character up to and including the space is a blank here, so tabs, line breaks and
        // other control characters separate items too, a wider set than TrimSpaces removes.
        while (i < AText.size() && AText[i] <= u' ')
            ++i;
    };
    skipBlanks();
    while (i < AText.size()) {
        const size_t first = i;
        if (AText[i] == u'"') {
            // A quoted item runs to the quote that is not doubled.
            for (++i; i < AText.size();) {
                if (AText[i++] != u'"')
                    continue;
                // The quote just read may be the first of a pair: then both are passed and the
                // item goes on, otherwise it was the closing one. A quote that never closes lets
                // the item run to the end of the text.
                if (i < AText.size() && AText[i] == u'"')
                    ++i;
                else
                    break;
            }
        } else {
            while (i < AText.size() && AText[i] > u' ' && AText[i] != u',')
                ++i;
        }
        const std::u16string_view raw = AText.substr(first, i - first);
        // The length test keeps a lone quote from serving as both the opening and the closing one.
        // An item without a closing quote is stored as it stands, opening quote included.
        const String item = raw.size() >= 2 && raw.front() == u'"' && raw.back() == u'"' ? UnquoteString(raw, u'"')
                                                                                        : String(raw);
        items.push_back(item);
        skipBlanks();
        if (i < AText.size() && AText[i] == u',') {
            // The loop condition would end the scan after a final comma, so the empty item behind
            // it has to be added here; "a,b," therefore has three items.
            ++i;
            skipBlanks();
            if (i == AText.size())
                items.emplace_back();
        }
    }
    return items;
}

bool ParseIOInteger(const String& AText, int32_t& AValue)
{
    // Read as 64 bits so that a number too large for the result is seen before the cast:
    // 2147483648 is refused and not wrapped to a negative. A conversion error counts as "not a
    // number", and AValue is written only on success.
    int64_t value = 0;
    try {
        if (!TryParseInteger(TrimSpaces(AText), value) || value < INT32_MIN || value > INT32_MAX)
            return false;
    } catch (const EConvertError&) {
        return false;
    }
    AValue = static_cast<int32_t>(value);
    return true;
}

bool ParseIOBoolean(const String& AText, bool& AValue)
{
    // Takes True or False in any letter case, else any integer, where 0 is false and everything
    // else is true, so "2" reads as true. On failure AValue keeps what the caller had in it.
    const String text = TrimSpaces(AText);
    if (SameText(text, u"True") || SameText(text, u"False")) {
        AValue = SameText(text, u"True");
        return true;
    }
    int32_t number = 0;
    if (!ParseIOInteger(text, number))
        return false;
    AValue = number != 0;
    return true;
}

} // namespace

int32_t YearMonthIntervalSubType(THLVYearMonthIntervalType AType)
{
    // A type outside the three cases, the unknown one included, gives 0; the text functions
    // further down turn the unknown type away before they ask.
    switch (AType) {
    case ymYear: return HLV_INTERVAL_YEAR;
    case ymMonth: return HLV_INTERVAL_MONTH;
    case ymYearMonth: return HLV_INTERVAL_YEAR_TO_MONTH;
    default: return 0;
    }
}

int32_t DayTimeIntervalSubType(THLVDayTimeIntervalType AType)
{
    // Indexed directly by the enum value, so the entries must stay in the order of
    // THLVDayTimeIntervalType, and a new enum member needs its entry here and a new upper bound in
    // the test below. Values outside the range get 0 and do not read past the table.
    static const int32_t masks[] = {0, 128, 64, 32, 16, 8, 192, 224, 240, 248, 96, 112, 120, 48, 56, 24};
    return AType >= dtUnknown && AType <= dtSecondMSecond ? masks[AType] : 0;
}

// ---- THLVEngineInstance ---------------------------------------------------------------------------------------------

THLVEngineInstance::THLVEngineInstance()
    : FHandle(std::make_unique<THLVEngineManager>()), FTempTablesPath(THLVEnvironment::TempDirectory())
{
}

THLVEngineInstance::~THLVEngineInstance()
{
    // The regular stop comes first, while the session list is still filled, so that
    // CloseAllSessions can disconnect the sessions before they are told that the engine goes away.
    try {
        if (Active())
            Stop();
    } catch (...) {
        // A destructor never fails; the engine manager's own close below still runs.
    }
    std::vector<THLVSession*> sessions;
    std::vector<bool> owned;
    {
        // Both lists are emptied under the lock before a session is touched. A RemoveSession call
        // made while the loop below runs then finds nothing to erase and cannot shift the entries
        // being walked.
        std::lock_guard<std::recursive_mutex> lock(FSessionSection);
        sessions.swap(FSessions);
        owned.swap(FOwnedSessions);
    }
    // Last registered, first released. Each session is told that the engine goes; only those
    // registered as owned are deleted, the others belong to whoever made them.
    for (size_t i = sessions.size(); i-- > 0;) {
        sessions[i]->EngineDestroying();
        if (owned[i])
            delete sessions[i];
    }
    // Reached also when Stop failed half way, so the manager still gets its close. An exception
    // that left a destructor would end the program, hence the empty catch.
    try {
        FHandle->Close();
    } catch (...) {
    }
}

void THLVEngineInstance::CheckNotStarted()
{
    if (Active())
        HLVDatabaseError(u"Cannot perform this operation when the engine has been started");
}

void THLVEngineInstance::CheckStarted()
{
    if (!Active())
        HLVDatabaseError(u"Cannot perform this operation when the engine has not been started");
}

// The comparison comes before the check, so setting the value a field already has is allowed while
// the engine runs; only a real change raises. Without case sensitivity a new spelling such as
// "Abc" for "abc" is no change, and the old spelling stays.
void THLVEngineInstance::SetText(String& AField, const String& AValue, bool ACaseSensitive)
{
    if (ACaseSensitive ? AField == AValue : SameText(AField, AValue))
        return;
    CheckNotStarted();
    AField = AValue;
}

// Stores the extension with its leading dot whether or not the caller gave one: "dat" and ".dat"
// both become ".dat". An empty value is ignored, so an extension cannot be cleared this way.
void THLVEngineInstance::SetExtension(String& AField, const String& AValue)
{
    if (AValue.empty())
        return;
    SetText(AField, AValue[0] == u'.' ? AValue : u"." + AValue, false);
}

// Makes a manager for the type without installing it; SetEngineType does that. The server's
// callbacks capture this instance and look up the component's handler at the time of each event,
// so handlers can be set before or after the server is made.
std::unique_ptr<THLVEngineManager> THLVEngineInstance::NewEngineManager(THLVEngineType AType)
{
    if (AType != etServer)
        return std::make_unique<THLVEngineManager>();
    auto server = std::make_unique<THLVServerEngineManager>();
    server->OnSessionManagerEvent = [this](THLVServerSessionManagerEventType AEventType,
                                           THLVServerSessionManager* ASessionManager) {
        HandleServerSessionEvent(AEventType, ASessionManager);
    };
    server->OnSessionManagerLoginEvent = [this](const String& AUserName, const String& AUserPassword,
                                                const String& AAddress, const String& AProcessName, int32_t AThreadID,
                                                Currency AReleaseNumber, int32_t ABuildNumber, bool& AAllowLogin) {
        HandleServerSessionLogin(AUserName, AUserPassword, AAddress, AProcessName, AThreadID, AReleaseNumber,
                                 ABuildNumber, AAllowLogin);
    };
    server->OnServerEngineManagerProcedureEvent = [this](THLVServerEngineManagerProcedure& AProcedure) {
        HandleServerProcedure(AProcedure);
    };
    server->OnServerEngineManagerTraceEvent = [this](THLVServerThread& AThread, THLVCommsTrace& ATrace) {
        HandleServerTrace(AThread, ATrace);
    };
    // A server made after ServerTrace was set (a switch back and forth) traces as it says.
    server->Tracing = FServerTrace;
    return server;
}

void THLVEngineInstance::SetEngineType(THLVEngineType AValue)
{
    if (AValue == FEngineType)
        return;
    CheckNotStarted();
    // The new manager is complete before the old one is let go, so a failure while making it
    // leaves handle and type as they were. The two must change together, because Server() casts
    // the handle by what FEngineType says.
    std::unique_ptr<THLVEngineManager> manager = NewEngineManager(AValue);
    FHandle = std::move(manager);
    FEngineType = AValue;
}

THLVServerEngineManager* THLVEngineInstance::Server() const
{
    // The cast is unchecked and relies on FEngineType being etServer exactly when FHandle holds
    // the manager made by that branch of NewEngineManager. Callers get null for any other type and
    // have to test for it.
    return FEngineType == etServer ? static_cast<THLVServerEngineManager*>(FHandle.get()) : nullptr;
}

// Unlike SetText there is no comparison with the present value, so even an equal list raises while
// the engine runs. The same goes for the blocked addresses below.
void THLVEngineInstance::SetServerAuthorizedAddresses(const TStringArray& AValue)
{
    CheckNotStarted();
    FServerAuthorizedAddresses = AValue;
}

void THLVEngineInstance::SetServerBlockedAddresses(const TStringArray& AValue)
{
    CheckNotStarted();
    FServerBlockedAddresses = AValue;
}

// May be changed while the engine runs, since the value goes straight to the live server as well
// as to the field. With another engine type the call is dropped and the value is not remembered
// for later.
void THLVEngineInstance::SetServerTrace(bool AValue)
{
    if (FEngineType != etServer || AValue == FServerTrace)
        return;
    FServerTrace = AValue;
    Server()->Tracing = AValue;
}

// Answers the environment's temp directory, the value the constructor gives FTempTablesPath, and
// does not read that field.
String THLVEngineInstance::GetTempTablesPath() { return THLVEnvironment::TempDirectory(); }

// Start hands these texts to FOnWarning one by one. The server password is looked at only for a
// server engine, because only CopyServerSettings puts it to use.
TStringArray THLVEngineInstance::DefaultPasswordWarnings() const
{
    TStringArray warnings;
    if (FEncryptionPassword == HLVDefaultEncryptionPassword)
        warnings.push_back(u"The SQL engine's EncryptionPassword is the built-in default password");
    if (FEngineType == etServer && FServerEncryptionPassword == HLVDefaultEncryptionPassword)
        warnings.push_back(u"The SQL engine's ServerEncryptionPassword is the built-in default password");
    return warnings;
}

// There is one handler per event for the whole instance, so the last component to set it replaces
// the earlier one. It is stored with its sender, which is how ForgetSender finds it again.
void THLVEngineInstance::SetBeforeStart(THLVEngine* ASender, THLVComponentNotifyEvent AValue)
{
    FBeforeStart = {ASender, std::move(AValue)};
}

void THLVEngineInstance::SetAfterStart(THLVEngine* ASender, THLVComponentNotifyEvent AValue)
{
    FAfterStart = {ASender, std::move(AValue)};
}

void THLVEngineInstance::SetBeforeStop(THLVEngine* ASender, THLVComponentNotifyEvent AValue)
{
    FBeforeStop = {ASender, std::move(AValue)};
}

void THLVEngineInstance::SetAfterStop(THLVEngine* ASender, THLVComponentNotifyEvent AValue)
{
    FAfterStop = {ASender, std::move(AValue)};
}

void THLVEngineInstance::SetOnServerSessionEvent(THLVEngine* ASender, THLVServerSessionEvent AValue)
{
    // The four server events are set and cleared under this lock; the start and stop events above
    // are not covered by it.
    std::lock_guard<std::mutex> guard(FServerEventsLock);
    FOnServerSessionEvent = {ASender, std::move(AValue)};
}

void THLVEngineInstance::SetOnServerSessionLogin(THLVEngine* ASender, THLVServerSessionLoginEvent AValue)
{
    std::lock_guard<std::mutex> guard(FServerEventsLock);
    FOnServerSessionLogin = {ASender, std::move(AValue)};
}

void THLVEngineInstance::SetOnServerProcedure(THLVEngine* ASender, THLVServerProcedureEvent AValue)
{
    std::lock_guard<std::mutex> guard(FServerEventsLock);
    FOnServerProcedure = {ASender, std::move(AValue)};
}

void THLVEngineInstance::SetOnServerTrace(THLVEngine* ASender, THLVServerTraceEvent AValue)
{
    std::lock_guard<std::mutex> guard(FServerEventsLock);
    FOnServerTrace = {ASender, std::move(AValue)};
}

// Run from a component's destructor, so that no event calls back into a component that is gone. An
// event that another component has set since has a different sender and stays.
void THLVEngineInstance::ForgetSender(THLVEngine* ASender)
{
    for (TNotify* notify : {&FBeforeStart, &FAfterStart, &FBeforeStop, &FAfterStop})
        if (notify->Sender == ASender)
            *notify = TNotify();
    std::lock_guard<std::mutex> guard(FServerEventsLock);
    const auto forget = [ASender](auto& AEvent) {
        if (AEvent.Sender == ASender)
            AEvent = {};
    };
    forget(FOnServerSessionEvent);
    forget(FOnServerSessionLogin);
    forget(FOnServerProcedure);
    forget(FOnServerTrace);
}

// ---- The engine server's events -------------------------------------------------------------------------------------

THLVServerSession THLVEngineInstance::FillServerSession(THLVServerSessionManager& ASessionManager)
{
    THLVServerSession session;
    session.ID = ASessionManager.Handle();
    session.Name = ASessionManager.Name();
    session.Description = ASessionManager.Description();
    session.ProcessName = ASessionManager.ProcessName();
    session.UserName = ASessionManager.CurrentUserName();
    session.Created = TimeStampValueToDateTime(ASessionManager.Created());
    // Only a user session carries connection details. Any other kind is reported as connected, and
    // its address, encryption mark and time of last connection keep the defaults of the record.
    if (auto* user = dynamic_cast<THLVServerUserSessionManager*>(&ASessionManager)) {
        session.LastConnected = TimeStampValueToDateTime(user->LastConnected());
        session.Connected = user->Connected();
        session.Encrypted = user->Encrypted();
        session.Address = user->Address();
    } else
        session.Connected = true;
    return session;
}

THLVServerTrace THLVEngineInstance::FillServerTrace(THLVServerThread& AThread, THLVCommsTrace& ATrace)
{
    // Joins two sources into one record for the handler: who the client is comes from the server
    // thread, what was called and how it ended comes from the trace.
    THLVServerTrace trace;
    trace.SessionVersion = AThread.ClientVersion();
    trace.SessionBuild = AThread.ClientBuild();
    trace.SessionType = AThread.ClientType();
    trace.SessionAddress = AThread.ClientAddress();
    trace.SessionProcessName = AThread.ClientProcessName();
    trace.SessionName = AThread.ClientName();
    trace.SessionDescription = AThread.ClientDescription();
    trace.SessionThreadID = AThread.ClientThreadID();
    trace.SessionEncrypted = AThread.ClientEncrypted();
    trace.DateTime = TimeStampValueToDateTime(ATrace.DateTime);
    trace.ElapsedTime = ATrace.ElapsedTime;
    trace.Compression = ATrace.Compression;
    trace.FunctionCode = ATrace.FunctionCode;
    trace.FunctionName = ATrace.FunctionName();
    trace.ResultCode = ATrace.ResultCode;
    trace.ResultElapsedTime = ATrace.ResultElapsedTime;
    trace.Size = ATrace.Size;
    trace.Info = ATrace.Info;
    return trace;
}

void THLVEngineInstance::HandleServerSessionEvent(THLVServerSessionManagerEventType AEventType,
                                                  THLVServerSessionManager* ASessionManager)
{
    // Works on its own copy of the handler and sender, so a component that replaces or clears the
    // event meanwhile does not change the call under way. The other three handlers below do the
    // same.
    const auto event = ServerEvent(FOnServerSessionEvent);
    if (!event.Handler || ASessionManager == nullptr)
        return;
    // The user object travels through a local variable, and what that holds after the handler is
    // stored back in the session. When the handler throws, the store is skipped and the session
    // keeps the object it had.
    void* userObject = ASessionManager->UserObject();
    event.Handler(event.Sender, ToServerSessionEventType(AEventType), FillServerSession(*ASessionManager),
                  userObject);
    ASessionManager->SetUserObject(userObject);
}

void THLVEngineInstance::HandleServerSessionLogin(const String& AUserName, const String& AUserPassword,
                                                  const String& AAddress, const String& AProcessName,
                                                  int32_t AThreadID, Currency AReleaseNumber, int32_t ABuildNumber,
                                                  bool& AAllowLogin)
{
    // Set before the handler is looked up: without a handler this step allows the login, and a
    // handler has to set it to false to refuse one.
    AAllowLogin = true;
    const auto event = ServerEvent(FOnServerSessionLogin);
    if (event.Handler)
        event.Handler(event.Sender, AUserName, AUserPassword, AAddress, AProcessName, AThreadID, AReleaseNumber,
                      ABuildNumber, AAllowLogin);
}

void THLVEngineInstance::HandleServerProcedure(THLVServerEngineManagerProcedure& AProcedure)
{
    const auto event = ServerEvent(FOnServerProcedure);
    if (!event.Handler)
        return;
    // The handler's parameters go back to the call only when it returned; its failure is the client's error reply.
    THLVServerProcedure procedure(AProcedure);
    event.Handler(event.Sender, procedure);
    procedure.CopyOutputs();
}

void THLVEngineInstance::HandleServerTrace(THLVServerThread& AThread, THLVCommsTrace& ATrace)
{
    // The trace record is filled only when there is a handler to receive it.
    const auto event = ServerEvent(FOnServerTrace);
    if (event.Handler)
        event.Handler(event.Sender, FillServerTrace(AThread, ATrace));
}

void THLVEngineInstance::SetActive(bool AValue)
{
    // Asking for the state the engine is already in does nothing, so no start or stop events run
    // for it.
    if (AValue == Active())
        return;
    if (AValue)
        Start();
    else
        Stop();
}

// Carries the instance's fields over to the manager's settings on each start. The manager sees a
// changed field only through this copy, which is why the setters built on SetText insist on a
// stopped engine.
void THLVEngineInstance::CopySettings(THLVEngineManagerSettings& ASettings)
{
    ASettings.SetSignature(FSignature);
    ASettings.SetEncryptionPassword(FEncryptionPassword);
    // For a server this is only a first value: CopyServerSettings runs afterwards and replaces it
    // with the server's own password.
    ASettings.SetCommsEncryptionPassword(FEncryptionPassword);
    ASettings.SetBufferedFileIO(FBufferedFileIO);
    // The manager keeps its settings from one start to the next, so without this a restart would
    // add every line a second time.
    ASettings.BufferedFileIOSettings().Clear();
    for (const String& line : FBufferedFileIOSettings) {
        // A line holds exactly five items: a name, block size, maximum size, flush age and the
        // flush-to-disk mark. For example "a b",8,64,30,1 gives the name a b, the numbers 8, 64
        // and 30, and true. An empty line has no items and is refused like any other bad line,
        // which makes the start fail.
        const TStringArray items = SplitCommaText(line);
        int32_t blockSize = 0;
        int32_t maxSize = 0;
        int32_t flushAge = 0;
        bool flushDisk = false;
        if (items.size() != 5 || !ParseIOInteger(items[1], blockSize) || !ParseIOInteger(items[2], maxSize) ||
            !ParseIOInteger(items[3], flushAge) || !ParseIOBoolean(items[4], flushDisk)) {
            // Shows the items as they were split, one to a line, so that a misplaced comma or
            // quote can be seen in the message.
            String listed;
            for (const String& item : items)
                listed += item + u"\r\n";
            HLVDatabaseErrorFmt(u"Invalid engine file IO buffer settings found: \"%s\"", {listed});
        }
        ASettings.BufferedFileIOSettings().Add(items[0], blockSize, maxSize, flushAge, flushDisk);
    }
    ASettings.SetBufferedFileIOFlushInterval(FBufferedFileIOFlushInterval);
    ASettings.SetCharacterSet(FCharacterSet == csAnsi ? HLV_CHARSET_ANSI : HLV_CHARSET_UNICODE);
    ASettings.SetConfigMemory(FConfigMemory);
    ASettings.SetConfigPath(FConfigPath);
    ASettings.SetConfigName(FConfigName);
    ASettings.SetConfigExtension(FConfigExtension);
    ASettings.SetLockExtension(FLockExtension);
    ASettings.SetLogExtension(FLogExtension);
    ASettings.SetMaximumLogFileSize(FMaxLogFileSize);
    ASettings.SetLogCategories(FLogCategories);
    ASettings.SetCatalogName(FCatalogName);
    ASettings.SetCatalogExtension(FCatalogExtension);
    ASettings.SetBackupExtension(FBackupExtension);
    ASettings.SetUpdateExtension(FUpdateExtension);
    ASettings.SetRowExtension(FTableExtension);
    ASettings.SetIndexExtension(FTableIndexExtension);
    ASettings.SetBlobExtension(FTableBlobExtension);
    ASettings.SetPublishExtension(FTablePublishExtension);
    ASettings.SetTempTablesPath(FTempTablesPath);
    ASettings.SetShowPasswords(FShowUserPasswords);
    ASettings.SetShowCatalogInfo(FShowDatabaseCatalogInfo);
    ASettings.SetCacheModuleLibraries(FCacheModules);
}

// Must run after CopySettings, because both write the communications password and the later one
// counts.
void THLVEngineInstance::CopyServerSettings(THLVServerEngineManager& AServer)
{
    AServer.Name = FServerName;
    AServer.Description = FServerDescription;
    AServer.Timeout = FServerSessionTimeout;
    AServer.DeadSessionInterval = FServerDeadSessionInterval;
    AServer.DeadSessionExpiration = FServerDeadSessionExpiration;
    AServer.MaxDeadSessions = FServerMaxDeadSessions;
    AServer.AuthorizedAddresses = FServerAuthorizedAddresses;
    AServer.BlockedAddresses = FServerBlockedAddresses;
    AServer.RunJobs = FServerRunJobs;
    AServer.JobRunCategory = FServerJobCategory;
    AServer.JobRunRetries = FServerJobRetries;
    AServer.Address = FServerAddress;
    AServer.Port = FServerPort;
    AServer.ThreadCacheSize = FServerThreadCacheSize;
    AServer.Settings().SetCommsEncryptionPassword(FServerEncryptionPassword);
    AServer.EncryptedOnly = FServerEncryptedOnly;
}

void THLVEngineInstance::Start()
{
    // Outside the try block: when a BeforeStart handler throws, the start ends here, nothing has
    // been opened, and the stop events are not called.
    FBeforeStart();
    try {
        // The order matters: common settings, then the server's, then the FOnConfigureServer hook,
        // which can override both because it comes last and still ahead of Open.
        CopySettings(FHandle->Settings());
        if (THLVServerEngineManager* server = Server()) {
            CopyServerSettings(*server);
            if (FOnConfigureServer)
                FOnConfigureServer(*server);
        }
        FHandle->Open();
        FAfterStart();
    } catch (const std::exception& e) {
        // The engine stays stopped; the settings of the instance are untouched.
        try {
            // Open may have succeeded and the AfterStart handler failed, so the engine can be
            // running at this point. A failure of this close is swallowed to let the first error
            // reach the caller.
            if (Active())
                FHandle->Close();
        } catch (...) {
        }
        // The stop events run for a failed start too, as the counterpart of the BeforeStart that
        // has already run. Their handlers must therefore cope with an engine that never opened.
        FBeforeStop();
        FAfterStop();
        // An engine error goes on with its own type, any other standard exception is wrapped in
        // one. The inner catch has ended by now, so the bare throw passes on the error of the
        // start and not one from the close.
        if (dynamic_cast<const EHLVError*>(&e) != nullptr)
            throw;
        throw EHLVError(e);
    }
    // Warnings come only after a successful start and outside the try block, so a handler that
    // throws here reaches the caller with the engine still running.
    if (FOnWarning)
        for (const String& warning : DefaultPasswordWarnings())
            FOnWarning(warning);
}

void THLVEngineInstance::Stop()
{
    // The BeforeStop handler still finds the sessions connected, and an exception from it leaves
    // the engine running. The sessions are disconnected next, while the manager is still open, and
    // AfterStop sees everything closed.
    FBeforeStop();
    CloseAllSessions();
    FHandle->Close();
    FAfterStop();
}

void THLVEngineInstance::AddSession(THLVSession* ASession, bool AOwned)
{
    std::lock_guard<std::recursive_mutex> lock(FSessionSection);
    // The first session to enter an empty list becomes the default one, which FindSession returns
    // for an empty name.
    if (FSessions.empty())
        ASession->SetDefaultFlag(true);
    // Capacity grows in steps of eight: a full list of 0 gets room for 8, a full list of 8 gets (8
    // + 8) / 8 * 8 = 16.
    if (FSessions.size() == FSessions.capacity())
        FSessions.reserve((FSessions.size() + 8) / 8 * 8);
    // The two lists run in parallel: the mark at an index tells whether the destructor deletes the
    // session at the same index. Both must be changed together and under the lock.
    FSessions.push_back(ASession);
    FOwnedSessions.push_back(AOwned);
}

// Only takes the session off the list; deleting it is the caller's affair, even when it was
// registered as owned. A session that is not listed is ignored.
void THLVEngineInstance::RemoveSession(THLVSession* ASession)
{
    std::lock_guard<std::recursive_mutex> lock(FSessionSection);
    for (size_t i = 0; i < FSessions.size(); ++i)
        if (FSessions[i] == ASession) {
            FSessions.erase(FSessions.begin() + static_cast<ptrdiff_t>(i));
            FOwnedSessions.erase(FOwnedSessions.begin() + static_cast<ptrdiff_t>(i));
            return;
        }
}

int32_t THLVEngineInstance::GetSessionCount()
{
    std::lock_guard<std::recursive_mutex> lock(FSessionSection);
    return static_cast<int32_t>(FSessions.size());
}

THLVSession* THLVEngineInstance::GetSession(int32_t AIndex)
{
    std::lock_guard<std::recursive_mutex> lock(FSessionSection);
    // An index outside the list gives null, not an error, so a caller counting up to
    // GetSessionCount must allow for the list having shrunk between the two calls.
    return AIndex >= 0 && static_cast<size_t>(AIndex) < FSessions.size() ? FSessions[static_cast<size_t>(AIndex)]
                                                                          : nullptr;
}

// An empty name means the session with the default flag, whatever it is called; other names match
// without regard to letter case. The first match in order of registration wins, and null means
// there is none.
THLVSession* THLVEngineInstance::FindSession(const String& ASessionName)
{
    std::lock_guard<std::recursive_mutex> lock(FSessionSection);
    for (THLVSession* session : FSessions)
        if (ASessionName.empty() ? session->IsDefault() : SameText(session->SessionName(), ASessionName))
            return session;
    return nullptr;
}

// The same search for callers that cannot go on without a session: a missing one raises here, so
// the result need not be tested.
THLVSession* THLVEngineInstance::GetSessionByName(const String& ASessionName)
{
    THLVSession* session = FindSession(ASessionName);
    if (session == nullptr)
        HLVDatabaseErrorFmt(u"Session name '%s' is not valid", {ASessionName});
    return session;
}

void THLVEngineInstance::GetSessionNames(TStringArray& AList)
{
    std::lock_guard<std::recursive_mutex> lock(FSessionSection);
    AList.clear();
    for (THLVSession* session : FSessions)
        AList.push_back(session->SessionName());
}

THLVSession* THLVEngineInstance::OpenSession(const String& ASessionName)
{
    THLVSession* session = FindSession(ASessionName);
    if (session == nullptr) {
        // Held by the smart pointer until the name is set, so a refused name destroys the new
        // session. After the release it lives until this instance deletes it.
        auto created = std::make_unique<THLVSession>(nullptr, true);
        created->SetSessionName(ASessionName);
        session = created.release(); // registered as owned by this instance
    }
    // A session found by name is connected as well, so the caller gets a connected one in both
    // cases. If connecting fails, a session just created stays registered and the next call finds
    // it.
    session->SetConnected(true);
    return session;
}

void THLVEngineInstance::CloseAllSessions()
{
    std::lock_guard<std::recursive_mutex> lock(FSessionSection);
    // Counts down so that the next index stays valid should the current session leave the list.
    // The lock is held throughout; being recursive, it lets a session call back into this instance
    // on the same thread.
    for (size_t i = FSessions.size(); i-- > 0;)
        FSessions[i]->SetConnected(false);
}

// Hands out the lowest free number: with 0, 1 and 2 taken and 1 given back, the next calls answer
// 1 and then 3. A number is unique only among those in use at the time.
int32_t THLVEngineInstance::AllocateSessionNumber()
{
    std::lock_guard<std::recursive_mutex> lock(FSessionSection);
    for (size_t i = 0; i < FSessionNumbers.size(); ++i)
        if (!FSessionNumbers[i]) {
            FSessionNumbers[i] = true;
            return static_cast<int32_t>(i);
        }
    FSessionNumbers.push_back(true);
    return static_cast<int32_t>(FSessionNumbers.size() - 1);
}

void THLVEngineInstance::ReleaseSessionNumber(int32_t AIndex)
{
    std::lock_guard<std::recursive_mutex> lock(FSessionSection);
    // Clears the mark and keeps the entry, since removing it would shift the numbers of the
    // others. A number that was never handed out is ignored.
    if (AIndex >= 0 && static_cast<size_t>(AIndex) < FSessionNumbers.size())
        FSessionNumbers[static_cast<size_t>(AIndex)] = false;
}

double THLVEngineInstance::GetServerUTCDateTime()
{
    // An engine that is not started raises, one that is started but is no server answers 0. The
    // other server queries below follow the same pattern, each with its own "no server" answer.
    CheckStarted();
    return Server() != nullptr ? TimeStampValueToDateTime(GetCurrentTimeStamp(true)) : 0;
}

int64_t THLVEngineInstance::GetServerUpTime()
{
    CheckStarted();
    // Without a server the answer is -1 here and not 0 as for the counts below.
    return Server() != nullptr ? Server()->UpTime() : -1;
}

int32_t THLVEngineInstance::GetServerSessionCount()
{
    CheckStarted();
    return Server() != nullptr ? Server()->SessionCount() : 0;
}

int32_t THLVEngineInstance::GetServerConnectedSessionCount()
{
    CheckStarted();
    return Server() != nullptr ? Server()->ConnectedSessionCount() : 0;
}

bool THLVEngineInstance::DisconnectServerSession(int32_t ASessionID)
{
    CheckStarted();
    // False stands both for an engine that is no server and for whatever the server itself
    // declines.
    return Server() != nullptr && Server()->DisconnectServerSession(ASessionID);
}

bool THLVEngineInstance::RemoveServerSession(int32_t ASessionID)
{
    CheckStarted();
    return Server() != nullptr && Server()->RemoveServerSession(ASessionID);
}

// ---- THLVEngine -----------------------------------------------------------------------------------------------------

THLVEngine::THLVEngine()
{
    // The count goes up only after the instance exists, so a failure while creating it leaves no
    // component counted.
    if (GEngineInstance == nullptr)
        GEngineInstance = new THLVEngineInstance();
    ++GEngineCount;
}

THLVEngine::~THLVEngine()
{
    // The handlers this component set go with it.
    GEngineInstance->ForgetSender(this);
    // The handlers of this component are gone by now, so the stop that deleting a running instance
    // brings about no longer calls its stop events. The pointer is cleared before the delete, so
    // InstanceExists answers false while the sessions are being released.
    if (--GEngineCount == 0) {
        THLVEngineInstance* instance = GEngineInstance;
        GEngineInstance = nullptr;
        delete instance;
    }
}

THLVEngineInstance& THLVEngine::Instance()
{
    // With no component alive DefaultEngine has to provide one, because it is the component's
    // constructor that sets the pointer dereferenced below.
    if (GEngineInstance == nullptr)
        DefaultEngine();
    return *GEngineInstance;
}

bool THLVEngine::InstanceExists() { return GEngineInstance != nullptr; }

// ---- SQL literal texts ----------------------------------------------------------------------------------------------

String THLVEngine::QuotedSQLStr(const String& AValue)
{
    // Quotes are doubled, and control characters leave the literal as a character code joined with
    // plus signs: a, tab, b becomes 'a'+#9+'b'. Carriage return and line feed stay inside the
    // literal as they are. An empty value gives ''.
    String result = u"'";
    for (char16_t c : AValue) {
        if (c == u'\'')
            result += u"''";
        else if (c < 32 && c != u'\r' && c != u'\n')
            result += u"'+#" + IntToStr(c) + u"+'";
        else
            result += c;
    }
    return result + u"'";
}

String THLVEngine::DateToSQLStr(double AValue) { return DateToText(DateTimeToDateValue(AValue)); }

double THLVEngine::SQLStrToDate(const String& AValue)
{
    int32_t date = 0;
    if (!TextToDate(TrimSpaces(AValue), date))
        RaiseConvertError(u"Invalid SQL-formatted date string");
    return DateValueToDateTime(date);
}

String THLVEngine::TimeToSQLStr(double AValue, bool AMilitaryTime)
{
    return TimeToText(DateTimeToTimeValue(AValue), AMilitaryTime);
}

namespace {

// A time text: the hour alone takes no AM or PM (the minute must come first).
bool ReadSQLTime(std::u16string_view AText, int32_t& ATime)
{
    // "10 AM" has a blank but no colon and is refused; "10:00 AM" and a plain "10" go on to
    // TextToTime. The trim comes first, so that a blank at either end is not taken for the one
    // before AM or PM.
    const String text = TrimSpaces(AText);
    const size_t space = text.find(u' ');
    if (space != String::npos && text.find(u':') == String::npos)
        return false;
    return TextToTime(text, ATime);
}

} // namespace

double THLVEngine::SQLStrToTime(const String& AValue)
{
    int32_t time = 0;
    if (!ReadSQLTime(AValue, time))
        RaiseConvertError(u"Invalid SQL-formatted time string");
    return TimeValueToDateTime(time);
}

String THLVEngine::DateTimeToSQLStr(double AValue, bool AMilitaryTime)
{
    return DateToSQLStr(AValue) + u" " + TimeToSQLStr(AValue, AMilitaryTime);
}

double THLVEngine::SQLStrToDateTime(const String& AValue)
{
    const String text = TrimSpaces(AValue);
    // The first blank divides date from time. Without one, substr takes the whole text as the date
    // and the time stays 0; extra blanks before the time are removed by ReadSQLTime.
    const size_t space = text.find(u' ');
    int32_t date = 0;
    int32_t time = 0;
    if (!TextToDate(text.substr(0, space), date) ||
        (space != String::npos && !ReadSQLTime(std::u16string_view(text).substr(space + 1), time)))
        RaiseConvertError(u"Invalid SQL date/time values");
    // Days become milliseconds, then the time of day is added. The cast has to come before the
    // product, since 25 days of milliseconds already exceed 32 bits.
    return TimeStampValueToDateTime(static_cast<int64_t>(date) * HLV_MSECS_PER_DAY + time);
}

String THLVEngine::YearMonthIntervalToSQLStr(int32_t AValue, THLVYearMonthIntervalType AType)
{
    return AType == ymUnknown ? String() : YearMonthIntervalToText(AValue, YearMonthIntervalSubType(AType));
}

int32_t THLVEngine::SQLStrToYearMonthInterval(const String& AValue, THLVYearMonthIntervalType AType)
{
    // With the unknown type the text is not looked at: the answer is 0 even for one that would
    // otherwise raise. The reverse function gives an empty text for that type, and the day-time
    // pair behaves alike.
    if (AType == ymUnknown)
        return 0;
    int32_t value = 0;
    if (!TextToYearMonthInterval(TrimSpaces(AValue), YearMonthIntervalSubType(AType), value))
        RaiseConvertError(u"Invalid SQL-formatted year-month interval string");
    return value;
}

String THLVEngine::DayTimeIntervalToSQLStr(int64_t AValue, THLVDayTimeIntervalType AType)
{
    return AType == dtUnknown ? String() : DayTimeIntervalToText(AValue, DayTimeIntervalSubType(AType));
}

int64_t THLVEngine::SQLStrToDayTimeInterval(const String& AValue, THLVDayTimeIntervalType AType)
{
    if (AType == dtUnknown)
        return 0;
    int64_t value = 0;
    if (!TextToDayTimeInterval(TrimSpaces(AValue), DayTimeIntervalSubType(AType), value))
        RaiseConvertError(u"Invalid SQL-formatted day-time interval string");
    return value;
}

String THLVEngine::BooleanToSQLStr(bool AValue) { return AValue ? u"TRUE" : u"FALSE"; }

bool THLVEngine::SQLStrToBoolean(const String& AValue)
{
    // Takes the two words in any letter case but does not trim, so a blank before or after the
    // word raises, unlike in the date, time and float functions.
    if (SameText(AValue, u"TRUE"))
        return true;
    if (!SameText(AValue, u"FALSE"))
        RaiseConvertError(u"Invalid SQL-formatted boolean string");
    return false;
}

String THLVEngine::FloatToSQLStr(double AValue)
{
    // Not-a-number and the infinities get words of their own, the same ones SQLStrToFloat accepts,
    // so these values survive the way to text and back.
    if (std::isnan(AValue))
        return u"NAN";
    if (std::isinf(AValue))
        return AValue > 0 ? u"INF" : u"-INF";
    return FloatToInvariantStr(AValue);
}

double THLVEngine::SQLStrToFloat(const String& AValue)
{
    const String text = TrimSpaces(AValue);
    // The words are tested first because the character check below would refuse their letters.
    // "+INF" is accepted, while a number with a leading plus is not.
    if (SameText(text, u"NAN"))
        return std::nan("");
    if (SameText(text, u"INF") || SameText(text, u"+INF"))
        return INFINITY;
    if (SameText(text, u"-INF"))
        return -INFINITY;
    // Optional "-", digits with at most one ".", at most one exponent mark with at most one sign after it.
    bool valid = !text.empty();
    int points = 0;
    int exponents = 0;
    int signs = 0;
    bool digits = false;
    // "1.5E-3" passes. "1E5.0" fails because a point may not follow the exponent mark, and "1E--3"
    // fails at its second minus. The look back at the previous character stays in range, since an
    // exponent mark must have been read before it.
    for (size_t i = 0; i < text.size() && valid; ++i) {
        const char16_t c = text[i];
        if (c >= u'0' && c <= u'9')
            digits = true;
        else if (c == u'-' && i == 0)
            continue;
        else if (c == u'.' && exponents == 0)
            valid = ++points == 1;
        else if (c == u'E' || c == u'e')
            valid = ++exponents == 1;
        else if ((c == u'+' || c == u'-') && exponents == 1 && (text[i - 1] == u'E' || text[i - 1] == u'e'))
            valid = ++signs == 1;
        else
            valid = false;
    }
    double value = 0;
    // A text such as "-" or "." passes the character check without a digit, hence the separate
    // test. What is left of the syntax, such as a missing exponent, is up to TryParseFloat.
    if (!valid || !digits || !TryParseFloat(text, value))
        RaiseConvertError(u"Invalid SQL-formatted float string");
    return value;
}

// The scale is a minimum: zeros are added, but digits are never cut or rounded. With scale 2 the
// text "12" becomes "12.00", "12.5" becomes "12.50" and "12.345" stays as it is. A scale of 0 or
// less leaves the text alone.
String THLVEngine::CurrToSQLStr(Currency AValue, int32_t AScale)
{
    String text = CurrencyToStr(AValue, 0);
    if (AScale > 0) {
        size_t point = text.find(u'.');
        if (point == String::npos) {
            text += u'.';
            // Points at the dot just added, so the loop counts no decimals yet and adds all of
            // them.
            point = text.size() - 1;
        }
        while (static_cast<int32_t>(text.size() - point - 1) < AScale)
            text += u'0';
    }
    return text;
}

Currency THLVEngine::SQLStrToCurr(const String& AValue)
{
    // Stricter than the float check: no trimming, no exponent and no plus sign, only digits, one
    // leading minus and at most one point.
    bool valid = !AValue.empty();
    bool digits = false;
    int points = 0;
    for (size_t i = 0; i < AValue.size() && valid; ++i) {
        const char16_t c = AValue[i];
        if (c >= u'0' && c <= u'9')
            digits = true;
        else if (c == u'-' && i == 0)
            continue;
        else if (c == u'.')
            valid = ++points == 1;
        else
            valid = false;
    }
    Currency value;
    if (!valid || !digits || !TryParseCurrency(AValue, value))
        RaiseConvertError(u"Invalid SQL-formatted currency string");
    return value;
}

String THLVEngine::BinaryToSQLStr(const TBytes& AValue) { return BytesToHex(AValue); }

TBytes THLVEngine::SQLStrToBinary(const String& AValue)
{
    TBytes bytes;
    // A byte takes two hex digits, so an odd length is refused before any conversion.
    if (AValue.size() % 2 != 0 || !HexToBytes(AValue, bytes))
        RaiseConvertError(u"Invalid SQL-formatted binary string");
    return bytes;
}

// ---- Date arithmetic ------------------------------------------------------------------------------------------------

double THLVEngine::AddYearMonthToDate(double AValue, int32_t AInterval, THLVYearMonthIntervalType AType)
{
    // The value becomes a day number, is moved by the interval and turned back, so a time of day
    // in AValue does not reach the result. AddYearMonthToDateTime is the one that keeps it.
    return DateValueToDateTime(DateAddYearMonth(DateTimeToDateValue(AValue), AInterval, YearMonthIntervalSubType(AType)));
}

double THLVEngine::SubtractYearMonthFromDate(double AValue, int32_t AInterval, THLVYearMonthIntervalType AType)
{
    return DateValueToDateTime(DateSubYearMonth(DateTimeToDateValue(AValue), AInterval, YearMonthIntervalSubType(AType)));
}

double THLVEngine::AddYearMonthToDateTime(double AValue, int32_t AInterval, THLVYearMonthIntervalType AType)
{
    // The arguments are in another order than for the date helper: interval, subtype, value here,
    // but value, interval, subtype there. Interval and subtype are both 32-bit integers, so a swap
    // would compile unnoticed.
    return TimeStampValueToDateTime(
        TimeStampAddYearMonth(AInterval, YearMonthIntervalSubType(AType), DateTimeToTimeStampValue(AValue)));
}

double THLVEngine::SubtractYearMonthFromDateTime(double AValue, int32_t AInterval, THLVYearMonthIntervalType AType)
{
    return TimeStampValueToDateTime(
        TimeStampSubYearMonth(AInterval, YearMonthIntervalSubType(AType), DateTimeToTimeStampValue(AValue)));
}

double THLVEngine::AddDayTimeToTime(double AValue, int64_t AInterval, THLVDayTimeIntervalType AType)
{
    // Only the time of day of AValue enters the sum; its date is dropped by the conversion.
    return TimeValueToDateTime(TimeAddDayTime(DateTimeToTimeValue(AValue), DayTimeIntervalSubType(AType), AInterval));
}

double THLVEngine::SubtractDayTimeFromTime(double AValue, int64_t AInterval, THLVDayTimeIntervalType AType)
{
    return TimeValueToDateTime(TimeSubDayTime(DateTimeToTimeValue(AValue), DayTimeIntervalSubType(AType), AInterval));
}

double THLVEngine::AddDayTimeToDateTime(double AValue, int64_t AInterval, THLVDayTimeIntervalType AType)
{
    // Subtype first, then value and interval, unlike the time helper, which takes the value first.
    // Value and interval can be mixed up without an error from the compiler.
    return TimeStampValueToDateTime(
        TimeStampAddDayTime(DayTimeIntervalSubType(AType), DateTimeToTimeStampValue(AValue), AInterval));
}

double THLVEngine::SubtractDayTimeFromDateTime(double AValue, int64_t AInterval, THLVDayTimeIntervalType AType)
{
    return TimeStampValueToDateTime(
        TimeStampSubDayTime(DayTimeIntervalSubType(AType), DateTimeToTimeStampValue(AValue), AInterval));
}

int32_t THLVEngine::SubtractDateFromDateAsYearMonth(double AFirst, double ASecond, THLVYearMonthIntervalType AType)
{
    // Both values are cut to whole days first, so differing times of day on the same two dates
    // give the same interval.
    return DateDiffYearMonth(DateTimeToDateValue(AFirst), DateTimeToDateValue(ASecond), YearMonthIntervalSubType(AType));
}

int64_t THLVEngine::SubtractDateFromDateAsDayTime(double AFirst, double ASecond, THLVDayTimeIntervalType AType)
{
    return DateDiffDayTime(DateTimeToDateValue(AFirst), DateTimeToDateValue(ASecond), DayTimeIntervalSubType(AType));
}

int64_t THLVEngine::SubtractTimeFromTimeAsDayTime(double AFirst, double ASecond, THLVDayTimeIntervalType AType)
{
    // Compares times of day only: two moments at the same hour on different dates count as equal.
    // SubtractDateTimeFromDateTimeAsDayTime takes the dates into account.
    return TimeDiffDayTime(DateTimeToTimeValue(AFirst), DateTimeToTimeValue(ASecond), DayTimeIntervalSubType(AType));
}

int64_t THLVEngine::SubtractDateTimeFromDateTimeAsDayTime(double AFirst, double ASecond,
                                                         THLVDayTimeIntervalType AType)
{
    // Here the subtype goes first, while the date and time versions above pass it last.
    return TimeStampDiffDayTime(DayTimeIntervalSubType(AType), DateTimeToTimeStampValue(AFirst),
                                DateTimeToTimeStampValue(ASecond));
}

} // namespace hlv
