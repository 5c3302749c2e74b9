// The administration interface's operation frame: the table of operations (one row per "method" value: HTTP method,
// privileges, event ID, body arguments and handler), the strict reading of the arguments, the session operation with
// its privilege check and event-log entry, and the JSON or file answer. Each group of operations registers its rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cvnprops.h"
#include "foundation/cvnstring.h"
#include "foundation/cvntime.h"
#include "net/cvnhttpcommon.h"

class TCVNJSONWriter;
class TCVNWebServer;
class TCVNWebServerRequest;
class TCVNWebServerSession;
class TCVNAdministrationCall;

// ---- The operation table --------------------------------------------------------------------------------------------
//
// One row (TCVNAdministrationOperation) per operation. Every row runs through the same frame, in this order:
//
//   1. the request's HTTP method must be the row's Method: otherwise 405 "Method not allowed for this resource" with
//      an "Allow" header naming it, and nothing else happens;
//   2. the request's session must be authenticated: otherwise 403 "Access denied, connection not authenticated";
//   3. the body is read strictly into the row's Arguments (see TCVNAdministrationBody); a body that does not match
//      fails with the JSON reader's message, before any event is recorded;
//   4. the session operation, under the session's write lock: the event-log entry EventID is begun with every Logged
//      argument as a detail; each of Privileges is checked ("Only users that have been granted the %s privilege may
//      perform this operation") unless PrivilegeWaived answers true; then the Handler runs. A failure of the checks or
//      of the handler adds the detail "Error" (its message), records the entry as an Error and passes on (the request
//      answers it 500 with the message); success records it as Info, unless LogFailuresOnly;
//   5. the answer: the JSON object the handler wrote with Answer(), an empty body when it wrote none, or the file it
//      named with SetAnswerFile.
//
// Groups register their rows with a function of their own (RegisterAdministrationUserOperations, ...), which
// TCVNWebServerRequest::BuildAdministrationTable calls; a test can walk every row of AdministrationOperations() and
// build valid bodies from the Arguments alone.

enum TCVNAdministrationArgumentType {
    aatString,     // a JSON string
    aatInteger,    // a JSON integer
    aatDateTime,   // a JSON integer of milliseconds since 1970 UTC
    aatBoolean,    // true or false
    aatStrings,    // an array of strings; logged as one string, the items joined with ";"
    aatProperties, // an object read into a property bag; logged as its JSON text with secrets masked
};

struct TCVNAdministrationArgument {
    String Name;
    TCVNAdministrationArgumentType Type = aatString;
    // Whether the value is stored in the event details (passwords and lock release times are not).
    bool Logged = true;
    // The key of the event detail when it is not Name (the body's "Database" is logged as "DatabaseName").
    String LogName = {};
};

enum TCVNAdministrationBody {
    // The request's text content is one object with exactly the listed properties, in order (names compared without
    // regard to case), between them ","; nothing is read when the row lists none.
    abObject,
    // As abObject up to the last listed property; whatever follows it is not examined.
    abOpenObject,
    // A multipart body of exactly two parts (otherwise 400 "Invalid multi-part request", before the session
    // operation): the first part's text holds the object of the listed properties, the second part's raw bytes are
    // the call's Data().
    abMultipart,
};

using TCVNAdministrationHandler = std::function<void(TCVNAdministrationCall& ACall)>;
// True when this call needs none of the row's privileges (a user setting his own password).
using TCVNAdministrationPrivilegeWaiver = std::function<bool(TCVNAdministrationCall& ACall)>;

struct TCVNAdministrationOperation {
    // The value of the "method" URL parameter (matched without regard to case).
    String Name;
    // The one allowed HTTP method.
    TCVNHTTPMethod Method = hmPost;
    // Checked in order at the start of the session operation.
    TStringArray Privileges;
    TCVNAdministrationPrivilegeWaiver PrivilegeWaived;
    String EventID;
    // Only failures are recorded.
    bool LogFailuresOnly = false;
    TCVNAdministrationBody Body = abObject;
    std::vector<TCVNAdministrationArgument> Arguments;
    TCVNAdministrationHandler Handler;
};

using TCVNAdministrationTable = std::vector<TCVNAdministrationOperation>;

// Appends a row (one privilege, a whole-object body, every call recorded) and answers it for further settings.
TCVNAdministrationOperation& AddAdministrationOperation(TCVNAdministrationTable& ATable, std::u16string_view AName,
                                                        TCVNHTTPMethod AMethod, std::u16string_view APrivilege,
                                                        std::u16string_view AEventID,
                                                        std::vector<TCVNAdministrationArgument> AArguments,
                                                        TCVNAdministrationHandler AHandler);

// The groups of operations, in the order in which TCVNWebServerRequest::BuildAdministrationTable registers them.
// Privileges, roles and users.
void RegisterAdministrationUserOperations(TCVNAdministrationTable& ATable);
// Databases, datasets and dataset commands.
void RegisterAdministrationDatabaseOperations(TCVNAdministrationTable& ATable);
// Server modules.
void RegisterAdministrationModuleOperations(TCVNAdministrationTable& ATable);
// Server applications.
void RegisterAdministrationApplicationOperations(TCVNAdministrationTable& ATable);
// Files, folders and the server status.
void RegisterAdministrationFileOperations(TCVNAdministrationTable& ATable);

// Runs the frame for one request.
void RunAdministrationOperation(TCVNWebServerRequest& ARequest, const TCVNAdministrationOperation& AOperation);

// The items joined with ";" (how list arguments and results are stored in the event details).
String JoinLogDetailList(const TStringArray& AItems);

// ---- One call -------------------------------------------------------------------------------------------------------

// What a handler works with: the request, its session and server, the arguments read from the body, further event
// details, and the answer.
class TCVNAdministrationCall {
public:
    TCVNAdministrationCall(TCVNWebServerRequest& ARequest, const TCVNAdministrationOperation& AOperation);
    // Runs the cleanup of an answer file (also when the call failed).
    ~TCVNAdministrationCall();
    TCVNAdministrationCall(const TCVNAdministrationCall&) = delete;
    TCVNAdministrationCall& operator=(const TCVNAdministrationCall&) = delete;

    TCVNWebServerRequest& Request() const { return FRequest; }
    TCVNWebServer& WebServer() const;
    // The request's authenticated session.
    TCVNWebServerSession& Session() const;
    const TCVNAdministrationOperation& Operation() const { return FOperation; }

    // ---- Arguments, by the row's names (any letter case). A name the row does not list, or one of another type, is
    // a programming error and raises.
    const String& GetString(std::u16string_view AName) const;
    int64_t GetInteger(std::u16string_view AName) const;
    TCVNDateTime GetDateTime(std::u16string_view AName) const { return GetInteger(AName); }
    bool GetBoolean(std::u16string_view AName) const;
    const TStringArray& GetStrings(std::u16string_view AName) const;
    const TCVNObjectProperties& GetProperties(std::u16string_view AName) const;
    // The raw bytes of the second part of a multipart request.
    std::string_view Data() const { return FData; }

    // ---- Inside the handler
    // A further event detail (a result stored before the Info entry).
    void AddLogDetail(std::u16string_view AKey, const Variant& AValue);
    // The session's privilege check.
    void CheckPrivilege(std::u16string_view AName);
    // The request's JSON writer with the answer object opened (at the first call).
    TCVNJSONWriter& Answer();
    // The answer is the file (200 with the content type, the disposition, "Cache-Control: no-cache" and the session
    // cookie); ACleanup runs when the call ends, sent or not.
    void SetAnswerFile(std::u16string_view AFileName, std::u16string_view AContentType,
                       std::u16string_view AContentDisposition, std::function<void()> ACleanup);

    // ---- The frame's steps (RunAdministrationOperation)
    // Step 3; false when the request was answered (a multipart body of the wrong shape).
    bool ReadArguments();
    // Step 4.
    void Execute();
    // Step 5.
    void SendAnswer();

private:
    struct TValue {
        String Text;
        int64_t Integer = 0;
        bool Boolean = false;
        TStringArray Strings;
        std::unique_ptr<TCVNObjectProperties> Properties;
    };

    const TValue& Value(std::u16string_view AName, TCVNAdministrationArgumentType AType) const;
    void ReadObject(const String& AText);

    TCVNWebServerRequest& FRequest;
    const TCVNAdministrationOperation& FOperation;
    std::vector<TValue> FValues; // parallel to the row's Arguments
    std::string_view FData;      // the request's second part
    bool FAnswerStarted = false;
    String FAnswerFileName;
    String FAnswerContentType;
    String FAnswerContentDisposition;
    std::function<void()> FAnswerCleanup;
};
