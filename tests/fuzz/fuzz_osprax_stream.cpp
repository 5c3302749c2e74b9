// Fuzz target: a cursor stream loaded into a table of the in-memory database (ID Integer, Name String 20, Amount
// Float, Notes memo, the primary index on ID). The first byte picks the mode (0 to 2); the rest is the stream, with a
// valid head (signature, version, field entries) put in front when the second byte is even, so that the rows get
// fuzzed too. A load either works or fails with an engine error; anything else is a fault. The table is emptied
// after each input.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/storage/ospraxen.h"
#include "osprax/storage/ospraxen_session.h"
#include "tests/osprax/ospraxdbtesthelpers.h"

using namespace osprax;

namespace {

struct TTarget {
    ospraxtest::TDBEngine Engine;
    TOSPRAXCursor* Cursor = nullptr;
    std::vector<uint8_t> Head;

    TTarget()
    {
        TOSPRAXDatabaseManager* memory = Engine.Session->OpenDatabase("Memory", "", false, false, false);
        Cursor = new TOSPRAXCursor(memory);
        Cursor->SetTableName("fuzzstream");
        Cursor->SetExclusive(true);
        TOSPRAXFieldDefinitions fields(4);
        const char* names[] = {"ID", "Name", "Amount", "Notes"};
        const uint8_t types[] = {fdtInteger, fdtString, fdtFloat, fdtBlob};
        for (size_t i = 0; i < fields.size(); ++i) {
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
            fields[i].FieldName = names[i];
            fields[i].DataType = types[i];
        }
        fields[1].Length = 20;
        fields[3].SubType = fstMemo;
        TOSPRAXIndexDefinitions indexes{};
        indexes[0].KeyFieldCount = 1;
        indexes[0].KeyFields[0] = 1;
        indexes[0].KeyUnique = true;
        indexes[IndexDefinitionSlots - 1] = TOSPRAXIndexDefinition::EmptyText();
        Cursor->CreateTable({}, true, fields, 0, indexes, true);
        if (!Cursor->IsOpen())
            Cursor->OpenCursor();
        // The head of an empty table's stream: everything up to the first row.
        Cursor->SaveToStream(Head, 0, false);
    }
};

TTarget& Target()
{
    static TTarget* target = new TTarget;
    return *target;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 2 || ASize > 1 << 16)
        return 0;
    TTarget& target = Target();
    const uint8_t mode = AData[0] % 3;
    std::vector<uint8_t> stream;
    if (AData[1] % 2 == 0)
        stream = target.Head;
    stream.insert(stream.end(), AData + 2, AData + ASize);
    try {
        target.Cursor->LoadFromStream(stream.data(), stream.size(), mode, false, false);
    } catch (const EOSPRAXEngineError&) {
    }
    try {
        target.Cursor->EmptyTable();
    } catch (const EOSPRAXEngineError&) {
    }
    return 0;
}
