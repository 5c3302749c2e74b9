// The virtual machine's code for classes: the instance and class member defaults, the virtual routine table, the
// routine instruction of an abstract method, the value types and slots of fields and properties, and the built-in
// instruction classes of the root classes' methods.
#include "language/syntax/cvnclassdecl.h"

#include <utility>
#include <vector>

#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnroutineimpl.h"
#include "vm/cvnroutineinstr.h"

// Gives the virtual machine what it needs from class declarations: lists of member defaults,
// tables of virtual routines, and the value types, locations and slots of members.
// AddDefaultInstructions gathers one kind of member over the ancestor chain, and
// EmitDefaultInstructions applies it to instance members. BuildVirtualRoutineInstructions collects
// pointers that the routine bodies must have set beforehand. Properties hold no storage here and
// forward to the member their read or write clause names.
void TCVNClassDeclarationNode::AddDefaultInstructions(TCVNClassMemberType AMemberType, TCVNInstructions& AInstructions)
{
    std::vector<TCVNClassDeclarationNode*> chain;
    // The depth bound ends the walk even if the ancestor links formed a cycle.
    for (TCVNClassDeclarationNode* walk = this; walk && chain.size() < MaxAncestorDepth; walk = walk->GetAncestorClass())
        chain.push_back(walk);
    // The chain starts at this class, so the reverse walk adds the oldest ancestor's defaults
    // first: for C from B from A it holds C, B, A and the defaults come out as A, B, C.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (int32_t i = 0; i < (*it)->FMemberDeclarations->Count(); ++i) {
            TCVNDeclarationNode* member = (*it)->FMemberDeclarations->GetMemberDeclaration(i);
            TCVNClassMember* info = CVNClassMemberOf(member);
            if (!info || info->FMemberType != AMemberType)
                continue;
            if (TCVNInstructionPtr instruction = member->CreateDefaultValueInstruction())
                AInstructions.Add(std::move(instruction));
        }
}

void TCVNClassDeclarationNode::EmitDefaultInstructions()
{
    FDefaultInstructions = std::make_unique<TCVNInternalInstructions>(this);
    AddDefaultInstructions(mtInstance, *FDefaultInstructions);
}

void TCVNClassDeclarationNode::BuildVirtualRoutineInstructions()
{
    // Resetting every slot first lets the table be built again without keeping old pointers.
    FVirtualRoutineInstructions.assign(FVirtualRoutineDeclarations.size(), nullptr);
    for (size_t i = 0; i < FVirtualRoutineDeclarations.size(); ++i) {
        TCVNClassMethodDeclarationNode* method = FVirtualRoutineDeclarations[i];
        TCVNRoutineImplementationNode* implementation = method->GetRoutineImplementation();
        TCVNRoutineInstruction* instruction =
            implementation ? static_cast<TCVNRoutineInstruction*>(implementation->FInstruction) : nullptr;
        // The instruction set by the routine body wins, then the one the method declaration holds,
        // and last the abstract one. The final choice is made on demand, so no slot stays null.
        if (!instruction)
            instruction = method->FImplementationInstruction;
        FVirtualRoutineInstructions[i] = instruction ? instruction : method->GetAbstractRoutineInstruction();
    }
}

uint8_t TCVNFieldDeclarationNode::GetValueType() const
{
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    return type ? type->GetValueType() : static_cast<uint8_t>(itNone);
}

TCVNInstructionPtr TCVNFieldDeclarationNode::CreateDefaultValueInstruction()
{
    if (!FDefaultExpr)
        return nullptr;
    // A class field's default is an ordinary store, while an instance field's default uses the
    // default-member table.
    return FMemberType == mtClass ? FDefaultExpr->CreateExprInstruction(false)
                                  : FDefaultExpr->CreateDefaultMemberInstruction();
}

TCVNInstructionPtr TCVNFieldDeclarationNode::CreateInitializeInstruction()
{
    // An instance field returns null here because its default belongs to the list made for
    // instances; the true argument selects the global location.
    return FMemberType == mtClass && FDefaultExpr ? FDefaultExpr->CreateInitializeInstruction(true) : nullptr;
}

uint8_t TCVNClassMethodDeclarationNode::GetValueType() const
{
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    return type ? type->GetValueType() : static_cast<uint8_t>(itNone);
}

TCVNRoutineInstruction* TCVNClassMethodDeclarationNode::GetAbstractRoutineInstruction()
{
    // Made at the first request and owned by this node, so later requests return the same pointer
    // and virtual tables may share it while the node lives.
    if (!FAbstractRoutineInstruction)
        FAbstractRoutineInstruction = std::make_unique<TCVNRoutineInstruction>(this);
    return FAbstractRoutineInstruction.get();
}

uint8_t TCVNPropertyDeclarationNode::GetValueType() const
{
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    return type ? type->GetValueType() : static_cast<uint8_t>(itNone);
}

TCVNInstructionOperand TCVNPropertyDeclarationNode::GetReadLocation() const
{
    const TCVNClassMemberReferenceNode* reference = GetMemberReference(mrRead);
    // An unresolved read clause gives ioNone instead of a location.
    return reference && reference->FDeclaration ? reference->FDeclaration->GetReadLocation() : ioNone;
}

int32_t TCVNPropertyDeclarationNode::GetReadStackIndex() const
{
    const TCVNClassMemberReferenceNode* reference = GetMemberReference(mrRead);
    return reference ? reference->GetMemberIndex() : -1;
}

TCVNInstructionOperand TCVNPropertyDeclarationNode::GetWriteLocation() const
{
    // The read-only test comes first, so a write reference that is present is still ignored;
    // GetWriteStackIndex applies the same test to keep location and slot in step.
    if (FIsReadOnly)
        return ioNone;
    const TCVNClassMemberReferenceNode* reference = GetMemberReference(mrWrite);
    return reference && reference->FDeclaration ? reference->FDeclaration->GetWriteLocation() : ioNone;
}

int32_t TCVNPropertyDeclarationNode::GetWriteStackIndex() const
{
    if (FIsReadOnly)
        return -1;
    const TCVNClassMemberReferenceNode* reference = GetMemberReference(mrWrite);
    return reference ? reference->GetMemberIndex() : -1;
}

const char* CVNBuiltInMethodInstructionClass(const TCVNDeclarationNode* AMethod)
{
    const auto* method = dynamic_cast<const TCVNClassRoutineDeclarationNode*>(AMethod);
    // A method outside an internal class returns null even if it is called Free or ClassName, so
    // it takes the normal call path.
    if (!method || !method->FClassTypeDeclaration || method->FClassTypeDeclaration->FDeclarationType != dtInternal)
        return nullptr;
    static const std::pair<const char16_t*, const char*> methods[] = {
        {u"Free", "TCVNClassFreeInstruction"},
        {u"ClassType", "TCVNClassTypeInstruction"},
        {u"ClassName", "TCVNClassNameInstruction"},
        {u"ClassParent", "TCVNClassParentInstruction"},
        {u"PropertyCount", "TCVNPropertyCountInstruction"},
        {u"PropertyName", "TCVNPropertyNameInstruction"},
        {u"PropertyType", "TCVNPropertyTypeInstruction"},
        {u"GetProperty", "TCVNGetPropertyInstruction"},
        {u"SetProperty", "TCVNSetPropertyInstruction"},
        {u"GetMethod", "TCVNGetMethodInstruction"},
        {u"SetInstance", "TCVNSetInstanceInstruction"}};
    // Create is handled before the table because its instruction depends on the class as well as
    // on the name.
    if (SameText(method->FIdentifier, u"Create"))
        return SameText(method->FClassTypeDeclaration->FIdentifier, u"Exception") ? "TCVNExceptionClassCreateInstruction"
                                                                                 : "TCVNClassCreateInstruction";
    for (const auto& [name, instruction] : methods)
        if (SameText(method->FIdentifier, name))
            return instruction;
    return nullptr;
}
