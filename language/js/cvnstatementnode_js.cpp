// The JavaScript of statements: assignments, calls, jumps, raise, if, while, with, repeat, for, case and on.
#include "language/syntax/cvnstatementnode.h"
#include "foundation/cvnexception.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvndeclnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"

namespace {

// A condition is written in parentheses unless it has its own.
void EmitCondition(TCVNJavaScriptEmitter& AEmitter, TCVNExprNode* AExpr)
{
    // A condition such as A > 0 comes out as (A > 0), while one whose node has FParentheses set is
    // taken to write its own pair, so it is not doubled. Callers therefore add no parentheses for
    // the condition itself.
    const bool own = AExpr && AExpr->FParentheses;
    if (!own)
        AEmitter.Emit(u"(");
    if (AExpr)
        AExpr->EmitJavaScript(AEmitter);
    if (!own)
        AEmitter.Emit(u")");
}

// Ends a simple statement. The compound ones do not call it, since their block follows the header
// and a semicolon there would become an empty body; repeat does, because its text ends with the
// condition.
void EmitEnd(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.Emit(u";");
    AEmitter.EmitNewLine();
}

} // namespace

void TCVNAssignNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.EmitIndentation();
    // Without a target only the source expression is written, as a statement of its own.
    if (FTargetExpr) {
        FTargetExpr->EmitJavaScript(AEmitter);
        AEmitter.EmitSpace();
        AEmitter.Emit(u"=");
        AEmitter.EmitSpace();
    }
    if (FSourceExpr)
        FSourceExpr->EmitJavaScript(AEmitter);
    EmitEnd(AEmitter);
}

void TCVNCallNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.EmitIndentation();
    if (FIsAsync) {
        // An asynchronous call is wrapped in a function and handed to $a from the support code,
        // which runs it through setTimeout with a delay of 0. A call to Foo() becomes
        // $a(function() { Foo(); }); and so starts only after the running script has returned.
        AEmitter.Emit(u"$a(function()");
        AEmitter.EmitSpace();
        AEmitter.Emit(u"{");
        AEmitter.EmitSpace();
    }
    if (FRoutineExpr)
        FRoutineExpr->EmitJavaScript(AEmitter);
    if (FIsAsync) {
        AEmitter.Emit(u";");
        AEmitter.EmitSpace();
        AEmitter.Emit(u"})");
    }
    EmitEnd(AEmitter);
}

void TCVNBreakStatementNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"break");
    EmitEnd(AEmitter);
}

void TCVNContinueStatementNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"continue");
    EmitEnd(AEmitter);
}

void TCVNExitStatementNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"return");
    // JavaScript returns a value only through the return statement, so leaving a routine that has
    // a result must name it here. Outside a routine, or in one without a result, a bare return is
    // written.
    TCVNRoutineImplementationNode* routine = GetEnclosingRoutineImplementation();
    if (routine && routine->GetHasResult()) {
        std::vector<TCVNDeclarationNode*> parameters;
        routine->GetParameterDeclarations(parameters);
        // The result is taken to be the last entry of the parameter declarations, so this depends
        // on the order in which GetParameterDeclarations fills the list.
        if (!parameters.empty()) {
            AEmitter.Emit(u" ");
            parameters.back()->EmitJavaScript(AEmitter);
        }
    }
    EmitEnd(AEmitter);
}

void TCVNRaiseNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"throw ");
    // A raise without an expression throws $e again, the name the on options test as the caught
    // exception. It therefore has a meaning only where the surrounding output has bound $e.
    if (FRaiseExpr)
        FRaiseExpr->EmitJavaScript(AEmitter);
    else
        AEmitter.Emit(u"$e");
    EmitEnd(AEmitter);
}

void TCVNOptionNodes::EmitOptionsJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    // The options must be written in list order with nothing between them: each one looks up its
    // own index to decide whether it continues an else chain.
    for (int32_t i = 0; i < Count(); ++i)
        GetOptionNode(i)->EmitJavaScript(AEmitter);
}

void TCVNIfOptionNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.EmitIndentation();
    // Only the first option starts a new if; the later ones attach to it. The space is part of the
    // literal because else and if would otherwise run together as one word.
    if (FIfOptions->IndexOf(this) > 0)
        AEmitter.Emit(u"else ");
    // An option without a condition is the final else branch, so two conditions and a default give
    // if (A), else if (B), else.
    if (FIfExpr) {
        AEmitter.Emit(u"if");
        AEmitter.EmitSpace();
        EmitCondition(AEmitter, FIfExpr.get());
    }
    AEmitter.EmitNewLine();
    if (FBlock)
        FBlock->EmitJavaScript(AEmitter);
}

void TCVNIfNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    FIfOptions->EmitOptionsJavaScript(AEmitter);
}

void TCVNWhileNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"while");
    AEmitter.EmitSpace();
    EmitCondition(AEmitter, FWhileExpr.get());
    AEmitter.EmitNewLine();
    if (FBlock)
        FBlock->EmitJavaScript(AEmitter);
}

void TCVNWithNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.EmitIndentation();
    // JavaScript's own with statement does the name lookup at run time. Strict mode rejects that
    // statement, so the script written here has to run as non-strict code.
    AEmitter.Emit(u"with");
    AEmitter.EmitSpace();
    EmitCondition(AEmitter, FWithExpr.get());
    AEmitter.EmitNewLine();
    if (FBlock)
        FBlock->EmitJavaScript(AEmitter);
}

void TCVNRepeatNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"do");
    AEmitter.EmitNewLine();
    if (FBlock)
        FBlock->EmitJavaScript(AEmitter);
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"while");
    AEmitter.EmitSpace();
    // Until stops when its condition is true, while do-while goes on when it is true, hence the
    // negation. EmitCondition supplies the inner pair: until X > 5 gives while (!(X > 5)), whereas
    // !X > 5 would negate X alone.
    AEmitter.Emit(u"(!");
    EmitCondition(AEmitter, FUntilExpr.get());
    AEmitter.Emit(u")");
    EmitEnd(AEmitter);
}

void TCVNForNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    // The parts of the initial assignment are written one by one here, because its own
    // EmitJavaScript would add indentation, a semicolon and a line break inside the loop header.
    // FInitialize must be set; the expressions in it may be null and are then left out.
    TCVNExprNode* counter = FInitialize->FTargetExpr.get();
    const auto emit = [&](TCVNExprNode* AExpr) {
        if (AExpr)
            AExpr->EmitJavaScript(AEmitter);
    };
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"for");
    AEmitter.EmitSpace();
    AEmitter.Emit(u"(");
    emit(counter);
    AEmitter.EmitSpace();
    AEmitter.Emit(u"=");
    AEmitter.EmitSpace();
    emit(FInitialize->FSourceExpr.get());
    AEmitter.Emit(u";");
    AEmitter.EmitSpace();
    emit(counter);
    AEmitter.EmitSpace();
    AEmitter.Emit(FDirection == fdUp ? u"<=" : u">=");
    AEmitter.EmitSpace();
    emit(FToExpr.get());
    AEmitter.EmitSpace();
    AEmitter.Emit(u";");
    AEmitter.EmitSpace();
    emit(counter);
    AEmitter.Emit(FDirection == fdUp ? u"++" : u"--");
    AEmitter.Emit(u")");
    AEmitter.EmitNewLine();
    if (FBlock)
        FBlock->EmitJavaScript(AEmitter);
}

void TCVNCaseOptionNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.EmitIndentation();
    // An option without labels is the else branch. It has to be the last of the list, since no
    // else if can follow an else.
    if (FOptionExprs->Count() == 0)
        AEmitter.Emit(u"else");
    else {
        if (FCaseOptions->IndexOf(this) > 0)
            AEmitter.Emit(u"else ");
        AEmitter.Emit(u"if");
        AEmitter.EmitSpace();
        AEmitter.Emit(u"(");
        // The case becomes an if chain and not a switch, so a break inside an option still leaves
        // the enclosing loop. The selector text is repeated for each label.
        TCVNExprNode* selector = FCaseOptions->FCaseStatement->FCaseExpr.get();
        const bool several = FOptionExprs->Count() > 1;
        for (int32_t i = 0; i < FOptionExprs->Count(); ++i) {
            TCVNExprNode* label = FOptionExprs->GetExpr(i);
            if (i > 0) {
                AEmitter.EmitSpace();
                AEmitter.Emit(u"||");
                AEmitter.EmitSpace();
            }
            // With several labels each comparison gets its own pair: X with labels 1 and 2 gives
            // if ((X == 1) || (X == 2)), a single label gives if (X == 1). A label with its own
            // parentheses goes without the pair; the comparison still holds together, as == binds
            // tighter than ||.
            const bool wrap = several && !label->FParentheses;
            if (wrap)
                AEmitter.Emit(u"(");
            if (selector)
                selector->EmitJavaScript(AEmitter);
            AEmitter.EmitSpace();
            AEmitter.Emit(u"==");
            AEmitter.EmitSpace();
            label->EmitJavaScript(AEmitter);
            if (wrap)
                AEmitter.Emit(u")");
        }
        AEmitter.Emit(u")");
    }
    AEmitter.EmitNewLine();
    if (FBlock)
        FBlock->EmitJavaScript(AEmitter);
}

void TCVNCaseNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    FCaseOptions->EmitOptionsJavaScript(AEmitter);
}

void TCVNOnOptionNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    AEmitter.EmitIndentation();
    if (FIsElse)
        AEmitter.Emit(u"else");
    else {
        // The tests form one chain, so the first option whose class matches takes the exception.
        // An option for a base class placed before one for its descendant hides the latter.
        if (FOnOptions->IndexOf(this) > 0)
            AEmitter.Emit(u"else ");
        // Both forms test the class: "on E: T do" takes only exceptions of T as well.
        TCVNTypeDeclarationNode* type = GetClassType();
        AEmitter.Emit(u"if");
        AEmitter.EmitSpace();
        AEmitter.Emit(u"($e instanceof ");
        if (type)
            AEmitter.Emit(type->GetFullJavaScriptIdentifier());
        AEmitter.Emit(u")");
    }
    AEmitter.EmitNewLine();
    if (FBlock)
        FBlock->EmitJavaScript(AEmitter);
}

void TCVNOnNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    FOnOptions->EmitOptionsJavaScript(AEmitter);
    // An exception that no option takes is not handled: it goes on.
    if (!FOnOptions->FTerminated) {
        AEmitter.EmitIndentation();
        // With options before it the rethrow closes their chain as its last else; with none there
        // is no if to attach to, so it stands alone.
        AEmitter.Emit(FOnOptions->Count() > 0 ? u"else throw $e;" : u"throw $e;");
        AEmitter.EmitNewLine();
    }
}
