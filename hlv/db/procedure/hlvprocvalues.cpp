// Statement values of procedural code.
#include "hlv/db/procedure/hlvprocvalues.h"

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/sql/hlvexpr.h"
#include "hlv/sql/hlvparam.h"
#include "hlv/sql/hlvstmtmgr.h"

namespace hlv {

// Runs the dynamic statements of procedural code and turns their failures into errors that carry a
// line and column. Prepare obtains a statement from the database, Execute fills its parameters and
// may leave a result cursor open with a row buffer, and UnPrepare closes that cursor before giving
// the statement back. FStatement being null means not prepared, and FResultCursor being null means
// no open cursor; the Check methods test just these pointers.
THLVParamValue& AddParamLike(THLVParamValues& AValues, const THLVExprToken& AToken, int32_t AParamType)
{
    THLVParamValue& param = AValues.CreateNew();
    param.SetName(AToken.Name);
    param.SetParamType(AParamType);
    param.SetDataType(AToken.DataType());
    param.SetSubType(AToken.SubType());
    param.SetLength(AToken.Length());
    param.SetScale(AToken.Scale());
    param.SetCollation(AToken.Collation);
    return param;
}

void RaiseStatementError(int32_t ACode, const String& AMessage, int32_t ALine, int32_t AColumn)
{
    throw EHLVException(ACode,
                        FormatText(HLV_MSG_STATEMENT, {IntegerToStr(ALine), IntegerToStr(AColumn), AMessage}),
                        ALine, AColumn);
}

THLVStatementValue::THLVStatementValue(int32_t ACharacterSetToUse, THLVExprToken* AToken)
    : THLVContainedValue(ACharacterSetToUse), FToken(AToken)
{
}

THLVStatementValue::~THLVStatementValue()
{
    // An exception leaving a destructor would end the program, so whatever UnPrepare throws stops
    // here.
    try {
        UnPrepare();
    } catch (...) {
        // A statement that cannot be let go cleanly is dropped with its database.
    }
}

const String& THLVStatementValue::Name() const { return FToken->Name; }

void THLVStatementValue::RaiseCursorError(const String& AReason, int32_t ALine, int32_t AColumn)
{
    // A cursor's value lives on the statement it is declared for: the message names that statement's cursor.
    const THLVExprToken* cursor = FToken->UpperToken;
    const String name = cursor != nullptr && cursor->TokenType == ttCURSOR ? cursor->Name : FToken->Name;
    throw EHLVException(HLV_ERROR_CURSOR,
                        FormatText(HLV_MSG_CURSOR_AT, {name, IntegerToStr(ALine), IntegerToStr(AColumn), AReason}),
                        ALine, AColumn);
}

void THLVStatementValue::CheckCursorOpen(int32_t ALine, int32_t AColumn)
{
    if (FResultCursor == nullptr)
        RaiseCursorError(u"An attempt was made to access a closed cursor", ALine, AColumn);
}

void THLVStatementValue::CheckPrepared(int32_t ALine, int32_t AColumn)
{
    if (FStatement == nullptr)
        RaiseStatementError(HLV_ERROR_STATEMENT, u"The statement " + FToken->Name + u" is not prepared", ALine,
                            AColumn);
}

void THLVStatementValue::Prepare(THLVLocalDatabaseManager& ADatabase, const String& AText, int32_t ALine,
                                 int32_t AColumn)
{
    // The old statement goes before the new text is tried: if preparing fails, the value is left
    // unprepared, while FText still holds the last text that succeeded.
    UnPrepare();
    try {
        FStatement = ADatabase.PrepareStatement(AText);
        FDatabase = &ADatabase;
        FText = AText;
    } catch (const EHLVException& error) {
        RaiseStatementError(error.ErrorCode(), error.ErrorMsg(), ALine, AColumn);
    }
}

int32_t THLVStatementValue::AffectedRowCount() const
{
    return FStatement != nullptr ? FStatement->AffectedRowCount() : 0;
}

void THLVStatementValue::Close()
{
    // The row buffer was created by the cursor, so it is freed first.
    FResultCursorRow.reset();
    FResultCursor.reset();
}

void THLVStatementValue::UnPrepare()
{
    Close();
    if (FStatement != nullptr) {
        THLVStatementManager* statement = FStatement;
        // Cleared before the call, so that if freeing throws, a later UnPrepare or the destructor
        // does not free the same statement twice.
        FStatement = nullptr;
        FDatabase->FreeStatementManager(statement);
    }
}

void THLVStatementValue::Execute(const std::vector<THLVValue*>& AValues, int32_t ALine, int32_t AColumn)
{
    CheckPrepared(ALine, AColumn);
    // Since the earlier cursor is closed before the run, a failed execution leaves no cursor open.
    Close();
    THLVParamValues& parameters = FStatement->ParamValues();
    // Pairs by position up to the shorter list: with three values and two parameters the third
    // value is ignored.
    for (size_t i = 0; i < AValues.size() && static_cast<int32_t>(i) < parameters.Count(); ++i)
        parameters.Items(static_cast<int32_t>(i))->Assign(*AValues[i]);
    FStatement->WantLiveResult = WantLiveResult;
    try {
        FResultCursor = FStatement->Execute();
    } catch (const EHLVException& error) {
        RaiseStatementError(error.ErrorCode(), error.ErrorMsg(), ALine, AColumn);
    }
    // Without a result cursor the value stays closed, and CheckCursorOpen raises.
    if (FResultCursor != nullptr) {
        FResultCursorRow = FResultCursor->CreateRow(false);
        FResultCursor->First();
    }
}

std::unique_ptr<THLVCursor> THLVStatementValue::TakeResultCursor()
{
    // The row buffer is not handed over with the cursor. The move leaves FResultCursor null, so
    // this value counts as closed but stays prepared and can be executed again.
    FResultCursorRow.reset();
    return std::move(FResultCursor);
}

} // namespace hlv
