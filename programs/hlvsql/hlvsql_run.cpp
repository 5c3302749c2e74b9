// hlvsql --run: runs an SQL script against a configuration folder. Each user named by ".connect" gets a session of
// its own that stays open until the end, so that what one session changes (a REVOKE, say) is seen by the others at
// once. Statements run in the current database of their session (".database"), or in the session's Configuration
// database when none was chosen (CREATE DATABASE, CREATE USER and the other configuration statements need none).
#include <cctype>
#include <cstdlib>
#include <strings.h>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvosfilemgr.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvparam.h"
#include "hlv/sql/hlvstmtmgr.h"
#include "hlv/sql/hlvvalue.h"
#include "sqldriver.h"

using namespace hlv;

namespace {

std::string Trim(const std::string& AText);

// One user's session and its current database.
struct TScriptSession {
    explicit TScriptSession(THLVEngineManager* AEngine) : Session(AEngine, false) {}
    ~TScriptSession()
    {
        try {
            if (Database != nullptr) {
                THLVDatabaseManager* database = Database;
                Session.CloseDatabase(database);
            }
            Session.Close();
        } catch (...) {
        }
    }
    THLVLocalSessionManager Session;
    THLVDatabaseManager* Database = nullptr;
};

class TScriptRunner {
public:
    explicit TScriptRunner(THLVEngineManager& AEngine) : FEngine(AEngine) {}

    // The values of the ? of every statement, in order (the text NULL gives NULL; a ? without a value is NULL), and
    // whether a query's rows print as one line of JSON (an array of objects by column name) instead of
    // tab-separated text.
    std::vector<std::string> Parameters;
    bool Json = false;

    // Opens (or finds) the session of AUser and makes it current; false with the error printed.
    bool Connect(const std::string& AUser, const std::string& APassword)
    {
        auto found = FSessions.find(AUser);
        if (found == FSessions.end()) {
            auto session = std::make_unique<TScriptSession>(&FEngine);
            session->Session.SetOnStatusMessage(
                [](const String& AText) { std::cout << "-- " << StringToUTF8(AText) << "\n"; });
            try {
                session->Session.Open(u"hlvsql", UTF8ToString(AUser), u"");
                session->Session.Login(UTF8ToString(AUser), UTF8ToString(APassword));
            } catch (const std::exception& error) {
                std::cout << "ERROR " << error.what() << "\n";
                return false;
            }
            found = FSessions.emplace(AUser, std::move(session)).first;
        }
        FCurrent = found->second.get();
        return true;
    }

    bool UseDatabase(const std::string& AName)
    {
        if (FCurrent == nullptr)
            return false;
        try {
            THLVDatabaseManager* opened = FCurrent->Session.OpenDatabase(UTF8ToString(AName), ltShared);
            if (FCurrent->Database != nullptr) {
                THLVDatabaseManager* previous = FCurrent->Database;
                FCurrent->Session.CloseDatabase(previous);
            }
            FCurrent->Database = opened;
            return true;
        } catch (const std::exception& error) {
            std::cout << "ERROR " << error.what() << "\n";
            return false;
        }
    }

    // One statement: its status texts, a query's rows, "N rows affected" for a change; false on error.
    bool Execute(const std::string& AText)
    {
        if (FCurrent == nullptr) {
            std::cout << "ERROR no session\n";
            return false;
        }
        THLVDatabaseManager* database =
            FCurrent->Database != nullptr ? FCurrent->Database : FCurrent->Session.ConfigDatabaseManager();
        if (IsScript(AText))
            return ExecuteScript(*database, AText);
        if (IsCall(AText))
            return ExecuteCall(*database, AText);
        THLVStatementManager* statement = nullptr;
        try {
            statement = database->PrepareStatement(UTF8ToString(AText));
            THLVParamValues& values = statement->ParamValues();
            for (int32_t i = 0; i < values.Count() && i < static_cast<int32_t>(Parameters.size()); ++i) {
                if (Parameters[static_cast<size_t>(i)] == "NULL")
                    values.Items(i)->SetNull(true);
                else
                    values.Items(i)->SetAsString(UTF8ToString(Parameters[static_cast<size_t>(i)]));
            }
            std::unique_ptr<THLVCursor> result = statement->Execute();
            if (result != nullptr)
                PrintRows(*result, Json);
            else if (statement->AffectedRowCount() > 0)
                std::cout << "-- " << statement->AffectedRowCount() << " row(s) affected\n";
            database->FreeStatementManager(statement);
            return true;
        } catch (const std::exception& error) {
            std::cout << "ERROR " << error.what() << "\n";
            if (statement != nullptr) {
                try {
                    database->FreeStatementManager(statement);
                } catch (...) {
                }
            }
            return false;
        }
    }

    // Empties a table of the current database through a cursor opened on it, as a dataset does (its rows, index
    // keys and BLOBs at once; with AIgnoreConstraints the keys that refer to them are not checked): prints the rows
    // the cursor has left; false with the error printed.
    bool EmptyTable(const std::string& AName, bool AIgnoreConstraints)
    {
        if (FCurrent == nullptr) {
            std::cout << "ERROR no session\n";
            return false;
        }
        THLVDatabaseManager* database =
            FCurrent->Database != nullptr ? FCurrent->Database : FCurrent->Session.ConfigDatabaseManager();
        try {
            std::unique_ptr<THLVCursor> cursor(database->OpenTable(String(), UTF8ToString(AName), false, false));
            cursor->Empty(AIgnoreConstraints);
            std::cout << "-- " << cursor->RowCount() << " row(s) left\n";
            return true;
        } catch (const std::exception& error) {
            std::cout << "ERROR " << error.what() << "\n";
            return false;
        }
    }

private:
    static bool IsScript(const std::string& AText)
    {
        return AText.size() >= 6 && strncasecmp(AText.c_str(), "SCRIPT", 6) == 0 &&
               (AText.size() == 6 || !std::isalnum(static_cast<unsigned char>(AText[6])));
    }

    static bool IsCall(const std::string& AText)
    {
        return AText.size() > 5 && strncasecmp(AText.c_str(), "CALL", 4) == 0 &&
               std::isspace(static_cast<unsigned char>(AText[4]));
    }

    // The arguments of CALL name(a, b, ...): numbers, 'texts' (quotes doubled inside) and NULL, as the client
    // passes them; an empty optional list gives no arguments. False when the text is not of that form.
    static bool SplitCall(const std::string& AText, std::string& AName, std::vector<std::optional<std::string>>& AArgs)
    {
        size_t pos = 4;
        while (pos < AText.size() && std::isspace(static_cast<unsigned char>(AText[pos])))
            ++pos;
        const size_t open = AText.find('(', pos);
        AName = Trim(AText.substr(pos, open == std::string::npos ? std::string::npos : open - pos));
        if (AName.empty())
            return false;
        if (AName.size() > 1 && AName.front() == '"' && AName.back() == '"')
            AName = AName.substr(1, AName.size() - 2);
        if (open == std::string::npos)
            return true;
        pos = open + 1;
        for (;;) {
            while (pos < AText.size() && std::isspace(static_cast<unsigned char>(AText[pos])))
                ++pos;
            if (pos >= AText.size())
                return false;
            if (AText[pos] == ')' && AArgs.empty())
                break;
            if (AText[pos] == '\'') {
                std::string value;
                for (++pos; pos < AText.size(); ++pos) {
                    if (AText[pos] == '\'') {
                        if (pos + 1 < AText.size() && AText[pos + 1] == '\'') {
                            value += '\'';
                            ++pos;
                            continue;
                        }
                        break;
                    }
                    value += AText[pos];
                }
                if (pos >= AText.size())
                    return false;
                ++pos;
                AArgs.emplace_back(value);
            } else {
                const size_t end = AText.find_first_of(",)", pos);
                if (end == std::string::npos)
                    return false;
                const std::string word = Trim(AText.substr(pos, end - pos));
                if (word.empty())
                    return false;
                if (strcasecmp(word.c_str(), "NULL") == 0)
                    AArgs.emplace_back(std::nullopt);
                else
                    AArgs.emplace_back(word);
                pos = end;
            }
            while (pos < AText.size() && std::isspace(static_cast<unsigned char>(AText[pos])))
                ++pos;
            if (pos < AText.size() && AText[pos] == ',') {
                ++pos;
                continue;
            }
            if (pos < AText.size() && AText[pos] == ')')
                break;
            return false;
        }
        return Trim(AText.substr(pos + 1)).empty();
    }

    // CALL name(arguments): the prepared call of a stored procedure or function, as a client makes it; output
    // parameters (and a function's result) are printed as "-- NAME = value", a WITH RETURN cursor as rows.
    static bool ExecuteCall(THLVDatabaseManager& ADatabase, const std::string& AText)
    {
        std::string name;
        std::vector<std::optional<std::string>> args;
        if (!SplitCall(AText, name, args)) {
            std::cout << "ERROR CALL takes a routine name and constant arguments: CALL name(1, 'text', NULL)\n";
            return false;
        }
        THLVProcedureManager* procedure = nullptr;
        return RunPrepared(
            [&] {
                procedure = ADatabase.PrepareProcedure(UTF8ToString(name));
                THLVParamValues& parameters = procedure->ParamValues();
                for (size_t i = 0; i < args.size() && static_cast<int32_t>(i) < parameters.Count(); ++i) {
                    THLVParamValue* parameter = parameters.Param(static_cast<int32_t>(i));
                    if (parameter->ParamType() == HLV_PARAM_RESULT)
                        break;
                    if (args[i].has_value())
                        parameter->SetAsString(UTF8ToString(*args[i]));
                    else
                        parameter->SetNull(true);
                }
                std::unique_ptr<THLVCursor> result = procedure->Execute();
                PrintResults(parameters, result.get());
            },
            [&] {
                if (procedure != nullptr)
                    ADatabase.FreeProcedureManager(procedure);
            });
    }

    // SCRIPT [(parameters)] BEGIN ... END: run once; its output parameters are printed as "-- NAME = value", the
    // cursor it returns as rows.
    static bool ExecuteScript(THLVDatabaseManager& ADatabase, const std::string& AText)
    {
        THLVScriptManager* script = nullptr;
        return RunPrepared(
            [&] {
                script = ADatabase.PrepareScript(UTF8ToString(AText));
                std::unique_ptr<THLVCursor> result = script->Execute();
                PrintResults(script->ParamValues(), result.get());
            },
            [&] {
                if (script != nullptr)
                    ADatabase.FreeScriptManager(script);
            });
    }

    // Runs AWork, then AFree (which lets go of what AWork prepared); an error is printed, AFree still runs, and
    // the answer is false.
    template <typename TWork, typename TFree>
    static bool RunPrepared(TWork AWork, TFree AFree)
    {
        try {
            AWork();
            AFree();
            return true;
        } catch (const std::exception& error) {
            std::cout << "ERROR " << error.what() << "\n";
            try {
                AFree();
            } catch (...) {
            }
            return false;
        }
    }

    // Output parameters (and a function's result) as "-- NAME = value", then the rows of a returned cursor.
    static void PrintResults(THLVParamValues& AParameters, THLVCursor* AResult)
    {
        for (int32_t i = 0; i < AParameters.Count(); ++i) {
            THLVParamValue* parameter = AParameters.Param(i);
            if (parameter == nullptr || parameter->ParamType() == HLV_PARAM_INPUT)
                continue;
            std::cout << "-- " << StringToUTF8(parameter->Name()) << " = "
                      << (parameter->Null() ? std::string("NULL") : StringToUTF8(parameter->AsString())) << "\n";
        }
        if (AResult != nullptr)
            PrintRows(*AResult);
    }

    // The rows as a table, or with AJson as one line of JSON (numbers and Booleans as such).
    static void PrintRows(THLVCursor& ACursor, bool AJson = false)
    {
        THLVCursorColumns& columns = ACursor.CursorColumns();
        std::vector<String> names;
        for (int32_t i = 0; i < columns.Count(); ++i)
            names.push_back(columns.GetCursorColumn(i)->GetName());
        TSQLDriverRows rows(std::cout, AJson, std::move(names));
        std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(false);
        std::vector<TSQLDriverValue> values(static_cast<size_t>(columns.Count()));
        for (ACursor.First(); !ACursor.EoF(); ACursor.Next()) {
            ACursor.ReadCurrentRow(*row);
            for (int32_t i = 0; i < columns.Count(); ++i) {
                THLVValue& value = *row->Values().Items(columns.GetCursorColumn(i)->SourceColumn()->Position());
                TSQLDriverValue& shown = values[static_cast<size_t>(i)];
                if (value.Null())
                    shown = TSQLDriverValue::Null();
                else if (value.DataType() == HLV_TYPE_BOOLEAN)
                    shown = TSQLDriverValue::OfBoolean(value.AsBoolean(), value.AsString());
                else if (value.DataType() >= HLV_TYPE_SMALLINT && value.DataType() <= HLV_TYPE_BIGINT)
                    shown = TSQLDriverValue::OfInteger(value.AsLargeInt(), value.AsString());
                else if (value.DataType() == HLV_TYPE_FLOAT || value.DataType() == HLV_TYPE_DECIMAL)
                    shown = TSQLDriverValue::OfFloat(value.AsDouble(), value.AsString());
                else
                    shown = TSQLDriverValue::OfText(value.AsString());
            }
            rows.AddRow(values);
        }
        rows.Finish();
    }

    THLVEngineManager& FEngine;
    std::map<std::string, std::unique_ptr<TScriptSession>> FSessions;
    TScriptSession* FCurrent = nullptr;
};

std::string Upper(std::string AText)
{
    for (char& c : AText)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return AText;
}

std::string Trim(const std::string& AText)
{
    const size_t first = AText.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t last = AText.find_last_not_of(" \t\r\n");
    return AText.substr(first, last - first + 1);
}

// A shell line: ".connect USER PASSWORD", ".database NAME" or ".empty TABLE [IGNORE CONSTRAINTS]"; false after an
// error.
bool RunCommand(TScriptRunner& ARunner, const std::string& ALine)
{
    std::istringstream words(ALine);
    std::string command, first, second, third, rest;
    words >> command >> first >> second >> third >> rest;
    std::cout << (command == ".connect" ? command + " " + first : ALine) << "\n";
    if (command == ".connect" && !first.empty())
        return ARunner.Connect(first, second);
    if (command == ".database" && !first.empty())
        return ARunner.UseDatabase(first);
    if (command == ".empty") {
        const bool ignore = Upper(second) == "IGNORE" && Upper(third) == "CONSTRAINTS";
        if (!first.empty() && rest.empty() && (ignore || second.empty()))
            return ARunner.EmptyTable(first, ignore);
        std::cout << "ERROR usage: .empty TABLE [IGNORE CONSTRAINTS]\n";
        return false;
    }
    std::cout << "ERROR unknown command " << command << "\n";
    return false;
}

// Splits the script into statements at ';' outside quotes and comments, and runs each; shell lines start with '.'.
bool RunText(TScriptRunner& ARunner, const std::string& AScript)
{
    bool ok = true;
    std::string current;
    size_t i = 0;
    int depth = 0;
    const size_t n = AScript.size();
    const auto flush = [&] {
        const std::string text = Trim(current);
        current.clear();
        if (text.empty())
            return;
        std::cout << "> " << text << "\n";
        ok = ARunner.Execute(text) && ok;
    };
    while (i < n) {
        const char c = AScript[i];
        if (Trim(current).empty() && c == '.') {
            size_t end = AScript.find('\n', i);
            if (end == std::string::npos)
                end = n;
            current.clear();
            ok = RunCommand(ARunner, Trim(AScript.substr(i, end - i))) && ok;
            i = end;
            continue;
        }
        if (c == '\'' || c == '"') {
            const size_t end = AScript.find(c, i + 1);
            const size_t stop = end == std::string::npos ? n : end + 1;
            current.append(AScript, i, stop - i);
            i = stop;
            continue;
        }
        if (c == '-' && i + 1 < n && AScript[i + 1] == '-') {
            size_t end = AScript.find('\n', i);
            i = end == std::string::npos ? n : end;
            continue;
        }
        if (c == '/' && i + 1 < n && AScript[i + 1] == '*') {
            const size_t end = AScript.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            // Words: BEGIN and CASE open a block whose ';' do not end the statement; END closes one (END IF, END
            // LOOP, END WHILE and END REPEAT close nothing that was counted).
            size_t end = i;
            while (end < n && (std::isalnum(static_cast<unsigned char>(AScript[end])) || AScript[end] == '_'))
                ++end;
            const std::string word = Upper(AScript.substr(i, end - i));
            if (word == "BEGIN" || word == "CASE")
                ++depth;
            else if (word == "END") {
                size_t next = end;
                while (next < n && std::isspace(static_cast<unsigned char>(AScript[next])))
                    ++next;
                size_t stop = next;
                while (stop < n && (std::isalnum(static_cast<unsigned char>(AScript[stop])) || AScript[stop] == '_'))
                    ++stop;
                const std::string following = Upper(AScript.substr(next, stop - next));
                if (following == "CASE") {
                    depth = depth > 0 ? depth - 1 : 0;
                    end = stop;
                } else if (following != "IF" && following != "LOOP" && following != "WHILE" && following != "REPEAT")
                    depth = depth > 0 ? depth - 1 : 0;
            }
            current.append(AScript, i, end - i);
            i = end;
            continue;
        }
        if (c == ';' && depth == 0) {
            flush();
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    flush();
    return ok;
}

} // namespace

int RunScript(int AArgc, char** AArgv, const char* AUsage)
{
    std::string config, user = "Administrator", database, file;
    std::vector<std::string> parameters, statements;
    TStringArray moduleFolders;
    bool json = false;
    for (int i = 2; i < AArgc; ++i) {
        const std::string argument = AArgv[i];
        if (argument == "--config" && i + 1 < AArgc)
            config = AArgv[++i];
        else if (argument == "--param" && i + 1 < AArgc)
            parameters.emplace_back(AArgv[++i]);
        else if (argument == "--execute" && i + 1 < AArgc)
            statements.emplace_back(AArgv[++i]);
        else if (argument == "--json")
            json = true;
        else if (argument == "--module-folder" && i + 1 < AArgc)
            moduleFolders.push_back(UTF8ToString(AArgv[++i]));
        else if (argument == "--user" && i + 1 < AArgc)
            user = AArgv[++i];
        else if (argument == "--database" && i + 1 < AArgc)
            database = AArgv[++i];
        else if (argument.rfind("--", 0) != 0 && file.empty())
            file = argument;
        else
            return SQLDriverUsage(AUsage, false);
    }
    if (config.empty())
        return SQLDriverUsage(AUsage, false);
    std::string script, error;
    if (!ReadSQLDriverScript(statements, file, script, error)) {
        std::cerr << "hlvsql: " << error << "\n";
        return 2;
    }
    // The password never appears on the command line (other users of the machine can read that).
    const char* password = std::getenv("HLVSQL_PASSWORD");
    const std::string loginPassword = password != nullptr ? password : StringToUTF8(HLVDefaultAdministratorPassword);
    bool ok = true;
    try {
        // The folder is made when it does not exist (its parents too); the engine makes its files in it.
        THLVOSFileManager folders;
        if (!folders.CreatePath(UTF8ToString(config))) {
            std::cout << "ERROR Cannot create the folder " << config << "\n";
            return 1;
        }
        THLVEngineManager engine;
        engine.Settings().SetConfigPath(UTF8ToString(config));
        engine.Settings().SetModuleFolders(moduleFolders);
        engine.Open();
        {
            TScriptRunner runner(engine);
            runner.Parameters = parameters;
            runner.Json = json;
            ok = runner.Connect(user, loginPassword);
            if (ok && !database.empty())
                ok = runner.UseDatabase(database);
            if (ok)
                ok = RunText(runner, script);
        }
        engine.Close();
    } catch (const std::exception& error) {
        std::cout << "ERROR " << error.what() << "\n";
        return 1;
    }
    return ok ? 0 : 1;
}
