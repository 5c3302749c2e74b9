// The script component: a script with parameters run through a session's database component (and the dataset over
// the cursor it returns), the text and preparation rules, and the debugger driven through the component with its
// notifications arriving on the engine's debug thread.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "hlv/components/hlvcomps.h"
#include "hlv/components/hlvcomps_database.h"
#include "hlv/components/hlvcomps_engine.h"
#include "hlv/components/hlvcomps_session.h"
#include "hlv/components/hlvscriptcomp.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "tests/hlv/hlvstoragetest.h"

using namespace hlv;
using hlvtest::TTempDir;

namespace {

std::string Utf8(const String& AText) { return StringToUTF8(AText); }

// An engine over a temporary folder, a logged-in session and a database component "Sales" with a table of items.
struct TScriptComponents {
    TScriptComponents()
    {
        THLVLocalSessionManager::ResetLoginFailures();
        THLVEngineInstance& instance = Engine->Instance();
        instance.SetConfigPath(UTF8ToString(Dir.Path()));
        instance.SetTempTablesPath(UTF8ToString(Dir.Path()));
        Session = std::make_unique<THLVSession>();
        Session->SetSessionName(u"Scripts");
        Session->SetLoginUser(u"Administrator");
        Session->SetLoginPassword(HLVDefaultAdministratorPassword);
        Config = std::make_unique<THLVDatabase>(Session.get());
        Config->SetDatabaseName(u"Config");
        Config->SetDatabase(u"Configuration");
        Config->Execute(u"CREATE DATABASE Sales PATH '" + UTF8ToString(Dir.Path()) + u"/Sales'");
        Sales = std::make_unique<THLVDatabase>(Session.get());
        Sales->SetDatabaseName(u"SalesDb");
        Sales->SetDatabase(u"Sales");
        Sales->Execute(u"CREATE TABLE Items (ID INTEGER, Name VARCHAR(20), Qty INTEGER, PRIMARY KEY (ID))");
        Sales->Execute(u"INSERT INTO Items VALUES (1, 'bolt', 5), (2, 'nut', 20), (3, 'gear', 30)");
    }
    ~TScriptComponents()
    {
        Sales.reset();
        Config.reset();
        Session.reset();
        HLVComponentsFinalize();
        Engine.reset();
    }
    TTempDir Dir;
    std::unique_ptr<THLVEngine> Engine = std::make_unique<THLVEngine>();
    std::unique_ptr<THLVSession> Session;
    std::unique_ptr<THLVDatabase> Config;
    std::unique_ptr<THLVDatabase> Sales;
};

std::string ErrorOf(const std::function<void()>& ARoutine)
{
    try {
        ARoutine();
    } catch (const EHLVError& error) {
        return std::to_string(error.ErrorCode()) + " " + Utf8(error.ErrorMsg());
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// What the debug thread reports through the component, waited for by the test's thread.
struct TDebugLog {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<int32_t> Lines;
    std::vector<std::string> Errors;
    int32_t Completions = 0;

    void Attach(THLVScript& AScript)
    {
        AScript.SetOnDebugNotification([this](THLVScript*, int32_t ALine, EHLVError* AError) {
            std::lock_guard<std::mutex> lock(Lock);
            Lines.push_back(ALine);
            if (AError != nullptr)
                Errors.push_back(std::to_string(AError->ErrorCode()) + " " + Utf8(AError->ErrorMsg()));
            Changed.notify_all();
        });
        AScript.SetOnDebugCompletion([this](THLVScript*) {
            std::lock_guard<std::mutex> lock(Lock);
            ++Completions;
            Changed.notify_all();
        });
    }
    // The line of the ACount-th pause (0 when it does not come).
    int32_t WaitPause(size_t ACount)
    {
        std::unique_lock<std::mutex> lock(Lock);
        if (!Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Lines.size() >= ACount; }))
            return 0;
        return Lines[ACount - 1];
    }
    bool WaitCompletion(int32_t ACount)
    {
        std::unique_lock<std::mutex> lock(Lock);
        return Changed.wait_for(lock, std::chrono::seconds(10), [&] { return Completions >= ACount; });
    }
};

const char16_t* const ReturnScript = u"SCRIPT (IN Least INTEGER, OUT Total INTEGER)\n"
                                     u"BEGIN\n"
                                     u"  DECLARE C CURSOR WITH RETURN FOR S;\n"
                                     u"  EXECUTE IMMEDIATE 'SELECT SUM(Qty) INTO ? FROM Items WHERE Qty > ?' "
                                     u"USING Total, Least;\n"
                                     u"  PREPARE S FROM 'SELECT ID, Name FROM Items WHERE Qty > ? ORDER BY ID';\n"
                                     u"  OPEN C USING Least;\n"
                                     u"END";

} // namespace

TEST(HLVScriptComponent, RunsAScriptWithParametersAndOpensOverItsResult)
{
    TScriptComponents c;
    THLVScript script(c.Sales.get());
    int prepares = 0;
    int unprepares = 0;
    script.SetAfterPrepare([&](THLVScript* ASender) {
        EXPECT_EQ(ASender, &script);
        ++prepares;
    });
    script.SetAfterUnPrepare([&](THLVScript*) { ++unprepares; });
    script.SetSQL(ReturnScript);
    script.Prepare();
    ASSERT_EQ(script.ParamCount(), 2);
    EXPECT_EQ(Utf8(script.Params()[0].Name()), "Least");
    EXPECT_EQ(script.Params()[1].ParamType(), ptOutput);
    script.ParamByName(u"Least").SetAsInteger(10);

    // The same text with surrounding spaces and line breaks keeps the preparation and the parameters.
    script.SetSQL(String(u"\r\n  ") + ReturnScript + u"  \n");
    EXPECT_TRUE(script.Prepared());
    EXPECT_EQ(script.ParamByName(u"Least").AsInteger(), 10);

    script.ExecScript();
    ASSERT_TRUE(script.Active());
    EXPECT_EQ(script.ParamByName(u"Total").AsInteger(), 50);
    EXPECT_GE(script.ExecutionTime(), 0.0);
    std::vector<std::string> names;
    for (script.First(); !script.Eof(); script.Next())
        names.push_back(Utf8(script.FieldByName(u"Name").AsString()));
    EXPECT_EQ(names, (std::vector<std::string>{"nut", "gear"}));

    // Closing unprepares; opening like any dataset runs it again (new parameter value).
    script.CloseDataSet();
    EXPECT_FALSE(script.Prepared());
    EXPECT_EQ(unprepares, 1);
    script.ParamByName(u"Least").SetAsInteger(25);
    script.Open();
    EXPECT_EQ(script.RecordCount(), 1);
    EXPECT_EQ(script.ParamByName(u"Total").AsInteger(), 30);
    EXPECT_EQ(prepares, 2);

    // A new text closes, unprepares and drops the parameters; a script without a result cursor leaves it closed.
    script.SetSQL(u"SCRIPT (OUT N INTEGER) BEGIN EXECUTE IMMEDIATE 'SELECT COUNT(*) INTO ? FROM Items' USING N; END");
    EXPECT_FALSE(script.Active());
    EXPECT_EQ(script.ParamCount(), 0);
    script.ExecScript();
    EXPECT_FALSE(script.Active());
    EXPECT_EQ(script.ParamByName(u"N").AsInteger(), 3);

    // CopyParams on an unprepared script without parameters prepares only for the copy.
    script.CloseDataSet();
    script.Params().Clear();
    TParams copy;
    script.CopyParams(copy);
    EXPECT_EQ(copy.Count(), 1);
    EXPECT_FALSE(script.Prepared());
}

TEST(HLVScriptComponent, EmptyTextsErrorsAndConvertSQL)
{
    TScriptComponents c;
    THLVScript script(c.Sales.get());
    // Prepare wraps the database error (9999); ExecScript raises it plain.
    EXPECT_EQ(ErrorOf([&] { script.Prepare(); }), "9999 No SQL script specified");
    EXPECT_FALSE(script.Prepared());
    try {
        script.ExecScript();
        ADD_FAILURE() << "ExecScript ran an empty script";
    } catch (const EHLVError&) {
        ADD_FAILURE() << "the plain database error was wrapped";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "No SQL script specified");
    }
    // Breakpoints need a prepared script, the debugger's commands a debug run.
    EXPECT_EQ(ErrorOf([&] { script.SetBreakpoint(1); }), "Script has not been prepared");
    EXPECT_EQ(ErrorOf([&] { script.Resume(); }), "Script is not currently being debugged");
    // An engine error keeps its code and place.
    script.SetSQL(u"SCRIPT BEGIN\n  DECLARE X INTEGER;\n  SET X = 'text';\nEND");
    const std::string error = ErrorOf([&] { script.ExecScript(); });
    EXPECT_EQ(error.substr(0, 46), "700 An error was found in the script at line 3") << error;

    script.SetSQL(u"SELECT 1; ;INSERT INTO Items VALUES (4, 'x;y', 1)");
    script.ConvertSQL(2);
    EXPECT_EQ(Utf8(script.SQL()), "SCRIPT ()\nBEGIN\n"
                                  "  EXECUTE IMMEDIATE 'SELECT 1';\n"
                                  "  EXECUTE IMMEDIATE 'INSERT INTO Items VALUES (4, ''x;y'', 1)';\n"
                                  "END");
    script.ExecScript();
    EXPECT_EQ(c.Sales->Execute(u"DELETE FROM Items WHERE Name = 'x;y'"), 1);
}

TEST(HLVScriptComponent, DebuggerThroughTheComponent)
{
    TScriptComponents c;
    THLVScript script(c.Sales.get());
    TDebugLog log;
    log.Attach(script);
    script.SetSQL(u"SCRIPT (IN N INTEGER, OUT R VARCHAR(20))\n" // 1
                  u"BEGIN\n"                                    // 2
                  u"  DECLARE I INTEGER DEFAULT 0;\n"           // 3
                  u"  -- S is declared with its cursor\n"        // 4
                  u"  DECLARE C CURSOR WITH RETURN FOR S;\n"    // 5
                  u"  WHILE I < N DO\n"                         // 6
                  u"    SET I = I + 1;\n"                       // 7
                  u"    IF I > 100 THEN EXECUTE IMMEDIATE 'DELETE FROM Missing'; END IF;\n" // 8
                  u"  END WHILE;\n"                             // 9
                  u"  SET R = 'done ' || CAST(I AS VARCHAR(3));\n" // 10
                  u"  PREPARE S FROM 'SELECT ID FROM Items';\n" // 11
                  u"  OPEN C;\n"                                // 12
                  u"END");
    script.Prepare();
    EXPECT_TRUE(script.SetBreakpoint(7));
    EXPECT_TRUE(script.BreakpointSet(7));
    script.ParamByName(u"N").SetAsInteger(2);

    script.StartDebugScript();
    EXPECT_TRUE(script.Debugging());
    ASSERT_EQ(log.WaitPause(1), 7);
    EXPECT_TRUE(script.Paused());
    TStringArray names;
    script.GetDebugVariableNames(names);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(Utf8(names[0]), "N");
    THLVDebugVariable i = script.GetDebugVariable(u"I");
    EXPECT_EQ(i.VariableType, vtSimple);
    EXPECT_EQ(Utf8(i.Value), "0");
    EXPECT_EQ(i.Line, 3);
    EXPECT_EQ(script.GetDebugVariable(u"S").VariableType, vtStatement);

    script.StepOver();
    EXPECT_EQ(log.WaitPause(2), 8);
    script.Resume();
    EXPECT_EQ(log.WaitPause(3), 7);
    EXPECT_EQ(Utf8(script.GetDebugVariable(u"I").Value), "1");
    EXPECT_TRUE(script.RemoveBreakpoint(7));
    script.Resume();
    ASSERT_TRUE(log.WaitCompletion(1));
    EXPECT_FALSE(script.Debugging());
    EXPECT_FALSE(script.Stopped());
    // The run completed: its result opens the dataset and its output parameters come back.
    ASSERT_TRUE(script.EndDebugScript());
    EXPECT_TRUE(script.Active());
    EXPECT_EQ(script.RecordCount(), 3);
    EXPECT_EQ(Utf8(script.ParamByName(u"R").AsString()), "done 2");
    script.Close();

    // Stop ends a paused run; EndDebugScript then opens nothing.
    script.Prepare();
    script.SetBreakpoint(10);
    script.StartDebugScript();
    ASSERT_EQ(log.WaitPause(4), 10);
    script.Stop();
    ASSERT_TRUE(log.WaitCompletion(2));
    EXPECT_TRUE(script.Stopped());
    EXPECT_FALSE(script.EndDebugScript());
    EXPECT_FALSE(script.Active());
    EXPECT_EQ(ErrorOf([&] { script.StepOver(); }), "Script is not currently being debugged");

    // With PauseOnExceptions an engine error pauses the run and reaches the handler as an EHLVError (freed after
    // the call, so the handler keeps only what it copied).
    script.RemoveBreakpoint(10);
    script.SetPauseOnExceptions(true);
    script.ParamByName(u"N").SetAsInteger(200);
    script.StartDebugScript();
    EXPECT_EQ(log.WaitPause(5), 8);
    {
        std::lock_guard<std::mutex> lock(log.Lock);
        ASSERT_EQ(log.Errors.size(), 1u);
        EXPECT_NE(log.Errors[0].find("Missing"), std::string::npos) << log.Errors[0];
    }
    EXPECT_TRUE(script.Paused());
    script.Stop();
    ASSERT_TRUE(log.WaitCompletion(3));
    EXPECT_TRUE(script.Stopped());
    EXPECT_FALSE(script.Paused());

    // An error raised by RAISE pauses at no statement; with PauseOnExceptions on it still reaches the handler when
    // it ends the run.
    script.SetSQL(u"SCRIPT BEGIN\n  RAISE ERROR CODE 10001 MESSAGE 'too many';\nEND");
    script.StartDebugScript();
    ASSERT_TRUE(log.WaitCompletion(4));
    {
        std::lock_guard<std::mutex> lock(log.Lock);
        ASSERT_EQ(log.Errors.size(), 2u);
        EXPECT_EQ(log.Errors[1], "10001 too many");
    }
    EXPECT_TRUE(script.Stopped());
    EXPECT_FALSE(script.Debugging());
}
