// Statements: parsing, checks, rewrites and JavaScript of assignments, calls, jumps, raise, if, while, with, repeat,
// for, case and on (their instructions are made in cvnstatementcode.cpp).
#include "language/syntax/cvnstatementnode.h"

#include "foundation/cvnexception.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvndeclnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"
#include "vm/cvnstatementinstr.h"

namespace {

// A node without a source unit, or a unit without an application, counts as non-browser, so the
// assignment check then takes the path that rewrites external variables.
bool InBrowserApplication(const TCVNNode& ANode)
{
    const TCVNApplicationUnit* unit = ANode.GetSourceUnit();
    const TCVNApplication* application = unit ? unit->Application() : nullptr;
    return application && (application->ApplicationType() == atBrowserApplication ||
                           application->ApplicationType() == atBrowserFormsApplication);
}

// Checks AExpr, rewrites it completely and gives it AUpper.
TCVNExprNodePtr CheckTransformed(TCVNExprNodePtr AExpr, TCVNNode* AUpper)
{
    // An expression that was left out or could not be parsed stays null, so callers can pass
    // optional parts such as the one of a bare raise and test the result.
    if (!AExpr)
        return AExpr;
    // The rewrite works on a checked tree and may answer a different node. That is why the caller
    // hands over ownership and must store the result, and why the upper link is set again on
    // whatever comes back.
    AExpr->Check();
    AExpr = TransformExpr(std::move(AExpr));
    if (AExpr)
        AExpr->FUpper = AUpper;
    return AExpr;
}

// Null-tolerant forwarding, so the position lookups below can chain over parts that are absent,
// such as the condition of an else option.
TCVNNode* NodeAt(TCVNNode* ANode, int32_t ALine, int32_t AColumn)
{
    return ANode ? ANode->GetNodeAt(ALine, AColumn) : nullptr;
}

TCVNNode* StatementAt(TCVNNode* ANode, int32_t ALine, bool AIncludeBlockEnd)
{
    return ANode ? ANode->GetStatementAt(ALine, AIncludeBlockEnd) : nullptr;
}

// Integer or enumeration: the types whose x := x + n becomes Inc.
bool IsIncrementType(const TCVNTypeDeclarationNode* AType)
{
    // A null type, as an unresolved operand has, answers false and so blocks the Inc rewrite.
    return AType && (AType->BaseType() == btInteger || AType->BaseType() == btEnum);
}

} // namespace

// ---- Assignment -----------------------------------------------------------------------------------------------------

void TCVNAssignNode::SetTarget(TCVNExprNodePtr AExpr)
{
    // Used after parsing and again after each rewrite in Check, because a rewritten target may be
    // a new node that has neither the upper link nor the target flag.
    FTargetExpr = std::move(AExpr);
    if (FTargetExpr) {
        FTargetExpr->FUpper = this;
        FTargetExpr->FIsTarget = true;
    }
}

void TCVNAssignNode::SetSource(TCVNExprNodePtr AExpr)
{
    // The counterpart of SetTarget. A value that later becomes a call argument must lose the
    // source flag again, as TurnIntoCall does.
    FSourceExpr = std::move(AExpr);
    if (FSourceExpr) {
        FSourceExpr->FUpper = this;
        FSourceExpr->FIsSource = true;
    }
}

void TCVNAssignNode::Build(TCVNNodeBuilder& ABuilder)
{
    // Runs before a token is taken, so the node starts at the target's first token. The ":=" is
    // then expected as two separate characters.
    TCVNNode::Build(ABuilder);
    SetTarget(ABuilder.BuildExpression(FResolver));
    ABuilder.ExpectChar(u':');
    ABuilder.ExpectChar(u'=');
    SetSource(ABuilder.BuildExpression(FResolver));
}

// A for statement as upper statement is not enough: the assignment must be the very node the loop
// holds in FInitialize.
bool TCVNAssignNode::IsForInitializer() const
{
    const auto* loop = dynamic_cast<const TCVNForNode*>(FUpperStatement);
    return loop && loop->FInitialize.get() == this;
}

// Turns a property write into a call of its writer, with the assigned value added as the last
// argument: Size := 5 with a writer SetSize becomes SetSize(5). AWriter must be a routine
// reference, since the cast is unchecked; Check tests for that before calling. Afterwards
// FTargetExpr is null and FSourceExpr holds the call, which is how a rewritten assignment looks to
// the other methods.
void TCVNAssignNode::TurnIntoCall(TCVNExprNodePtr AWriter)
{
    auto* call = static_cast<TCVNRoutineReferenceNode*>(AWriter.get());
    call->FIsQualifier = false;
    call->FIsTarget = false;
    FTargetExpr.reset();
    if (FSourceExpr) {
        // The value is moved out before InstallCall overwrites FSourceExpr. As an argument it is
        // no longer the source of an assignment, so its source flag and its temporary stack index
        // are reset.
        TCVNExprNodePtr value = std::move(FSourceExpr);
        value->FIsSource = false;
        value->FTemporaryStackIndex = -1;
        call->AddArgument(std::move(value));
    }
    InstallCall(std::move(AWriter));
}

// Shared last step of both rewrites into a call. ACall must not be null, and its arguments must
// already be added, because the call is checked here as a whole.
void TCVNAssignNode::InstallCall(TCVNExprNodePtr ACall)
{
    // The call stands for the whole statement: it is no source of a value.
    FSourceExpr = std::move(ACall);
    FSourceExpr->FUpper = this;
    FSourceExpr->FIsSource = false;
    // The call was put together after the assignment's own parts had been checked, so it needs a
    // check of its own.
    FSourceExpr->Check();
}

// Replaces x := x + n by Inc(x, n) and x := x - n by Dec(x, n). With x an Integer, x := x + 2
// becomes Inc(x, 2). The variable must be the left operand, so x := 2 + x keeps its addition, and
// neither occurrence may have a qualifier, because equal declarations would not prove that a.x and
// b.x are the same variable.
void TCVNAssignNode::RewriteIncrement()
{
    auto* target = dynamic_cast<TCVNVariableReferenceNode*>(FTargetExpr.get());
    auto* binary = dynamic_cast<TCVNBinaryExprNode*>(FSourceExpr.get());
    // Each early return in this method comes before anything is moved, so an assignment that does
    // not fit is left untouched.
    if (!target || target->FQualifierExpr || !target->FDeclaration || !binary ||
        (binary->FOperation != eoADD && binary->FOperation != eoSUB))
        return;
    auto* left = dynamic_cast<TCVNVariableReferenceNode*>(binary->FLeftExpr.get());
    if (!left || left->FDeclaration != target->FDeclaration || left->FQualifierExpr)
        return;
    // Only Integer and enumeration variables with an Integer or enumeration amount: a Variant or a Double keeps its
    // addition (v := v + 'b' concatenates).
    if (!IsIncrementType(target->GetTypeDeclaration()) || !binary->FRightExpr ||
        !IsIncrementType(binary->FRightExpr->GetTypeDeclaration()))
        return;
    // The call takes over the target's position, so messages about it point at the original
    // statement. This must happen before the target is moved into the argument list.
    auto call = std::make_unique<TCVNRoutineReferenceNode>(FResolver);
    call->CopyPosition(*target);
    call->SetIdentifier(binary->FOperation == eoADD ? u"Inc" : u"Dec");
    TCVNExprNodePtr variable = std::move(FTargetExpr);
    variable->FIsTarget = false;
    call->AddArgument(std::move(variable));
    // Takes the amount out of the binary expression before FSourceExpr.reset() frees that
    // expression together with its left operand. From the reset on, binary and left are dangling
    // pointers.
    TCVNExprNodePtr amount = binary->SetRightExpr(nullptr);
    call->AddArgument(std::move(amount));
    FSourceExpr.reset();
    InstallCall(std::move(call));
}

// Works in three stages: check and fold both sides, compare their types, then rewrite the
// accesses. The types are compared while both sides still have the form the program wrote, because
// a property target may turn into a writer call afterwards and leave no target to compare with.
void TCVNAssignNode::Check()
{
    if (FTargetExpr) {
        FTargetExpr->Check();
        // The rewrites may replace the node, so the result goes back through SetTarget, which
        // restores the flag and the upper link before assignability is tested.
        SetTarget(FoldConstantExpr(RewriteTypeCast(std::move(FTargetExpr))));
        FTargetExpr->CheckAssignable();
    }
    if (FSourceExpr) {
        FSourceExpr->Check();
        SetSource(FoldConstantExpr(RewriteTypeCast(std::move(FSourceExpr))));
    }
    // (A source without a type has reported why already.)
    if (FTargetExpr && FSourceExpr && FSourceExpr->GetTypeDeclaration())
        FSourceExpr->CheckAssignCompatible(FTargetExpr->GetTypeDeclaration());
    // Outside browser applications, accesses to external variables are rewritten on both sides
    // before the property accesses; in browser applications they stay as they are.
    const bool browser = InBrowserApplication(*this);
    bool writerCall = false;
    if (FTargetExpr) {
        TCVNExprNodePtr target = std::move(FTargetExpr);
        if (!browser)
            target = RewriteExternalVariables(std::move(target), true);
        target = RewritePropertyAccess(std::move(target), true, !browser);
        // A target that comes back as a routine reference is a property written through a method.
        // Other targets, such as variables, are stored back and stay assignments.
        writerCall = dynamic_cast<TCVNRoutineReferenceNode*>(target.get()) != nullptr;
        if (writerCall)
            TurnIntoCall(std::move(target));
        else
            SetTarget(std::move(target));
    }
    // After a writer call FSourceExpr holds the installed call and no longer the assigned value,
    // so the rewrites for values must not run on it.
    if (FSourceExpr && !writerCall) {
        TCVNExprNodePtr source = std::move(FSourceExpr);
        if (!browser)
            source = RewriteExternalVariables(std::move(source), false);
        source = RewritePropertyAccess(std::move(source), false, !browser);
        source = RewriteArrayConstant(RewriteRoutineValues(std::move(source)));
        SetSource(std::move(source));
    }
    // The initializer of a for loop must keep its target: TCVNForNode::Check reads FTargetExpr to
    // require an Integer variable, and Inc would leave it null. So for i := i + 1 to 10 keeps a
    // plain assignment. After a writer call the target is null already, which skips this step too.
    if (FTargetExpr && FSourceExpr && !IsForInitializer())
        RewriteIncrement();
}

// Once the statement has been rewritten into a call, the target is null and the whole statement is
// found through the source.
TCVNNode* TCVNAssignNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = NodeAt(FSourceExpr.get(), ALine, AColumn))
        return node;
    return NodeAt(FTargetExpr.get(), ALine, AColumn);
}

// ---- Call -----------------------------------------------------------------------------------------------------------

void TCVNCallNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    // The modifier is tested while parsing, by the BROWSER define, and not by the application type
    // that the assignment check uses. The routine expression follows the keyword.
    if (ABuilder.IsKeyword(u"async")) {
        if (!ABuilder.IsDefined(u"BROWSER"))
            ABuilder.TokenError(u"The async modifier is not allowed in non-browser applications");
        FIsAsync = true;
        ABuilder.NextToken();
    }
    FRoutineExpr = ABuilder.BuildExpression(FResolver);
    if (FRoutineExpr)
        FRoutineExpr->FUpper = this;
}

// An expression statement that is neither a call nor a plain reference gets a warning, no error.
// The usual case is x = 5 written for x := 5, which parses as a comparison. A variable reference
// passes, since a call without parentheses can have that form. The test runs on the rewritten
// expression.
void TCVNCallNode::Check()
{
    FRoutineExpr = CheckTransformed(std::move(FRoutineExpr), this);
    if (FRoutineExpr && !dynamic_cast<TCVNRoutineExprNode*>(FRoutineExpr.get()) &&
        !dynamic_cast<TCVNRoutineReferenceNode*>(FRoutineExpr.get()) &&
        !dynamic_cast<TCVNVariableReferenceNode*>(FRoutineExpr.get()))
        Warning(this, u"Possible missing assignment operator");
}

TCVNNode* TCVNCallNode::GetNodeAt(int32_t ALine, int32_t AColumn) { return NodeAt(FRoutineExpr.get(), ALine, AColumn); }

// True just for a call of the built-in SetLength, which has no JavaScript function of its own.
// Other calls, and a statement without an expression, answer false.
bool TCVNCallNode::NeedsBracesAlone() const
{
    const auto* call = dynamic_cast<const TCVNRoutineReferenceNode*>(FRoutineExpr.get());
    return call && call->IsBuiltIn(u"SetLength");
}

// ---- Jumps ----------------------------------------------------------------------------------------------------------

void TCVNBreakStatementNode::Build(TCVNNodeBuilder& ABuilder)
{
    // The bodies of while, repeat and for are built as btLoop blocks, and those are what the test
    // looks for. A new kind of loop must use the same block type, or break and continue are
    // refused in it.
    TCVNNode::Build(ABuilder);
    if (!ABuilder.HasBlockType(btLoop))
        ABuilder.TokenError(u"Break keyword not allowed outside of loops");
    ABuilder.NextToken();
}

void TCVNContinueStatementNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    if (!ABuilder.HasBlockType(btLoop))
        ABuilder.TokenError(u"Continue keyword not allowed outside of loops");
    ABuilder.NextToken();
}

void TCVNExitStatementNode::Build(TCVNNodeBuilder& ABuilder)
{
    // Unlike break and continue, exit asks for no surrounding block type.
    TCVNNode::Build(ABuilder);
    ABuilder.NextToken();
}

// ---- Raise ----------------------------------------------------------------------------------------------------------

void TCVNRaiseNode::Build(TCVNNodeBuilder& ABuilder)
{
    // A raise followed by ";", "end" or the end of the source has no argument and leaves
    // FRaiseExpr null. That form is accepted only where an except block is open, because it needs
    // an exception that is being handled.
    TCVNNode::Build(ABuilder);
    ABuilder.NextToken();
    if (!ABuilder.HasToken() || ABuilder.IsChar(u';') || ABuilder.IsKeyword(u"end")) {
        if (!ABuilder.HasBlockType(btExcept))
            ABuilder.TokenError(u"The raise statement can only be used without arguments inside of an except block");
        return;
    }
    FRaiseExpr = ABuilder.BuildExpression(FResolver);
    if (FRaiseExpr)
        FRaiseExpr->FUpper = this;
}

void TCVNRaiseNode::Check()
{
    // A null expression is the bare raise, which has nothing to check. Otherwise the value must be
    // an object instance, and of type Exception.
    FRaiseExpr = CheckTransformed(std::move(FRaiseExpr), this);
    if (!FRaiseExpr)
        return;
    FRaiseExpr->CheckBaseTypes(BaseTypeSet({btInstance}));
    FRaiseExpr->CheckOfType(u"Exception");
}

TCVNNode* TCVNRaiseNode::GetNodeAt(int32_t ALine, int32_t AColumn) { return NodeAt(FRaiseExpr.get(), ALine, AColumn); }

// ---- Options --------------------------------------------------------------------------------------------------------

TCVNNode* TCVNOptionNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    // The option's own line counts only when block ends are asked for; otherwise the search goes
    // straight to the statements in its block. The if option overrides this.
    if (AIncludeBlockEnd && ALine == FLine)
        return this;
    return StatementAt(FBlock.get(), ALine, AIncludeBlockEnd);
}

// Adds options until one of them sets FTerminated, which an else option does, or until "end" or
// the end of the source. The "end" is not taken here: the case statement, for one, expects it
// after its options.
void TCVNOptionNodes::BuildToEnd(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    while (!FTerminated && ABuilder.HasToken() && !ABuilder.IsKeyword(u"end")) {
        const TCVNSourceToken* token = ABuilder.GetToken();
        const int32_t line = ABuilder.GetLine(), column = ABuilder.GetColumn();
        AddOptionNode()->Build(ABuilder);
        // An option that took no token would make the loop run forever on bad source. When token,
        // line and column are all unchanged, one token is skipped to force progress.
        if (ABuilder.GetToken() == token && ABuilder.GetLine() == line && ABuilder.GetColumn() == column)
            ABuilder.NextToken();
    }
}

// Options are asked in source order and the first one that finds something wins.
TCVNNode* TCVNOptionNodes::GetOptionStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    for (int32_t i = 0; i < Count(); ++i)
        if (TCVNNode* node = GetOptionNode(i)->GetStatementAt(ALine, AIncludeBlockEnd))
            return node;
    return nullptr;
}

// Appends to ABlocks without clearing it. An if with a single option gives its block and then a
// null entry; with an else it gives two blocks and no null entry.
void TCVNOptionNodes::AddOptionBlocks(std::vector<TCVNBlockNode*>& ABlocks) const
{
    for (int32_t i = 0; i < Count(); ++i)
        ABlocks.push_back(GetOptionNode(i)->FBlock.get());
    // Without an else option, the path that takes no option assigns nothing.
    if (!FTerminated)
        ABlocks.push_back(nullptr);
}

void TCVNOptionNodes::AddOptionInstructions(TCVNOptionsInstruction& AInstruction)
{
    // The instructions follow source order, so an else option, after which no further option is
    // parsed, comes last.
    for (int32_t i = 0; i < Count(); ++i)
        AInstruction.Add(GetOptionNode(i)->CreateInstruction());
}

// ---- If -------------------------------------------------------------------------------------------------------------

TCVNIfOptionNode::TCVNIfOptionNode(TCVNNode* AResolver, TCVNIfOptionNodes* AOptions)
    : TCVNOptionNode(AResolver), FIfOptions(AOptions)
{
}

TCVNIfOptionNode::~TCVNIfOptionNode()
{
    // The block goes before the condition, the reverse of the order in which they were parsed.
    FBlock.reset();
    FIfExpr.reset();
}

// Parses one of three forms: "if c then", "else if c then" or a plain "else". An "else if" becomes
// a further option of the same if statement and no nested one, so if a then p else if b then q
// else r gives three options in one list.
void TCVNIfOptionNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    TCVNIfNode* statement = FIfOptions->FIfStatement;
    bool condition = ABuilder.IsKeyword(u"if");
    if (ABuilder.IsKeyword(u"else")) {
        // Looks one token past the "else" before taking it, which tells "else if" from the final
        // else.
        condition = ABuilder.PeekKeyword(u"if", 1);
        ABuilder.NextToken();
    }
    if (condition) {
        ABuilder.ExpectKeyword(u"if");
        FIfExpr = ABuilder.BuildExpression(FResolver);
        // Condition and block hang directly below the if statement; the option itself does not
        // appear in the upper chain.
        if (FIfExpr)
            FIfExpr->FUpper = statement;
        ABuilder.ExpectKeyword(u"then");
    } else
        FIfOptions->FTerminated = true;
    FBlock = ABuilder.BuildBlock(FResolver, statement, btNormal, false);
}

// A final else has no condition, so just its block is checked. Variant conditions are accepted
// besides Boolean ones.
void TCVNIfOptionNode::Check()
{
    if (FIfExpr) {
        FIfExpr = CheckTransformed(std::move(FIfExpr), FIfOptions->FIfStatement);
        FIfExpr->CheckBaseTypes(BaseTypeSet({btBoolean, btVariant}));
    }
    if (FBlock)
        FBlock->Check();
}

TCVNNode* TCVNIfOptionNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = NodeAt(FIfExpr.get(), ALine, AColumn))
        return node;
    return NodeAt(FBlock.get(), ALine, AColumn);
}

// The option's line counts even without AIncludeBlockEnd, because a condition is evaluated there.
// This lets the line of an "else if" be found as well as that of the first "if".
TCVNNode* TCVNIfOptionNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    if (ALine == FLine)
        return this;
    return StatementAt(FBlock.get(), ALine, AIncludeBlockEnd);
}

TCVNIfOptionNode* TCVNIfOptionNodes::AddOption()
{
    auto option = std::make_unique<TCVNIfOptionNode>(FResolver, this);
    TCVNIfOptionNode* added = option.get();
    Add(std::move(option));
    return added;
}

// Stops at ";" without taking it, after a plain else, or at a token that starts no further option.
// In if a then if b then p else q the inner statement runs this loop first, so the else belongs to
// it.
void TCVNIfOptionNodes::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    // The first option is the "if"; every further one begins with "else".
    while (!FTerminated && ABuilder.HasToken() && !ABuilder.IsChar(u';') &&
           (Count() == 0 || ABuilder.IsKeyword(u"else"))) {
        const TCVNSourceToken* token = ABuilder.GetToken();
        AddOption()->Build(ABuilder);
        // The same token after an option means that nothing was taken; leaving the loop keeps bad
        // source from repeating it endlessly.
        if (ABuilder.GetToken() == token)
            break;
    }
}

TCVNIfNode::TCVNIfNode(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement)
    : TCVNStatementNode(AResolver, AUpperStatement), FIfOptions(std::make_unique<TCVNIfOptionNodes>(AResolver, this))
{
}

TCVNIfNode::~TCVNIfNode() = default;

void TCVNIfNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    FIfOptions->Build(ABuilder);
}

void TCVNIfNode::Check() { FIfOptions->Check(); }

TCVNNode* TCVNIfNode::GetNodeAt(int32_t ALine, int32_t AColumn) { return FIfOptions->GetNodeAt(ALine, AColumn); }

TCVNNode* TCVNIfNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    // With AIncludeBlockEnd the line of the "if" answers the statement itself. Without it the
    // search falls to the first option, which normally starts on the same line and answers itself.
    if (AIncludeBlockEnd && ALine == FLine)
        return this;
    return FIfOptions->GetOptionStatementAt(ALine, AIncludeBlockEnd);
}

// The answer is the same in both uses. The blocks are added just when the caller passes a list,
// with a null entry for the path that a missing else leaves open.
TCVNAssignmentFlow TCVNIfNode::GetAssignmentFlow(std::vector<TCVNBlockNode*>* AOptionBlocks) const
{
    if (AOptionBlocks)
        FIfOptions->AddOptionBlocks(*AOptionBlocks);
    return afOptions;
}

// ---- While ----------------------------------------------------------------------------------------------------------

TCVNWhileNode::~TCVNWhileNode()
{
    // As in the other statements with a body, the block is freed before the expression parsed
    // ahead of it.
    FBlock.reset();
    FWhileExpr.reset();
}

void TCVNWhileNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    ABuilder.ExpectKeyword(u"while");
    FWhileExpr = ABuilder.BuildExpression(FResolver);
    if (FWhileExpr)
        FWhileExpr->FUpper = this;
    ABuilder.ExpectKeyword(u"do");
    // btLoop is what allows break and continue in the body; the blocks of if, case and with are
    // built as btNormal.
    FBlock = ABuilder.BuildBlock(FResolver, this, btLoop, false);
}

// The condition is checked and rewritten before the body. A null condition skips just the type
// test, so the body still reports its own errors.
void TCVNWhileNode::Check()
{
    FWhileExpr = CheckTransformed(std::move(FWhileExpr), this);
    if (FWhileExpr)
        FWhileExpr->CheckBaseTypes(BaseTypeSet({btBoolean, btVariant}));
    if (FBlock)
        FBlock->Check();
}

TCVNNode* TCVNWhileNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = NodeAt(FWhileExpr.get(), ALine, AColumn))
        return node;
    return NodeAt(FBlock.get(), ALine, AColumn);
}

TCVNNode* TCVNWhileNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    // The line of the "while" counts with or without AIncludeBlockEnd, since the condition is
    // evaluated there.
    if (ALine == FLine)
        return this;
    return StatementAt(FBlock.get(), ALine, AIncludeBlockEnd);
}

// ---- With -----------------------------------------------------------------------------------------------------------

TCVNWithNode::~TCVNWithNode()
{
    // The order matters: names in the block may hold a qualifier that points at FWithExpr without
    // owning it, as ResolveReferenceExpr sets up. The block must therefore go first.
    FBlock.reset();
    FWithExpr.reset();
}

void TCVNWithNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    ABuilder.ExpectKeyword(u"with");
    FWithExpr = ABuilder.BuildExpression(FResolver);
    if (FWithExpr)
        FWithExpr->FUpper = this;
    ABuilder.ExpectKeyword(u"do");
    // The block's names are resolved through the with statement.
    FBlock = ABuilder.BuildBlock(this, this, btNormal, false);
}

void TCVNWithNode::Check()
{
    // The object expression must have its final form before the block is checked. A rewrite may
    // replace the node, and names resolved through this statement keep a raw pointer to it.
    FWithExpr = CheckTransformed(std::move(FWithExpr), this);
    if (FWithExpr)
        FWithExpr->CheckBaseTypes(BaseTypeSet({btInstance, btExtInstance, btClass, btExtClass}));
    if (FBlock)
        FBlock->Check();
}

TCVNNode* TCVNWithNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = NodeAt(FWithExpr.get(), ALine, AColumn))
        return node;
    return NodeAt(FBlock.get(), ALine, AColumn);
}

TCVNNode* TCVNWithNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    if (ALine == FLine)
        return this;
    return StatementAt(FBlock.get(), ALine, AIncludeBlockEnd);
}

// Looks a name up as a member of the with expression first, then in the surrounding scope. In with
// List do Clear, the name Clear gets a qualifier standing for List; if the type of List has no
// such member, the qualifier is removed and the outer resolver is asked. In nested with statements
// the inner one is therefore tried first.
void TCVNWithNode::ResolveReferenceExpr(TCVNReferenceExprNode* AReference)
{
    TCVNTypeDeclarationNode* type = FWithExpr ? FWithExpr->GetTypeDeclaration() : nullptr;
    auto* qualified = dynamic_cast<TCVNQualifiedExprNode*>(AReference);
    // A name that already has a qualifier belongs to that qualifier, and a resolved one is
    // finished; neither may be bound to the with expression.
    if (type && qualified && !qualified->FQualifierExpr && !AReference->FDeclaration) {
        auto with = std::make_unique<TCVNWithExprReferenceNode>(FResolver);
        with->SetWithExpr(FWithExpr.get());
        // The qualifier is set before the type is asked, so the type sees the name as a member
        // access.
        qualified->SetQualifierExpr(std::move(with));
        type->ResolveReferenceExpr(AReference);
        // Without this, a name found outside would keep a qualifier for an object it does not
        // belong to.
        if (!AReference->FDeclaration)
            qualified->SetQualifierExpr(nullptr);
    }
    if (!AReference->FDeclaration && FResolver)
        FResolver->ResolveReferenceExpr(AReference);
}

void TCVNWithNode::AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions)
{
    // Members of the with expression are offered first and the names of the outer scopes after
    // them, in line with the order in which names are resolved.
    if (TCVNTypeDeclarationNode* type = FWithExpr ? FWithExpr->GetTypeDeclaration() : nullptr)
        type->AddReferenceExprSuggestions(AReference, ASuggestions);
    TCVNStatementNode::AddReferenceExprSuggestions(AReference, ASuggestions);
}

void TCVNWithNode::AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions)
{
    if (TCVNTypeDeclarationNode* type = FWithExpr ? FWithExpr->GetTypeDeclaration() : nullptr)
        type->AddScopeSuggestions(ANode, ASuggestions);
    TCVNStatementNode::AddScopeSuggestions(ANode, ASuggestions);
}

// ---- Repeat ---------------------------------------------------------------------------------------------------------

bool TCVNRepeatBlockNode::IsBlockEnd(const TCVNNodeBuilder& ABuilder) const
{
    // The block ends at "until" and not at "end". A missing "until" ends it at the end of the
    // source, and the repeat statement then expects the keyword.
    return !ABuilder.HasToken() || ABuilder.IsKeyword(u"until");
}

// Reads nothing but the statements and leaves "until" to TCVNRepeatNode::Build. The end line is
// therefore the line of the "until".
void TCVNRepeatBlockNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    FStatements->Build(ABuilder);
    FEndLine = ABuilder.GetLine();
}

TCVNRepeatNode::~TCVNRepeatNode()
{
    FUntilExpr.reset();
    FBlock.reset();
}

void TCVNRepeatNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    // The block parser takes "repeat" itself.
    FBlock = ABuilder.BuildBlock(FResolver, this, btLoop, false);
    ABuilder.ExpectKeyword(u"until");
    FUntilExpr = ABuilder.BuildExpression(FResolver);
    if (FUntilExpr)
        FUntilExpr->FUpper = this;
}

// The body is checked before the condition, following the source; the other loops check their
// expressions first.
void TCVNRepeatNode::Check()
{
    if (FBlock)
        FBlock->Check();
    FUntilExpr = CheckTransformed(std::move(FUntilExpr), this);
    if (FUntilExpr)
        FUntilExpr->CheckBaseTypes(BaseTypeSet({btBoolean, btVariant}));
}

TCVNNode* TCVNRepeatNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = NodeAt(FBlock.get(), ALine, AColumn))
        return node;
    return NodeAt(FUntilExpr.get(), ALine, AColumn);
}

// The line of the "repeat" itself is not matched, since nothing is evaluated there. The line of
// the condition answers the until expression, which is a node but no statement, and a body
// statement on the same line has precedence.
TCVNNode* TCVNRepeatNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    if (TCVNNode* node = StatementAt(FBlock.get(), ALine, AIncludeBlockEnd))
        return node;
    return FUntilExpr && FUntilExpr->FLine == ALine ? FUntilExpr.get() : nullptr;
}

// ---- For ------------------------------------------------------------------------------------------------------------

TCVNForNode::TCVNForNode(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement)
    : TCVNStatementNode(AResolver, AUpperStatement), FInitialize(std::make_unique<TCVNAssignNode>(AResolver, this))
{
}

TCVNForNode::~TCVNForNode()
{
    // Freed in the reverse of parse order: body, end value, initializer.
    FBlock.reset();
    FToExpr.reset();
    FInitialize.reset();
}

void TCVNForNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    ABuilder.ExpectKeyword(u"for");
    // The assignment is made in the constructor with this loop as its upper statement, which
    // IsForInitializer relies on. It is never null, so the methods here use it without a test. It
    // reads the whole "i := 1".
    FInitialize->Build(ABuilder);
    // "downto" is optional to find and "to" is not: when neither is there, the missing "to" is
    // what gets reported. FDirection is changed for "downto" alone.
    if (ABuilder.AcceptKeyword(u"downto"))
        FDirection = fdDown;
    else
        ABuilder.ExpectKeyword(u"to");
    FToExpr = ABuilder.BuildExpression(FResolver);
    if (FToExpr)
        FToExpr->FUpper = this;
    ABuilder.ExpectKeyword(u"do");
    FBlock = ABuilder.BuildBlock(FResolver, this, btLoop, false);
}

// The loop variable and the end value must be Integer. The start value has no test here, because
// the check of the initializer has already compared it with the variable's type.
void TCVNForNode::Check()
{
    FInitialize->Check();
    if (FInitialize->FTargetExpr)
        FInitialize->FTargetExpr->CheckBaseTypes(BaseTypeSet({btInteger}));
    FToExpr = CheckTransformed(std::move(FToExpr), this);
    if (FToExpr)
        FToExpr->CheckBaseTypes(BaseTypeSet({btInteger}));
    if (FBlock)
        FBlock->Check();
}

TCVNNode* TCVNForNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = FInitialize->GetNodeAt(ALine, AColumn))
        return node;
    if (TCVNNode* node = NodeAt(FToExpr.get(), ALine, AColumn))
        return node;
    return NodeAt(FBlock.get(), ALine, AColumn);
}

TCVNNode* TCVNForNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    // The loop's line always answers the loop, as the initializer and the end value stand there.
    if (ALine == FLine)
        return this;
    return StatementAt(FBlock.get(), ALine, AIncludeBlockEnd);
}

// ---- Case -----------------------------------------------------------------------------------------------------------

void TCVNCaseOptionExprNodes::Build(TCVNNodeBuilder& ABuilder)
{
    // Reads the labels of one option, as in "1, 2, 3:". At least one label is expected, and the
    // ":" is left to the option.
    SetPosition(ABuilder);
    do
        AddExpr(ABuilder.BuildExpression(FResolver));
    while (ABuilder.AcceptChar(u','));
}

// Takes two passes over the labels. The first checks and rewrites each one, which may replace the
// node in the list; the second reads the list anew, so the case statement records pointers to the
// final nodes.
void TCVNCaseOptionExprNodes::Check()
{
    TCVNCaseNode* statement = FCaseOption->FCaseOptions->FCaseStatement;
    for (int32_t i = 0; i < Count(); ++i) {
        GetExpr(i)->Check();
        TransformListExpr(*this, i);
    }
    // When the case expression has no type there is nothing to compare with. The labels have been
    // checked by themselves, but they are neither tested against it nor entered for the duplicate
    // search.
    const TCVNTypeDeclarationNode* type = statement->FCaseExpr ? statement->FCaseExpr->GetTypeDeclaration() : nullptr;
    if (!type)
        return;
    for (int32_t i = 0; i < Count(); ++i) {
        TCVNExprNode* label = GetExpr(i);
        label->CheckAssignCompatible(type);
        label->CheckConstant();
        statement->AddOptionExpr(label);
    }
}

TCVNCaseOptionNode::TCVNCaseOptionNode(TCVNNode* AResolver, TCVNCaseOptionNodes* AOptions)
    : TCVNOptionNode(AResolver), FCaseOptions(AOptions),
      FOptionExprs(std::make_unique<TCVNCaseOptionExprNodes>(AResolver, this))
{
}

TCVNCaseOptionNode::~TCVNCaseOptionNode()
{
    // The block is freed before the labels that were parsed ahead of it.
    FBlock.reset();
    FOptionExprs.reset();
}

// An else option takes no labels and no ":", so its label list stays empty and checking it does
// nothing. Setting FTerminated makes it the last option.
void TCVNCaseOptionNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    if (ABuilder.AcceptKeyword(u"else"))
        FCaseOptions->FTerminated = true;
    else {
        FOptionExprs->Build(ABuilder);
        ABuilder.ExpectChar(u':');
    }
    FBlock = ABuilder.BuildBlock(FResolver, FCaseOptions->FCaseStatement, btNormal, false);
    // The ";" before "end" and before "else" may be left out.
    if (!ABuilder.IsKeyword(u"end") && !ABuilder.IsKeyword(u"else"))
        ABuilder.ExpectChar(u';');
}

// Checking the labels also enters them in the table of the case statement, so the options must be
// checked in source order for the later duplicate to be the one reported.
void TCVNCaseOptionNode::Check()
{
    FOptionExprs->Check();
    if (FBlock)
        FBlock->Check();
}

TCVNNode* TCVNCaseOptionNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = FOptionExprs->GetNodeAt(ALine, AColumn))
        return node;
    return NodeAt(FBlock.get(), ALine, AColumn);
}

TCVNCaseOptionNode* TCVNCaseOptionNodes::AddOption()
{
    auto option = std::make_unique<TCVNCaseOptionNode>(FResolver, this);
    TCVNCaseOptionNode* added = option.get();
    Add(std::move(option));
    return added;
}

TCVNCaseNode::TCVNCaseNode(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement)
    : TCVNStatementNode(AResolver, AUpperStatement),
      FCaseOptions(std::make_unique<TCVNCaseOptionNodes>(AResolver, this))
{
}

TCVNCaseNode::~TCVNCaseNode()
{
    // The table holds pointers to labels that the options own, so it is emptied before the options
    // are freed.
    FCaseOptionExprsTable.clear();
    FCaseOptions.reset();
    FCaseExpr.reset();
}

// Compares the label with those recorded so far from the whole statement, its own option included.
// With "1, 2:" followed by "2:" the second 2 is reported. The first match ends the search, so a
// label gives at most one error, and it is recorded either way.
void TCVNCaseNode::AddOptionExpr(TCVNExprNode* AExpr)
{
    for (TCVNExprNode* earlier : FCaseOptionExprsTable)
        if (AExpr->IsSameConstant(earlier)) {
            Error(AExpr->GetReportNode(), u"A duplicate case statement option was found");
            break;
        }
    FCaseOptionExprsTable.push_back(AExpr);
}

void TCVNCaseNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    ABuilder.ExpectKeyword(u"case");
    FCaseExpr = ABuilder.BuildExpression(FResolver);
    if (FCaseExpr)
        FCaseExpr->FUpper = this;
    ABuilder.ExpectKeyword(u"of");
    FCaseOptions->Build(ABuilder);
    // The options stop before the "end", so the statement takes it here.
    ABuilder.ExpectKeyword(u"end");
}

void TCVNCaseNode::Check()
{
    // A second check would otherwise find the labels of the first one and report each of them as a
    // duplicate. The case expression must also come before the options, because their labels are
    // compared with its type.
    FCaseOptionExprsTable.clear();
    FCaseExpr = CheckTransformed(std::move(FCaseExpr), this);
    if (FCaseExpr)
        FCaseExpr->CheckBaseTypes(BaseTypeSet({btInteger, btString, btChar, btBoolean, btDateTime, btEnum}));
    FCaseOptions->Check();
}

TCVNNode* TCVNCaseNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = NodeAt(FCaseExpr.get(), ALine, AColumn))
        return node;
    return FCaseOptions->GetNodeAt(ALine, AColumn);
}

TCVNNode* TCVNCaseNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    // The line of the "case" answers the statement only with AIncludeBlockEnd; otherwise just the
    // statements inside the options are searched.
    if (AIncludeBlockEnd && ALine == FLine)
        return this;
    return FCaseOptions->GetOptionStatementAt(ALine, AIncludeBlockEnd);
}

TCVNAssignmentFlow TCVNCaseNode::GetAssignmentFlow(std::vector<TCVNBlockNode*>* AOptionBlocks) const
{
    // As with if, a missing else adds a null entry, which stands for a value that matches no
    // label.
    if (AOptionBlocks)
        FCaseOptions->AddOptionBlocks(*AOptionBlocks);
    return afOptions;
}

// ---- On -------------------------------------------------------------------------------------------------------------

TCVNOnVariableDeclarationNode::TCVNOnVariableDeclarationNode(TCVNNode* AResolver)
    : TCVNDeclarationNode(AResolver), FTypeReference(std::make_unique<TCVNTypeReferenceNode>(AResolver))
{
}

TCVNOnVariableDeclarationNode::~TCVNOnVariableDeclarationNode() { FTypeReference.reset(); }

// Reads "E: EError". The option has already seen the ":" behind the name, so the current token is
// taken as the identifier without a further test.
void TCVNOnVariableDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    // Entered in no scope table: the on option finds it by name.
    FIdentifier = ABuilder.GetTokenText();
    ABuilder.NextToken();
    ABuilder.ExpectChar(u':');
    FTypeReference->Build(ABuilder);
}

void TCVNOnVariableDeclarationNode::ResolveDeclaration() { FTypeReference->Check(); }

TCVNTypeDeclarationNode* TCVNOnVariableDeclarationNode::GetTypeDeclaration() const
{
    return FTypeReference->GetTypeDeclaration();
}

uint8_t TCVNOnVariableDeclarationNode::GetValueType() const
{
    // A variable whose type could not be resolved answers itNone, so callers need no null test.
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    return type ? type->GetValueType() : uint8_t(itNone);
}

TCVNOnOptionNode::TCVNOnOptionNode(TCVNNode* AResolver, TCVNOnOptionNodes* AOptions)
    : TCVNOptionNode(AResolver), FOnOptions(AOptions), FVariable(std::make_unique<TCVNOnVariableDeclarationNode>(this)),
      FTypeReference(std::make_unique<TCVNTypeReferenceNode>(AResolver))
{
}

TCVNOnOptionNode::~TCVNOnOptionNode()
{
    // References in the block may point at FVariable, so the block is freed first and the variable
    // last.
    FBlock.reset();
    FTypeReference.reset();
    FVariable.reset();
}

// The option owns both a variable and a type reference from its construction on, but builds at
// most one of them. FHasVariable tells "on E: EError do" from "on EError do", where the bare type
// reference holds the class.
TCVNTypeDeclarationNode* TCVNOnOptionNode::GetClassType() const
{
    return FHasVariable ? FVariable->GetTypeDeclaration() : FTypeReference->GetTypeDeclaration();
}

// Makes the exception variable visible in the option's block. Case is ignored in the comparison.
// Names with a resolve scope of their own are left alone, as they do not mean this variable. Being
// asked before the outer scopes, the variable hides an outer one of the same name.
void TCVNOnOptionNode::ResolveReferenceExpr(TCVNReferenceExprNode* AReference)
{
    if (FHasVariable && !AReference->FDeclaration && !AReference->GetResolveScope() &&
        SameText(AReference->FIdentifier, FVariable->FIdentifier)) {
        AReference->SetDeclaration(FVariable.get());
        return;
    }
    TCVNNode::ResolveReferenceExpr(AReference);
}

void TCVNOnOptionNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    if (ABuilder.AcceptKeyword(u"else")) {
        FIsElse = true;
        FOnOptions->FTerminated = true;
    } else {
        ABuilder.ExpectKeyword(u"on");
        // Here the current token is the variable or the class name, and just the token after it
        // can tell which.
        if (ABuilder.PeekChar(u':', 1)) {
            FHasVariable = true;
            FVariable->Build(ABuilder);
        } else
            FTypeReference->Build(ABuilder);
        ABuilder.ExpectKeyword(u"do");
    }
    // The option is the block's resolver so that its names reach ResolveReferenceExpr above. The
    // btOn type lets TCVNOnNode::Build refuse a nested on statement.
    FBlock = ABuilder.BuildBlock(this, FOnOptions->FOnStatement, btOn, false);
    // The ";" may be left out before "end" but, unlike in a case option, not before "else".
    if (!ABuilder.IsKeyword(u"end"))
        ABuilder.ExpectChar(u';');
}

void TCVNOnOptionNode::Check()
{
    // Just the part that was parsed is checked; an else option has neither a variable nor a class.
    if (FHasVariable)
        FVariable->Check();
    else if (!FIsElse)
        FTypeReference->Check();
    if (FBlock)
        FBlock->Check();
}

TCVNNode* TCVNOnOptionNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    // With a variable, the position search covers its type name; the name of the variable itself
    // is not searched here.
    if (TCVNNode* node = FHasVariable ? FVariable->FTypeReference->GetNodeAt(ALine, AColumn)
                                      : FTypeReference->GetNodeAt(ALine, AColumn))
        return node;
    return NodeAt(FBlock.get(), ALine, AColumn);
}

TCVNOnOptionNode* TCVNOnOptionNodes::AddOption()
{
    auto option = std::make_unique<TCVNOnOptionNode>(FResolver, this);
    TCVNOnOptionNode* added = option.get();
    Add(std::move(option));
    return added;
}

TCVNOnNode::TCVNOnNode(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement)
    : TCVNStatementNode(AResolver, AUpperStatement), FOnOptions(std::make_unique<TCVNOnOptionNodes>(AResolver, this))
{
}

TCVNOnNode::~TCVNOnNode() = default;

void TCVNOnNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    // Both tests look at the blocks open at this point. The "on" is not taken here, since each
    // option expects it, so consecutive on clauses gather in this one statement.
    if (!ABuilder.HasBlockType(btExcept) || ABuilder.HasBlockType(btOn))
        ABuilder.TokenError(u"The on statement can only be used inside of an except block, and cannot be nested");
    FOnOptions->Build(ABuilder);
}

void TCVNOnNode::Check() { FOnOptions->Check(); }

TCVNNode* TCVNOnNode::GetNodeAt(int32_t ALine, int32_t AColumn) { return FOnOptions->GetNodeAt(ALine, AColumn); }

TCVNNode* TCVNOnNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    // Works as for case: the statement's line counts only when block ends are asked for, else the
    // options are searched.
    if (AIncludeBlockEnd && ALine == FLine)
        return this;
    return FOnOptions->GetOptionStatementAt(ALine, AIncludeBlockEnd);
}

// ---- Registration ---------------------------------------------------------------------------------------------------

namespace {

// Gives the statement classes one common function signature, so that their factories can be stored
// in the tables below.
template <class TNode> TCVNStatementNodePtr NewStatement(TCVNNode* AResolver, TCVNStatementNode* AUpper)
{
    return std::make_unique<TNode>(AResolver, AUpper);
}

} // namespace

// Fills the parser's factory tables. The index is the sole link between keyword and class, so a
// keyword added in the middle of the list shifts the entries after it, and a wrong index would
// parse a statement with another one's grammar.
void RegisterStatementClasses(TCVNNodeClasses& AClasses)
{
    // Indexed like the statement keywords: break, case, continue, exit, for, if, on, raise, repeat, while, with.
    AClasses.Statements[0] = NewStatement<TCVNBreakStatementNode>;
    AClasses.Statements[1] = NewStatement<TCVNCaseNode>;
    AClasses.Statements[2] = NewStatement<TCVNContinueStatementNode>;
    AClasses.Statements[3] = NewStatement<TCVNExitStatementNode>;
    AClasses.Statements[4] = NewStatement<TCVNForNode>;
    AClasses.Statements[5] = NewStatement<TCVNIfNode>;
    AClasses.Statements[6] = NewStatement<TCVNOnNode>;
    AClasses.Statements[7] = NewStatement<TCVNRaiseNode>;
    AClasses.Statements[8] = NewStatement<TCVNRepeatNode>;
    AClasses.Statements[9] = NewStatement<TCVNWhileNode>;
    AClasses.Statements[10] = NewStatement<TCVNWithNode>;
    AClasses.Assign = NewStatement<TCVNAssignNode>;
    AClasses.Call = NewStatement<TCVNCallNode>;
    // Needs a function of its own because it answers a block and no statement. The repeat block is
    // what makes the body end at "until".
    AClasses.RepeatBlock = [](TCVNNode* AResolver, TCVNStatementNode* AUpper) -> TCVNBlockNodePtr {
        return std::make_unique<TCVNRepeatBlockNode>(AResolver, AUpper);
    };
}
