// Computed columns of a remote cursor, evaluated on the client: the cursor's column list carries each computed
// column's expression, the column compiles it with the SQL parser and validater, and the session's evaluator runs the
// tree over the row the cursor read from its rows block. Column references of the tree read that row's values.
#pragma once

#include <cstdint>

#include "hlv/sql/hlveval.h"
#include "hlv/sql/hlvvalue.h"

namespace hlv {

class THLVColumns;
class THLVRowValues;

class THLVRemoteExprEvaluator : public THLVExprEvaluator {
public:
    explicit THLVRemoteExprEvaluator(int32_t ACharacterSetToUse) : THLVExprEvaluator(ACharacterSetToUse) {}

    // The row whose columns the expression being evaluated reads; nullptr outside an evaluation.
    THLVRowValues* CurrentRowValues() const { return FCurrentRowValues; }
    void SetCurrentRowValues(THLVRowValues* AValue) { FCurrentRowValues = AValue; }

    // Evaluates the tree over ARowValues (a computed column that reads another one evaluates that one inside,
    // over the same row) and, when AResult is given, assigns the result to it. A tree that is not there (nothing
    // compiled) gives NULL.
    void EvaluateColumnExpression(THLVExprToken* AExpression, THLVRowValues& ARowValues, THLVValue* AResult);
    // A token keeps a value it has; a column reference gets a reference into the current row; the rest as the
    // base sets them up.
    void SetupTokenValue(THLVExprToken* AToken) override;

    // Compiles the expressions of the computed columns of a column list read from the server and records which
    // computed columns read each column (so that a changed value evaluates them again).
    static void CompileComputedColumns(THLVColumns& AColumns);

private:
    THLVRowValues* FCurrentRowValues = nullptr;
};

// A column reference of a remote computed column: whenever read, the value at the token's position in the
// evaluator's current row. Its type attributes are the token's.
class THLVRemoteColumnReferenceValue : public THLVReferenceValue {
public:
    THLVRemoteColumnReferenceValue(THLVRemoteExprEvaluator* AEvaluator, THLVExprToken* AToken);

    // Error 1011 while no row is set or when the row has no value at the token's position.
    THLVValue& GetReferencedValue() override;

private:
    THLVRemoteExprEvaluator* FEvaluator;
    THLVExprToken* FToken;
};

} // namespace hlv
