// What the virtual machine asks of the compiler's nodes, answered from the declarations: what a property's accessors
// name, the module that serves an external property or global, a class's members by name and as the debugger lists
// them, and where a code site stands (its unit, its routine, the names traces show).
#include "language/syntax/cvnruntimenodes.h"

#include "language/app/cvnappfile.h"
#include "language/app/cvnappmodule.h"
#include "language/syntax/cvnexprnode.h"
#include "vm/cvnexeccontext.h"

// The runtime sees a global through its TCVNVariableInfo descriptor, so this override hands it the
// node's FModule. Ask it before reading FExternalData: with a module that field is the module's
// handle, and with null it is the binding's ExternalData.
ICVNExternalModule* TCVNVariableDeclarationNode::GetExternalModule() const { return FModule; }

ICVNExternalModule* TCVNClassPropertyDeclarationNode::GetExternalModule() const { return FModule; }

// Works in two steps: the accessor code picks one of the five member pointers, then the dynamic
// type of that node decides which kind of run-time member is reported.
TCVNPropertyMember TCVNClassPropertyDeclarationNode::GetAccessorMember(TCVNPropertyAccessor AAccessor) const
{
    // Stays null for an accessor the property does not declare, and for a code outside the five
    // cases.
    TCVNDeclarationNode* member = nullptr;
    switch (AAccessor) {
    case paRead:
        member = FReadMember;
        break;
    case paWrite:
        member = FWriteMember;
        break;
    case paGetter:
        member = FGetterMember;
        break;
    case paSetter:
        member = FSetterMember;
        break;
    case paValues:
        member = FValuesMember;
        break;
    }
    TCVNPropertyMember result;
    // No accessor gives a default-constructed result, which differs from pkOther: that one means a
    // member is named but is neither a variable nor a routine.
    if (!member)
        return result;
    if (auto* variable = dynamic_cast<TCVNClassVariableDeclarationNode*>(member)) {
        result.Kind = pkVariable;
        result.MemberIndex = variable->FMemberIndex;
    } else if (auto* method = dynamic_cast<TCVNClassRoutineDeclarationNode*>(member)) {
        // Tested before the plain routine because a method declaration derives from
        // TCVNRoutineDeclarationNode; in the other order a method would be reported as pkRoutine.
        result.Kind = pkMethod;
        result.Routine = method;
    } else if (auto* routine = dynamic_cast<TCVNRoutineDeclarationNode*>(member)) {
        result.Kind = pkRoutine;
        result.Routine = routine;
    } else {
        result.Kind = pkOther;
    }
    return result;
}

int32_t TCVNClassPropertyDeclarationNode::GetPropertyTypeCode() const
{
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    // An unresolved type gives code 0. The virtual GetIsReference is asked rather than
    // FIsReference, so an override that inherits the flag from the overridden property gets the
    // right form.
    return type ? BaseTypeToPropertyType(static_cast<TCVNBaseType>(type->GetBaseType()), GetIsReference()) : 0;
}

// ---- Class members --------------------------------------------------------------------------------------------------

int32_t TCVNClassTypeDeclarationNode::GetPublishedPropertyCount() const
{
    return static_cast<int32_t>(FPublishedPropertyDeclarations.size());
}

TCVNClassPropertyInfo* TCVNClassTypeDeclarationNode::GetPublishedProperty(int32_t AIndex) const
{
    // Valid indexes run from 0 to the count less one: with three published properties, -1 and 3
    // both give null.
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= FPublishedPropertyDeclarations.size())
        return nullptr;
    return FPublishedPropertyDeclarations[static_cast<size_t>(AIndex)];
}

TCVNClassPropertyInfo* TCVNClassTypeDeclarationNode::FindPublishedProperty(std::u16string_view AName) const
{
    // The lookup covers properties of any visibility, so one that is found but not published is
    // answered as null, just like an unknown name.
    auto* property = dynamic_cast<TCVNClassPropertyDeclarationNode*>(FindPropertyDeclaration(AName));
    return property && property->FIsPublished ? property : nullptr;
}

TCVNRoutineInfo* TCVNClassTypeDeclarationNode::FindRoutineInfo(std::u16string_view AName) const
{
    // The cast goes to the node class first, and the return then converts to its TCVNRoutineInfo
    // base. A name that is not found stays null throughout.
    return dynamic_cast<TCVNRoutineDeclarationNode*>(FindRoutineDeclaration(AName));
}

TCVNClassVariableInfo* TCVNClassTypeDeclarationNode::FindVariableInfo(std::u16string_view AName) const
{
    return dynamic_cast<TCVNClassVariableDeclarationNode*>(FindVariableDeclaration(AName));
}

TCVNVariableInfo* TCVNClassTypeDeclarationNode::GetDesignerInstanceVariable() const
{
    // Nil when the class's unit is not compiled.
    TCVNApplicationUnit* unit = GetSourceUnit();
    return unit ? dynamic_cast<TCVNVariableDeclarationNode*>(unit->FindDesignerInstanceVariable(FIdentifier))
                : nullptr;
}

// Appends to AMembers without clearing it, in the order GetValueMemberDeclarations delivers.
void TCVNClassTypeDeclarationNode::GetValueMembers(std::vector<TCVNValueMember>& AMembers) const
{
    std::vector<TCVNDeclarationNode*> declarations;
    GetValueMemberDeclarations(declarations);
    for (TCVNDeclarationNode* declaration : declarations) {
        TCVNValueMember member;
        member.Name = declaration->FIdentifier;
        if (auto* variable = dynamic_cast<TCVNClassVariableDeclarationNode*>(declaration)) {
            member.Variable = variable;
            member.Type = variable->FTypeDeclaration;
        } else if (auto* property = dynamic_cast<TCVNClassPropertyDeclarationNode*>(declaration)) {
            member.Property = property;
            member.Type = property->FTypeDeclaration;
            // A property with one index parameter has one entry in FIndexTypes and is marked
            // Indexed, which tells the caller that its value cannot be read without an index.
            member.Indexed = !property->FIndexTypes.empty();
        } else {
            // Other kinds of declaration are left out, so fewer members than declarations may be
            // added.
            continue;
        }
        AMembers.push_back(std::move(member));
    }
}

// ---- Where a code site stands ---------------------------------------------------------------------------------------

TCVNApplicationUnit* CVNGetSourceUnit(const TCVNCodeSite* ASite)
{
    // A null site and a site that is not a syntax node both fail the cast and give null.
    const auto* node = dynamic_cast<const TCVNNode*>(ASite);
    return node ? node->GetSourceUnit() : nullptr;
}

TCVNRoutineImplementationNode* CVNGetEnclosingRoutineImplementation(const TCVNCodeSite* ASite)
{
    const auto* node = dynamic_cast<const TCVNNode*>(ASite);
    return node ? node->GetEnclosingRoutineImplementation() : nullptr;
}

String CVNRoutineDisplayName(const TCVNRoutineImplementationNode* ARoutine)
{
    if (!ARoutine)
        return {};
    // A method Click of class TButton shows as "TButton.Click"; a routine without a class falls
    // through to its bare name.
    if (const TCVNClassTypeDeclarationNode* owner = ARoutine->GetClassTypeDeclaration())
        return owner->FIdentifier + u"." + ARoutine->FIdentifier;
    return ARoutine->FIdentifier;
}

TCVNApplicationUnit* CVNStepUnit(const TCVNExecutionContext& AContext)
{
    return CVNGetSourceUnit(AContext.StepSite());
}

bool TCVNNode::GetSiteUnit(String& AFileTypeName, String& AUnitName) const
{
    TCVNApplicationUnit* unit = GetSourceUnit();
    // On false both output strings keep what the caller had in them.
    if (!unit)
        return false;
    AFileTypeName = unit->GetFileTypeName();
    AUnitName = unit->GetName();
    return true;
}

TCVNCodeSite* TCVNNode::GetRoutineSite() const
{
    // An implementation node is its own routine site. The enclosing lookup starts above the node,
    // so without this test a routine would be answered with an outer one or with null.
    if (auto* routine = dynamic_cast<const TCVNRoutineImplementationNode*>(this))
        return const_cast<TCVNRoutineImplementationNode*>(routine);
    return GetEnclosingRoutineImplementation();
}

TCVNSiteRole TCVNRoutineImplementationNode::GetSiteRole() const
{
    // Tested first, since a destructor also has a class and would otherwise be reported as
    // srMethod.
    if (GetMethodType() == mtDestructor)
        return srDestructor;
    return GetClassTypeDeclaration() ? srMethod : srRoutine;
}

String TCVNRoutineImplementationNode::GetRoutineDisplayName() const { return CVNRoutineDisplayName(this); }

void TCVNRoutineImplementationNode::GetFrameVariables(std::vector<TCVNFrameVariable>& AVariables) const
{
    std::vector<TCVNDeclarationNode*> declarations;
    // Fills the list in frame order as GetFrameDeclarations gives it; each entry pairs a name and
    // type with the stack index its value is read from.
    GetFrameDeclarations(declarations);
    for (TCVNDeclarationNode* declaration : declarations)
        AVariables.push_back({declaration->FIdentifier, declaration->GetReadStackIndex(),
                              declaration->GetTypeDeclaration()});
}

String TCVNRoutineReferenceNode::GetRoutineDisplayName() const
{
    // Falls back in steps: class and method name, then the declaration's own name when it is no
    // method or has no class set, and last the identifier held by the reference when it is bound
    // to no declaration.
    if (const auto* method = dynamic_cast<const TCVNClassRoutineDeclarationNode*>(FDeclaration))
        if (method->FClassTypeDeclaration)
            return method->FClassTypeDeclaration->FIdentifier + u"." + method->FIdentifier;
    if (FDeclaration)
        return FDeclaration->FIdentifier;
    return FIdentifier;
}
