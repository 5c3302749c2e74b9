// Cursor test fixture over a small table "people" in a temporary database (shared by the cursor test files).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "tests/osprax/ospraxcursorfixture.h"
#include "tests/osprax/ospraxdbtesthelpers.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

namespace ospraxtest {

using namespace osprax;

// People: ID Integer (the primary key), Name String 20 (non-unique index "ByName"), Age Integer (required,
// default 18).
struct TPeopleDefinition {
    TOSPRAXFieldDefinitions Fields;
    TOSPRAXIndexDefinitions Indexes{};
    uint8_t IndexCount = 1;
};

inline TPeopleDefinition PeopleDefinition()
{
    TPeopleDefinition definition;
    definition.Fields = {MakeField("ID", fdtInteger), MakeField("Name", fdtString, 20), MakeField("Age", fdtInteger)};
    for (size_t i = 0; i < definition.Fields.size(); ++i)
        definition.Fields[i].FieldNum = static_cast<uint16_t>(i + 1);
    definition.Fields[2].Required = true;
    definition.Fields[2].Default = "18";
    definition.Indexes[0].KeyFields[0] = 1;
    definition.Indexes[1].IndexName = "ByName";
    definition.Indexes[1].KeyFields[0] = 2;
    return definition;
}

class OSPRAXCursorTest : public ::testing::Test {
protected:
    TTempDir Dir;
    std::unique_ptr<TDBEngine> Engine = std::make_unique<TDBEngine>();
    TOSPRAXDatabaseManager* Database = Engine->Open(Dir.Path());

    // A closed cursor on ATable, owned by the database.
    TOSPRAXCursor* NewCursor(const std::string& ATable = "people", TOSPRAXDatabaseManager* ADatabase = nullptr)
    {
        auto* cursor = new TOSPRAXCursor(ADatabase != nullptr ? ADatabase : Database);
        cursor->SetTableName(ATable);
        return cursor;
    }

    void CreatePeople(int32_t AIndexPageSize = 1024, const std::string& AName = "people", int32_t ALocaleID = 0)
    {
        TOSPRAXCursor* cursor = NewCursor(AName);
        cursor->SetExclusive(true);
        TPeopleDefinition definition = PeopleDefinition();
        TOSPRAXNewTableSettings settings;
        settings.IndexPageSize = AIndexPageSize;
        settings.LocaleID = ALocaleID;
        cursor->CreateTable(settings, false, definition.Fields, definition.IndexCount, definition.Indexes, false);
        delete cursor;
    }

    TOSPRAXCursor* OpenPeople(bool AExclusive = false, TOSPRAXDatabaseManager* ADatabase = nullptr)
    {
        TOSPRAXCursor* cursor = NewCursor("people", ADatabase);
        cursor->SetExclusive(AExclusive);
        cursor->OpenCursor();
        return cursor;
    }

    static std::vector<uint8_t> Person(TOSPRAXCursor* ACursor, int32_t AID, const std::string& AName,
                                       int32_t AAge = 30)
    {
        std::vector<uint8_t> record = NewRecord(ACursor);
        SetInteger(ACursor, record, "ID", AID);
        SetString(ACursor, record, "Name", AName);
        SetInteger(ACursor, record, "Age", AAge);
        return record;
    }

    static int32_t AppendPerson(TOSPRAXCursor* ACursor, int32_t AID, const std::string& AName, int32_t AAge = 30)
    {
        return AppendRecord(ACursor, Person(ACursor, AID, AName, AAge));
    }

    // The key of the active index for a person.
    static std::vector<uint8_t> PersonKey(TOSPRAXCursor* ACursor, int32_t AID, const std::string& AName = {},
                                          int32_t ARecordID = 0)
    {
        std::vector<uint8_t> record = NewRecord(ACursor);
        SetInteger(ACursor, record, "ID", AID);
        SetString(ACursor, record, "Name", AName);
        TOSPRAXCursor::PutRecordID(ARecordID, record.data());
        std::vector<uint8_t> key(ACursor->KeySize(), 0);
        ACursor->GetKeyValues(record.data(), key.data());
        return key;
    }

    static TOSPRAXPage* LeftmostLeaf(TOSPRAXCursor* ACursor)
    {
        TOSPRAXPage* page = nullptr;
        bool retry = false;
        EXPECT_TRUE(ACursor->GetRootPage(page, retry));
        while (!page->IsLeaf()) {
            const int32_t child = page->GetRecordNumber(1);
            ACursor->PutPage(page);
            EXPECT_TRUE(ACursor->GetPage(child, page));
        }
        return page;
    }
};

} // namespace ospraxtest
