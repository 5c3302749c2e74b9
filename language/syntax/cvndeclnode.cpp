// Declarations: scope-table membership, the check once and once only, reference and initialization analysis with
// definite assignment, JavaScript identifiers; reference binding; class declarations' member default instructions.
#include "language/syntax/cvndeclnode.h"

#include "foundation/cvnexception.h"
#include "language/app/cvnappfile.h"
#include "language/syntax/cvnexprnode.h"

// ---- References -----------------------------------------------------------------------------------------------------

void TCVNReferenceNodes::Changed()
{
    // The list gets its resolver from the declaration that owns it, so the checks dropped are
    // those of the declaration's unit, not of the unit in which the reference stands. Without a
    // resolver or a source unit there is nobody to tell.
    if (FResolver)
        if (TCVNApplicationUnit* unit = FResolver->GetSourceUnit())
            unit->ReferencesChanged();
}

TCVNReferenceNode::~TCVNReferenceNode()
{
    // A bound declaration holds a plain pointer to this reference, which would dangle if the entry
    // stayed. If the declaration goes first, DeclarationRemoved has already cleared the binding
    // and nothing is done here.
    if (FDeclaration)
        FDeclaration->FReferences->Remove(this);
}

void TCVNReferenceNode::SetDeclaration(TCVNDeclarationNode* ADeclaration)
{
    // Binding to the same declaration again must not add a second entry or trigger the checks
    // anew.
    if (ADeclaration == FDeclaration)
        return;
    if (FDeclaration)
        FDeclaration->FReferences->Remove(this);
    FDeclaration = ADeclaration;
    if (FDeclaration)
        FDeclaration->FReferences->AddReference(this);
}

void TCVNReferenceNode::DeclarationRemoved(TCVNDeclarationNode* ADeclaration)
{
    // Only the pointer is cleared; the list entry is left to ClearReferences, which calls this
    // while it empties the list.
    if (FDeclaration == ADeclaration)
        FDeclaration = nullptr;
}

// ---- Declarations ---------------------------------------------------------------------------------------------------

TCVNDeclarationNode::TCVNDeclarationNode(TCVNNode* AResolver)
    : TCVNNode(AResolver), FReferences(std::make_unique<TCVNReferenceNodes>(AResolver))
{
}

TCVNDeclarationNode::~TCVNDeclarationNode()
{
    // Removal comes first, while the name is still set; a declaration without a name was never
    // entered. The resolver must still be alive at this point.
    if (!FIdentifier.empty() && FResolver)
        FResolver->RemoveDeclaration(this);
    ClearReferences();
}

TCVNNode* TCVNDeclarationNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    const int32_t length = static_cast<int32_t>(FIdentifier.size());
    // Both ends are inclusive: a five-letter identifier at column 10 covers columns 10 to 14. An
    // empty identifier covers no column.
    if (ALine == FLine && AColumn >= FColumn && AColumn <= FColumn + length - 1)
        return this;
    return nullptr;
}

bool TCVNDeclarationNode::BeginResolve()
{
    // Refuses a declaration that is done as well as one in progress, which stops the recursion
    // when a declaration leads back to itself. A caller that gets True must call EndResolve.
    if (FResolving || FResolved)
        return false;
    FResolving = true;
    return true;
}

void TCVNDeclarationNode::Check()
{
    if (!BeginResolve())
        return;
    // Ends the resolving state on every way out. If an abort passed through with the flag still
    // set, each later Check would return at once. When ResolveDeclaration raises, FResolved stays
    // False and a later Check tries again.
    struct TEnd {
        TCVNDeclarationNode* Declaration;
        ~TEnd() { Declaration->EndResolve(); }
    } end{this};
    ResolveDeclaration();
    // Set before CheckDeclaration, so code that the check reaches already sees this declaration as
    // resolved.
    FResolved = true;
    CheckDeclaration();
}

void TCVNDeclarationNode::SetIdentifier(const String& AIdentifier)
{
    if (AIdentifier == FIdentifier)
        return;
    // The old entry is removed before the name changes, because the table files declarations by
    // name. An empty name has no entry, so naming for the first time only adds and clearing the
    // name only removes.
    if (!FIdentifier.empty() && FResolver)
        FResolver->RemoveDeclaration(this);
    FIdentifier = AIdentifier;
    if (!FIdentifier.empty() && FResolver)
        FResolver->AddDeclaration(this);
}

bool TCVNDeclarationNode::IsUseExpr(const TCVNExprNode* AExpr) const
{
    // Up through the expressions the reference lies in: when the whole is this declaration's own default value,
    // the reference is no use.
    const TCVNNode* node = AExpr;
    // The bound of 1,048,576 steps ends the climb even if the links formed a circle; the reference
    // then counts as a use.
    for (int depth = 0; node && depth < 1 << 20; ++depth) {
        const auto* expr = dynamic_cast<const TCVNExprNode*>(node);
        if (!expr)
            break;
        if (expr->FIsInitializer && expr->GetReceivingDeclaration() == this)
            return false;
        node = expr->FUpper;
        // An argument's upper node can be a list, which is no expression and would end the climb
        // early, so the list is stepped over to its own upper node.
        if (const auto* list = dynamic_cast<const TCVNExprNodes*>(node))
            node = list->FUpper;
    }
    return true;
}

bool TCVNDeclarationNode::HasUses() const
{
    for (int32_t i = 0; i < FReferences->Count(); ++i) {
        TCVNNode* reference = FReferences->GetNode(i);
        // Expressions and plain name references are judged by different rules; by default a plain
        // name reference is no use. One use is enough.
        if (const auto* expr = dynamic_cast<const TCVNReferenceExprNode*>(reference)) {
            if (IsUseExpr(expr))
                return true;
        } else if (const auto* ref = dynamic_cast<const TCVNReferenceNode*>(reference)) {
            if (IsUseReference(ref))
                return true;
        }
    }
    return false;
}

void TCVNDeclarationNode::CheckReferences()
{
    if (!TracksReferences()) {
        // Untracked declarations count as referenced because IsEmitted goes by this flag.
        FReferenced = true;
        return;
    }
    FReferenced = FReferences && HasUses();
    if (!FReferenced && ReportsNotReferenced())
        HintNotReferenced();
}

bool TCVNDeclarationNode::IsInitializationReference(const TCVNNode* ANode) const
{
    return dynamic_cast<const TCVNReferenceExprNode*>(ANode) != nullptr;
}

namespace {

bool IsTargetReference(const TCVNNode* ANode)
{
    const auto* expr = dynamic_cast<const TCVNExprNode*>(ANode);
    return expr && expr->FIsTarget;
}

} // namespace

void TCVNDeclarationNode::CheckInitialization()
{
    if (!RequiresInitialization()) {
        FInitialized = true;
        return;
    }
    FInitialized = false;
    // The references keep their list order, which the test of reads against earlier assignments
    // below depends on.
    std::vector<TCVNNode*> references;
    for (int32_t i = 0; i < FReferences->Count(); ++i)
        if (IsInitializationReference(FReferences->GetNode(i)))
            references.push_back(FReferences->GetNode(i));
    for (TCVNNode* reference : references)
        if (IsTargetReference(reference)) {
            FInitialized = true;
            break;
        }
    // With no assignment anywhere, each read gets the definite hint; the "may not" wording is kept
    // for declarations assigned somewhere.
    if (!FInitialized) {
        for (TCVNNode* reference : references)
            HintNotInitialized(reference);
        return;
    }
    for (size_t i = 0; i < references.size(); ++i) {
        if (IsTargetReference(references[i]))
            continue;
        const auto* read = dynamic_cast<const TCVNExprNode*>(references[i]);
        bool assigned = false;
        // Only assignments listed before the read are tried. With a read, an assignment and a read
        // at 0, 1 and 2, the first read has no candidate and gets the hint, while the second is
        // tested against the assignment at 1.
        for (size_t t = 0; t < i && !assigned; ++t)
            if (IsTargetReference(references[t]))
                assigned = IsAssignedEarlier(static_cast<const TCVNExprNode*>(references[t]), read);
        if (!assigned)
            HintMayNotBeInitialized(references[i]);
    }
}

void TCVNDeclarationNode::SetStackIndex(int32_t)
{
    throw Exception(u"Internal error: stack index assignment error");
}

void TCVNDeclarationNode::SetHeapIndex(int32_t)
{
    throw Exception(u"Internal error: heap index assignment error");
}

void TCVNDeclarationNode::HintNotReferenced()
{
    Hint(this, FormatMessageParams(u"The %s declaration was not referenced", {FIdentifier}));
}

void TCVNDeclarationNode::HintNotInitialized(const TCVNNode* ANode)
{
    Hint(ANode, FormatMessageParams(u"The %s declaration was not initialized before being referenced", {FIdentifier}));
}

void TCVNDeclarationNode::HintMayNotBeInitialized(const TCVNNode* ANode)
{
    Hint(ANode, FormatMessageParams(u"The %s declaration may not have been initialized before being referenced",
                                    {FIdentifier}));
}

bool TCVNDeclarationNode::IsAssignedWithin(const TCVNBlockNode* ABlock) const
{
    for (int32_t i = 0; i < FReferences->Count(); ++i) {
        TCVNNode* reference = FReferences->GetNode(i);
        if (!IsInitializationReference(reference) || !IsTargetReference(reference))
            continue;
        // Climbs from the assignment's own block outwards, so an assignment nested deeper inside
        // ABlock counts too. The cast holds because IsTargetReference has found an expression.
        for (TCVNBlockNode* block = static_cast<TCVNExprNode*>(reference)->GetBlock(); block; block = block->GetBlock())
            if (block == ABlock)
                return true;
    }
    return false;
}

void TCVNDeclarationNode::ClearReferences()
{
    if (!FReferences)
        return;
    // Runs backwards so that deleting an entry does not shift those still to be visited. Each
    // reference forgets its binding before its entry goes, so none keeps a pointer to this
    // declaration.
    for (int32_t i = FReferences->Count() - 1; i >= 0; --i) {
        FReferences->GetNode(i)->DeclarationRemoved(this);
        FReferences->Delete(i);
    }
}

// ---- Definite assignment --------------------------------------------------------------------------------------------

namespace {

// ABlock is ARead's block or one of the blocks around it.
bool Encloses(const TCVNBlockNode* ABlock, const TCVNBlockNode* AReadBlock)
{
    // The climb in IsAssignedEarlier can pass the outermost block, and no block encloses nothing.
    if (!ABlock)
        return false;
    for (const TCVNBlockNode* block = AReadBlock; block; block = block->GetBlock())
        if (block == ABlock)
            return true;
    return false;
}

} // namespace

bool IsAssignedEarlier(const TCVNExprNode* ATarget, const TCVNExprNode* ARead)
{
    // Works outwards from the assignment's block, asking at each level whether the assignment
    // still holds once control has left that block. It does not compare positions: the caller
    // passes only assignments listed before the read.
    const TCVNStatementNode* targetStatement = ATarget->GetStatement();
    const TCVNStatementNode* readStatement = ARead->GetStatement();
    if (!targetStatement || !readStatement)
        return false;
    const auto* reference = dynamic_cast<const TCVNReferenceExprNode*>(ATarget);
    const TCVNDeclarationNode* declaration = reference ? reference->FDeclaration : nullptr;
    const TCVNBlockNode* readBlock = readStatement->GetConditionBlock();
    TCVNBlockNode* block = targetStatement->GetBlock();
    bool result = Encloses(block, readBlock);
    std::vector<TCVNBlockNode*> options;
    while (!result && block) {
        // An active except part lets the code after the block run although an exception cut the
        // block short, so the surrounding block is not accepted at this step.
        if (block->IsTryBlock()) {
            const bool activeExcept = block->HasActiveExceptPart();
            block = block->GetBlock();
            if (!activeExcept)
                result = Encloses(block, readBlock);
            continue;
        }
        options.clear();
        const TCVNAssignmentFlow flow =
            block->FUpperStatement ? block->FUpperStatement->GetAssignmentFlow(&options) : afNone;
        // The statement lets an assignment in its block count for the block around it, so a read
        // there or deeper is covered.
        if (flow == afPassOn) {
            block = block->GetBlock();
            result = Encloses(block, readBlock);
        } else if (flow == afOptions) {
            // Alternatives count only when each of them assigns the declaration. With two options,
            // assignments in both give True; an assignment in one, or a null option, gives False,
            // and the climb goes on.
            result = !options.empty() && declaration;
            for (const TCVNBlockNode* option : options)
                if (!option || !declaration->IsAssignedWithin(option)) {
                    result = false;
                    break;
                }
            block = block->GetBlock();
        } else
            block = block->GetBlock();
    }
    return result;
}

// ---- Class declarations ---------------------------------------------------------------------------------------------

TCVNClassTypeDeclarationNode::TCVNClassTypeDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType)
    : TCVNTypeDeclarationNode(AResolver, ADeclarationType)
{
    FDefaultInstructions = std::make_unique<TCVNInternalInstructions>(this);
}

TCVNClassTypeDeclarationNode::~TCVNClassTypeDeclarationNode() = default;
