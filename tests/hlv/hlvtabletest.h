// Helpers of the row, cursor and table-storage tests: column sets built in code and row values whose BLOB store
// and computed-column evaluation live in the test.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvdbmgr.h"
#include "hlv/common/hlvenginemgr.h"
#include "hlv/common/hlvosfilemgr.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/storage/hlvblob.h"
#include "hlv/storage/hlvpublish.h"
#include "hlv/storage/hlvrowset.h"
#include "hlv/storage/hlvrowsetnav.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlvtest {

// Appends a column with the next ID (the list's character set applies to its sizes).
inline hlv::THLVColumn* AddColumn(hlv::THLVColumns& AColumns, const String& AName, int32_t ADataType,
                                  int32_t ALength = 0, int32_t ASubType = 0)
{
    auto* column = new hlv::THLVColumn();
    column->SetParent(&AColumns);
    column->SetName(AName);
    column->SetID(AColumns.Count() + 1);
    column->SetDataType(ADataType);
    if (ASubType != 0)
        column->SetSubType(ASubType);
    if (ALength != 0)
        column->SetLength(ALength);
    AColumns.Add(column);
    return column;
}

// The hidden Integer row-ID column every table starts with.
inline hlv::THLVColumn* AddRowIDColumn(hlv::THLVColumns& AColumns)
{
    hlv::THLVColumn* column = AddColumn(AColumns, u"__RowID", hlv::HLV_TYPE_INTEGER);
    column->SetHidden(true);
    AColumns.BuildColumnLists();
    return column;
}

// A one-column index on the column at APosition, with the next ID.
inline hlv::THLVIndex* AddIndex(hlv::THLVBaseTable& ATable, const String& AName, int32_t AType, int32_t APosition)
{
    auto* index = new hlv::THLVIndex();
    index->SetName(AName);
    index->SetID(ATable.Indexes().Count() + 1);
    index->SetIndexType(AType);
    ATable.Indexes().Add(index);
    auto* column = new hlv::THLVIndexColumn();
    index->IndexColumns().Add(column);
    column->SetSourceColumn(ATable.Columns().GetColumn(APosition));
    return index;
}

// A one-column constraint with the next ID; with AIndexType, its enforcing index of that type (same name).
inline hlv::THLVConstraint* AddConstraint(hlv::THLVBaseTable& ATable, const String& AName, int32_t AType,
                                          int32_t APosition, int32_t AIndexType = -1)
{
    auto* constraint = new hlv::THLVConstraint();
    constraint->SetName(AName);
    constraint->SetID(ATable.Constraints().Count() + 1);
    constraint->SetConstraintType(AType);
    ATable.Constraints().Add(constraint);
    if (constraint->ConstraintColumns() != nullptr) {
        auto* column = new hlv::THLVConstraintColumn();
        constraint->ConstraintColumns()->Add(column);
        column->SetColumn(ATable.Columns().GetColumn(APosition));
    }
    if (AIndexType >= 0)
        constraint->SetEnforcingIndex(AddIndex(ATable, AName, AIndexType, APosition));
    return constraint;
}

inline TBytes StreamBytes(hlv::THLVMemoryStream& AStream)
{
    return TBytes(AStream.Memory(), AStream.Memory() + AStream.Size());
}

// Row values that keep BLOBs in a map and evaluate computed columns with a handler.
class TTestRowValues : public hlv::THLVRowValues {
public:
    using THLVRowValues::THLVRowValues;

    void LoadBlob(int32_t ABlockNumber, hlv::THLVMemoryStream& AStream, bool /*ACompressed*/) override
    {
        ++BlobLoads;
        const TBytes& bytes = Blobs.at(ABlockNumber);
        AStream.SetSize(static_cast<int64_t>(bytes.size()));
        if (!bytes.empty())
            std::memcpy(AStream.Memory(), bytes.data(), bytes.size());
    }
    void SaveBlob(int32_t ARowVersion, int32_t& ABlockNumber, hlv::THLVMemoryStream& AStream,
                  int32_t /*ACompression*/, int32_t& AStoredSize) override
    {
        if (ABlockNumber < 1)
            ABlockNumber = NextBlock++;
        Blobs[ABlockNumber] = StreamBytes(AStream);
        AStoredSize = static_cast<int32_t>(AStream.Size());
        SavedVersion = ARowVersion;
    }
    void EvaluateComputedColumn(hlv::THLVExprToken* /*AToken*/, hlv::THLVValue& AValue) override
    {
        ++Evaluations;
        if (Evaluate)
            Evaluate(AValue);
    }

    std::map<int32_t, TBytes> Blobs;
    int32_t NextBlock = 1;
    int32_t SavedVersion = 0;
    int BlobLoads = 0;
    int Evaluations = 0;
    std::function<void(hlv::THLVValue&)> Evaluate;
};

} // namespace hlvtest

// ---- Tables over files ------------------------------------------------------------------------------------------

namespace hlvtest {

// A session that keeps what it reports: engine-log events, log lines and status texts.
class TTestSession : public hlv::THLVSessionManager {
public:
    explicit TTestSession(hlv::THLVEngineManager* AEngine) : THLVSessionManager(AEngine)
    {
        Open(u"TestProcess", u"TestSession", u"");
        SetOnLogMessage([this](const String& AText) { Logs.push_back(AText); });
        SetOnStatusMessage([this](const String& AText) { Statuses.push_back(AText); });
        SetOnProgress([this](int32_t APercent, bool& AContinue) {
            Progress.push_back(APercent);
            AContinue = StopAt < 0 || APercent < StopAt;
        });
    }
    // Every report reaches the test at once, inside progress operations too.
    bool CheckProgressInterval(int32_t APercentDone) override { return DoProgress(APercentDone); }
    bool SetProgress(int32_t APercentDone) override { return DoProgress(APercentDone); }
    void StatusMessage(const String& AMsg, bool /*AUserStatus*/) override { DoStatusMessage(AMsg); }
    void LogMessage(const String& AMsg) override { DoLogMessage(AMsg); }
    void LogEvent(int32_t ACategory, int32_t AFunctionCode, int32_t /*AErrorCode*/, const String& ADescription) override
    {
        Events.push_back(IntegerToStr(ACategory) + u" " + IntegerToStr(AFunctionCode) + u" " + ADescription);
    }

    std::vector<String> Events;
    std::vector<String> Logs;
    std::vector<String> Statuses;
    std::vector<int32_t> Progress;
    int32_t StopAt = -1;
};

// A table manager whose computed and generated columns double the Integer column named "Amount".
class TTestTableManager : public hlv::THLVTableManager {
public:
    using THLVTableManager::THLVTableManager;
    void EvaluateColumnExpression(hlv::THLVRowValues& ARowValues, hlv::THLVExprToken* /*AExpression*/,
                                  hlv::THLVValue* ATarget) override
    {
        hlv::THLVConfigObject* amount = ARowValues.Columns()->FindByName(u"Amount", false);
        if (ATarget == nullptr || amount == nullptr)
            return;
        hlv::THLVValue& source = *ARowValues.Items(amount->Position());
        if (source.Null())
            ATarget->SetNull(true);
        else
            ATarget->SetAsInteger(source.AsInteger() * 2);
    }
};

// One session of a test engine on the database folder of a temporary directory (or a given file manager), with a
// table of its own over the shared files.
struct TTableEnvironment {
    explicit TTableEnvironment(const std::string& AFolder, hlv::THLVFileManager* AFiles = nullptr)
        : Session(&Engine)
    {
        if (AFiles == nullptr) {
            OwnFiles = std::make_unique<hlv::THLVEngineOSFileManager>(&Engine);
            OwnFiles->Initialize();
            AFiles = OwnFiles.get();
        }
        Database = std::make_unique<hlv::THLVDatabaseManager>(&Session, u"TestDB", AFiles, UTF8ToString(AFolder));
    }

    hlv::THLVEngineManager Engine;
    TTestSession Session;
    std::unique_ptr<hlv::THLVFileManager> OwnFiles;
    std::unique_ptr<hlv::THLVDatabaseManager> Database;
};

// The columns __RowID, Name VARCHAR(20), Amount INTEGER, and with ABlobs a BLOB Notes.
inline std::unique_ptr<hlv::THLVBaseTable> NewTable(const String& AName, bool ABlobs, int32_t ACharacterSet = 1)
{
    auto table = std::make_unique<hlv::THLVBaseTable>();
    table->SetName(AName);
    table->SetInternalName(AName);
    table->Columns().SetCatalogCharacterSet(ACharacterSet);
    AddRowIDColumn(table->Columns());
    AddColumn(table->Columns(), u"Name", hlv::HLV_TYPE_CHAR, 20);
    AddColumn(table->Columns(), u"Amount", hlv::HLV_TYPE_INTEGER);
    if (ABlobs)
        AddColumn(table->Columns(), u"Notes", hlv::HLV_TYPE_BLOB);
    table->SetCheckSum(0x12345678);
    table->Validate();
    return table;
}

// An open table of one session: manager, files and a navigator.
struct TOpenTable {
    // With ALocks the table's locks (and the change word of its files) are those of that database lock manager.
    TOpenTable(TTableEnvironment& AEnvironment, hlv::THLVBaseTable& ATable, bool ACreate = true,
               hlv::THLVLockManager* ALocks = nullptr)
    {
        Manager = std::make_unique<TTestTableManager>(AEnvironment.Database.get(), &ATable);
        Manager->SetLockManager(ALocks);
        Manager->CreateFileManagers();
        if (ACreate)
            Manager->CreateAndOpenFiles();
        else
            Manager->OpenFiles();
        Navigator = std::make_unique<hlv::THLVRowsetNavigator>(Rows());
    }

    hlv::THLVRowsetManager* Rows() { return Manager->GetRowsetManager(); }
    hlv::THLVBlobManager* Blobs() { return Manager->GetBlobManager(); }

    // Inserts a row (the next row ID and version) and writes it (durably with AFlush); answers its number.
    int32_t Insert(const String& AName, int32_t AAmount, const TBytes* ANotes = nullptr, bool AFlush = false)
    {
        hlv::THLVRowsetManager* rows = Rows();
        std::unique_ptr<hlv::THLVRowsetRow> buffer = rows->CreateNewRow();
        hlv::THLVRowsetRowValues values(rows, false);
        values.SetRow(buffer.get());
        values.Items(0)->SetAsInteger(rows->GetLastRowID());
        values.Items(1)->SetAsString(AName);
        values.Items(2)->SetAsInteger(AAmount);
        if (ANotes != nullptr)
            values.Items(3)->SetAsBytes(*ANotes);
        int32_t number = 0, counter = 0;
        Manager->StartWritingFiles();
        Navigator->Insert(rows->GetLastVersion(), values, number, counter);
        // An exclusively locked table keeps its changes cached until a flush, a close or a full cache.
        if (!hlv::LockStateIncluded(Manager->Table()->LockState(), hlv::lsExclusiveLocked))
            Manager->Write(AFlush);
        return number;
    }

    // The values of row ANumber as "name/amount".
    String Read(int32_t ANumber)
    {
        bool changes = false;
        Navigator->GotoNumber(ANumber, 0, changes);
        return Navigator->RowValues().Items(1)->AsString() + u"/" + Navigator->RowValues().Items(2)->AsString();
    }

    std::unique_ptr<TTestTableManager> Manager;
    std::unique_ptr<hlv::THLVRowsetNavigator> Navigator;
};

} // namespace hlvtest
