// Parameter declarations: parsing of parameter groups, their checks and defaults, comparison of parameter lists,
// argument matching and the JavaScript of parameters and their default assignments.
#include "language/syntax/cvnparamdecl.h"

#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"
#include "vm/cvninstruction.h"

// ---- Parameters -----------------------------------------------------------------------------------------------------

TCVNParameterDeclarationNode::TCVNParameterDeclarationNode(TCVNNode* AResolver, TCVNParameterType AParameterType)
    : TCVNDeclarationNode(AResolver), FParameterType(AParameterType),
      FTypeReference(std::make_unique<TCVNTypeReferenceNode>(AResolver))
{
}

// The default expression is released before the type reference, and both go while the base
// declaration still exists.
TCVNParameterDeclarationNode::~TCVNParameterDeclarationNode()
{
    FDefaultExpr.reset();
    FTypeReference.reset();
}

// The text is built left to right: the prefix of the kind, the name, the type and the default. A
// result skips the first two, so a function returning Integer contributes just ": Integer". Normal
// and result parameters both fall to the default branch and get no prefix.
String TCVNParameterDeclarationNode::GetAsString(bool AIncludeDefaultExprs, bool AGenericTypeNames) const
{
    String text;
    switch (FParameterType) {
    case ptConst:
        text = u"const ";
        break;
    case ptVar:
        text = u"var ";
        break;
    case ptOut:
        text = u"out ";
        break;
    default:
        break;
    }
    if (FParameterType != ptResult)
        text += FIdentifier;
    // The name as written in the source is the starting value, so a type that has not been
    // resolved still prints under that name even when generic names are asked for.
    String typeName = FTypeReference->FIdentifier;
    if (AGenericTypeNames)
        if (const TCVNTypeDeclarationNode* type = GetTypeDeclaration()) {
            // Only the program's own objects and method values are generic: an external class keeps its name (native
            // methods taking a native object bind by that class), and a Variant stays a Variant.
            if (type->BaseType() == btInstance)
                typeName = u"TObject";
            else if (type->BaseType() == btMethod)
                typeName = u"TMethod";
        }
    text += u": " + typeName;
    if (AIncludeDefaultExprs && FDefaultExpr)
        text += u" = " + FDefaultExpr->GetText();
    return text;
}

void TCVNParameterDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    // Only the non-const kinds clear the flag; a const parameter keeps the value the node already
    // had.
    if (FParameterType != ptConst)
        FIsReadOnly = false;
    // ParseResult names its parameter before calling this, so for a result no token is consumed
    // here and the parse position stays on the type.
    if (!FIdentifier.empty())
        return;
    // BuildIdentifier moves on even when the token is no identifier, so after the error the name
    // stays empty and parsing continues behind that token.
    ABuilder.BuildIdentifier(*this);
}

void TCVNParameterDeclarationNode::ParseType(TCVNNodeBuilder& ABuilder) { FTypeReference->Build(ABuilder); }

// The equals sign decides: without it nothing is consumed and nil is returned, which is how the
// rest of the code recognizes a declaration without a default.
TCVNExprNodePtr ParseInitializerExpr(TCVNNodeBuilder& ABuilder, TCVNNode* AResolver, TCVNNode* AUpper)
{
    if (!ABuilder.AcceptChar(u'='))
        return nullptr;
    // BuildExpression never returns nil, even for faulty source, so the node can be linked to its
    // owner without a test.
    TCVNExprNodePtr expr = ABuilder.BuildExpression(AResolver);
    expr->FUpper = AUpper;
    expr->FIsInitializer = true;
    return expr;
}

// The type reference is checked in every case, because a declaration without a default needs its
// type resolved too. The default is then checked before it is transformed.
void ResolveInitializer(TCVNTypeReferenceNode& AType, TCVNExprNodePtr& ADefault, TCVNNode* AUpper)
{
    AType.Check();
    if (!ADefault)
        return;
    ADefault->Check();
    // TransformExpr takes ownership and may hand back a different node, so the owner link set
    // while parsing has to be set again on whatever comes back.
    ADefault = TransformExpr(std::move(ADefault), false, true);
    ADefault->FUpper = AUpper;
}

// A missing default passes without a check. Otherwise the fit to the type is tested first, then
// that the value is constant.
void CheckInitializer(TCVNExprNode* ADefault, TCVNTypeDeclarationNode* AType)
{
    if (!ADefault)
        return;
    ADefault->CheckAssignCompatible(AType);
    ADefault->CheckConstant();
}

void TCVNParameterDeclarationNode::ParseDefaultExpr(TCVNNodeBuilder& ABuilder)
{
    FDefaultExpr = ParseInitializerExpr(ABuilder, FResolver, this);
}

TCVNNode* TCVNParameterDeclarationNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    // The name is tried first, then the type, then the default; the first part that covers the
    // position wins.
    if (TCVNNode* node = TCVNDeclarationNode::GetNodeAt(ALine, AColumn))
        return node;
    if (TCVNNode* node = FTypeReference->GetNodeAt(ALine, AColumn))
        return node;
    return FDefaultExpr ? FDefaultExpr->GetNodeAt(ALine, AColumn) : nullptr;
}

TCVNTypeDeclarationNode* TCVNParameterDeclarationNode::GetTypeDeclaration() const
{
    return FTypeReference->GetTypeDeclaration();
}

void TCVNParameterDeclarationNode::ResolveDeclaration() { ResolveInitializer(*FTypeReference, FDefaultExpr, this); }

void TCVNParameterDeclarationNode::CheckDeclaration() { CheckInitializer(FDefaultExpr.get(), GetTypeDeclaration()); }

// The slot is simply the index in the owning list, with the result counted like the others: for a
// function with a and b the slots are a = 0, b = 1 and Result = 2. Inserting or reordering
// parameters therefore changes their slots. The cast fails when the resolver is not a parameter
// list, which gives -1.
int32_t TCVNParameterDeclarationNode::GetWriteStackIndex() const
{
    const auto* list = dynamic_cast<const TCVNParameterDeclarationNodes*>(FResolver);
    return list ? list->IndexOf(this) : -1;
}

uint8_t TCVNParameterDeclarationNode::GetValueType() const
{
    // A type that could not be resolved yields itNone instead of a dereference of nil.
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    return type ? type->GetValueType() : static_cast<uint8_t>(itNone);
}

bool TCVNParameterDeclarationNode::IsSameParameter(const TCVNParameterDeclarationNode& AParameter,
                                                   bool ACompareNames) const
{
    if (FParameterType != AParameter.FParameterType)
        return false;
    if (ACompareNames && !SameText(FIdentifier, AParameter.FIdentifier))
        return false;
    if (!FTypeReference->IsSameTypeAs(AParameter.FTypeReference.get()))
        return false;
    // If either side lacks a default, the two match only when both lack it. Past this point both
    // defaults exist, so the constants can be compared.
    if (!FDefaultExpr || !AParameter.FDefaultExpr)
        return !FDefaultExpr && !AParameter.FDefaultExpr;
    return FDefaultExpr->IsSameConstant(AParameter.FDefaultExpr.get());
}

// Checks the argument tentatively, reads its type while that check is in force, and then takes the
// check back. The same argument can thus be tried against several candidate headings without one
// trial influencing the next.
bool TCVNParameterDeclarationNode::AcceptsArgument(TCVNExprNode* AArgument) const
{
    bool accepted = false;
    try {
        AArgument->TestCheck();
        const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
        accepted = type && type->IsAssignableFrom(AArgument->GetTypeDeclaration());
        // A routine named for a routine-type parameter is taken as a value when its parameters are the type's (its
        // own type while it is tried is its result's).
        if (!accepted && type && (type->BaseType() == btRoutine || type->BaseType() == btMethod))
            if (const auto* reference = dynamic_cast<const TCVNReferenceExprNode*>(AArgument))
                if (const auto* routine = dynamic_cast<const TCVNRoutineDeclarationNode*>(reference->FDeclaration))
                    accepted = (routine->GetParameterList() && type->GetParameterList() &&
                                routine->GetParameterList()->IsSameParameterList(*type->GetParameterList(), false,
                                                                                 false)) ||
                               CVNIsMethodValueFor(type, routine);
    } catch (...) {
        // The tentative state must be undone on the exception path as well, or the argument would
        // keep the types of an abandoned trial.
        AArgument->UndoTestCheck();
        throw;
    }
    AArgument->UndoTestCheck();
    return accepted;
}

// The name and the kind are deliberately left alone: Build and AssignTo have set them when they
// created the receiving parameter. The default is cloned because each parameter owns its
// expression and becomes its upper node.
void TCVNParameterDeclarationNode::Assign(const TCVNParameterDeclarationNode& AParameter)
{
    FIsReadOnly = AParameter.FIsReadOnly;
    FTypeReference->Assign(*AParameter.FTypeReference);
    FDefaultExpr = CopyExprNode(AParameter.FDefaultExpr.get(), this);
}

// Meant for a parameter that directly follows one with a default. A result is exempt, since it is
// not passed by the caller, and so is a parameter with a default of its own.
void TCVNParameterDeclarationNode::ReportDefaultOrder()
{
    if (FParameterType == ptResult || FDefaultExpr)
        return;
    Error(this,
          FormatMessageParams(u"Non-default parameter declaration %s cannot follow default parameter declarations",
                              {FIdentifier}));
}

// For a parameter p with default 5 this writes "if (p == null)" and, indented on the next line, "p
// = 5;". The loose comparison in JavaScript is true for undefined as well as null, so an omitted
// argument and an explicit null both receive the default. No braces are written, so the body must
// remain a single statement.
void TCVNParameterDeclarationNode::EmitDefaultAssignment(TCVNJavaScriptEmitter& AEmitter)
{
    if (FParameterType == ptResult || !FDefaultExpr)
        return;
    const String name = GetFullJavaScriptIdentifier();
    AEmitter.EmitIndentation();
    AEmitter.Emit(u"if");
    AEmitter.EmitSpace();
    AEmitter.Emit(u"(");
    AEmitter.Emit(name);
    AEmitter.EmitSpace();
    AEmitter.Emit(u"==");
    AEmitter.EmitSpace();
    AEmitter.Emit(u"null)");
    AEmitter.EmitNewLine();
    AEmitter.Indent();
    AEmitter.EmitIndentation();
    AEmitter.Emit(name);
    AEmitter.EmitSpace();
    AEmitter.Emit(u"=");
    AEmitter.EmitSpace();
    FDefaultExpr->EmitJavaScript(AEmitter);
    AEmitter.Emit(u";");
    AEmitter.EmitNewLine();
    AEmitter.Outdent();
}

// ---- Parameter lists ------------------------------------------------------------------------------------------------

TCVNParameterDeclarationNodes::TCVNParameterDeclarationNodes(TCVNNode* AResolver)
    : TCVNNodes(AResolver), FDeclarationsTable(std::make_unique<TCVNDeclarationNodesTable>(false))
{
}

TCVNParameterDeclarationNodes::~TCVNParameterDeclarationNodes()
{
    // The parameters leave the table as they go: they are freed while it still exists.
    FreeNodes();
}

// Searches from the end because the result is added last: a function finds it at the first step,
// while a list without a result is scanned completely. HasResult and GetNonResultCount both go
// through this search.
TCVNParameterDeclarationNode* TCVNParameterDeclarationNodes::GetResultDeclaration() const
{
    for (int32_t i = Count() - 1; i >= 0; --i)
        if (GetParameterDeclaration(i)->FParameterType == ptResult)
            return GetParameterDeclaration(i);
    return nullptr;
}

void TCVNParameterDeclarationNodes::GetParameterDeclarations(std::vector<TCVNDeclarationNode*>& AList) const
{
    for (int32_t i = 0; i < Count(); ++i)
        AList.push_back(GetParameterDeclaration(i));
}

TCVNTypeDeclarationNode* TCVNParameterDeclarationNodes::GetResultType() const
{
    const TCVNParameterDeclarationNode* result = GetResultDeclaration();
    return result ? result->GetTypeDeclaration() : nullptr;
}

// This is the smallest number of arguments a call must supply. For (a: Integer; b: Integer = 1)
// with a result it is 1, as b has a default and the result is skipped.
int32_t TCVNParameterDeclarationNodes::GetNonResultNonDefaultCount() const
{
    int32_t count = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        const TCVNParameterDeclarationNode* parameter = GetParameterDeclaration(i);
        if (parameter->FParameterType != ptResult && !parameter->FDefaultExpr)
            ++count;
    }
    return count;
}

// Groups are not restored: "a, b: Integer" is written as "a: Integer; b: Integer".
String TCVNParameterDeclarationNodes::GetAsString(bool AIncludeDefaultExprs, bool AGenericTypeNames) const
{
    String text;
    for (int32_t i = 0; i < Count(); ++i) {
        const TCVNParameterDeclarationNode* parameter = GetParameterDeclaration(i);
        if (parameter->FParameterType == ptResult)
            continue;
        if (!text.empty())
            text += u"; ";
        text += parameter->GetAsString(AIncludeDefaultExprs, AGenericTypeNames);
    }
    return text;
}

// The list becomes the owner and also the resolver of the new parameter; GetWriteStackIndex relies
// on the latter to find the slot. The raw pointer is taken before the move and stays valid as long
// as the list keeps the node.
TCVNParameterDeclarationNode* TCVNParameterDeclarationNodes::AddParameter(TCVNParameterType AParameterType)
{
    auto parameter = std::make_unique<TCVNParameterDeclarationNode>(this, AParameterType);
    TCVNParameterDeclarationNode* result = parameter.get();
    Add(std::move(parameter));
    return result;
}

TCVNDeclarationNode* TCVNParameterDeclarationNodes::FindDeclaration(const String& AIdentifier)
{
    return FDeclarationsTable->FindFirstDeclaration(AIdentifier);
}

void TCVNParameterDeclarationNodes::AddDeclaration(TCVNDeclarationNode* ADeclaration)
{
    FDeclarationsTable->AddDeclaration(ADeclaration, true);
}

bool TCVNParameterDeclarationNodes::RemoveDeclaration(TCVNDeclarationNode* ADeclaration)
{
    return FDeclarationsTable->RemoveDeclaration(ADeclaration);
}

void TCVNParameterDeclarationNodes::Build(TCVNNodeBuilder& ABuilder)
{
    // ParseList calls this once per group on the same list, so the start of this group must be
    // remembered. With one parameter already present, "b, c: Integer = 1" gives first = 1.
    const int32_t first = Count();
    // The keyword stands once before the group and applies to every name in it.
    const TCVNParameterType kind = ABuilder.AcceptKeyword(u"const") ? ptConst : ptNormal;
    AddParameter(kind)->Build(ABuilder);
    while (ABuilder.AcceptChar(u','))
        AddParameter(kind)->Build(ABuilder);
    ABuilder.ExpectChar(u':');
    // Type and default follow the last name but are parsed into the first parameter of the group;
    // the loop below then copies them to the others, so that each has its own type reference and
    // its own default.
    TCVNParameterDeclarationNode* head = GetParameterDeclaration(first);
    head->ParseType(ABuilder);
    head->ParseDefaultExpr(ABuilder);
    for (int32_t i = first + 1; i < Count(); ++i)
        GetParameterDeclaration(i)->Assign(*head);
}

// Without an opening parenthesis the list stays as it is and no token is consumed. An empty pair
// "()" is accepted, but after each ";" another group is expected.
void TCVNParameterDeclarationNodes::ParseList(TCVNNodeBuilder& ABuilder)
{
    if (!ABuilder.AcceptChar(u'('))
        return;
    if (!ABuilder.IsChar(u')'))
        do
            Build(ABuilder);
        while (ABuilder.AcceptChar(u';'));
    ABuilder.ExpectChar(u')');
}

// Has to run after ParseList, because slots, argument matching and list comparison count on the
// result standing last. The current token must already be the start of the type; no colon is
// consumed here and no default is read.
void TCVNParameterDeclarationNodes::ParseResult(TCVNNodeBuilder& ABuilder)
{
    TCVNParameterDeclarationNode* result = AddParameter(ptResult);
    // Setting the name first makes Build skip the identifier, leaving it only to mark the result
    // as writable.
    result->SetIdentifier(u"Result");
    result->Build(ABuilder);
    result->ParseType(ABuilder);
}

void TCVNParameterDeclarationNodes::Check()
{
    for (int32_t i = 0; i < Count(); ++i)
        GetParameterDeclaration(i)->Check();
    CheckDefaultOrder();
}

// Only neighbours are compared, so a gap is reported once: in (a = 1; b; c) the parameter b is
// reported, while c is not, because b before it has no default.
void TCVNParameterDeclarationNodes::CheckDefaultOrder()
{
    for (int32_t i = 1; i < Count(); ++i)
        if (GetParameterDeclaration(i - 1)->FDefaultExpr)
            GetParameterDeclaration(i)->ReportDefaultOrder();
}

// With the result included, the lists must agree position by position, result type and all.
// Without it, a function (a, b) and a procedure (a, b) can be the same list: both count 2
// parameters, although the function's list holds 3 nodes.
bool TCVNParameterDeclarationNodes::IsSameParameterList(const TCVNParameterDeclarationNodes& AParameters,
                                                        bool ACompareNames, bool AIncludeResult) const
{
    if (AIncludeResult) {
        if (Count() != AParameters.Count())
            return false;
        for (int32_t i = 0; i < Count(); ++i)
            if (!GetParameterDeclaration(i)->IsSameParameter(*AParameters.GetParameterDeclaration(i), ACompareNames))
                return false;
        return true;
    }
    if (GetNonResultCount() != AParameters.GetNonResultCount())
        return false;
    // i runs over this list, position over the other one, and position advances only for
    // non-result parameters. The other list is indexed directly, which works because its result
    // comes after all the rest.
    for (int32_t i = 0, position = 0; i < Count(); ++i) {
        const TCVNParameterDeclarationNode* parameter = GetParameterDeclaration(i);
        if (parameter->FParameterType == ptResult)
            continue;
        if (!parameter->IsSameParameter(*AParameters.GetParameterDeclaration(position++), ACompareNames))
            return false;
    }
    return true;
}

// Since the result stands last, the index of a parameter is also the index of its argument. A nil
// argument list counts as no arguments.
bool TCVNParameterDeclarationNodes::AcceptsArguments(const TCVNExprNodes* AArguments) const
{
    const int32_t count = AArguments ? AArguments->Count() : 0;
    if (count > GetNonResultCount())
        return false;
    for (int32_t i = 0; i < Count(); ++i) {
        const TCVNParameterDeclarationNode* parameter = GetParameterDeclaration(i);
        if (parameter->FParameterType == ptResult)
            continue;
        // For (a: Integer; b: Integer = 1) one argument is enough: a is tested against it and b
        // falls back on its default. With no argument at all, a has neither and the list is
        // refused.
        if (i >= count) {
            if (!parameter->FDefaultExpr)
                return false;
        } else if (!parameter->AcceptsArgument(AArguments->GetExpr(i)))
            return false;
    }
    return true;
}

// Copies are appended, so parameters already in the target stay in front of them. The result is
// copied too, with its kind and name, and each copy is resolved within the target list.
void TCVNParameterDeclarationNodes::AssignTo(TCVNParameterDeclarationNodes& AParameters) const
{
    for (int32_t i = 0; i < Count(); ++i) {
        const TCVNParameterDeclarationNode* parameter = GetParameterDeclaration(i);
        TCVNParameterDeclarationNode* copy = AParameters.AddParameter(parameter->FParameterType);
        copy->SetIdentifier(parameter->FIdentifier);
        copy->Assign(*parameter);
    }
}

void TCVNParameterDeclarationNodes::CheckReferences()
{
    for (int32_t i = 0; i < Count(); ++i)
        GetParameterDeclaration(i)->CheckReferences();
}

void TCVNParameterDeclarationNodes::CheckInitializations()
{
    for (int32_t i = 0; i < Count(); ++i)
        GetParameterDeclaration(i)->CheckInitialization();
}

// Nil entries are dropped first, so callers may pass the outcome of every declaration without
// sorting out those that have no default. The return value is never nil.
TCVNInstructionPtr CombineInstructions(TCVNNode* ANode, std::vector<TCVNInstructionPtr> AInstructions)
{
    std::vector<TCVNInstructionPtr> instructions;
    for (TCVNInstructionPtr& instruction : AInstructions)
        if (instruction)
            instructions.push_back(std::move(instruction));
    if (instructions.empty())
        return std::make_unique<TCVNNonOperationInstruction>(ANode);
    if (instructions.size() == 1)
        return std::move(instructions.front());
    TCVNInstructionPtr first = std::move(instructions.front());
    std::unique_ptr<TCVNInstructions> list;
    // When the first instruction is itself a list, it is extended rather than wrapped: a list of x
    // and y followed by z becomes x, y, z. A list in a later place is added as one element and
    // keeps its own nesting.
    if (dynamic_cast<TCVNInstructions*>(first.get()))
        list.reset(static_cast<TCVNInstructions*>(first.release()));
    else {
        list = std::make_unique<TCVNInternalInstructions>(ANode);
        list->Add(std::move(first));
    }
    for (size_t i = 1; i < instructions.size(); ++i)
        list->Add(std::move(instructions[i]));
    return list;
}

// The order of the list is the order in which the defaults run; parameters that yield no
// instruction are left out by CombineInstructions.
TCVNInstructionPtr TCVNParameterDeclarationNodes::GetDefaultValueInstructions()
{
    std::vector<TCVNInstructionPtr> instructions;
    for (int32_t i = 0; i < Count(); ++i)
        instructions.push_back(GetParameterDeclaration(i)->CreateDefaultValueInstruction());
    return CombineInstructions(this, std::move(instructions));
}
