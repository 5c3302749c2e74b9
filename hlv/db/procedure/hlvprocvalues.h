// The run-time value of a statement variable of procedural code (DECLARE ... STATEMENT, and the statement a cursor
// is declared for): the prepared statement of the current database, its result cursor while the cursor is open and
// the cursor's current row buffer. A declaration gets a fresh value at each DECLARE, so a recursive run keeps its
// own statements and cursors.
#pragma once

#include <cstdint>
#include <memory>

#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvvalue.h"

namespace hlv {

class THLVExprToken;
class THLVLocalDatabaseManager;
class THLVParamValue;
class THLVParamValues;
class THLVStatementManager;

// A new parameter of the list, named and typed like the token, of mode AParamType (HLV_PARAM_...).
THLVParamValue& AddParamLike(THLVParamValues& AValues, const THLVExprToken& AToken, int32_t AParamType);

// Error ACode "An error occurred with the statement at line %s and column %s (%s)" at that position: how a failing
// dynamic statement of procedural code is reported.
[[noreturn]] void RaiseStatementError(int32_t ACode, const String& AMessage, int32_t ALine, int32_t AColumn);

class THLVStatementValue : public THLVContainedValue {
public:
    THLVStatementValue(int32_t ACharacterSetToUse, THLVExprToken* AToken);
    ~THLVStatementValue() override;

    // Prepares the text on the database (a prepared statement is let go first). An error carries the line and
    // column of the statement text in the code.
    void Prepare(THLVLocalDatabaseManager& ADatabase, const String& AText, int32_t ALine, int32_t AColumn);
    void UnPrepare();
    bool Prepared() const { return FStatement != nullptr; }
    // The prepared text, and the rows the last execution changed.
    const String& Text() const { return FText; }
    int32_t AffectedRowCount() const;
    // Runs the statement with AValues as its parameter values (in order); a result cursor stays open (the one
    // before is closed).
    void Execute(const std::vector<THLVValue*>& AValues, int32_t ALine, int32_t AColumn);
    // Frees the current row and the result cursor.
    void Close();
    // Hands the open result cursor to the caller (nullptr when none is open).
    std::unique_ptr<THLVCursor> TakeResultCursor();

    bool WantLiveResult = true;
    THLVCursor* ResultCursor() const { return FResultCursor.get(); }
    THLVCursorRow* ResultCursorRow() const { return FResultCursorRow.get(); }
    const String& Name() const;

    // Error 1000 "An error occurred with the cursor %s at line %s and column %s (%s)" with the given reason.
    [[noreturn]] void RaiseCursorError(const String& AReason, int32_t ALine, int32_t AColumn);
    void CheckCursorOpen(int32_t ALine, int32_t AColumn);
    void CheckPrepared(int32_t ALine, int32_t AColumn);

private:
    THLVExprToken* FToken;
    THLVLocalDatabaseManager* FDatabase = nullptr;
    THLVStatementManager* FStatement = nullptr;
    String FText;
    std::unique_ptr<THLVCursor> FResultCursor;
    std::unique_ptr<THLVCursorRow> FResultCursorRow;
};

} // namespace hlv
