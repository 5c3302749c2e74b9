// ospsql: the ISAM engine's command-line SQL driver. Runs an SQL script statement by statement through the engine's
// query component, on a database folder in this process or on a database of an ISAM database server (ospsrvr).
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "foundation/cvnos.h"
#include "foundation/cvnstring.h"
#include "osprax/clientserver/ospraxcl.h"
#include "osprax/components/ospraxtb_database.h"
#include "osprax/components/ospraxtb_engine.h"
#include "osprax/components/ospraxtb_query.h"
#include "osprax/components/ospraxtb_remote.h"
#include "osprax/components/ospraxtb_session.h"
#include "platform/dbtypes.h"
#include "sqldriver.h"

using namespace osprax;

namespace {

// Collects SQL text from the command line, a file or standard input and runs it over one session
// and one database connection, printing to standard output. Run drives the order: options, script
// text, engine start-up, session, database, script, then the teardown in reverse. RunScript cuts
// the script into statements and gives each to RunStatement, which prepares a query, binds the
// parameters, executes it and sends rows through FieldValue to the row writer. The objects find
// each other by session and database name, so the session is set up before the database. A
// statement's error ends in RunStatement and the script goes on; an error while opening ends the
// run.
const char* const Usage =
    "usage: ospsql --database FOLDER [--execute TEXT]... [--param NAME=VALUE]... [--json] [FILE]\n"
    "       ospsql --server ADDRESS[:PORT] --user NAME --database NAME [--encrypted] [--execute TEXT]...\n"
    "              [--param NAME=VALUE]... [--json] [FILE]\n"
    "       ospsql --help\n"
    "  Runs the SQL script FILE (or standard input) of the ISAM engine on the database folder FOLDER (made when it\n"
    "  does not exist), or with --server on the database NAME of the ISAM database server at ADDRESS (a host name or\n"
    "  an IPv4 address; port 12005 unless given) as the user NAME, whose password is taken from the environment\n"
    "  variable OSPSQL_PASSWORD. Statements end with ';'. Each statement is printed after '> ', then a query's column\n"
    "  names, its rows (tab-separated; NULL for the NULL value, a binary value as its size) and '-- N row(s)', or a\n"
    "  change's '-- N row(s) affected'. A failing statement prints ERROR and the message (an engine error with its\n"
    "  code and text); the statements after it still run, and the exit code is 1. A transaction still open at the\n"
    "  end is rolled back.\n"
    "  --execute    a statement to run; repeated, they run in order before FILE, and standard input is not read\n"
    "  --param      NAME=VALUE: the value of the parameter :NAME in every statement that names it (NULL: the NULL\n"
    "               value); NAME=@FILE: the bytes of the file FILE as a BLOB\n"
    "  --json       a query's rows as one line of JSON: an array of objects by column name\n"
    "  --encrypted  encrypts the connection with the server's encryption password, taken from the environment\n"
    "               variable OSPSQL_ENCRYPTION_PASSWORD (unset: the engine's built-in one)\n"
    "  The passwords of encrypted tables are taken from the environment variable OSPSQL_TABLE_PASSWORDS, separated\n"
    "  by ';'.\n";

std::string Env(const char* AName)
{
    // getenv gives a null pointer for an unset variable, which a std::string must not be built
    // from. Callers therefore cannot tell an unset variable from an empty one.
    const char* value = std::getenv(AName);
    return value != nullptr ? value : "";
}

// An empty Server means a local run. Params keeps the raw NAME=VALUE texts, which BindParam splits
// for each statement.
struct TOptions {
    std::string Database, Server, User, File;
    int32_t Port = 0; // 0: the session's default
    std::vector<std::string> Statements, Params;
    bool Json = false;
    bool Encrypted = false;
};

// The command line into AOptions; false when it is not one of the usage's forms.
bool ParseCommandLine(int AArgc, char** AArgv, TOptions& AOptions)
{
    for (int i = 1; i < AArgc; ++i) {
        const std::string argument = AArgv[i];
        // An option that lacks its value fails its own test, falls through to the end and, as it
        // starts with "--", is not taken for the file either: "ospsql --database" alone is
        // refused. A value is consumed with ++i, so it is not looked at again as an option.
        const bool hasValue = i + 1 < AArgc;
        if (argument == "--database" && hasValue)
            AOptions.Database = AArgv[++i];
        else if (argument == "--server" && hasValue) {
            AOptions.Server = AArgv[++i];
            // "db1:12010" becomes Server "db1" and Port 12010; without a colon Port stays 0.
            const size_t colon = AOptions.Server.rfind(':');
            if (colon != std::string::npos) {
                // A written port must lie in 1 to 65535. Refusing an explicit 0 keeps that value
                // free to mean that no port was given.
                if (!TryParseInt32(AOptions.Server.substr(colon + 1), AOptions.Port) || AOptions.Port <= 0 ||
                    AOptions.Port > 65535)
                    return false;
                AOptions.Server.erase(colon);
            }
        } else if (argument == "--user" && hasValue)
            AOptions.User = AArgv[++i];
        else if (argument == "--execute" && hasValue)
            AOptions.Statements.emplace_back(AArgv[++i]);
        else if (argument == "--param" && hasValue && std::string(AArgv[i + 1]).find('=') != std::string::npos)
            AOptions.Params.emplace_back(AArgv[++i]);
        else if (argument == "--json")
            AOptions.Json = true;
        else if (argument == "--encrypted")
            AOptions.Encrypted = true;
        else if (argument.rfind("--", 0) != 0 && AOptions.File.empty())
            AOptions.File = argument;
        else
            return false;
    }
    // A server needs a user, and a user or encryption without a server is a mistake.
    return !AOptions.Database.empty() && AOptions.Server.empty() == AOptions.User.empty() &&
           (!AOptions.Encrypted || !AOptions.Server.empty());
}

// The session: local, or connected and logged in to the server. Nobody is asked for a password or a login: what the
// environment does not give fails.
void OpenSession(TOSPRAXSession& ASession, const TOptions& AOptions)
{
    ASession.SetSessionName(u"ospsql");
    // Both handlers answer at once with false, so a script run without a terminal ends in an error
    // instead of waiting for input.
    ASession.SetOnPassword([](TOSPRAXSession*, bool& AContinue) { AContinue = false; });
    if (!AOptions.Server.empty()) {
        // Everything the connection and login need is set from here on, before SetActive(true)
        // below makes use of it.
        ASession.SetSessionType(stRemote);
        if (AOptions.Port != 0)
            ASession.SetRemotePort(AOptions.Port);
        // A dotted number is an address; anything else a host name to look up.
        if (AOptions.Server.find_first_not_of("0123456789.") == std::string::npos)
            ASession.SetRemoteAddress(UTF8ToString(AOptions.Server));
        else
            ASession.SetRemoteHost(UTF8ToString(AOptions.Server));
        ASession.SetRemoteUser(UTF8ToString(AOptions.User));
        ASession.SetRemotePassword(UTF8ToString(Env("OSPSQL_PASSWORD")));
        ASession.SetOnRemoteLogin([](TOSPRAXSession*, String&, String&, bool& AContinue) { AContinue = false; });
        ASession.SetRemoteEncryption(AOptions.Encrypted);
        if (!Env("OSPSQL_ENCRYPTION_PASSWORD").empty())
            ASession.SetRemoteEncryptionPassword(UTF8ToString(Env("OSPSQL_ENCRYPTION_PASSWORD")));
    }
    ASession.SetActive(true);
    String passwords = UTF8ToString(Env("OSPSQL_TABLE_PASSWORDS"));
    // Each pass takes one token off the front of the list, which is what ends the loop. "a;;b"
    // yields "a", an empty token that is skipped, and "b".
    while (!passwords.empty()) {
        String password;
        ExtractToken(passwords, u";", password);
        if (!password.empty())
            ASession.AddPassword(password);
    }
}

void OpenDatabase(TOSPRAXDatabase& ADatabase, const TOSPRAXSession& ASession, const TOptions& AOptions)
{
    // The link to the session is its name, so OpenSession must have run first; it also chose the
    // session type tested next.
    ADatabase.SetSessionName(ASession.SessionName());
    if (ASession.SessionType() == stRemote) {
        // The one name serves twice: as the name queries use in this process and as the database's
        // name on the server.
        ADatabase.SetDatabaseName(UTF8ToString(AOptions.Database));
        ADatabase.SetRemoteDatabase(UTF8ToString(AOptions.Database));
    } else {
        const String folder = UTF8ToString(AOptions.Database);
        if (!DirExists(folder))
            CreateDir(folder);
        // Locally the name is only a fixed label for the queries to refer to; the directory says
        // where the data is.
        ADatabase.SetDatabaseName(u"ospsql");
        ADatabase.SetDirectory(folder);
    }
    ADatabase.SetConnected(true);
}

// A --param value into the statement's parameter of that name, if it has one.
void BindParam(TOSPRAXQuery& AQuery, const std::string& AParam)
{
    // The first '=' separates, so a value may hold more of them: "expr=a=b" gives the name "expr"
    // and the value "a=b". ParseCommandLine has already made sure that there is one.
    const size_t equals = AParam.find('=');
    TOSPRAXParam* param = AQuery.Params().FindParam(UTF8ToString(AParam.substr(0, equals)));
    // Not an error: every --param is offered to every statement, and a statement need not name
    // them all.
    if (param == nullptr)
        return;
    const std::string value = AParam.substr(equals + 1);
    // Only the exact upper-case word counts; "null" is read as text below.
    if (value == "NULL") {
        param->Clear();
        // Marks the parameter as given although it holds no value.
        param->SetBound(true);
    } else if (!value.empty() && value[0] == '@') {
        param->LoadFromFile(UTF8ToString(value.substr(1)));
    } else {
        // The text is read as the engine's SQL literals are, as the type the engine gave the parameter.
        const String text = UTF8ToString(value);
        switch (param->DataType()) {
        // Without a type from the engine there is nothing to convert to, so the text is bound as a
        // string.
        case ftUnknown: param->SetAsString(text); break;
        case ftDate: param->SetAsDate(TOSPRAXEngine::AnsiStrToDate(text)); break;
        case ftTime: param->SetAsTime(TOSPRAXEngine::AnsiStrToTime(text)); break;
        case ftDateTime:
        case ftTimeStamp: param->SetAsDateTime(TOSPRAXEngine::AnsiStrToDateTime(text)); break;
        case ftBoolean: param->SetAsBoolean(TOSPRAXEngine::AnsiStrToBoolean(text)); break;
        case ftFloat:
        case ftSingle:
        case ftExtended: param->SetAsFloat(TOSPRAXEngine::AnsiStrToFloat(text)); break;
        case ftCurrency: param->SetAsCurrency(TOSPRAXEngine::AnsiStrToCurr(text)); break;
        case ftBCD:
        case ftFMTBcd: param->SetAsBCD(TOSPRAXEngine::AnsiStrToCurr(text)); break;
        default: param->SetText(text); break;
        }
    }
}

TSQLDriverValue FieldValue(const TField& AField)
{
    const TFieldType type = AField.DataType();
    // Tested before any typed read, so that a NULL of whatever type comes out as NULL and not as
    // the value such a read would return.
    if (AField.IsNull())
        return TSQLDriverValue::Null();
    if (type == ftBoolean)
        return TSQLDriverValue::OfBoolean(AField.AsBoolean(), AField.AsString());
    if (IsIntegerFieldType(type))
        return TSQLDriverValue::OfInteger(AField.AsLargeInt(), AField.AsString());
    if (IsFloatFieldType(type))
        return TSQLDriverValue::OfFloat(AField.AsFloat(), AField.AsString());
    // Dates and times as the engine's SQL literals write them (and --param reads them).
    if (type == ftDate)
        return TSQLDriverValue::OfText(TOSPRAXEngine::DateToAnsiStr(AField.AsDateTime()));
    if (type == ftTime)
        return TSQLDriverValue::OfText(TOSPRAXEngine::TimeToAnsiStr(AField.AsDateTime(), true));
    if (type == ftDateTime || type == ftTimeStamp)
        return TSQLDriverValue::OfText(TOSPRAXEngine::DateTimeToAnsiStr(AField.AsDateTime(), true));
    // Memos are kept out of this branch so that their text is printed, not their size. Plain byte
    // fields are not blobs and are therefore named by type.
    if (!IsMemoFieldType(type) && (AField.IsBlob() || type == ftBytes || type == ftVarBytes)) {
        // The cast is valid only because IsBlob was tested first; other byte fields are measured
        // by their content. Three bytes print as "(3 bytes)".
        const int64_t size = AField.IsBlob() ? static_cast<const TBlobField&>(AField).BlobSize()
                                             : static_cast<int64_t>(AField.AsBytes().size());
        return TSQLDriverValue::OfText(u"(" + IntToStr(size) + u" bytes)");
    }
    return TSQLDriverValue::OfText(AField.AsString());
}

// Expects an open query and leaves closing it to the caller.
void PrintRows(TOSPRAXQuery& AQuery, bool AJson)
{
    std::vector<String> names;
    for (int i = 0; i < AQuery.FieldCount(); ++i)
        names.push_back(AQuery.Fields()[i].FieldName());
    TSQLDriverRows rows(std::cout, AJson, std::move(names));
    std::vector<TSQLDriverValue> values;
    // With no rows the loop body never runs, but the column names have been handed over and Finish
    // is still called.
    for (AQuery.First(); !AQuery.Eof(); AQuery.Next()) {
        values.clear();
        for (int i = 0; i < AQuery.FieldCount(); ++i)
            values.push_back(FieldValue(AQuery.Fields()[i]));
        rows.AddRow(values);
    }
    rows.Finish();
}

// One statement: prepared, its parameters bound, executed; its rows or the rows it changed printed. False after an
// error, which is printed.
bool RunStatement(TOSPRAXDatabase& ADatabase, const String& AText, const TOptions& AOptions)
{
    // A new query for each statement, so no parameter or cursor carries over to the next; what
    // statements share is the database connection.
    TOSPRAXQuery query;
    try {
        query.SetSessionName(ADatabase.SessionName());
        query.SetDatabaseName(ADatabase.DatabaseName());
        query.SetSQL(AText);
        // Must come before the binding: BindParam chooses its conversion by the data type the
        // engine gave each parameter.
        query.Prepare();
        for (const std::string& param : AOptions.Params)
            BindParam(query, param);
        query.ExecSQL();
        // ExecSQL runs queries and changes alike; an active query afterwards is one that has rows
        // to show.
        if (query.Active()) {
            PrintRows(query, AOptions.Json);
            query.Close();
        } else {
            // An INSERT, UPDATE or DELETE reports its count even when it is 0; other statements
            // report only a count above 0.
            const TSQLStatementType type = query.SQLStatementType();
            if (type == stInsert || type == stUpdate || type == stDelete || query.RowsAffected() > 0)
                std::cout << "-- " << query.RowsAffected() << " row(s) affected\n";
        }
        return true;
    } catch (const std::exception& error) {
        std::cout << "ERROR " << error.what() << "\n";
        return false;
    }
}

// The statements of the script in turn, split where the query component splits a script (at ";" outside quotes,
// names and comments); each is run by itself, so that every query's rows are printed.
bool RunScript(TOSPRAXDatabase& ADatabase, const std::string& AScript, const TOptions& AOptions)
{
    // The scanner passes over the blanks and comments after a statement's ";": a ";" in front makes it pass over those
    // before the first statement too, so that no statement is printed with them.
    const String script = u";" + UTF8ToString(AScript);
    TOSPRAXParams scanner;
    bool ok = true;
    // Positions count from 1, hence the start - 1 below. For ";SELECT 1;" the first pass yields
    // the empty text before the leading ";"; the second has start 2 and end 10, so 8 characters
    // from index 1 are cut out: "SELECT 1".
    int position = 1, line = 1, column = 1, lastLine = 1, lastColumn = 1;
    while (position <= static_cast<int>(script.size())) {
        const int start = position;
        int end = 0;
        String scanned;
        scanner.ScanStatement(script, position, scanned, false, lastColumn, lastLine, column, line, &end);
        const String text = TrimText(std::u16string_view(script).substr(start - 1, end - start));
        // Empty statements are neither echoed nor run, and do not count as failures.
        if (text.empty())
            continue;
        std::cout << "> " << StringToUTF8(text) << "\n";
        // RunStatement stands left of && so that it runs even after an earlier failure; the other
        // way round, the first error would skip all later statements.
        ok = RunStatement(ADatabase, text, AOptions) && ok;
    }
    return ok;
}

int Run(int AArgc, char** AArgv)
{
    // Asked before the parsing, since ParseCommandLine does not know --help and would refuse it.
    if (SQLDriverHelpAsked(AArgc, AArgv))
        return SQLDriverUsage(Usage, true);
    TOptions options;
    if (!ParseCommandLine(AArgc, AArgv, options))
        return SQLDriverUsage(Usage, false);
    std::string script, error;
    // The script is read before the engine starts, so an unreadable file ends the run before a
    // folder is made or a server contacted. It gives exit code 2, apart from the 1 of failing SQL.
    if (!ReadSQLDriverScript(options.Statements, options.File, script, error)) {
        std::cerr << "ospsql: " << error << "\n";
        return 2;
    }
    InitializeOSPRAXComponents();
    RegisterOSPRAXClientServer();
    // Stays false when opening throws, so that such a run exits with 1.
    bool ok = false;
    {
        // Both objects are declared outside the try, so the closing steps can still reach them
        // after an error.
        auto session = std::make_unique<TOSPRAXSession>();
        auto database = std::make_unique<TOSPRAXDatabase>(session.get());
        try {
            OpenSession(*session, options);
            OpenDatabase(*database, *session, options);
            ok = RunScript(*database, script, options);
        } catch (const std::exception& e) {
            std::cout << "ERROR " << e.what() << "\n";
        }
        // Closing can throw too and has its own handler: an error here turns a good run into a
        // failed one, but the objects are still released and the engine shut down.
        try {
            database->SetConnected(false);
            session->SetActive(false);
        } catch (const std::exception& e) {
            std::cout << "ERROR " << e.what() << "\n";
            ok = false;
        }
        // The database was built on the session and goes first; both must be gone before the
        // engine parts below are taken down.
        database.reset();
        session.reset();
    }
    UnregisterOSPRAXClientServer();
    FinalizeOSPRAXComponents();
    return ok ? 0 : 1;
}

} // namespace

int main(int AArgc, char** AArgv)
{
    // Catches what is thrown outside Run's own handlers, such as during engine start-up, so that
    // it too ends in a message and exit code 1.
    try {
        return Run(AArgc, AArgv);
    } catch (const std::exception& e) {
        std::cout << "ERROR " << e.what() << "\n";
        return 1;
    }
}
