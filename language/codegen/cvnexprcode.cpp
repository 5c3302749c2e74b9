// The code generator of expressions: the instruction class each expression node selects from the tables (stores,
// references, initializers, operators, elements, members, calls, built-in and external calls) and makes, and what an
// instruction asks of the node it is made for (sites, operands, compile-time values, called routines, call frames).
#include <algorithm>
#include <vector>

#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"
#include "vm/cvnbuiltininstr.h"
#include "vm/cvncallinstr.h"
#include "vm/cvnexternalinstr.h"
#include "vm/cvninstrtables.h"
#include "vm/cvnroutineinstr.h"

namespace {

// The routine declaration a reference names; nil for any other node or declaration.
const TCVNRoutineDeclarationNode* CalledDeclaration(const TCVNExprNode* ANode)
{
    const auto* reference = dynamic_cast<const TCVNReferenceExprNode*>(ANode);
    // The second cast also yields nil when the reference has no declaration or names something
    // that is not a routine.
    return reference ? dynamic_cast<const TCVNRoutineDeclarationNode*>(reference->FDeclaration) : nullptr;
}

// The written arguments of a call: of a routine named with arguments or of a routine value called; nil otherwise.
const TCVNArgumentExprNodes* ArgumentsOf(const TCVNExprNode* ANode)
{
    if (const auto* value = dynamic_cast<const TCVNRoutineExprNode*>(ANode))
        return value->FArgumentExprs.get();
    if (const auto* call = dynamic_cast<const TCVNRoutineReferenceNode*>(ANode))
        return call->FArgumentExprs.get();
    return nullptr;
}

} // namespace

// An expression that forms a whole statement reports at the statement.
TCVNCodeSite* TCVNExprNode::GetInstructionSite()
{
    if (dynamic_cast<TCVNStatementNode*>(FUpper))
        return FUpper;
    return this;
}

ICVNExprSite* TCVNExprNode::GetOperandExpr(TCVNExprOperandRole ARole)
{
    // Each role is answered by the node kind that has such a child. Null tells the asking
    // instruction that this node lacks the operand.
    switch (ARole) {
    case orLeft:
    case orRight:
        if (auto* binary = dynamic_cast<TCVNBinaryExprNode*>(this))
            return ARole == orLeft ? binary->FLeftExpr.get() : binary->FRightExpr.get();
        // A unary operator keeps its operand on the right, so asking it for orLeft gives null.
        if (auto* unary = dynamic_cast<TCVNUnaryExprNode*>(this))
            return ARole == orRight ? unary->FRightExpr.get() : nullptr;
        return nullptr;
    case orQualifier:
        if (auto* qualified = dynamic_cast<TCVNQualifiedExprNode*>(this))
            return qualified->FQualifierExpr.get();
        return nullptr;
    case orArray:
    case orIndex: {
        auto* element = dynamic_cast<TCVNElementExprNode*>(this);
        if (!element || !element->FQualifierExpr || !element->FElementExprs || element->FElementExprs->Count() < 1)
            return nullptr;
        // The first index (the compiler has checked the number of indexes against the array type).
        return ARole == orArray ? element->FQualifierExpr.get() : element->FElementExprs->GetExpr(0);
    }
    case orSecondArgument: {
        auto* call = dynamic_cast<TCVNRoutineReferenceNode*>(this);
        // The second argument has index 1, so a call with one argument has none to give.
        if (!call || call->FArgumentExprs->Count() < 2)
            return nullptr;
        return call->FArgumentExprs->GetExpr(1);
    }
    case orTarget:
        return GetAssignTarget();
    }
    return nullptr;
}

// A constant's own value; for a reference to a class its Class value (an ExtClass value holding the native type data
// for an external class); for an enumeration member its ordinal; Undefined for anything else.
void TCVNExprNode::GetCompileTimeValue(TCVNValue& AValue)
{
    // Clearing the value first makes Undefined the answer on the paths below that set nothing.
    AValue = TCVNValue();
    if (dynamic_cast<TCVNConstantExprNode*>(this)) {
        Evaluate(nullptr, AValue);
    } else if (auto* reference = dynamic_cast<TCVNReferenceExprNode*>(this)) {
        if (auto* classType = dynamic_cast<TCVNClassTypeDeclarationNode*>(reference->FDeclaration)) {
            if (classType->FDeclarationType == dtExternal)
                SetExternalClassConstant(AValue, classType->FModule, classType->FExternalTypeData);
            else
                AValue.SetClass(classType);
        } else if (auto* member = dynamic_cast<TCVNEnumeratedTypeMemberDeclarationNode*>(reference->FDeclaration)) {
            AValue.SetInteger(member->FMemberIndex);
        }
    }
}

TCVNRoutineInstruction* TCVNExprNode::GetCalledRoutine() const
{
    const TCVNRoutineDeclarationNode* declaration = CalledDeclaration(this);
    // Null means that the node names no routine or that the routine has no implementation
    // instruction; BuildCallFrame has a separate path for that case.
    return declaration ? declaration->GetImplementationInstruction() : nullptr;
}

int32_t TCVNExprNode::GetCalledVirtualIndex() const
{
    const auto* reference = dynamic_cast<const TCVNReferenceExprNode*>(this);
    const auto* declaration =
        reference ? dynamic_cast<const TCVNClassRoutineDeclarationNode*>(reference->FDeclaration) : nullptr;
    // The result is -1 when the node names no class routine, so a plain routine or a variable
    // gives -1.
    return declaration ? declaration->FVirtualIndex : -1;
}

int32_t TCVNExprNode::GetArgumentCount() const
{
    const TCVNArgumentExprNodes* arguments = ArgumentsOf(this);
    return arguments ? arguments->Count() : 0;
}

ICVNExprSite* TCVNExprNode::GetArgumentExpr(int32_t AIndex)
{
    // AIndex must be below GetArgumentCount(). A node without an argument list reports a count of
    // 0 and must not be asked for an argument, since the list is used here without a test.
    return ArgumentsOf(this)->GetExpr(AIndex);
}

// The frame of a direct call: from the routine the reference's declaration names (its frame size, parameter count
// and result, and its implementation's parameters for the defaults of omitted arguments), or, for a method abstract
// where the program names it, from the declaration's parameters when AFromDeclaration asks for them.
void TCVNExprNode::BuildCallFrame(TCVNCallFrame& AFrame, bool ASelf, bool AFromDeclaration)
{
    // The frame is filled in two stages: first the counts, from the routine's instruction or else
    // from the declaration, then one store instruction per parameter.
    const TCVNRoutineDeclarationNode* declaration = CalledDeclaration(this);
    AFrame.FRoutine = declaration ? declaration->GetImplementationInstruction() : nullptr;
    std::vector<TCVNDeclarationNode*> parameters;
    int32_t parameterCount = 0; // the result included
    if (const TCVNRoutineInstruction* routine = AFrame.FRoutine) {
        // The parameter declarations serve only to find defaults for omitted arguments; the counts
        // come from the routine instruction itself.
        if (auto* implementation = dynamic_cast<TCVNRoutineImplementationNode*>(routine->FSite))
            implementation->GetParameterDeclarations(parameters);
        AFrame.FStackFrameSize = routine->FStackFrameSize;
        parameterCount = routine->FParameterCount;
        AFrame.FHasResult = routine->FHasResult;
    } else if (AFromDeclaration && declaration) {
        declaration->GetParameterDeclarations(parameters);
        parameterCount = static_cast<int32_t>(parameters.size());
        // The result is the last entry of the parameter list, so an empty list cannot hold one.
        AFrame.FHasResult = declaration->GetHasResult() && parameterCount > 0;
        AFrame.FStackFrameSize = parameterCount + (ASelf ? 1 : 0);
    } else {
        // Leaving here keeps FLaidOut as the caller set it and adds no parameters, because there
        // is nothing to derive a layout from.
        return;
    }
    AFrame.FLaidOut = true;
    // Self takes one slot after the parameters and the result. With two parameters, a result and
    // Self, parameterCount is 3, FStackFrameReserved is 4, FParameterCount is 2 and FSelfIndex is
    // 3.
    AFrame.FStackFrameReserved = parameterCount + (ASelf ? 1 : 0);
    // The frame must hold at least the reserved slots, even if the routine recorded a smaller
    // size.
    AFrame.FStackFrameSize = std::max(AFrame.FStackFrameSize, AFrame.FStackFrameReserved);
    AFrame.FParameterCount = parameterCount - (AFrame.FHasResult ? 1 : 0);
    AFrame.FSelfIndex = ASelf ? parameterCount : -1;
    const int32_t resultIndex = GetResultIndex();
    // A result index given by the node wins; otherwise the result is the last counted slot, index
    // 2 when parameterCount is 3. FHasResult tells whether there is a result at all.
    AFrame.FResultIndex = resultIndex >= 0 ? resultIndex : parameterCount - 1;
    // The clear list describes the routine's own layout, so it is borrowed only when frame size,
    // reserved slots and result all agree. An extra Self slot that the routine did not reserve,
    // for instance, breaks the match.
    if (const TCVNRoutineInstruction* routine = AFrame.FRoutine;
        routine && routine->FClearListed && !AFromDeclaration && AFrame.FStackFrameSize == routine->FStackFrameSize &&
        AFrame.FStackFrameReserved == routine->FStackFrameReserved && AFrame.FHasResult == routine->FHasResult) {
        // This pointer refers into the routine's vector, so the routine must outlive the frame and
        // its list must not change afterwards.
        AFrame.FClearSlots = routine->FClearSlots.data();
        AFrame.FClearCount = static_cast<int32_t>(routine->FClearSlots.size());
    }
    // Only a named routine's arguments go into a direct call's frame.
    const auto* call = dynamic_cast<const TCVNRoutineReferenceNode*>(this);
    const TCVNArgumentExprNodes* arguments = call ? call->FArgumentExprs.get() : nullptr;
    AFrame.FArgumentCount = arguments ? arguments->Count() : 0;
    AFrame.FParameters.reserve(static_cast<size_t>(AFrame.FParameterCount));
    // The loop stops before the result slot. With three parameters and one written argument, slot
    // 0 takes the argument and slots 1 and 2 take the declared defaults.
    for (int32_t i = 0; i < AFrame.FParameterCount; ++i) {
        TCVNInstructionPtr store;
        // A written argument takes priority over a default. It is made with false, so it is stored
        // at the result location its own node gives, not at the generic parameter location.
        if (i < AFrame.FArgumentCount)
            store = arguments->GetExpr(i)->CreateExprInstruction(false);
        else if (static_cast<size_t>(i) < parameters.size())
            store = parameters[static_cast<size_t>(i)]->CreateParameterDefaultInstruction();
        // A parameter without argument or default cannot be compiled; keep the list whole anyway.
        AFrame.FParameters.push_back(store ? std::move(store)
                                           : std::make_unique<TCVNNonOperationInstruction>(nullptr));
    }
}

// The identifier of the declaration a reference names (for an accessor call, the property or variable it was made
// from); empty for any other node.
String TCVNExprNode::GetCalledName() const
{
    const auto* reference = dynamic_cast<const TCVNReferenceExprNode*>(this);
    const TCVNDeclarationNode* declaration = reference ? reference->GetEffectiveDeclaration() : nullptr;
    return declaration ? declaration->FIdentifier : String();
}

// A call into native code: the binding data and module of the declaration the reference names, one frame slot per
// parameter (the result travels in the module's result block) or per written argument where there are more.
void TCVNExprNode::BuildExternalCall(TCVNExternalCallInstruction& AInstruction)
{
    auto* reference = dynamic_cast<TCVNReferenceExprNode*>(this);
    // The effective declaration is used because an accessor call must find the native data of the
    // property or variable, not that of the accessor.
    TCVNDeclarationNode* declaration = reference ? reference->GetEffectiveDeclaration() : nullptr;
    std::vector<TCVNDeclarationNode*> parameters;
    // For a property or a variable the list stays empty, so the slots then come from the written
    // arguments alone.
    if (auto* routine = dynamic_cast<TCVNRoutineDeclarationNode*>(declaration)) {
        routine->GetParameterDeclarations(parameters);
        if (routine->GetHasResult() && !parameters.empty())
            parameters.pop_back(); // the result travels in the module's result block, not in a frame slot
    }
    if (declaration) {
        // Each kind of declaration keeps its native data in its own field, hence one cast per
        // kind. The module comes from the common base and is set for all of them.
        if (auto* property = dynamic_cast<TCVNClassPropertyDeclarationNode*>(declaration))
            AInstruction.FExternalData = property->FExternalData;
        else if (auto* variable = dynamic_cast<TCVNVariableDeclarationNode*>(declaration))
            AInstruction.FExternalData = variable->FExternalData;
        else if (auto* routine = dynamic_cast<TCVNRoutineDeclarationNode*>(declaration))
            AInstruction.FExternalData = routine->FExternalData;
        AInstruction.FExternalModule = declaration->FModule;
    }
    auto* call = dynamic_cast<TCVNRoutineReferenceNode*>(this);
    TCVNArgumentExprNodes* arguments = call ? call->FArgumentExprs.get() : nullptr;
    AInstruction.FArgumentCount = arguments ? arguments->Count() : 0;
    // Every written argument gets its slot, even where the declaration lists fewer parameters.
    AInstruction.FParameterCount = std::max(AInstruction.FArgumentCount, static_cast<int32_t>(parameters.size()));
    // There is no slot for Self or for a result in this frame, so all three sizes are equal.
    AInstruction.FStackFrameSize = AInstruction.FStackFrameReserved = AInstruction.FParameterCount;
    AInstruction.FParameters.reserve(static_cast<size_t>(AInstruction.FParameterCount));
    // A function listed with two parameters and a result, called with one argument, has two
    // entries left after the pop. The count is max(1, 2) = 2, so slot 0 takes the argument and
    // slot 1 the default.
    for (int32_t i = 0; i < AInstruction.FParameterCount; ++i) {
        TCVNInstructionPtr store;
        // Past the written arguments the index is below parameters.size(), because the loop bound
        // is the larger of the two counts. That is why the default branch needs no range test,
        // unlike the one in BuildCallFrame.
        if (i < AInstruction.FArgumentCount)
            store = arguments->GetExpr(i)->CreateExprInstruction(true);
        else
            store = parameters[static_cast<size_t>(i)]->CreateParameterDefaultInstruction();
        // An omitted argument without a default is not compiled; its slot would stay Undefined.
        AInstruction.FParameters.push_back(store ? std::move(store)
                                                 : std::make_unique<TCVNNonOperationInstruction>(nullptr));
    }
}

TCVNRoutineInfo* TCVNExprNode::GetRootDestructor() const
{
    // Each step may find nothing, and the null then passes through to the result, so callers must
    // expect null when the unit, the application, the program or the declaration is absent.
    TCVNApplicationUnit* unit = GetSourceUnit();
    TCVNApplication* application = unit ? unit->Application() : nullptr;
    TCVNApplicationProgram* program = application ? application->MainProgram() : nullptr;
    // The class is looked up by name through the main program, not through the unit this
    // expression stands in.
    auto* root = program ? dynamic_cast<TCVNClassTypeDeclarationNode*>(program->FindDeclaration(u"TObject")) : nullptr;
    return root ? dynamic_cast<TCVNClassRoutineDeclarationNode*>(root->FindRoutineDeclaration(u"Destroy")) : nullptr;
}

// ---- Instruction selection and creation -----------------------------------------------------------------------------

namespace {

const TCVNInstructionClass& Known(const TCVNInstructionClass* AClass)
{
    // The selection methods return null when they have no instruction for a node. Turning that
    // into an error here keeps the callers free of tests, and relies on RaiseUnknownInstruction
    // not returning.
    if (!AClass)
        RaiseUnknownInstruction();
    return *AClass;
}

// An operator's operand; the internal error when it is missing.
const TCVNExprNode& Operand(const TCVNExprNodePtr& AOperand)
{
    if (!AOperand)
        RaiseUnknownInstruction();
    return *AOperand;
}

bool RoutineHasResult(const TCVNRoutineDeclarationNode& ARoutine)
{
    // Either answer is enough to treat the routine as a function when an external call is
    // classified.
    return ARoutine.GetHasResult() || ARoutine.HasResult();
}

// Gives every external instruction type a creator with the same signature, so that the table in
// CreateExternalCallInstruction can hold plain function pointers.
template <class T> TCVNInstructionPtr MakeExternal(TCVNExprNode* ANode) { return std::make_unique<T>(ANode); }

// The instruction of a method whose class runs it itself: nothing to compute at the call.
const TCVNInstructionClass StoreNonOperationClass{
    "TCVNStoreNonOperationInstruction", tiStore, {}, [](ICVNExprSite* AExpr, bool) -> TCVNInstructionPtr {
        // The flag is ignored because nothing is stored, whatever the target.
        return std::make_unique<TCVNStoreNonOperationInstruction>(AExpr);
    }};

} // namespace

const TCVNInstructionClass* TCVNExprNode::GetInstructionClass(bool AAsParameter) const
{
    // The table is keyed by value type, target and source. As a parameter the target is ioParam;
    // otherwise it is the place the node's result goes to. Node kinds with more operands replace
    // this method with their own keys.
    return InstructionTables->GetStoreInstruction(GetResultValueType(), AAsParameter ? ioParam : GetResultLocation(),
                                                  GetOperandLocation());
}

TCVNInstructionPtr TCVNExprNode::CreateExprInstruction(bool AAsParameter)
{
    // Selection and creation are separate steps: the node picks a class description, and the
    // description makes the instruction for this node.
    return Known(GetInstructionClass(AAsParameter)).Create(this);
}

TCVNInstructionPtr TCVNExprNode::CreateStoreParameterInstruction()
{
    // The value type alone picks this instruction, so the locations of the result and the operand
    // play no part.
    return Known(InstructionTables->GetStoreParameterInstruction(GetResultValueType())).Create(this);
}

TCVNInstructionOperand TCVNExprNode::GetReferenceLocation() const
{
    // A value that needs a temporary has no place of its own to refer to, so it is referenced as
    // an expression instead of at its read location.
    return NeedsTemporary() ? ioExpr : GetReadLocation();
}

const TCVNInstructionClass* TCVNExprNode::GetReferenceInstructionClass() const
{
    return InstructionTables->GetReferenceInstruction(GetReferenceLocation());
}

TCVNReferenceInstructionPtr TCVNExprNode::CreateReferenceInstruction()
{
    // References are made through CreateReference because they have their own pointer type,
    // distinct from that of ordinary instructions.
    return Known(GetReferenceInstructionClass()).CreateReference(this);
}

// An initializer node describes its target by its result type; any other node is itself the target
// and gives its own type. GetInitializeLocation must test the same flag, or type and location
// would describe different things.
uint8_t TCVNExprNode::GetInitializeValueType() const { return FIsInitializer ? GetResultValueType() : GetValueType(); }

TCVNInstructionOperand TCVNExprNode::GetInitializeLocation() const
{
    // The target is written to, so a node that is not an initializer answers with its write
    // location, not its read location.
    return FIsInitializer ? GetResultLocation() : GetWriteLocation();
}

TCVNInstructionPtr TCVNExprNode::CreateInitializeInstruction(bool AGlobal)
{
    // AGlobal replaces the location in the lookup and is also passed on to the creation. Class
    // fields ask for it with true, while parameters, variables and constants pass false.
    const TCVNInstructionClass& instructionClass = Known(
        InstructionTables->GetInitializeInstruction(GetInitializeValueType(), AGlobal ? ioGlobal : GetInitializeLocation()));
    return instructionClass.CreateInitialize(this, AGlobal);
}

TCVNInstructionPtr TCVNExprNode::CreateDefaultMemberInstruction()
{
    // The value type is the only key, as with parameter stores. Instance fields with a default
    // expression use this path.
    return Known(InstructionTables->GetDefaultMemberInstruction(GetResultValueType())).Create(this);
}

const TCVNInstructionClass* TCVNUnaryExprNode::GetInstructionClass(bool AAsParameter) const
{
    // The operand is checked before its location is read, so a missing one raises the internal
    // error.
    return InstructionTables->GetUnaryInstruction(FOperation, GetResultValueType(),
                                                  AAsParameter ? ioParam : GetResultLocation(),
                                                  Operand(FRightExpr).GetOperandLocation());
}

const TCVNInstructionClass* TCVNBinaryExprNode::GetInstructionClass(bool AAsParameter) const
{
    // Both operands are checked before the type is chosen, because the choice may read either one.
    const TCVNExprNode& left = Operand(FLeftExpr);
    const TCVNExprNode& right = Operand(FRightExpr);
    uint8_t type = GetResultValueType();
    // For these operators the result type does not tell which operation to run, so the operand
    // types decide. The range test depends on the order of the operator enumeration: the operators
    // from eoEQ to eoIS must stay together.
    if (FOperation == eoINTDIV || (FOperation >= eoEQ && FOperation <= eoIS)) {
        const uint8_t leftType = left.GetValueType(), rightType = right.GetValueType();
        // Mixed operands take the wider type when it stands on the right: Integer with Double
        // gives itDouble, Char with String gives itString. With the wider type on the left, as in
        // Double with Integer, leftType is already the right answer.
        if (leftType == itInteger && rightType == itDouble)
            type = itDouble;
        else if (leftType == itChar && rightType == itString)
            type = itString;
        else
            type = leftType;
    }
    // The type chosen above replaces the result type as the key, while the target still comes from
    // the result location.
    return InstructionTables->GetBinaryInstruction(FOperation, type, AAsParameter ? ioParam : GetResultLocation(),
                                                   left.GetOperandLocation(), right.GetOperandLocation());
}

const TCVNInstructionClass* TCVNElementExprNode::GetInstructionClass(bool AAsParameter) const
{
    // Without an array or an index there is nothing to look up, and the null becomes the internal
    // error in CreateExprInstruction.
    if (!FQualifierExpr || FElementExprs->Count() == 0)
        return nullptr;
    // The key joins the result's type and target with the qualifier's type and location and the
    // location of the first index. Further indexes do not affect the choice.
    return InstructionTables->GetElementInstruction(
        GetResultValueType(), static_cast<uint8_t>(AAsParameter ? ioParam : GetResultLocation()),
        FQualifierExpr->GetOperandValueType(), static_cast<uint8_t>(FQualifierExpr->GetOperandLocation()),
        static_cast<uint8_t>(FElementExprs->GetExpr(0)->GetOperandLocation()));
}

const TCVNInstructionClass* TCVNElementExprNode::GetReferenceInstructionClass() const
{
    const TCVNTypeDeclarationNode* type = FQualifierExpr ? FQualifierExpr->GetTypeDeclaration() : nullptr;
    // Only an array element has its own reference instruction, chosen by where the array and the
    // index are found. Other qualifier types fall back to the inherited choice.
    if (type && type->BaseType() == btArray && FElementExprs->Count() > 0)
        return InstructionTables->GetElementReferenceInstruction(
            static_cast<uint8_t>(FQualifierExpr->GetOperandLocation()),
            static_cast<uint8_t>(FElementExprs->GetExpr(0)->GetOperandLocation()));
    return TCVNQualifiedExprNode::GetReferenceInstructionClass();
}

const TCVNInstructionClass* TCVNVariableReferenceNode::GetInstructionClass(bool AAsParameter) const
{
    const TCVNInstructionOperand target = AAsParameter ? ioParam : GetResultLocation();
    // Class routines are also routine declarations, so this test must come before the general one
    // below, which would treat a method as a plain routine.
    if (auto* method = dynamic_cast<const TCVNClassRoutineDeclarationNode*>(FDeclaration)) {
        // A reference to the method yields a routine value and does not run it, so it is chosen
        // from the reference tables and the value type is not needed.
        if (FIsRoutineReference)
            return method->FIsVirtual || method->FIsOverride
                       ? InstructionTables->GetVirtualReferenceInstruction(method->FMethodType, target)
                       : InstructionTables->GetMethodReferenceInstruction(method->FMethodType, target);
        // A constructor that is not called through a class reference counts as mtNormal, so it is
        // run like an ordinary method.
        const TCVNInstructionMethodType kind =
            method->FMethodType == mtConstructor && !IsMetaClassConstructorCall() ? mtNormal : method->FMethodType;
        // An overriding method must also be dispatched at run time, since it occupies a virtual
        // slot just as the method it overrides does.
        return method->FIsVirtual || method->FIsOverride
                   ? InstructionTables->GetVirtualCallInstruction(kind, GetResultValueType(), target)
                   : InstructionTables->GetMethodCallInstruction(kind, GetResultValueType(), target);
    }
    if (dynamic_cast<const TCVNRoutineDeclarationNode*>(FDeclaration)) {
        // As with methods, naming the routine as a value must not select a call.
        if (FIsRoutineReference)
            return InstructionTables->GetRoutineReferenceInstruction(target);
        return InstructionTables->GetCallInstruction(GetResultValueType(), target);
    }
    // A field reached through a qualifier needs the object's type and location in the key. Without
    // a qualifier it is handled like any other variable by the base class.
    if (dynamic_cast<const TCVNClassVariableDeclarationNode*>(FDeclaration) && FQualifierExpr)
        return InstructionTables->GetMemberInstruction(GetResultValueType(), target,
                                                       FQualifierExpr->GetOperandValueType(),
                                                       FQualifierExpr->GetOperandLocation());
    return TCVNExprNode::GetInstructionClass(AAsParameter);
}

const TCVNInstructionClass* TCVNVariableReferenceNode::GetReferenceInstructionClass() const
{
    // This condition mirrors the one in GetInstructionClass, so that reading a field and referring
    // to it treat the qualifier alike.
    if (dynamic_cast<const TCVNClassVariableDeclarationNode*>(FDeclaration) && FQualifierExpr)
        return InstructionTables->GetMemberReferenceInstruction(FQualifierExpr->GetOperandLocation());
    return TCVNExprNode::GetReferenceInstructionClass();
}

TCVNInstructionPtr TCVNVariableReferenceNode::CreateExprInstruction(bool AAsParameter)
{
    // The special cases are tried from the most specific to the tables: built-in routine, built-in
    // method, external call. Each is skipped for a routine reference, which must not turn into a
    // call.
    if (const auto* builtIn = dynamic_cast<const TCVNBuiltInRoutineDeclarationNode*>(FDeclaration);
        builtIn && !FIsRoutineReference)
        return builtIn->CreateCallInstruction(this);
    if (!FIsRoutineReference)
        if (const char* method = CVNBuiltInMethodInstructionClass(FDeclaration))
            return CreateBuiltinInstruction(method, this);
    // This node has no argument list, so the count is 0. A null result means that the declaration
    // is not external and the tables decide.
    if (!FIsRoutineReference)
        if (TCVNInstructionPtr external = CreateExternalCallInstruction(*this, 0))
            return external;
    return TCVNReferenceExprNode::CreateExprInstruction(AAsParameter);
}

TCVNInstructionPtr TCVNRoutineReferenceNode::CreateExprInstruction(bool AAsParameter)
{
    // The order is the same as for a reference without arguments, but there is no test for a
    // routine reference here.
    if (const auto* builtIn = dynamic_cast<const TCVNBuiltInRoutineDeclarationNode*>(FDeclaration))
        return builtIn->CreateCallInstruction(this);
    // The built-in methods of TObject and Exception (Create on an object, as `inherited Create(...)`, runs on it).
    if (const char* method = CVNBuiltInMethodInstructionClass(FDeclaration))
        return CreateBuiltinInstruction(method, this);
    // The argument count is passed on because it separates plain from array properties when an
    // accessor is called.
    if (TCVNInstructionPtr external = CreateExternalCallInstruction(*this, FArgumentExprs->Count()))
        return external;
    return TCVNReferenceExprNode::CreateExprInstruction(AAsParameter);
}

const TCVNInstructionClass* TCVNRoutineReferenceNode::GetInstructionClass(bool AAsParameter) const
{
    const TCVNInstructionOperand target = AAsParameter ? ioParam : GetResultLocation();
    if (auto* method = dynamic_cast<const TCVNClassRoutineDeclarationNode*>(FDeclaration)) {
        // Methods of the language's own classes name their instruction with those classes.
        if (CVNIsInternalMethod(*method) || CVNIsExternalMethod(*method))
            return nullptr;
        // Applies the same rule as in TCVNVariableReferenceNode, so a constructor behaves alike
        // whether it is written with arguments or without.
        const TCVNInstructionMethodType kind =
            method->FMethodType == mtConstructor && !IsMetaClassConstructorCall() ? mtNormal : method->FMethodType;
        return method->FIsVirtual || method->FIsOverride
                   ? InstructionTables->GetVirtualCallInstruction(kind, GetResultValueType(), target)
                   : InstructionTables->GetMethodCallInstruction(kind, GetResultValueType(), target);
    }
    if (auto* routine = dynamic_cast<const TCVNRoutineDeclarationNode*>(FDeclaration)) {
        // An external routine has no entry in the call tables. CreateExprInstruction has already
        // tried the external instructions before it asks for this class.
        if (routine->FDeclarationType == dtExternal)
            return nullptr;
        return InstructionTables->GetCallInstruction(GetResultValueType(), target);
    }
    // Any other declaration has no call instruction, and the null raises the internal error when
    // creation is attempted.
    return nullptr;
}

const TCVNInstructionClass* TCVNMethodFunctionReferenceNode::GetInstructionClass(bool AAsParameter) const
{
    const auto* method = dynamic_cast<const TCVNClassRoutineDeclarationNode*>(FDeclaration);
    // Only class routines can be named by this node; for any other declaration there is nothing to
    // select.
    if (!method)
        return nullptr;
    // The language's own classes run their methods inside the instruction the class declares.
    if (CVNIsInternalMethod(*method))
        return &StoreNonOperationClass;
    // A constructor is taken as mtNormal without a test for a class reference, and the lookup goes
    // to the direct call table even for a virtual method.
    const TCVNInstructionMethodType kind = method->FMethodType == mtConstructor ? mtNormal : method->FMethodType;
    return InstructionTables->GetMethodCallInstruction(kind, GetResultValueType(),
                                                       AAsParameter ? ioParam : GetResultLocation());
}

std::string_view ExternalCallInstructionName(const TCVNReferenceExprNode& ANode, int32_t AArgumentCount)
{
    // The accessors of an external global variable (the rewrite names them; the program declares them external).
    if (ANode.FTransformedVariableDeclaration) {
        // An empty result stands for no external call. A rewritten variable with neither accessor
        // name ends in this block and is not tried as a method or routine below.
        if (SameText(ANode.FIdentifier, u"__Get__Variable__"))
            return "TCVNExternalGetVariableInstruction";
        if (SameText(ANode.FIdentifier, u"__Set__Variable__"))
            return "TCVNExternalSetVariableInstruction";
        return {};
    }
    // Methods are tested before routines because a class routine is a routine declaration too and
    // would otherwise be named as a plain function or procedure.
    if (auto* method = dynamic_cast<TCVNClassRoutineDeclarationNode*>(ANode.FDeclaration)) {
        if (!CVNIsExternalMethod(*method))
            return {};
        // A constructor counts as a function even when it declares no result.
        const bool function = method->FMethodType == mtConstructor || RoutineHasResult(*method);
        // A property of a native class read or written through its accessor: the accessor's name tells which (the
        // synthesized accessors of an external class declare no result of their own).
        if (ANode.FTransformedPropertyDeclaration) {
            // A read passes only indexes, so no arguments means a plain property and one or more
            // mean an array property.
            if (SameText(method->FIdentifier, u"__Get__Property__"))
                return AArgumentCount == 0 ? "TCVNExternalGetClassPropertyInstruction"
                                           : "TCVNExternalGetClassArrayPropertyInstruction";
            // A write passes the value as one argument, so an index raises the count to two:
            // Items[3] := V has two arguments and selects the array form.
            if (SameText(method->FIdentifier, u"__Set__Property__"))
                return AArgumentCount < 2 ? "TCVNExternalSetClassPropertyInstruction"
                                          : "TCVNExternalSetClassArrayPropertyInstruction";
            // An accessor with another name is judged by whether it has a result: with one it
            // reads, without one it writes. The argument limits are the same as above.
            if (function)
                return AArgumentCount == 0 ? "TCVNExternalGetClassPropertyInstruction"
                                           : "TCVNExternalGetClassArrayPropertyInstruction";
            return AArgumentCount < 2 ? "TCVNExternalSetClassPropertyInstruction"
                                      : "TCVNExternalSetClassArrayPropertyInstruction";
        }
        return function ? "TCVNExternalMethodFunctionCallInstruction" : "TCVNExternalMethodProcedureCallInstruction";
    }
    if (auto* routine = dynamic_cast<TCVNRoutineDeclarationNode*>(ANode.FDeclaration)) {
        // A routine of the program itself gives the empty name, so its call goes on to the
        // ordinary tables.
        if (routine->FDeclarationType != dtExternal)
            return {};
        return RoutineHasResult(*routine) ? "TCVNExternalFunctionCallInstruction"
                                          : "TCVNExternalProcedureCallInstruction";
    }
    return {};
}

TCVNInstructionPtr CreateExternalCallInstruction(TCVNReferenceExprNode& ANode, int32_t AArgumentCount)
{
    using TFactory = TCVNInstructionPtr (*)(TCVNExprNode*);
    // The keys must match the names returned by ExternalCallInstructionName letter for letter. A
    // new external instruction needs an entry here as well as a branch there.
    static const std::pair<std::string_view, TFactory> factories[] = {
        {"TCVNExternalGetVariableInstruction", MakeExternal<TCVNExternalGetVariableInstruction>},
        {"TCVNExternalSetVariableInstruction", MakeExternal<TCVNExternalSetVariableInstruction>},
        {"TCVNExternalGetClassPropertyInstruction", MakeExternal<TCVNExternalGetClassPropertyInstruction>},
        {"TCVNExternalGetClassArrayPropertyInstruction", MakeExternal<TCVNExternalGetClassArrayPropertyInstruction>},
        {"TCVNExternalSetClassPropertyInstruction", MakeExternal<TCVNExternalSetClassPropertyInstruction>},
        {"TCVNExternalSetClassArrayPropertyInstruction", MakeExternal<TCVNExternalSetClassArrayPropertyInstruction>},
        {"TCVNExternalMethodFunctionCallInstruction", MakeExternal<TCVNExternalMethodFunctionCallInstruction>},
        {"TCVNExternalMethodProcedureCallInstruction", MakeExternal<TCVNExternalMethodProcedureCallInstruction>},
        {"TCVNExternalFunctionCallInstruction", MakeExternal<TCVNExternalFunctionCallInstruction>},
        {"TCVNExternalProcedureCallInstruction", MakeExternal<TCVNExternalProcedureCallInstruction>},
    };
    const std::string_view name = ExternalCallInstructionName(ANode, AArgumentCount);
    // Null tells the caller that this is not an external call, and both callers then go on with
    // ordinary instruction selection.
    if (name.empty())
        return nullptr;
    // The first equal name makes the instruction for this node, which fills in its call data later
    // through the node it was made for.
    for (const auto& [className, factory] : factories)
        if (className == name)
            return factory(&ANode);
    // A name without a table entry would also give null, and the caller would then treat it like a
    // call that is not external.
    return nullptr;
}
