// A database engine for tests on the in-memory back-end: each context owns its own in-memory connection, filled by
// the test's table builder when the context is made, and counts its connects; a registration helper for an engine
// type; a session that grants privileges and records logged commands; and a parameter row.
#pragma once

#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dbaccess/cvndbcontext.h"
#include "dbaccess/cvndbsession.h"
#include "tests/fixtures/memdb.h"

namespace memengine {

using cvntest::U8;

// An engine type no real engine uses.
constexpr int32_t etMemory = 100;

// Counters shared by the contexts of one registration; atomic, so contexts on different threads
// can count without a lock. Created, Destroyed and Connects only rise, while Connected also falls
// again.
struct TMemEngineStats {
    std::atomic<int> Created{0};
    std::atomic<int> Destroyed{0};
    std::atomic<int> Connects{0};
    std::atomic<int> Connected{0}; // contexts connected right now
};

// Declared ahead because the two context classes refer to each other; the bodies that need both
// stand after the second one.
class TMemDatabaseContext;

class TMemDataSetContext : public TCVNDataSetContext {
public:
    TMemDataSetContext(TMemDatabaseContext* AContext, TCVNDataSet* ADataSet);
    std::unique_ptr<TCVNDataSetCommandContext> CreateCommandContext(TCVNDataSetCommand* ACommand) override;

private:
    // The database context under its own type, kept to reach Connection(). It is not owned and
    // must outlive this object.
    TMemDatabaseContext* FContext;
};

class TMemDatabaseContext : public TCVNDatabaseContext {
public:
    // The tables are built before the connection is ever opened. AStats is kept by reference and
    // must outlive the context. Created is counted last: if ABuild throws, the destructor does not
    // run either, so Created and Destroyed still match.
    TMemDatabaseContext(TCVNDatabaseVersion* AVersion, const std::function<void(TMemConnection&)>& ABuild,
                        TMemEngineStats& AStats)
        : TCVNDatabaseContext(AVersion), FStats(AStats)
    {
        if (ABuild)
            ABuild(FConnection);
        // A test makes connecting fail by giving the database version a "ConnectError" property; a
        // value that is not a string leaves the connection as it is.
        const Variant error = AVersion->Properties().GetValue(u"ConnectError");
        if (error.IsStr())
            FConnection.SetConnectError(error.AsString());
        ++FStats.Created;
    }
    ~TMemDatabaseContext() override
    {
        // Runs while FConnection still exists, and takes a context that is still connected out of
        // the Connected count.
        TMemDatabaseContext::Disconnect();
        ++FStats.Destroyed;
    }

    TMemConnection& Connection() { return FConnection; }

    bool GetConnected() override { return FConnection.Connected(); }
    void Connect() override
    {
        // A repeated Connect changes nothing and is not counted.
        if (FConnection.Connected())
            return;
        // Opened before counting, so an Open that throws leaves both counters untouched.
        FConnection.Open();
        ++FStats.Connects;
        ++FStats.Connected;
    }
    void Disconnect() override
    {
        // The base class goes first, while the connection is still open. The check after it keeps
        // a second Disconnect, such as the destructor's, from lowering Connected twice.
        TCVNDatabaseContext::Disconnect();
        if (FConnection.Connected()) {
            FConnection.Close();
            --FStats.Connected;
        }
    }
    void GetTableNames(TStringArray& AList) override
    {
        RunConnected([&] { FConnection.GetTableNames(AList); });
    }
    TCVNSQLTable DescribeTable(const String& ATableName) override
    {
        // A temporary dataset on this connection reads the field and index definitions. The
        // description is then made by the free function, which needs the leading "::" because this
        // method hides its name.
        TMemDataSet table;
        table.SetConnection(&FConnection);
        table.SetTableName(ATableName);
        table.FieldDefs().Update();
        table.IndexDefs().Update();
        return ::DescribeTable(ATableName, table.FieldDefs(), table.IndexDefs(), false);
    }
    void StartTransaction() override { FConnection.StartTransaction(); }
    void Commit() override { FConnection.Commit(); }
    void Rollback() override { FConnection.Rollback(); }
    std::unique_ptr<TCVNDataSetContext> CreateDataSetContext(TCVNDataSet* ADataSet) override
    {
        return std::make_unique<TMemDataSetContext>(this, ADataSet);
    }

private:
    TMemConnection FConnection;
    TMemEngineStats& FStats;
};

inline TMemDataSetContext::TMemDataSetContext(TMemDatabaseContext* AContext, TCVNDataSet* ADataSet)
    : TCVNDataSetContext(AContext, ADataSet), FContext(AContext)
{
}

inline std::unique_ptr<TCVNDataSetCommandContext> TMemDataSetContext::CreateCommandContext(TCVNDataSetCommand* ACommand)
{
    // Each command gets a dataset of its own, handed over to the command context, but all of them
    // work on the database context's one connection and so share its tables and transaction.
    auto query = std::make_unique<TMemDataSet>();
    query->SetConnection(&FContext->Connection());
    return std::make_unique<TCVNQueryCommandContext>(this, ACommand, std::move(query));
}

// Registers the in-memory engine for a type while the object lives.
class TMemEngineRegistration {
public:
    // The registered function captures this, which is why the object cannot be copied. Each
    // context it makes runs FBuild anew on its own connection and keeps a reference to Stats, so
    // contexts must be gone before the registration is.
    explicit TMemEngineRegistration(std::function<void(TMemConnection&)> ABuild, int32_t AEngineType = etMemory)
        : FEngineType(AEngineType), FBuild(std::move(ABuild))
    {
        RegisterDatabaseEngine(FEngineType, [this](TCVNDatabaseVersion* AVersion) {
            return std::make_unique<TMemDatabaseContext>(AVersion, FBuild, Stats);
        });
    }
    ~TMemEngineRegistration() { UnregisterDatabaseEngine(FEngineType); }
    TMemEngineRegistration(const TMemEngineRegistration&) = delete;
    TMemEngineRegistration& operator=(const TMemEngineRegistration&) = delete;

    TMemEngineStats Stats;

private:
    int32_t FEngineType;
    std::function<void(TMemConnection&)> FBuild;
};

// A session that holds the privileges listed and records the dataset commands it is asked to log.
class TGrantingSession : public TCVNDatabaseSession {
public:
    bool HasPrivilege(std::u16string_view AName) override
    {
        // An empty name stands for no privilege needed and is granted even when the list is empty.
        if (AName.empty())
            return true;
        for (const String& privilege : Privileges)
            if (SameText(privilege, AName))
                return true;
        return false;
    }
    // Decides through HasPrivilege, so the two cannot disagree; the name asked for goes into the
    // message.
    void CheckPrivilege(std::u16string_view AName) override
    {
        if (!HasPrivilege(AName))
            throw Exception(u"Only users that have been granted the %s privilege may perform this operation",
                            {String(AName)});
    }
    void LogDataSetCommand(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                           std::u16string_view ACommandName) override
    {
        // One entry per call, in call order, parted by blanks: database "Main", dataset "Orders"
        // and command "Load" give "Main Orders Load".
        Entries.push_back(U8(ADatabaseName) + " " + U8(ADataSetName) + " " + U8(ACommandName));
    }

    TStringArray Privileges;
    std::vector<std::string> Entries;
};

// A row of a server application's row set, as far as parameters see it.
class TTestRow : public TCVNParameterRow {
public:
    // Stream stays null until LoadStream fills it, and that is what GetStreamLoaded reports. The
    // unique_ptr makes a column, and with it the row, movable but not copyable.
    struct TColumn {
        String Name;
        TCVNColumnType Type;
        TCVNValue Value;
        std::unique_ptr<TCVNMemoryStream> Stream;
    };

    // The new column's index is the count before the call. Names are not checked for duplicates;
    // IndexOfColumn finds the first.
    void Add(String AName, TCVNColumnType AType, TCVNValue AValue = TCVNValue())
    {
        Columns.push_back({std::move(AName), AType, std::move(AValue), nullptr});
    }
    void LoadStream(int AIndex, const TBytes& ABytes)
    {
        auto stream = std::make_unique<TCVNMemoryStream>();
        stream->WriteBuffer(ABytes.data(), static_cast<int64_t>(ABytes.size()));
        // Writing leaves the position at the end, so without this a reader would start behind the
        // bytes.
        stream->SetPosition(0);
        // Replaces and frees an earlier stream, so a pointer taken from GetStream before is no
        // longer valid. As in the accessors below, AIndex must be from 0 to ColumnCount() - 1,
        // since the vector does not check it.
        Columns[static_cast<size_t>(AIndex)].Stream = std::move(stream);
    }

    int ColumnCount() const override { return static_cast<int>(Columns.size()); }
    String ColumnName(int AIndex) const override { return Columns[static_cast<size_t>(AIndex)].Name; }
    TCVNColumnType ColumnType(int AIndex) const override { return Columns[static_cast<size_t>(AIndex)].Type; }
    int IndexOfColumn(std::u16string_view AName) const override
    {
        for (size_t i = 0; i < Columns.size(); ++i)
            if (SameText(Columns[i].Name, AName))
                return static_cast<int>(i);
        return -1;
    }
    TCVNValue GetValue(int AIndex) override { return Columns[static_cast<size_t>(AIndex)].Value; }
    void SetValue(int AIndex, const TCVNValue& AValue) override
    {
        // A value set on a ctBlob column is ignored without an error; its content comes through
        // LoadStream.
        if (Columns[static_cast<size_t>(AIndex)].Type != ctBlob)
            Columns[static_cast<size_t>(AIndex)].Value = AValue;
    }
    bool GetStreamLoaded(int AIndex) const override { return Columns[static_cast<size_t>(AIndex)].Stream != nullptr; }
    // Null while nothing is loaded; the row keeps ownership.
    TCVNStream* GetStream(int AIndex) override { return Columns[static_cast<size_t>(AIndex)].Stream.get(); }

    std::vector<TColumn> Columns;
};

} // namespace memengine
