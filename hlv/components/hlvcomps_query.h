// SQL engine components, the query: THLVQuery runs one SQL statement through a database component found by its
// session and database names, with its parameters bound by position to the engine's prepared statement.
#pragma once

#include <cstdint>

#include "hlv/components/hlvcomps_dataset.h"
#include "platform/dbparams.h"

namespace hlv {

class THLVDatabase;
class THLVSession;
class THLVStatementManager;

// A query over a database component. Parameter markers (":name" or ":"quoted name"") become "?" in the text sent to
// the engine; each marker is one parameter, in text order, so values are bound, never spliced into the SQL text.
// The database is held while the query is prepared; a query prepared only for one open or execution is unprepared
// again when that ends.
class THLVQuery : public THLVDataSet {
public:
    THLVQuery();
    ~THLVQuery() override;

    // The session by name (empty: the default session) and the database component by name in it (an open database
    // component of that name, else a temporary one for the engine database of that name). Changing either closes
    // and unprepares.
    const String& SessionName() const { return FSessionName; }
    void SetSessionName(const String& AValue);
    const String& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const String& AValue);
    // The database component while the query holds it (prepared or open), else none.
    THLVDatabase* Database() const { return FDatabase; }

    // A text that differs from the current one beyond blanks and line breaks at its ends closes, unprepares and
    // parses again (parameter values of names that stay are kept); an equal one changes nothing.
    const String& SQL() const { return FSQL; }
    void SetSQL(const String& AValue);
    // The text as sent to the engine.
    const String& Text() const { return FText; }
    TParams& Params() { return FParams; }
    int ParamCount() const { return FParams.Count(); }
    TParam& ParamByName(std::u16string_view AName) { return FParams.ParamByName(AName); }
    bool ParamCheck() const { return FParamCheck; }
    void SetParamCheck(bool AValue) { FParamCheck = AValue; }
    bool RequestSensitive() const { return FRequestSensitive; }
    // Refused while open.
    void SetRequestSensitive(bool AValue);
    bool Constrained() const { return FConstrained; }
    void SetConstrained(bool AValue) { FConstrained = AValue; }

    // "No SQL statement specified" for an empty text; engine failures as EHLVError. Refused while open.
    void Prepare();
    void Unprepare();
    bool Prepared() const { return FStatement != nullptr; }
    // Runs the statement (refused while open) and answers the rows it changed; a result it returns is dropped.
    int32_t ExecSQL();
    int32_t RowsAffected() const { return FRowsAffected; }

protected:
    THLVCursor* CreateHandle() override;
    void DestroyHandle() override;

private:
    String FSessionName;
    String FDatabaseName;
    String FSQL;
    String FText;
    TParams FParams;
    bool FParamCheck = true;
    bool FRequestSensitive = false;
    bool FConstrained = false;
    // Whether Prepare was called (the statement then stays after an open or execution).
    bool FExplicitlyPrepared = false;
    int32_t FRowsAffected = -1;
    THLVSession* FSession = nullptr;
    THLVDatabase* FDatabase = nullptr;
    THLVStatementManager* FStatement = nullptr;

    void Parse();
    void CheckInactive(bool AEngineError = false);
    void AcquireDatabase();
    void ReleaseDatabase();
    void PrepareStatement();
    void FreeStatement();
    // Parameters in, execute, parameters out: the statement's cursor (none for statements without a result).
    std::unique_ptr<THLVCursor> Run();
};

} // namespace hlv
