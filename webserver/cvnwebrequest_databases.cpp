// The databases resource of the request object: a database's dataset names, a dataset's parameters, columns and rows
// as JSON, one BLOB value raw, and the commit of a client transaction, each through the session's dataset operation.
#include <string_view>

#include "foundation/cvnjson.h"

#include "dbaccess/cvndatasetjson.h"
#include "webserver/cvnwebrequest.h"

void TCVNWebServerRequest::HandleDatabases(String& APath)
{
    String database;
    if (!CheckRequestMethod({hmGet, hmPost}) || !GetResourceComponent(APath, true, database, u"database") ||
        !CheckAuthenticated())
        return;
    String dataSet;
    GetResourceComponent(APath, false, dataSet, u"dataset");
    TCVNDatabaseManager& databases = *FWebServer->DatabaseManager();
    TCVNWebServerSession& session = *FRequestSession;

    if (RequestMethod() == hmPost) {
        // Transactions go to the database; nothing is posted to a dataset.
        if (!dataSet.empty()) {
            SendNotFound();
            return;
        }
        FReader.Initialize(RequestContent());
        FWriter.Initialize();
        session.CommitDatabaseTransaction(databases, database, FReader, FWriter);
        SendJSONContent(FWriter.Output());
        return;
    }

    if (dataSet.empty()) {
        const String name = RequestParameters().Values(u"name");
        const String pattern = name.empty() ? String(u"*") : name;
        FWriter.Initialize();
        FWriter.BeginObject();
        session.GetDataSets(databases, database, pattern, FWriter);
        FWriter.EndObject();
        SendJSONContent(FWriter.Output());
        return;
    }

    String what;
    GetResourceComponent(APath, false, what, {});
    if (what.empty()) {
        FWriter.Initialize();
        session.GetDataSetColumns(databases, database, dataSet, &RequestParameters(), FWriter);
    } else if (SameText(what, u"params")) {
        FWriter.Initialize();
        session.GetDataSetParameters(databases, database, dataSet, FWriter);
    } else if (SameText(what, u"data")) {
        const String column = RequestParameters().Values(u"column");
        if (!column.empty()) {
            TBytes value;
            String contentType;
            session.GetDataSetRowColumn(databases, database, dataSet, column, &RequestParameters(), value,
                                        contentType);
            // The bytes as stored, under the stored content type: the browser must not guess another type from
            // what the data looks like.
            SetResponseNoCacheHeader();
            ResponseHeaders().SetValue(u"X-Content-Type-Options", u"nosniff");
            AddSessionCookie();
            SendCustomAnsiContent(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()),
                                  contentType.empty() ? String(DefaultBlobContentType) : contentType);
            return;
        }
        SendDataSetRows(session, databases, database, dataSet);
        return;
    } else {
        SendNotFound();
        return;
    }
    SendJSONContent(FWriter.Output());
}

void TCVNWebServerRequest::SendDataSetRows(TCVNWebServerSession& ASession, TCVNDatabaseManager& ADatabases,
                                          std::u16string_view ADatabaseName, std::u16string_view ADataSetName)
{
    // The rows go out as they are written: a short answer whole (with its length), a longer one, once it passes
    // StreamedRowsThreshold characters, in chunks of UTF-8 after each row. A failure after the first chunk ends the
    // connection without the last one (the caller's error handling does that), so a client never takes part of the
    // rows for all of them.
    class TRowsSink : public TCVNJSONOutputSink {
    public:
        explicit TRowsSink(TCVNWebServerRequest& ARequest) : FRequest(ARequest) {}
        void WriteJSONOutput(std::u16string_view AText) override
        {
            if (!FRequest.ResponseStreaming()) {
                FRequest.SetResponseNoCacheHeader();
                FRequest.AddSessionCookie();
                FRequest.BeginStreamedResponse(JSONContentType);
            }
            FRequest.SendStreamedBody(StringToUTF8(AText));
        }

    private:
        TCVNWebServerRequest& FRequest;
    } sink(*this);
    struct TDropSink {
        TCVNJSONWriter& Writer;
        ~TDropSink() { Writer.SetOutputSink(nullptr, 0); }
    } dropSink{FWriter};

    FWriter.Initialize();
    FWriter.SetOutputSink(&sink, StreamedRowsThreshold);
    ASession.GetDataSetRows(ADatabases, ADatabaseName, ADataSetName, &RequestParameters(), FWriter);
    if (!ResponseStreaming()) {
        SendJSONContent(FWriter.Output());
        return;
    }
    if (!FWriter.Output().empty())
        sink.WriteJSONOutput(FWriter.Output());
    EndStreamedResponse();
}
