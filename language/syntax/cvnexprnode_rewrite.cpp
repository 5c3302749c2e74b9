// Expression rewriting after the check: type casts written as calls, folding of constant expressions, accessor calls
// for external global variables and class properties, and array literals as calls of CreateArray.
#include "foundation/cvnexception.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"
#include "language/syntax/cvntyperef.h"

namespace {

// Runs ARewrite on the qualifier of AExpr (when it has one) and puts the answer back as its qualifier.
template <class TRewrite> void RewriteQualifier(TCVNExprNode* AExpr, TRewrite ARewrite)
{
    auto* qualified = dynamic_cast<TCVNQualifiedExprNode*>(AExpr);
    if (!qualified || !qualified->FQualifierExpr)
        return;
    TCVNExprNodePtr qualifier = ARewrite(std::move(qualified->FQualifierExpr));
    if (qualifier) {
        qualifier->FUpper = qualified;
        qualifier->FIsQualifier = true;
    }
    qualified->FQualifierExpr = std::move(qualifier);
}

// The new node takes the old one's place in the tree: its upper node, position and roles.
void TakePlace(TCVNExprNode& ANew, const TCVNExprNode& AOld)
{
    ANew.FUpper = AOld.FUpper;
    ANew.CopyPosition(AOld);
    ANew.CopyRoles(AOld);
}

// The element expression over AExpr while its qualifier is rewritten: the element has given up its qualifier (which
// still names it as its upper node).
TCVNElementExprNode* ElementUnderRewrite(const TCVNExprNode& AExpr)
{
    if (TCVNElementExprNode* element = AExpr.GetElementOwner())
        return element;
    auto* element = AExpr.FIsQualifier ? dynamic_cast<TCVNElementExprNode*>(AExpr.FUpper) : nullptr;
    return element && !element->FQualifierExpr ? element : nullptr;
}

// The indexes of AElement (the element expression over the rewritten node) move into the call's arguments.
void MoveIndexesToArguments(TCVNElementExprNode* AElement, TCVNRoutineReferenceNode& ACall)
{
    if (!AElement)
        return;
    while (AElement->FElementExprs->Count() > 0) {
        TCVNNodePtr index = AElement->FElementExprs->Extract(0);
        auto* expr = static_cast<TCVNExprNode*>(index.release());
        ACall.AddArgument(TCVNExprNodePtr(expr));
    }
}

bool IsBrowserApplication(const TCVNExprNode& AExpr)
{
    const TCVNApplicationUnit* unit = AExpr.GetSourceUnit();
    const TCVNApplication* application = unit ? unit->Application() : nullptr;
    return application && (application->ApplicationType() == atBrowserApplication ||
                           application->ApplicationType() == atBrowserFormsApplication);
}

// When the qualifier of an element expression became a call that took the indexes, the call replaces the element
// expression.
TCVNExprNodePtr CollapseElement(TCVNExprNodePtr AExpr)
{
    auto* element = dynamic_cast<TCVNElementExprNode*>(AExpr.get());
    if (!element || !dynamic_cast<TCVNRoutineReferenceNode*>(element->FQualifierExpr.get()) ||
        element->FElementExprs->Count() > 0)
        return AExpr;
    TCVNExprNodePtr call = element->SetQualifierExpr(nullptr);
    call->FUpper = element->FUpper;
    call->FIsSource = element->FIsSource;
    call->CopyRoles(*element);
    return call;
}

} // namespace

void TransformListExpr(TCVNExprNodes& AList, int32_t AIndex)
{
    TCVNExprNodePtr expr(AList.GetExpr(AIndex));
    AList.SetNode(AIndex, nullptr);
    expr = TransformExpr(std::move(expr));
    if (expr)
        expr->FUpper = &AList;
    AList.SetNode(AIndex, expr.release());
}

TCVNExprNodePtr RewriteTypeCast(TCVNExprNodePtr AExpr)
{
    if (!AExpr)
        return AExpr;
    RewriteQualifier(AExpr.get(), [](TCVNExprNodePtr AQualifier) { return RewriteTypeCast(std::move(AQualifier)); });
    auto* call = dynamic_cast<TCVNRoutineReferenceNode*>(AExpr.get());
    auto* type = call ? dynamic_cast<TCVNTypeDeclarationNode*>(call->FDeclaration) : nullptr;
    if (!type || call->FArgumentExprs->Count() == 0)
        return AExpr;
    TCVNExprNodePtr argument(static_cast<TCVNExprNode*>(call->FArgumentExprs->Extract(0).release()));
    TakePlace(*argument, *call);
    if (argument->FIsGlobalExpr)
        argument->RemoveGlobalExpr(argument.get());
    // A literal keeps its value, read as the new type (TRUE cast to Integer is 1); one that cannot be read so is
    // no constant any more.
    if (auto* constant = dynamic_cast<TCVNConstantExprNode*>(argument.get())) {
        try {
            TCVNValue value;
            constant->Evaluate(nullptr, value);
            if (!value.IsUndefined())
                constant->SetValueText(type->BaseType(), value);
        } catch (const std::exception&) {
            constant->FText.clear();
        }
    }
    argument->FTypeReference->SetIdentifier(type->FIdentifier);
    argument->FTypeReference->SetDeclaration(type);
    if (argument->FIsGlobalExpr) {
        argument->FGlobalExprBaseType = type->BaseType();
        argument->AddGlobalExpr(argument.get());
    }
    argument->AllocateTemporary();
    return argument;
}

TCVNExprNodePtr FoldConstantExpr(TCVNExprNodePtr AExpr)
{
    if (!AExpr || dynamic_cast<TCVNConstantExprNode*>(AExpr.get()) ||
        dynamic_cast<TCVNVariableReferenceNode*>(AExpr.get()) || !AExpr->GetTypeDeclaration())
        return AExpr;
    TCVNValue value;
    try {
        AExpr->Evaluate(nullptr, value);
    } catch (const std::exception&) {
        return AExpr; // not constant: an instruction computes it (and raises at run time)
    }
    if (value.IsUndefined())
        return AExpr;
    auto constant = std::make_unique<TCVNConstantExprNode>(AExpr->FResolver);
    constant->FUpper = AExpr->FUpper;
    constant->CopyPosition(*AExpr->GetReportNode());
    constant->CopyRoles(*AExpr);
    constant->SetConstantValue(AExpr->GetBaseType(), value, AExpr->GetTypeDeclaration());
    return constant;
}

TCVNExprNodePtr RewriteExternalVariables(TCVNExprNodePtr AExpr, bool AIsTarget)
{
    if (!AExpr)
        return AExpr;
    const bool element = dynamic_cast<TCVNElementExprNode*>(AExpr.get()) != nullptr;
    RewriteQualifier(AExpr.get(), [&](TCVNExprNodePtr AQualifier) {
        return RewriteExternalVariables(std::move(AQualifier), AIsTarget && element);
    });
    if (element)
        return CollapseElement(std::move(AExpr));
    auto* reference = dynamic_cast<TCVNReferenceExprNode*>(AExpr.get());
    auto* variable = reference ? dynamic_cast<TCVNVariableDeclarationNode*>(reference->FDeclaration) : nullptr;
    if (!variable || variable->FDeclarationType != dtExternal || dynamic_cast<TCVNRoutineReferenceNode*>(reference))
        return AExpr;
    auto call = std::make_unique<TCVNRoutineReferenceNode>(reference->FResolver,
                                                           reference->SetQualifierExpr(nullptr));
    call->FTransformedVariableDeclaration = variable;
    TakePlace(*call, *reference);
    call->FConstrainedResolve = false;
    call->SetIdentifier(AIsTarget ? u"__Set__Variable__" : u"__Get__Variable__");
    if (!AIsTarget)
        call->FTemporaryStackIndex = reference->FTemporaryStackIndex;
    MoveIndexesToArguments(reference->GetElementOwner(), *call);
    if (!AIsTarget)
        call->Check();
    return call;
}

namespace {

// The accessor of a property for a direction: a class routine (an external one first when asked), else a class
// variable; nil when the property has none.
TCVNDeclarationNode* PropertyAccessor(const TCVNClassPropertyDeclarationNode& AProperty, bool AIsTarget,
                                      bool AExternalAccessors, bool& AIsRoutine)
{
    TCVNDeclarationNode* member = AIsTarget ? AProperty.FWriteMember : AProperty.FReadMember;
    auto* routine = dynamic_cast<TCVNClassRoutineDeclarationNode*>(member);
    AIsRoutine = routine && (AExternalAccessors || routine->FDeclarationType != dtExternal);
    if (AIsRoutine)
        return routine;
    return dynamic_cast<TCVNClassVariableDeclarationNode*>(member);
}

// The call of the routine value that a property's reading method gives: ACall (the property written with arguments)
// becomes a call expression whose qualifier is the reading method's call without arguments.
TCVNExprNodePtr CallPropertyValue(TCVNRoutineReferenceNode& ACall, TCVNClassPropertyDeclarationNode& AProperty,
                                  const TCVNDeclarationNode& AGetter)
{
    auto getter = std::make_unique<TCVNRoutineReferenceNode>(ACall.FResolver, ACall.SetQualifierExpr(nullptr));
    getter->FTransformedPropertyDeclaration = &AProperty;
    getter->CopyPosition(ACall);
    getter->FConstrainedResolve = false;
    getter->SetIdentifier(AGetter.FIdentifier);
    getter->FTemporaryStackIndex = ACall.FTemporaryStackIndex;
    auto call = std::make_unique<TCVNRoutineExprNode>(ACall.FResolver);
    TakePlace(*call, ACall);
    while (ACall.FArgumentExprs->Count() > 0)
        call->AddArgument(TCVNExprNodePtr(static_cast<TCVNExprNode*>(ACall.FArgumentExprs->Extract(0).release())));
    call->SetQualifierExpr(std::move(getter));
    call->Check();
    return call;
}

} // namespace

TCVNExprNodePtr RewritePropertyAccess(TCVNExprNodePtr AExpr, bool AIsTarget, bool AExternalAccessors)
{
    if (!AExpr)
        return AExpr;
    auto* element = dynamic_cast<TCVNElementExprNode*>(AExpr.get());
    RewriteQualifier(AExpr.get(), [&](TCVNExprNodePtr AQualifier) {
        return RewritePropertyAccess(std::move(AQualifier), AIsTarget && element, AExternalAccessors);
    });
    if (element) {
        // An array field stays indexed; a call that took the indexes replaces the element expression.
        auto* field = dynamic_cast<TCVNVariableReferenceNode*>(element->FQualifierExpr.get());
        const TCVNTypeDeclarationNode* fieldType = field ? field->GetTypeDeclaration() : nullptr;
        if (field && fieldType && fieldType->GetElementTypeDeclaration())
            return AExpr;
        return CollapseElement(std::move(AExpr));
    }
    auto* reference = dynamic_cast<TCVNReferenceExprNode*>(AExpr.get());
    auto* property = reference ? dynamic_cast<TCVNClassPropertyDeclarationNode*>(reference->FDeclaration) : nullptr;
    if (!property)
        return AExpr;
    bool isRoutine = false;
    TCVNDeclarationNode* accessor = PropertyAccessor(*property, AIsTarget, AExternalAccessors, isRoutine);
    if (!accessor)
        return AExpr;
    auto* oldCall = dynamic_cast<TCVNRoutineReferenceNode*>(reference);
    // A property of a routine type written with arguments (p.OnFormat(8)) calls the routine value it holds: a
    // reading method gives that value, and the arguments call it (they are no arguments of the reading method).
    if (isRoutine && !AIsTarget && property->FIndexTypes.empty() && oldCall && oldCall->FArgumentExprs->Count() > 0)
        return CallPropertyValue(*oldCall, *property, *accessor);
    TCVNExprNodePtr qualifier = reference->SetQualifierExpr(nullptr);
    std::unique_ptr<TCVNReferenceExprNode> replacement;
    if (isRoutine || dynamic_cast<TCVNRoutineReferenceNode*>(reference))
        replacement = std::make_unique<TCVNRoutineReferenceNode>(reference->FResolver, std::move(qualifier));
    else
        replacement = std::make_unique<TCVNVariableReferenceNode>(reference->FResolver, std::move(qualifier));
    replacement->FTransformedPropertyDeclaration = property;
    TakePlace(*replacement, *reference);
    replacement->FConstrainedResolve = false;
    replacement->SetIdentifier(accessor->FIdentifier);
    if (!AIsTarget || !isRoutine)
        replacement->FTemporaryStackIndex = reference->FTemporaryStackIndex;
    if (auto* call = dynamic_cast<TCVNRoutineReferenceNode*>(replacement.get())) {
        if (auto* old = dynamic_cast<TCVNRoutineReferenceNode*>(reference))
            while (old->FArgumentExprs->Count() > 0)
                call->AddArgument(
                    TCVNExprNodePtr(static_cast<TCVNExprNode*>(old->FArgumentExprs->Extract(0).release())));
        // An array property takes the indexes of the element expression over it.
        if (!property->FIndexTypes.empty())
            MoveIndexesToArguments(ElementUnderRewrite(*reference), *call);
    }
    if (!AIsTarget || !isRoutine)
        replacement->Check();
    return replacement;
}

namespace {

// A routine or method type with its parameter list (the internal TMethod has none: it is no routine type).
bool IsRoutineType(const TCVNTypeDeclarationNode* AType)
{
    return AType && (AType->BaseType() == btRoutine || AType->BaseType() == btMethod) && AType->GetParameterList();
}

// Whether a place of type AReceiving takes a routine value of type AValueType as it is: a routine or method type does,
// and so does the generic TMethod for a method value (a method-typed field or variable handed to a routine or native
// method that keeps it, as CreateTimer does).
bool TakesRoutineValue(const TCVNTypeDeclarationNode* AReceiving, const TCVNTypeDeclarationNode* AValueType)
{
    if (IsRoutineType(AReceiving))
        return true;
    return AReceiving && AReceiving->BaseType() == btMethod && !AReceiving->GetParameterList() && AValueType &&
           AValueType->BaseType() == btMethod;
}

// Whether AExpr is the argument of Assigned, which asks about the value itself (Assigned(f): is f set?).
bool IsAssignedArgument(const TCVNExprNode& AExpr)
{
    const auto* list = AExpr.FIsArgument ? dynamic_cast<const TCVNArgumentExprNodes*>(AExpr.FUpper) : nullptr;
    const auto* call = list ? dynamic_cast<const TCVNRoutineReferenceNode*>(list->FUpper) : nullptr;
    return call && dynamic_cast<const TCVNBuiltInRoutineDeclarationNode*>(call->FDeclaration) &&
           SameText(call->FDeclaration->FIdentifier, u"Assigned");
}

// Whether the routine value AExpr (of type AValueType) stands where a value of another type is wanted, so that it must
// be called.
bool IsUsedAsCall(const TCVNExprNode& AExpr, const TCVNTypeDeclarationNode* AValueType)
{
    if (const auto* call = dynamic_cast<const TCVNRoutineReferenceNode*>(&AExpr);
        call && (dynamic_cast<const TCVNRoutineDeclarationNode*>(call->FDeclaration) ||
                 dynamic_cast<const TCVNBuiltInRoutineDeclarationNode*>(call->FDeclaration)))
        return false;
    // The value that a routine expression calls stays the value (a call checked again must not call it twice).
    if (AExpr.FIsQualifier)
        return dynamic_cast<const TCVNRoutineExprNode*>(AExpr.FUpper) == nullptr;
    // A routine value written with arguments is called wherever it stands (an operand such as g(n) + 1 too).
    if (const auto* call = dynamic_cast<const TCVNRoutineReferenceNode*>(&AExpr);
        call && call->FArgumentExprs->Count() > 0)
        return true;
    if (AExpr.FIsSource) {
        const TCVNExprNode* target = AExpr.GetAssignTarget();
        return !target || !TakesRoutineValue(target->GetTypeDeclaration(), AValueType);
    }
    if (IsAssignedArgument(AExpr))
        return false;
    if (AExpr.FIsArgument || AExpr.FIsInitializer) {
        const TCVNDeclarationNode* receiving = AExpr.GetReceivingDeclaration();
        return !receiving || !TakesRoutineValue(receiving->GetTypeDeclaration(), AValueType);
    }
    if (AExpr.FIsTarget)
        return false;
    // The expression of a statement (a call statement, a condition).
    return dynamic_cast<const TCVNStatementNode*>(AExpr.FUpper) != nullptr;
}

} // namespace

TCVNExprNodePtr RewriteRoutineValues(TCVNExprNodePtr AExpr)
{
    RewriteQualifier(AExpr.get(),
                     [](TCVNExprNodePtr AQualifier) { return RewriteRoutineValues(std::move(AQualifier)); });
    auto* reference = dynamic_cast<TCVNReferenceExprNode*>(AExpr.get());
    const TCVNTypeDeclarationNode* valueType =
        reference && reference->FDeclaration ? reference->FDeclaration->GetTypeDeclaration() : nullptr;
    if (!IsRoutineType(valueType) || !IsUsedAsCall(*reference, valueType))
        return AExpr;
    auto call = std::make_unique<TCVNRoutineExprNode>(reference->FResolver);
    TakePlace(*call, *reference);
    TCVNExprNodePtr value;
    if (auto* routine = dynamic_cast<TCVNRoutineReferenceNode*>(reference)) {
        // A routine value called with arguments: the name becomes the value, the arguments the call's.
        auto variable = std::make_unique<TCVNVariableReferenceNode>(routine->FResolver,
                                                                    routine->SetQualifierExpr(nullptr));
        variable->FUpper = routine->FUpper;
        variable->CopyPosition(*routine);
        variable->FConstrainedResolve = routine->FConstrainedResolve;
        variable->FTemporaryStackIndex = routine->FTemporaryStackIndex;
        variable->SetIdentifier(routine->FIdentifier);
        while (routine->FArgumentExprs->Count() > 0)
            call->AddArgument(
                TCVNExprNodePtr(static_cast<TCVNExprNode*>(routine->FArgumentExprs->Extract(0).release())));
        AExpr.reset();
        variable->Check();
        value = std::move(variable);
    } else
        value = std::move(AExpr);
    value->FIsArgument = value->FIsSource = value->FIsTarget = value->FIsInitializer = false;
    call->SetQualifierExpr(std::move(value));
    call->Check();
    return call;
}

TCVNExprNodePtr RewriteArrayConstant(TCVNExprNodePtr AExpr)
{
    auto* constant = dynamic_cast<TCVNConstantExprNode*>(AExpr.get());
    if (!constant || constant->GetBaseType() != btArray || constant->FIsInitializer)
        return AExpr;
    auto call = std::make_unique<TCVNRoutineReferenceNode>(constant->FResolver);
    TakePlace(*call, *constant);
    call->FTemporaryStackIndex = constant->FTemporaryStackIndex;
    call->SetIdentifier(u"CreateArray");
    call->FTypeReference->Assign(*constant->FTypeReference);
    while (constant->FElementExprs->Count() > 0)
        call->AddArgument(TCVNExprNodePtr(static_cast<TCVNExprNode*>(constant->FElementExprs->Extract(0).release())));
    AExpr.reset();
    call->Check();
    return call;
}

TCVNExprNodePtr TransformExpr(TCVNExprNodePtr AExpr, bool AIsTarget, bool AInitializerOnly)
{
    if (!AExpr)
        return AExpr;
    AExpr = FoldConstantExpr(RewriteTypeCast(std::move(AExpr)));
    if (AInitializerOnly)
        return AExpr;
    if (!IsBrowserApplication(*AExpr)) {
        AExpr = RewriteExternalVariables(std::move(AExpr), AIsTarget);
        AExpr = RewritePropertyAccess(std::move(AExpr), AIsTarget, true);
    } else
        AExpr = RewritePropertyAccess(std::move(AExpr), AIsTarget, false);
    return RewriteArrayConstant(RewriteRoutineValues(std::move(AExpr)));
}

TCVNExprNodePtr TransformExpr(TCVNExprNodePtr AExpr) { return TransformExpr(std::move(AExpr), false, false); }
