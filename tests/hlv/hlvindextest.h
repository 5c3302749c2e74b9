// Helpers of the index tests: a table over real files with indexes of chosen layouts, key values built from plain
// fields, and a check of the tree invariants (order, parent entries, leaf links, counters).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "hlv/storage/hlvindexkey.h"
#include "hlv/storage/hlvindexmgr.h"
#include "hlv/storage/hlvindexnav.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

namespace hlvtest {

// One row's key: Num INTEGER and Txt VARCHAR(6), each nullable.
struct TIndexRow {
    std::optional<int32_t> Num;
    std::optional<String> Txt;
    int32_t RowID = 0;
    int32_t Number = 0;
};

// A table "Items" (__RowID, Num INTEGER, Txt VARCHAR(6)) on files in a temporary folder, with its index file.
struct TIndexedTable {
    explicit TIndexedTable(int32_t ACharacterSet = hlv::HLV_CHARSET_UNICODE, int32_t APageSize = 512)
        : Environment(Dir.Path())
    {
        Environment.Engine.Settings().SetCharacterSet(ACharacterSet);
        Table = std::make_unique<hlv::THLVBaseTable>();
        Table->SetName(u"Items");
        Table->SetInternalName(u"Items");
        Table->Columns().SetCatalogCharacterSet(ACharacterSet);
        AddRowIDColumn(Table->Columns());
        AddColumn(Table->Columns(), u"Num", hlv::HLV_TYPE_INTEGER);
        AddColumn(Table->Columns(), u"Txt", hlv::HLV_TYPE_CHAR, 6);
        Table->SetIndexPageSize(APageSize);
        Table->SetMaxIndexBufferSize(8192);
        Table->SetCheckSum(0x0BADF00D);
        Table->LayOutRows();
    }

    // Columns by position (1 Num, 2 Txt) with their direction; Txt takes ACollation.
    hlv::THLVIndex* AddIndex(const String& AName, int32_t AType, std::vector<std::pair<int32_t, bool>> AColumns,
                             int32_t ACollation = 0)
    {
        auto* index = new hlv::THLVIndex();
        index->SetName(AName);
        index->SetIndexType(AType);
        Table->Indexes().Add(index);
        for (const auto& [position, descending] : AColumns) {
            auto* column = new hlv::THLVIndexColumn();
            index->IndexColumns().Add(column);
            column->SetSourceColumn(Table->Columns().GetColumn(position));
            column->SetDescending(descending);
            if (position == 2)
                column->SetCollation(ACollation);
        }
        return index;
    }

    // Opens (or creates) the files; the row file pretends to hold ARows rows so that entries may point at them.
    void Open(int32_t ARows = 0, bool ACreate = true)
    {
        Manager = std::make_unique<TTestTableManager>(Environment.Database.get(), Table.get());
        Manager->CreateFileManagers();
        if (ACreate)
            Manager->CreateAndOpenFiles();
        else
            Manager->OpenFiles();
        for (int32_t i = 0; i < ARows; ++i)
            Manager->GetRowsetManager()->IncNextNumber();
    }

    hlv::THLVIndexManager& Indexes() { return *Manager->GetIndexManager(); }
    int32_t CharacterSet() { return Environment.Engine.Settings().CharacterSet(); }

    // Key values of an index from a row.
    std::unique_ptr<hlv::THLVContainedIndexKeyValues> Values(int32_t AIndexNumber, const TIndexRow& ARow)
    {
        hlv::THLVIndex* index = Table->Indexes().GetIndex(AIndexNumber);
        auto values = std::make_unique<hlv::THLVContainedIndexKeyValues>(CharacterSet(), index);
        for (int32_t i = 0; i < index->IndexColumns().Count(); ++i) {
            hlv::THLVValue& value = *values->Items(i);
            const int32_t position = index->IndexColumns().GetIndexColumn(i)->SourceColumn()->Position();
            if (position == 1) {
                if (ARow.Num)
                    value.SetAsInteger(*ARow.Num);
                else
                    value.SetNull(true);
            } else {
                if (ARow.Txt)
                    value.SetAsString(*ARow.Txt);
                else
                    value.SetNull(true);
            }
        }
        values->SetRowID(ARow.RowID);
        return values;
    }

    TTempDir Dir;
    TTableEnvironment Environment;
    std::unique_ptr<hlv::THLVBaseTable> Table;
    std::unique_ptr<TTestTableManager> Manager;
};

// The cached buffers of a file that are in use: none between operations.
inline int32_t BuffersInUse(hlv::THLVTableFileManager& AFile)
{
    int32_t count = 0;
    for (hlv::THLVTableFileBuffer* buffer = AFile.FirstBuffer(); buffer != nullptr; buffer = buffer->NextBuffer())
        count += buffer->UseCount() > 0 ? 1 : 0;
    return count;
}

// Walks the tree of an index: every page's entries in order, each parent entry equal (values and row ID) to its
// child's first entry, the leaves linked in order, and the header counters equal to what the walk counts.
inline void CheckTreeInvariants(hlv::THLVIndexManager& AManager, int32_t AIndexNumber)
{
    using namespace hlv;
    AManager.SetIndexNumber(AIndexNumber);
    THLVIndex* index = AManager.ActiveIndex();
    const int32_t root = AManager.RootNumber();
    if (root == 0) {
        EXPECT_EQ(AManager.ExternalKeys(), 0);
        EXPECT_EQ(AManager.ExternalPages(), 0);
        EXPECT_EQ(AManager.InternalPages(), 0);
        return;
    }
    int32_t internalPages = 0, internalKeys = 0, externalPages = 0, externalKeys = 0;
    std::vector<int32_t> leaves;
    const auto compareEntries = [&](THLVIndexKey& A, THLVIndexKey& B) {
        const int32_t c = A.Compare(B, 0, false);
        if (c != 0 || index->UniqueKeys())
            return c;
        return A.RowID() < B.RowID() ? -1 : A.RowID() > B.RowID() ? 1 : 0;
    };
    std::function<void(int32_t, THLVIndexKey*, int32_t)> walk = [&](int32_t ANumber, THLVIndexKey* AParent,
                                                                      int32_t ADepth) {
        ASSERT_LT(ADepth, 40);
        THLVIndexPage* page = AManager.GetPage(ANumber);
        THLVIndexKey key(AManager.CharacterSet(), index), previous(AManager.CharacterSet(), index);
        key.SetIndexPage(page);
        previous.SetIndexPage(page);
        key.First();
        EXPECT_GT(page->KeyCount(), 0) << "page " << ANumber;
        EXPECT_EQ(page->PageType() == 0 || page->PageType() == 3, ADepth == 0) << "page " << ANumber;
        EXPECT_FALSE(page->Overflowed()) << "page " << ANumber;
        {
            // The counts kept through the changes equal a count of the page's entries.
            const std::vector<int32_t> counts(page->KeyRowCounts().begin(),
                                              page->KeyRowCounts().begin() + page->KeyCount() + 1);
            const int32_t rows = page->RowCount();
            const int32_t size = page->TotalPageSize();
            page->RecountRows();
            EXPECT_EQ(std::vector<int32_t>(page->KeyRowCounts().begin(), page->KeyRowCounts().begin() + page->KeyCount() + 1),
                      counts)
                << "entry counts of page " << ANumber;
            EXPECT_EQ(page->RowCount(), rows) << "page " << ANumber;
            EXPECT_EQ(page->TotalPageSize(), size) << "page " << ANumber;
        }
        if (AParent != nullptr) {
            EXPECT_EQ(key.Compare(*AParent, 0, false), 0) << "parent entry of page " << ANumber;
            EXPECT_EQ(key.RowID(), AParent->RowID()) << "parent row ID of page " << ANumber;
        }
        if (page->IsLeaf()) {
            ++externalPages;
            externalKeys += page->RowCount();
            leaves.push_back(ANumber);
        } else if (page->PageType() == 1) {
            ++internalPages;
            internalKeys += page->RowCount();
        }
        std::vector<int32_t> children;
        int32_t entries = 0;
        bool first = true;
        do {
            ++entries;
            if (!first) {
                EXPECT_LT(compareEntries(previous, key), 0) << "order on page " << ANumber;
            }
            previous.MoveToKey(key);
            first = false;
            if (!page->IsLeaf()) {
                children.push_back(key.Number());
            }
        } while (key.Next());
        EXPECT_EQ(entries, page->RowCount());
        if (!page->IsLeaf()) {
            key.First();
            for (const int32_t child : children) {
                walk(child, &key, ADepth + 1);
                key.Next();
            }
        }
        AManager.PutPage(page);
    };
    walk(root, nullptr, 0);
    EXPECT_EQ(AManager.InternalPages(), internalPages);
    EXPECT_EQ(AManager.InternalKeys(), internalKeys);
    EXPECT_EQ(AManager.ExternalPages(), externalPages);
    EXPECT_EQ(AManager.ExternalKeys(), externalKeys);
    // The leaf chain links the leaves in key order.
    for (size_t i = 0; i < leaves.size(); ++i) {
        THLVIndexPage* page = AManager.GetPage(leaves[i]);
        EXPECT_EQ(page->PriorNumber(), i == 0 ? 0 : leaves[i - 1]);
        EXPECT_EQ(page->NextNumber(), i + 1 == leaves.size() ? 0 : leaves[i + 1]);
        AManager.PutPage(page);
    }
}

} // namespace hlvtest
