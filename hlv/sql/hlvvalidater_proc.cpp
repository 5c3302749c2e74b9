// The validation of routines and their procedural code: parameters and RETURNS, the declarations of each block
// with their duplicate rules, every procedural statement, the targets of ITERATE, LEAVE and RETRY, assignment
// targets, calls of procedures, and the look-up of variables, parameters, cursors and statements through the
// enclosing blocks and routine.
#include "hlv/sql/hlvvalidater.h"

#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// Accepts null, so ResolveLabel can pass a block's parent straight in without testing it first.
bool IsLoop(const THLVExprToken* AToken)
{
    return AToken != nullptr && AToken->TokenType == ttCONTROL &&
           (AToken->TokenOperator == toLOOP || AToken->TokenOperator == toREPEAT ||
            AToken->TokenOperator == toWHILE);
}

// Calls AVisit for every item declared in the block's declaration clause, in order, with its declaration.
template <typename TVisit>
THLVExprToken* FindDeclared(const THLVExprToken* ABlock, const TVisit& AVisit)
{
    // A block keeps its declarations in argument 0, and each declaration keeps its items in its
    // own argument 0, since one declaration may introduce several names. The walk ends at the
    // first item for which AVisit returns a token, and that token is the result; it may differ
    // from the item visited, as in FindStatement.
    const THLVExprToken* declarations = ABlock != nullptr ? ABlock->Argument(0) : nullptr;
    for (int32_t i = 0; declarations != nullptr && i < declarations->NumArguments(); ++i) {
        const THLVExprToken* items = declarations->Argument(i) != nullptr ? declarations->Argument(i)->Argument(0)
                                                                          : nullptr;
        for (int32_t j = 0; items != nullptr && j < items->NumArguments(); ++j)
            if (THLVExprToken* found = AVisit(items->Argument(j)))
                return found;
    }
    return nullptr;
}

// The routine (function, procedure, script, job or trigger) a token belongs to.
THLVExprToken* FindRoutine(const THLVExprToken* AToken)
{
    // The climb starts at the parent, so a routine token passed in does not find itself. The
    // nearest routine wins.
    for (THLVExprToken* token = AToken != nullptr ? AToken->UpperToken : nullptr; token != nullptr;
         token = token->UpperToken)
        if (token->TokenType == ttFUNCTION || token->TokenType == ttPROCEDURE || token->TokenType == ttSCRIPT ||
            token->TokenType == ttJOB || token->TokenType == ttTRIGGER)
            return token;
    return nullptr;
}

} // namespace

// ---- Look-ups -----------------------------------------------------------------------------------------------------

THLVExprToken* THLVExprValidater::FindVariable(THLVExprToken* AToken)
{
    // Blocks are searched from the innermost outwards, so a declaration in an inner block hides
    // one of the same name further out. The position within a block plays no part: an item
    // declared after the point of use is found as well.
    for (THLVExprToken* block = FindEnclosingBlock(AToken); block != nullptr; block = FindEnclosingBlock(block))
        if (THLVExprToken* found = FindDeclared(block, [&](THLVExprToken* AItem) {
                // Variables and arrays share one set of names, as they also do in the duplicate
                // check of ValidateDeclarations.
                return (AItem->TokenType == ttVARIABLE || AItem->TokenType == ttARRAY) &&
                               SameNameNoCase(AItem->Name, AToken->Name)
                           ? AItem
                           : nullptr;
            }))
            return found;
    return nullptr;
}

THLVExprToken* THLVExprValidater::FindRoutineParam(THLVExprToken* AToken)
{
    // Only the parameters of the nearest routine are looked at. ValidateDeclarations also calls
    // this with a declared item, to find a clash between a variable and a parameter.
    const THLVExprToken* routine = FindRoutine(AToken);
    const THLVExprToken* list = routine != nullptr ? routine->Argument(0) : nullptr;
    for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i)
        if (SameNameNoCase(list->Argument(i)->Name, AToken->Name))
            return list->Argument(i);
    return nullptr;
}

THLVExprToken* THLVExprValidater::FindCursor(THLVExprToken* AToken)
{
    // Same walk as FindVariable, but only cursors match, so a variable with the cursor's name does
    // not get in the way.
    for (THLVExprToken* block = FindEnclosingBlock(AToken); block != nullptr; block = FindEnclosingBlock(block))
        if (THLVExprToken* found = FindDeclared(block, [&](THLVExprToken* AItem) {
                return AItem->TokenType == ttCURSOR && SameNameNoCase(AItem->Name, AToken->Name) ? AItem : nullptr;
            }))
            return found;
    return nullptr;
}

// A declared statement, or the statement a cursor is declared for (which holds the cursor's value).
THLVExprToken* THLVExprValidater::FindStatement(THLVExprToken* AToken)
{
    for (THLVExprToken* block = FindEnclosingBlock(AToken); block != nullptr; block = FindEnclosingBlock(block))
        if (THLVExprToken* found = FindDeclared(block, [&](THLVExprToken* AItem) -> THLVExprToken* {
                if (AItem->TokenType == ttSTATEMENT && SameNameNoCase(AItem->Name, AToken->Name))
                    return AItem;
                // The statement of a cursor hangs below the cursor as argument 1 and is not an
                // item of the declaration list, so the walk would miss it without this second
                // test. The token returned still belongs to the cursor.
                if (AItem->TokenType == ttCURSOR && AItem->Argument(1) != nullptr &&
                    SameNameNoCase(AItem->Argument(1)->Name, AToken->Name))
                    return AItem->Argument(1);
                return nullptr;
            }))
            return found;
    return nullptr;
}

// ---- Routines and blocks ------------------------------------------------------------------------------------------

void THLVExprValidater::ValidateRoutine(THLVExprToken* AToken)
{
    // CREATE and ALTER hold the routine as their first argument. A trigger's body is compiled against its table
    // (where OLDROW and NEWROW mean its rows) when the statement runs.
    if (AToken->TokenType == ttDYNSTATEMENT) {
        AToken = AToken->Argument(0);
        // A trigger leaves here with neither its parameters nor its body checked.
        if (AToken == nullptr || AToken->TokenType == ttTRIGGER)
            return;
    }
    // Arguments of a routine as used here: 0 the parameters, 2 the RETURNS clause, 3 the result
    // cursor set by ValidateDeclarations, 5 the body. Parameters get their types before the body
    // is validated, because expressions in the body refer to them.
    THLVExprToken* parameters = AToken->Argument(0);
    for (int32_t i = 0; parameters != nullptr && i < parameters->NumArguments(); ++i) {
        THLVExprToken* parameter = parameters->Argument(i);
        if (THLVExprToken* type = parameter->Argument(0)) {
            ValidateDataTypeDef(type);
            parameter->AssignType(*type);
        }
        // Each parameter is compared only with those before it, so the later one of a pair is
        // reported: in (a, b, A) the third entry matches at j = 0.
        for (int32_t j = 0; j < i; ++j)
            if (SameNameNoCase(parameters->Argument(j)->Name, parameter->Name))
                ErrorInvalid(parameter,
                             FormatText(u"duplicate variable declaration %s found", {parameter->Name}));
    }
    // The type is stored on the result token itself, so that the value returned by the body can be
    // compared with it at the end.
    THLVExprToken* result = AToken->Argument(2) != nullptr ? AToken->Argument(2)->Argument(0) : nullptr;
    if (result != nullptr && result->Argument(0) != nullptr) {
        ValidateDataTypeDef(result->Argument(0));
        result->AssignType(*result->Argument(0));
    }
    THLVExprToken* body = AToken->Argument(5);
    // A token in argument 4 ends the check before the body, as does a missing body. Parameters and
    // RETURNS have been checked by then.
    if (AToken->Argument(4) != nullptr || body == nullptr)
        return;
    // The block has to come first: validating it also validates its RETURN expression, and the
    // assignment check below needs that expression resolved.
    ValidateBlock(body);
    if (result != nullptr && body->Argument(2) != nullptr && body->Argument(2)->Argument(0) != nullptr)
        CheckAssignable(body->Argument(2)->Argument(0), result);
}

void THLVExprValidater::ValidateBlock(THLVExprToken* ABlock)
{
    // Branches and loop bodies are passed in unchecked by ValidateControl, so a missing block has
    // to be accepted here.
    if (ABlock == nullptr)
        return;
    // The guard stays alive for the whole descent, so it covers everything nested in this block.
    // ValidateBlock and ValidateControl call each other for branches and loops, and each level
    // holds its own guard.
    THLVNestingGuard guard(ABlock);
    // Declarations come before the statements, so that variables already carry their types when
    // the statements refer to them.
    ValidateDeclarations(ABlock->Argument(0));
    const auto statements = [&](THLVExprToken* AClause) {
        for (int32_t i = 0; AClause != nullptr && i < AClause->NumArguments(); ++i) {
            THLVExprToken* statement = AClause->Argument(i);
            // A nested block is a token type of its own and not a control statement, so it
            // recurses here and never reaches the operator switch of ValidateControl.
            if (statement->TokenType == ttBLOCK)
                ValidateBlock(statement);
            else
                ValidateControl(statement);
        }
    };
    statements(ABlock->Argument(1));
    if (THLVExprToken* returned = ABlock->Argument(2))
        ValidateExpr(returned->Argument(0));
    // Argument 3 is a second list of statements, checked by the same rules and with the same
    // declarations in reach as the first.
    statements(ABlock->Argument(3));
}

void THLVExprValidater::ValidateDeclarations(THLVExprToken* AClause)
{
    if (AClause == nullptr)
        return;
    // Types and defaults first, so that a later default may read an earlier variable's type.
    for (int32_t i = 0; i < AClause->NumArguments(); ++i) {
        // A declaration holds its items in argument 0, the type in 1, the array size in 2 and the
        // default in 3. Its first item decides the kind for the whole declaration; cursors and
        // statements have no type and wait for the second pass.
        THLVExprToken* declaration = AClause->Argument(i);
        THLVExprToken* items = declaration->Argument(0);
        THLVExprToken* first = items != nullptr ? items->Argument(0) : nullptr;
        if (first == nullptr || (first->TokenType != ttVARIABLE && first->TokenType != ttARRAY))
            continue;
        THLVExprToken* type = declaration->Argument(1);
        ValidateDataTypeDef(type);
        if (THLVExprToken* size = declaration->Argument(2)) {
            ValidateExpr(size);
            // The size has to be a literal because CheckAssignTarget later reads its text as a
            // number to compare the cardinality of two arrays.
            CheckIntegerLiteral(size);
        }
        THLVExprToken* value = declaration->Argument(3);
        if (value != nullptr)
            ValidateExpr(value);
        // Type and default are shared by all names of the declaration: for two variables declared
        // together with one default, the default is validated once but checked against each of
        // them.
        for (int32_t j = 0; j < items->NumArguments(); ++j) {
            items->Argument(j)->AssignType(*type);
            if (value != nullptr)
                CheckAssignable(value, items->Argument(j));
        }
    }
    // Duplicates: within the block, and against the routine's parameters.
    std::vector<THLVExprToken*> seen;
    // Names clash only within the kinds passed in, so a cursor and a variable may share a name.
    // The list holds items of this block alone, which lets an inner block reuse a name of an outer
    // one.
    const auto duplicate = [&](std::initializer_list<THLVTokenType> AKinds, const String& AName) {
        for (THLVExprToken* earlier : seen)
            for (THLVTokenType kind : AKinds)
                if (earlier->TokenType == kind && SameNameNoCase(earlier->Name, AName))
                    return true;
        return false;
    };
    // Needed for the result cursor below; null when no routine encloses the clause, and then no
    // result cursor is recorded.
    THLVExprToken* routine = FindRoutine(AClause);
    for (int32_t i = 0; i < AClause->NumArguments(); ++i) {
        THLVExprToken* items = AClause->Argument(i)->Argument(0);
        for (int32_t j = 0; items != nullptr && j < items->NumArguments(); ++j) {
            THLVExprToken* item = items->Argument(j);
            switch (item->TokenType) {
            case ttVARIABLE:
            case ttARRAY:
                // Unlike names of outer blocks, a parameter's name is refused at any depth, since
                // the look-up goes to the routine and not to the enclosing block.
                if (duplicate({ttVARIABLE, ttARRAY}, item->Name) || FindRoutineParam(item) != nullptr)
                    ErrorInvalid(item, FormatText(u"duplicate variable declaration %s found", {item->Name}));
                break;
            case ttCURSOR: {
                if (duplicate({ttCURSOR}, item->Name))
                    ErrorInvalid(item, FormatText(u"duplicate cursor declaration %s found", {item->Name}));
                // A cursor brings in two names, its own and that of its statement. Two cursors
                // declared for the same statement name therefore fail at the second one, even
                // though the cursor names differ.
                THLVExprToken* statement = item->Argument(1);
                if (statement != nullptr && duplicate({ttSTATEMENT}, statement->Name))
                    ErrorInvalid(statement,
                                 FormatText(u"duplicate statement declaration %s found", {statement->Name}));
                if (item->Argument(0) != nullptr && routine != nullptr) {
                    // The routine hands this cursor to its caller: one result cursor per routine.
                    if (routine->Argument(3) != nullptr)
                        ErrorInvalid(item,
                                     FormatText(u"duplicate result cursor declaration %s found", {item->Name}));
                    // Filling argument 3 of the routine is also what marks the result cursor as
                    // taken: the next such cursor, in this block or a nested one, finds it set and
                    // is refused. The slot must be empty before the routine is validated.
                    auto* reference = new THLVExprToken(ttSTATEMENTREF, toNONE);
                    reference->AssignPos(*item);
                    reference->Name = statement != nullptr ? statement->Name : String();
                    // Only a link to the statement below the cursor, so the reference must not
                    // outlive that declaration. Without a statement both the link and the name
                    // stay empty.
                    reference->SourceToken = statement;
                    routine->SetArgument(3, reference);
                }
                seen.push_back(item);
                if (statement != nullptr)
                    seen.push_back(statement);
                // Cursor and statement have been recorded already; going on to the common push
                // below would enter the cursor twice.
                continue;
            }
            case ttSTATEMENT:
                if (duplicate({ttSTATEMENT}, item->Name))
                    ErrorInvalid(item, FormatText(u"duplicate statement declaration %s found", {item->Name}));
                break;
            default: break;
            }
            seen.push_back(item);
        }
    }
}

// ---- Statements ---------------------------------------------------------------------------------------------------

void THLVExprValidater::ValidateControl(THLVExprToken* AToken)
{
    // The operator decides what each argument means, so the same position can hold a cursor, a
    // condition or a block. The helpers below accept null, which lets optional parts be passed in
    // without a test.
    THLVNestingGuard guard(AToken);
    const auto validate = [&](THLVExprToken* AExpression) {
        if (AExpression != nullptr)
            ValidateExpr(AExpression);
    };
    const auto character = [&](THLVExprToken* AExpression) {
        if (AExpression != nullptr) {
            ValidateExpr(AExpression);
            CheckCharacter(AExpression);
        }
    };
    // A null condition is skipped, which leaves room for a branch without one, such as ELSE.
    const auto condition = [&](THLVExprToken* AExpression) {
        if (AExpression != nullptr) {
            ValidateExpr(AExpression);
            CheckBoolean(AExpression);
        }
    };
    const auto arguments = [&](THLVExprToken* AClause) {
        for (int32_t i = 0; AClause != nullptr && i < AClause->NumArguments(); ++i)
            validate(AClause->Argument(i));
    };
    switch (AToken->TokenOperator) {
    case toCALL: ValidateCall(AToken); return;
    case toCASE:
    case toIF: {
        THLVExprToken* conditions = AToken->Argument(0);
        THLVExprToken* lists = AToken->Argument(1);
        // The number of branches drives the loop and not the number of conditions, so a final
        // branch without a condition still has its block validated.
        for (int32_t i = 0; i < lists->NumArguments(); ++i) {
            condition(conditions->Argument(i));
            ValidateBlock(lists->Argument(i));
        }
        return;
    }
    case toCLOSE:
    case toDELETECURSOR:
    case toREFRESH:
    case toUNPREPARE: validate(AToken->Argument(0)); return;
    case toEXECUTE:
    case toOPEN:
        validate(AToken->Argument(0));
        arguments(AToken->Argument(1));
        return;
    case toEXECUTEIMMEDIATE:
        character(AToken->Argument(0));
        arguments(AToken->Argument(1));
        return;
    case toFETCH: {
        // The direction token in argument 0 must be present, while its row number is optional. The
        // number may be any integer expression, not just a literal.
        if (THLVExprToken* number = AToken->Argument(0)->Argument(0)) {
            ValidateExpr(number);
            CheckInteger(number);
        }
        validate(AToken->Argument(1));
        THLVExprToken* pairs = AToken->Argument(2);
        for (int32_t i = 0; pairs != nullptr && i < pairs->NumArguments(); ++i) {
            THLVExprToken* pair = pairs->Argument(i);
            character(pair->LeftToken());
            // Each pair holds a column on the left and its target on the right. A missing right
            // side means fewer targets than columns; the message is placed on the column if there
            // is one, otherwise on the pair.
            if (pair->RightToken() == nullptr)
                ErrorInvalid(pair->LeftToken() != nullptr ? pair->LeftToken() : pair,
                             u"the number of FETCH target variables does not match the number of columns");
            ValidateExpr(pair->RightToken());
            // No source is passed, so only the target itself is checked: it must be something that
            // can be written, and the array comparison is left out.
            CheckAssignTarget(pair->RightToken(), nullptr);
        }
        return;
    }
    case toINSERTCURSOR:
    case toUPDATECURSOR: {
        validate(AToken->Argument(0));
        THLVExprToken* pairs = AToken->Argument(1);
        // Pairs are built as for FETCH, but the right side is a value to read, so any valid
        // expression will do and no assignment target is required.
        for (int32_t i = 0; pairs != nullptr && i < pairs->NumArguments(); ++i) {
            THLVExprToken* pair = pairs->Argument(i);
            character(pair->LeftToken());
            if (pair->RightToken() == nullptr)
                ErrorInvalid(pair->LeftToken() != nullptr ? pair->LeftToken() : pair,
                             u"the number of INSERT values does not match the number of columns");
            ValidateExpr(pair->RightToken());
        }
        return;
    }
    case toITERATE:
    case toLEAVE:
    case toRETRY: ResolveLabel(AToken); return;
    case toLOGEVENT:
    case toSETLOGMSG:
    case toSETSTATUSMSG: character(AToken->Argument(0)); return;
    case toSETPROGRESS:
        validate(AToken->Argument(0));
        // Any type that can be assigned to an integer is accepted here, which is wider than the
        // integer check used by FETCH and RAISE. The argument is dereferenced, so it must be
        // present.
        CheckType(AToken->Argument(0), GetAssignableTypes(HLV_TYPE_INTEGER, 0, *AToken->Argument(0)));
        return;
    case toSETCACHE: CheckIntegerLiteral(AToken->Argument(0)); return;
    case toLOOP: ValidateBlock(AToken->Argument(0)); return;
    case toREPEAT:
        ValidateBlock(AToken->Argument(0));
        condition(AToken->Argument(1));
        return;
    case toWHILE:
        condition(AToken->Argument(0));
        ValidateBlock(AToken->Argument(1));
        return;
    case toPREPARE:
        validate(AToken->Argument(0));
        character(AToken->Argument(1));
        return;
    case toRAISE:
        // RAISE may stand alone. The message in argument 1 is looked at only when there is an
        // error code in argument 0.
        if (AToken->Argument(0) != nullptr) {
            ValidateExpr(AToken->Argument(0));
            CheckInteger(AToken->Argument(0));
            character(AToken->Argument(1));
        }
        return;
    case toRETURN: validate(AToken->Argument(0)); return;
    case toSET:
        for (int32_t i = 0; i < AToken->NumArguments(); ++i) {
            THLVExprToken* pair = AToken->Argument(i);
            // Both sides are validated before either check, because the checks read the token
            // types and source links of resolved references. Note the order of arguments:
            // CheckAssignTarget takes the target first, CheckAssignable the value first.
            ValidateExpr(pair->LeftToken());
            ValidateExpr(pair->RightToken());
            CheckAssignTarget(pair->LeftToken(), pair->RightToken());
            CheckAssignable(pair->RightToken(), pair->LeftToken());
        }
        return;
    case toSTARTTRANS:
        if (THLVExprToken* tables = AToken->Argument(0))
            for (int32_t i = 0; i < tables->NumArguments(); ++i)
                character(tables->Argument(i));
        validate(AToken->Argument(1));
        return;
    case toUSEDB:
        // Validation without an expression object is allowed for here and the statement is then
        // passed over; ValidateCall, in contrast, uses FExpr without a test.
        if (FExpr != nullptr)
            FExpr->OpenUseDatabase(AToken);
        return;
    default: return;
    }
}

void THLVExprValidater::ValidateCall(THLVExprToken* AToken)
{
    THLVExprToken* call = AToken->Argument(0);
    THLVExprToken* routine = FindEnclosingRoutine(AToken);
    // A call of the routine being defined is recursive: its own parameter list checks the arguments.
    const bool recursive = routine != nullptr && SameNameNoCase(routine->Name, call->Name) &&
                           (routine->TokenType == ttPROCEDURE || routine->TokenType == ttFUNCTION);
    // The link goes to the routine being validated, so neither a database nor a stored procedure
    // is looked up for it.
    if (recursive)
        call->SourceToken = routine;
    else {
        // The database is opened first, as the name of the procedure is resolved right after it.
        FExpr->OpenTokenDatabase(call);
        ResolveName(call, ttPROCREF, true);
    }
    // All arguments are resolved in a pass of their own before any is compared with its parameter.
    for (int32_t i = 0; i < call->NumArguments(); ++i)
        ValidateExpr(call->Argument(i));
    for (int32_t i = 0; i < call->NumArguments(); ++i) {
        THLVExprToken* argument = call->Argument(i);
        if (recursive) {
            // Parameters are matched by position. An argument past the end of the list has no
            // parameter and is reported as one too many.
            THLVExprToken* parameter = routine->Argument(0) != nullptr ? routine->Argument(0)->Argument(i) : nullptr;
            if (parameter == nullptr)
                ErrorInvalid(argument, u"invalid number of parameters specified");
            CheckAssignable(argument, parameter);
            continue;
        }
        // Held by the tree object for this round of the loop only, so nothing may keep a pointer
        // to the parameter afterwards.
        THLVTokenTree parameter(FExpr->GetProcedureParam(call->Name, i));
        if (parameter == nullptr)
            ErrorInvalid(argument, u"invalid number of parameters specified");
        CheckAssignable(argument, parameter.get());
        // An OUT or INOUT parameter writes back into its argument.
        if (parameter->TokenOperator == toOUTPUT || parameter->TokenOperator == toINPUTOUTPUT)
            CheckAssignTarget(argument, nullptr);
    }
    // Reached for recursive calls too, once the arguments have been checked.
    FExpr->AfterProcedureCall(call);
}

void THLVExprValidater::CheckAssignTarget(THLVExprToken* ATarget, THLVExprToken* ASource)
{
    if (ATarget == nullptr)
        return;
    // The target must have been through ValidateExpr, as the tests below follow its SourceToken. A
    // single array element counts as an ordinary value here; only a reference to a whole array is
    // compared as an array.
    switch (ATarget->TokenType) {
    case ttPARAMREF:
    case ttARRAYREF:
    case ttARRAYELEMENTREF:
    case ttVARIABLEREF:
    case ttROWCOLUMNREF: break;
    default: ErrorExpectedKinds(ATarget, {ttPARAMREF, ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF, ttROWCOLUMNREF});
    }
    if (ATarget->TokenType == ttPARAMREF) {
        const THLVExprToken* parameter = ATarget->SourceToken;
        // A parameter marked neither OUT nor INOUT is read-only. A reference without a source link
        // passes.
        if (parameter != nullptr && parameter->TokenOperator != toOUTPUT &&
            parameter->TokenOperator != toINPUTOUTPUT)
            ErrorInvalid(ATarget, u"a value cannot be assigned to an INPUT parameter");
    }
    if (ATarget->TokenType == ttROWCOLUMNREF) {
        const THLVExprToken* row = ATarget->SourceToken;
        // The trigger sits two levels above the row token. If it is absent or its operator is
        // toNONE, the column is accepted without a look at the event.
        const THLVExprToken* trigger =
            row != nullptr && row->UpperToken != nullptr ? row->UpperToken->UpperToken : nullptr;
        if (trigger != nullptr && trigger->TokenType == ttTRIGGER && trigger->TokenOperator != toNONE) {
            const bool before = trigger->TokenOperator == toBEFORE || trigger->TokenOperator == toERROR;
            const int32_t event = trigger->TokenID;
            // The row with TokenID 0 can be written only for event 5, the other row for events 1,
            // 2, 4 and 5, and both only when before is true. With event 1 and toBEFORE, for
            // example, the first is refused and the second accepted; with an operator other than
            // toBEFORE or toERROR both are refused.
            const bool allowed = row->TokenID == 0 ? before && event == 5
                                                   : before && (event == 1 || event == 2 || event == 4 || event == 5);
            if (!allowed)
                ErrorInvalid(ATarget, u"a value cannot be assigned to this column reference");
        }
    }
    if (ASource == nullptr)
        return;
    const bool targetArray = ATarget->TokenType == ttARRAYREF;
    const bool sourceArray = ASource->TokenType == ttARRAYREF;
    // Either both sides are whole arrays or neither is. The message points at the side that is the
    // array.
    if (targetArray != sourceArray)
        ErrorInvalid(targetArray ? ATarget : ASource, u"invalid array assignment");
    if (targetArray) {
        // Climbs from the declared item over its list to the declaration, whose argument 2 is the
        // size that ValidateDeclarations checked as a literal. A missing link or size counts as 0.
        const auto cardinality = [](const THLVExprToken* AReference) -> int64_t {
            const THLVExprToken* item = AReference->SourceToken;
            const THLVExprToken* declaration =
                item != nullptr && item->UpperToken != nullptr ? item->UpperToken->UpperToken : nullptr;
            const THLVExprToken* size = declaration != nullptr ? declaration->Argument(2) : nullptr;
            return size != nullptr ? TextToLargeInt(size->TokenConstant) : 0;
        };
        // The target must be at least as large as the source: a source of 20 into a target of 10
        // fails, while 10 into 10 or 5 into 10 passes.
        if (cardinality(ATarget) < cardinality(ASource))
            ErrorInvalid(ASource, u"maximum array cardinality exceeded");
    }
}

void THLVExprValidater::ResolveLabel(THLVExprToken* AToken)
{
    // The label is optional. Without one, the nearest block or loop that qualifies is taken; with
    // one, the names must match too.
    const bool labelled = !AToken->Name.empty();
    // The statement as written names it in the message.
    const auto fail = [&](const char16_t* AReason) {
        const String word = AToken->TokenOperator == toLEAVE     ? u"LEAVE"
                            : AToken->TokenOperator == toITERATE ? u"ITERATE"
                                                                 : u"RETRY";
        RaiseError(AToken, FormatText(HLV_MSG_INVALID_EXPRESSION, {labelled ? word + u" " + AToken->Name : word, AReason}));
    };
    THLVExprToken* outermost = nullptr;
    for (THLVExprToken* block = FindEnclosingBlock(AToken); block != nullptr; block = FindEnclosingBlock(block)) {
        outermost = block;
        // RETRY ignores names and loops on the way up; the climb only serves to reach the
        // outermost block.
        if (AToken->TokenOperator == toRETRY)
            continue;
        const bool namedBlock = block->TokenOperator == toNAMED && !block->Name.empty();
        if (namedBlock && (!labelled || SameNameNoCase(block->Name, AToken->Name))) {
            // A named block that matches first ends the search for ITERATE, even when a loop lies
            // further out. With the label of that loop the named block does not match, and the
            // search goes on to the loop.
            if (AToken->TokenOperator == toITERATE)
                fail(u"ITERATE not allowed in non-looping statement block");
            // The block or loop found is stored on the statement, which ties the jump to its
            // destination.
            AToken->SourceToken = block;
            return;
        }
        // The body of a loop is a block directly below the loop token. For a LEAVE in an IF inside
        // a WHILE, the branch's block has no loop as its parent and is passed over; the next block
        // out is the body of the WHILE, and that loop is taken.
        THLVExprToken* loop = block->UpperToken;
        if (IsLoop(loop) && (!labelled || SameNameNoCase(loop->Name, AToken->Name))) {
            AToken->SourceToken = loop;
            return;
        }
    }
    // Stays null when no block encloses the statement, and RETRY then fails like the others.
    if (AToken->TokenOperator == toRETRY && outermost != nullptr) {
        AToken->SourceToken = outermost;
        return;
    }
    fail(labelled ? u"the referenced label does not exist" : u"ITERATE or LEAVE not allowed outside of block");
}

} // namespace hlv
