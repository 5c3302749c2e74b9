// Table cursors in several processes: each process increments one counter record under record locks and
// transactions, retrying when another process changed the record first; the total is exact.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen_session.h"
#include "tests/osprax/ospraxpeoplefixture.h"

using namespace osprax;
using namespace ospraxtest;

namespace {

int32_t SettingOr(const char* AName, int32_t ADefault)
{
    const char* value = std::getenv(AName);
    return value != nullptr ? std::max(1, std::atoi(value)) : ADefault;
}

// Adds 1 to the Age of the only person ACount times.
int IncrementCounter(const std::map<std::string, std::string>& AArguments)
{
    const int32_t count = std::stoi(AArguments.at("COUNT"));
    TDBEngine engine(30);
    // Every read under the table's read lock, so that no process reads a record another one is writing.
    engine.Session->SetStrictChangeDetection(true);
    TOSPRAXDatabaseManager* database = engine.Open(AArguments.at("DIR"));
    auto* cursor = new TOSPRAXCursor(database);
    cursor->SetTableName("people");
    cursor->OpenCursor();
    std::vector<uint8_t> record = NewRecord(cursor);
    int32_t failures = 0;
    for (int32_t done = 0; done < count;) {
        database->StartTransaction(false);
        try {
            cursor->SetToBegin();
            if (cursor->GetNextRecord(record.data()) != 0)
                return 2;
            if (cursor->GetCurrentRecord(record.data(), true) != 0)
                return 3;
            SetInteger(cursor, record, "Age", GetInteger(cursor, record, "Age") + 1);
            cursor->ModifyRecord(record.data());
            database->CommitTransaction(false, true, false);
            ++done;
        } catch (const EOSPRAXEngineError& e) {
            database->RollbackTransaction(false);
            // Another process was faster (changed record), held the record, or kept the table locked longer than
            // the lock time-out on a loaded machine: try again.
            const uint16_t code = e.ErrorCode();
            if (code != OSPRAX_KEYORRECDELETED && code != OSPRAX_RECLOCKFAILED && code != OSPRAX_READLOCK &&
                code != OSPRAX_WRITELOCK && code != OSPRAX_TRANSLOCK)
                throw;
            if (++failures > 100000)
                return 4;
        }
    }
    delete cursor;
    return 0;
}

const TChildScenarioRegistration Counter("cursor-counter", IncrementCounter);

TEST_F(OSPRAXCursorTest, ProcessesIncrementOneCounterExactly)
{
    CreatePeople();
    TOSPRAXCursor* writer = OpenPeople();
    std::vector<uint8_t> record = NewRecord(writer);
    SetInteger(writer, record, "ID", 1);
    SetString(writer, record, "Name", "Counter");
    SetInteger(writer, record, "Age", 0);
    writer->AppendRecord(record.data());
    delete writer;
    // 8 processes; 25 increments each by default (OSPRAX_COUNTER_INCREMENTS=1000 for the long run).
    const int32_t increments = SettingOr("OSPRAX_COUNTER_INCREMENTS", 25);
    std::vector<pid_t> children;
    for (int i = 0; i < 8; ++i) {
        const pid_t pid = StartChild("cursor-counter", {{"DIR", Dir.Path()}, {"COUNT", std::to_string(increments)}});
        ASSERT_NE(pid, 0);
        children.push_back(pid);
    }
    for (pid_t pid : children)
        EXPECT_EQ(WaitChild(pid), 0);
    TOSPRAXCursor* reader = OpenPeople();
    reader->SetToBegin();
    ASSERT_EQ(reader->GetNextRecord(record.data()), 0);
    EXPECT_EQ(GetInteger(reader, record, "Age"), 8 * increments);
    EXPECT_EQ(reader->GetRecordCount(), 1);
}

} // namespace
