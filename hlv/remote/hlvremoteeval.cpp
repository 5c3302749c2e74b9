// Client-side evaluation of the computed columns of remote cursors.
#include "hlv/remote/hlvremoteeval.h"

#include "hlv/common/hlverror.h"
#include "hlv/remote/hlvremote.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvcolexpr.h"
#include "hlv/sql/hlvrow.h"

namespace hlv {

// Runs a computed column's compiled token tree on the client, over the row its cursor holds. The
// session creates one evaluator on first use; the cursor hands it the tree and the row, and the
// row becomes the evaluator's current row. Column references look their value up in that row at
// every read, so they hold the evaluator and not a row, and one compiled tree serves row after
// row.
void THLVRemoteExprEvaluator::EvaluateColumnExpression(THLVExprToken* AExpression, THLVRowValues& ARowValues,
                                                       THLVValue* AResult)
{
    if (AExpression == nullptr) {
        if (AResult != nullptr)
            AResult->SetNull(true);
        return;
    }
    // A nested evaluation (a computed column read by another one) puts the outer row back when it ends.
    struct TRowScope {
        THLVRemoteExprEvaluator& Evaluator;
        THLVRowValues* Previous;
        ~TRowScope() { Evaluator.SetCurrentRowValues(Previous); }
    } scope{*this, FCurrentRowValues};
    // The guard above has already copied the old pointer, so this assignment has to follow it; its
    // destructor then restores the outer row even when Evaluate throws.
    FCurrentRowValues = &ARowValues;
    Evaluate(AExpression);
    if (AResult != nullptr)
        AResult->Assign(*AExpression->Value);
}

void THLVRemoteExprEvaluator::SetupTokenValue(THLVExprToken* AToken)
{
    if (AToken->Value != nullptr)
        return;
    if (AToken->TokenType == ttCOLUMNREF) {
        AToken->Value = std::make_unique<THLVRemoteColumnReferenceValue>(this, AToken);
        return;
    }
    THLVExprEvaluator::SetupTokenValue(AToken);
}

void THLVRemoteExprEvaluator::CompileComputedColumns(THLVColumns& AColumns)
{
    THLVSelectedColumns& computed = AColumns.GetComputedColumns();
    if (computed.Count() == 0)
        return;
    for (int32_t i = 0; i < computed.Count(); ++i)
        if (THLVColumnExpr* expression = computed.GetColumn(i)->ComputeExpr())
            expression->Compile();
    AColumns.BuildReferencingColumns();
}

THLVRemoteExprEvaluator& THLVRemoteSessionManager::Evaluator()
{
    // The character set is read at the first call only; the evaluator made with it serves the
    // later ones.
    if (FEvaluator == nullptr)
        FEvaluator = std::make_unique<THLVRemoteExprEvaluator>(Settings().CharacterSet());
    return *FEvaluator;
}

void THLVRemoteCursor::EvaluateComputedColumn(THLVExprToken* AToken, THLVRowValues& ARowValues, THLVValue& AValue)
{
    Session().Evaluator().EvaluateColumnExpression(AToken, ARowValues, &AValue);
}

THLVRemoteColumnReferenceValue::THLVRemoteColumnReferenceValue(THLVRemoteExprEvaluator* AEvaluator,
                                                               THLVExprToken* AToken)
    : THLVReferenceValue(AEvaluator->CharacterSet()), FEvaluator(AEvaluator), FToken(AToken)
{
    SetDataType(AToken->DataType());
    SetSubType(AToken->SubType());
    SetScale(AToken->Scale());
    SetCollation(AToken->Collation);
}

THLVValue& THLVRemoteColumnReferenceValue::GetReferencedValue()
{
    THLVRowValues* row = FEvaluator->CurrentRowValues();
    if (row == nullptr)
        RaiseError(HLV_ERROR_VALUE, HLV_MSG_VALUE,
                   {u"column", FToken->Name, u"There is no current row to read the column from"});
    // Position counts from zero: a row of 3 values accepts 0 to 2, while -1 and 3 raise the error.
    if (FToken->Position < 0 || FToken->Position >= row->Count())
        RaiseError(HLV_ERROR_VALUE, HLV_MSG_VALUE, {u"column", FToken->Name, u"The column is not in the current row"});
    return *row->Items(FToken->Position);
}

} // namespace hlv
