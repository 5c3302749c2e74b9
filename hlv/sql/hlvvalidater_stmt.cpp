// Statement validation: INSERT, UPDATE and DELETE bind their target table and check their values against its
// columns; CREATE and ALTER check that their option values are literals of the right kind (table definitions also
// type their columns and check their constraint clauses); IMPORT and EXPORT check their format options. Routines
// inside CREATE and ALTER of FUNCTION, PROCEDURE, JOB and TRIGGER are refused until procedural code is validated.
#include "hlv/common/hlvstring.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/sql/hlvvalidater.h"

namespace hlv {

namespace {

// Slots of a CREATE or ALTER TABLE statement.
constexpr int32_t TableAsQuerySlot = 1;
// With an AS query only the length of this list is used, to match the query's column count;
// without one each element is validated.
constexpr int32_t TableElementsSlot = 3;
constexpr int32_t TableDescriptionSlot = 4;
constexpr int32_t TableVersionSlot = 5;
// Slots 8 to 15 are walked as one inclusive range, so all eight must hold integer literals when
// present. An option of another kind placed between them would be checked as an integer too.
constexpr int32_t TableFirstSizeSlot = 8;
constexpr int32_t TableLastSizeSlot = 15;
constexpr int32_t TableAttributesSlot = 16;


// The smallest error code a constraint may raise (codes below belong to the engine).
constexpr int32_t MinimumUserErrorCode = 10000;

} // namespace

// Ties each statement operator to the method that validates it. CREATE and ALTER share a handler,
// which reads TokenOperator where the two differ, while IMPORT and EXPORT are checked identically.
void THLVExprValidater::FillStatementsTable()
{
    using V = THLVExprValidater;
    SetStatementHandler(toALTER, &V::ValidateCreateAlter);
    SetStatementHandler(toCREATE, &V::ValidateCreateAlter);
    SetStatementHandler(toINSERT, &V::ValidateInsert);
    SetStatementHandler(toUPDATE, &V::ValidateUpdate);
    SetStatementHandler(toDELETE, &V::ValidateDelete);
    SetStatementHandler(toIMPORTTABLE, &V::ValidateTransfer);
    SetStatementHandler(toEXPORTTABLE, &V::ValidateTransfer);
}

// ---- Literal checks -----------------------------------------------------------------------------------------------

void THLVExprValidater::CheckLiteral(THLVExprToken* AToken)
{
    // A name is refused as it stands, before anything tries to bind it.
    if (AToken->TokenType != ttCONST)
        ErrorExpectedKinds(AToken, {ttCONST});
    // The callers test the literal's type once this returns, so the literal has to be validated
    // first.
    ValidateExpr(AToken);
}

// A null token stands for an option that was not given and passes, here and in the other literal
// checks below. Callers can therefore hand over an argument slot without testing it.
void THLVExprValidater::CheckCharLiteral(THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return;
    CheckLiteral(AToken);
    CheckCharacter(AToken);
}

// An omitted option passes but an empty literal is refused with AReason, so leaving the option out
// and writing '' are different cases.
void THLVExprValidater::CheckNonEmptyCharLiteral(THLVExprToken* AToken, const char16_t* AReason)
{
    if (AToken == nullptr)
        return;
    CheckCharLiteral(AToken);
    if (AToken->TokenConstant.empty())
        ErrorInvalid(AToken, AReason);
}

void THLVExprValidater::CheckIntegerLiteral(THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return;
    CheckLiteral(AToken);
    CheckInteger(AToken);
}

void THLVExprValidater::CheckNumericLiteral(THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return;
    CheckLiteral(AToken);
    // The accepted types are the run from HLV_TYPE_SMALLINT to HLV_TYPE_DECIMAL, so the order of
    // the type constants decides what passes.
    CheckType(AToken, THLVTypeSet::Range(HLV_TYPE_SMALLINT, HLV_TYPE_DECIMAL), {0});
}

// The ERROR CODE and MESSAGE of a NOT NULL or constraint: a user error code and a character literal.
void THLVExprValidater::CheckErrorClause(THLVExprToken* AClause)
{
    if (AClause == nullptr)
        return;
    // Code and message are independent: either may be missing, and the message is checked even
    // when no code was given.
    if (THLVExprToken* code = AClause->Argument(0)) {
        CheckIntegerLiteral(code);
        int64_t value = 0;
        // A literal that does not convert to a large integer gets the same error as one that is
        // too small, and value is compared only after a successful conversion. 9999 is refused and
        // 10000 passes.
        if (!TryTextToLargeInt(code->TokenConstant, value) || value < MinimumUserErrorCode)
            ErrorInvalid(code, FormatText(u"an invalid error code was specified, the error code must be greater than "
                                          u"or equal to %s",
                                          {IntegerToStr(MinimumUserErrorCode)}));
    }
    CheckCharLiteral(AClause->Argument(1));
}

// ---- DML ------------------------------------------------------------------------------------------------------------

THLVExprToken* THLVExprValidater::ResolveStatementTarget(THLVExprToken* AStatement)
{
    // Walks from the statement to its query, to the FROM list, to the first entry. A null at any
    // step carries through to target, so one test below covers them all.
    THLVExprToken* query = AStatement->Argument(0);
    THLVExprToken* from = query != nullptr ? query->Argument(HLV_QUERY_SLOT_FROM) : nullptr;
    THLVExprToken* target = from != nullptr ? from->Argument(0) : nullptr;
    // The code after this test relies on the error call not returning. A non-null target also
    // implies a non-null query, which is why query is used untested from here on, and in the DML
    // methods that call this one.
    if (target == nullptr)
        ErrorExpectedKinds(AStatement, {ttTABLEREF});
    // Only a negative Position is raised to 0; a value of 0 or more is kept, so repeating the step
    // changes nothing.
    if (THLVExprToken* parameters = query->Argument(HLV_QUERY_SLOT_ZERO); parameters != nullptr &&
                                                                       parameters->Position < 0)
        parameters->Position = 0;
    // The target's database is opened before its name is resolved as a table reference.
    FExpr->OpenTokenDatabase(target);
    ResolveName(target, ttTABLEREF, true);
    return target;
}

// Shared by UPDATE and DELETE. Conditions are folded only after the WHERE clause has been
// validated.
void THLVExprValidater::ValidateStatementWhere(THLVExprToken* AQuery)
{
    ValidateWhereClause(AQuery);
    FoldConditions(AQuery);
}

// Settles the column list first, then checks the values against it by position, taking them either
// from a source query or from VALUES rows.
void THLVExprValidater::ValidateInsert(THLVExprToken* AToken)
{
    THLVExprToken* target = ResolveStatementTarget(AToken);
    THLVExprToken* query = AToken->Argument(0);
    THLVExprToken* columns = query->Argument(HLV_QUERY_SLOT_SELECT);
    if (columns == nullptr)
        ErrorExpectedKinds(AToken, {ttCOLUMNREF});
    // An empty list means the statement named no columns. This must be recorded before
    // ExpandInsertColumns works on the list, because afterwards its length no longer tells the two
    // cases apart.
    const bool implicitColumns = columns->NumArguments() == 0;
    if (!implicitColumns) {
        for (int32_t i = 0; i < columns->NumArguments(); ++i)
            if (THLVExprToken* column = columns->Argument(i)) {
                // The kind is tested after ValidateExpr, on the token as validation leaves it.
                ValidateExpr(column);
                if (column->TokenType != ttCOLUMNREF)
                    ErrorExpectedKinds(column, {ttCOLUMNREF});
            }
    } else
        FExpr->ExpandInsertColumns(target, columns);
    // Read after the expansion, so an INSERT without a column list is measured against the
    // expanded columns.
    const int32_t columnCount = columns->NumArguments();
    const String mismatch = u"the number of INSERT values does not match the number of columns";
    if (THLVExprToken* source = query->Argument(HLV_QUERY_SLOT_SOURCE); source != nullptr &&
                                                                        source->TokenType == ttQUERY) {
        // Only the columns returned by VisibleSelectColumns count as values: for three target
        // columns the query must yield exactly three of them, paired by index.
        ValidateQuery(source, true);
        const std::vector<THLVExprToken*> visible = VisibleSelectColumns(source);
        if (static_cast<int32_t>(visible.size()) != columnCount)
            ErrorInvalid(source->Argument(HLV_QUERY_SLOT_SELECT), mismatch);
        for (int32_t i = 0; i < columnCount; ++i) {
            // CheckColumnTakesValue also learns whether the column was named or came from the
            // expansion; UPDATE, where columns are always named, passes false.
            CheckColumnTakesValue(columns->Argument(i), visible[static_cast<size_t>(i)], implicitColumns);
            CheckAssignable(visible[static_cast<size_t>(i)], columns->Argument(i));
        }
        return;
    }
    THLVExprToken* rows = query->Argument(HLV_QUERY_SLOT_VALUES);
    // The rows are validated with toINPUTOUTPUT given for FParamOperator. The object lives to the
    // end of the method and so covers every row, while the query path above returns before it is
    // created.
    THLVRestore<THLVTokenOperator> mode(FParamOperator, toINPUTOUTPUT);
    for (int32_t r = 0; rows != nullptr && r < rows->NumArguments(); ++r) {
        THLVExprToken* row = rows->Argument(r);
        if (row == nullptr)
            continue;
        if (row->TokenType != ttROWVALUE)
            ErrorExpectedKinds(row, {ttROWVALUE});
        // The length is compared before any member is validated, so with three columns a row of
        // two values fails at once. A null member still counts towards the length and is only
        // skipped in the loop below.
        if (row->NumArguments() != columnCount)
            ErrorInvalid(row, mismatch);
        for (int32_t i = 0; i < columnCount; ++i)
            if (THLVExprToken* member = row->Argument(i)) {
                ValidateExpr(member);
                CheckColumnTakesValue(columns->Argument(i), member, implicitColumns);
                CheckAssignable(member, columns->Argument(i));
            }
    }
}

// Runs in three steps: all targets are validated, then each value is checked against the target at
// the same index, then the WHERE clause is handled.
void THLVExprValidater::ValidateUpdate(THLVExprToken* AToken)
{
    ResolveStatementTarget(AToken);
    THLVExprToken* query = AToken->Argument(0);
    THLVExprToken* targets = query->Argument(HLV_QUERY_SLOT_SELECT);
    THLVExprToken* values = query->Argument(HLV_QUERY_SLOT_VALUES);
    for (int32_t i = 0; targets != nullptr && i < targets->NumArguments(); ++i) {
        THLVExprToken* target = targets->Argument(i);
        if (target == nullptr)
            continue;
        ValidateExpr(target);
        // A row value as target sets several columns in one assignment, so the column test moves
        // down to its members. No value is passed to CheckColumnTakesValue because the values are
        // validated only in the next loop.
        if (target->TokenType == ttROWVALUE) {
            for (int32_t m = 0; m < target->NumArguments(); ++m)
                if (THLVExprToken* member = target->Argument(m); member != nullptr &&
                                                                 member->TokenType != ttCOLUMNREF)
                    ErrorExpectedKinds(member, {ttCOLUMNREF});
                else
                    CheckColumnTakesValue(member, nullptr, false);
        } else if (target->TokenType != ttCOLUMNREF)
            ErrorExpectedKinds(target, {ttCOLUMNREF});
        else
            CheckColumnTakesValue(target, nullptr, false);
    }
    for (int32_t i = 0; values != nullptr && i < values->NumArguments(); ++i) {
        THLVExprToken* value = values->Argument(i);
        THLVExprToken* target = targets != nullptr ? targets->Argument(i) : nullptr;
        if (value == nullptr || target == nullptr)
            continue;
        ValidateExpr(value);
        // The pair is compared whole: for a row value target, CheckAssignable receives the row
        // itself and not its members.
        CheckAssignable(value, target);
    }
    ValidateStatementWhere(query);
}

// The resolved target is not needed here, but the call binds the table before the WHERE clause is
// validated and ensures that argument 0 exists.
void THLVExprValidater::ValidateDelete(THLVExprToken* AToken)
{
    ResolveStatementTarget(AToken);
    ValidateStatementWhere(AToken->Argument(0));
}

// ---- CREATE and ALTER -----------------------------------------------------------------------------------------------

void THLVExprValidater::ValidateCreateAlter(THLVExprToken* AToken)
{
    // Read only by the text filter case; the other kinds treat CREATE and ALTER alike at this
    // level.
    const bool create = AToken->TokenOperator == toCREATE;
    // Slots left empty pass, so a list may name options that the statement omits.
    auto chars = [&](std::initializer_list<int32_t> ASlots) {
        for (int32_t slot : ASlots)
            CheckCharLiteral(AToken->Argument(slot));
    };
    // Slot numbers have meaning only within one object kind: slot 3 is a character literal for an
    // index, but the element list for a table. Kinds without a case are accepted with no check
    // here.
    switch (AToken->TokenID) {
    case okDatabase: chars({1, 3, 4}); return;
    case okFunction:
    case okProcedure:
    case okJob:
    case okTrigger: ValidateRoutine(AToken); return;
    case okIndex:
        chars({3});
        // Each index column's COLLATE names a collation the column token takes.
        if (THLVExprToken* columns = AToken->Argument(2))
            for (int32_t i = 0; i < columns->NumArguments(); ++i)
                if (THLVExprToken* column = columns->Argument(i); column != nullptr && column->NumArguments() > 1)
                    ResolveCollation(column->Argument(1), column);
        return;
    case okStore: chars({1, 2, 3, 5, 7, 9, 11, 15, 16}); return;
    case okMigrator:
    case okWordGenerator: chars({2}); return;
    case okRole: chars({1, 2}); return;
    case okTable: ValidateTableDefinition(AToken); return;
    // Slot 1 is checked for CREATE only, slot 3 for both statements.
    case okTextFilter:
        if (create)
            chars({1});
        chars({3});
        return;
    case okTextIndex:
        chars({3});
        CheckIntegerLiteral(AToken->Argument(4));
        return;
    case okUser: chars({1, 2, 3}); return;
    // The view's query is validated with false as second argument, where an INSERT source and a
    // table's AS query pass true. Slot 4 takes any numeric literal, not just an integer.
    case okView:
        if (THLVExprToken* query = AToken->Argument(1))
            ValidateQuery(query, false);
        chars({3, 5});
        CheckNumericLiteral(AToken->Argument(4));
        return;
    case okModule: chars({1, 2}); return;
    default: return;
    }
}

// A definition takes one of two forms. With an AS clause the query is validated and its column
// count matched; otherwise each element is validated, followed by the table options.
void THLVExprValidater::ValidateTableDefinition(THLVExprToken* AToken)
{
    THLVExprToken* elements = AToken->Argument(TableElementsSlot);
    if (THLVExprToken* asClause = AToken->Argument(TableAsQuerySlot)) {
        THLVExprToken* query = asClause->Argument(0);
        if (query == nullptr)
            ErrorExpectedKinds(asClause, {ttQUERY});
        ValidateQuery(query, true);
        // Without an element list there is nothing to compare. With one, two elements against a
        // query of three visible columns are refused.
        if (elements != nullptr && elements->NumArguments() > 0) {
            const std::vector<THLVExprToken*> visible = VisibleSelectColumns(query);
            // The error points at the first visible column, or at the query itself when there is
            // none, since front() must not be called on an empty vector.
            if (static_cast<int32_t>(visible.size()) != elements->NumArguments())
                ErrorInvalid(visible.empty() ? query : visible.front()->Argument(0),
                             u"the number of query columns does not match the number of defined columns for the "
                             u"table");
        }
        return;
    }
    for (int32_t i = 0; elements != nullptr && i < elements->NumArguments(); ++i)
        if (THLVExprToken* element = elements->Argument(i))
            ValidateTableElement(element);
    CheckCharLiteral(AToken->Argument(TableDescriptionSlot));
    CheckNumericLiteral(AToken->Argument(TableVersionSlot));
    for (int32_t slot = TableFirstSizeSlot; slot <= TableLastSizeSlot; ++slot)
        CheckIntegerLiteral(AToken->Argument(slot));
    CheckCharLiteral(AToken->Argument(TableAttributesSlot));
}

// Serves table constraints and those attached to a column. The error clause and description sit in
// slots 5 and 6 for a foreign key, and in slots 2 and 3 for other constraints.
void THLVExprValidater::ValidateConstraintDefinition(THLVExprToken* AConstraint)
{
    const bool foreignKey = AConstraint->TokenOperator == toFOREIGNKEY;
    CheckErrorClause(AConstraint->Argument(foreignKey ? 5 : 2));
    CheckCharLiteral(AConstraint->Argument(foreignKey ? 6 : 3));
}

void THLVExprValidater::ValidateTableElement(THLVExprToken* AElement)
{
    // An ADD or ALTER of a column or constraint; DROP and RENAME carry nothing to check.
    if (AElement->TokenOperator != toADD && AElement->TokenOperator != toALTER)
        return;
    THLVExprToken* item = AElement->Argument(0);
    if (item == nullptr)
        return;
    // When only the description is being set, the text is read from the slot that columns use, not
    // from the constraint slots 3 or 6.
    if (item->TokenType == ttCONSTRAINT) {
        if (item->TokenOperator == toSETDESC)
            CheckCharLiteral(item->Argument(HLV_COLUMN_SLOT_DESCRIPTION));
        else
            ValidateConstraintDefinition(item);
        return;
    }
    if (item->TokenType != ttCOLUMN)
        return;
    // The operator tells a change of one property, which checks one slot and returns, from a
    // complete definition, marked toNONE, which goes on below. Other operators are accepted
    // unchecked.
    switch (item->TokenOperator) {
    case toMOVECOLUMN: CheckIntegerLiteral(item->Argument(HLV_COLUMN_SLOT_POSITION)); return;
    case toRESTARTIDENTITY: CheckIntegerLiteral(item->Argument(HLV_COLUMN_SLOT_RESTART)); return;
    case toSETDESC: CheckCharLiteral(item->Argument(HLV_COLUMN_SLOT_DESCRIPTION)); return;
    case toNONE: break;
    default: return;
    }
    // A complete column definition.
    if (THLVExprToken* type = item->Argument(HLV_COLUMN_SLOT_TYPE)) {
        // The type token is validated before its type and collation are copied to the column, so
        // the column receives the validated result.
        ValidateDataTypeDef(type);
        item->AssignType(*type);
        item->Collation = type->Collation;
    }
    if (THLVExprToken* compression = item->Argument(HLV_COLUMN_SLOT_COMPRESSION))
        CheckIntegerLiteral(compression->Argument(0));
    // Only the two identity forms are checked here; another kind of value in this slot passes
    // through.
    if (THLVExprToken* value = item->Argument(HLV_COLUMN_SLOT_VALUE);
        value != nullptr && (value->TokenOperator == toIDENTITY || value->TokenOperator == toDEFAULTIDENTITY)) {
        THLVExprToken* type = item->Argument(HLV_COLUMN_SLOT_TYPE);
        // An identity column must be an integer. The declared type is tested when there is one,
        // otherwise the column token itself. The two identity arguments are both optional.
        CheckInteger(type != nullptr ? type : item);
        CheckIntegerLiteral(value->Argument(0));
        CheckIntegerLiteral(value->Argument(1));
    }
    CheckErrorClause(item->Argument(HLV_COLUMN_SLOT_NOT_NULL));
    if (THLVExprToken* constraints = item->Argument(HLV_COLUMN_SLOT_CONSTRAINTS))
        for (int32_t i = 0; i < constraints->NumArguments(); ++i)
            if (THLVExprToken* constraint = constraints->Argument(i))
                ValidateConstraintDefinition(constraint);
    CheckCharLiteral(item->Argument(HLV_COLUMN_SLOT_DESCRIPTION));
    CheckIntegerLiteral(item->Argument(HLV_COLUMN_SLOT_POSITION));
}

// ---- IMPORT and EXPORT ------------------------------------------------------------------------------------------------

void THLVExprValidater::ValidateTransfer(THLVExprToken* AToken)
{
    CheckNonEmptyCharLiteral(AToken->Argument(5), u"the delimiter character cannot be empty");
    CheckNonEmptyCharLiteral(AToken->Argument(6), u"the quote character cannot be empty");
    // Unlike the delimiter, quote and decimal characters, this option may be an empty literal.
    CheckCharLiteral(AToken->Argument(7));
    // The time format is itself a character literal and carries two further optional ones as
    // arguments. The boolean token below differs: only its two arguments are checked, not the
    // token.
    if (THLVExprToken* timeFormat = AToken->Argument(8)) {
        CheckCharLiteral(timeFormat);
        CheckCharLiteral(timeFormat->Argument(0));
        CheckCharLiteral(timeFormat->Argument(1));
    }
    CheckNonEmptyCharLiteral(AToken->Argument(9), u"the decimal character cannot be empty");
    if (THLVExprToken* boolean = AToken->Argument(10)) {
        CheckCharLiteral(boolean->Argument(0));
        CheckCharLiteral(boolean->Argument(1));
    }
    if (THLVExprToken* maxRows = AToken->Argument(12)) {
        // A signed number such as -1 arrives as a unary token around the constant, so the operand
        // is picked out for the literal test, from the left side if present and otherwise from the
        // right.
        THLVExprToken* literal = maxRows->TokenType == ttUNARY
                                     ? (maxRows->LeftToken() != nullptr ? maxRows->LeftToken() : maxRows->RightToken())
                                     : maxRows;
        // The whole token is validated, sign included, because CheckInteger below tests the whole
        // and not the operand.
        ValidateExpr(maxRows);
        // Both levels are tested: the operand must be a constant, and the token around it must be
        // that constant or a unary. A column name fails the first test.
        if (literal == nullptr || literal->TokenType != ttCONST ||
            (maxRows->TokenType != ttCONST && maxRows->TokenType != ttUNARY))
            ErrorExpectedKinds(maxRows, {ttCONST});
        CheckInteger(maxRows);
    }
}

} // namespace hlv
