// A database directory with small tables for the SQL tests: ID Integer, Name String 20, Kind Integer and a hidden
// H Integer, primary index on (ID, Name) and "ByName" on Name. Temporary result tables go to the same directory.
// Serve() swaps the database for the remote one of a server on that directory, so that the tests that only check
// results run locally, through a server in this process and through ospsrvr.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/storage/ospraxen_session.h"
#include "tests/osprax/ospraxcursorfixture.h"
#include "tests/osprax/ospraxdbtesthelpers.h"
#include "tests/osprax/ospraxremotefixture.h"
#include "tests/osprax/ospraxtablefixture.h"
#include "tests/osprax/ospraxtesthelpers.h"

namespace ospraxtest {

class OSPRAXSQLFixture : public ::testing::Test {
protected:
    OSPRAXSQLFixture() { Engine->Session->SetPrivateDirectory(Dir.Path()); }

    TTempDir Dir;
    std::unique_ptr<TDBEngine> Engine = std::make_unique<TDBEngine>();
    osprax::TOSPRAXDatabaseManager* Database = Engine->Open(Dir.Path());
    // The server of the served kinds; it goes (with its remote cursors) before the local engine.
    std::unique_ptr<TInProcessServer> Server;

    // A served kind swaps Database for the server's remote one (skips the test when ospsrvr is not built beside the
    // test program: the caller checks IsSkipped()).
    void Serve(TServerKind AKind)
    {
        if (AKind == TServerKind::Local)
            return;
        Server = std::make_unique<TInProcessServer>(Dir.Path(), AKind == TServerKind::Program);
        if (!Server->Available())
            GTEST_SKIP() << "ospsrvr is not built beside the test program";
        Database = Server->RemoteDatabase();
    }

    bool Remote() const { return Server != nullptr; }

    // Appends ARecords to the open ACursor's table. A remote cursor has no table files here: its rows go through its
    // own appends, in one transaction so that the server writes them out once.
    void AppendRows(osprax::TOSPRAXCursor* ACursor, std::vector<std::vector<uint8_t>>& ARecords)
    {
        if (!ACursor->IsRemote()) {
            for (const std::vector<uint8_t>& record : ARecords)
                AppendRecord(ACursor, record);
            return;
        }
        Database->StartTransaction(false);
        for (std::vector<uint8_t>& record : ARecords)
            ACursor->AppendRecord(record.data());
        Database->CommitTransaction(false, true, false);
    }

    // AIndexKind adds the index "ByKind" on Kind (WHERE conditions on Kind are then answered from it).
    void CreateTable(const std::string& AName, const std::vector<std::tuple<int32_t, std::string, int32_t>>& ARows,
                     bool AIndexKind = false)
    {
        auto* cursor = new osprax::TOSPRAXCursor(Database);
        cursor->SetTableName(AName);
        cursor->SetExclusive(true);
        osprax::TOSPRAXFieldDefinitions fields = {MakeField("ID", osprax::fdtInteger), MakeField("Name", osprax::fdtString, 20),
                                          MakeField("Kind", osprax::fdtInteger), MakeField("H", osprax::fdtInteger)};
        for (size_t i = 0; i < fields.size(); ++i)
            fields[i].FieldNum = static_cast<uint16_t>(i + 1);
        fields[3].Hidden = true;
        osprax::TOSPRAXIndexDefinitions indexes{};
        indexes[0].KeyFieldCount = 2;
        indexes[0].KeyFields[0] = 1;
        indexes[0].KeyFields[1] = 2;
        indexes[1].IndexName = "ByName";
        indexes[1].KeyFields[0] = 2;
        indexes[2].IndexName = "ByKind";
        indexes[2].KeyFields[0] = 3;
        cursor->CreateTable({}, false, fields, AIndexKind ? 2 : 1, indexes, true);
        std::vector<std::vector<uint8_t>> records;
        for (const auto& [id, name, kind] : ARows) {
            std::vector<uint8_t>& record = records.emplace_back(NewRecord(cursor));
            SetInteger(cursor, record, "ID", id);
            SetString(cursor, record, "Name", name);
            SetInteger(cursor, record, "Kind", kind);
        }
        AppendRows(cursor, records);
        cursor->CloseCursor();
        delete cursor;
    }

    // A column of the table's current row as an integer, -1 for NULL.
    static int32_t Column(osprax::TOSPRAXSourceTable* ATable, const std::string& AName)
    {
        osprax::TOSPRAXExprToken token;
        token.FieldName = AName;
        token.FieldNumber = ATable->FindField(AName);
        ATable->Records()->GetColumnValue(ATable->FCurRecordBuffer.data(), &token);
        return token.IsNull ? -1 : osprax::NumericValueToInteger(token.DataType, token.Value());
    }

    std::unique_ptr<osprax::TOSPRAXStatementManager> Prepared(const std::string& ASQL, bool AWantLive = false)
    {
        auto statement = std::make_unique<osprax::TOSPRAXStatementManager>(Database);
        statement->SetWantLiveResult(AWantLive);
        statement->PrepareStatement(ASQL);
        return statement;
    }
};

} // namespace ospraxtest
