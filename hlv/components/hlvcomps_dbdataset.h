// SQL engine components, the database-bound dataset: THLVDBDataSet finds its database component by session and
// database name and holds it open for as long as it has a reason to (open, prepared, reading definitions while
// closed, a provider statement or transaction), opening it on the first reason and closing it after the last.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "hlv/components/hlvcomps_dataset.h"
#include "platform/dbtypes.h"

namespace hlv {

class THLVDatabase;
class THLVDatabaseManager;
class THLVQuery;
class THLVSession;

class THLVDBDataSet;
using THLVDataSetProgressEvent = std::function<void(THLVDBDataSet* ASender, int32_t APercentDone, bool& AContinue)>;
using THLVDataSetMessageEvent = std::function<void(THLVDBDataSet* ASender, const String& AMessage)>;

enum THLVDatabaseFlag : uint8_t { dbfOpened, dbfPrepared, dbfTable, dbfFieldList, dbfIndexList, dbfProvider };
using THLVDatabaseFlags = TEnumSet<THLVDatabaseFlag>;

class THLVDBDataSet : public THLVDataSet {
public:
    THLVDBDataSet() = default;
    // A subclass closes first; whatever reason is still held is given back here.
    ~THLVDBDataSet() override;

    // The session by name (empty: the default session) and the database component by name in it. The dataset must
    // be closed to change either; a database name equal but for letter case changes nothing, a session name is
    // compared exactly. Renaming the database while a reason still holds it: "Cannot perform this operation on an
    // open database".
    const String& SessionName() const { return FSessionName; }
    void SetSessionName(const String& AValue);
    const String& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const String& AValue);

    // The database component while a reason holds it, else none.
    THLVDatabase* Database() const { return FDatabase; }
    // The held database's engine handle, else none.
    THLVDatabaseManager* DBHandle() const;
    // The held database's session; else the session of that name, else the default session.
    THLVSession* DBSession() const;
    THLVDatabaseFlags DatabaseFlags() const { return FDatabaseFlags; }

    // The session's database component of that name, opened and counted (the session connects first).
    THLVDatabase* OpenDatabase();
    void CloseDatabase(THLVDatabase* ADatabase);

    // Opens the dataset on a cursor that exists already (the dataset takes it over); nil gives back the open reason
    // the caller took before running its statement, and leaves the dataset closed.
    void OpenOnHandle(THLVCursor* ACursor);

    // ---- Provider transactions and statements ----
    // The rows a statement changed, run on the held database (held for the call); parameters without a type are
    // input parameters.
    int32_t PSExecuteStatement(const String& ASQL, TParams* AParams);
    // The same through a new query of the caller's own on the held database, left open on the statement's result
    // when it returns rows.
    int32_t PSExecuteStatement(const String& ASQL, TParams* AParams, std::unique_ptr<THLVQuery>& AResultSet);
    bool PSInTransaction();
    void PSStartTransaction();
    void PSEndTransaction(bool ACommit);
    // A provider writes the changes through the dataset, not by SQL of its own; identifiers are quoted with ".
    bool PSIsSQLBased() const { return false; }
    String PSGetQuoteChar() const { return u"\""; }

    // The engine's progress (AContinue false stops the work), status and log messages while the dataset runs its
    // statement (a query) or writes a row (a table).
    void SetOnProgress(THLVDataSetProgressEvent AValue) { FOnProgress = std::move(AValue); }
    void SetOnStatusMessage(THLVDataSetMessageEvent AValue) { FOnStatusMessage = std::move(AValue); }
    void SetOnLogMessage(THLVDataSetMessageEvent AValue) { FOnLogMessage = std::move(AValue); }
    bool HasProgressHandler() const { return static_cast<bool>(FOnProgress); }
    bool HasStatusMessageHandler() const { return static_cast<bool>(FOnStatusMessage); }
    bool HasLogMessageHandler() const { return static_cast<bool>(FOnLogMessage); }
    // Import and export report the engine's progress, status and log messages through the events above.
    void Import(const String& AImportFile, const String& AStoreName, const THLVStringsArray& AColumnsToImport,
                const THLVTextFileSettings& ASettings = {}) override;
    void Export(const String& AExportFile, const String& AStoreName, const THLVStringsArray& AColumnsToExport,
                const THLVTextFileSettings& ASettings = {}) override;

protected:
    virtual void DoProgress(int32_t APercentDone, bool& AContinue);
    virtual void DoStatusMessage(const String& AStatusMessage);
    virtual void DoLogMessage(const String& ALogMessage);
    // Runs AWork with the held database's session events pointed at this dataset, cleared afterwards in every case.
    void WithEngineMessages(const std::function<void()>& AWork);
    // Adds or removes a reason; the answer is whether it was there before. The first reason opens the database and
    // registers the dataset with it; giving back the last one unregisters and closes it. Counted once per reason.
    virtual bool SetDBFlag(THLVDatabaseFlag AFlag, bool AValue);
    // Closes the dataset (a query or script ends its preparation too, through its own override).
    virtual void CloseDataSet() { Close(); }
    // Called after the dataset checked it is closed and before a rename is stored: a query or script unprepares.
    virtual void BeforeDatabaseRename() {}
    // The cursor to open: OpenOnHandle's, else the subclass's (CreateDBHandle).
    THLVCursor* CreateHandle() final;
    virtual THLVCursor* CreateDBHandle() { return nullptr; }
    void OpenCursor(bool AInfoQuery) override;
    void CloseCursor() override;

private:
    THLVDatabaseFlags FDatabaseFlags;
    THLVDatabase* FDatabase = nullptr;
    String FDatabaseName;
    String FSessionName;
    bool FUseExistingHandle = false;
    THLVCursor* FExistingHandle = nullptr;
    THLVDataSetProgressEvent FOnProgress;
    THLVDataSetMessageEvent FOnStatusMessage;
    THLVDataSetMessageEvent FOnLogMessage;
};

} // namespace hlv
