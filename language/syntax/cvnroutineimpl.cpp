// Routine implementations: the heading, parameter, variable and block grammar of a body, its scope, its binding to
// the routine declaration, its frame and routine instruction, and its JavaScript function.
#include "language/syntax/cvnroutineimpl.h"

#include "foundation/cvnexception.h"
#include "language/syntax/cvnblocknode.h"
#include "language/syntax/cvnexprnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/codegen/cvnroutinecode.h"
#include "language/syntax/cvnroutinedecl.h"
#include "language/syntax/cvnstatementnode.h"
#include "vm/cvnprograminstr.h"
#include "vm/cvnroutineinstr.h"

// The routine body a parameter or local variable belongs to (its list's resolver, or its own resolver).
TCVNRoutineBodyNode* OwningRoutineBody(const TCVNNode* ADeclaration)
{
    // Two shapes are handled. A local variable has the body itself as resolver, one step away; a
    // parameter has its list as resolver and the list has the body, two steps away. Other
    // declarations give null.
    TCVNNode* resolver = ADeclaration->FResolver;
    if (auto* body = dynamic_cast<TCVNRoutineBodyNode*>(resolver))
        return body;
    return resolver ? dynamic_cast<TCVNRoutineBodyNode*>(resolver->FResolver) : nullptr;
}

// ---- Routine declaration references ---------------------------------------------------------------------------------

TCVNRoutineDeclarationNode* TCVNRoutineDeclarationReferenceNode::GetRoutineDeclaration() const
{
    // Null while unresolved, and also when the name led to something that is not a routine.
    return dynamic_cast<TCVNRoutineDeclarationNode*>(FDeclaration);
}

// The reference sits inside the body, but its name is to be looked up where the implementation
// says, not among the body's own parameters and variables.
TCVNNode* TCVNRoutineDeclarationReferenceNode::GetResolveScope() const
{
    return FRoutineImplementation ? FRoutineImplementation->GetResolveScope() : nullptr;
}

// Picks the overload this body implements. Parameter names count and the result does not: a body
// "F(a: Integer)" fits the heading "F(a: Integer)" but neither "F(b: Integer)" nor "F(a: String)".
bool TCVNRoutineDeclarationReferenceNode::Matches(TCVNNode* ADeclaration)
{
    auto* declaration = dynamic_cast<TCVNRoutineDeclarationNode*>(ADeclaration);
    if (!declaration || !FRoutineImplementation)
        return false;
    const TCVNParameterDeclarationNodes* parameters = declaration->GetParameterList();
    return parameters && parameters->IsSameParameterList(*FRoutineImplementation->FParameters, true, false);
}

// Second half of BindDeclaration, run once the lookup is over. A found declaration is handed back
// to the body for its own check. A missing one is reported on the body, because this reference is
// made up by the compiler and has no text in the source.
void TCVNRoutineDeclarationReferenceNode::AfterResolve()
{
    TCVNReferenceNode::AfterResolve();
    if (!FRoutineImplementation)
        return;
    if (FDeclaration)
        FRoutineImplementation->CheckRoutineDeclaration(FDeclaration);
    else
        FRoutineImplementation->Error(FRoutineImplementation,
                                      FormatMessageParams(u"Declaration not found for %s implementation",
                                                          {FRoutineImplementation->FIdentifier}));
}

// ---- Implementation parameters --------------------------------------------------------------------------------------

void TCVNImplementationParameterDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNParameterDeclarationNode::Build(ABuilder);
    // Slots are numbered in the order of parsing, so parameters come before the variables of the
    // var section.
    FStackIndex = ABuilder.NextLocalStackIndex();
}

// An unused parameter is reported in a plain routine but not in a method, which is told by its
// body having a class type.
bool TCVNImplementationParameterDeclarationNode::ReportsNotReferenced() const
{
    const TCVNRoutineBodyNode* body = OwningRoutineBody(this);
    return !(body && body->GetClassTypeDeclaration());
}

TCVNParameterDeclarationNode* TCVNImplementationParameterDeclarationNodes::AddParameter(
    TCVNParameterType AParameterType)
{
    // The list, not the body, becomes the parameter's resolver; OwningRoutineBody depends on this
    // when it takes its second step.
    auto parameter = std::make_unique<TCVNImplementationParameterDeclarationNode>(this, AParameterType);
    // Taken before the move, after which the local pointer is empty and the list owns the node.
    TCVNParameterDeclarationNode* result = parameter.get();
    Add(std::move(parameter));
    return result;
}

// A parameter is entered twice: in the list's own table and, through the resolver, in the body's
// table, where the statements of the block look names up.
void TCVNImplementationParameterDeclarationNodes::AddDeclaration(TCVNDeclarationNode* ADeclaration)
{
    TCVNParameterDeclarationNodes::AddDeclaration(ADeclaration);
    if (FResolver)
        FResolver->AddDeclaration(ADeclaration);
}

// Undoes both entries of AddDeclaration. The body's table is cleared even if the list did not know
// the declaration, and the result speaks for the list alone.
bool TCVNImplementationParameterDeclarationNodes::RemoveDeclaration(TCVNDeclarationNode* ADeclaration)
{
    const bool removed = TCVNParameterDeclarationNodes::RemoveDeclaration(ADeclaration);
    if (FResolver)
        FResolver->RemoveDeclaration(ADeclaration);
    return removed;
}

// ---- Local variables ------------------------------------------------------------------------------------------------

TCVNLocalVariableDeclarationNode::TCVNLocalVariableDeclarationNode(TCVNNode* AResolver)
    : TCVNDeclarationNode(AResolver), FTypeReference(std::make_unique<TCVNTypeReferenceNode>(AResolver))
{
}

TCVNLocalVariableDeclarationNode::~TCVNLocalVariableDeclarationNode()
{
    FDefaultExpr.reset();
    FTypeReference.reset();
}

String TCVNLocalVariableDeclarationNode::GetAsString() const
{
    String text = FIdentifier + u": " + FTypeReference->FIdentifier;
    if (FDefaultExpr)
        text += u" = " + FDefaultExpr->GetText();
    return text;
}

// Takes a frame slot in any case, then reads a name unless one is already set. A variable named
// beforehand thus consumes no token and keeps its read-only flag.
void TCVNLocalVariableDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    FStackIndex = ABuilder.NextLocalStackIndex();
    if (!FIdentifier.empty())
        return;
    FIsReadOnly = false;
    ABuilder.BuildIdentifier(*this);
}

void TCVNLocalVariableDeclarationNode::ParseDefaultExpr(TCVNNodeBuilder& ABuilder)
{
    FDefaultExpr = ParseInitializerExpr(ABuilder, FResolver, this);
}

// The stack index is left out on purpose: in "i, j: Integer" both names took their own slot in
// Build, and copying it would make them share storage.
void TCVNLocalVariableDeclarationNode::Assign(const TCVNLocalVariableDeclarationNode& AVariable)
{
    FIsReadOnly = AVariable.FIsReadOnly;
    FTypeReference->Assign(*AVariable.FTypeReference);
    FDefaultExpr = CopyExprNode(AVariable.FDefaultExpr.get(), this);
}

// Searches in source order: the name, the type, then the default if there is one.
TCVNNode* TCVNLocalVariableDeclarationNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNDeclarationNode::GetNodeAt(ALine, AColumn))
        return node;
    if (TCVNNode* node = FTypeReference->GetNodeAt(ALine, AColumn))
        return node;
    return FDefaultExpr ? FDefaultExpr->GetNodeAt(ALine, AColumn) : nullptr;
}

void TCVNLocalVariableDeclarationNode::ResolveDeclaration() { ResolveInitializer(*FTypeReference, FDefaultExpr, this); }

void TCVNLocalVariableDeclarationNode::CheckDeclaration()
{
    CheckInitializer(FDefaultExpr.get(), GetTypeDeclaration());
}

uint8_t TCVNLocalVariableDeclarationNode::GetValueType() const
{
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    // Without a resolved type the answer is itNone.
    return type ? type->GetValueType() : static_cast<uint8_t>(itNone);
}

// The name alone does not decide: in a plain routine, which has no class type, a variable called
// Self is an ordinary one.
bool TCVNLocalVariableDeclarationNode::IsSelf() const
{
    return SameText(FIdentifier, u"Self") && OwningRoutineBody(this) && OwningRoutineBody(this)->GetClassTypeDeclaration();
}

TCVNLocalVariableDeclarationNode* TCVNLocalVariableDeclarationNodes::AddVariable()
{
    // Unlike a parameter, a variable gets the list's resolver, the body, as its own resolver.
    // OwningRoutineBody finds it in one step.
    auto variable = std::make_unique<TCVNLocalVariableDeclarationNode>(FResolver);
    TCVNLocalVariableDeclarationNode* result = variable.get();
    Add(std::move(variable));
    return result;
}

// Reads one group, such as "i, j: Integer = 1;". If the list holds two variables, i goes to index
// 2 and j to 3. Both have their frame slots before the type is known; i then receives type and
// default, and j gets copies.
void TCVNLocalVariableDeclarationNodes::Build(TCVNNodeBuilder& ABuilder)
{
    const int32_t first = Count();
    AddVariable()->Build(ABuilder);
    while (ABuilder.AcceptChar(u','))
        AddVariable()->Build(ABuilder);
    ABuilder.ExpectChar(u':');
    TCVNLocalVariableDeclarationNode* head = GetVariableDeclaration(first);
    head->ParseType(ABuilder);
    head->ParseDefaultExpr(ABuilder);
    for (int32_t i = first + 1; i < Count(); ++i)
        GetVariableDeclaration(i)->Assign(*head);
    ABuilder.ExpectChar(u';');
}

void TCVNLocalVariableDeclarationNodes::CheckReferences()
{
    for (int32_t i = 0; i < Count(); ++i)
        GetVariableDeclaration(i)->CheckReferences();
}

void TCVNLocalVariableDeclarationNodes::CheckInitializations()
{
    for (int32_t i = 0; i < Count(); ++i)
        GetVariableDeclaration(i)->CheckInitialization();
}

// Collects the stores in declaration order, leaving out variables that need none. If no variable
// needs one the result is null, not an empty instruction, so the caller has to test it.
TCVNInstructionPtr TCVNLocalVariableDeclarationNodes::GetDefaultValueInstructions()
{
    std::vector<TCVNInstructionPtr> instructions;
    for (int32_t i = 0; i < Count(); ++i)
        if (TCVNInstructionPtr store = GetVariableDeclaration(i)->CreateDefaultValueInstruction())
            instructions.push_back(std::move(store));
    if (instructions.empty())
        return nullptr;
    return CombineInstructions(this, std::move(instructions));
}

// ---- Routine bodies -------------------------------------------------------------------------------------------------

TCVNRoutineBodyNode::TCVNRoutineBodyNode(TCVNNode* AResolver, TCVNDeclarationType ADeclarationType)
    : TCVNRoutineImplementationNode(AResolver, ADeclarationType),
      FDeclarationsTable(std::make_unique<TCVNDeclarationNodesTable>(false)),
      FParameters(std::make_unique<TCVNImplementationParameterDeclarationNodes>(this)),
      FVariables(std::make_unique<TCVNLocalVariableDeclarationNodes>(this)),
      FRoutineDeclarationReference(std::make_unique<TCVNRoutineDeclarationReferenceNode>(this, this))
{
}

TCVNRoutineBodyNode::~TCVNRoutineBodyNode()
{
    // The order follows who depends on whom. The declaration reference points back to this body
    // and the block uses the parameters and variables, so these two go first. The table goes last
    // because the parameter list passes removals on to this body, whose RemoveDeclaration uses it.
    FRoutineDeclarationReference.reset();
    FBlock.reset();
    FParameters.reset();
    FVariables.reset();
    FDeclarationsTable.reset();
}

void TCVNRoutineBodyNode::ParseVariables(TCVNNodeBuilder& ABuilder)
{
    if (!ABuilder.AcceptKeyword(u"var"))
        return;
    // One pass reads one group. The section has no end mark of its own, so it ends at begin, at a
    // stray semicolon or at the end of the text.
    while (ABuilder.HasToken() && !ABuilder.IsKeyword(u"begin") && !ABuilder.IsChar(u';')) {
        const int32_t count = FVariables->Count();
        const int32_t line = ABuilder.GetLine(), column = ABuilder.GetColumn();
        FVariables->Build(ABuilder);
        // Guards against an endless loop on malformed text. A group adds a variable before it
        // reads anything, so the count may grow while no token is consumed; the unchanged position
        // then ends the loop.
        if (FVariables->Count() == count || (ABuilder.GetLine() == line && ABuilder.GetColumn() == column))
            break;
    }
}

void TCVNRoutineBodyNode::ParseBlock(TCVNNodeBuilder& ABuilder)
{
    // Block types noted for an earlier routine must not carry over into this one.
    ABuilder.ClearBlockTypes();
    // The block class comes from the registered table, so this code does not depend on which class
    // it is. A missing registration is a setup error and throws instead of calling an empty entry.
    const TCVNBlockNodeClass block = ABuilder.NodeClasses().BeginBlock;
    if (!block)
        throw Exception(u"Internal error: no node class for begin blocks");
    // With the body as resolver, names used in the block are looked up in this body's table first.
    FBlock = block(this, nullptr);
    FBlock->Build(ABuilder);
}

void TCVNRoutineBodyNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    // Frame slots are counted per body, so the counter has to be reset before the first parameter
    // takes one.
    ABuilder.ResetLocalStackIndex();
    // The name is held back here until the parameters are read.
    String identifier;
    ParseHeading(ABuilder, identifier);
    FParameters->ParseList(ABuilder);
    ParseResultPart(ABuilder);
    ABuilder.ExpectChar(u';');
    // Only now, with the parameters known, is the routine entered in its section's table (where duplicates are told
    // from overloads by Matches).
    SetIdentifier(identifier);
    // Placed between the parameters and the var section, so a slot taken here lies after those of
    // the parameters and before those of the written variables.
    AddSelfVariable(ABuilder);
    ParseVariables(ABuilder);
    ParseBlock(ABuilder);
    ABuilder.ExpectChar(u';');
    // Read after the block, which is built with the same counter, and before another body resets
    // it.
    FLastStackIndex = ABuilder.LocalStackIndex();
}

TCVNNode* TCVNRoutineBodyNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNDeclarationNode::GetNodeAt(ALine, AColumn))
        return node;
    if (TCVNNode* node = FParameters->GetNodeAt(ALine, AColumn))
        return node;
    if (TCVNNode* node = FVariables->GetNodeAt(ALine, AColumn))
        return node;
    return FBlock ? FBlock->GetNodeAt(ALine, AColumn) : nullptr;
}

// A body whose block has not been parsed has no statements and gives null.
TCVNNode* TCVNRoutineBodyNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    return FBlock ? FBlock->GetStatementAt(ALine, AIncludeBlockEnd) : nullptr;
}

// Looks in this body only; the outward search is done by the Resolve methods below.
TCVNDeclarationNode* TCVNRoutineBodyNode::FindDeclaration(const String& AIdentifier)
{
    return FDeclarationsTable->FindFirstDeclaration(AIdentifier);
}

void TCVNRoutineBodyNode::AddDeclaration(TCVNDeclarationNode* ADeclaration)
{
    // The flag is false for parameters and true for the rest. Parameters arrive through their
    // list, which has already entered them in its own table.
    FDeclarationsTable->AddDeclaration(ADeclaration,
                                       dynamic_cast<TCVNParameterDeclarationNode*>(ADeclaration) == nullptr);
}

bool TCVNRoutineBodyNode::RemoveDeclaration(TCVNDeclarationNode* ADeclaration)
{
    return FDeclarationsTable->RemoveDeclaration(ADeclaration);
}

// Names of the body hide outer ones: the search stops at the first hit here and goes on to the
// base class only when the table has none.
void TCVNRoutineBodyNode::ResolveReference(TCVNReferenceNode* AReference)
{
    if (TCVNDeclarationNode* declaration = FDeclarationsTable->FindReferenceDeclaration(AReference)) {
        AReference->SetDeclaration(declaration);
        return;
    }
    TCVNNode::ResolveReference(AReference);
}

// The same rule for names within expressions, with the table's lookup for expression references.
void TCVNRoutineBodyNode::ResolveReferenceExpr(TCVNReferenceExprNode* AReference)
{
    if (TCVNDeclarationNode* declaration = FDeclarationsTable->FindReferenceExprDeclaration(AReference)) {
        AReference->SetDeclaration(declaration);
        return;
    }
    TCVNNode::ResolveReferenceExpr(AReference);
}

// Resolving stops at the first hit, but suggestions are gathered from both places: first the
// body's own names, then those from the base class.
void TCVNRoutineBodyNode::AddReferenceSuggestions(TCVNReferenceNode* AReference, TCVNSuggestionList& ASuggestions)
{
    FDeclarationsTable->AddSuggestions(ASuggestions);
    TCVNNode::AddReferenceSuggestions(AReference, ASuggestions);
}

void TCVNRoutineBodyNode::AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions)
{
    FDeclarationsTable->AddSuggestions(ASuggestions);
    TCVNNode::AddReferenceExprSuggestions(AReference, ASuggestions);
}

void TCVNRoutineBodyNode::AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions)
{
    FDeclarationsTable->AddSuggestions(ASuggestions);
    TCVNNode::AddScopeSuggestions(ANode, ASuggestions);
}

// Tells a duplicate from an overload when the name is entered in the section's table. The class
// type has to agree as well, so methods Run of two classes do not clash though their parameters
// are equal. Two plain routines agree by both having none.
bool TCVNRoutineBodyNode::Matches(TCVNNode* ANode)
{
    auto* other = dynamic_cast<TCVNRoutineBodyNode*>(ANode);
    if (!other || other->GetClassTypeDeclaration() != GetClassTypeDeclaration())
        return false;
    return FParameters->IsSameParameterList(*other->FParameters, true, false);
}

void TCVNRoutineBodyNode::BindDeclaration()
{
    if (FBound)
        return;
    // Set before the work starts, so a call that comes back here during the checks returns at
    // once.
    FBound = true;
    // The parameters come first because the lookup below compares parameter lists in Matches, and
    // that needs their types.
    FParameters->Check();
    FRoutineDeclarationReference->SetIdentifier(FIdentifier);
    // The reference has no place in the source; with the body's position, messages about it lead
    // to the heading.
    FRoutineDeclarationReference->CopyPosition(*this);
    // Starts the lookup: Matches chooses among the overloads and AfterResolve reports the outcome,
    // possibly through CheckRoutineDeclaration.
    FRoutineDeclarationReference->Check();
}

// Refuses a body for a declaration that is bound to native code. Both casts are needed: the first
// gives access to the declaration type, the second makes sure it is a routine.
void TCVNRoutineBodyNode::CheckRoutineDeclaration(TCVNDeclarationNode* ADeclaration)
{
    const auto* declaration = dynamic_cast<const TCVNSectionDeclarationNode*>(ADeclaration);
    if (declaration && declaration->FDeclarationType == dtExternal &&
        dynamic_cast<const TCVNRoutineDeclarationNode*>(declaration))
        Error(this, FormatMessageParams(u"External routine %s cannot have an implementation", {FIdentifier}));
}

void TCVNRoutineBodyNode::CheckDeclaration()
{
    // The variables go before the block, so its statements meet declarations with known types. The
    // parameters are missing here because BindDeclaration checks them.
    FVariables->Check();
    if (FBlock)
        FBlock->Check();
}

bool TCVNRoutineBodyNode::HasUses() const
{
    // A body counts as used when its declaration is.
    TCVNRoutineDeclarationNode* declaration = GetRoutineDeclaration();
    if (!declaration)
        return false;
    // The flag is read after this call, which brings it up to date. The body's own binding does
    // not count there, as the heading's IsUseReference excludes it.
    declaration->CheckReferences();
    return declaration->FReferenced;
}

void TCVNRoutineBodyNode::CheckReferences()
{
    TCVNRoutineImplementationNode::CheckReferences();
    // The base class deals with the routine itself; parameters and variables are then judged one
    // by one, and for parameters ReportsNotReferenced leaves methods out.
    FParameters->CheckReferences();
    FVariables->CheckReferences();
}

void TCVNRoutineBodyNode::CheckInitialization()
{
    FParameters->CheckInitializations();
    FVariables->CheckInitializations();
}

// Lists parameters before variables, the order in which Build numbers their slots. Changing one
// order means changing the other.
void TCVNRoutineBodyNode::GetFrameDeclarations(std::vector<TCVNDeclarationNode*>& ADeclarations) const
{
    FParameters->GetParameterDeclarations(ADeclarations);
    for (int32_t i = 0; i < FVariables->Count(); ++i)
        ADeclarations.push_back(FVariables->GetVariableDeclaration(i));
}

TCVNNode* TCVNRoutineBodyNode::GetBodyBlock() const { return FBlock.get(); }

bool TCVNRoutineBodyNode::IsEmitted() const
{
    // The declaration decides for its body. A body that found no declaration is not emitted.
    const TCVNRoutineDeclarationNode* declaration = GetRoutineDeclaration();
    return declaration && declaration->IsEmitted();
}

// ---- Functions and procedures ---------------------------------------------------------------------------------------

namespace {

void ParseRoutineName(TCVNNode& ANode, TCVNNodeBuilder& ABuilder, std::u16string_view AKeyword, String& AIdentifier)
{
    ABuilder.ExpectKeyword(AKeyword);
    // Taken after the keyword is consumed, so the routine's position is that of its name.
    ANode.SetPosition(ABuilder);
    if (ABuilder.IsIdentifier())
        AIdentifier = ABuilder.GetTokenValue();
    else
        ABuilder.ExpectedError(u"identifier");
    // Skips the token even if it was no identifier. In "procedure 5(a: Integer)" the 5 is reported
    // and passed over, and the parameters are still read.
    ABuilder.NextToken();
}

} // namespace

String TCVNFunctionImplementationNode::GetAsString() const
{
    String text = u"function " + FIdentifier;
    // The result is kept among the parameters, so it is left out of the count; a function with
    // nothing but a result gets no parentheses.
    if (FParameters->GetNonResultCount() > 0)
        text += u"(" + FParameters->GetAsString(true, false) + u")";
    if (const TCVNParameterDeclarationNode* result = FParameters->GetResultDeclaration())
        text += result->GetAsString(true, false);
    return text;
}

void TCVNFunctionImplementationNode::ParseHeading(TCVNNodeBuilder& ABuilder, String& AIdentifier)
{
    ParseRoutineName(*this, ABuilder, u"function", AIdentifier);
}

void TCVNFunctionImplementationNode::ParseResultPart(TCVNNodeBuilder& ABuilder)
{
    if (ABuilder.AcceptChar(u':'))
        ParseResult(ABuilder);
    else
        ABuilder.TokenError(u"Functions must have a result");
}

String TCVNProcedureImplementationNode::GetAsString() const
{
    String text = u"procedure " + FIdentifier;
    if (FParameters->GetNonResultCount() > 0)
        text += u"(" + FParameters->GetAsString(true, false) + u")";
    return text;
}

void TCVNProcedureImplementationNode::ParseHeading(TCVNNodeBuilder& ABuilder, String& AIdentifier)
{
    ParseRoutineName(*this, ABuilder, u"procedure", AIdentifier);
}

void TCVNProcedureImplementationNode::ParseResultPart(TCVNNodeBuilder& ABuilder)
{
    if (!ABuilder.IsChar(u':'))
        return;
    ABuilder.TokenError(u"Procedures cannot have a result");
    // The unwanted colon and result are read all the same, so that Build finds the semicolon next.
    ABuilder.NextToken();
    ParseResult(ABuilder);
}

// ---- Implicit declarations ------------------------------------------------------------------------------------------

TCVNRoutineDeclarationNode* CreateImplicitRoutineDeclaration(TCVNSectionDeclarationNodes& ADeclarations,
                                                            TCVNRoutineBodyNode& AImplementation)
{
    // The kind follows the body's class, so the heading made here is a function exactly when the
    // body is one.
    const bool function = dynamic_cast<TCVNFunctionImplementationNode*>(&AImplementation) != nullptr;
    auto* declaration = dynamic_cast<TCVNRoutineHeadingNode*>(ADeclarations.AddDeclaration(
        function ? dkFunctionDeclaration : dkProcedureDeclaration, AImplementation.FDeclarationType));
    // The section may return something that is no routine heading; the caller then gets null and
    // has to cope without a declaration.
    if (!declaration)
        return nullptr;
    // Has to be set before Check below, because ResolveDeclaration chooses its way of checking the
    // parameters by this flag.
    declaration->FImplicit = true;
    declaration->CopyPosition(AImplementation);
    // Copied before the name is set, for the same reason as in Build: once the name is entered,
    // Matches compares parameters.
    AImplementation.FParameters->AssignTo(*declaration->FParameters);
    declaration->SetIdentifier(AImplementation.FIdentifier);
    declaration->Check();
    return declaration;
}

void RegisterRoutineImplementationClasses(TCVNCompilerClasses& AClasses)
{
    // These kinds share the table with the headings, under their own indexes, so both
    // registrations can run in either order.
    AClasses.Declarations[dkFunctionImplementation] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TCVNFunctionImplementationNode>(AResolver, AType);
    };
    AClasses.Declarations[dkProcedureImplementation] =
        [](TCVNNode* AResolver, TCVNDeclarationType AType) -> std::unique_ptr<TCVNSectionDeclarationNode> {
        return std::make_unique<TCVNProcedureImplementationNode>(AResolver, AType);
    };
    // Makes the generation of routine bodies reachable through the table, without its user having
    // to name the code generator.
    AClasses.BuildRoutineBodies = [](TCVNProgramInstructions& AInstructions) { CVNBuildRoutineBodies(AInstructions); };
}
