// The administration operation frame: rows of the operation table, the strict reading of a call's arguments, the
// session operation with its privilege checks and event-log entry, and the answer.
#include "webserver/cvnadmin.h"

#include <exception>

#include "foundation/cvnexception.h"
#include "foundation/cvnjson.h"
#include "webserver/cvnwebrequest.h"
#include "webserver/cvnwebserver.h"

// Appends rows to the operation table and carries one request through a given row.
// RunAdministrationOperation builds a TCVNAdministrationCall on the stack, which reads the body
// into FValues by argument index, runs the handler under the session's write lock and then sends
// the answer. The call shares the request's own JSON reader and writer, so arguments must be read
// before the handler asks for them, and the answer object is closed only at sending. The row
// returned here is a reference into the vector: use it before the next append, which may move the
// rows.
TCVNAdministrationOperation& AddAdministrationOperation(TCVNAdministrationTable& ATable, std::u16string_view AName,
                                                        TCVNHTTPMethod AMethod, std::u16string_view APrivilege,
                                                        std::u16string_view AEventID,
                                                        std::vector<TCVNAdministrationArgument> AArguments,
                                                        TCVNAdministrationHandler AHandler)
{
    TCVNAdministrationOperation& operation = ATable.emplace_back();
    operation.Name = AName;
    operation.Method = AMethod;
    // An empty privilege leaves the list empty, so Execute has nothing to check; stored as an
    // empty string it would be checked like a privilege name.
    if (!APrivilege.empty())
        operation.Privileges.emplace_back(APrivilege);
    operation.EventID = AEventID;
    operation.Arguments = std::move(AArguments);
    operation.Handler = std::move(AHandler);
    return operation;
}

void RunAdministrationOperation(TCVNWebServerRequest& ARequest, const TCVNAdministrationOperation& AOperation)
{
    // The method is tested first, so a wrong method is answered before the session is looked at.
    // Each check has already answered the request when it returns false, so returning is enough.
    if (!ARequest.CheckRequestMethod({AOperation.Method}) || !ARequest.CheckAuthenticated())
        return;
    // The call lives to the end of this function, so its destructor runs the file cleanup after
    // SendAnswer, and also when Execute throws.
    TCVNAdministrationCall call(ARequest, AOperation);
    if (!call.ReadArguments())
        return;
    // The write lock is released when Execute returns, so the answer is sent without it. If
    // Execute throws, SendAnswer is skipped and a partly written answer object is not sent from
    // here.
    call.Execute();
    call.SendAnswer();
}

String JoinLogDetailList(const TStringArray& AItems)
{
    String text;
    for (size_t i = 0; i < AItems.size(); ++i) {
        // The separator goes before each item but the first: "a", "b", "c" give "a;b;c", a single
        // item stands alone and an empty list gives an empty text.
        if (i > 0)
            text += u';';
        text += AItems[i];
    }
    return text;
}

// ---- TCVNAdministrationCall -----------------------------------------------------------------------------------------

TCVNAdministrationCall::TCVNAdministrationCall(TCVNWebServerRequest& ARequest,
                                               const TCVNAdministrationOperation& AOperation)
    : FRequest(ARequest), FOperation(AOperation), FValues(AOperation.Arguments.size())
{
}

TCVNAdministrationCall::~TCVNAdministrationCall()
{
    if (FAnswerCleanup) {
        // A destructor is noexcept by default, so an exception leaving it would end the process.
        // It may also be running while a failure from Execute is already unwinding.
        try {
            FAnswerCleanup();
        } catch (...) {
            // A temporary file that cannot be removed must not turn a sent answer into a failure.
        }
    }
}

TCVNWebServer& TCVNAdministrationCall::WebServer() const
{
    return *FRequest.WebServer();
}

TCVNWebServerSession& TCVNAdministrationCall::Session() const
{
    // The pointer is dereferenced untested: this relies on CheckAuthenticated having passed before
    // the call was built.
    return *FRequest.RequestSession();
}

const TCVNAdministrationCall::TValue& TCVNAdministrationCall::Value(std::u16string_view AName,
                                                                    TCVNAdministrationArgumentType AType) const
{
    // The position found in the row's Arguments is also the position in FValues, so both must keep
    // the same length and order.
    for (size_t i = 0; i < FOperation.Arguments.size(); ++i) {
        const TCVNAdministrationArgument& argument = FOperation.Arguments[i];
        if (!SameText(argument.Name, AName))
            continue;
        // Integers and date-times share the Integer field and may stand in for each other.
        // GetDateTime depends on this: it goes through GetInteger, which asks for aatInteger, and
        // still finds an argument declared aatDateTime.
        const bool integral = AType == aatInteger || AType == aatDateTime;
        const bool argumentIntegral = argument.Type == aatInteger || argument.Type == aatDateTime;
        // The name was found with another type, so the search ends and falls into the same
        // exception as an unknown name.
        if (argument.Type != AType && !(integral && argumentIntegral))
            break;
        return FValues[i];
    }
    throw Exception(u"The %s operation has no argument %s of that type", {FOperation.Name, String(AName)});
}

const String& TCVNAdministrationCall::GetString(std::u16string_view AName) const
{
    return Value(AName, aatString).Text;
}

int64_t TCVNAdministrationCall::GetInteger(std::u16string_view AName) const
{
    return Value(AName, aatInteger).Integer;
}

bool TCVNAdministrationCall::GetBoolean(std::u16string_view AName) const
{
    return Value(AName, aatBoolean).Boolean;
}

const TStringArray& TCVNAdministrationCall::GetStrings(std::u16string_view AName) const
{
    return Value(AName, aatStrings).Strings;
}

const TCVNObjectProperties& TCVNAdministrationCall::GetProperties(std::u16string_view AName) const
{
    // Value accepts only an aatProperties argument here, and ReadObject creates the bag for
    // exactly that type, so the pointer is set once the arguments have been read.
    return *Value(AName, aatProperties).Properties;
}

void TCVNAdministrationCall::AddLogDetail(std::u16string_view AKey, const Variant& AValue)
{
    Session().AddLogDetail(AKey, AValue);
}

void TCVNAdministrationCall::CheckPrivilege(std::u16string_view AName)
{
    Session().CheckPrivilege(AName);
}

TCVNJSONWriter& TCVNAdministrationCall::Answer()
{
    TCVNJSONWriter& writer = FRequest.Writer();
    // The writer is reset only at the first call; later calls go on with the same object. A
    // handler must leave that object open, because SendAnswer closes it.
    if (!FAnswerStarted) {
        FAnswerStarted = true;
        writer.Initialize();
        writer.BeginObject();
    }
    return writer;
}

void TCVNAdministrationCall::SetAnswerFile(std::u16string_view AFileName, std::u16string_view AContentType,
                                           std::u16string_view AContentDisposition, std::function<void()> ACleanup)
{
    FAnswerFileName = AFileName;
    FAnswerContentType = AContentType;
    FAnswerContentDisposition = AContentDisposition;
    // The cleanup is kept for the destructor instead of being run here, since the file must still
    // exist when SendAnswer sends it.
    FAnswerCleanup = std::move(ACleanup);
}

// ---- Frame steps ----------------------------------------------------------------------------------------------------

bool TCVNAdministrationCall::ReadArguments()
{
    if (FOperation.Body == abMultipart) {
        TCVNHTTPContentParts& parts = FRequest.RequestContentParts();
        if (parts.Count() != 2) {
            FRequest.SendError(400, u"Invalid multi-part request");
            return false;
        }
        ReadObject(parts.ContentParts(0)->Content());
        // FData is a view of the part's bytes, not a copy, so it is usable only while the request
        // keeps its content parts.
        FData = parts.ContentParts(1)->RawContent();
        return true;
    }
    // A row without arguments accepts whatever body arrives, unread. The multipart branch differs:
    // it parses an object even for an empty list.
    if (!FOperation.Arguments.empty())
        ReadObject(FRequest.RequestContent());
    return true;
}

void TCVNAdministrationCall::ReadObject(const String& AText)
{
    TCVNJSONReader& reader = FRequest.Reader();
    reader.Initialize(AText);
    reader.BeginObject();
    // The row drives the parsing, not the body. With Name and NewName listed,
    // {"Name":"a","NewName":"b"} passes, while swapped, missing or additional properties fail at
    // the first one that does not fit.
    for (size_t i = 0; i < FOperation.Arguments.size(); ++i) {
        const TCVNAdministrationArgument& argument = FOperation.Arguments[i];
        TValue& value = FValues[i];
        if (i > 0)
            reader.ErrorIfNotMoreProperties();
        reader.ReadPropertyName(argument.Name);
        // The typed reads of the parser would take an object or an array as an empty value: the type is checked
        // first, so that a body of the wrong shape fails instead.
        switch (argument.Type) {
        case aatString:
            if (!reader.IsString())
                reader.Parser().ExpectedError(u"String");
            value.Text = reader.ReadString();
            break;
        case aatInteger:
        case aatDateTime:
            if (!reader.IsInteger())
                reader.Parser().ExpectedError(u"Integer");
            value.Integer = reader.ReadInteger();
            break;
        case aatBoolean:
            if (!reader.IsBoolean())
                reader.Parser().ExpectedError(u"Boolean");
            value.Boolean = reader.ReadBoolean();
            break;
        case aatStrings:
            if (!reader.IsArray())
                reader.Parser().ExpectedError(u"\"[\"");
            reader.ReadStrings(value.Strings, false);
            break;
        case aatProperties:
            if (!reader.IsObject())
                reader.Parser().ExpectedError(u"\"{\"");
            value.Properties = std::make_unique<TCVNObjectProperties>(64);
            // The bag loads from the same reader, so the next listed property is read from where
            // the bag stopped.
            value.Properties->LoadFromJSON(reader);
            break;
        }
    }
    // The object is the whole body: text after it is refused, not ignored.
    if (FOperation.Body != abOpenObject) {
        // This also holds for the first part of a multipart body, which must end with its object.
        reader.EndObject();
        reader.ErrorIfNotEndOfText();
    }
}

void TCVNAdministrationCall::Execute()
{
    TCVNWebServerSession& session = Session();
    // The guard is taken before the entry is begun and held to the end of the function, so the
    // entry, the privilege checks and the handler run under one lock, which is released on a throw
    // as well.
    TCVNWebServerSessionWriteGuard guard(session);
    // The entry is begun and filled before the privileges are checked, so a refused call is
    // recorded with its arguments too.
    session.BeginLogEntry(FOperation.EventID);
    for (size_t i = 0; i < FOperation.Arguments.size(); ++i) {
        const TCVNAdministrationArgument& argument = FOperation.Arguments[i];
        if (!argument.Logged)
            continue;
        const TValue& value = FValues[i];
        const String& key = argument.LogName.empty() ? argument.Name : argument.LogName;
        switch (argument.Type) {
        case aatString:
            session.AddLogDetail(key, Variant(value.Text));
            break;
        case aatInteger:
        case aatDateTime:
            session.AddLogDetail(key, Variant(value.Integer));
            break;
        case aatBoolean:
            session.AddLogDetail(key, Variant(value.Boolean));
            break;
        case aatStrings:
            session.AddLogDetail(key, Variant(JoinLogDetailList(value.Strings)));
            break;
        case aatProperties:
            session.AddLogDetailObject(key, *value.Properties);
            break;
        }
    }
    try {
        // The waiver gets the call itself and can decide from its arguments and session; a row
        // without one has its privileges checked. The first privilege that fails throws, and the
        // handler does not run.
        if (!(FOperation.PrivilegeWaived && FOperation.PrivilegeWaived(*this)))
            for (const String& privilege : FOperation.Privileges)
                session.CheckPrivilege(privilege);
        FOperation.Handler(*this);
    } catch (const std::exception& e) {
        // The detail has to be added before EndLogEntry closes the entry. The bare throw then
        // passes on the original exception with its own type.
        session.AddLogDetail(u"Error", Variant(ExceptionMessage(e)));
        session.EndLogEntry(lcError);
        throw;
    }
    // This stands outside the try block, so an exception while recording the success is not itself
    // recorded as a failure of the operation.
    if (!FOperation.LogFailuresOnly)
        session.EndLogEntry(lcInformation);
}

void TCVNAdministrationCall::SendAnswer()
{
    // A file takes precedence: if the handler also called Answer(), the JSON it wrote is not sent.
    if (!FAnswerFileName.empty()) {
        FRequest.SetResponseNoCacheHeader();
        FRequest.AddSessionCookie();
        FRequest.SendContentFile(FAnswerFileName, FAnswerContentType, {}, FAnswerContentDisposition);
        return;
    }
    if (!FAnswerStarted) {
        FRequest.SendJSONContent({});
        return;
    }
    TCVNJSONWriter& writer = FRequest.Writer();
    // Closes the object opened by the first Answer() call; the output is complete JSON only after
    // this.
    writer.EndObject();
    FRequest.SendJSONContent(writer.Output());
}
