// ISAM dataset components, engine component: the process-wide component count, the custom functions handed to the
// engine at start, locales, full-text helpers, SQL literal texts, rights words and the layer's start-up and exit.
#include "osprax/components/ospraxtb_engine.h"

#include <memory>
#include <mutex>

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_session.h"

namespace osprax {

namespace {

// Ties the life of the process's engine instance to a count of engine components: the first
// constructor creates the instance and sets its custom function handler and session factory, and
// the last destructor frees it and clears them. Session, locale and administration methods fetch
// that instance and pass the call on, converting texts between String and engine text on the way.
// The static literal helpers and the rights word functions need no instance. The count and the
// function registry are shared by all components and guarded by this mutex. Start-up at the end
// creates one global component, then the default session; exit deletes that component.
std::mutex EngineLock;
int32_t EngineComponentCount = 0;                // guarded by EngineLock
std::unique_ptr<TOSPRAXFunctions> EngineFunctions; // lives with the engine instance
// Owned by the start-up and exit functions below and counted like any other component. EngineLock
// does not cover it, so start-up and exit belong on one thread, outside any use of GetEngine.
TOSPRAXEngine* GlobalEngine = nullptr;

// Gives nullptr both for a null input and for a session that is not a TOSPRAXSession. The factory
// set in the constructor makes TOSPRAXSession objects, which is what lets this cast succeed.
TOSPRAXSession* AsSession(TOSPRAXInstanceSession* ASession)
{
    return dynamic_cast<TOSPRAXSession*>(ASession);
}

} // namespace

TOSPRAXEngine::TOSPRAXEngine()
{
    // Held through the whole set-up, so two first components on different threads cannot both
    // create an instance. The mutex is not recursive: nothing called in this block may run the
    // function handler or construct another engine component.
    std::lock_guard<std::mutex> guard(EngineLock);
    // The second test covers an instance that has been freed while components are still counted:
    // the next component builds a new one although the count is above 0.
    if (EngineComponentCount == 0 || GetEngineInstance() == nullptr) {
        TOSPRAXEngineInstance* instance = CreateEngineInstance();
        // Replaces any earlier registry, so after a rebuild the custom functions have to be
        // assigned again. It is in place before the handler that reads it is set.
        EngineFunctions = std::make_unique<TOSPRAXFunctions>();
        // The engine asks for the custom function declarations when it starts.
        instance->Handle()->SetOnGetCustomFunctions([](std::vector<TOSPRAXFunctionDefinition>& ADefinitions) {
            // The handler runs later, when the engine starts, and takes the lock itself. Whoever
            // activates the engine must therefore not hold EngineLock.
            std::lock_guard<std::mutex> functionsGuard(EngineLock);
            // Without a registry the list of definitions is left as the engine passed it.
            if (EngineFunctions)
                EngineFunctions->BuildDefinitions(ADefinitions);
        });
        // Makes the instance build component-layer sessions, the type that AsSession looks for.
        TOSPRAXEngineInstance::SetSessionFactory([]() -> TOSPRAXInstanceSession* { return new TOSPRAXSession(); });
    }
    // Counted last: if creation throws, no destructor runs for this object, and the count must not
    // include it.
    ++EngineComponentCount;
}

TOSPRAXEngine::~TOSPRAXEngine()
{
    // Decided under the lock but used after it is released, because the instance has to be freed
    // without holding EngineLock.
    bool last;
    {
        std::lock_guard<std::mutex> guard(EngineLock);
        // Decrements first, then compares. With two components the first destructor goes from 2 to
        // 1 and gives false, the second from 1 to 0 and gives true.
        last = --EngineComponentCount == 0;
    }
    if (!last)
        return;
    // Runs with EngineLock released, since anything in the shutdown that reaches the function
    // handler or Functions() would otherwise block on the mutex. An exception leaving a destructor
    // would end the process, and would also skip the clean-up below.
    try {
        FreeEngineInstance();
    } catch (...) {
        // The instance is gone either way; its global was cleared first.
    }
    std::lock_guard<std::mutex> guard(EngineLock);
    // Dropped only after the instance is freed, as the instance's handler reads this registry
    // while the engine lives.
    EngineFunctions.reset();
    TOSPRAXEngineInstance::SetSessionFactory(nullptr);
}

// Looks the instance up anew on each call instead of keeping a pointer, so a component sees a
// rebuilt instance. The dereference relies on OSPRAXDatabaseError not returning.
TOSPRAXEngineInstance& TOSPRAXEngine::Instance() const
{
    TOSPRAXEngineInstance* instance = GetEngineInstance();
    if (instance == nullptr)
        OSPRAXDatabaseError(u"The ISAM engine has not been created");
    return *instance;
}

// The lock covers only the look-up, not the use of the result. The reference ends with the last
// engine component or when the registry is rebuilt, so callers should fetch it again rather than
// store it.
TOSPRAXFunctions& TOSPRAXEngine::Functions() const
{
    std::lock_guard<std::mutex> guard(EngineLock);
    if (!EngineFunctions)
        OSPRAXDatabaseError(u"The ISAM engine has not been created");
    return *EngineFunctions;
}

// Like the three look-ups below, gives nullptr when the instance's session is not a
// TOSPRAXSession, so a null result does not by itself prove that there is no session.
TOSPRAXSession* TOSPRAXEngine::GetSession(int32_t AIndex) const
{
    return AsSession(Instance().GetSession(AIndex));
}

TOSPRAXSession* TOSPRAXEngine::FindSession(const String& ASessionName) const
{
    return AsSession(Instance().FindSession(ASessionName));
}

TOSPRAXSession* TOSPRAXEngine::GetSessionByName(const String& ASessionName) const
{
    return AsSession(Instance().GetSessionByName(ASessionName));
}

TOSPRAXSession* TOSPRAXEngine::OpenSession(const String& ASessionName) const
{
    return AsSession(Instance().OpenSession(ASessionName));
}

bool TOSPRAXEngine::IsValidLocale(int32_t ALocaleID) const
{
    // The test below is a static function and needs no instance; this call is what applies the
    // rule that locales are asked for only while the engine is active.
    Instance().CheckActive();
    return TOSPRAXEngineManager::IsValidLocale(ALocaleID);
}

bool TOSPRAXEngine::IsValidLocaleConstant(const String& ALocaleConstant) const
{
    Instance().CheckActive();
    return Instance().Handle()->IsValidLocaleConstant(ToEngineText(ALocaleConstant));
}

int32_t TOSPRAXEngine::ConvertLocaleConstantToID(const String& ALocaleConstant) const
{
    Instance().CheckActive();
    return Instance().Handle()->ConvertLocaleConstantToID(ToEngineText(ALocaleConstant));
}

String TOSPRAXEngine::ConvertIDToLocaleConstant(int32_t ALocaleID) const
{
    Instance().CheckActive();
    return FromEngineText(Instance().Handle()->ConvertIDToLocaleConstant(ALocaleID));
}

// Keeps the names in the engine's order and drops the numbers paired with them;
// ConvertLocaleConstantToID is the separate route from a text to a number.
void TOSPRAXEngine::GetLocaleNames(std::vector<String>& AList) const
{
    Instance().CheckActive();
    std::vector<std::pair<std::string, int32_t>> names;
    Instance().Handle()->GetLocaleNames(names);
    // Emptied only after the engine has answered, so an exception from the call above leaves the
    // caller's list as it was.
    AList.clear();
    for (const auto& name : names)
        AList.push_back(FromEngineText(name.first));
}

// ---- Server administration -----------------------------------------------------------------------------------------

namespace {

// Builds a new list in the same order, duplicates included. Callers assign the result, so earlier
// contents of their list are replaced, not extended.
std::vector<String> FromEngineList(const std::vector<std::string>& AList)
{
    std::vector<String> list;
    for (const std::string& item : AList)
        list.push_back(FromEngineText(item));
    return list;
}

std::vector<std::string> ToEngineList(const std::vector<String>& AList)
{
    std::vector<std::string> list;
    for (const String& item : AList)
        list.push_back(ToEngineText(item));
    return list;
}

// Turns the component layer's event into the engine's record for adding and modifying. LastRun is
// left out because it is read only; GetServerEvent does the reverse conversion.
TOSPRAXServerEvent ToEngineEvent(const TOSPRAXEventSettings& AEvent)
{
    TOSPRAXServerEvent event;
    event.Description = ToEngineText(AEvent.Description);
    event.RunType = AEvent.RunType;
    event.StartDate = AEvent.StartDate;
    event.EndDate = AEvent.EndDate;
    event.StartTime = AEvent.StartTime;
    event.EndTime = AEvent.EndTime;
    event.Interval = AEvent.Interval;
    event.Days = AEvent.Days;
    // The enumeration starts at 0 and the engine's numbers at 1: md1st (0) becomes 1, md31st (30)
    // becomes 31 and mdLastDayOfWeek (35) becomes 36.
    event.DayOfMonth = static_cast<uint8_t>(AEvent.DayOfMonth + 1);
    // The same shift: wdSunday (0) becomes 1 and wdSaturday (6) becomes 7.
    event.DayOfWeek = static_cast<uint8_t>(AEvent.DayOfWeek + 1);
    event.Months = AEvent.Months;
    return event;
}

} // namespace

// Opens an administration method: checks that the engine is active, then leaves the reference
// "manager" and any local declared in the argument in scope for the lines that follow. It is
// several statements without a block, so it must stand directly in the function body, once, and
// never as the body of an unbraced if. The argument brings its own semicolon, and a comma outside
// parentheses, as in a two-parameter template type, would split it into two macro arguments.
#define OSPRAX_ADMIN(AReturn) \
    Instance().CheckActive(); \
    TOSPRAXEngineManager& manager = *Instance().Handle(); \
    AReturn

// The engine fills a local list and the caller's list is assigned at the end, so a failed call
// leaves it untouched. The other name list methods below work the same way.
void TOSPRAXEngine::GetServerUserNames(std::vector<String>& AList) const
{
    OSPRAX_ADMIN(std::vector<std::string> list;)
    manager.GetServerUserNames(list);
    AList = FromEngineList(list);
}

// All four outputs are written after the engine call, so they keep their old values if it throws.
void TOSPRAXEngine::GetServerUser(const String& AUserName, String& AUserPassword, String& AUserDescription,
                                  bool& AIsAdministrator, uint16_t& AMaxConnections) const
{
    OSPRAX_ADMIN(TOSPRAXServerUser user;)
    manager.GetServerUser(ToEngineText(AUserName), user);
    AUserPassword = FromEngineText(user.Password);
    AUserDescription = FromEngineText(user.Description);
    AIsAdministrator = user.IsAdministrator;
    AMaxConnections = user.MaxConnections;
}

void TOSPRAXEngine::AddServerUser(const String& AUserName, const String& AUserPassword,
                                  const String& AUserDescription, bool AIsAdministrator,
                                  uint16_t AMaxConnections) const
{
    // The braces fill the engine's user record by position: password, description, administrator
    // flag, connection limit. A change in the order of that record's members must be repeated here
    // and in ModifyServerUser.
    OSPRAX_ADMIN()
    manager.AddServerUser(ToEngineText(AUserName), {ToEngineText(AUserPassword), ToEngineText(AUserDescription),
                                                    AIsAdministrator, AMaxConnections});
}

// Sends all four values and has no way to mark one as unchanged. To alter one of them, read the
// user with GetServerUser first; for the password alone there is ModifyServerUserPassword.
void TOSPRAXEngine::ModifyServerUser(const String& AUserName, const String& AUserPassword,
                                     const String& AUserDescription, bool AIsAdministrator,
                                     uint16_t AMaxConnections) const
{
    OSPRAX_ADMIN()
    manager.ModifyServerUser(ToEngineText(AUserName), {ToEngineText(AUserPassword), ToEngineText(AUserDescription),
                                                       AIsAdministrator, AMaxConnections});
}

void TOSPRAXEngine::ModifyServerUserPassword(const String& AUserName, const String& AUserPassword) const
{
    OSPRAX_ADMIN()
    manager.ModifyServerUserPassword(ToEngineText(AUserName), ToEngineText(AUserPassword));
}

void TOSPRAXEngine::DeleteServerUser(const String& AUserName) const
{
    OSPRAX_ADMIN()
    manager.DeleteServerUser(ToEngineText(AUserName));
}

void TOSPRAXEngine::GetServerDatabaseNames(std::vector<String>& AList) const
{
    OSPRAX_ADMIN(std::vector<std::string> list;)
    manager.GetServerDatabaseNames(list);
    AList = FromEngineList(list);
}

void TOSPRAXEngine::GetServerDatabase(const String& ADatabaseName, String& ADatabaseDescription,
                                      String& AServerPath) const
{
    OSPRAX_ADMIN(TOSPRAXServerDatabase database;)
    manager.GetServerDatabase(ToEngineText(ADatabaseName), database);
    ADatabaseDescription = FromEngineText(database.Description);
    AServerPath = FromEngineText(database.Path);
}

void TOSPRAXEngine::AddServerDatabase(const String& ADatabaseName, const String& ADatabaseDescription,
                                      const String& AServerPath) const
{
    // Filled by position as well, description before path. Both are texts, so a swap would compile
    // without complaint.
    OSPRAX_ADMIN()
    manager.AddServerDatabase(ToEngineText(ADatabaseName),
                              {ToEngineText(ADatabaseDescription), ToEngineText(AServerPath)});
}

void TOSPRAXEngine::ModifyServerDatabase(const String& ADatabaseName, const String& ADatabaseDescription,
                                         const String& AServerPath) const
{
    OSPRAX_ADMIN()
    manager.ModifyServerDatabase(ToEngineText(ADatabaseName),
                                 {ToEngineText(ADatabaseDescription), ToEngineText(AServerPath)});
}

void TOSPRAXEngine::DeleteServerDatabase(const String& ADatabaseName) const
{
    OSPRAX_ADMIN()
    manager.DeleteServerDatabase(ToEngineText(ADatabaseName));
}

void TOSPRAXEngine::GetServerDatabaseUserNames(const String& ADatabaseName, std::vector<String>& AList) const
{
    OSPRAX_ADMIN(std::vector<std::string> list;)
    manager.GetServerDatabaseUserNames(ToEngineText(ADatabaseName), list);
    AList = FromEngineList(list);
}

void TOSPRAXEngine::GetServerDatabaseUser(const String& ADatabaseName, const String& AAuthorizedUser,
                                          TDatabaseRights& AUserRights) const
{
    // Starts at 0, so the caller gets an empty set if the engine writes no rights.
    OSPRAX_ADMIN(int32_t rights = 0;)
    manager.GetServerDatabaseUser(ToEngineText(ADatabaseName), ToEngineText(AAuthorizedUser), rights);
    // The engine reports 32 bits, of which the low 16 are kept; the conversion then ignores bits
    // that match no right.
    AUserRights = WordToDatabaseRights(static_cast<uint16_t>(rights));
}

void TOSPRAXEngine::AddServerDatabaseUser(const String& ADatabaseName, const String& AAuthorizedUser,
                                          TDatabaseRights ARightsToAssign) const
{
    // The set travels as one word, a bit for each right: drRead with drUpdate is bit 0 plus bit 2,
    // so 5.
    OSPRAX_ADMIN()
    manager.AddServerDatabaseUser(ToEngineText(ADatabaseName), ToEngineText(AAuthorizedUser),
                                  DatabaseRightsToWord(ARightsToAssign));
}

void TOSPRAXEngine::ModifyServerDatabaseUser(const String& ADatabaseName, const String& AAuthorizedUser,
                                             TDatabaseRights ARightsToAssign) const
{
    OSPRAX_ADMIN()
    manager.ModifyServerDatabaseUser(ToEngineText(ADatabaseName), ToEngineText(AAuthorizedUser),
                                     DatabaseRightsToWord(ARightsToAssign));
}

void TOSPRAXEngine::DeleteServerDatabaseUser(const String& ADatabaseName, const String& AAuthorizedUser) const
{
    OSPRAX_ADMIN()
    manager.DeleteServerDatabaseUser(ToEngineText(ADatabaseName), ToEngineText(AAuthorizedUser));
}

void TOSPRAXEngine::GetServerProcedureNames(std::vector<String>& AList) const
{
    OSPRAX_ADMIN(std::vector<std::string> list;)
    manager.GetServerProcedureNames(list);
    AList = FromEngineList(list);
}

void TOSPRAXEngine::GetServerProcedure(const String& AProcedureName, String& AProcedureDescription) const
{
    OSPRAX_ADMIN(std::string description;)
    manager.GetServerProcedure(ToEngineText(AProcedureName), description);
    AProcedureDescription = FromEngineText(description);
}

void TOSPRAXEngine::AddServerProcedure(const String& AProcedureName, const String& AProcedureDescription) const
{
    OSPRAX_ADMIN()
    manager.AddServerProcedure(ToEngineText(AProcedureName), ToEngineText(AProcedureDescription));
}

void TOSPRAXEngine::ModifyServerProcedure(const String& AProcedureName, const String& AProcedureDescription) const
{
    OSPRAX_ADMIN()
    manager.ModifyServerProcedure(ToEngineText(AProcedureName), ToEngineText(AProcedureDescription));
}

void TOSPRAXEngine::DeleteServerProcedure(const String& AProcedureName) const
{
    OSPRAX_ADMIN()
    manager.DeleteServerProcedure(ToEngineText(AProcedureName));
}

void TOSPRAXEngine::GetServerProcedureUserNames(const String& AProcedureName, std::vector<String>& AList) const
{
    OSPRAX_ADMIN(std::vector<std::string> list;)
    manager.GetServerProcedureUserNames(ToEngineText(AProcedureName), list);
    AList = FromEngineList(list);
}

void TOSPRAXEngine::GetServerProcedureUser(const String& AProcedureName, const String& AAuthorizedUser,
                                           TProcedureRights& AUserRights) const
{
    // The same path as for database rights, but only bit 0 counts: a word of 3 still gives just
    // prExecute.
    OSPRAX_ADMIN(int32_t rights = 0;)
    manager.GetServerProcedureUser(ToEngineText(AProcedureName), ToEngineText(AAuthorizedUser), rights);
    AUserRights = WordToProcedureRights(static_cast<uint16_t>(rights));
}

void TOSPRAXEngine::AddServerProcedureUser(const String& AProcedureName, const String& AAuthorizedUser,
                                           TProcedureRights ARightsToAssign) const
{
    OSPRAX_ADMIN()
    manager.AddServerProcedureUser(ToEngineText(AProcedureName), ToEngineText(AAuthorizedUser),
                                   ProcedureRightsToWord(ARightsToAssign));
}

void TOSPRAXEngine::ModifyServerProcedureUser(const String& AProcedureName, const String& AAuthorizedUser,
                                              TProcedureRights ARightsToAssign) const
{
    OSPRAX_ADMIN()
    manager.ModifyServerProcedureUser(ToEngineText(AProcedureName), ToEngineText(AAuthorizedUser),
                                      ProcedureRightsToWord(ARightsToAssign));
}

void TOSPRAXEngine::DeleteServerProcedureUser(const String& AProcedureName, const String& AAuthorizedUser) const
{
    OSPRAX_ADMIN()
    manager.DeleteServerProcedureUser(ToEngineText(AProcedureName), ToEngineText(AAuthorizedUser));
}

void TOSPRAXEngine::GetServerEventNames(std::vector<String>& AList) const
{
    OSPRAX_ADMIN(std::vector<std::string> list;)
    manager.GetServerEventNames(list);
    AList = FromEngineList(list);
}

// Reads an event and brings numbers outside the enumerations back into range, so callers can use
// the three enumerated fields in a switch or as an index. Writing such an event back with
// ModifyServerEvent sends the replacement, not the number first read.
void TOSPRAXEngine::GetServerEvent(const String& AEventName, TOSPRAXEventSettings& AEvent) const
{
    OSPRAX_ADMIN(TOSPRAXServerEvent event;)
    manager.GetServerEvent(ToEngineText(AEventName), event);
    AEvent.Description = FromEngineText(event.Description);
    // rtMinute (5) is the last run type; 6 and above are read as rtOnce. A run type added after
    // rtMinute needs this bound moved.
    AEvent.RunType = event.RunType <= rtMinute ? static_cast<TEventRunType>(event.RunType) : rtOnce;
    AEvent.StartDate = event.StartDate;
    AEvent.EndDate = event.EndDate;
    AEvent.StartTime = event.StartTime;
    AEvent.EndTime = event.EndTime;
    AEvent.Interval = event.Interval;
    AEvent.Days = event.Days;
    // Undoes the shift made in ToEngineEvent. Valid numbers are 1 to 36: 36 gives mdLastDayOfWeek
    // (35), while 0 and 37 give md1st. The lower bound matters because 0 - 1 is no member of the
    // enumeration.
    AEvent.DayOfMonth = event.DayOfMonth >= 1 && event.DayOfMonth <= mdLastDayOfWeek + 1
                            ? static_cast<TEventDayOfMonth>(event.DayOfMonth - 1)
                            : md1st;
    // Valid numbers are 1 to 7: 7 gives wdSaturday (6), while 0 and 8 give wdSunday.
    AEvent.DayOfWeek = event.DayOfWeek >= 1 && event.DayOfWeek <= wdSaturday + 1
                           ? static_cast<TEventDayOfWeek>(event.DayOfWeek - 1)
                           : wdSunday;
    AEvent.Months = event.Months;
    // Travels only in this direction; a value set by the caller is not sent when the event is
    // added or modified.
    AEvent.LastRun = event.LastRun;
}

void TOSPRAXEngine::AddServerEvent(const String& AEventName, const TOSPRAXEventSettings& AEvent) const
{
    OSPRAX_ADMIN()
    manager.AddServerEvent(ToEngineText(AEventName), ToEngineEvent(AEvent));
}

void TOSPRAXEngine::ModifyServerEvent(const String& AEventName, const TOSPRAXEventSettings& AEvent) const
{
    OSPRAX_ADMIN()
    manager.ModifyServerEvent(ToEngineText(AEventName), ToEngineEvent(AEvent));
}

void TOSPRAXEngine::DeleteServerEvent(const String& AEventName) const
{
    OSPRAX_ADMIN()
    manager.DeleteServerEvent(ToEngineText(AEventName));
}

// Fills every field of AConfig, which makes it the starting point for a change through
// ModifyServerConfig.
void TOSPRAXEngine::GetServerConfig(TOSPRAXServerConfigSettings& AConfig) const
{
    OSPRAX_ADMIN(TOSPRAXServerConfig config;)
    manager.GetServerConfig(config);
    AConfig.DenyLogins = config.DenyLogins;
    AConfig.MaxConnections = config.MaxConnections;
    AConfig.ConnectTimeout = config.ConnectTimeout;
    AConfig.DeadSessionInterval = config.DeadSessionInterval;
    AConfig.DeadSessionExpires = config.DeadSessionExpires;
    AConfig.MaxDeadSessions = config.MaxDeadSessions;
    AConfig.TempDirectory = FromEngineText(config.TempDirectory);
    AConfig.AuthorizedAddresses = FromEngineList(config.AuthorizedAddresses);
    AConfig.BlockedAddresses = FromEngineList(config.BlockedAddresses);
}

// Sends the whole group of settings, not only the changed ones. A freshly made AConfig holds zeros
// and empty lists, and those would be sent too, so load it with GetServerConfig, change what is
// needed and pass it back. A setting added to the structure has to be copied in both methods.
void TOSPRAXEngine::ModifyServerConfig(const TOSPRAXServerConfigSettings& AConfig) const
{
    OSPRAX_ADMIN(TOSPRAXServerConfig config;)
    config.DenyLogins = AConfig.DenyLogins;
    config.MaxConnections = AConfig.MaxConnections;
    config.ConnectTimeout = AConfig.ConnectTimeout;
    config.DeadSessionInterval = AConfig.DeadSessionInterval;
    config.DeadSessionExpires = AConfig.DeadSessionExpires;
    config.MaxDeadSessions = AConfig.MaxDeadSessions;
    config.TempDirectory = ToEngineText(AConfig.TempDirectory);
    config.AuthorizedAddresses = ToEngineList(AConfig.AuthorizedAddresses);
    config.BlockedAddresses = ToEngineList(AConfig.BlockedAddresses);
    manager.ModifyServerConfig(config);
}

int32_t TOSPRAXEngine::GetServerLogCount() const
{
    // Here the macro argument is the return statement itself, semicolon included, so the active
    // check still runs before the engine is asked. The short methods below use the same form.
    OSPRAX_ADMIN(return manager.GetServerLogCount();)
}

TOSPRAXLogRecord TOSPRAXEngine::GetServerLogRecord(int32_t ANumber) const
{
    OSPRAX_ADMIN(return manager.GetServerLogRecord(ANumber);)
}

void TOSPRAXEngine::StartAdminServer() const
{
    OSPRAX_ADMIN(manager.StartAdminServer();)
}

void TOSPRAXEngine::StopAdminServer() const
{
    OSPRAX_ADMIN(manager.StopAdminServer();)
}

void TOSPRAXEngine::StartMainServer() const
{
    OSPRAX_ADMIN(manager.StartMainServer();)
}

void TOSPRAXEngine::StopMainServer() const
{
    OSPRAX_ADMIN(manager.StopMainServer();)
}

double TOSPRAXEngine::GetServerUTCDateTime() const
{
    OSPRAX_ADMIN(return manager.GetServerUTCDateTime();)
}

int64_t TOSPRAXEngine::GetServerUpTime() const
{
    OSPRAX_ADMIN(return manager.GetServerUpTime();)
}

double TOSPRAXEngine::GetServerMemoryUsage() const
{
    OSPRAX_ADMIN(return manager.GetServerMemoryUsage();)
}

int32_t TOSPRAXEngine::GetServerSessionCount() const
{
    OSPRAX_ADMIN(return manager.GetServerSessionCount();)
}

int32_t TOSPRAXEngine::GetServerConnectedSessionCount() const
{
    OSPRAX_ADMIN(return manager.GetServerConnectedSessionCount();)
}

// The numbers, times and encryption flag are copied even when no session is found, and then hold
// whatever the local record contains.
bool TOSPRAXEngine::GetServerSessionInfo(int32_t ASessionNum, TOSPRAXServerSessionDetails& AInfo) const
{
    OSPRAX_ADMIN(TOSPRAXServerSessionInfo info;)
    const bool found = manager.GetServerSessionInfo(ASessionNum, info);
    AInfo.SessionID = info.SessionID;
    AInfo.CreatedOn = info.CreatedOn;
    AInfo.LastConnectedOn = info.LastConnectedOn;
    AInfo.Encrypted = info.IsEncrypted;
    // When nothing is found, the three texts keep the caller's earlier values. A loop that reuses
    // one AInfo must test the result before reading them, or it shows the previous session's user.
    if (found) {
        AInfo.UserName = FromEngineText(info.UserName);
        AInfo.UserAddress = FromEngineText(info.UserAddress);
        AInfo.LastUserAddress = FromEngineText(info.LastUserAddress);
    }
    return found;
}

bool TOSPRAXEngine::DisconnectServerSession(int32_t ASessionID) const
{
    OSPRAX_ADMIN(return manager.DisconnectServerSession(ASessionID);)
}

bool TOSPRAXEngine::RemoveServerSession(int32_t ASessionID) const
{
    OSPRAX_ADMIN(return manager.RemoveServerSession(ASessionID);)
}

#undef OSPRAX_ADMIN


void TOSPRAXEngine::BuildWordList(const String& ATableName, const String& AFieldName, const String& AWordBuffer,
                                  TOSPRAXStringList& AWordList, const String& ASpaceChars,
                                  const String& AIncludeChars, bool AOccurrences, bool APartialWords) const
{
    // Held in a local because the engine gets a raw pointer into it, which has to stay valid for
    // the whole call.
    const std::string buffer = ToEngineText(AWordBuffer);
    TOSPRAXCharSet spaceChars, includeChars;
    StrToCharSet(ToEngineText(ASpaceChars), spaceChars);
    StrToCharSet(ToEngineText(AIncludeChars), includeChars);
    // The length passed is that of the converted engine text, which can differ from the length of
    // AWordBuffer. It must fit in 32 bits signed. Unlike the locale methods, this one makes no
    // active check of its own.
    Instance().Handle()->BuildWordList(ToEngineText(ATableName), ToEngineText(AFieldName), buffer.c_str(),
                                       static_cast<int32_t>(buffer.size()), AWordList, spaceChars, includeChars,
                                       AOccurrences, APartialWords);
}

// The two character texts go in and come out: their present contents are turned into sets and
// handed to the engine, then both are overwritten. Callers should set them on purpose before the
// call. The request goes to a static function, so no engine instance is needed.
void TOSPRAXEngine::GetDefaultTextIndexParams(std::vector<String>& AStopWordsList, String& ATextSpaceChars,
                                              String& ATextIncludeChars) const
{
    TOSPRAXLocaleStringList stopWords;
    TOSPRAXCharSet spaceChars, includeChars;
    StrToCharSet(ToEngineText(ATextSpaceChars), spaceChars);
    StrToCharSet(ToEngineText(ATextIncludeChars), includeChars);
    TOSPRAXEngineManager::GetDefaultTextIndexParams(stopWords, spaceChars, includeChars);
    AStopWordsList.clear();
    for (int i = 0; i < stopWords.Count(); ++i)
        AStopWordsList.push_back(FromEngineText(stopWords.Strings(i)));
    // Rebuilt from a set, so a character appears once, whatever the order or repeats in the text
    // passed in.
    ATextSpaceChars = FromEngineText(CharSetToStr(spaceChars));
    ATextIncludeChars = FromEngineText(CharSetToStr(includeChars));
}

// ---- SQL literal texts ----------------------------------------------------------------------------------------------

String TOSPRAXEngine::QuotedSQLStr(const String& AValue)
{
    // The namespace prefix is needed: inside the class the bare name finds this member, which
    // hides the engine's function of the same name. The same holds for the helpers below.
    return FromEngineText(osprax::QuotedSQLStr(ToEngineText(AValue)));
}

String TOSPRAXEngine::DateToAnsiStr(double AValue)
{
    return FromEngineText(osprax::DateToAnsiStr(AValue));
}

String TOSPRAXEngine::TimeToAnsiStr(double AValue, bool AMilitaryTime)
{
    // The engine's function takes the clock format first, as 1 or 0, and the value second, the
    // reverse of this method's order. Both are numbers, so swapped arguments would still compile.
    return FromEngineText(osprax::TimeToAnsiStr(AMilitaryTime ? 1 : 0, AValue));
}

String TOSPRAXEngine::DateTimeToAnsiStr(double AValue, bool AMilitaryTime)
{
    return FromEngineText(osprax::DateTimeToAnsiStr(AMilitaryTime ? 1 : 0, AValue));
}

double TOSPRAXEngine::AnsiStrToDate(const String& AValue)
{
    return osprax::AnsiStrToDate(ToEngineText(AValue));
}

double TOSPRAXEngine::AnsiStrToTime(const String& AValue)
{
    return osprax::AnsiStrToTime(ToEngineText(AValue));
}

double TOSPRAXEngine::AnsiStrToDateTime(const String& AValue)
{
    return osprax::AnsiStrToDateTime(ToEngineText(AValue));
}

String TOSPRAXEngine::BooleanToAnsiStr(bool AValue)
{
    return FromEngineText(osprax::BooleanToAnsiStr(AValue));
}

bool TOSPRAXEngine::AnsiStrToBoolean(const String& AValue)
{
    return osprax::AnsiStrToBoolean(ToEngineText(AValue));
}

String TOSPRAXEngine::FloatToAnsiStr(double AValue)
{
    return FromEngineText(osprax::FloatToAnsiStr(AValue));
}

double TOSPRAXEngine::AnsiStrToFloat(const String& AValue)
{
    return osprax::AnsiStrToFloat(ToEngineText(AValue));
}

String TOSPRAXEngine::CurrToAnsiStr(Currency AValue)
{
    // Hands over the Scaled member, not the amount as a double; AnsiStrToCurr below wraps the
    // engine's result in a Currency again.
    return FromEngineText(osprax::CurrToAnsiStr(AValue.Scaled));
}

Currency TOSPRAXEngine::AnsiStrToCurr(const String& AValue)
{
    return Currency(osprax::AnsiStrToCurr(ToEngineText(AValue)));
}

// ---- Rights words ---------------------------------------------------------------------------------------------------

uint16_t DatabaseRightsToWord(TDatabaseRights ARights)
{
    // 0x07FF keeps bits 0 to 10, the eleven rights from drRead to drRestore. A right added to the
    // enumeration needs a wider mask here and a new upper bound in WordToDatabaseRights.
    return static_cast<uint16_t>(ARights.Bits() & 0x07FF);
}

// Tests the known bits one by one, so unknown ones are dropped: 0x0801 has bits 0 and 11 set and
// gives only drRead. This relies on the enumeration being numbered from 0 without gaps.
TDatabaseRights WordToDatabaseRights(uint16_t AWord)
{
    TDatabaseRights rights;
    for (int bit = drRead; bit <= drRestore; ++bit)
        if (AWord & (1u << bit))
            rights.Include(static_cast<TDatabaseRight>(bit));
    return rights;
}

uint16_t ProcedureRightsToWord(TProcedureRights ARights)
{
    // prExecute is the only procedure right, at bit 0, so the word is either 0 or 1.
    return static_cast<uint16_t>(ARights.Bits() & 1);
}

TProcedureRights WordToProcedureRights(uint16_t AWord)
{
    TProcedureRights rights;
    if (AWord & 1)
        rights.Include(prExecute);
    return rights;
}

// ---- Start-up and exit ----------------------------------------------------------------------------------------------

void InitializeOSPRAXComponents()
{
    if (GlobalEngine != nullptr)
        return;
    // The engine component comes first, so that the engine instance exists by the time the session
    // is made and named.
    GlobalEngine = new TOSPRAXEngine();
    auto* session = new TOSPRAXSession();
    SetDefaultSession(session);
    session->SetSessionName(u"Default");
}

// Also works before start-up or when called twice, as deleting a null pointer does nothing. The
// engine instance goes only if this was the last component; others still alive keep it. Start-up
// can run again afterwards.
void FinalizeOSPRAXComponents()
{
    TOSPRAXEngine* engine = GlobalEngine;
    // Cleared before the delete, so code that runs during the shutdown gets nullptr from GetEngine
    // instead of an object being destroyed.
    GlobalEngine = nullptr;
    delete engine;
}

TOSPRAXEngine* GetEngine()
{
    return GlobalEngine;
}

// Gives nullptr when there is no default session and also when the default is not a
// TOSPRAXSession, so callers must test the result.
TOSPRAXSession* GetDefaultSessionComponent()
{
    return dynamic_cast<TOSPRAXSession*>(osprax::GetDefaultSession());
}

TOSPRAXSession* Session()
{
    return GetDefaultSessionComponent();
}

} // namespace osprax
