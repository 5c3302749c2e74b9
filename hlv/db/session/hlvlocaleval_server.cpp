// The statements on the engine server's sessions: DISCONNECT SERVER SESSION n, REMOVE SERVER SESSION n and RESET
// SERVER SESSION STATISTICS n, for administrators only. The session carries them out (the engine server's sessions
// reach the server; a local engine holds no server sessions). They write no error event.
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvvalue.h"

namespace hlv {

namespace {

// The session ID the statement names, from the value of its argument (none or NULL is an error).
int32_t SessionIDOf(THLVValue* AValue, const String& AStatement)
{
    if (AValue == nullptr || AValue->Null())
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                   {FormatText(u"The %s statement names no session ID", {AStatement})});
    return AValue->AsInteger();
}

void CheckServerSessionStatement(THLVLocalSessionManager& ASession, const String& AText)
{
    ASession.CheckLoggedIn(AText);
    ASession.CheckAdministrator(AText);
}

} // namespace

void THLVLocalExprEvaluator::FillServerSessionTables()
{
    for (THLVTokenOperator each : {toDISCONNECTSESSION, toREMOVESESSION})
        FStatementsTable[static_cast<size_t>(each - toALTER)] = &THLVLocalExprEvaluator::ServerSessionStatement;
    FDDLTables[dvReset][static_cast<size_t>(okServerSessionStatistics)] =
        &THLVLocalExprEvaluator::ResetServerSessionStatistics;
}

THLVExprToken* THLVLocalExprEvaluator::ServerSessionStatement(THLVExprToken* AToken)
{
    const bool disconnect = AToken->TokenOperator == toDISCONNECTSESSION;
    const String statement = disconnect ? u"DISCONNECT SERVER SESSION" : u"REMOVE SERVER SESSION";
    const int32_t handle =
        SessionIDOf(AToken->Argument(0) != nullptr ? &ValueOfToken(AToken->Argument(0)) : nullptr, statement);
    THLVLocalSessionManager& session = *FSession;
    CheckServerSessionStatement(session, statement + u" " + IntegerToStr(handle));
    if (disconnect)
        session.ExecuteDisconnectSession(handle);
    else
        session.ExecuteRemoveSession(handle);
    return nullptr;
}

THLVExprToken* THLVLocalExprEvaluator::ResetServerSessionStatistics(THLVExprToken* AToken)
{
    const String statement = u"RESET SERVER SESSION STATISTICS";
    const int32_t handle =
        SessionIDOf(AToken->Argument(0) != nullptr ? &ValueOfToken(AToken->Argument(0)) : nullptr, statement);
    THLVLocalSessionManager& session = *FSession;
    CheckServerSessionStatement(session, statement + u" " + IntegerToStr(handle));
    session.ResetServerSessionStatistics(handle);
    return nullptr;
}

// ---- The local session: no server sessions -----------------------------------------------------------------------

void THLVLocalSessionManager::ExecuteDisconnectSession(int32_t AHandle)
{
    RaiseError(HLV_ERROR_SESSION_NOT_PRESENT, HLV_MSG_SESSION_NOT_PRESENT, {IntegerToStr(AHandle)});
}

void THLVLocalSessionManager::ExecuteRemoveSession(int32_t AHandle)
{
    RaiseError(HLV_ERROR_SESSION_NOT_PRESENT, HLV_MSG_SESSION_NOT_PRESENT, {IntegerToStr(AHandle)});
}

void THLVLocalSessionManager::ResetServerSessionStatistics(int32_t /*AHandle*/) {}

} // namespace hlv
