// Tests of the ISAM engine's errors: every code's text and name against a golden table, the exception's message and
// context, the 254-character cut, the pending operating-system error (per thread, for one error only) and the names
// of request codes.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_requests.h"

using namespace osprax;

namespace {

// The context every golden text is filled from.
TOSPRAXErrorContext GoldenContext()
{
    // Each field has its own distinct value, so a text that takes the wrong field, such as the
    // table for the index, differs from the golden text. The three numbers differ for the same
    // reason.
    return {.RemoteName = "REMOTE",
            .UserName = "USER",
            .DatabaseName = "DB",
            .TableName = "TBL",
            .FieldName = "FLD",
            .IndexName = "IDX",
            .Message = "MSG",
            .ProcedureName = "PROC",
            .EventName = "EVT",
            .Line = 3,
            .Column = 12,
            .SessionID = 77};
}

// Turns the throw into a return value: the exception is caught by reference and copied out, so
// callers can inspect it after the handler has ended, or raise another error while still holding
// it.
EOSPRAXEngineError Raise(TOSPRAXEngineManager& AManager, uint16_t ACode, const TOSPRAXErrorContext& AContext)
{
    try {
        AManager.RaiseError(ACode, AContext);
    } catch (const EOSPRAXEngineError& e) {
        return e;
    }
    // Reached only when nothing was thrown. ADD_FAILURE records the failure and goes on, since the
    // fatal gtest macros can't be used in a function that returns a value.
    ADD_FAILURE() << "RaiseError returned";
    return EOSPRAXEngineError(0, {});
}

} // namespace

TEST(OSPRAXEngineErrors, GoldenTextsAndNames)
{
    std::ifstream golden(std::string(CVN_TEST_DATA_DIR) + "/ospraxen_error_texts.txt");
    // Fatal on purpose: without the file the loop would run zero times and check no text.
    ASSERT_TRUE(golden.good());
    TOSPRAXEngineManager manager;
    std::string line;
    int count = 0;
    while (std::getline(golden, line)) {
        // A row is code|name|text, split at the first two bars only, so a later bar stays in the
        // text. For "7|AB|x y", bar1 is 1 and bar2 is 4; the name is the 2 characters from
        // position 2 and the text starts at position 5.
        const size_t bar1 = line.find('|');
        const size_t bar2 = line.find('|', bar1 + 1);
        const auto code = static_cast<uint16_t>(std::stoi(line.substr(0, bar1)));
        const std::string name = line.substr(bar1 + 1, bar2 - bar1 - 1);
        const std::string text = line.substr(bar2 + 1);
        // An OS error number pending for the error: 13 fills the "%u" of 11047.
        errno = EACCES;
        // Repeated for each row, because the raise below uses up the pending number.
        manager.OSError();
        const EOSPRAXEngineError e = Raise(manager, code, GoldenContext());
        EXPECT_EQ(e.ErrorText(), text) << code;
        EXPECT_EQ(std::string(e.what()), "OSPRAX Engine Error # " + std::to_string(code) + " " + text) << code;
        EXPECT_EQ(TOSPRAXEngineManager::TranslateErrorConstant(code), name) << code;
        // Only the code is passed here, so the names in the text come from the context the manager
        // kept from the raise above. This check must stay after Raise.
        EXPECT_EQ(manager.GetErrorString(code), text) << code;
        ++count;
    }
    // Catches rows that were lost or added, which the checks on single rows can't notice.
    EXPECT_EQ(count, 116);
}

TEST(OSPRAXEngineErrors, ExceptionCarriesItsContext)
{
    TOSPRAXEngineManager manager;
    // Fields left out of the initializer keep their defaults, so only the two names this text
    // needs are given.
    const EOSPRAXEngineError e = Raise(manager, OSPRAX_KEYVIOL, {.TableName = "customer", .IndexName = "ByName"});
    EXPECT_EQ(e.ErrorCode(), OSPRAX_KEYVIOL);
    EXPECT_EQ(e.ErrorText(), "Duplicate key found in the index 'ByName' of the table 'customer'");
    EXPECT_EQ(e.ErrorTableName(), "customer");
    EXPECT_EQ(e.ErrorIndexName(), "ByName");
    EXPECT_EQ(TOSPRAXEngineManager::ConvertExceptionToCode(e), OSPRAX_KEYVIOL);
    // An exception that isn't the engine's own has no engine code and is reported as 11047.
    EXPECT_EQ(TOSPRAXEngineManager::ConvertExceptionToCode(std::runtime_error("x")), 11047);

    try {
        manager.RaiseError(OSPRAX_SQLPARSE, "", "", "", "", "", "", "Expected FROM", "", "", 3, 12, 0);
    } catch (const EOSPRAXEngineError& sql) {
        EXPECT_STREQ(sql.what(), "OSPRAX Engine Error # 11949 SQL parsing error - Expected FROM at line 3, column 12");
        EXPECT_EQ(sql.ErrorLine(), 3);
        EXPECT_EQ(sql.ErrorColumn(), 12);
    }
    // The manager still holds the number and context after the exception has been handled.
    EXPECT_EQ(manager.LastErrorNumber(), OSPRAX_SQLPARSE);
    EXPECT_EQ(manager.LastErrorContext().Message, "Expected FROM");

    // The exception keeps its own copy when a later error replaces the manager's context.
    Raise(manager, OSPRAX_BOF, {.TableName = "other"});
    EXPECT_EQ(e.ErrorTableName(), "customer");
}

TEST(OSPRAXEngineErrors, UnknownCodesAndNames)
{
    TOSPRAXEngineManager manager;
    // Texts and names are looked up separately: 11284 has a name but only the fallback text, while
    // 11300 has no name and gives an empty string.
    EXPECT_EQ(manager.GetErrorString(11284), "An unknown error occurred");
    EXPECT_EQ(TOSPRAXEngineManager::TranslateErrorConstant(11284), "OSPRAX_REMOTECALLBACK");
    EXPECT_EQ(TOSPRAXEngineManager::TranslateErrorConstant(11300), "");
    EXPECT_EQ(TOSPRAXEngineManager::TranslateErrorConstant(0), "OSPRAX_NONE");
    // An unknown code is still raised, and its number is kept in the message.
    EXPECT_STREQ(Raise(manager, 4242, {}).what(), "OSPRAX Engine Error # 4242 An unknown error occurred");
}

TEST(OSPRAXEngineErrors, LongTextsAreCutAt254Characters)
{
    TOSPRAXEngineManager manager;
    const std::string table(300, 'x');
    const EOSPRAXEngineError e = Raise(manager, OSPRAX_HEADERCORRUPT, {.TableName = table});
    EXPECT_EQ(e.ErrorText().size(), 254u);
    // The words before the name take 41 characters, so 213 of the 300 x's fit and the closing
    // quote is cut off.
    EXPECT_EQ(e.ErrorText(), ("Header information corrupt in the table '" + table).substr(0, 254));
    // Room for 254 characters and the terminating zero.
    char buffer[255];
    manager.GetErrorString(OSPRAX_HEADERCORRUPT, buffer);
    EXPECT_EQ(std::string(buffer), e.ErrorText());
}

TEST(OSPRAXEngineErrors, PendingOSErrorReachesOneErrorOfItsThread)
{
    TOSPRAXEngineManager manager;
    TOSPRAXFile* file = nullptr;
    bool markedReadOnly = false;
    bool readOnly = false;
    // A failed open returns the engine code negated and leaves the system's error number pending
    // for the next raise on this thread.
    EXPECT_EQ(manager.OpenFile("/nonexistent-osprax-dir/missing.dat", false, file, markedReadOnly, readOnly, false,
                               false, false),
              -OSPRAX_OSENOENT);
    EXPECT_EQ(Raise(manager, OSPRAX_OSENOENT, {.TableName = "missing"}).OSErrorCode(), ENOENT);
    // Raising takes the pending number but records it as the last one, so it can still be read
    // here. The second raise finds nothing pending and carries 0.
    EXPECT_EQ(manager.LastOSErrorNumber(), ENOENT);
    EXPECT_EQ(Raise(manager, OSPRAX_OSENOENT, {}).OSErrorCode(), 0);

    // A number left pending by one thread does not reach another thread's error.
    errno = EACCES;
    // OSError maps errno to an engine code and also keeps the raw number pending for the calling
    // thread.
    EXPECT_EQ(manager.OSError(), OSPRAX_OSEACCES);
    manager.SetSocketErrorNumber(104);
    std::thread other([&] { EXPECT_EQ(Raise(manager, OSPRAX_REMOTECOMMLOST, {}).OSErrorCode(), 0); });
    // Joining first makes the other thread's raise happen before this thread's, so the checks
    // below also show that it didn't use up the numbers pending here.
    other.join();
    const EOSPRAXEngineError mine = Raise(manager, OSPRAX_REMOTECOMMLOST, {.RemoteName = "host"});
    EXPECT_EQ(mine.OSErrorCode(), EACCES);
    EXPECT_EQ(mine.SocketErrorCode(), 104);
}

TEST(OSPRAXEngineErrors, RequestNames)
{
    EXPECT_EQ(TOSPRAXEngineManager::TranslateRequestConstant(REQUEST_PING), "REQUEST_PING");
    EXPECT_EQ(TOSPRAXEngineManager::TranslateRequestConstant(1251), "REQUEST_PROCEDURE");
    EXPECT_EQ(TOSPRAXEngineManager::TranslateRequestConstant(1260), "");
    EXPECT_EQ(TOSPRAXEngineManager::TranslateRequestConstant(840), "");
    EXPECT_EQ(TOSPRAXEngineManager::TranslateRequestConstant(0), "REQUEST_CONNECTPARAMS");
    EXPECT_EQ(TOSPRAXEngineManager::TranslateRequestConstant(1360), "REQUEST_DELETERECORDBLOCK");
    int named = 0;
    // The counter is an int because a uint16_t would wrap from 65535 to 0 and the loop would never
    // end.
    for (int code = 0; code <= 65535; ++code)
        if (!TOSPRAXEngineManager::TranslateRequestConstant(static_cast<uint16_t>(code)).empty())
            ++named;
    // The sweep over the whole 16-bit range finds a name added or dropped at codes not checked
    // above.
    EXPECT_EQ(named, 153);
}
