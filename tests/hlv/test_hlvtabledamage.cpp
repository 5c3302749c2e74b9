// Damaged table files: a table with rows, deleted rows, BLOB chains and published-update entries is damaged at
// random places (bytes, whole Integer fields set to edge values, files cut short) and then opened, read whole and
// verified. Every damage must end in an engine error or in values read, never in a crash or a wild allocation.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

namespace hlv {

using hlvtest::NewTable;
using hlvtest::TOpenTable;
using hlvtest::TTableEnvironment;
using hlvtest::TTempDir;

namespace {

TBytes ReadFile(const std::string& AName)
{
    std::ifstream in(AName, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& AName, const TBytes& ABytes)
{
    std::ofstream out(AName, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

// Opens the table, reads every row with its BLOB value, every published-update entry, and verifies each file.
void ReadWhole(TTableEnvironment& AEnvironment, THLVBaseTable& ATable)
{
    TOpenTable open(AEnvironment, ATable, false);
    THLVRowsetManager& rows = *open.Rows();
    for (int32_t number = 1; number <= rows.LastNumber(); ++number) {
        bool changes = false;
        open.Navigator->GotoNumber(number, 0, changes);
        THLVRowValues& values = open.Navigator->RowValues();
        for (int32_t i = 0; i < values.Count(); ++i)
            (void)values.Items(i)->AsString();
    }
    THLVPublishedUpdatesManager& log = *open.Manager->GetPublishedUpdatesManager();
    THLVMemoryStream entry(-1);
    for (int32_t block = 1; block <= log.LastNumber();)
        log.ReadStream(block, entry);
    bool found = false;
    rows.Verify(found, false);
    open.Blobs()->Verify(found, false);
    log.Verify(found, false);
}

} // namespace

TEST(HLVTableDamage, DamagedFilesAreEngineErrors)
{
    TTempDir dir;
    auto table = NewTable(u"Worn", true);
    table->SetBlobBlockSize(512);
    table->SetPublishBlockSize(512);
    table->SetIsPublished(true);
    {
        TTableEnvironment env(dir.Path());
        TOpenTable open(env, *table);
        for (int32_t i = 1; i <= 12; ++i) {
            const TBytes notes(static_cast<size_t>(i * 150), static_cast<uint8_t>(i));
            open.Insert(u"row" + IntegerToStr(i), i, i % 3 == 0 ? nullptr : &notes);
        }
        int32_t counter = 0;
        open.Navigator->Delete(open.Navigator->RowValues(), 4, counter);
        open.Navigator->Delete(open.Navigator->RowValues(), 9, counter);
        THLVPublishedUpdatesManager& log = *open.Manager->GetPublishedUpdatesManager();
        for (int32_t i = 1; i <= 4; ++i) {
            THLVMemoryStream entry(-1);
            entry.SetSize(i * 400);
            log.WriteStream(entry);
        }
        open.Manager->Write(true);
        TTableEnvironment check(dir.Path());
        ReadWhole(check, *table);
    }
    const std::vector<std::string> names = {dir.Native("Worn.HLVTbl"), dir.Native("Worn.HLVBlb"),
                                            dir.Native("Worn.HLVPbl")};
    std::vector<TBytes> originals;
    for (const std::string& name : names)
        originals.push_back(ReadFile(name));

    std::mt19937 random(20261214);
    const int32_t edges[] = {0, 1, -1, 2, 255, 65535, INT32_MAX, INT32_MIN, 1000000000};
    int engineErrors = 0;
    TTableEnvironment env(dir.Path());
    for (int round = 0; round < 200; ++round) {
        const size_t file = random() % names.size();
        TBytes damaged = originals[file];
        const int kind = static_cast<int>(random() % 4);
        // Headers and buffer headers hold the numbers that matter: damage near them more often than not.
        const size_t limit = random() % 2 == 0 ? std::min<size_t>(damaged.size(), 128) : damaged.size();
        const size_t offset = random() % limit;
        if (kind == 0)
            damaged[offset] = static_cast<uint8_t>(random());
        else if (kind == 1 && offset + 4 <= damaged.size()) {
            const int32_t value = edges[random() % std::size(edges)];
            std::memcpy(damaged.data() + offset, &value, 4);
        } else if (kind == 2)
            damaged.resize(offset);
        else {
            // A buffer's own header: the 4-byte fields after its start.
            const size_t header = file == 1 ? 4096 : 16384;
            const size_t bufferSize = file == 0 ? static_cast<size_t>(table->RowsetRowSize()) : 512;
            if (damaged.size() >= header + bufferSize) {
                const size_t field =
                    header + (random() % ((damaged.size() - header) / bufferSize)) * bufferSize + random() % 18;
                const int32_t value = edges[random() % std::size(edges)];
                if (field + 4 <= damaged.size())
                    std::memcpy(damaged.data() + field, &value, 4);
            }
        }
        WriteFile(names[file], damaged);
        try {
            ReadWhole(env, *table);
        } catch (const EHLVException&) {
            ++engineErrors;
        }
        WriteFile(names[file], originals[file]);
    }
    // Most damage is noticed; what is not read back as values.
    EXPECT_GT(engineErrors, 50);
}

} // namespace hlv
