// Units, programs and their sections: building, name resolution between units down to the predeclared environment,
// the compile phases, the reference and initialization checks, and the phases that fill the program's instructions.
#include "language/syntax/cvnunitnode.h"

#include "foundation/cvnexception.h"
#include "language/app/cvnappfile.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnroutineimpl.h"
#include "language/syntax/cvnsectiondecl.h"
#include "language/syntax/cvntyperef.h"
#include "vm/cvnprograminstr.h"
#include "vm/cvnstatementinstr.h"

namespace {

// Whether ANode lies below one of the nodes (its resolver chain reaches it). The chain is finite; the bound only
// guards against a corrupted one.
bool LiesIn(const TCVNNode* ANode, std::initializer_list<const TCVNNode*> AScopes)
{
    // The start node itself counts, so a section lies in itself. Null scopes are skipped, which
    // allows a part that has already been destroyed to be passed. The bound is 1,048,576 steps.
    int depth = 0;
    for (const TCVNNode* node = ANode; node && depth < 1 << 20; node = node->FResolver, ++depth)
        for (const TCVNNode* scope : AScopes)
            if (scope && node == scope)
                return true;
    return false;
}

// A type reference with an element type ("Array of X") that nothing declares gets its array type in the section
// that declares X; answers whether the reference is bound now.
bool ResolveArrayType(TCVNUnitSectionNode& ASection, TCVNReferenceNode* AReference)
{
    // The cases that are not a matter of array types leave here: another kind of reference, one
    // that is bound, one without an element name, and one named just "Array".
    auto* type = dynamic_cast<TCVNTypeReferenceNode*>(AReference);
    if (!type || type->FDeclaration || type->ElementTypeReference()->FIdentifier.empty() ||
        SameText(type->FIdentifier, u"Array"))
        return false;
    // Relies on BeforeResolve having bound the element type. If that failed, there is no section
    // in which the array type could be placed.
    TCVNTypeDeclarationNode* element = type->ElementTypeReference()->GetTypeDeclaration();
    if (!element)
        return false;
    // A type declared at the level of a section has that section as its resolver. An element type
    // with any other resolver gets no array type here.
    auto* section = dynamic_cast<TCVNUnitSectionNode*>(element->FResolver);
    if (!section)
        return false;
    // The array type belongs beside its element type, so that users in different units share one
    // declaration. The other section first searches its own table and then comes back to this
    // function with itself as ASection, so the detour is one call deep.
    if (section != &ASection) {
        section->ResolveLocalReference(AReference);
        return AReference->FDeclaration != nullptr;
    }
    auto array = std::make_unique<TCVNArrayTypeDeclarationNode>(&ASection);
    TCVNArrayTypeDeclarationNode* declaration = array.get();
    // The array type follows its element type in being internal or external.
    declaration->FDeclarationType = element->FDeclarationType;
    declaration->FBaseType = btArray;
    declaration->FElementTypeDeclaration = element;
    // The array type has no source text of its own, so it borrows the position of its element
    // type.
    declaration->CopyPosition(*element);
    ASection.FDeclarations->Append(std::move(array));
    // The spelling matches the one MakeArrayIdentifier gives to references, so a later "Array of
    // X" asks for this same name.
    declaration->SetIdentifier(u"array of " + element->FIdentifier);
    // There is nothing left to check in it; the mark keeps TCVNReferenceNode::Check from calling
    // Check on the new declaration.
    declaration->FResolved = true;
    AReference->SetDeclaration(declaration);
    return true;
}

} // namespace

// ---- Unit sections --------------------------------------------------------------------------------------------------

TCVNUnitSectionNode::TCVNUnitSectionNode(TCVNNode* AResolver)
    : TCVNNode(AResolver), FDeclarationsTable(std::make_unique<TCVNDeclarationNodesTable>(false)),
      FUnitReferences(std::make_unique<TCVNUnitReferenceNodes>(this)),
      FDeclarations(std::make_unique<TCVNSectionDeclarationNodes>(this)),
      FAutoMetaClassDeclarations(std::make_unique<TCVNSectionDeclarationNodes>(this))
{
}

// The table points to nodes that the lists own. The lists go first and the table last, so a
// declaration that is removed during the teardown still finds a table to be removed from.
TCVNUnitSectionNode::~TCVNUnitSectionNode()
{
    FAutoMetaClassDeclarations.reset();
    FDeclarations.reset();
    FUnitReferences.reset();
    FDeclarationsTable.reset();
}

// Empties the lists but keeps the list objects, so the next Build fills the same ones.
void TCVNUnitSectionNode::Reset()
{
    FUnitReferences->Reset();
    FAutoMetaClassDeclarations->Reset();
    FDeclarations->Reset();
}

TCVNNode* TCVNUnitSectionNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = FUnitReferences->GetNodeAt(ALine, AColumn))
        return node;
    return FDeclarations->GetNodeAt(ALine, AColumn);
}

// Any section that is not an implementation section answers null without a search.
TCVNNode* TCVNUnitSectionNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    return IsImplementationSection() ? FDeclarations->GetStatementAt(ALine, AIncludeBlockEnd) : nullptr;
}

// The uses entries are bound first, because declarations may name types of those units and an
// unbound entry finds nothing.
void TCVNUnitSectionNode::Check()
{
    FUnitReferences->Check();
    FDeclarations->Check();
}

TCVNDeclarationNode* TCVNUnitSectionNode::FindDeclaration(const String& AIdentifier)
{
    return FDeclarationsTable->FindFirstDeclaration(AIdentifier);
}

// Enters the declaration twice: in the table of this section, which serves the local lookups, and
// through the resolver in that of the unit or program, which covers both of its sections.
void TCVNUnitSectionNode::AddDeclaration(TCVNDeclarationNode* ADeclaration)
{
    FDeclarationsTable->AddDeclaration(ADeclaration, false);
    if (FResolver)
        FResolver->AddDeclaration(ADeclaration);
}

bool TCVNUnitSectionNode::RemoveDeclaration(TCVNDeclarationNode* ADeclaration)
{
    // The table may already be gone when this is called during destruction; the removal is still
    // passed on to the resolver.
    const bool removed = FDeclarationsTable ? FDeclarationsTable->RemoveDeclaration(ADeclaration) : false;
    if (FResolver)
        FResolver->RemoveDeclaration(ADeclaration);
    // Tells about the table of this section alone; what the resolver answered is not reported.
    return removed;
}

// Goes from near to far: the declarations of this section, then an array type to be made on
// demand, then the special rule for routine implementations, and at last the base lookup, which
// leads on to the unit or program.
void TCVNUnitSectionNode::ResolveReference(TCVNReferenceNode* AReference)
{
    if (TCVNDeclarationNode* declaration = FDeclarationsTable->FindReferenceDeclaration(AReference)) {
        AReference->SetDeclaration(declaration);
        return;
    }
    // Comes after the table search, so that an "array of X" which already exists is reused and no
    // second one is made.
    if (ResolveArrayType(*this, AReference))
        return;
    // A routine implementation binds to a declaration of its own unit (or program) only; without one it gets an
    // implicit declaration in this section.
    if (auto* routine = dynamic_cast<TCVNRoutineDeclarationReferenceNode*>(AReference)) {
        // The table of the unit holds the declarations of both sections, so an implementation
        // finds a routine that was declared in the interface. With another kind of resolver there
        // is no table, and the implicit declaration is tried directly.
        TCVNDeclarationNodesTable* table = nullptr;
        if (auto* unit = dynamic_cast<TCVNUnitNode*>(FResolver))
            table = unit->FDeclarationsTable.get();
        else if (auto* program = dynamic_cast<TCVNProgramNode*>(FResolver))
            table = program->FDeclarationsTable.get();
        if (TCVNDeclarationNode* declaration = table ? table->FindReferenceDeclaration(AReference) : nullptr)
            AReference->SetDeclaration(declaration);
        else if (routine->FRoutineImplementation && FDeclarations)
            if (TCVNRoutineDeclarationNode* implicit =
                    CreateImplicitRoutineDeclaration(*FDeclarations, *routine->FRoutineImplementation))
                AReference->SetDeclaration(implicit);
        // Leaves even if nothing was bound. Passing the reference on would let a used unit answer
        // with a routine of the same name.
        return;
    }
    TCVNNode::ResolveReference(AReference);
}

// Expressions need neither the array types nor the routine rule, so a miss in the table goes
// straight to the base lookup.
void TCVNUnitSectionNode::ResolveReferenceExpr(TCVNReferenceExprNode* AReference)
{
    if (TCVNDeclarationNode* declaration = FDeclarationsTable->FindReferenceExprDeclaration(AReference)) {
        AReference->SetDeclaration(declaration);
        return;
    }
    TCVNNode::ResolveReferenceExpr(AReference);
}

void TCVNUnitSectionNode::FreeRoutineImplementations() { FDeclarations->FreeRoutineImplementations(); }

// The end of the tokens counts as an end of the section, so reading declarations stops with a
// truncated source. The derived sections add the keywords that may follow them.
bool TCVNUnitSectionNode::IsSectionEnd(TCVNNodeBuilder& ABuilder)
{
    return !ABuilder.HasToken() || ABuilder.IsKeyword(u"end");
}

// The lookup for users from outside: neither the resolver nor the uses list is asked. Array types
// are still made on demand, so another unit can write "Array of X" for an X declared here.
void TCVNUnitSectionNode::ResolveLocalReference(TCVNReferenceNode* AReference)
{
    if (TCVNDeclarationNode* declaration = FDeclarationsTable->FindReferenceDeclaration(AReference)) {
        AReference->SetDeclaration(declaration);
        return;
    }
    ResolveArrayType(*this, AReference);
}

void TCVNUnitSectionNode::ResolveLocalReferenceExpr(TCVNReferenceExprNode* AReference)
{
    if (TCVNDeclarationNode* declaration = FDeclarationsTable->FindReferenceExprDeclaration(AReference))
        AReference->SetDeclaration(declaration);
}

// The reference is ignored: the table receives just the list, so the offer does not depend on what
// kind of name is wanted.
void TCVNUnitSectionNode::AddLocalReferenceSuggestions(TCVNNode*, TCVNSuggestionList& ASuggestions)
{
    FDeclarationsTable->AddSuggestions(ASuggestions);
}

void TCVNUnitSectionNode::AddLocalReferenceExprSuggestions(TCVNNode*, TCVNSuggestionList& ASuggestions)
{
    FDeclarationsTable->AddSuggestions(ASuggestions);
}

void TCVNUnitSectionNode::AddLocalScopeSuggestions(TCVNNode*, TCVNSuggestionList& ASuggestions)
{
    FDeclarationsTable->AddSuggestions(ASuggestions);
}

// Reads the heading, an optional clause of unit names and the declarations, in that order.
// AKeyword is empty for the implementation part of a program, which has no heading and starts
// directly with its clause or its declarations.
void TCVNUnitSectionNode::BuildSection(TCVNNodeBuilder& ABuilder, std::u16string_view AKeyword,
                                       std::u16string_view AClauseKeyword)
{
    SetPosition(ABuilder);
    if (!AKeyword.empty())
        ABuilder.ExpectKeyword(AKeyword);
    if (ABuilder.AcceptKeyword(AClauseKeyword))
        FUnitReferences->Build(ABuilder);
    FDeclarations->Build(ABuilder);
}

// The application unit does the compiling, since it is the one that knows the other sources.
// Without one, nothing is done.
void TCVNUnitSectionNode::CompileReferencedImplementations()
{
    TCVNApplicationUnit* unit = GetSourceUnit();
    if (!unit)
        return;
    for (int32_t i = 0; i < FUnitReferences->Count(); ++i) {
        TCVNUnitReferenceNode* reference = FUnitReferences->GetUnitReference(i);
        // An entry for which no name could be read has an empty identifier and names no unit to
        // compile.
        if (!reference->FIdentifier.empty())
            unit->CompileReferencedUnitImplementation(reference, reference->FIdentifier);
    }
}

bool TCVNUnitInterfaceNode::IsSectionEnd(TCVNNodeBuilder& ABuilder)
{
    return TCVNUnitSectionNode::IsSectionEnd(ABuilder) || ABuilder.IsKeyword(u"implementation");
}

// Both keywords have to end the section, or its declarations would run on into the blocks that the
// unit builds next.
bool TCVNUnitImplementationNode::IsSectionEnd(TCVNNodeBuilder& ABuilder)
{
    return TCVNUnitSectionNode::IsSectionEnd(ABuilder) || ABuilder.IsKeyword(u"initialization") ||
           ABuilder.IsKeyword(u"finalization");
}

// A program has no block keywords of the unit kind; its declarations end where the main block
// starts.
bool TCVNProgramImplementationNode::IsSectionEnd(TCVNNodeBuilder& ABuilder)
{
    return TCVNUnitSectionNode::IsSectionEnd(ABuilder) || ABuilder.IsKeyword(u"begin");
}

// ---- The predeclared environment ------------------------------------------------------------------------------------

TCVNProgramInterfaceNode::TCVNProgramInterfaceNode(TCVNNode* AResolver) : TCVNUnitSectionNode(AResolver)
{
    // The environment is made during construction, so it exists before any source is read. The
    // program's constructor depends on this when it copies the exception class right afterwards.
    CreatePredeclaredEnvironment();
}

TCVNProgramInterfaceNode::~TCVNProgramInterfaceNode() = default;

void TCVNProgramInterfaceNode::CreatePredeclaredEnvironment()
{
    // Keeps each internal type under its base type for GetInternalType. The instance and class
    // types are not in this list; the root classes below are declared separately.
    for (TCVNBaseType type : {btInteger, btDouble, btString, btChar, btBoolean, btDateTime, btEnum, btVariant, btArray,
                              btMethod, btNil})
        FInternalTypes[type] = FDeclarations->AddInternalType(type);

    // The root classes. Their members (TObject's Create, Destroy, Free and reflection methods, Exception's fields,
    // constructor and properties, TExternalObject's Create, Destroy and Free) are entered by the class parts of the
    // compiler; here they are the types with their ancestry and member slots.
    const TCVNCompilerClasses& classes = CVNCompilerClasses();
    // The RootClass hook supplies the node if it is set, otherwise a plain class declaration is
    // made. In both cases the list owns the node and the caller gets a pointer to it.
    const auto addClass = [&](const char16_t* AName, TCVNDeclarationType AType, TCVNBaseType ABaseType) {
        auto* declaration = FDeclarations->Append(classes.RootClass ? classes.RootClass(this, AType)
                                                                    : std::make_unique<TCVNClassTypeDeclarationNode>(this, AType));
        declaration->FBaseType = ABaseType;
        declaration->SetIdentifier(AName);
        return declaration;
    };
    TCVNClassTypeDeclarationNode* externalObject = addClass(u"TExternalObject", dtExternal, btExtInstance);
    TCVNClassTypeDeclarationNode* object = addClass(u"TObject", dtInternal, btInstance);
    FExceptionClassTypeDeclaration = addClass(u"Exception", dtInternal, btInstance);
    FExceptionClassTypeDeclaration->FAncestorClassTypeDeclaration = object;
    FExceptionClassTypeDeclaration->FLastMemberIndex = 3; // FMessage, FUnitName, FStackTrace
    auto* metaClass =
        FDeclarations->Append(std::make_unique<TCVNMetaClassTypeDeclarationNode>(this, dtInternal));
    // TClass is the metaclass of TObject, so TObject has to be declared before it.
    metaClass->FClassTypeDeclaration = object;
    metaClass->SetIdentifier(u"TClass");
    // Members are added last, when all three root classes and TClass exist and the ancestor of
    // Exception is set, so a member can refer to any of them.
    if (classes.AddRootClassMembers)
        for (TCVNClassTypeDeclarationNode* root : {externalObject, object, FExceptionClassTypeDeclaration})
            classes.AddRootClassMembers(*root);

    for (const char16_t* name : CVNBuiltInRoutineNames)
        FDeclarations->Append(std::make_unique<TCVNBuiltInRoutineDeclarationNode>(this, name));

    // The accessors of external global variables (a function and a procedure).
    for (const char16_t* name : {u"__Get__Variable__", u"__Set__Variable__"}) {
        auto* accessor = FDeclarations->Append(std::make_unique<TCVNRoutineDeclarationNode>(this, dtExternal));
        accessor->SetIdentifier(name);
    }
}

// Drops the contains entries alone. The predeclared declarations are made once, in the
// constructor, and have to survive each rebuild.
void TCVNProgramInterfaceNode::Reset() { FUnitReferences->Reset(); }

// The order is the reverse of that in other sections: binding a contains entry compiles the
// interface of that unit, and by then the predeclared types must be checked and the root classes
// entered.
void TCVNProgramInterfaceNode::Check()
{
    FDeclarations->Check();
    // The internal root classes live in the class heaps like every class (TObject and Exception instances).
    for (int32_t i = 0; i < FDeclarations->Count(); ++i)
        if (auto* type = dynamic_cast<TCVNClassTypeDeclarationNode*>(FDeclarations->GetNode(i));
            type && type->FDeclarationType == dtInternal)
            AddClassTypeDeclaration(type);
    FUnitReferences->Check();
}

// An index past the array gives null instead of a read beyond it.
TCVNInternalTypeDeclarationNode* TCVNProgramInterfaceNode::GetInternalType(TCVNBaseType ABaseType) const
{
    return ABaseType < FInternalTypes.size() ? FInternalTypes[ABaseType] : nullptr;
}

// ---- Global expression temporaries ----------------------------------------------------------------------------------

void TCVNExprNodesTable::AddExpr(TCVNExprNode* AExpr) { Add(AExpr->GetText(), AExpr); }

// The text of the expression is the key for adding as well as removing, so it must not change in
// between, or the entry is not found.
bool TCVNExprNodesTable::RemoveExpr(TCVNExprNode* AExpr) { return Remove(AExpr->GetText(), AExpr); }

// Expressions with the same text share one slot. If a text occurs twice in the program, both nodes
// get the same AStackIndex.
void TCVNExprNodesTable::SetStackIndexes(int32_t AIndex, int32_t AStackIndex)
{
    TCVNNodes* nodes = GetNodes(AIndex);
    for (int32_t i = 0; i < nodes->Count(); ++i)
        static_cast<TCVNExprNode*>(nodes->GetNode(i))->AssignStackIndex(AStackIndex);
}

TCVNExprNodesTables::TCVNExprNodesTables()
{
    // The slot below btInteger, that of btNone, stays null. GetTable then answers null for it, and
    // AddGlobalExpr passes over the expression.
    for (size_t i = btInteger; i < FTables.size(); ++i)
        FTables[i] = std::make_unique<TCVNExprNodesTable>();
}

TCVNExprNodesTable* TCVNExprNodesTables::GetTable(TCVNBaseType ABaseType) const
{
    return ABaseType < FTables.size() ? FTables[ABaseType].get() : nullptr;
}

// ---- Unit blocks ----------------------------------------------------------------------------------------------------

TCVNUnitBlockNode::~TCVNUnitBlockNode() = default;

// FPresent has to fall as well, or GetStatementAt could still answer for a block that the new
// source no longer has.
void TCVNUnitBlockNode::Reset()
{
    FStatements.clear();
    FPresent = false;
    FLastStackIndex = 0;
}

bool TCVNUnitBlockNode::IsBlockEnd(const TCVNNodeBuilder& ABuilder) const
{
    return !ABuilder.HasToken() || ABuilder.IsKeyword(u"end");
}

// The initialization block may be followed directly by a finalization, which the unit builds next.
bool TCVNUnitInitializationNode::IsBlockEnd(const TCVNNodeBuilder& ABuilder) const
{
    return TCVNUnitBlockNode::IsBlockEnd(ABuilder) || ABuilder.IsKeyword(u"finalization");
}

// A block that is absent from the source is no error: nothing is consumed, and FPresent stays as
// Reset left it.
void TCVNUnitBlockNode::Build(TCVNNodeBuilder& ABuilder)
{
    const std::u16string_view keyword = GetBlockKeyword();
    if (keyword.empty() || !ABuilder.IsKeyword(keyword))
        return;
    SetPosition(ABuilder);
    ABuilder.NextToken();
    FPresent = true;
    // The local slots and the nesting of blocks start afresh, so nothing counted for earlier code
    // carries over. The final count is kept in FLastStackIndex.
    ABuilder.ResetLocalStackIndex();
    ABuilder.ClearBlockTypes();
    while (!IsBlockEnd(ABuilder)) {
        // Remembers where the statement starts, so the end of the loop can tell whether anything
        // was consumed.
        const TCVNParsePosition start(ABuilder);
        // "begin" and "try" open a nested block; anything else is read as a single statement.
        TCVNStatementNodePtr statement = ABuilder.IsKeyword(u"begin") || ABuilder.IsKeyword(u"try")
                                             ? ABuilder.BuildBlock(this, this, btNormal, false)
                                             : ABuilder.BuildStatement(this, this, false);
        if (statement)
            FStatements.push_back(std::move(statement));
        // The ";" separates statements, so the last one before the end of the block may go without
        // it.
        if (!IsBlockEnd(ABuilder))
            ABuilder.ExpectChar(u';');
        // A token that no statement can use would keep the loop in place forever. Skipping it
        // guarantees progress.
        if (start.Same(ABuilder))
            ABuilder.NextToken();
    }
    FLastStackIndex = ABuilder.LocalStackIndex();
}

void TCVNProgramBlockNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNUnitBlockNode::Build(ABuilder);
    // Taken while the builder still stands at the closing keyword, since the program consumes it
    // afterwards.
    FEndLine = ABuilder.GetLine();
}

void TCVNUnitBlockNode::Check()
{
    for (const TCVNStatementNodePtr& statement : FStatements)
        statement->Check();
}

TCVNNode* TCVNUnitBlockNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    for (const TCVNStatementNodePtr& statement : FStatements)
        if (TCVNNode* node = statement->GetNodeAt(ALine, AColumn))
            return node;
    return nullptr;
}

// The start line of an outer statement is compared before its inner ones, so for two on the same
// line the outer one is answered. The block itself is the last resort: it must be present in the
// source, the line must be its end line, and the caller must have asked for block ends.
TCVNNode* TCVNUnitBlockNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    for (const TCVNStatementNodePtr& statement : FStatements) {
        if (statement->FLine == ALine)
            return statement.get();
        if (TCVNNode* node = statement->GetStatementAt(ALine, AIncludeBlockEnd))
            return node;
    }
    return AIncludeBlockEnd && FPresent && FEndLine == ALine ? this : nullptr;
}

// ---- Units ----------------------------------------------------------------------------------------------------------

TCVNUnitNode::TCVNUnitNode(TCVNNode* AResolver, TCVNApplicationUnit* AUnit)
    : TCVNDeclarationNode(AResolver), FSourceUnit(AUnit),
      FDeclarationsTable(std::make_unique<TCVNDeclarationNodesTable>(false)),
      FUnitReferencesTable(std::make_unique<TCVNUnitReferenceNodesTable>()),
      FUnitInterface(std::make_unique<TCVNUnitInterfaceNode>(this)),
      FUnitImplementation(std::make_unique<TCVNUnitImplementationNode>(this)),
      FUnitInitialization(std::make_unique<TCVNUnitInitializationNode>(this)),
      FUnitFinalization(std::make_unique<TCVNUnitFinalizationNode>(this))
{
}

// Runs against the order of the source: the blocks, then the implementation, then the interface,
// because later parts refer to declarations of earlier ones.
TCVNUnitNode::~TCVNUnitNode()
{
    FUnitFinalization.reset();
    FUnitInitialization.reset();
    FUnitImplementation.reset();
    FUnitInterface.reset();
    FUnitReferencesTable->Clear();
}

void TCVNUnitNode::Reset()
{
    // Takes back the entry that CompileInterface made for the unit itself, and does so before the
    // name under which it was entered is cleared.
    FDeclarationsTable->RemoveDeclaration(this);
    if (!FIdentifier.empty() && FResolver) {
        FResolver->RemoveDeclaration(this);
        FIdentifier.clear(); // the next build enters the name again
    }
    ClearReferences();
    FResolved = false;
    FUnitFinalization->Reset();
    FUnitInitialization->Reset();
    // The routine bodies are freed before the declarations they implement.
    FUnitImplementation->FreeRoutineImplementations();
    FUnitImplementation->Reset();
    FUnitInterface->Reset();
    FUnitReferencesTable->Clear();
    // The marks of the finished checks and emit phases have to fall too: CheckReferences, for one,
    // would otherwise return at once and leave the rebuilt declarations unchecked.
    ResetChecks();
    ResetEmitState();
}

// Reads the fixed outline of a unit. Both section headings are required, while the two blocks may
// be missing.
void TCVNUnitNode::Build(TCVNNodeBuilder& ABuilder)
{
    ABuilder.ExpectKeyword(u"unit");
    SetPosition(ABuilder);
    // The name in the source has to be that of the application unit. This is a check ahead of the
    // reading; the name itself is taken by BuildIdentifier below.
    if (FSourceUnit)
        ABuilder.CheckKeyword(FSourceUnit->Name());
    ABuilder.BuildIdentifier(*this);
    ABuilder.ExpectChar(u';');
    FUnitInterface->BuildSection(ABuilder, u"interface", u"uses");
    FUnitImplementation->BuildSection(ABuilder, u"implementation", u"uses");
    FUnitInitialization->Build(ABuilder);
    FUnitFinalization->Build(ABuilder);
    // Recorded even if there is no finalization; GetStatementAt tests FPresent as well, so an
    // absent block does not match the line.
    FUnitFinalization->FEndLine = ABuilder.GetLine();
    ABuilder.ExpectKeyword(u"end");
    ABuilder.ExpectChar(u'.');
}

// Searches the parts in the order of the source and then, through the base, the declaration of the
// unit itself.
TCVNNode* TCVNUnitNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    for (TCVNNode* node : std::initializer_list<TCVNNode*>{FUnitInterface.get(), FUnitImplementation.get(),
                                                           FUnitInitialization.get(), FUnitFinalization.get()})
        if (TCVNNode* found = node->GetNodeAt(ALine, AColumn))
            return found;
    return TCVNDeclarationNode::GetNodeAt(ALine, AColumn);
}

// The interface is left out because it holds no statements.
TCVNNode* TCVNUnitNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    for (TCVNNode* node : std::initializer_list<TCVNNode*>{FUnitImplementation.get(), FUnitInitialization.get(),
                                                           FUnitFinalization.get()})
        if (TCVNNode* found = node->GetStatementAt(ALine, AIncludeBlockEnd))
            return found;
    return nullptr;
}

TCVNDeclarationNode* TCVNUnitNode::FindDeclaration(const String& AIdentifier)
{
    return FDeclarationsTable->FindFirstDeclaration(AIdentifier);
}

// Both sections pass their declarations up to here, so a name found in this table may come from
// either of them.
void TCVNUnitNode::AddDeclaration(TCVNDeclarationNode* ADeclaration)
{
    FDeclarationsTable->AddDeclaration(ADeclaration, true);
}

bool TCVNUnitNode::RemoveDeclaration(TCVNDeclarationNode* ADeclaration)
{
    return FDeclarationsTable && FDeclarationsTable->RemoveDeclaration(ADeclaration);
}

// The two blocks count as implementation, so code in them also sees the units of the
// implementation's uses clause.
bool TCVNUnitNode::IsInImplementationPart(const TCVNNode* ANode) const
{
    return LiesIn(ANode, {FUnitImplementation.get(), FUnitInitialization.get(), FUnitFinalization.get()});
}

namespace {

// A uses or contains entry: entered in the table of its unit or program, then bound to the nodes of the unit it
// names, whose interface is compiled on demand (the application unit reports circular references).
void ResolveUnitReference(TCVNUnitReferenceNode* AReference, TCVNUnitReferenceNodesTable& ATable,
                          TCVNApplicationUnit* ASourceUnit)
{
    // Done before the early return, so an entry is listed and a duplicate is reported even without
    // a source unit.
    ATable.AddUnitReference(AReference, true);
    if (!ASourceUnit || AReference->FIdentifier.empty())
        return;
    TCVNNode* nodes =
        ASourceUnit->CompileReferencedUnitInterface(AReference, AReference->FIdentifier, AReference->InInterface());
    // A null or a node of another kind leaves the entry unbound, and lookups through it then find
    // nothing.
    if (auto* unit = dynamic_cast<TCVNUnitNode*>(nodes))
        AReference->SetDeclaration(unit);
}

} // namespace

// Asks the unit's own declarations, then the implementation's uses clause if the reference stands
// in that part, then the interface's clause, and at last the resolver. A reference in the
// interface does not see the units that are used by the implementation alone.
void TCVNUnitNode::ResolveReference(TCVNReferenceNode* AReference)
{
    // A unit name is handled completely here and is not sought among the declarations.
    if (auto* unitReference = dynamic_cast<TCVNUnitReferenceNode*>(AReference)) {
        ResolveUnitReference(unitReference, *FUnitReferencesTable, FSourceUnit);
        return;
    }
    if (TCVNDeclarationNode* declaration = FDeclarationsTable->FindReferenceDeclaration(AReference)) {
        AReference->SetDeclaration(declaration);
        return;
    }
    // Routine implementations find their declarations only in their own unit: their reference kind stops here
    // (it comes with the routine implementations).
    if (IsInImplementationPart(AReference))
        FUnitImplementation->FUnitReferences->ResolveReference(AReference);
    // Reached with the reference still unbound or just bound by the implementation's clause. In
    // the second case that binding stands, so the implementation's units take precedence over
    // those of the interface.
    if (!AReference->FDeclaration)
        FUnitInterface->FUnitReferences->ResolveReference(AReference);
    if (!AReference->FDeclaration)
        TCVNDeclarationNode::ResolveReference(AReference);
}

// The same order as for ResolveReference, without the case of unit names, which are no
// expressions.
void TCVNUnitNode::ResolveReferenceExpr(TCVNReferenceExprNode* AReference)
{
    if (TCVNDeclarationNode* declaration = FDeclarationsTable->FindReferenceExprDeclaration(AReference)) {
        AReference->SetDeclaration(declaration);
        return;
    }
    if (IsInImplementationPart(AReference))
        FUnitImplementation->FUnitReferences->ResolveReferenceExpr(AReference);
    if (!AReference->FDeclaration)
        FUnitInterface->FUnitReferences->ResolveReferenceExpr(AReference);
    if (!AReference->FDeclaration)
        TCVNDeclarationNode::ResolveReferenceExpr(AReference);
}

void TCVNUnitNode::AddReferenceSuggestions(TCVNReferenceNode* AReference, TCVNSuggestionList& ASuggestions)
{
    // Unit names are not offered from the declarations, since none of those could be used in a
    // uses clause.
    if (dynamic_cast<TCVNUnitReferenceNode*>(AReference))
        return;
    // The levels are those of the lookup, but all of them contribute instead of the first that
    // matches.
    FDeclarationsTable->AddSuggestions(ASuggestions);
    if (IsInImplementationPart(AReference))
        FUnitImplementation->FUnitReferences->AddReferenceSuggestions(AReference, ASuggestions);
    FUnitInterface->FUnitReferences->AddReferenceSuggestions(AReference, ASuggestions);
    TCVNDeclarationNode::AddReferenceSuggestions(AReference, ASuggestions);
}

void TCVNUnitNode::AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions)
{
    FDeclarationsTable->AddSuggestions(ASuggestions);
    if (IsInImplementationPart(AReference))
        FUnitImplementation->FUnitReferences->AddReferenceExprSuggestions(AReference, ASuggestions);
    FUnitInterface->FUnitReferences->AddReferenceExprSuggestions(AReference, ASuggestions);
    TCVNDeclarationNode::AddReferenceExprSuggestions(AReference, ASuggestions);
}

void TCVNUnitNode::AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions)
{
    FDeclarationsTable->AddSuggestions(ASuggestions);
    if (IsInImplementationPart(ANode))
        FUnitImplementation->FUnitReferences->AddScopeSuggestions(ANode, ASuggestions);
    FUnitInterface->FUnitReferences->AddScopeSuggestions(ANode, ASuggestions);
    TCVNDeclarationNode::AddScopeSuggestions(ANode, ASuggestions);
}

// Adds up what the declarations of both sections report; references to the unit node itself, as
// from uses entries, are not added.
int32_t TCVNUnitNode::GetReferenceCount() const
{
    return FUnitInterface->FDeclarations->GetReferenceTotal() + FUnitImplementation->FDeclarations->GetReferenceTotal();
}

void TCVNUnitNode::CompileInterface()
{
    // The unit stands in its own table, so code within it can find the unit by name. Reset takes
    // the entry out again.
    if (!FIdentifier.empty())
        AddDeclaration(this);
    // Set before the check on purpose: if the interface leads back to this unit while it is being
    // checked, TCVNReferenceNode::Check sees it as resolved and does not start it again.
    FResolved = true;
    FUnitInterface->Check();
}

// The units used by the interface come first, then the implementation section, then the units it
// uses. The interface must have been compiled before.
void TCVNUnitNode::CompileImplementation()
{
    FUnitInterface->CompileReferencedImplementations();
    FUnitImplementation->Check();
    FUnitImplementation->CompileReferencedImplementations();
    // The routine bodies wait until the declarations of both sections are checked, so a body may
    // use a routine that is declared further down.
    FUnitInterface->FDeclarations->CheckImplementations();
    FUnitImplementation->FDeclarations->CheckImplementations();
    FUnitInitialization->Check();
    FUnitFinalization->Check();
}

// Visits the used units first and then the declarations of this one, section by section.
void TCVNUnitNode::CheckReferences()
{
    // Done spares a unit that is reached over several paths. Running breaks cycles: if A and B use
    // each other, the call goes from A to B and back to A, where it returns at once.
    if (FReferenceCheck.Done || FReferenceCheck.Running)
        return;
    TCVNFlagGuard running(FReferenceCheck.Running);
    for (TCVNUnitSectionNode* section : {static_cast<TCVNUnitSectionNode*>(FUnitInterface.get()),
                                         static_cast<TCVNUnitSectionNode*>(FUnitImplementation.get())}) {
        ForUsedUnits(section, [](TCVNUnitNode* AUnit) { AUnit->CheckReferences(); });
        section->FDeclarations->CheckReferences();
    }
    // Set at the very end, so a run that is left early by an exception does not count as done.
    FReferenceCheck.Done = true;
}

// Follows the same pattern as CheckReferences with flags of its own, so either check can run
// without the other.
void TCVNUnitNode::CheckInitializations()
{
    if (FInitializationCheck.Done || FInitializationCheck.Running)
        return;
    TCVNFlagGuard running(FInitializationCheck.Running);
    for (TCVNUnitSectionNode* section : {static_cast<TCVNUnitSectionNode*>(FUnitInterface.get()),
                                         static_cast<TCVNUnitSectionNode*>(FUnitImplementation.get())}) {
        ForUsedUnits(section, [](TCVNUnitNode* AUnit) { AUnit->CheckInitializations(); });
        section->FDeclarations->CheckInitializations();
    }
    FInitializationCheck.Done = true;
}

// The Running flags are not touched, because they belong to the guard of a check in progress.
void TCVNUnitNode::ResetChecks()
{
    FReferenceCheck.Done = false;
    FInitializationCheck.Done = false;
}

// The emit phases mark their finished work here. A rebuilt unit has new declarations, so a mark
// left standing would make a phase skip them.
void TCVNUnitNode::ResetEmitState()
{
    FDefaultInstructionsEmitted = false;
    FRoutineInstructionsEmitted = false;
    FVirtualRoutineInstructionsEmitted = false;
    FBlockInstructionsEmitted = false;
    FJavaScriptIdentifiersUpdated = false;
    FJavaScriptDeclarationsEmitted = false;
    FJavaScriptImplementationsEmitted = false;
    FJavaScriptBlocksEmitted = false;
    FJavaScriptInitializationsEmitted = false;
    FJavaScriptFinalizationsEmitted = false;
}

// Lists the application units that refer to this one. Several references from one unit give a
// single entry, and references without a source unit are left out. The loop runs backward, so the
// latest reference is seen first.
void TCVNUnitNode::GetReferencingUnits(TCVNReferencedApplicationUnits& AUnits) const
{
    for (int32_t i = FReferences->Count() - 1; i >= 0; --i)
        if (TCVNApplicationUnit* unit = FReferences->GetNode(i)->GetSourceUnit())
            if (AUnits.IndexOfFile(unit) < 0)
                AUnits.AddFile(unit);
}

int32_t TCVNUnitNode::GetDeclarationOrdinal(const TCVNDeclarationNode* ARoutine) const
{
    return FDeclarationsTable->GetDeclarationOrdinal(ARoutine);
}

// ---- The program ----------------------------------------------------------------------------------------------------

TCVNProgramNode::TCVNProgramNode(TCVNNode* AResolver, TCVNApplicationUnit* ASourceProgram)
    : TCVNDeclarationNode(AResolver), FSourceUnit(ASourceProgram),
      FDeclarationsTable(std::make_unique<TCVNDeclarationNodesTable>(false)),
      FUnitReferencesTable(std::make_unique<TCVNUnitReferenceNodesTable>()),
      FGlobalExprTables(std::make_unique<TCVNExprNodesTables>()),
      FGlobalDeclarations(std::make_unique<TCVNDeclarationNodes>(nullptr)),
      FClassTypeDeclarations(std::make_unique<TCVNDeclarationNodes>(nullptr)),
      FJavaScriptDeclarationsTable(std::make_unique<TCVNDeclarationNodesTable>(false))
{
    // The sections are made in the body, when the tables above exist: the program interface
    // declares the predeclared environment in its constructor, and sections pass their
    // declarations on to the table of the program.
    FProgramInterface = std::make_unique<TCVNProgramInterfaceNode>(this);
    FProgramImplementation = std::make_unique<TCVNProgramImplementationNode>(this);
    FProgramBlock = std::make_unique<TCVNProgramBlockNode>(this);
    FExceptionClassTypeDeclaration = FProgramInterface->FExceptionClassTypeDeclaration;
}

// The interface goes last of the three parts, because the block and the implementation refer to
// its predeclared types.
TCVNProgramNode::~TCVNProgramNode()
{
    FProgramBlock.reset();
    FProgramImplementation.reset();
    FProgramInterface.reset();
    FUnitReferencesTable->Clear();
}

void TCVNProgramNode::Reset()
{
    FDeclarationsTable->RemoveDeclaration(this);
    FResolved = false;
    FProgramBlock->Reset();
    // As in a unit, the routine bodies are freed ahead of their declarations.
    FProgramImplementation->FreeRoutineImplementations();
    FProgramImplementation->Reset();
    FProgramInterface->Reset();
    FUnitReferencesTable->Clear();
}

// Reads "project", the name, an optional contains clause, an optional uses clause with the
// declarations, the main block and the final "end.".
void TCVNProgramNode::Build(TCVNNodeBuilder& ABuilder)
{
    ABuilder.ExpectKeyword(u"project");
    SetPosition(ABuilder);
    if (FSourceUnit)
        ABuilder.CheckKeyword(FSourceUnit->Name());
    ABuilder.BuildIdentifier(*this);
    ABuilder.ExpectChar(u';');
    // BuildSection is not used for this part: its declarations are the predeclared ones, so the
    // source can give it nothing but a contains clause.
    FProgramInterface->SetPosition(ABuilder);
    if (ABuilder.AcceptKeyword(u"contains"))
        FProgramInterface->FUnitReferences->Build(ABuilder);
    FProgramImplementation->BuildSection(ABuilder, {}, u"uses");
    FProgramBlock->Build(ABuilder);
    ABuilder.ExpectKeyword(u"end");
    ABuilder.ExpectChar(u'.');
}

TCVNNode* TCVNProgramNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNDeclarationNode::GetNodeAt(ALine, AColumn))
        return node;
    // Asks the contains entries and not the whole section, because the predeclared declarations
    // have no place in the source.
    if (TCVNNode* node = FProgramInterface->FUnitReferences->GetNodeAt(ALine, AColumn))
        return node;
    if (TCVNNode* node = FProgramImplementation->GetNodeAt(ALine, AColumn))
        return node;
    return FProgramBlock->GetNodeAt(ALine, AColumn);
}

TCVNNode* TCVNProgramNode::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    if (TCVNNode* node = FProgramImplementation->GetStatementAt(ALine, AIncludeBlockEnd))
        return node;
    return FProgramBlock->GetStatementAt(ALine, AIncludeBlockEnd);
}

TCVNDeclarationNode* TCVNProgramNode::FindDeclaration(const String& AIdentifier)
{
    return FDeclarationsTable->FindFirstDeclaration(AIdentifier);
}

void TCVNProgramNode::AddDeclaration(TCVNDeclarationNode* ADeclaration)
{
    FDeclarationsTable->AddDeclaration(ADeclaration, true);
}

bool TCVNProgramNode::RemoveDeclaration(TCVNDeclarationNode* ADeclaration)
{
    return FDeclarationsTable && FDeclarationsTable->RemoveDeclaration(ADeclaration);
}

// Serves references from the program's own code. One that was passed up from a unit returns here
// untouched, so a unit cannot see what the program declares or uses.
void TCVNProgramNode::ResolveInImplementation(TCVNReferenceNode* AReference)
{
    if (!LiesIn(AReference, {FProgramImplementation.get(), FProgramBlock.get()}))
        return;
    if (TCVNDeclarationNode* declaration = FDeclarationsTable->FindReferenceDeclaration(AReference)) {
        AReference->SetDeclaration(declaration);
        return;
    }
    // The uses clause comes before the contains clause, so a name found through both binds to the
    // unit in the uses clause.
    FProgramImplementation->FUnitReferences->ResolveReference(AReference);
    if (!AReference->FDeclaration)
        FProgramInterface->FUnitReferences->ResolveReference(AReference);
}

void TCVNProgramNode::ResolveReference(TCVNReferenceNode* AReference)
{
    if (auto* unitReference = dynamic_cast<TCVNUnitReferenceNode*>(AReference)) {
        ResolveUnitReference(unitReference, *FUnitReferencesTable, FSourceUnit);
        return;
    }
    ResolveInImplementation(AReference);
    // The predeclared environment is asked last and for any reference, whether it comes from the
    // program or from a unit. A declaration of the same name found earlier therefore hides a
    // predeclared one.
    if (!AReference->FDeclaration)
        FProgramInterface->ResolveLocalReference(AReference);
}

// Takes the same way as ResolveReference for expressions, with the test for the program's own code
// written out here.
void TCVNProgramNode::ResolveReferenceExpr(TCVNReferenceExprNode* AReference)
{
    if (LiesIn(AReference, {FProgramImplementation.get(), FProgramBlock.get()})) {
        if (TCVNDeclarationNode* declaration = FDeclarationsTable->FindReferenceExprDeclaration(AReference)) {
            AReference->SetDeclaration(declaration);
            return;
        }
        FProgramImplementation->FUnitReferences->ResolveReferenceExpr(AReference);
        if (!AReference->FDeclaration)
            FProgramInterface->FUnitReferences->ResolveReferenceExpr(AReference);
    }
    if (!AReference->FDeclaration)
        FProgramInterface->ResolveLocalReferenceExpr(AReference);
}

void TCVNProgramNode::AddReferenceSuggestions(TCVNReferenceNode* AReference, TCVNSuggestionList& ASuggestions)
{
    if (dynamic_cast<TCVNUnitReferenceNode*>(AReference))
        return;
    // A node outside the program's own code is offered just the predeclared names, in line with
    // what it could bind to.
    if (LiesIn(AReference, {FProgramImplementation.get(), FProgramBlock.get()})) {
        FDeclarationsTable->AddSuggestions(ASuggestions);
        FProgramImplementation->FUnitReferences->AddReferenceSuggestions(AReference, ASuggestions);
        FProgramInterface->FUnitReferences->AddReferenceSuggestions(AReference, ASuggestions);
    }
    FProgramInterface->AddLocalReferenceSuggestions(AReference, ASuggestions);
}

void TCVNProgramNode::AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions)
{
    if (LiesIn(AReference, {FProgramImplementation.get(), FProgramBlock.get()})) {
        FDeclarationsTable->AddSuggestions(ASuggestions);
        FProgramImplementation->FUnitReferences->AddReferenceExprSuggestions(AReference, ASuggestions);
        FProgramInterface->FUnitReferences->AddReferenceExprSuggestions(AReference, ASuggestions);
    }
    FProgramInterface->AddLocalReferenceExprSuggestions(AReference, ASuggestions);
}

void TCVNProgramNode::AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions)
{
    if (LiesIn(ANode, {FProgramImplementation.get(), FProgramBlock.get()})) {
        FDeclarationsTable->AddSuggestions(ASuggestions);
        FProgramImplementation->FUnitReferences->AddScopeSuggestions(ANode, ASuggestions);
        FProgramInterface->FUnitReferences->AddScopeSuggestions(ANode, ASuggestions);
    }
    FProgramInterface->AddLocalScopeSuggestions(ANode, ASuggestions);
}

// A null expression, or one whose base type has no table, is passed over.
void TCVNProgramNode::AddGlobalExpr(TCVNExprNode* AExpr)
{
    if (TCVNExprNodesTable* table = AExpr ? FGlobalExprTables->GetTable(AExpr->FGlobalExprBaseType) : nullptr)
        table->AddExpr(AExpr);
}

// The base type picks the table, so FGlobalExprBaseType must still have the value it had when the
// expression was added.
void TCVNProgramNode::RemoveGlobalExpr(TCVNExprNode* AExpr)
{
    if (TCVNExprNodesTable* table = AExpr ? FGlobalExprTables->GetTable(AExpr->FGlobalExprBaseType) : nullptr)
        table->RemoveExpr(AExpr);
}

// A declaration is listed once, however often it is added. AssignGlobalStackIndexes relies on
// this, as it hands out one slot per list entry.
void TCVNProgramNode::AddGlobalDeclaration(TCVNDeclarationNode* ADeclaration)
{
    if (ADeclaration && FGlobalDeclarations->IndexOf(ADeclaration) < 0)
        FGlobalDeclarations->AddDeclaration(ADeclaration);
}

void TCVNProgramNode::RemoveGlobalDeclaration(TCVNDeclarationNode* ADeclaration)
{
    if (ADeclaration && FGlobalDeclarations)
        FGlobalDeclarations->RemoveDeclaration(ADeclaration);
}

// Kept free of duplicates for the same reason: each entry of this list takes one heap index.
void TCVNProgramNode::AddClassTypeDeclaration(TCVNDeclarationNode* ADeclaration)
{
    if (ADeclaration && FClassTypeDeclarations->IndexOf(ADeclaration) < 0)
        FClassTypeDeclarations->AddDeclaration(ADeclaration);
}

void TCVNProgramNode::RemoveClassTypeDeclaration(TCVNDeclarationNode* ADeclaration)
{
    if (ADeclaration && FClassTypeDeclarations)
        FClassTypeDeclarations->RemoveDeclaration(ADeclaration);
}

void TCVNProgramNode::CompileInterface()
{
    if (!FIdentifier.empty())
        AddDeclaration(this);
    // Set ahead of the check for the same reason as in a unit: the contains entries compile other
    // units, which may lead back here.
    FResolved = true;
    FProgramInterface->Check();
}

// The main block comes last, when the declarations and routine bodies of the program and the
// implementations of its units have been checked.
void TCVNProgramNode::CompileImplementation()
{
    FProgramInterface->CompileReferencedImplementations();
    FProgramImplementation->Check();
    FProgramImplementation->CompileReferencedImplementations();
    FProgramImplementation->FDeclarations->CheckImplementations();
    FProgramBlock->Check();
}

// Collects the contains entries before the uses entries and leaves out those that are not bound. A
// unit named in both clauses appears twice; the Done flags of the units absorb the repetition.
void TCVNProgramNode::GetUsedUnits(std::vector<TCVNUnitNode*>& AUnits) const
{
    for (const TCVNUnitSectionNode* section : {static_cast<const TCVNUnitSectionNode*>(FProgramInterface.get()),
                                               static_cast<const TCVNUnitSectionNode*>(FProgramImplementation.get())})
        for (int32_t i = 0; i < section->FUnitReferences->Count(); ++i)
            if (TCVNUnitNode* unit = section->FUnitReferences->GetUnitReference(i)->GetUnitDeclaration())
                AUnits.push_back(unit);
}

// Has no guard of its own, unlike the version of the units: another call goes through the
// program's declarations again, while units that are done return at once.
void TCVNProgramNode::CheckReferences()
{
    std::vector<TCVNUnitNode*> units;
    GetUsedUnits(units);
    for (TCVNUnitNode* unit : units)
        unit->CheckReferences();
    FProgramInterface->FDeclarations->CheckReferences();
    FProgramImplementation->FDeclarations->CheckReferences();
    FReferencesChecked = true;
}

// Runs in the same order as CheckReferences: first the used units, then the predeclared
// declarations, then those of the program.
void TCVNProgramNode::CheckInitializations()
{
    std::vector<TCVNUnitNode*> units;
    GetUsedUnits(units);
    for (TCVNUnitNode* unit : units)
        unit->CheckInitializations();
    FProgramInterface->FDeclarations->CheckInitializations();
    FProgramImplementation->FDeclarations->CheckInitializations();
    FInitializationsChecked = true;
}

void TCVNProgramNode::ResetChecks()
{
    FReferencesChecked = false;
    FInitializationsChecked = false;
}

// Numbers the temporaries by base type and then the global declarations. With two Integer texts,
// one String text and two declarations, the texts get 1, 2 and 3, the declarations 4 and 5, and
// FLastGlobalStackIndex ends at 6, one past the last slot in use.
void TCVNProgramNode::AssignGlobalStackIndexes()
{
    // Slot 0 holds the execution context's exception state: global slots start at 1.
    FLastGlobalStackIndex = 1;
    // The loop starts at btInteger because there is no table for btNone, and the result of
    // GetTable is used without a test.
    for (int type = btInteger; type <= btNil; ++type) {
        TCVNExprNodesTable* table = FGlobalExprTables->GetTable(static_cast<TCVNBaseType>(type));
        // A text whose expressions have all been removed may still have an empty list; it gets no
        // slot, so the numbers stay without gaps.
        for (int32_t i = 0; i < table->GetCount(); ++i)
            if (table->GetNodes(i)->Count() > 0)
                table->SetStackIndexes(i, FLastGlobalStackIndex++);
    }
    for (int32_t i = 0; i < FGlobalDeclarations->Count(); ++i)
        FGlobalDeclarations->GetDeclaration(i)->SetStackIndex(FLastGlobalStackIndex++);
}

// Heap indexes start at 0 and follow the order in which the classes were entered. With three
// classes they are 0, 1 and 2, and FLastClassTypeHeapIndex ends as the count, 3.
void TCVNProgramNode::AssignClassHeapIndexes()
{
    FLastClassTypeHeapIndex = 0;
    for (int32_t i = 0; i < FClassTypeDeclarations->Count(); ++i)
        FClassTypeDeclarations->GetDeclaration(i)->SetHeapIndex(FLastClassTypeHeapIndex++);
}

// Goes through temporaries and declarations in the order in which the slots were assigned.
// AReadOnly selects among the declarations; the temporaries are handled whatever its value.
void TCVNProgramNode::EmitGlobalInitializers(TCVNInstructions& AInstructions, bool AReadOnly)
{
    for (int type = btInteger; type <= btNil; ++type) {
        TCVNExprNodesTable* table = FGlobalExprTables->GetTable(static_cast<TCVNBaseType>(type));
        // A null instruction means that the entry needs no initialization, and none is added.
        for (int32_t i = 0; i < table->GetCount(); ++i)
            if (TCVNInstructionPtr instruction = table->EmitInitializeInstruction(i))
                AInstructions.Add(std::move(instruction));
    }
    for (int32_t i = 0; i < FGlobalDeclarations->Count(); ++i) {
        TCVNDeclarationNode* declaration = FGlobalDeclarations->GetDeclaration(i);
        // Takes just the declarations whose read-only state equals AReadOnly, so the two groups
        // can be emitted into different instruction lists.
        if (declaration->FIsReadOnly == AReadOnly)
            if (TCVNInstructionPtr instruction = declaration->CreateInitializeInstruction())
                AInstructions.Add(std::move(instruction));
    }
}

// The ordinal comes from the table of the program, which spans both of its sections.
int32_t TCVNProgramNode::GetDeclarationOrdinal(const TCVNDeclarationNode* ARoutine) const
{
    return FDeclarationsTable->GetDeclarationOrdinal(ARoutine);
}
