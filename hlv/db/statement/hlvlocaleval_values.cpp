// The local evaluator's run-time values, its evaluation of one row's expressions and the aggregate hooks.
#include <cmath>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_lists.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/procedure/hlvprocvalues.h"
#include "hlv/db/query/hlvlocalquery.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/db/statement/hlvlocalstmt.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "hlv/modules/hlvmoduleusers.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// Counts only a function reference whose UpperToken is the select column itself. The same
// aggregate under any other token gets the base evaluator's value instead of a result row's
// column.
bool IsSelectListAggregate(const THLVExprToken* AToken)
{
    if (AToken->TokenType != ttFUNCREF || AToken->UpperToken == nullptr ||
        AToken->UpperToken->TokenType != ttSELECTCOLUMN)
        return false;
    switch (AToken->TokenOperator) {
    case toAVG:
    case toCOUNT:
    case toLIST:
    case toMAX:
    case toMIN:
    case toSTDDEV:
    case toSUM:
    case toSUMSQUARE: return true;
    default: return false;
    }
}

// Decides for SetupTokenValue which tokens get their value straight from CreateTokenValue, so a
// token type added to that switch usually belongs here too. ttQUERY is left out on purpose of the
// code path: a query token is set up by the base's SetupTokenValue.
bool HasLocalValue(const THLVExprToken* AToken)
{
    switch (AToken->TokenType) {
    case ttVARIABLE:
    case ttARRAY:
    case ttPARAM:
    case ttPARAMREF:
    case ttSTATEMENT:
    case ttROWVARIABLE:
    case ttVARIABLEREF:
    case ttARRAYREF:
    case ttARRAYELEMENTREF:
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF:
    case ttSELECTCOLUMNREF:
    case ttTABLEREF:
    case ttDYNPARAMREF: return true;
    default: return IsSelectListAggregate(AToken);
    }
}

// Walks a whole tree, query parts included, without recursion.
template <typename TAction>
void ForEachToken(THLVExprToken* ATree, TAction AAction)
{
    // The pending tokens sit on the heap, so a deeply nested expression cannot exhaust the call
    // stack. The last token pushed is taken first, so an action must not count on left-to-right
    // order.
    std::vector<THLVExprToken*> pending;
    if (ATree != nullptr)
        pending.push_back(ATree);
    while (!pending.empty()) {
        THLVExprToken* token = pending.back();
        pending.pop_back();
        AAction(token);
        if (token->LeftToken() != nullptr)
            pending.push_back(token->LeftToken());
        if (token->RightToken() != nullptr)
            pending.push_back(token->RightToken());
        // An argument slot may be empty (nullptr) and is passed over, so the loop in the walk
        // above never hands a null token to the action.
        for (int32_t i = 0; i < token->NumArguments(); ++i)
            if (THLVExprToken* argument = token->Argument(i))
                pending.push_back(argument);
    }
}

} // namespace

void THLVLocalExprEvaluator::CreateTokenValue(THLVExprToken* AToken, std::unique_ptr<THLVValue>& AValue)
{
    const int32_t charset = CharacterSet();
    switch (AToken->TokenType) {
    case ttVARIABLE:
    // A routine's parameters and result hold their values like variables; statements hold prepared statements.
    case ttPARAM: AValue = std::make_unique<THLVVariableValue>(charset, AToken); return;
    case ttSTATEMENT: AValue = std::make_unique<THLVStatementValue>(charset, AToken); return;
    case ttARRAY: AValue = std::make_unique<THLVArrayValuesValue>(charset, AToken); return;
    case ttROWVARIABLE: AValue = std::make_unique<THLVRowVariableValue>(charset, AToken); return;
    case ttVARIABLEREF:
    case ttARRAYREF:
    case ttPARAMREF:
    // A statement's ? reads its parameter (the ttDYNPARAM token of the parameter list).
    case ttDYNPARAMREF: AValue = std::make_unique<THLVVariableReferenceValue>(this, AToken, charset); return;
    case ttARRAYELEMENTREF:
        AValue = std::make_unique<THLVArrayElementReferenceValue>(this, AToken, charset);
        return;
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF: AValue = std::make_unique<THLVColumnReferenceValue>(this, AToken, charset); return;
    case ttSELECTCOLUMNREF:
        AValue = std::make_unique<THLVSelectColumnReferenceValue>(this, AToken, charset);
        return;
    case ttTABLEREF: AValue = std::make_unique<THLVCursorValue>(this, AToken, charset); return;
    case ttQUERY:
        // A subquery (scalar, IN, EXISTS) builds its own result.
        if (AToken->TokenOperator == toCORRELATED || AToken->TokenOperator == toUNCORRELATED) {
            AValue = std::make_unique<THLVQueryValue>(this, AToken, charset);
            return;
        }
        // Other query tokens are not subqueries of an expression and take the base's value at the
        // end.
        break;
    default: break;
    }
    // Tested after the switch because the token type alone does not settle it: the operator and
    // the upper token count as well.
    if (IsSelectListAggregate(AToken)) {
        AValue = std::make_unique<THLVAggregateFunctionReferenceValue>(this, AToken, charset);
        return;
    }
    THLVExprEvaluator::CreateTokenValue(AToken, AValue);
}

void THLVLocalExprEvaluator::SetupTokenValue(THLVExprToken* AToken)
{
    // An existing value is kept, which makes repeated setup harmless: an accumulator or an open
    // cursor on the token survives. To get a fresh value, the old one must be dropped first.
    if (AToken->Value != nullptr)
        return;
    if (!HasLocalValue(AToken)) {
        THLVExprEvaluator::SetupTokenValue(AToken);
        return;
    }
    // Built aside and moved in last: if the creation raises, the token still has no value and the
    // next setup tries again.
    std::unique_ptr<THLVValue> value;
    CreateTokenValue(AToken, value);
    AToken->Value = std::move(value);
}

void THLVLocalExprEvaluator::BeginExecution(THLVExprToken* ATree)
{
    ForEachToken(ATree, [](THLVExprToken* AToken) {
        // A token that has no value yet gives nullptr here, as does one with another kind of
        // value, so both are passed over. Only the row lists are cleared; the accumulated value is
        // not touched by this call.
        if (auto* aggregate = dynamic_cast<THLVAggregateFunctionReferenceValue*>(AToken->Value.get()))
            aggregate->ClearRowLists();
    });
}

void THLVLocalExprEvaluator::EvaluateTableReference(THLVExprToken* AToken)
{
    // The value has to exist before the cursor can be looked up on the token, so the setup comes
    // first.
    SetupTokenValue(AToken);
    if (THLVCursorValue* table = THLVCursorValue::Of(AToken))
        table->Open();
}

// ---- CONTAINS -------------------------------------------------------------------------------------------------------

THLVBaseTable* THLVLocalExprEvaluator::GetReferencedTable(THLVExprToken* AColumnToken)
{
    // The reference's own cursor wins, since it is the table actually being read. A cursor value
    // without a cursor yet falls through to the lookups below.
    if (THLVCursorValue* table = THLVCursorValue::Of(AColumnToken->SourceToken))
        if (table->Cursor() != nullptr)
            return table->Cursor()->Table();
    // The context's table answers only for an unqualified column. One with a source token goes on
    // to the lookup by that token's name, even while a current table is set.
    if (AColumnToken->SourceToken == nullptr && FContext != nullptr && FContext->CurrentTable != nullptr)
        return dynamic_cast<THLVBaseTable*>(FContext->CurrentTable);
    THLVLocalDatabaseManager* database = FContext != nullptr ? FContext->CurrentDatabaseManager() : nullptr;
    if (AColumnToken->SourceToken != nullptr && database != nullptr)
        if (THLVBaseTable* table = database->FindSchemaTable(AColumnToken->SourceToken->Name))
            return table;
    // Reached by an unqualified column without a current table, by a missing database, and by a
    // source name that the current database does not have.
    RaiseError(HLV_ERROR_VALUE, HLV_MSG_VALUE,
               {u"column", AColumnToken->Name, u"The table of the column is not known here"});
}


// Tries the index's module first and the built-in scanner second. The row's text and the search
// text both come through here, so that their words are formed by the same rules and can be
// compared.
std::unique_ptr<THLVWordList> TextIndexWords(THLVIndex& AIndex, const String& AText, bool ASearch)
{
    const int32_t collation = AIndex.IndexColumns().GetIndexColumn(0)->Collation();
    auto words = std::make_unique<THLVWordList>(collation);
    // At least 1, so that a word length of 0 does not cut every word down to nothing.
    const auto length = static_cast<size_t>(std::max(AIndex.TextWordLength(), 1));
    // An index whose word generator has a module takes the words (and the search words) from it.
    String text = AText;
    // Works on a copy of the text, and the scanner below reads AText again from the start. With a
    // word length of 5, a row's "database" is added as "datab".
    if (GenerateTextIndexWords(AIndex, text, String(), ASearch, [&](String AWord) {
            if (!ASearch && AWord.size() > length)
                AWord.resize(length);
            words->Add(AWord);
        }))
        return words;
    // The position counts from 1 and is moved on by ExtractNextWord; an empty word is its sign
    // that the text is used up, which is the loop's only way out.
    int32_t position = 1;
    for (;;) {
        String word;
        ExtractNextWord(collation, AText, position, word, ASearch);
        if (word.empty())
            return words;
        if (!ASearch && word.size() > length)
            word.resize(length);
        words->Add(word);
    }
}

namespace {

// The words of the column's text in the row being read: an index with a filter-type column filters the text by the
// type that the same row holds, as its keys were made.
std::unique_ptr<THLVWordList> RowTextWords(THLVLocalExprEvaluator& AEvaluator, THLVIndex& AIndex,
                                           THLVExprToken* AColumnToken)
{
    // Nothing here evaluates the column token, so its value must already refer to the row being
    // read.
    const String text = AColumnToken->Value->AsString();
    // A filter type column ID of 0 means that the index has none, and the text is then split as it
    // stands.
    THLVColumn* typeColumn = AIndex.TextFilterTypeColumnID() != 0 ? AIndex.TextFilterTypeColumn() : nullptr;
    if (typeColumn == nullptr)
        return TextIndexWords(AIndex, text, false);
    // The row is the one a row filter is evaluating (the context's current row), else the table cursor's active row.
    THLVValue* type = nullptr;
    // The position is checked against the number of values before it is used: position 3 needs a
    // row of at least 4 values. A shorter current row is passed over in favour of the cursor's
    // active row.
    if (THLVEvaluatorContext* context = AEvaluator.Context(); context != nullptr &&
                                                               context->CurrentRowValues != nullptr &&
                                                               typeColumn->Position() < context->CurrentRowValues->Count())
        type = context->CurrentRowValues->Items(typeColumn->Position());
    else if (THLVCursorValue* table = THLVCursorValue::Of(AColumnToken->SourceToken);
             table != nullptr && table->ActiveRow() != nullptr)
        type = table->ActiveRow()->Values().Items(typeColumn->Position());
    // Without a type there is nothing to choose a filter by, so the text is used unfiltered.
    if (type == nullptr || type->Null())
        return TextIndexWords(AIndex, text, false);
    // Kept in its own variable because the generator may replace it with the filtered text, which
    // the built-in scanner then reads when no module supplies the words.
    String filtered = text;
    const int32_t collation = AIndex.IndexColumns().GetIndexColumn(0)->Collation();
    auto words = std::make_unique<THLVWordList>(collation);
    const auto length = static_cast<size_t>(std::max(AIndex.TextWordLength(), 1));
    if (GenerateTextIndexWords(AIndex, filtered, type->AsString(), false, [&](String AWord) {
            if (AWord.size() > length)
                AWord.resize(length);
            words->Add(AWord);
        }))
        return words;
    // The built-in scanner on the filtered text.
    return TextIndexWords(AIndex, filtered, false);
}

// CONTAINS (AAll) or CONTAINS ANY of the search text in the column's text; false without a text index or words.
bool TextContains(THLVLocalExprEvaluator& AEvaluator, THLVExprToken* AColumnToken, THLVExprToken* ASearchToken,
                  bool AAll)
{
    THLVBaseTable* table = AEvaluator.GetReferencedTable(AColumnToken);
    const int32_t indexNumber = table->Indexes().GetTextIndexNumberForToken(AColumnToken);
    // A NULL search text answers False here, not NULL, just like a column without a text index.
    if (indexNumber < 0 || ASearchToken->Value == nullptr || ASearchToken->Value->Null())
        return false;
    THLVIndex& index = *table->Indexes().GetIndex(indexNumber);
    std::unique_ptr<THLVWordList> search = TextIndexWords(index, ASearchToken->Value->AsString(), true);
    // Needed for CONTAINS: with no words the loop below would not run at all and its final answer
    // would be True.
    if (search->NumWords() == 0)
        return false;
    // The row's words are made only now, after the cheaper tests, because filtering and splitting
    // the text is the costly part for each row.
    std::unique_ptr<THLVWordList> rowWords = RowTextWords(AEvaluator, index, AColumnToken);
    // Decided once for the whole search list: a single wildcard word sends all the search words
    // through the comparison with each row word, while a list without one uses the word list's own
    // search.
    const bool patterns = search->ContainsWildcardWords();
    for (int32_t i = 0; i < search->NumWords(); ++i) {
        String word = search->Words(i).Value();
        bool found = false;
        if (patterns) {
            for (int32_t k = 0; k < rowWords->NumWords() && !found; ++k)
                found = MatchesLikePattern(search->Collation(), rowWords->Words(k).Value(), word, u'*', u'\0', u'\0');
        } else {
            const int32_t partialLength = ExtractPatternPrefix(word, u'*', u'\0');
            found = rowWords->Search(word, partialLength);
        }
        // One missing word settles CONTAINS and one found word settles CONTAINS ANY. For the
        // search "red blue" on the text "red car", ANY answers True at "red" and CONTAINS answers
        // False at "blue".
        if (AAll && !found)
            return false;
        if (!AAll && found)
            return true;
    }
    // The loop ran to its end without a decision: for CONTAINS every word was found (True), for
    // CONTAINS ANY none was (False).
    return AAll;
}

} // namespace

void THLVLocalExprEvaluator::EvaluateContains(THLVExprToken* AColumnToken, THLVExprToken* ASearchToken,
                                              THLVExprToken* APredicateToken)
{
    SetBooleanResult(APredicateToken, TextContains(*this, AColumnToken, ASearchToken, true));
}

void THLVLocalExprEvaluator::EvaluateContainsAny(THLVExprToken* AColumnToken, THLVExprToken* ASearchToken,
                                                 THLVExprToken* APredicateToken)
{
    SetBooleanResult(APredicateToken, TextContains(*this, AColumnToken, ASearchToken, false));
}

void THLVLocalExprEvaluator::EvaluateRowExpression(THLVExprToken* ATree, THLVRowValues& ARowValues,
                                                   THLVTableOperation AOperation, THLVValue* ATarget,
                                                   THLVLocalDatabaseManager* ADatabase)
{
    // Without a tree ATarget keeps the value it had.
    if (ATree == nullptr)
        return;
    // Starts as a copy of the current context, so callbacks and state carry over, CurrentTable
    // included: it is not set here, so unqualified columns that need the table rely on the
    // caller's context. Flags changed during the evaluation belong to the pushed copy and do not
    // come back to the caller's context.
    THLVEvaluatorContext rowContext;
    if (FContext != nullptr)
        rowContext.Assign(*FContext);
    if (ADatabase != nullptr)
        rowContext.SetDatabaseManager(ADatabase);
    // Only the address is kept, so the row must stay alive until the evaluation is over.
    rowContext.CurrentRowValues = &ARowValues;
    rowContext.OperationType = AOperation;
    // Does the cleanup in a destructor so that it also runs when the evaluation raises. The
    // context is pushed while this object is being initialised, so a push that fails is not
    // followed by a pop.
    struct TRestore {
        THLVLocalExprEvaluator& Evaluator;
        THLVEvaluatorContext* Previous;
        THLVExprToken* Tree;
        ~TRestore()
        {
            // The tree's values are reset while the row's context is still the current one, and
            // only then is the previous context put back.
            Evaluator.ResetBetweenRows(Tree);
            Evaluator.PopContext(Previous);
        }
    } restore{*this, PushContext(rowContext), ATree};
    Evaluate(ATree);
    // The result must be copied out before the scope ends, because the reset then drops the tree's
    // values. When the evaluation raises, this line is not reached and ATarget is unchanged.
    if (ATarget != nullptr)
        ATarget->Assign(*ATree->Value);
}

// ---- Aggregates -----------------------------------------------------------------------------------------------------

namespace {

// Answers nullptr when the token has no value or another kind of value, so callers have to test it
// before they use the row lists.
THLVAggregateFunctionReferenceValue* AggregateOf(THLVExprToken* AToken)
{
    return dynamic_cast<THLVAggregateFunctionReferenceValue*>(AToken->Value.get());
}

} // namespace

// AddValue records the argument as well as testing it, so this may be asked only once per row. For
// the values 5, 5, 7 it answers true, false, true. Callers rule out NULL first, which keeps NULL
// out of the list.
bool THLVLocalExprEvaluator::PassesDistinct(THLVExprToken* AToken, THLVValue& AArgument)
{
    // A token ID of 0 marks the aggregate without DISTINCT, which needs no list and no result row.
    if (AToken->TokenID == 0)
        return true;
    THLVAggregateFunctionReferenceValue* aggregate = AggregateOf(AToken);
    if (aggregate == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"DISTINCT aggregates need a result row"});
    return aggregate->AddValue(AArgument, true);
}

void THLVLocalExprEvaluator::EvaluateCount(THLVExprToken* AToken)
{
    const THLVExprToken* argument = AToken->Argument(0);
    // COUNT(*) counts rows, so no argument is evaluated and NULLs make no difference.
    if (argument != nullptr && argument->TokenType == ttCOLUMNREF && argument->Name == u"*") {
        THLVValue& accumulator = IntegerTarget(*AToken->Value);
        accumulator.SetAsInteger(accumulator.Null() ? 1 : accumulator.AsInteger() + 1);
        return;
    }
    THLVValue* value = EvaluateArgument(AToken, 0);
    THLVValue& accumulator = IntegerTarget(*AToken->Value);
    if (value == nullptr || value->Null()) {
        // Turns the untouched accumulator into 0, so that counting a group of NULLs gives 0 and
        // not NULL. The values NULL, 4, NULL give 0, 1, 1.
        if (accumulator.Null())
            accumulator.SetAsInteger(0);
        return;
    }
    if (!PassesDistinct(AToken, *value))
        return;
    const int32_t count = accumulator.Null() ? 0 : accumulator.AsInteger();
    // Tested before the addition, because a signed overflow is undefined behaviour in C++ and
    // could not be detected reliably afterwards.
    if (count == INT32_MAX)
        RangeError(AToken, IntegerToStr(count));
    accumulator.SetAsInteger(count + 1);
}

void THLVLocalExprEvaluator::EvaluateList(THLVExprToken* AToken)
{
    THLVValue* value = EvaluateArgument(AToken, 0);
    // A NULL adds neither text nor a delimiter, and a list that has met only NULLs keeps its
    // accumulator as it was.
    if (value == nullptr || value->Null())
        return;
    String delimiter = u",";
    if (AToken->NumArguments() == 2 && AToken->Argument(1) != nullptr) {
        THLVValue* given = EvaluateArgument(AToken, 1);
        // A delimiter given as NULL means none at all: "a" and "b" become "ab". An omitted one
        // leaves the comma.
        delimiter = given->Null() ? String() : given->AsString();
    }
    THLVValue& accumulator = *AToken->Value;
    THLVAggregateFunctionReferenceValue* aggregate = AggregateOf(AToken);
    // The token ID selects the form: 0 appends each value, 1 appends each distinct value, and the
    // ordered forms below use 2 for all values and 3 for distinct ones.
    if (AToken->TokenID == 0 || AToken->TokenID == 1) {
        if (AToken->TokenID == 1) {
            if (aggregate == nullptr)
                RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"DISTINCT aggregates need a result row"});
            if (!aggregate->AddValue(*value, true))
                return;
        }
        // The first value goes in without a delimiter, so delimiters stand only between values:
        // "a" then "b" with "; " gives "a; b".
        if (accumulator.Null())
            accumulator.SetAsString(value->AsString());
        else
            accumulator.SetAsString(accumulator.AsString() + delimiter + value->AsString());
        return;
    }
    if (aggregate == nullptr)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"Ordered lists need a result row"});
    // A new value may belong before earlier ones, so the text is rebuilt from the whole list
    // instead of being appended to. Form 2 rebuilds on each value; form 3 skips the work when the
    // value was already there.
    if (aggregate->AddValue(*value, AToken->TokenID == 3) || AToken->TokenID == 2)
        accumulator.SetAsString(aggregate->GetValuesAsString(delimiter));
}

// Shared by MAX and MIN, which differ only in the comparison result that lets the new value
// replace the kept one. MAX passes -1: with 3 kept, 7 replaces it because 3 compares lower, and a
// following 5 does not because 7 compares higher. An equal value leaves the first one in place.
void THLVLocalExprEvaluator::EvaluateExtreme(THLVExprToken* AToken, int32_t AReplaceWhen)
{
    THLVValue* value = EvaluateArgument(AToken, 0);
    // The order of the tests matters: the distinct check dereferences the value and records it, so
    // it comes after the tests for nullptr and NULL.
    if (value == nullptr || value->Null() || !PassesDistinct(AToken, *value))
        return;
    THLVValue& accumulator = *AToken->Value;
    if (accumulator.Null() ||
        accumulator.Compare(*value, 0, false, AToken->Argument(0)->Collation) == AReplaceWhen)
        accumulator.Assign(*value);
}

void THLVLocalExprEvaluator::EvaluateMax(THLVExprToken* AToken) { EvaluateExtreme(AToken, -1); }

void THLVLocalExprEvaluator::EvaluateMin(THLVExprToken* AToken) { EvaluateExtreme(AToken, 1); }

void THLVLocalExprEvaluator::EvaluateSum(THLVExprToken* AToken)
{
    THLVValue* argument = EvaluateArgument(AToken, 0);
    // The sum is made with the integer target of the argument, while the distinct test below gets
    // the argument itself.
    THLVValue* value = argument != nullptr ? &IntegerTarget(*argument) : nullptr;
    if (value == nullptr || value->Null() || !PassesDistinct(AToken, *argument))
        return;
    THLVValue& accumulator = IntegerTarget(*AToken->Value);
    const bool empty = accumulator.Null();
    // The accumulator's type, not the argument's, chooses the arithmetic and the range that is
    // checked.
    switch (accumulator.DataType()) {
    case HLV_TYPE_SMALLINT:
    case HLV_TYPE_INTEGER: {
        int32_t sum = 0;
        // The builtin reports an overflow instead of wrapping silently. The message's number is
        // added up in 64 bits, so 2147483647 plus 1 is reported as 2147483648.
        if (__builtin_add_overflow(empty ? 0 : accumulator.AsInteger(), value->AsInteger(), &sum))
            RangeError(AToken, IntegerToStr(static_cast<int64_t>(empty ? 0 : accumulator.AsInteger()) +
                                            value->AsInteger()));
        accumulator.SetAsInteger(sum);
        return;
    }
    case HLV_TYPE_BIGINT: {
        int64_t sum = 0;
        // A narrower argument is read as a 32-bit integer and widened, since the accumulator may
        // be BIGINT while the column is not.
        const int64_t add = value->DataType() == HLV_TYPE_BIGINT ? value->AsLargeInt() : value->AsInteger();
        if (__builtin_add_overflow(empty ? 0 : accumulator.AsLargeInt(), add, &sum))
            RangeError(AToken, u"SUM");
        accumulator.SetAsLargeInt(sum);
        return;
    }
    case HLV_TYPE_FLOAT: StoreFloat(AToken, (empty ? 0.0 : accumulator.AsDouble()) + value->AsDouble()); return;
    case HLV_TYPE_DECIMAL: {
        int64_t sum = 0;
        // Adds the scaled 64-bit integers, so decimal sums are exact and do not pass through
        // floating point.
        if (__builtin_add_overflow(empty ? 0 : accumulator.AsCurrency().Scaled, value->AsCurrency().Scaled, &sum))
            RangeError(AToken, u"SUM");
        accumulator.SetAsCurrency(Currency(sum));
        return;
    }
    case HLV_TYPE_YEAR_MONTH: {
        int32_t sum = 0;
        if (__builtin_add_overflow(empty ? 0 : accumulator.AsYearMonthInterval(), value->AsYearMonthInterval(),
                                   &sum))
            RangeError(AToken, u"SUM");
        accumulator.SetAsYearMonthInterval(sum);
        return;
    }
    case HLV_TYPE_DAY_TIME: {
        int64_t sum = 0;
        if (__builtin_add_overflow(empty ? 0 : accumulator.AsDayTimeInterval(), value->AsDayTimeInterval(), &sum))
            RangeError(AToken, u"SUM");
        accumulator.SetAsDayTimeInterval(sum);
        return;
    }
    // Other types are skipped, leaving the accumulator as it was.
    default: return;
    }
}

void THLVLocalExprEvaluator::EvaluateSumSquare(THLVExprToken* AToken)
{
    THLVValue* value = EvaluateArgument(AToken, 0);
    if (value == nullptr || value->Null() || !PassesDistinct(AToken, *value))
        return;
    double square = 0;
    switch (value->DataType()) {
    case HLV_TYPE_SMALLINT:
    case HLV_TYPE_INTEGER:
    case HLV_TYPE_BIGINT:
    case HLV_TYPE_FLOAT:
    case HLV_TYPE_DECIMAL: {
        // Squared in floating point, so a large integer gives no integer overflow but may lose its
        // last digits. The values 3 and 4 bring the accumulator to 9 and then 25.
        const double number = value->AsDouble();
        square = number * number;
        break;
    }
    default: return;
    }
    THLVValue& accumulator = *AToken->Value;
    StoreFloat(AToken, (accumulator.Null() ? 0.0 : accumulator.AsDouble()) + square);
}

void THLVLocalExprEvaluator::EvaluateCardinality(THLVExprToken* AToken)
{
    EvaluateToken(AToken->Argument(0));
    THLVValue* value = AToken->Argument(0)->Value.get();
    // An array variable is usually reached through a reference token, whose value only points at
    // the declaration's; the array itself has to be fetched before its type is tested.
    if (auto* reference = dynamic_cast<THLVVariableReferenceValue*>(value))
        value = &reference->GetReferencedValue();
    auto* array = dynamic_cast<THLVArrayValuesValue*>(value);
    // Also taken when the argument has no value at all, since the cast of nullptr gives nullptr.
    if (array == nullptr)
        RaiseError(HLV_ERROR_VALUE, HLV_MSG_VALUE,
                   {u"array", AToken->Argument(0)->Name, u"CARDINALITY needs an array"});
    AToken->Value->SetAsInteger(array->Cardinality());
}

} // namespace hlv
