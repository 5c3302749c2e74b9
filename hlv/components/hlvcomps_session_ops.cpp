// The session operations that work through a connected session: the lists of the engine's databases and of a
// database's objects, statements against the engine's configuration, and the release of cached statements.
#include "hlv/components/hlvcomps_query.h"
#include "hlv/components/hlvcomps_session.h"

namespace hlv {

namespace {

// The names (first column) of the rows of each query on the session's database, sorted.
void ReadNames(THLVSession& ASession, const String& ADatabaseName, std::initializer_list<const char16_t*> AQueries,
               TStringArray& AList)
{
    AList.clear();
    ASession.Open();
    THLVQuery query;
    query.SetSessionName(ASession.SessionName());
    query.SetDatabaseName(ADatabaseName);
    for (const char16_t* sql : AQueries) {
        query.SetSQL(sql);
        query.Open();
        for (; !query.Eof(); query.Next())
            AList.push_back(query.Fields()[0].AsString());
        query.Close();
    }
    SortStrings(AList);
}

} // namespace

void THLVSession::GetDatabases(TStringArray& AList)
{
    ReadNames(*this, u"Configuration", {u"SELECT Name FROM Databases"}, AList);
}

void THLVSession::GetTableNames(const String& ADatabaseName, TStringArray& AList)
{
    ReadNames(*this, ADatabaseName, {u"SELECT Name FROM Information.Tables", u"SELECT Name FROM Information.Views"},
              AList);
}

void THLVSession::GetStoredProcNames(const String& ADatabaseName, TStringArray& AList)
{
    ReadNames(*this, ADatabaseName,
              {u"SELECT Name FROM Information.Procedures", u"SELECT Name FROM Information.Functions"}, AList);
}

int32_t THLVSession::Execute(const String& ASQL, TParams* AParams)
{
    Open();
    THLVQuery query;
    query.SetSessionName(SessionName());
    query.SetDatabaseName(u"Configuration");
    query.SetSQL(ASQL);
    query.SetRequestSensitive(true);
    if (AParams != nullptr)
        query.Params().AssignValues(*AParams);
    query.ExecSQL();
    if (AParams != nullptr)
        AParams->AssignValues(query.Params());
    return query.RowsAffected();
}

void THLVSession::FreeCachedSQLStmts(const String& ADatabaseName)
{
    if (!Connected())
        HLVDatabaseError(u"Cannot perform this operation on a closed session");
    HLVGuard(amRaise, [&] { Handle()->FreeCachedStatementManagers(ADatabaseName); });
}

void THLVSession::FreeCachedFuncProcs(const String& ADatabaseName)
{
    if (!Connected())
        HLVDatabaseError(u"Cannot perform this operation on a closed session");
    HLVGuard(amRaise, [&] { Handle()->FreeCachedProcedureManagers(ADatabaseName); });
}

} // namespace hlv
