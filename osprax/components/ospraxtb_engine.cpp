// ISAM dataset components, engine component: the process-wide component count, the custom functions handed to the
// engine at start, locales, full-text helpers, SQL literal texts, rights words and the layer's start-up and exit.
#include "osprax/components/ospraxtb_engine.h"

#include <memory>
#include <mutex>

#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_session.h"

namespace osprax {

namespace {

std::mutex EngineLock;
int32_t EngineComponentCount = 0;                // guarded by EngineLock
std::unique_ptr<TOSPRAXFunctions> EngineFunctions; // lives with the engine instance
TOSPRAXEngine* GlobalEngine = nullptr;

TOSPRAXSession* AsSession(TOSPRAXInstanceSession* ASession)
{
    return dynamic_cast<TOSPRAXSession*>(ASession);
}

} // namespace

TOSPRAXEngine::TOSPRAXEngine()
{
    std::lock_guard<std::mutex> guard(EngineLock);
    if (EngineComponentCount == 0 || GetEngineInstance() == nullptr) {
        TOSPRAXEngineInstance* instance = CreateEngineInstance();
        EngineFunctions = std::make_unique<TOSPRAXFunctions>();
        // The engine asks for the custom function declarations when it starts.
        instance->Handle()->SetOnGetCustomFunctions([](std::vector<TOSPRAXFunctionDefinition>& ADefinitions) {
            std::lock_guard<std::mutex> functionsGuard(EngineLock);
            if (EngineFunctions)
                EngineFunctions->BuildDefinitions(ADefinitions);
        });
        TOSPRAXEngineInstance::SetSessionFactory([]() -> TOSPRAXInstanceSession* { return new TOSPRAXSession(); });
    }
    ++EngineComponentCount;
}

TOSPRAXEngine::~TOSPRAXEngine()
{
    bool last;
    {
        std::lock_guard<std::mutex> guard(EngineLock);
        last = --EngineComponentCount == 0;
    }
    if (!last)
        return;
    try {
        FreeEngineInstance();
    } catch (...) {
        // The instance is gone either way; its global was cleared first.
    }
    std::lock_guard<std::mutex> guard(EngineLock);
    EngineFunctions.reset();
    TOSPRAXEngineInstance::SetSessionFactory(nullptr);
}

TOSPRAXEngineInstance& TOSPRAXEngine::Instance() const
{
    TOSPRAXEngineInstance* instance = GetEngineInstance();
    if (instance == nullptr)
        OSPRAXDatabaseError(u"The ISAM engine has not been created");
    return *instance;
}

TOSPRAXFunctions& TOSPRAXEngine::Functions() const
{
    std::lock_guard<std::mutex> guard(EngineLock);
    if (!EngineFunctions)
        OSPRAXDatabaseError(u"The ISAM engine has not been created");
    return *EngineFunctions;
}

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

void TOSPRAXEngine::GetLocaleNames(std::vector<String>& AList) const
{
    Instance().CheckActive();
    std::vector<std::pair<std::string, int32_t>> names;
    Instance().Handle()->GetLocaleNames(names);
    AList.clear();
    for (const auto& name : names)
        AList.push_back(FromEngineText(name.first));
}

void TOSPRAXEngine::BuildWordList(const String& ATableName, const String& AFieldName, const String& AWordBuffer,
                                  TOSPRAXStringList& AWordList, const String& ASpaceChars,
                                  const String& AIncludeChars, bool AOccurrences, bool APartialWords) const
{
    const std::string buffer = ToEngineText(AWordBuffer);
    TOSPRAXCharSet spaceChars, includeChars;
    StrToCharSet(ToEngineText(ASpaceChars), spaceChars);
    StrToCharSet(ToEngineText(AIncludeChars), includeChars);
    Instance().Handle()->BuildWordList(ToEngineText(ATableName), ToEngineText(AFieldName), buffer.c_str(),
                                       static_cast<int32_t>(buffer.size()), AWordList, spaceChars, includeChars,
                                       AOccurrences, APartialWords);
}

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
    ATextSpaceChars = FromEngineText(CharSetToStr(spaceChars));
    ATextIncludeChars = FromEngineText(CharSetToStr(includeChars));
}

// ---- SQL literal texts ----------------------------------------------------------------------------------------------

String TOSPRAXEngine::QuotedSQLStr(const String& AValue)
{
    return FromEngineText(osprax::QuotedSQLStr(ToEngineText(AValue)));
}

String TOSPRAXEngine::DateToAnsiStr(double AValue)
{
    return FromEngineText(osprax::DateToAnsiStr(AValue));
}

String TOSPRAXEngine::TimeToAnsiStr(double AValue, bool AMilitaryTime)
{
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
    return FromEngineText(osprax::CurrToAnsiStr(AValue.Scaled));
}

Currency TOSPRAXEngine::AnsiStrToCurr(const String& AValue)
{
    return Currency(osprax::AnsiStrToCurr(ToEngineText(AValue)));
}

// ---- Rights words ---------------------------------------------------------------------------------------------------

uint16_t DatabaseRightsToWord(TDatabaseRights ARights)
{
    return static_cast<uint16_t>(ARights.Bits() & 0x07FF);
}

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
    GlobalEngine = new TOSPRAXEngine();
    auto* session = new TOSPRAXSession();
    SetDefaultSession(session);
    session->SetSessionName(u"Default");
}

void FinalizeOSPRAXComponents()
{
    TOSPRAXEngine* engine = GlobalEngine;
    GlobalEngine = nullptr;
    delete engine;
}

TOSPRAXEngine* GetEngine()
{
    return GlobalEngine;
}

TOSPRAXSession* GetDefaultSessionComponent()
{
    return dynamic_cast<TOSPRAXSession*>(osprax::GetDefaultSession());
}

TOSPRAXSession* Session()
{
    return GetDefaultSessionComponent();
}

} // namespace osprax
