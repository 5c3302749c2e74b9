// The expression node base (type, roles, temporaries, the type checks and constant tests) and the reference
// expressions: qualified names, with-statement qualifiers, name resolution with the automatic Self, variable
// references with their instruction choice and JavaScript, default-property references, routine references.
#include "language/syntax/cvnexprnode.h"

#include <functional>

#include "foundation/cvnexception.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvndeclnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnparamdecl.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"
#include "language/syntax/cvntyperef.h"
#include "vm/cvnbuiltininstr.h"
#include "vm/cvnexternalinstr.h"
#include "vm/cvninstrtables.h"

bool CVNIsExternalMethod(const TCVNClassRoutineDeclarationNode& AMethod)
{
    if (AMethod.FClassTypeDeclaration)
        return AMethod.FClassTypeDeclaration->FDeclarationType == dtExternal;
    return AMethod.FDeclarationType == dtExternal;
}

bool CVNIsInternalMethod(const TCVNClassRoutineDeclarationNode& AMethod)
{
    return AMethod.FClassTypeDeclaration && AMethod.FClassTypeDeclaration->FDeclarationType == dtInternal;
}

// ---- Expression base ------------------------------------------------------------------------------------------------

TCVNExprNode::TCVNExprNode(TCVNNode* AResolver)
    : TCVNNode(AResolver), FTypeReference(std::make_unique<TCVNTypeReferenceNode>(AResolver))
{
}

TCVNExprNode::~TCVNExprNode() = default;

uint8_t TCVNExprNode::GetValueType() const { return static_cast<uint8_t>(BaseTypeToValueType(GetBaseType())); }

TCVNExprNode* TCVNExprNode::GetAssignTarget() const
{
    if (!FIsSource)
        return nullptr;
    auto* statement = dynamic_cast<TCVNStatementNode*>(FUpper);
    return statement ? statement->GetAssignTarget() : nullptr;
}

TCVNTypeDeclarationNode* TCVNExprNode::GetTypeDeclaration() const
{
    return FTypeReference ? FTypeReference->GetTypeDeclaration() : nullptr;
}

TCVNBaseType TCVNExprNode::GetBaseType() const
{
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    return type ? type->BaseType() : btNone;
}

void TCVNExprNode::ReportConstantRequired() { Error(GetReportNode(), u"Constant expression required"); }

void TCVNExprNode::CheckConstant()
{
    TCVNValue value;
    try {
        Evaluate(nullptr, value);
    } catch (const std::exception&) {
        ReportConstantRequired();
        return;
    }
    if (value.IsUndefined())
        ReportConstantRequired();
}

void TCVNExprNode::ReportNotAssignable() { Error(GetReportNode(), u"A value cannot be assigned to an expression"); }

std::unique_ptr<TCVNExprNode> TCVNExprNode::CreateEmpty() const { return std::make_unique<TCVNExprNode>(FResolver); }

void TCVNExprNode::Assign(const TCVNExprNode& ASource)
{
    CopyPosition(ASource);
    CopyRoles(ASource);
    FParentheses = ASource.FParentheses;
    if (FTypeReference && ASource.FTypeReference)
        FTypeReference->Assign(*ASource.FTypeReference);
}

void TCVNExprNode::AssignStackIndex(int32_t) { throw Exception(u"Internal error: stack index assignment error"); }

void TCVNExprNode::AllocateTemporary()
{
    if (!NeedsTemporary()) {
        FTemporaryStackIndex = -1;
        return;
    }
    if (FTemporaryStackIndex >= 0)
        return;
    if (TCVNRoutineImplementationNode* routine = GetEnclosingRoutineImplementation())
        FTemporaryStackIndex = routine->NextStackIndex();
    else if (TCVNUnitBlockNode* block = GetEnclosingUnitBlock())
        FTemporaryStackIndex = block->FLastStackIndex++;
}

TCVNDeclarationNode* TCVNExprNode::GetParameterDeclaration() const
{
    if (FIsArgument) {
        auto* list = dynamic_cast<TCVNArgumentExprNodes*>(FUpper);
        return list ? list->GetArgumentParameter(FArgumentIndex) : nullptr;
    }
    if (FIsInitializer)
        return dynamic_cast<TCVNDeclarationNode*>(FUpper);
    return nullptr;
}

TCVNTypeDeclarationNode* TCVNExprNode::GetExpectedType() const
{
    if (FIsSource) {
        const TCVNExprNode* target = GetAssignTarget();
        return target ? target->GetTypeDeclaration() : nullptr;
    }
    if (FIsArgument || FIsInitializer) {
        const TCVNDeclarationNode* declaration = GetParameterDeclaration();
        if (!declaration || declaration->IsOwnConstantExpr(this))
            return nullptr;
        return declaration->GetTypeDeclaration();
    }
    return nullptr;
}

void TCVNExprNode::CopyRoles(const TCVNExprNode& ASource)
{
    FIsArgument = ASource.FIsArgument;
    FArgumentIndex = ASource.FArgumentIndex;
    FIsQualifier = ASource.FIsQualifier;
    FIsTarget = ASource.FIsTarget;
    FIsSource = ASource.FIsSource;
    FIsInitializer = ASource.FIsInitializer;
    FConstrainedResolve = ASource.FConstrainedResolve;
}

TCVNElementExprNode* TCVNExprNode::GetElementOwner() const
{
    auto* element = FIsQualifier ? dynamic_cast<TCVNElementExprNode*>(FUpper) : nullptr;
    return element && element->FQualifierExpr.get() == this ? element : nullptr;
}

void TCVNExprNode::ReportInvalidTypes(TCVNBaseTypes ATypes) const
{
    ReportInvalidTypeName(ExpectedTypesText(ATypes));
}

void TCVNExprNode::ReportInvalidTypeName(const String& AName) const
{
    Error(GetReportNode(), FormatMessageParams(u"Invalid expression type found, expected %s", {AName}));
}

void TCVNExprNode::CheckAssignCompatible(const TCVNTypeDeclarationNode* AType) const
{
    if (!AType || AType->IsAssignableFrom(GetTypeDeclaration()))
        return;
    if (GetBaseType() == AType->BaseType())
        ReportInvalidTypeName(AType->FIdentifier);
    else
        ReportInvalidTypes(AType->GetAssignableBaseTypes());
}

void TCVNExprNode::CheckBaseTypes(TCVNBaseTypes ATypes) const
{
    const TCVNBaseType type = GetBaseType();
    if (type == btNone || !BaseTypeIn(type, ATypes))
        ReportInvalidTypes(ATypes);
}

void TCVNExprNode::CheckOfType(const String& AName) const
{
    if (const TCVNTypeDeclarationNode* type = GetTypeDeclaration(); type && !type->OfType(AName))
        ReportInvalidTypeName(AName);
}

bool TCVNExprNode::IsSameConstant(TCVNExprNode* AOther)
{
    try {
        TCVNValue own, other;
        Evaluate(nullptr, own);
        AOther->Evaluate(nullptr, other);
        TCVNTypeDeclarationNode* ownType = GetTypeDeclaration();
        TCVNTypeDeclarationNode* otherType = AOther->GetTypeDeclaration();
        if (!ownType || !otherType || own.IsUndefined() || other.IsUndefined())
            return true;
        return ValuesEqual(ownType->GetCommonType(otherType)->BaseType(), own, other);
    } catch (const std::exception&) {
        return false;
    }
}

// ---- Qualified expressions ------------------------------------------------------------------------------------------

TCVNQualifiedExprNode::TCVNQualifiedExprNode(TCVNNode* AResolver, TCVNExprNodePtr AQualifier)
    : TCVNExprNode(AResolver)
{
    SetQualifierExpr(std::move(AQualifier));
}

void TCVNQualifiedExprNode::ResolveQualifier()
{
    if (FQualifierExpr)
        FQualifierExpr->Check();
}

TCVNExprNodePtr CopyExprNode(const TCVNExprNode* ASource, TCVNNode* AUpper)
{
    if (!ASource)
        return nullptr;
    TCVNExprNodePtr copy = ASource->CreateEmpty();
    copy->Assign(*ASource);
    if (AUpper)
        copy->FUpper = AUpper;
    return copy;
}

void TCVNExprNodes::AssignCopies(const TCVNExprNodes& ASource)
{
    FreeNodes();
    CopyPosition(ASource);
    for (int32_t i = 0; i < ASource.Count(); ++i)
        AddExpr(CopyExprNode(ASource.GetExpr(i)));
}

namespace {

// A class type, or the class of a metaclass; nil for other types.
TCVNClassTypeDeclarationNode* ClassOfType(TCVNTypeDeclarationNode* AType)
{
    if (auto* metaClass = dynamic_cast<TCVNMetaClassTypeDeclarationNode*>(AType))
        return metaClass->FClassTypeDeclaration;
    return dynamic_cast<TCVNClassTypeDeclarationNode*>(AType);
}

} // namespace

bool TCVNQualifiedExprNode::IsDefaultPropertyAccess() const
{
    if (!ClassOfType(GetTypeDeclaration()))
        return false;
    const TCVNElementExprNode* element = GetElementOwner();
    return element && element->FElementExprs->Count() > 0 && !element->FElementExprs->GetExpr(0)->FIsArgument;
}

void TCVNQualifiedExprNode::ConvertToDefaultProperty()
{
    if (!IsDefaultPropertyAccess())
        return;
    TCVNElementExprNode* element = GetElementOwner();
    TCVNExprNodePtr self = element->SetQualifierExpr(nullptr);
    auto property = std::make_unique<TCVNDefaultPropertyReferenceNode>(FResolver, std::move(self));
    property->CopyPosition(*element);
    TCVNDefaultPropertyReferenceNode* added = property.get();
    element->SetQualifierExpr(std::move(property));
    added->Check();
}

void TCVNQualifiedExprNode::EmitQualifierSeparator(TCVNJavaScriptEmitter& AEmitter)
{
    if (FQualifierExpr && !dynamic_cast<TCVNWithExprReferenceNode*>(FQualifierExpr.get()))
        AEmitter.Emit(u".");
}

String TCVNQualifiedExprNode::GetText() const { return FQualifierExpr ? FQualifierExpr->GetText() + u"." : String(); }

const TCVNNode* TCVNQualifiedExprNode::GetReportNode() const
{
    if (!FQualifierExpr || dynamic_cast<TCVNWithExprReferenceNode*>(FQualifierExpr.get()))
        return this;
    return FQualifierExpr->GetReportNode();
}

TCVNNode* TCVNQualifiedExprNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNExprNode::GetNodeAt(ALine, AColumn))
        return node;
    return FQualifierExpr ? FQualifierExpr->GetNodeAt(ALine, AColumn) : nullptr;
}

TCVNNode* TCVNQualifiedExprNode::GetResolveScope() const
{
    return FQualifierExpr ? FQualifierExpr->GetTypeDeclaration() : nullptr;
}

void TCVNQualifiedExprNode::Assign(const TCVNExprNode& ASource)
{
    TCVNExprNode::Assign(ASource);
    const auto* source = dynamic_cast<const TCVNQualifiedExprNode*>(&ASource);
    if (source && source->FQualifierExpr) {
        if (!FQualifierExpr)
            SetQualifierExpr(source->FQualifierExpr->CreateEmpty());
        FQualifierExpr->Assign(*source->FQualifierExpr);
    } else
        SetQualifierExpr(nullptr);
}

TCVNInstructionOperand TCVNQualifiedExprNode::GetReferenceLocation() const
{
    return FQualifierExpr ? ioExpr : TCVNExprNode::GetReferenceLocation();
}

TCVNExprNodePtr TCVNQualifiedExprNode::SetQualifierExpr(TCVNExprNodePtr AValue)
{
    if (AValue && AValue.get() == FQualifierExpr.get()) {
        (void)AValue.release();
        return nullptr;
    }
    TCVNExprNodePtr old = std::move(FQualifierExpr);
    if (old) {
        old->FIsQualifier = false;
        old->FUpper = nullptr;
    }
    FQualifierExpr = std::move(AValue);
    if (FQualifierExpr) {
        FQualifierExpr->FIsQualifier = true;
        FQualifierExpr->FUpper = this;
    }
    return old;
}

// ---- With references ------------------------------------------------------------------------------------------------

void TCVNWithExprReferenceNode::SetWithExpr(TCVNExprNode* AExpr)
{
    FWithExpr = AExpr;
    if (AExpr)
        CopyPosition(*AExpr);
}

TCVNTypeDeclarationNode* TCVNWithExprReferenceNode::GetTypeDeclaration() const
{
    return FWithExpr ? FWithExpr->GetTypeDeclaration() : nullptr;
}

TCVNInstructionOperand TCVNWithExprReferenceNode::GetReadLocation() const
{
    return FWithExpr ? FWithExpr->GetReadLocation() : ioNone;
}

int32_t TCVNWithExprReferenceNode::GetReadStackIndex() const { return FWithExpr ? FWithExpr->GetReadStackIndex() : -1; }

TCVNInstructionOperand TCVNWithExprReferenceNode::GetWriteLocation() const
{
    return FWithExpr ? FWithExpr->GetWriteLocation() : ioNone;
}

int32_t TCVNWithExprReferenceNode::GetWriteStackIndex() const
{
    return FWithExpr ? FWithExpr->GetWriteStackIndex() : -1;
}

uint8_t TCVNWithExprReferenceNode::GetValueType() const
{
    return FWithExpr ? FWithExpr->GetValueType() : static_cast<uint8_t>(itNone);
}

int32_t TCVNWithExprReferenceNode::GetMemberIndex() const { return FWithExpr ? FWithExpr->GetMemberIndex() : -1; }

int32_t TCVNWithExprReferenceNode::GetSourceStackIndex() const
{
    return FWithExpr ? FWithExpr->GetSourceStackIndex() : -1;
}

uint8_t TCVNWithExprReferenceNode::GetOperandValueType() const
{
    return FWithExpr ? FWithExpr->GetOperandValueType() : static_cast<uint8_t>(itNone);
}

TCVNInstructionOperand TCVNWithExprReferenceNode::GetOperandLocation() const
{
    if (!FWithExpr)
        return ioNone;
    const TCVNInstructionOperand location = FWithExpr->GetOperandLocation();
    return location == ioExpr ? ioLocal : location;
}

std::unique_ptr<TCVNExprNode> TCVNWithExprReferenceNode::CreateEmpty() const
{
    return std::make_unique<TCVNWithExprReferenceNode>(FResolver);
}

void TCVNWithExprReferenceNode::Assign(const TCVNExprNode& ASource)
{
    TCVNQualifiedExprNode::Assign(ASource);
    if (const auto* source = dynamic_cast<const TCVNWithExprReferenceNode*>(&ASource))
        FWithExpr = source->FWithExpr;
}

// ---- References -----------------------------------------------------------------------------------------------------

TCVNReferenceExprNode::TCVNReferenceExprNode(TCVNNode* AResolver, TCVNExprNodePtr AQualifier)
    : TCVNQualifiedExprNode(AResolver, std::move(AQualifier)),
      FCandidateDeclarations(std::make_unique<TCVNDeclarationNodes>(nullptr))
{
}

TCVNReferenceExprNode::~TCVNReferenceExprNode()
{
    if (FListed && FDeclaration)
        FDeclaration->FReferences->Remove(this);
    FDeclaration = nullptr;
}

void TCVNReferenceExprNode::AddCandidateDeclaration(TCVNDeclarationNode* ADeclaration)
{
    if (ADeclaration)
        FCandidateDeclarations->AddDeclaration(ADeclaration);
}

void TCVNReferenceExprNode::SetIdentifier(const String& AIdentifier)
{
    if (AIdentifier == FIdentifier)
        return;
    SetDeclaration(nullptr);
    FIdentifier = AIdentifier;
}

bool TCVNReferenceExprNode::IsClassMember() const
{
    return dynamic_cast<TCVNClassVariableDeclarationNode*>(FDeclaration) ||
           dynamic_cast<TCVNClassRoutineDeclarationNode*>(FDeclaration) ||
           dynamic_cast<TCVNClassPropertyDeclarationNode*>(FDeclaration);
}

void TCVNReferenceExprNode::AfterResolve()
{
    if (!FQualifierExpr && IsClassMember())
        AddAutoSelf();
}

void TCVNReferenceExprNode::AddAutoSelf()
{
    auto self = std::make_unique<TCVNAutoSelfReferenceNode>(FResolver);
    self->SetIdentifier(u"Self");
    self->CopyPosition(*this);
    TCVNExprNode* added = self.get();
    SetQualifierExpr(std::move(self));
    added->Check();
}

void TCVNReferenceExprNode::AddSuggestions(bool AQualifiedOnly, TCVNSuggestionList& ASuggestions)
{
    if (!AQualifiedOnly || !FIsQualifier) {
        if (TCVNNode* scope = GetResolveScope())
            scope->AddReferenceExprSuggestions(this, ASuggestions);
        else if (FResolver)
            FResolver->AddReferenceExprSuggestions(this, ASuggestions);
    } else if (TCVNTypeDeclarationNode* type = GetTypeDeclaration())
        type->AddReferenceExprSuggestions(this, ASuggestions);
}

bool TCVNReferenceExprNode::IsMetaClassConstructorCall() const
{
    const auto* routine = dynamic_cast<const TCVNClassRoutineDeclarationNode*>(FDeclaration);
    return routine && routine->FMethodType == mtConstructor &&
           dynamic_cast<TCVNMetaClassTypeDeclarationNode*>(GetResolveScope()) != nullptr;
}

int32_t TCVNReferenceExprNode::GetResultIndex() const
{
    const auto* routine = dynamic_cast<const TCVNClassRoutineDeclarationNode*>(FDeclaration);
    if (!routine || routine->FMethodType != mtConstructor || IsMetaClassConstructorCall())
        return -1;
    // A constructor declares no result: Self comes right after its parameters.
    std::vector<TCVNDeclarationNode*> parameters;
    routine->GetParameterDeclarations(parameters);
    return static_cast<int32_t>(parameters.size());
}

TCVNDeclarationNode* TCVNReferenceExprNode::GetEffectiveDeclaration() const
{
    if (FTransformedPropertyDeclaration)
        return FTransformedPropertyDeclaration;
    if (FTransformedVariableDeclaration)
        return FTransformedVariableDeclaration;
    return FDeclaration;
}

TCVNDeclarationNode* TCVNReferenceExprNode::GetParameter(int32_t AIndex) const
{
    if (!FDeclaration)
        return nullptr;
    if (TCVNDeclarationNode* parameter = FDeclaration->GetParameterAt(AIndex))
        return parameter;
    if (dynamic_cast<TCVNRoutineDeclarationNode*>(FDeclaration))
        return nullptr;
    const TCVNTypeDeclarationNode* type = FDeclaration->GetTypeDeclaration();
    return type ? type->GetParameterAt(AIndex) : nullptr;
}

void TCVNReferenceExprNode::RegisterConstructorCall()
{
    // A constructor called through a class value: the class reports its abstract methods at the call.
    if (!IsMetaClassConstructorCall())
        return;
    auto* metaClass = dynamic_cast<TCVNMetaClassTypeDeclarationNode*>(GetResolveScope());
    if (auto* classType = metaClass ? dynamic_cast<TCVNClassDeclarationNode*>(metaClass->FClassTypeDeclaration) : nullptr)
        classType->CheckAbstractInstantiation(this);
}

bool TCVNReferenceExprNode::IsDefinedArgument() const
{
    if (!FIsArgument)
        return false;
    auto* list = dynamic_cast<TCVNArgumentExprNodes*>(FUpper);
    auto* call = list ? dynamic_cast<TCVNRoutineReferenceNode*>(list->FUpper) : nullptr;
    return call && dynamic_cast<TCVNBuiltInRoutineDeclarationNode*>(call->FDeclaration) &&
           SameText(call->FDeclaration->FIdentifier, u"Defined");
}

void TCVNReferenceExprNode::CheckReturnsResult()
{
    if ((FIsArgument || FIsQualifier || FIsSource || FIsInitializer) && !GetTypeDeclaration() && !IsDefinedArgument())
        Error(this, FormatMessageParams(u"The referenced %s declaration does not return a result", {FIdentifier}));
}

TCVNInstructionOperand TCVNReferenceExprNode::GetReadLocation() const
{
    const TCVNInstructionOperand location = TCVNExprNode::GetReadLocation();
    return location == ioNone && FDeclaration ? FDeclaration->GetReadLocation() : location;
}

int32_t TCVNReferenceExprNode::GetReadStackIndex() const
{
    const int32_t index = TCVNExprNode::GetReadStackIndex();
    return index < 0 && FDeclaration ? FDeclaration->GetReadStackIndex() : index;
}

namespace {

// The Self variable of the method's body; for a method without one (abstract), that of an override's body: an
// override has the same parameters, so its Self has the same slot.
TCVNDeclarationNode* SelfOf(const TCVNClassMethodDeclarationNode& AMethod, int ADepth)
{
    if (auto* body = dynamic_cast<TCVNRoutineBodyNode*>(AMethod.GetRoutineImplementation()))
        return body->FVariables->Count() > 0 ? body->FVariables->GetVariableDeclaration(0) : nullptr;
    if (ADepth >= MaxAncestorDepth)
        return nullptr;
    for (int32_t i = 0; i < AMethod.FReferences->Count(); ++i)
        if (auto* reference = dynamic_cast<TCVNClassRoutineReferenceNode*>(AMethod.FReferences->GetNode(i)))
            if (reference->FOverrideDeclaration)
                if (TCVNDeclarationNode* self = SelfOf(*reference->FOverrideDeclaration, ADepth + 1))
                    return self;
    return nullptr;
}

} // namespace

TCVNDeclarationNode* TCVNReferenceExprNode::GetSelfDeclaration() const
{
    auto* method = dynamic_cast<TCVNClassMethodDeclarationNode*>(FDeclaration);
    return method ? SelfOf(*method, 0) : nullptr;
}

TCVNInstructionOperand TCVNReferenceExprNode::GetWriteLocation() const
{
    const TCVNInstructionOperand location = TCVNExprNode::GetWriteLocation();
    return location == ioNone && FDeclaration ? FDeclaration->GetWriteLocation() : location;
}

int32_t TCVNReferenceExprNode::GetWriteStackIndex() const
{
    const int32_t index = TCVNExprNode::GetWriteStackIndex();
    return index < 0 && FDeclaration ? FDeclaration->GetWriteStackIndex() : index;
}

int32_t TCVNReferenceExprNode::GetMemberIndex() const
{
    if (!FDeclaration)
        return -1;
    return FIsTarget ? FDeclaration->GetWriteStackIndex() : FDeclaration->GetReadStackIndex();
}

bool TCVNReferenceExprNode::NeedsTemporary() const
{
    if (!TCVNExprNode::NeedsTemporary())
        return false;
    if (!FDeclaration)
        return true;
    // An instance member is read out of its object into a temporary.
    if (FDeclaration->GetReadLocation() == ioExpr)
        return true;
    // Values that live in a slot of their own: variables, parameters, global variables, constants; classes and
    // enumeration members have their global slot. An instance variable (read through its object) is no slot: it is
    // read into a temporary like any other computed operand.
    const TCVNInstructionOperand read = FDeclaration->GetReadLocation();
    if ((read != ioNone && read != ioExpr) || dynamic_cast<TCVNClassTypeDeclarationNode*>(FDeclaration) ||
        dynamic_cast<TCVNMetaClassTypeDeclarationNode*>(FDeclaration) ||
        dynamic_cast<TCVNEnumeratedTypeMemberDeclarationNode*>(FDeclaration) ||
        dynamic_cast<TCVNConstantDeclarationNode*>(FDeclaration))
        return false;
    if (auto* routine = dynamic_cast<TCVNClassRoutineDeclarationNode*>(FDeclaration))
        return routine->FMethodType == mtConstructor || routine->HasResult();
    if (dynamic_cast<TCVNRoutineDeclarationNode*>(FDeclaration) ||
        dynamic_cast<TCVNBuiltInRoutineDeclarationNode*>(FDeclaration))
        return FDeclaration->HasResult();
    return true;
}

String TCVNReferenceExprNode::GetText() const { return TCVNQualifiedExprNode::GetText() + FIdentifier; }

TCVNNode* TCVNReferenceExprNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNQualifiedExprNode::GetNodeAt(ALine, AColumn))
        return node;
    const TCVNDeclarationNode* declaration = GetEffectiveDeclaration();
    const String& name = declaration ? declaration->FIdentifier : FIdentifier;
    const int32_t length = SameText(name, u"CreateArray") ? 0 : static_cast<int32_t>(name.size());
    return ALine == FLine && AColumn >= FColumn && AColumn <= FColumn + length - 1 ? this : nullptr;
}

void TCVNReferenceExprNode::Resolve()
{
    BeforeResolve();
    if (!FDeclaration && (!FIdentifier.empty() || ResolvesWithoutIdentifier())) {
        if (TCVNNode* scope = GetResolveScope())
            scope->ResolveReferenceExpr(this);
        else if (FResolver)
            FResolver->ResolveReferenceExpr(this);
    }
    if (FDeclaration && !FDeclaration->FResolved)
        FDeclaration->Check();
}

void TCVNReferenceExprNode::Check()
{
    if (FDeclaration)
        return;
    Resolve();
    AfterResolve();
}

void TCVNReferenceExprNode::TestCheck()
{
    FTestDeclaration = true;
    Resolve();
}

void TCVNReferenceExprNode::UndoTestCheck()
{
    if (FTestDeclaration)
        SetDeclaration(nullptr);
    FTestDeclaration = false;
    FCandidateDeclarations->Clear();
}

void TCVNReferenceExprNode::ReportNotAssignable()
{
    Error(GetReportNode(), FormatMessageParams(u"A value cannot be assigned to the %s reference", {FIdentifier}));
}

void TCVNReferenceExprNode::CheckAssignable()
{
    if (FDeclaration && FDeclaration->FIsReadOnly)
        ReportNotAssignable();
}

void TCVNReferenceExprNode::Assign(const TCVNExprNode& ASource)
{
    TCVNQualifiedExprNode::Assign(ASource);
    if (const auto* source = dynamic_cast<const TCVNReferenceExprNode*>(&ASource)) {
        SetIdentifier(source->FIdentifier);
        SetDeclaration(source->FDeclaration);
    }
}

// ---- Variable references --------------------------------------------------------------------------------------------

TCVNVariableReferenceNode::~TCVNVariableReferenceNode()
{
    if (FIsGlobalExpr)
        RemoveGlobalExpr(this);
}

bool TCVNVariableReferenceNode::IsGlobalValueReference() const
{
    return dynamic_cast<TCVNClassTypeDeclarationNode*>(FDeclaration) ||
           dynamic_cast<TCVNEnumeratedTypeMemberDeclarationNode*>(FDeclaration);
}

void TCVNVariableReferenceNode::RegisterGlobalValue()
{
    if (!IsGlobalValueReference() || FIsGlobalExpr)
        return;
    FIsGlobalExpr = true;
    FGlobalExprBaseType = GetBaseType();
    if (FGlobalExprBaseType == btNone)
        FGlobalExprBaseType = dynamic_cast<TCVNClassTypeDeclarationNode*>(FDeclaration) ? btClass : btInteger;
    AddGlobalExpr(this);
}

namespace {

// An ordinary method of one of the program's classes: what the generic TMethod (a method type without parameters of
// its own) takes as a value when the method is named, as GetMethod answers it.
bool IsProgramMethod(const TCVNDeclarationNode* ADeclaration)
{
    const auto* method = dynamic_cast<const TCVNClassRoutineDeclarationNode*>(ADeclaration);
    return method && method->FMethodType == mtNormal && method->FClassTypeDeclaration &&
           method->FClassTypeDeclaration->FDeclarationType != dtExternal;
}

bool IsGenericMethodType(const TCVNTypeDeclarationNode* AType)
{
    return AType && AType->BaseType() == btMethod && !AType->GetParameterList();
}

} // namespace

bool CVNIsMethodValueFor(const TCVNTypeDeclarationNode* AType, const TCVNDeclarationNode* ADeclaration)
{
    return IsGenericMethodType(AType) && IsProgramMethod(ADeclaration);
}

void TCVNVariableReferenceNode::ResolveRoutineReference()
{
    // Routine values (a routine named where a routine type is expected) come with the routine types; here only the
    // name given to the built-in that asks whether a name is defined.
    FIsRoutineReference = false;
    // A routine named where a routine type is expected is the routine as a value: the first routine (the bound one,
    // else a candidate) whose parameters are the type's. A method of an object named where the generic TMethod is
    // expected (an OnError handler) is that method as a value.
    const TCVNTypeDeclarationNode* expected = GetExpectedType();
    const TCVNParameterDeclarationNodes* parameters =
        expected && (expected->BaseType() == btRoutine || expected->BaseType() == btMethod)
            ? expected->GetParameterList()
            : nullptr;
    const bool genericMethod = IsGenericMethodType(expected);
    if (parameters || genericMethod) {
        const auto accepts = [&](TCVNDeclarationNode* ADeclaration) {
            if (genericMethod)
                return IsProgramMethod(ADeclaration);
            auto* routine = dynamic_cast<TCVNRoutineDeclarationNode*>(ADeclaration);
            const TCVNParameterDeclarationNodes* own = routine ? routine->GetParameterList() : nullptr;
            return own && own->IsSameParameterList(*parameters, false, false);
        };
        TCVNDeclarationNode* routine = FDeclaration && accepts(FDeclaration) ? FDeclaration : nullptr;
        for (int32_t i = 0; !routine && !FDeclaration && i < FCandidateDeclarations->Count(); ++i)
            if (accepts(FCandidateDeclarations->GetDeclaration(i)))
                routine = FCandidateDeclarations->GetDeclaration(i);
        if (routine) {
            if (!FDeclaration)
                SetDeclaration(routine);
            FIsRoutineReference = true;
            return;
        }
    }
    if (IsDefinedArgument()) {
        if (!FDeclaration && FCandidateDeclarations->Count() > 0)
            SetDeclaration(FCandidateDeclarations->GetDeclaration(0));
        // A routine's name stands for the routine itself; a variable's for its value, which Defined tests.
        FIsRoutineReference = dynamic_cast<TCVNRoutineDeclarationNode*>(FDeclaration) != nullptr;
    }
}

int32_t TCVNVariableReferenceNode::GetVirtualIndex() const
{
    const auto* routine = dynamic_cast<const TCVNClassRoutineDeclarationNode*>(FDeclaration);
    return routine ? routine->FVirtualIndex : -1;
}

void TCVNVariableReferenceNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    if (ABuilder.IsIdentifier())
        SetIdentifier(ABuilder.GetTokenText());
    else
        ABuilder.ExpectedError(u"identifier");
    ABuilder.NextToken();
}

bool TCVNVariableReferenceNode::Matches(TCVNNode* ADeclaration)
{
    if (auto* property = dynamic_cast<TCVNClassPropertyDeclarationNode*>(ADeclaration)) {
        const TCVNElementExprNode* element = GetElementOwner();
        if (!element)
            return property->FIndexTypes.empty();
        // Under an element access: the property's own indexes (or an array property), else the default property
        // of the class the property's value is an instance of.
        auto* own = dynamic_cast<TCVNPropertyDeclarationNode*>(property);
        if (own && own->MatchesArguments(element->FElementExprs.get())) {
            FDefaultPropertyDeclaration = own;
            return true;
        }
        FDefaultPropertyDeclaration = CVNFindDefaultArrayPropertyOf(property, element->FElementExprs.get());
        return FDefaultPropertyDeclaration != nullptr;
    }
    if (auto* builtIn = dynamic_cast<TCVNBuiltInRoutineDeclarationNode*>(ADeclaration))
        return builtIn->MatchesArguments(nullptr);
    if (dynamic_cast<TCVNRoutineDeclarationNode*>(ADeclaration))
        return true;
    if (auto* declaration = dynamic_cast<TCVNDeclarationNode*>(ADeclaration)) {
        if (declaration->GetReadLocation() != ioNone || dynamic_cast<TCVNConstantDeclarationNode*>(declaration) ||
            dynamic_cast<TCVNClassVariableDeclarationNode*>(declaration) ||
            dynamic_cast<TCVNTypeDeclarationNode*>(declaration) ||
            dynamic_cast<TCVNEnumeratedTypeMemberDeclarationNode*>(declaration))
            return true;
        // Declarations the later node kinds add (parameters, local variables) hold values too; a routine body is
        // reached through its declaration only.
        return dynamic_cast<TCVNUnitNode*>(declaration) == nullptr &&
               dynamic_cast<TCVNProgramNode*>(declaration) == nullptr &&
               dynamic_cast<TCVNRoutineImplementationNode*>(declaration) == nullptr;
    }
    return false;
}

bool TCVNVariableReferenceNode::IsDefaultPropertyAccess() const
{
    if (!IsElementQualifier())
        return false;
    if (dynamic_cast<TCVNClassPropertyDeclarationNode*>(FDeclaration))
        return FDeclaration != FDefaultPropertyDeclaration;
    return TCVNQualifiedExprNode::IsDefaultPropertyAccess();
}

void TCVNVariableReferenceNode::AfterResolve()
{
    ResolveRoutineReference();
    TCVNReferenceExprNode::AfterResolve();
    if (FDeclaration) {
        ConvertToDefaultProperty();
        RegisterGlobalValue();
        if (!FIsRoutineReference)
            CheckReturnsResult();
        RegisterConstructorCall();
    } else if (!FIdentifier.empty())
        Error(this, FormatMessageParams(
                        u"Expected a variable, parameter, constant, property, or type reference, instead found %s",
                        {FIdentifier}));
    AllocateTemporary();
}

TCVNTypeDeclarationNode* TCVNVariableReferenceNode::GetTypeDeclaration() const
{
    if (TCVNTypeDeclarationNode* own = TCVNExprNode::GetTypeDeclaration())
        return own;
    if (!FDeclaration || FIsRoutineReference)
        return GetExpectedType();
    if (IsMetaClassConstructorCall())
        return static_cast<TCVNMetaClassTypeDeclarationNode*>(GetResolveScope())->FClassTypeDeclaration;
    if (auto* classType = dynamic_cast<TCVNClassTypeDeclarationNode*>(FDeclaration))
        return classType->GetAutoMetaClassTypeDeclaration();
    if (dynamic_cast<TCVNTypeDeclarationNode*>(FDeclaration))
        return nullptr;
    return FDeclaration->GetTypeDeclaration();
}

void TCVNVariableReferenceNode::Evaluate(TCVNExecutionContextBase* AContext, TCVNValue& AValue)
{
    AValue.Undefine();
    if (auto* constant = dynamic_cast<TCVNConstantDeclarationNode*>(FDeclaration)) {
        if (constant->FConstantExpr)
            constant->FConstantExpr->Evaluate(AContext, AValue);
    } else if (auto* member = dynamic_cast<TCVNEnumeratedTypeMemberDeclarationNode*>(FDeclaration))
        AValue.SetInteger(member->FMemberIndex);
}

void TCVNVariableReferenceNode::AssignStackIndex(int32_t AStackIndex)
{
    if (!IsGlobalValueReference())
        TCVNExprNode::AssignStackIndex(AStackIndex);
    FDeclaration->SetStackIndex(AStackIndex);
}

uint8_t TCVNVariableReferenceNode::GetResultValueType() const
{
    if (!FIsRoutineReference && IsDefinedArgument())
        return itVariant;
    return TCVNReferenceExprNode::GetResultValueType();
}

TCVNDeclarationNode* TCVNVariableReferenceNode::GetSelfDeclaration() const
{
    return FIsRoutineReference ? nullptr : TCVNReferenceExprNode::GetSelfDeclaration();
}

std::unique_ptr<TCVNExprNode> TCVNVariableReferenceNode::CreateEmpty() const
{
    return std::make_unique<TCVNVariableReferenceNode>(FResolver);
}

void TCVNVariableReferenceNode::Assign(const TCVNExprNode& ASource)
{
    TCVNReferenceExprNode::Assign(ASource);
    if (const auto* source = dynamic_cast<const TCVNVariableReferenceNode*>(&ASource)) {
        FDefaultPropertyDeclaration = source->FDefaultPropertyDeclaration;
        FIsRoutineReference = source->FIsRoutineReference;
    }
}

std::unique_ptr<TCVNExprNode> TCVNAutoSelfReferenceNode::CreateEmpty() const
{
    return std::make_unique<TCVNAutoSelfReferenceNode>(FResolver);
}

// ---- Default-property references --------------------------------------------------------------------------------

bool TCVNDefaultPropertyReferenceNode::Matches(TCVNNode* ADeclaration)
{
    auto* property = dynamic_cast<TCVNPropertyDeclarationNode*>(ADeclaration);
    const TCVNElementExprNode* element = GetElementOwner();
    return property && element && property->MatchesArguments(element->FElementExprs.get());
}

void TCVNDefaultPropertyReferenceNode::AfterResolve()
{
    TCVNReferenceExprNode::AfterResolve();
    if (FDeclaration)
        FIdentifier = FDeclaration->FIdentifier;
    else {
        const TCVNDeclarationNode* scope = dynamic_cast<TCVNDeclarationNode*>(GetResolveScope());
        const TCVNClassTypeDeclarationNode* classType =
            ClassOfType(const_cast<TCVNTypeDeclarationNode*>(dynamic_cast<const TCVNTypeDeclarationNode*>(scope)));
        const String name = classType ? classType->FIdentifier : scope ? scope->FIdentifier : String();
        Error(this, FormatMessageParams(
                        u"A default property declaration cannot be found for the %s class that matches these arguments",
                        {name}));
    }
    AllocateTemporary();
}

TCVNTypeDeclarationNode* TCVNDefaultPropertyReferenceNode::GetTypeDeclaration() const
{
    if (TCVNTypeDeclarationNode* own = TCVNExprNode::GetTypeDeclaration())
        return own;
    return FDeclaration ? FDeclaration->GetTypeDeclaration() : nullptr;
}

std::unique_ptr<TCVNExprNode> TCVNDefaultPropertyReferenceNode::CreateEmpty() const
{
    return std::make_unique<TCVNDefaultPropertyReferenceNode>(FResolver);
}

// ---- Routine references -----------------------------------------------------------------------------------------

void TCVNRoutineReferenceNode::AddArgument(TCVNExprNodePtr AArgument)
{
    AArgument->FIsArgument = true;
    AArgument->FArgumentIndex = FArgumentExprs->Count();
    FArgumentExprs->AddExpr(std::move(AArgument));
}

void TCVNRoutineReferenceNode::Check()
{
    // A call bound before its check (made by a rewrite or a test) still checks its arguments.
    const bool bound = FDeclaration != nullptr;
    TCVNReferenceExprNode::Check();
    if (!bound)
        return;
    for (int32_t i = 0; i < FArgumentExprs->Count(); ++i) {
        FArgumentExprs->GetExpr(i)->Check();
        TransformListExpr(*FArgumentExprs, i);
    }
    AllocateTemporary();
}

std::unique_ptr<TCVNExprNode> TCVNRoutineReferenceNode::CreateEmpty() const
{
    return std::make_unique<TCVNRoutineReferenceNode>(FResolver);
}

void TCVNRoutineReferenceNode::Assign(const TCVNExprNode& ASource)
{
    TCVNReferenceExprNode::Assign(ASource);
    const auto* source = dynamic_cast<const TCVNRoutineReferenceNode*>(&ASource);
    if (!source)
        return;
    FArgumentExprs->AssignCopies(*source->FArgumentExprs);
}

void TCVNRoutineReferenceNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    if (ABuilder.IsIdentifier())
        SetIdentifier(ABuilder.GetTokenText());
    else
        ABuilder.ExpectedError(u"identifier");
    ABuilder.NextToken();
    FArgumentExprs->SetPosition(ABuilder);
    if (!ABuilder.AcceptChar(u'('))
        return;
    if (!ABuilder.IsChar(u')'))
        do
            AddArgument(ABuilder.BuildExpression(FResolver));
        while (ABuilder.AcceptChar(u','));
    ABuilder.ExpectChar(u')');
}

namespace {

// The routine type of a variable-like declaration (a variable, parameter, field or property of a routine or method
// type); nil for anything else.
TCVNTypeDeclarationNode* RoutineTypeOf(const TCVNDeclarationNode* ADeclaration)
{
    if (!ADeclaration || dynamic_cast<const TCVNRoutineDeclarationNode*>(ADeclaration) ||
        dynamic_cast<const TCVNTypeDeclarationNode*>(ADeclaration) ||
        dynamic_cast<const TCVNBuiltInRoutineDeclarationNode*>(ADeclaration))
        return nullptr;
    TCVNTypeDeclarationNode* type = ADeclaration->GetTypeDeclaration();
    return type && (type->BaseType() == btRoutine || type->BaseType() == btMethod) ? type : nullptr;
}

bool IsExternalRoutine(const TCVNRoutineDeclarationNode& ARoutine)
{
    if (const auto* method = dynamic_cast<const TCVNClassRoutineDeclarationNode*>(&ARoutine))
        return CVNIsExternalMethod(*method);
    return ARoutine.FDeclarationType == dtExternal;
}

// Whether another declaration of the external method's name in its class has parameters that accept AArguments.
bool AnotherOverloadAccepts(const TCVNRoutineDeclarationNode& ARoutine, const TCVNExprNodes* AArguments)
{
    const auto* method = dynamic_cast<const TCVNClassRoutineDeclarationNode*>(&ARoutine);
    const auto* owner = method ? dynamic_cast<const TCVNClassDeclarationNode*>(method->FClassTypeDeclaration) : nullptr;
    TCVNNodes* overloads =
        owner && owner->FDeclarationsTable ? owner->FDeclarationsTable->FindNodes(ARoutine.FIdentifier) : nullptr;
    for (int32_t i = 0; overloads && i < overloads->Count(); ++i) {
        const auto* other = dynamic_cast<const TCVNRoutineDeclarationNode*>(overloads->GetNode(i));
        if (other && other != &ARoutine && other->GetParameterList() &&
            other->GetParameterList()->AcceptsArguments(AArguments))
            return true;
    }
    return false;
}

} // namespace

bool TCVNRoutineReferenceNode::Matches(TCVNNode* ADeclaration)
{
    // Built-ins test their arguments themselves (the built-in routine library).
    if (auto* builtIn = dynamic_cast<TCVNBuiltInRoutineDeclarationNode*>(ADeclaration))
        return builtIn->MatchesArguments(FArgumentExprs.get());
    auto* declaration = dynamic_cast<TCVNDeclarationNode*>(ADeclaration);
    if (!declaration)
        return false;
    if (auto* routine = dynamic_cast<TCVNRoutineDeclarationNode*>(declaration)) {
        const TCVNParameterDeclarationNodes* parameters = routine->GetParameterList();
        const bool accepted = !parameters || parameters->AcceptsArguments(FArgumentExprs.get());
        // The binding checks an external routine's arguments when it runs; of its overloads, one whose parameters
        // accept the arguments is taken (TRasterImage.Create of a file name or of a stream).
        if (IsExternalRoutine(*routine))
            return accepted || !AnotherOverloadAccepts(*routine, FArgumentExprs.get());
        return accepted;
    }
    if (dynamic_cast<TCVNTypeDeclarationNode*>(declaration))
        return true;
    if (const TCVNTypeDeclarationNode* type = RoutineTypeOf(declaration)) {
        const TCVNParameterDeclarationNodes* parameters = type->GetParameterList();
        return !parameters || parameters->AcceptsArguments(FArgumentExprs.get());
    }
    return false;
}

bool TCVNRoutineReferenceNode::IsBuiltIn(const char16_t* AName) const
{
    return dynamic_cast<const TCVNBuiltInRoutineDeclarationNode*>(FDeclaration) &&
           SameText(FDeclaration->FIdentifier, AName);
}

bool TCVNRoutineReferenceNode::IsTransform() const
{
    return IsBuiltIn(u"Inc") || IsBuiltIn(u"Dec") || IsBuiltIn(u"SetLength");
}

TCVNExprNode* TCVNRoutineReferenceNode::GetAssignTarget() const
{
    if (IsTransform() && FArgumentExprs->Count() > 0)
        return FArgumentExprs->GetExpr(0);
    return TCVNReferenceExprNode::GetAssignTarget();
}

int32_t TCVNRoutineReferenceNode::GetResultStackIndex() const
{
    if (IsTransform() && FArgumentExprs->Count() > 0)
        return FArgumentExprs->GetExpr(0)->GetWriteStackIndex();
    return TCVNReferenceExprNode::GetResultStackIndex();
}

bool TCVNRoutineReferenceNode::IsTypeCast() const
{
    return dynamic_cast<const TCVNTypeDeclarationNode*>(FDeclaration) != nullptr;
}

void TCVNRoutineReferenceNode::MarkTargetArguments()
{
    const int32_t count = FArgumentExprs->Count();
    const auto argument = [&](int32_t AIndex) { return FArgumentExprs->GetExpr(AIndex); };
    if ((IsBuiltIn(u"Inc") || IsBuiltIn(u"Dec")) && count == 2)
        argument(1)->FIsArgument = false;
    else if (IsBuiltIn(u"SetLength") && count == 2) {
        argument(1)->FIsArgument = false;
        argument(0)->FIsTarget = true;
    } else if (IsBuiltIn(u"Insert") && count > 1) {
        argument(1)->FIsArgument = false;
        argument(1)->FIsTarget = true;
    } else if (IsBuiltIn(u"Delete") && count >= 1) {
        argument(0)->FIsArgument = false;
        argument(0)->FIsTarget = true;
    } else if (IsBuiltIn(u"VarClear") && count == 1) {
        argument(0)->FIsArgument = false;
        argument(0)->FIsTarget = true;
    }
}

void TCVNArgumentExprNodes::CheckCount(int32_t AExpected) const
{
    if (Count() == AExpected)
        return;
    const String message = FormatMessageParams(u"Expected %s arguments, but instead found %s arguments",
                                               {IntToStr(AExpected), IntToStr(Count())});
    if (Count() > 0)
        Error(GetExpr(0), message);
    else
        Error(this, message);
}

String TCVNArgumentExprNodes::GetText() const
{
    String text;
    for (int32_t i = 0; i < Count(); ++i)
        text += (i ? u"; " : u"") + GetExpr(i)->GetText();
    return text;
}

void TCVNRoutineReferenceNode::CheckTypeCast()
{
    auto* type = dynamic_cast<TCVNTypeDeclarationNode*>(FDeclaration);
    if (!type)
        return;
    FArgumentExprs->CheckCount(1);
    if (FArgumentExprs->Count() != 1)
        return;
    const TCVNExprNode* argument = FArgumentExprs->GetExpr(0);
    if (!type->IsCastableFrom(argument->GetTypeDeclaration()))
        argument->ReportInvalidTypes(type->GetCastableBaseTypes());
}

void TCVNRoutineReferenceNode::AfterResolve()
{
    TCVNReferenceExprNode::AfterResolve();
    MarkTargetArguments();
    for (int32_t i = 0; i < FArgumentExprs->Count(); ++i) {
        FArgumentExprs->GetExpr(i)->Check();
        TransformListExpr(*FArgumentExprs, i);
    }
    if (FDeclaration) {
        ConvertToDefaultProperty();
        CheckTypeCast();
        CheckReturnsResult();
        RegisterConstructorCall();
    } else if (!FIdentifier.empty())
        Error(this, FormatMessageParams(
                        u"Cannot find a function, procedure, or method declaration that matches the %s reference",
                        {FIdentifier}));
    AllocateTemporary();
}

bool TCVNRoutineReferenceNode::NeedsTemporary() const
{
    if (!TCVNExprNode::NeedsTemporary())
        return false;
    if (IsTypeCast())
        return false;
    // The read accessors of native variables and properties declare no result, yet answer the value read (a
    // qualifier or an operand takes it from the temporary).
    if ((FTransformedVariableDeclaration && SameText(FIdentifier, u"__Get__Variable__")) ||
        (FTransformedPropertyDeclaration && SameText(FIdentifier, u"__Get__Property__")))
        return true;
    if (const TCVNTypeDeclarationNode* type = RoutineTypeOf(FDeclaration)) {
        const TCVNParameterDeclarationNodes* parameters = type->GetParameterList();
        return parameters && parameters->HasResult();
    }
    return TCVNReferenceExprNode::NeedsTemporary();
}

TCVNTypeDeclarationNode* TCVNRoutineReferenceNode::GetTypeDeclaration() const
{
    if (TCVNTypeDeclarationNode* own = TCVNExprNode::GetTypeDeclaration())
        return own;
    if (!FDeclaration)
        return nullptr;
    if (const auto* builtIn = dynamic_cast<const TCVNBuiltInRoutineDeclarationNode*>(FDeclaration))
        return builtIn->GetResultTypeDeclaration(FArgumentExprs.get());
    if (auto* method = dynamic_cast<const TCVNClassRoutineDeclarationNode*>(FDeclaration);
        method && CVNIsExternalMethod(*method) && FTransformedPropertyDeclaration)
        return FTransformedPropertyDeclaration->GetTypeDeclaration();
    if (FTransformedVariableDeclaration)
        return FTransformedVariableDeclaration->GetTypeDeclaration();
    if (IsMetaClassConstructorCall())
        return static_cast<TCVNMetaClassTypeDeclarationNode*>(GetResolveScope())->FClassTypeDeclaration;
    if (const TCVNTypeDeclarationNode* type = RoutineTypeOf(FDeclaration)) {
        const TCVNParameterDeclarationNodes* parameters = type->GetParameterList();
        const TCVNParameterDeclarationNode* result = parameters ? parameters->GetResultDeclaration() : nullptr;
        return result ? result->GetTypeDeclaration() : nullptr;
    }
    return FDeclaration->GetTypeDeclaration();
}

void TCVNRoutineReferenceNode::EmitArguments(TCVNJavaScriptEmitter& AEmitter, bool ALeadingSeparator)
{
    for (int32_t i = 0; i < FArgumentExprs->Count(); ++i) {
        if (i > 0 || ALeadingSeparator) {
            AEmitter.Emit(u",");
            AEmitter.EmitSpace();
        }
        FArgumentExprs->GetExpr(i)->EmitJavaScript(AEmitter);
    }
}

String TCVNRoutineReferenceNode::GetText() const
{
    String text = TCVNReferenceExprNode::GetText();
    if (FArgumentExprs->Count() > 0)
        text += u"(" + FArgumentExprs->GetText() + u")";
    return text;
}

TCVNNode* TCVNRoutineReferenceNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNReferenceExprNode::GetNodeAt(ALine, AColumn))
        return node;
    return FArgumentExprs->GetNodeAt(ALine, AColumn);
}

// ---- Method references ----------------------------------------------------------------------------------------------

void TCVNMethodReferenceNode::Build(TCVNNodeBuilder& ABuilder)
{
    if (ABuilder.IsKeyword(u"inherited")) {
        FIsInherited = true;
        ABuilder.NextToken();
    }
    TCVNRoutineReferenceNode::Build(ABuilder);
}

TCVNNode* TCVNMethodReferenceNode::GetResolveScope() const
{
    if (FIsInherited)
        if (TCVNRoutineImplementationNode* implementation = GetEnclosingRoutineImplementation())
            if (TCVNClassTypeDeclarationNode* classType = implementation->GetClassTypeDeclaration())
                return classType->GetAncestorClassTypeDeclaration();
    return TCVNRoutineReferenceNode::GetResolveScope();
}

bool TCVNMethodReferenceNode::Matches(TCVNNode* ADeclaration)
{
    auto* method = dynamic_cast<TCVNClassRoutineDeclarationNode*>(ADeclaration);
    if (!method)
        return false;
    const TCVNParameterDeclarationNodes* parameters = method->GetParameterList();
    return !parameters || parameters->AcceptsArguments(FArgumentExprs.get());
}

bool TCVNMethodReferenceNode::IsMetaClassConstructorCall() const
{
    return !FIsInherited && TCVNRoutineReferenceNode::IsMetaClassConstructorCall();
}

std::unique_ptr<TCVNExprNode> TCVNMethodReferenceNode::CreateEmpty() const
{
    return std::make_unique<TCVNMethodReferenceNode>(FResolver);
}

void TCVNMethodReferenceNode::Assign(const TCVNExprNode& ASource)
{
    TCVNRoutineReferenceNode::Assign(ASource);
    if (const auto* source = dynamic_cast<const TCVNMethodReferenceNode*>(&ASource))
        FIsInherited = source->FIsInherited;
}

std::unique_ptr<TCVNExprNode> TCVNFunctionReferenceNode::CreateEmpty() const
{
    return std::make_unique<TCVNFunctionReferenceNode>(FResolver);
}

std::unique_ptr<TCVNExprNode> TCVNMethodFunctionReferenceNode::CreateEmpty() const
{
    return std::make_unique<TCVNMethodFunctionReferenceNode>(FResolver);
}
