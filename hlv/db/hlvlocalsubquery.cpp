// Subqueries of the local engine: the value of a scalar, IN or EXISTS subquery and the evaluator's hooks that read
// it. The subquery's own query manager builds its result table; its rows are read by number.
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/hlvlocaldb.h"
#include "hlv/db/hlvlocaleval.h"
#include "hlv/db/hlvlocalstmt.h"
#include "hlv/sql/hlvbuilder.h"
#include "hlv/storage/hlvrowset.h"

namespace hlv {

namespace {

// Where a single value is wanted: not under IN, NOT IN or EXISTS, and not a derived table or a set operand.
bool WantsScalar(const THLVExprToken* AQuery)
{
    const THLVExprToken* upper = AQuery->UpperToken;
    if (upper == nullptr || upper->TokenType == ttQUERY)
        return false;
    switch (upper->TokenOperator) {
    case toDERIVED:
    case toEXISTS:
    case toIN:
    case toNOTIN: return false;
    default: return true;
    }
}

} // namespace

THLVQueryValue::THLVQueryValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* AToken, int32_t ACharacterSetToUse)
    : THLVContainedValue(ACharacterSetToUse), FEvaluator(AEvaluator), FToken(AToken)
{
}

THLVQueryValue::~THLVQueryValue() = default;

THLVQueryValue* THLVQueryValue::Of(THLVExprToken* AToken)
{
    return AToken != nullptr ? dynamic_cast<THLVQueryValue*>(AToken->Value.get()) : nullptr;
}

void THLVQueryValue::Execute()
{
    const uint64_t execution = FEvaluator->StatementExecution();
    if (FExecuted && FToken->TokenOperator != toCORRELATED && execution == FExecution)
        return;
    if (FManager == nullptr) {
        THLVEvaluatorContext* context = FEvaluator->Context();
        THLVLocalDatabaseManager* database = context != nullptr ? context->CurrentDatabaseManager() : nullptr;
        if (database == nullptr)
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"A subquery needs a current database"});
        FManager = std::make_unique<THLVQueryManager>(FEvaluator, database, FToken);
        FManager->SetSubquery();
    }
    FExecuted = false;
    FManager->Execute();
    FExecuted = true;
    FExecution = execution;
    // The scalar value where one is wanted: the first column of the only row, NULL without a row.
    SetNull(true);
    if (!WantsScalar(FToken))
        return;
    int32_t rows = 0;
    for (int32_t number = 1; number <= FManager->ResultLastNumber(); ++number) {
        if (!FManager->ReadResultRow(number))
            continue;
        if (++rows > 1) {
            THLVExprBuilder builder;
            builder.SetIndentationLevel(-1);
            builder.BuildQuery(FToken, true);
            RaiseError(HLV_ERROR_VALUE, HLV_MSG_VALUE,
                       {u"query", TrimSpacesAndLineBreaks(builder.ExpressionLiteral()),
                        u"A scalar query can only return a single value"});
        }
        Assign(FManager->ResultValue(0));
    }
}

bool THLVQueryValue::HasRows()
{
    for (int32_t number = 1; FManager != nullptr && number <= FManager->ResultLastNumber(); ++number)
        if (FManager->ReadResultRow(number))
            return true;
    return false;
}

bool THLVQueryValue::Contains(THLVValue& AValue, int32_t APartialLength, int32_t ACollation, bool& ASawNull)
{
    ASawNull = false;
    for (int32_t number = 1; FManager != nullptr && number <= FManager->ResultLastNumber(); ++number) {
        if (!FManager->ReadResultRow(number))
            continue;
        THLVValue& value = FManager->ResultValue(0);
        if (value.AnyNull())
            ASawNull = true;
        else if (AValue.Compare(value, APartialLength, false, ACollation) == 0)
            return true;
    }
    return false;
}

// ---- Evaluator hooks ---------------------------------------------------------------------------------------------------

void THLVLocalExprEvaluator::EvaluateQuery(THLVExprToken* AToken)
{
    SetupTokenValue(AToken);
    THLVQueryValue* query = THLVQueryValue::Of(AToken);
    if (query == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The query cannot be evaluated as a value here"});
    query->Execute();
}

void THLVLocalExprEvaluator::EvaluateInQuery(THLVExprToken* ATestToken, int32_t APartialLength,
                                             THLVExprToken* AQueryToken, THLVExprToken* AInToken)
{
    // Only a single value is compared with the subquery's first column: a row value would be compared by its first
    // part alone.
    if (ATestToken->TokenType == ttROWVALUE)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL,
                   {u"A row value compared with the rows of a subquery is not available in this engine yet"});
    THLVQueryValue* query = THLVQueryValue::Of(AQueryToken);
    THLVValue& tested = *ATestToken->Value;
    bool sawNull = false;
    if (query != nullptr && query->Contains(tested, APartialLength, ATestToken->Collation, sawNull))
        SetBooleanResult(AInToken, true);
    else if (sawNull)
        SetNullResult(AInToken);
    else
        SetBooleanResult(AInToken, false);
}

void THLVLocalExprEvaluator::EvaluateExists(THLVExprToken* AQueryToken, THLVExprToken* AExistsToken)
{
    THLVQueryValue* query = THLVQueryValue::Of(AQueryToken);
    SetBooleanResult(AExistsToken, query != nullptr && query->HasRows());
}

} // namespace hlv
