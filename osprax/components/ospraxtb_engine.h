// ISAM dataset components, engine component: the front through which an application configures and switches on the
// ISAM engine (every setting lives in the process's engine instance, so all engine components see one engine), the
// session registry, locales, full-text word lists and SQL literal texts; and the start-up and exit of the component
// layer, which create and free the engine component and the session "Default".
#pragma once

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
