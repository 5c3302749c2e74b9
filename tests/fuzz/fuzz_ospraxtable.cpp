// Fuzz target: an ISAM table's data, index and BLOB files from one input (two Int32 sizes, then the files) in the
// in-memory store, opened and read whole (records, index pages, BLOB values, header checks); only engine errors out.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <unordered_set>

#include "tests/osprax/ospraxtablefixture.h"

using namespace osprax;

namespace {

// Writes the three parts of the input as files of one table, opens the table, then reads its
// records, its index pages and its file headers. The engine manager is built on the first call and
// never deleted, so every input shares it and reuses the same three file names.
TOSPRAXEngineManager& Manager()
{
    static TOSPRAXEngineManager* manager = [] {
        auto* result = new TOSPRAXEngineManager;
        result->Initialize("osprax.lck");
        return result;
    }();
    return *manager;
}

// An empty part still creates its file, with no bytes written. When no handle is given, the part
// is left out without an error and the run goes on.
void PutMemoryFile(const std::string& AName, const uint8_t* AData, size_t ASize)
{
    TOSPRAXFile* file = nullptr;
    const int32_t handle = Manager().CreateFile(AName, true, file, false, false);
    if (handle <= 0)
        return;
    if (ASize > 0)
        file->Write(handle, AData, static_cast<int32_t>(ASize));
    Manager().CloseFile(file, true, handle);
}

void ReadRecordsAndBlobs(ospraxtest::TTestTable& ATable)
{
    TOSPRAXDataFile& data = *ATable.Data;
    for (int32_t n = 1; n <= data.IOBlocksUsed(); ++n) {
        const std::vector<uint8_t> record = ATable.ReadRecord(n);
        // Only active records are hashed and have their BLOB fields loaded.
        if (record[0] != rsActive)
            continue;
        (void)data.CalcRecordHash(record.data());
        for (uint16_t i = 1; i <= data.GetFieldCount(); ++i) {
            const TOSPRAXFieldDefinition& field = *data.GetFieldDefinitionByPos(i);
            if (field.DataType != fdtBlob)
                continue;
            try {
                (void)ATable.GetBlob(record, field);
            } catch (const std::runtime_error&) {
                // A signature that differs from the record's: nothing was loaded.
            }
        }
    }
}

void ReadIndexPages(ospraxtest::TTestTable& ATable)
{
    TOSPRAXIndexFile& index = *ATable.Index;
    std::vector<uint8_t> packed(static_cast<size_t>(index.IOBlockSize()));
    std::vector<uint8_t> positions;
    for (uint8_t pos = 0; pos <= index.GetIndexCount(); ++pos)
        positions.push_back(pos);
    // The text index has a position of its own, so it is added after the counted ones.
    positions.push_back(TextIndexPos);
    for (uint8_t pos : positions) {
        // Kept per index position, so a page reached from two indexes is read once under each.
        std::unordered_set<int32_t> seen;
        std::deque<int32_t> pending;
        if (index.GetRootPageNumber(pos) != 0)
            pending.push_back(index.GetRootPageNumber(pos));
        while (!pending.empty()) {
            const int32_t number = pending.front();
            pending.pop_front();
            // Page numbers come from the input, so they may be out of range or form a cycle. If
            // page 3 names itself as a child, 3 is queued again, the second insert fails and the
            // walk still ends.
            if (number < 1 || number > index.IOBlocksUsed() || !seen.insert(number).second)
                continue;
            TOSPRAXBuffer* buffer = nullptr;
            index.GetBuffer(nullptr, pos, number, false, 0, buffer);
            auto* page = static_cast<TOSPRAXPage*>(buffer);
            try {
                // Keys count from 1; on a node page the record number of a key is taken as the
                // number of a child page.
                for (int32_t k = 1; k <= page->GetNumberOfKeys(); ++k)
                    if (page->IsNode())
                        pending.push_back(page->GetRecordNumber(k));
                (void)page->PageDataOverflowed();
                (void)page->GetTotalLowerKeyCount();
                page->Write(packed.data());
            } catch (...) {
                // The buffer goes back before the error travels on, or the page would stay held.
                // The error ends the walk of the remaining indexes too.
                index.PutBuffer(page);
                throw;
            }
            index.PutBuffer(page);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 8)
        return 0;
    // A negative size turns into a huge unsigned one, which the check against the rest refuses.
    const uint32_t dataSize = static_cast<uint32_t>(GetLEInt32(AData));
    const uint32_t indexSize = static_cast<uint32_t>(GetLEInt32(AData + 4));
    const size_t rest = ASize - 8;
    // The subtraction runs only when dataSize fits, so it cannot wrap. With 100 bytes after the
    // sizes, 60 and 30 leave 10 for the BLOB file, while 60 and 41 are refused.
    if (dataSize > rest || indexSize > rest - dataSize)
        return 0;
    PutMemoryFile("fuzz.dat", AData + 8, dataSize);
    PutMemoryFile("fuzz.idx", AData + 8 + dataSize, indexSize);
    PutMemoryFile("fuzz.blb", AData + 8 + dataSize + indexSize, rest - dataSize - indexSize);
    ospraxtest::TTestTable table(&Manager(), "fuzz", true);
    table.AddPassword("fuzz");
    try {
        table.Open(false);
    } catch (const EOSPRAXEngineError&) {
        return 0;
    }
    // Each pass has its own try block, so an engine error in the records still lets the index
    // pages and headers be read.
    try {
        ReadRecordsAndBlobs(table);
    } catch (const EOSPRAXEngineError&) {
    }
    try {
        ReadIndexPages(table);
    } catch (const EOSPRAXEngineError&) {
    }
    for (TOSPRAXBufferedFile* file : table.Files()) {
        if (!file->IsOpen())
            continue;
        try {
            file->CheckHeader();
        } catch (const EOSPRAXEngineError&) {
        }
    }
    table.CloseFiles();
    return 0;
}
