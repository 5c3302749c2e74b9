// The session's dataset operations of the databases resource: each runs one database-registry operation under the
// session's write lock and records a failure in the event log.
#include <exception>
#include <initializer_list>
#include <utility>

#include "dbaccess/cvndbmgr.h"
#include "foundation/cvnexception.h"
#include "webserver/cvnsessionmgr.h"

namespace {

using TLogDetails = std::initializer_list<std::pair<std::u16string_view, std::u16string_view>>;

// Runs the operation under the session's write lock. A failure is recorded as an error entry with the details and
// the message, then passes on unchanged. The entry is begun only after the failure: a logged dataset command that ran
// inside the operation has used the session's entry builder for its own entry meanwhile.
template <class F>
void RunDataSetOperation(TCVNWebServerSession& ASession, std::u16string_view AEventID, TLogDetails ADetails,
                         F AOperation)
{
    TCVNWebServerSessionWriteGuard guard(ASession);
    try {
        AOperation();
    } catch (const std::exception& e) {
        ASession.BeginLogEntry(AEventID);
        for (const auto& [name, value] : ADetails)
            ASession.AddLogDetail(name, Variant(value));
        ASession.AddLogDetail(u"Error", Variant(ExceptionMessage(e)));
        ASession.EndLogEntry(lcError);
        throw;
    }
}

} // namespace

void TCVNWebServerSession::GetDataSets(TCVNDatabaseManager& ADatabases, std::u16string_view ADatabaseName,
                                       std::u16string_view APattern, TCVNJSONWriter& AWriter)
{
    RunDataSetOperation(*this, EventIDGetDataSets, {{u"DatabaseName", ADatabaseName}, {u"Name", APattern}},
                        [&] { ADatabases.GetDataSets(ADatabaseName, APattern, this, AWriter); });
}

void TCVNWebServerSession::GetDataSetParameters(TCVNDatabaseManager& ADatabases, std::u16string_view ADatabaseName,
                                                std::u16string_view ADataSetName, TCVNJSONWriter& AWriter)
{
    RunDataSetOperation(*this, EventIDGetDatasetParameters, {{u"DatabaseName", ADatabaseName}, {u"Name", ADataSetName}},
                        [&] { ADatabases.GetDataSetParameters(ADatabaseName, ADataSetName, this, AWriter); });
}

void TCVNWebServerSession::GetDataSetColumns(TCVNDatabaseManager& ADatabases, std::u16string_view ADatabaseName,
                                             std::u16string_view ADataSetName, const TCVNHTTPParameters* AParameters,
                                             TCVNJSONWriter& AWriter)
{
    RunDataSetOperation(*this, EventIDGetDataSetColumns, {{u"DatabaseName", ADatabaseName}, {u"Name", ADataSetName}},
                        [&] { ADatabases.GetDataSetColumns(ADatabaseName, ADataSetName, AParameters, this, AWriter); });
}

void TCVNWebServerSession::GetDataSetRows(TCVNDatabaseManager& ADatabases, std::u16string_view ADatabaseName,
                                          std::u16string_view ADataSetName, const TCVNHTTPParameters* AParameters,
                                          TCVNJSONWriter& AWriter)
{
    RunDataSetOperation(*this, EventIDGetDataSetRows, {{u"DatabaseName", ADatabaseName}, {u"Name", ADataSetName}},
                        [&] { ADatabases.GetDataSetRows(ADatabaseName, ADataSetName, AParameters, this, AWriter); });
}

void TCVNWebServerSession::GetDataSetRowColumn(TCVNDatabaseManager& ADatabases, std::u16string_view ADatabaseName,
                                               std::u16string_view ADataSetName, std::u16string_view AColumnName,
                                               const TCVNHTTPParameters* AParameters, TBytes& AValue,
                                               String& AContentType)
{
    RunDataSetOperation(*this, EventIDGetDataSetRowColumn,
                        {{u"DatabaseName", ADatabaseName}, {u"DataSetName", ADataSetName}, {u"Name", AColumnName}},
                        [&] {
                            ADatabases.GetDataSetRowColumn(ADatabaseName, ADataSetName, AColumnName, AValue,
                                                           AParameters, AContentType, this);
                        });
}

void TCVNWebServerSession::CommitDatabaseTransaction(TCVNDatabaseManager& ADatabases,
                                                     std::u16string_view ADatabaseName, TCVNJSONReader& AReader,
                                                     TCVNJSONWriter& AWriter)
{
    RunDataSetOperation(*this, EventIDCommitDatabaseTransaction, {{u"DatabaseName", ADatabaseName}},
                        [&] { ADatabases.CommitDatabaseTransaction(ADatabaseName, AReader, AWriter, this); });
}
