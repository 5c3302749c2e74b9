// The built-in routine declarations: the argument check, the result type, the instruction choice and the JavaScript
// function of each built-in routine, all read from the routine's descriptor row.
#include "language/syntax/cvnbuiltinroutines.h"

#include <cstring>
#include <string>

#include "language/syntax/cvncompilehelpers.h"
#include "language/syntax/cvnexprnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnsectiondecl.h"
#include "vm/cvnbuiltininstr.h"
#include "vm/cvninstrtables.h"

const TCVNBuiltInRoutine* FindBuiltInRoutine(std::u16string_view AName)
{
    for (const TCVNBuiltInRoutine& routine : CVNBuiltInRoutines())
        if (SameText(String(routine.Name), String(AName)))
            return &routine;
    return nullptr;
}

namespace {

const TCVNBuiltInRoutine& RoutineOf(const String& AName)
{
    const TCVNBuiltInRoutine* routine = FindBuiltInRoutine(AName);
    if (!routine)
        throw Exception(u"Internal error: unknown built-in routine " + AName);
    return *routine;
}

int32_t CountOf(const TCVNArgumentExprNodes* AArguments) { return AArguments ? AArguments->Count() : 0; }

// The argument's type, found without leaving a trace: an argument that is not checked yet is checked tentatively and
// the check undone (also when the type query fails). An argument already checked answers its type directly, so a
// later question never undoes its binding.
TCVNTypeDeclarationNode* ArgumentType(const TCVNArgumentExprNodes* AArguments, int32_t AIndex)
{
    if (!AArguments || AIndex >= AArguments->Count())
        return nullptr;
    TCVNExprNode* argument = AArguments->GetExpr(AIndex);
    if (TCVNTypeDeclarationNode* type = argument->GetTypeDeclaration())
        return type;
    struct TUndo {
        TCVNExprNode* Node;
        ~TUndo() { Node->UndoTestCheck(); }
    } undo{argument};
    try {
        argument->TestCheck();
        return argument->GetTypeDeclaration();
    } catch (const Exception&) {
        return nullptr;
    }
}

bool InCategory(char ACategory, const TCVNTypeDeclarationNode& AType)
{
    const TCVNBaseType base = AType.BaseType();
    switch (ACategory) {
    case 'N': return AType.IsNumeric();
    case 'I': return AType.IsOrdinal();
    case 'S': return AType.IsText();
    case 'B': return AType.IsBoolean();
    case 'C': return AType.IsChar();
    case 'D': return AType.IsDateTime();
    case 'R': return AType.IsNilable();
    case 'O': return AType.IsInstance();
    case 'M': return AType.IsMethod();
    case 'V': return AType.IsVariant();
    // An array that a call changes or reads: the nil constant is no array to work on.
    case 'a': return AType.IsArray() && base != btNil;
    case 'Q': return (AType.IsText() || AType.IsArray()) && base != btNil;
    case 'K': return AType.IsChar() || AType.IsBoolean();
    // SetLength sizes a String or an array variable; a Variant may hold neither.
    case 'L': return base == btString || base == btArray;
    case 'J': {
        const TCVNBaseTypes elements = AType.GetAssignableElementBaseTypes();
        return BaseTypeIn(btString, elements) || BaseTypeIn(btChar, elements);
    }
    case 'X':
    case 'T':
    case '*': return true;
    default: return false;
    }
}

// Insert(Source, Target, Index): the target's elements accept the source (an array source: its elements).
bool InsertAccepts(const TCVNTypeDeclarationNode& ASource, const TCVNTypeDeclarationNode& ATarget)
{
    if (ASource.BaseType() == btArray)
        return ATarget.IsElementAssignableFrom(ASource.GetElementTypeDeclaration());
    return ATarget.IsElementAssignableFrom(&ASource);
}

// The index of a base type in a row's instruction groups; -1 when no group takes it.
int32_t GroupOf(const char* AGroups, TCVNBaseType ABaseType)
{
    char group = 0;
    switch (ABaseType) {
    case btInteger: group = 'I'; break;
    case btDouble: group = 'D'; break;
    case btVariant: group = 'V'; break;
    case btString:
    case btChar: group = 'S'; break;
    case btArray: group = 'A'; break;
    default: return -1;
    }
    const char* at = std::strchr(AGroups, group);
    return at ? static_cast<int32_t>(at - AGroups) : -1;
}

// Class AIndex of a ";"-separated list; empty when the list is shorter.
std::string ClassAt(const char* AList, int32_t AIndex)
{
    std::string_view list = AList;
    for (int32_t i = 0; i < AIndex; ++i) {
        const size_t next = list.find(';');
        if (next == std::string_view::npos)
            return {};
        list.remove_prefix(next + 1);
    }
    return std::string(list.substr(0, list.find(';')));
}

int32_t FormCount(const TCVNBuiltInRoutine& ARoutine)
{
    return ARoutine.MaxCount < 0 ? 1 : ARoutine.MaxCount - ARoutine.MinCount + 1;
}

const TCVNArgumentExprNodes* ArgumentsOfCall(const TCVNExprNode* ACall)
{
    const auto* call = dynamic_cast<const TCVNRoutineReferenceNode*>(ACall);
    return call ? call->FArgumentExprs.get() : nullptr;
}

} // namespace

TCVNBuiltInRoutineDeclarationNode::TCVNBuiltInRoutineDeclarationNode(TCVNNode* AResolver, const String& AIdentifier)
    : TCVNSectionDeclarationNode(AResolver, dtInternal), FRoutine(&RoutineOf(AIdentifier))
{
    SetIdentifier(FRoutine->Name);
    if (FRoutine->ResultRule == brFixed || FRoutine->ResultRule == brSplit)
        FTypeReference = std::make_unique<TCVNTypeReferenceNode>(AResolver);
    if (FRoutine->ResultRule == brSplit)
        FCharTypeReference = std::make_unique<TCVNTypeReferenceNode>(AResolver);
}

TCVNBuiltInRoutineDeclarationNode::~TCVNBuiltInRoutineDeclarationNode()
{
    FCharTypeReference.reset();
    FTypeReference.reset();
}

namespace {

// Names the reference after the type name, "array of X" as a one-dimensional array of X, and binds it.
void BindResultType(TCVNTypeReferenceNode& AReference, std::u16string_view ATypeName)
{
    constexpr std::u16string_view arrayOf = u"array of ";
    if (ATypeName.starts_with(arrayOf)) {
        AReference.SetElementTypeIdentifier(String(ATypeName.substr(arrayOf.size())));
        AReference.SetDimensions(1);
        AReference.MakeArrayIdentifier();
    } else
        AReference.SetIdentifier(String(ATypeName));
    AReference.Check();
}

} // namespace

void TCVNBuiltInRoutineDeclarationNode::ResolveDeclaration()
{
    TCVNSectionDeclarationNode::ResolveDeclaration();
    if (FTypeReference)
        BindResultType(*FTypeReference, FRoutine->ResultType);
    if (FCharTypeReference)
        BindResultType(*FCharTypeReference, u"array of Char");
}

bool TCVNBuiltInRoutineDeclarationNode::MatchesArguments(const TCVNArgumentExprNodes* AArguments) const
{
    const TCVNBuiltInRoutine& routine = *FRoutine;
    if (!AArguments)
        return routine.NilList;
    const int32_t count = AArguments->Count();
    if (count < routine.MinCount || (routine.MaxCount >= 0 && count > routine.MaxCount))
        return false;
    const auto positions = static_cast<int32_t>(std::strlen(routine.Arguments));
    for (int32_t i = 0; i < count && i < positions; ++i) {
        const char category = routine.Arguments[i];
        if (category == '*')
            continue;
        const TCVNTypeDeclarationNode* type = ArgumentType(AArguments, i);
        if (!type || !InCategory(category, *type))
            return false;
    }
    if (std::strchr(routine.Arguments, 'X')) {
        const TCVNTypeDeclarationNode* source = ArgumentType(AArguments, 0);
        const TCVNTypeDeclarationNode* target = ArgumentType(AArguments, 1);
        return source && target && InsertAccepts(*source, *target);
    }
    return true;
}

bool TCVNBuiltInRoutineDeclarationNode::HasResult() const { return FRoutine->HasResult; }

TCVNTypeDeclarationNode*
TCVNBuiltInRoutineDeclarationNode::GetResultTypeDeclaration(const TCVNArgumentExprNodes* AArguments) const
{
    switch (FRoutine->ResultRule) {
    case brFixed: return FTypeReference->GetTypeDeclaration();
    case brFirst: return ArgumentType(AArguments, 0);
    case brCommon: {
        TCVNTypeDeclarationNode* first = ArgumentType(AArguments, 0);
        return first ? first->GetCommonType(ArgumentType(AArguments, 1)) : nullptr;
    }
    case brSplit:
        return CountOf(AArguments) == 1 ? FCharTypeReference->GetTypeDeclaration()
                                        : FTypeReference->GetTypeDeclaration();
    case brNone: break;
    }
    return nullptr;
}

TCVNTypeDeclarationNode* TCVNBuiltInRoutineDeclarationNode::GetTypeDeclaration() const
{
    return GetResultTypeDeclaration(nullptr);
}

std::string TCVNBuiltInRoutineDeclarationNode::GetCallInstructionClassName(const TCVNExprNode* ACall) const
{
    const TCVNBuiltInRoutine& routine = *FRoutine;
    const TCVNArgumentExprNodes* arguments = ArgumentsOfCall(ACall);
    const int32_t count = CountOf(arguments);
    const int32_t forms = FormCount(routine);
    const int32_t form = forms == 1 ? 0 : count - routine.MinCount;
    if (form < 0 || form >= forms)
        return {};
    switch (routine.InstructionRule) {
    case biCount: return ClassAt(routine.Instructions, form);
    case biType:
    case biResultType: {
        const TCVNTypeDeclarationNode* type = routine.InstructionRule == biType
                                                  ? ArgumentType(arguments, 0)
                                                  : GetResultTypeDeclaration(arguments);
        const int32_t group = type ? GroupOf(routine.Groups, type->BaseType()) : -1;
        return group < 0 ? std::string() : ClassAt(routine.Instructions, group * forms + form);
    }
    case biTransform: break;
    }
    return {};
}

const TCVNInstructionClass*
TCVNBuiltInRoutineDeclarationNode::GetTransformInstructionClass(const TCVNExprNode* ACall) const
{
    const TCVNArgumentExprNodes* arguments = ArgumentsOfCall(ACall);
    if (FRoutine->InstructionRule != biTransform || CountOf(arguments) < 1)
        return nullptr;
    const TCVNExprNode* target = arguments->GetExpr(0);
    const auto operation = static_cast<uint8_t>(FRoutine->TransformOperation);
    const uint8_t valueType = operation == 2 ? target->GetValueType() : static_cast<uint8_t>(itInteger);
    const uint8_t by = arguments->Count() > 1 ? static_cast<uint8_t>(arguments->GetExpr(1)->GetOperandLocation()) : 0;
    return InstructionTables->GetTransformInstruction(operation, valueType,
                                                      static_cast<uint8_t>(target->GetReferenceLocation()), by);
}

TCVNInstructionPtr TCVNBuiltInRoutineDeclarationNode::CreateCallInstruction(TCVNExprNode* ACall) const
{
    if (FRoutine->InstructionRule == biTransform) {
        // The transform changes the variable the call names as its target: a call node that does not hand its first
        // argument over as the target has no slot to write to.
        const TCVNArgumentExprNodes* arguments = ArgumentsOfCall(ACall);
        const TCVNInstructionClass* transform = GetTransformInstructionClass(ACall);
        if (!transform || ACall->GetAssignTarget() != arguments->GetExpr(0))
            RaiseUnknownInstruction();
        return transform->Create(ACall);
    }
    const std::string name = GetCallInstructionClassName(ACall);
    TCVNInstructionPtr instruction = name.empty() ? nullptr : CreateBuiltinInstruction(name, ACall);
    if (!instruction)
        RaiseUnknownInstruction();
    return instruction;
}

bool TCVNBuiltInRoutineDeclarationNode::IsEmitted() const
{
    // CreateMethod's function is always written: the compiler's own output calls it for method values.
    return TCVNSectionDeclarationNode::IsEmitted() || SameText(FIdentifier, u"CreateMethod");
}
