// Element access (a[i] on arrays, strings and array properties) and calls through routine and method values: their
// grammar, checks, typing, locations, instruction choice and JavaScript; the JavaScript of a method made a value.
#include "foundation/cvnexception.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnexprnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnparamdecl.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"
#include "language/syntax/cvntyperef.h"
#include "vm/cvninstrtables.h"

namespace {

// Expressions separated by "," until the list's end.
template <class TAdd> void BuildExpressionList(TCVNNodeBuilder& ABuilder, TCVNNode* AResolver, TAdd AAdd)
{
    do
        AAdd(ABuilder.BuildExpression(AResolver));
    while (ABuilder.AcceptChar(u','));
}

String JoinTexts(const TCVNExprNodes& AList, const char16_t* ASeparator)
{
    String text;
    for (int32_t i = 0; i < AList.Count(); ++i)
        text += (i ? ASeparator : u"") + AList.GetExpr(i)->GetText();
    return text;
}

// The class property a reference names; nil for other expressions.
const TCVNClassPropertyDeclarationNode* PropertyOf(const TCVNExprNode* AExpr)
{
    const auto* reference = dynamic_cast<const TCVNReferenceExprNode*>(AExpr);
    return reference ? dynamic_cast<const TCVNClassPropertyDeclarationNode*>(reference->FDeclaration) : nullptr;
}

// A routine or method type; nil for other types.
TCVNTypeDeclarationNode* AsRoutineType(TCVNTypeDeclarationNode* AType)
{
    return AType && (AType->BaseType() == btRoutine || AType->BaseType() == btMethod) ? AType : nullptr;
}

const TCVNParameterDeclarationNode* ResultOf(const TCVNTypeDeclarationNode* ARoutineType)
{
    const TCVNParameterDeclarationNodes* parameters = ARoutineType ? ARoutineType->GetParameterList() : nullptr;
    return parameters ? parameters->GetResultDeclaration() : nullptr;
}

} // namespace

// ---- Element lists --------------------------------------------------------------------------------------------------

void TCVNArrayElementExprNodes::Build(TCVNNodeBuilder& ABuilder)
{
    SetPosition(ABuilder);
    BuildExpressionList(ABuilder, FResolver, [this](TCVNExprNodePtr AExpr) { AddExpr(std::move(AExpr)); });
}

void TCVNArrayElementExprNodes::Check()
{
    for (int32_t i = 0; i < Count(); ++i) {
        GetExpr(i)->Check();
        TransformListExpr(*this, i);
    }
}

void TCVNArrayElementExprNodes::CheckCount(int32_t AExpected) const
{
    if (Count() == AExpected)
        return;
    const String message = FormatMessageParams(u"Expected %s elements, but instead found %s elements",
                                               {IntToStr(AExpected), IntToStr(Count())});
    if (Count() > 0)
        Error(GetExpr(0), message);
    else
        Error(this, message);
}

void TCVNArrayElementExprNodes::CheckOrdinal() const
{
    for (int32_t i = 0; i < Count(); ++i) {
        // (An element without a type has reported its own error.)
        const TCVNTypeDeclarationNode* type = GetExpr(i)->GetTypeDeclaration();
        if (type && !type->IsOrdinal())
            GetExpr(i)->ReportInvalidTypes(TCVNTypeDeclarationNode::GetOrdinalTypes());
    }
}

String TCVNArrayElementExprNodes::GetText() const { return JoinTexts(*this, u", "); }

void TCVNArrayElementExprNodes::CopyTo(TCVNExprNodes& AList) const
{
    for (int32_t i = 0; i < Count(); ++i)
        AList.AddExpr(CopyExprNode(GetExpr(i)));
}

// ---- Element access -------------------------------------------------------------------------------------------------

bool TCVNElementExprNode::IsArrayIndexing() const
{
    const TCVNClassPropertyDeclarationNode* property = PropertyOf(FQualifierExpr.get());
    if (!property)
        return true;
    // An array property: no index parameters of its own, and a value that can be indexed.
    const TCVNTypeDeclarationNode* type = property->GetTypeDeclaration();
    return property->FIndexTypes.empty() && type && (type->BaseType() == btString || type->BaseType() == btArray);
}

void TCVNElementExprNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    ABuilder.NextToken(); // "["
    FElementExprs->SetPosition(ABuilder);
    if (!ABuilder.IsChar(u']'))
        FElementExprs->Build(ABuilder);
    ABuilder.ExpectChar(u']');
}

void TCVNElementExprNode::Check()
{
    ResolveQualifier();
    FElementExprs->Check();
    if (FQualifierExpr) {
        // An element access on an object indexes the default property of its class: one resolved to an array
        // property is indexed as that array (checked here), one that found no match has reported it, and a
        // qualifier whose value is an object (an element or a call) is converted below.
        auto* property = dynamic_cast<TCVNDefaultPropertyReferenceNode*>(FQualifierExpr.get());
        auto* qualifier = dynamic_cast<TCVNQualifiedExprNode*>(FQualifierExpr.get());
        const bool unmatched = property && !property->FDeclaration;
        const bool toConvert = !property && qualifier && qualifier->IsDefaultPropertyAccess();
        if (IsArrayIndexing() && !unmatched && !toConvert) {
            const TCVNBaseTypes indexable = BaseTypeSet({btString, btArray});
            FQualifierExpr->CheckBaseTypes(indexable);
            FElementExprs->CheckOrdinal();
            const TCVNTypeDeclarationNode* type = FQualifierExpr->GetTypeDeclaration();
            if (type && BaseTypeIn(type->BaseType(), indexable))
                FElementExprs->CheckCount(type->GetDimensions());
        }
        if (qualifier)
            qualifier->ConvertToDefaultProperty();
    }
    AllocateTemporary();
}

String TCVNElementExprNode::GetText() const
{
    return TCVNQualifiedExprNode::GetText() + u"[" + FElementExprs->GetText() + u"]";
}

TCVNNode* TCVNElementExprNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNQualifiedExprNode::GetNodeAt(ALine, AColumn))
        return node;
    return FElementExprs->GetNodeAt(ALine, AColumn);
}

void TCVNElementExprNode::ReportNotAssignable()
{
    Error(GetReportNode(), u"A value cannot be assigned to an individual string character");
}

void TCVNElementExprNode::CheckAssignable()
{
    if (!FQualifierExpr)
        return;
    if (IsArrayIndexing() && FQualifierExpr->GetBaseType() == btString)
        ReportNotAssignable();
    else
        FQualifierExpr->CheckAssignable();
}

TCVNTypeDeclarationNode* TCVNElementExprNode::GetTypeDeclaration() const
{
    if (TCVNTypeDeclarationNode* own = TCVNExprNode::GetTypeDeclaration())
        return own;
    TCVNTypeDeclarationNode* qualifier = FQualifierExpr ? FQualifierExpr->GetTypeDeclaration() : nullptr;
    if (!qualifier)
        return nullptr;
    return IsArrayIndexing() ? qualifier->GetElementTypeDeclaration() : qualifier;
}

TCVNInstructionOperand TCVNElementExprNode::GetWriteLocation() const
{
    if (FIsTarget)
        return ioExpr;
    return NeedsTemporary() ? ioLocal : ioNone;
}

std::unique_ptr<TCVNExprNode> TCVNElementExprNode::CreateEmpty() const
{
    return std::make_unique<TCVNElementExprNode>(FResolver);
}

void TCVNElementExprNode::Assign(const TCVNExprNode& ASource)
{
    TCVNQualifiedExprNode::Assign(ASource);
    const auto* source = dynamic_cast<const TCVNElementExprNode*>(&ASource);
    if (!source)
        return;
    FElementExprs->FreeNodes();
    FElementExprs->CopyPosition(*source->FElementExprs);
    source->FElementExprs->CopyTo(*FElementExprs);
}

// ---- Argument lists -------------------------------------------------------------------------------------------------

TCVNDeclarationNode* TCVNArgumentExprNodes::GetArgumentParameter(int32_t AIndex) const
{
    if (const auto* call = dynamic_cast<const TCVNRoutineExprNode*>(FUpper)) {
        const TCVNTypeDeclarationNode* type = call->GetRoutineType();
        return type ? type->GetParameterAt(AIndex) : nullptr;
    }
    if (const auto* reference = dynamic_cast<const TCVNReferenceExprNode*>(FUpper))
        return reference->GetParameter(AIndex);
    return nullptr;
}

// ---- Calls through routine and method values ------------------------------------------------------------------------

TCVNRoutineExprNode::TCVNRoutineExprNode(TCVNNode* AResolver, TCVNExprNodePtr AQualifier)
    : TCVNQualifiedExprNode(AResolver, std::move(AQualifier)),
      FArgumentExprs(std::make_unique<TCVNArgumentExprNodes>(AResolver))
{
    FArgumentExprs->FUpper = this;
}

void TCVNRoutineExprNode::AddArgument(TCVNExprNodePtr AArgument)
{
    AArgument->FIsArgument = true;
    AArgument->FArgumentIndex = FArgumentExprs->Count();
    FArgumentExprs->AddExpr(std::move(AArgument));
}

TCVNTypeDeclarationNode* TCVNRoutineExprNode::GetRoutineType() const
{
    return FQualifierExpr ? AsRoutineType(FQualifierExpr->GetTypeDeclaration()) : nullptr;
}

void TCVNRoutineExprNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    ABuilder.NextToken(); // "("
    FArgumentExprs->SetPosition(ABuilder);
    if (!ABuilder.IsChar(u')'))
        BuildExpressionList(ABuilder, FResolver, [this](TCVNExprNodePtr AExpr) { AddArgument(std::move(AExpr)); });
    ABuilder.ExpectChar(u')');
}

void TCVNRoutineExprNode::Check()
{
    ResolveQualifier();
    for (int32_t i = 0; i < FArgumentExprs->Count(); ++i) {
        FArgumentExprs->GetExpr(i)->Check();
        TransformListExpr(*FArgumentExprs, i);
    }
    if (FQualifierExpr)
        FQualifierExpr->CheckBaseTypes(BaseTypeSet({btMethod, btRoutine}));
    AllocateTemporary();
}

String TCVNRoutineExprNode::GetText() const
{
    String text = FQualifierExpr ? FQualifierExpr->GetText() : String();
    if (FArgumentExprs->Count() > 0)
        text += u"(" + FArgumentExprs->GetText() + u")";
    return text;
}

TCVNNode* TCVNRoutineExprNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNQualifiedExprNode::GetNodeAt(ALine, AColumn))
        return node;
    return FArgumentExprs->GetNodeAt(ALine, AColumn);
}

TCVNTypeDeclarationNode* TCVNRoutineExprNode::GetTypeDeclaration() const
{
    if (TCVNTypeDeclarationNode* own = TCVNExprNode::GetTypeDeclaration())
        return own;
    const TCVNParameterDeclarationNode* result = ResultOf(GetRoutineType());
    return result ? result->GetTypeDeclaration() : nullptr;
}

bool TCVNRoutineExprNode::NeedsTemporary() const
{
    return TCVNExprNode::NeedsTemporary() && ResultOf(GetRoutineType()) != nullptr;
}

TCVNInstructionOperand TCVNRoutineExprNode::GetResultLocation() const
{
    if (!ResultOf(GetRoutineType()))
        return ioNone;
    return TCVNQualifiedExprNode::GetResultLocation();
}

const TCVNInstructionClass* TCVNRoutineExprNode::GetInstructionClass(bool AAsParameter) const
{
    const TCVNTypeDeclarationNode* type = GetRoutineType();
    if (!type)
        return nullptr;
    const auto target = static_cast<uint8_t>(AAsParameter ? ioParam : GetResultLocation());
    const uint8_t result = ResultOf(type) ? GetResultValueType() : static_cast<uint8_t>(itNone);
    return type->BaseType() == btMethod ? InstructionTables->GetMethodReferenceCallInstruction(result, target)
                                        : InstructionTables->GetReferenceCallInstruction(result, target);
}

std::unique_ptr<TCVNExprNode> TCVNRoutineExprNode::CreateEmpty() const
{
    return std::make_unique<TCVNRoutineExprNode>(FResolver);
}

void TCVNRoutineExprNode::Assign(const TCVNExprNode& ASource)
{
    TCVNQualifiedExprNode::Assign(ASource);
    const auto* source = dynamic_cast<const TCVNRoutineExprNode*>(&ASource);
    if (!source)
        return;
    FArgumentExprs->AssignCopies(*source->FArgumentExprs);
}

std::unique_ptr<TCVNExprNode> TCVNFunctionExprNode::CreateEmpty() const
{
    return std::make_unique<TCVNFunctionExprNode>(FResolver);
}

// ---- Method values --------------------------------------------------------------------------------------------------

namespace {

// Whether writing AExpr twice reads the same value and does nothing else: a name of a variable, parameter, field,
// constant, class or Self behind such names, or an element of one at such an index. A call is none.
bool IsPlainValue(const TCVNExprNode* AExpr)
{
    if (!AExpr || dynamic_cast<const TCVNConstantExprNode*>(AExpr))
        return true;
    if (const auto* with = dynamic_cast<const TCVNWithExprReferenceNode*>(AExpr))
        return IsPlainValue(with->FWithExpr);
    if (const auto* element = dynamic_cast<const TCVNElementExprNode*>(AExpr)) {
        for (int32_t i = 0; i < element->FElementExprs->Count(); ++i)
            if (!IsPlainValue(element->FElementExprs->GetExpr(i)))
                return false;
        return IsPlainValue(element->FQualifierExpr.get());
    }
    const auto* reference = dynamic_cast<const TCVNVariableReferenceNode*>(AExpr);
    if (!reference || dynamic_cast<const TCVNRoutineDeclarationNode*>(reference->FDeclaration) ||
        dynamic_cast<const TCVNBuiltInRoutineDeclarationNode*>(reference->FDeclaration))
        return false;
    return IsPlainValue(reference->FQualifierExpr.get());
}

} // namespace

// "createmethod(q, q.$ct.m)": the method of the object's own class (the override of a virtual method) bound to the
// object, as the VM's method value holds both; a call through it later runs on that object, whatever became of the
// name it was taken from. Inside a with statement the object is the with statement's expression. A qualifier that is
// no plain value (a call that finds or makes the object) is read once, as the argument of a function written in
// place: "(function($0) { return createmethod($0, $0.$ct.m); })(q)".
void EmitMethodValue(TCVNVariableReferenceNode& AReference, const TCVNClassRoutineDeclarationNode& AMethod,
                     bool ANative, TCVNJavaScriptEmitter& AEmitter)
{
    TCVNExprNode* qualifier = AReference.FQualifierExpr.get();
    if (const auto* with = dynamic_cast<const TCVNWithExprReferenceNode*>(qualifier))
        qualifier = with->FWithExpr;
    const bool plain = IsPlainValue(qualifier);
    const auto object = [&] {
        if (!plain)
            AEmitter.Emit(u"$0");
        else if (qualifier)
            qualifier->EmitJavaScript(AEmitter);
        else
            AEmitter.Emit(u"$t");
    };
    if (!plain) {
        AEmitter.Emit(u"(function($0)");
        AEmitter.EmitSpace();
        AEmitter.Emit(u"{");
        AEmitter.EmitSpace();
        AEmitter.Emit(u"return ");
    }
    AEmitter.Emit(AReference.GetProgramJavaScriptIdentifier(u"CreateMethod"));
    AEmitter.Emit(u"(");
    object();
    AEmitter.Emit(u",");
    AEmitter.EmitSpace();
    object();
    // A native object has no class record of the compiler's: its method is its own member.
    AEmitter.Emit(ANative ? u"." : u".$ct.");
    AEmitter.Emit(AMethod.GetFullJavaScriptIdentifier());
    AEmitter.Emit(u")");
    if (!plain) {
        AEmitter.Emit(u";");
        AEmitter.EmitSpace();
        AEmitter.Emit(u"})(");
        qualifier->EmitJavaScript(AEmitter);
        AEmitter.Emit(u")");
    }
}
