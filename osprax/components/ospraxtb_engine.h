// ISAM dataset components, engine component: the front through which an application configures and switches on the
// ISAM engine (every setting lives in the process's engine instance, so all engine components see one engine), the
// session registry, locales, full-text word lists and SQL literal texts; and the start-up and exit of the component
// layer, which create and free the engine component and the session "Default".
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/cvnstring.h"
#include "osprax/components/ospraxtb_functions.h"
#include "osprax/lib/ospraxlb.h"
#include "osprax/storage/ospraxinstance.h"

namespace osprax {

class TOSPRAXSession;

// A word list of the full-text helpers.
class TOSPRAXStringList : public TOSPRAXLocaleStringList {
public:
    using TOSPRAXLocaleStringList::FindPartial;
    using TOSPRAXLocaleStringList::FindUsingPartials;
};

// Scheduled events of the database server.
enum TEventRunType : uint8_t { rtOnce, rtHourly, rtDaily, rtWeekly, rtMonthly, rtMinute };
using TEventDays = std::array<bool, 7>;   // Sunday to Saturday
using TEventMonths = std::array<bool, 12>;
enum TEventDayOfMonth : uint8_t {
    md1st, md2nd, md3rd, md4th, md5th, md6th, md7th, md8th, md9th, md10th, md11th, md12th, md13th, md14th, md15th,
    md16th, md17th, md18th, md19th, md20th, md21st, md22nd, md23rd, md24th, md25th, md26th, md27th, md28th, md29th,
    md30th, md31st, mdFirstDayOfWeek, mdSecondDayOfWeek, mdThirdDayOfWeek, mdFourthDayOfWeek, mdLastDayOfWeek
};
enum TEventDayOfWeek : uint8_t { wdSunday, wdMonday, wdTuesday, wdWednesday, wdThursday, wdFriday, wdSaturday };

struct TOSPRAXEventSettings {
    String Description{};
    TEventRunType RunType = rtOnce;
    double StartDate = 0;
    double EndDate = 0;
    double StartTime = 0;
    double EndTime = 0;
    uint16_t Interval = 0;
    TEventDays Days{};
    TEventDayOfMonth DayOfMonth = md1st;
    TEventDayOfWeek DayOfWeek = wdSunday;
    TEventMonths Months{};
    double LastRun = 0; // read only
};

struct TOSPRAXServerConfigSettings {
    bool DenyLogins = false;
    uint16_t MaxConnections = 0;
    uint16_t ConnectTimeout = 0;
    uint16_t DeadSessionInterval = 0;
    uint16_t DeadSessionExpires = 0;
    uint16_t MaxDeadSessions = 0;
    String TempDirectory{};
    std::vector<String> AuthorizedAddresses{};
    std::vector<String> BlockedAddresses{};
};

struct TOSPRAXServerSessionDetails {
    int32_t SessionID = 0;
    double CreatedOn = 0;
    double LastConnectedOn = 0;
    String UserName{};
    String UserAddress{};
    bool Encrypted = false;
    String LastUserAddress{};
};

// The rights words of the engine's server configuration, one bit a right in declaration order.
enum TDatabaseRight {
    drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop, drRename, drMaintain, drBackup, drRestore
};
using TDatabaseRights = TEnumSet<TDatabaseRight>;
enum TProcedureRight { prExecute };
using TProcedureRights = TEnumSet<TProcedureRight>;
uint16_t DatabaseRightsToWord(TDatabaseRights ARights);
TDatabaseRights WordToDatabaseRights(uint16_t AWord);
uint16_t ProcedureRightsToWord(TProcedureRights ARights);
TProcedureRights WordToProcedureRights(uint16_t AWord);

class TOSPRAXEngine {
public:
    // The first engine component creates the process's engine instance; the last one frees it.
    TOSPRAXEngine();
    ~TOSPRAXEngine();
    TOSPRAXEngine(const TOSPRAXEngine&) = delete;
    TOSPRAXEngine& operator=(const TOSPRAXEngine&) = delete;

    // The process's engine instance, where every setting lives (its setters keep the rules: minimum values, a
    // leading "." of extensions, refusal of a different value while active).
    TOSPRAXEngineInstance& Instance() const;
    TOSPRAXEngineInstance* operator->() const { return &Instance(); }

    bool Active() const { return Instance().GetActive(); }
    void SetActive(bool AValue) { Instance().SetActive(AValue); }
    String EngineVersion() const { return String(u"4.50 Build 5"); }
    void SetEngineVersion(const String& /*AValue*/) {}
    bool StoreActive() const { return FStoreActive; }
    void SetStoreActive(bool AValue) { FStoreActive = AValue; }

    // The custom SQL functions the engine takes when it starts.
    TOSPRAXFunctions& Functions() const;
    void SetFunctions(const TOSPRAXFunctions& AValue) { Functions().Assign(AValue); }

    // ---- Sessions ----
    int32_t SessionCount() const { return Instance().GetSessionCount(); }
    TOSPRAXSession* GetSession(int32_t AIndex) const;
    TOSPRAXSession* FindSession(const String& ASessionName) const;
    // "Session name '%s' is not valid".
    TOSPRAXSession* GetSessionByName(const String& ASessionName) const;
    TOSPRAXSession* OpenSession(const String& ASessionName) const;
    void GetSessionNames(std::vector<String>& AList) const { Instance().GetSessionNames(AList); }
    int32_t GetNextSessionNumber() const { return Instance().GetNextSessionNumber(); }
    void ReleaseSessionNumber(int32_t ANumber) const { Instance().ReleaseSessionNumber(ANumber); }

    // ---- Locales (the engine must be active) ----
    bool IsValidLocale(int32_t ALocaleID) const;
    bool IsValidLocaleConstant(const String& ALocaleConstant) const;
    int32_t ConvertLocaleConstantToID(const String& ALocaleConstant) const;
    String ConvertIDToLocaleConstant(int32_t ALocaleID) const;
    void GetLocaleNames(std::vector<String>& AList) const;

    // ---- Administration of this engine's database server (the engine must be active; an engine that is not a
    // server answers with empty lists, zero counts and False) ----
    void GetServerUserNames(std::vector<String>& AList) const;
    void GetServerUser(const String& AUserName, String& AUserPassword, String& AUserDescription,
                       bool& AIsAdministrator, uint16_t& AMaxConnections) const;
    void AddServerUser(const String& AUserName, const String& AUserPassword, const String& AUserDescription,
                       bool AIsAdministrator, uint16_t AMaxConnections) const;
    void ModifyServerUser(const String& AUserName, const String& AUserPassword, const String& AUserDescription,
                          bool AIsAdministrator, uint16_t AMaxConnections) const;
    void ModifyServerUserPassword(const String& AUserName, const String& AUserPassword) const;
    void DeleteServerUser(const String& AUserName) const;
    void GetServerDatabaseNames(std::vector<String>& AList) const;
    void GetServerDatabase(const String& ADatabaseName, String& ADatabaseDescription, String& AServerPath) const;
    void AddServerDatabase(const String& ADatabaseName, const String& ADatabaseDescription,
                           const String& AServerPath) const;
    void ModifyServerDatabase(const String& ADatabaseName, const String& ADatabaseDescription,
                              const String& AServerPath) const;
    void DeleteServerDatabase(const String& ADatabaseName) const;
    void GetServerDatabaseUserNames(const String& ADatabaseName, std::vector<String>& AList) const;
    void GetServerDatabaseUser(const String& ADatabaseName, const String& AAuthorizedUser,
                               TDatabaseRights& AUserRights) const;
    void AddServerDatabaseUser(const String& ADatabaseName, const String& AAuthorizedUser,
                               TDatabaseRights ARightsToAssign) const;
    void ModifyServerDatabaseUser(const String& ADatabaseName, const String& AAuthorizedUser,
                                  TDatabaseRights ARightsToAssign) const;
    void DeleteServerDatabaseUser(const String& ADatabaseName, const String& AAuthorizedUser) const;
    void GetServerProcedureNames(std::vector<String>& AList) const;
    void GetServerProcedure(const String& AProcedureName, String& AProcedureDescription) const;
    void AddServerProcedure(const String& AProcedureName, const String& AProcedureDescription) const;
    void ModifyServerProcedure(const String& AProcedureName, const String& AProcedureDescription) const;
    void DeleteServerProcedure(const String& AProcedureName) const;
    void GetServerProcedureUserNames(const String& AProcedureName, std::vector<String>& AList) const;
    void GetServerProcedureUser(const String& AProcedureName, const String& AAuthorizedUser,
                                TProcedureRights& AUserRights) const;
    void AddServerProcedureUser(const String& AProcedureName, const String& AAuthorizedUser,
                                TProcedureRights ARightsToAssign) const;
    void ModifyServerProcedureUser(const String& AProcedureName, const String& AAuthorizedUser,
                                   TProcedureRights ARightsToAssign) const;
    void DeleteServerProcedureUser(const String& AProcedureName, const String& AAuthorizedUser) const;
    void GetServerEventNames(std::vector<String>& AList) const;
    // The day of month and of week are one less than the engine's numbers (which start at 1).
    void GetServerEvent(const String& AEventName, TOSPRAXEventSettings& AEvent) const;
    void AddServerEvent(const String& AEventName, const TOSPRAXEventSettings& AEvent) const;
    void ModifyServerEvent(const String& AEventName, const TOSPRAXEventSettings& AEvent) const;
    void DeleteServerEvent(const String& AEventName) const;
    void GetServerConfig(TOSPRAXServerConfigSettings& AConfig) const;
    void ModifyServerConfig(const TOSPRAXServerConfigSettings& AConfig) const;
    int32_t GetServerLogCount() const;
    TOSPRAXLogRecord GetServerLogRecord(int32_t ANumber) const;
    void StartAdminServer() const;
    void StopAdminServer() const;
    void StartMainServer() const;
    void StopMainServer() const;
    double GetServerUTCDateTime() const;
    int64_t GetServerUpTime() const;
    double GetServerMemoryUsage() const;
    int32_t GetServerSessionCount() const;
    int32_t GetServerConnectedSessionCount() const;
    // The texts are filled only when the result is True.
    bool GetServerSessionInfo(int32_t ASessionNum, TOSPRAXServerSessionDetails& AInfo) const;
    bool DisconnectServerSession(int32_t ASessionID) const;
    bool RemoveServerSession(int32_t ASessionID) const;

    // ---- Full text ----
    void BuildWordList(const String& ATableName, const String& AFieldName, const String& AWordBuffer,
                       TOSPRAXStringList& AWordList, const String& ASpaceChars, const String& AIncludeChars,
                       bool AOccurrences, bool APartialWords) const;
    // The engine's default stop words, and its space and include characters in ascending code order.
    void GetDefaultTextIndexParams(std::vector<String>& AStopWordsList, String& ATextSpaceChars,
                                   String& ATextIncludeChars) const;

    // ---- SQL literal texts ----
    static String QuotedSQLStr(const String& AValue);
    static String DateToAnsiStr(double AValue);
    // Seconds are written when they or the milliseconds are not 0, so milliseconds are never lost (":00.500").
    static String TimeToAnsiStr(double AValue, bool AMilitaryTime);
    static String DateTimeToAnsiStr(double AValue, bool AMilitaryTime);
    static double AnsiStrToDate(const String& AValue);
    static double AnsiStrToTime(const String& AValue);
    static double AnsiStrToDateTime(const String& AValue);
    static String BooleanToAnsiStr(bool AValue);
    static bool AnsiStrToBoolean(const String& AValue);
    static String FloatToAnsiStr(double AValue);
    static double AnsiStrToFloat(const String& AValue);
    static String CurrToAnsiStr(Currency AValue);
    static Currency AnsiStrToCurr(const String& AValue);

private:
    bool FStoreActive = true;
};

// Start-up of the component layer: creates the global engine component (and with it the engine instance) and the
// session "Default", not yet active. A second call does nothing.
void InitializeOSPRAXComponents();
// Exit: frees the global engine component; being the last, it frees the engine instance and every session.
void FinalizeOSPRAXComponents();
// The global engine component and the default session; nullptr before start-up.
TOSPRAXEngine* GetEngine();
TOSPRAXSession* GetDefaultSessionComponent();
// The same as GetDefaultSessionComponent, for the components' own use.
TOSPRAXSession* Session();

} // namespace osprax
