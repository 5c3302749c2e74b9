// Selection tables: the position rule of every table, the examples and small tables in full, the class-name grammar
// of every filled position, and which positions each table fills (by the families' rules) with nil everywhere else.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "vm/cvninstrtables.h"
#include "tests/vm/vmtesthelpers.h"

namespace {

using vmtest::NameOf;
using vmtest::Tables;

// The words of the class-name grammar, restated here from the naming rules.
std::string TypeWord(int AType)
{
    // Indexed by the type code, so the order must follow the it constants from itNone = 0 to
    // itRoutine = 14. There is no range check; callers pass values taken from a table's axes.
    static const char* const words[] = {"None",     "Integer",     "Double", "String",   "Char",
                                        "Boolean",  "Variant",     "Array",  "Instance", "ExtInstance",
                                        "Class",    "ExtClass",    "Method", "ExtMethod", "Routine"};
    return words[AType];
}

std::string LocationWord(int ALocation)
{
    // ioExpr is spelled ExprLocal in class names, not Expr. The order follows the io constants
    // from 0 to 5.
    static const char* const words[] = {"None", "Local", "Global", "Param", "ExprLocal", "Const"};
    return words[ALocation];
}

std::string OperationWord(int AOperation)
{
    // The order follows the eo constants. Not, Positive and Negative at 1 to 3 are the unary ones;
    // the binary ones run from Add at 4 to ExclOr at 21, so the Xor operation comes last, apart
    // from And and Or.
    static const char* const words[] = {"None",  "Not",       "Positive",     "Negative",    "Add",       "Sub",
                                        "Mul",   "Div",       "IntDiv",       "Mod",         "And",       "Or",
                                        "Equal", "NotEqual",  "GreaterEqual", "GreaterThan", "LessEqual", "LessThan",
                                        "Is",    "ShiftLeft", "ShiftRight",   "ExclOr"};
    return words[AOperation];
}

// The (operation, type) pairs of the unary and binary families, restated from the family rules.
bool HasUnaryFamily(int AOperation, int AType)
{
    // Not works on Integers as well as Booleans, but has no Double form.
    if (AOperation == eoNOT)
        return AType == itInteger || AType == itBoolean || AType == itVariant;
    // The two sign operations share this rule: numbers and Variants, no Boolean.
    return AType == itInteger || AType == itDouble || AType == itVariant;
}

bool HasBinaryFamily(int AOperation, int AType)
{
    // The types that have a less or greater relation. Boolean and the reference types are left out
    // and can only be compared for equality.
    const bool ordered =
        AType == itInteger || AType == itDouble || AType == itString || AType == itChar || AType == itVariant;
    switch (AOperation) {
    case eoAND:
    case eoOR:
    case eoXOR:
        return AType == itInteger || AType == itBoolean || AType == itVariant;
    case eoSHL:
    case eoSHR:
        return AType == itInteger || AType == itVariant;
    case eoEQ:
    case eoNE:
        // Every type except ExtMethod can be tested for equality. None would pass this test too,
        // but the type axis of the binary table begins at Integer, so it does not come up.
        return AType != itExtMethod;
    case eoGE:
    case eoGT:
    case eoLE:
    case eoLT:
        return ordered;
    case eoADD:
        // Add is the one arithmetic operation with a String form; Char has none, not even for Add.
        return AType == itInteger || AType == itDouble || AType == itString || AType == itVariant;
    case eoSUB:
    case eoMUL:
    case eoDIV:
        return AType == itInteger || AType == itDouble || AType == itVariant;
    case eoINTDIV:
    case eoMOD:
        return AType == itInteger || AType == itVariant;
    case eoIS:
        // The type here is that of the tested operand, not of the Boolean answer.
        return AType == itInstance;
    default:
        return false;
    }
}

// The families' rules for which positions a table fills, restated here: a value type is any type but None and
// ExtMethod; a target is any operand; a nested operand or a source is never a Param; a call's target is any operand
// and its result is None (with no target) or a value type.
bool IsValueType(int AType) { return AType >= itInteger && AType <= itRoutine && AType != itExtMethod; }
// The comparisons rely on Local, Global, Param and Expr being consecutive codes 1 to 4, which
// shuts out None at 0 and Const at 5.
bool IsTarget(int ALocation) { return ALocation >= ioLocal && ALocation <= ioExpr; }
// Param names a slot of the frame being built for a call, so it can receive a result but is not
// read as an operand. That leaves three locations: Local, Global and Expr.
bool IsOperand(int ALocation) { return IsTarget(ALocation) && ALocation != ioParam; }
bool IsVariable(int ALocation) { return ALocation == ioLocal || ALocation == ioGlobal; }
bool IsCallResult(int AType, int ALocation)
{
    // Type and location must agree: None goes with no target, and a value type needs one. This
    // gives 1 + 13 * 4 = 53 valid pairs.
    return AType == itNone ? ALocation == ioNone : IsValueType(AType) && IsTarget(ALocation);
}

// Decides from the axis values alone whether a position should hold a class. The exhaustive test
// below compares this answer with the real tables, so a new family needs its rule here as well.
// Axes a table does not use are 0.
bool TableFills(TCVNInstructionTableId ATable, const std::array<uint8_t, CVNMaxInstructionAxes>& A)
{
    switch (ATable) {
    case tiStore:
        // 13 types, 4 targets and 2 sources make 104 filled positions. An Expr source is excluded
        // because a nested expression can write straight to its target.
        return IsValueType(A[0]) && IsTarget(A[1]) && IsVariable(A[2]);
    case tiStoreParameter:
    case tiDefaultMember:
        return IsValueType(A[0]);
    case tiInitialize:
        return IsValueType(A[0]) && IsVariable(A[1]);
    case tiReference:
    case tiMemberReference:
        return IsOperand(A[0]);
    case tiElementReference:
        return IsOperand(A[0]) && IsOperand(A[1]);
    case tiTransform:
        // SetLength always needs an amount, whereas Inc and Dec may go without one, which is then
        // coded as ioNone.
        if (A[0] == toSetLength)
            return (A[1] == itString || A[1] == itArray) && IsOperand(A[2]) && IsOperand(A[3]);
        return A[1] == itInteger && IsOperand(A[2]) && (A[3] == ioNone || IsOperand(A[3]));
    case tiUnary:
        return HasUnaryFamily(A[0], A[1]) && IsTarget(A[2]) && IsOperand(A[3]);
    case tiBinary:
        return HasBinaryFamily(A[0], A[1]) && IsTarget(A[2]) && IsOperand(A[3]) && IsOperand(A[4]);
    case tiElement:
        // Any value of an array (an external method too); a Char or String of a string.
        return (A[2] == itArray ? A[0] >= itInteger && A[0] <= itRoutine
                                : A[2] == itString && (A[0] == itChar || A[0] == itString)) &&
               IsTarget(A[1]) && IsOperand(A[3]) && IsOperand(A[4]);
    case tiMember:
        // A member may be of type ExtMethod, which IsValueType would refuse, so the range is
        // written out here. The object's own type is always Instance.
        return A[0] >= itInteger && A[0] <= itRoutine && IsTarget(A[1]) && A[2] == itInstance && IsOperand(A[3]);
    case tiRoutineReference:
        return IsTarget(A[0]);
    case tiMethodReference:
    case tiVirtualReference:
        // Four method kinds pass, from 0 for an ordinary method up to mtStatic = 3. The target
        // axis also has a place for None, which IsTarget leaves empty.
        return A[0] <= mtStatic && IsTarget(A[1]);
    case tiCall:
    case tiReferenceCall:
    case tiMethodReferenceCall:
        return IsCallResult(A[0], A[1]);
    case tiMethodCall:
    case tiVirtualCall:
        // A constructor yields an instance, a destructor nothing.
        if (A[0] == mtConstructor)
            return A[1] == itInstance && IsTarget(A[2]);
        // A destructor has a single valid combination, None without a target, so for this kind the
        // table holds one class.
        if (A[0] == mtDestructor)
            return A[1] == itNone && A[2] == ioNone;
        return IsCallResult(A[1], A[2]);
    }
    // Reached for a table id that has no rule above; such a table is expected to be empty.
    return false;
}

TEST(CVNInstructionTables, PositionsFollowThePositionRule)
{
    // The formulas as written for the tables, against the generic axis arithmetic.
    struct Case {
        TCVNInstructionTableId Table;
        // Entries with fewer than five axes are padded with zeros by aggregate initialization.
        // AxesOf must return zeros for unused axes too, or the comparison of whole arrays below
        // would fail.
        std::array<uint8_t, 5> Axes;
        int32_t Position;
    };
    // Each axis counts from its own lowest value, and the last axis varies fastest. For the store
    // entry, Routine 14, Expr 4 and Const 5 each lose 1, giving 20 * 13 + 5 * 3 + 4 = 279. In the
    // element entry the container axis begins at String = 3, so Array 7 becomes 4. An axis that
    // may be None begins at 0 and loses nothing, as with the amount of a transform.
    const Case cases[] = {
        {tiStore, {itRoutine, ioExpr, ioConst}, 20 * 13 + 5 * 3 + 4},
        {tiInitialize, {itMethod, ioGlobal}, 2 * 11 + 1},
        {tiElementReference, {ioExpr, ioGlobal}, 4 * 3 + 1},
        {tiTransform, {toSetLength, itArray, ioExpr, ioGlobal}, 280 * 2 + 20 * 6 + 5 * 3 + 2},
        {tiUnary, {eoNEG, itVariant, ioParam, ioExpr}, 96 * 2 + 16 * 5 + 4 * 2 + 3},
        {tiBinary, {eoXOR, itRoutine, ioExpr, ioGlobal, ioExpr}, 896 * 17 + 64 * 13 + 16 * 3 + 4 * 1 + 3},
        {tiElement, {itChar, ioParam, itArray, ioGlobal, ioExpr}, 320 * 3 + 80 * 2 + 16 * 4 + 4 * 1 + 3},
        {tiMember, {itExtMethod, ioGlobal, itInstance, ioExpr}, 16 * 12 + 4 * 1 + 3},
        {tiCall, {itRoutine, ioExpr}, 5 * 14 + 4},
        {tiMethodCall, {mtStatic, itNone, ioNone}, 75 * 3},
        {tiVirtualReference, {mtDestructor, ioParam}, 5 * 2 + 3},
        {tiDefaultMember, {itRoutine}, 13},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TCVNInstructionTables::Position(c.Table, c.Axes), c.Position) << int(c.Table);
        // The reverse direction is checked on the same data, since the exhaustive test below
        // relies on AxesOf to name positions.
        EXPECT_EQ(TCVNInstructionTables::AxesOf(c.Table, c.Position), c.Axes) << int(c.Table);
    }
    // The tables lie one after the other in the common store, which holds exactly their positions.
    int32_t total = 0;
    for (int t = 0; t < CVNInstructionTableCount; ++t) {
        const TCVNInstructionTableShape& shape = TCVNInstructionTables::Shape(TCVNInstructionTableId(t));
        // Each table has to begin where the previous one ended; a gap or an overlap shows up at
        // the first table that is out of place.
        EXPECT_EQ(shape.Offset, total) << shape.Name;
        total += shape.Size;
    }
    EXPECT_EQ(total, TCVNInstructionTables::PositionCount);
}

TEST(CVNInstructionTables, ExamplesAndSmallTables)
{
    // The arguments are type, target, source, and the name lists them in the same order. The
    // binary and unary lookups below take the operation first, while their names begin with the
    // target.
    EXPECT_EQ(NameOf(Tables().GetStoreInstruction(itInteger, ioParam, ioGlobal)),
              "TCVNIntegerStoreParamFromGlobalInstruction");
    EXPECT_EQ(NameOf(Tables().GetStoreInstruction(itDouble, ioParam, ioGlobal)),
              "TCVNDoubleStoreParamFromGlobalInstruction");
    EXPECT_EQ(NameOf(Tables().GetStoreInstruction(itArray, ioExpr, ioLocal)),
              "TCVNArrayStoreExprLocalFromLocalInstruction");
    EXPECT_EQ(NameOf(Tables().GetInitializeInstruction(itRoutine, ioGlobal)), "TCVNRoutineInitializeGlobalInstruction");
    EXPECT_EQ(NameOf(Tables().GetElementReferenceInstruction(ioExpr, ioGlobal)),
              "TCVNExprLocalArrayReferenceGlobalElementInstruction");
    EXPECT_EQ(NameOf(Tables().GetBinaryInstruction(eoADD, itString, ioLocal, ioLocal, ioLocal)),
              "TCVNLocalStringLocalAddLocalInstruction");
    EXPECT_EQ(NameOf(Tables().GetBinaryInstruction(eoMOD, itVariant, ioExpr, ioExpr, ioExpr)),
              "TCVNExprLocalVariantExprLocalModExprLocalInstruction");
    EXPECT_EQ(NameOf(Tables().GetBinaryInstruction(eoDIV, itDouble, ioParam, ioGlobal, ioExpr)),
              "TCVNParamDoubleGlobalDivExprLocalInstruction");
    struct BinaryExample {
        // The fields are in the order of the lookup's arguments. The name reads target, type,
        // left, operation, right, so mixing up left and right or target and left changes it.
        uint8_t Operation, Type, Target, Left, Right;
        const char* Name;
    };
    const BinaryExample binaryExamples[] = {
        {eoLT, itInteger, ioGlobal, ioLocal, ioExpr, "TCVNGlobalIntegerLocalLessThanExprLocalInstruction"},
        {eoAND, itInteger, ioParam, ioGlobal, ioExpr, "TCVNParamIntegerGlobalAndExprLocalInstruction"},
        {eoOR, itBoolean, ioLocal, ioExpr, ioGlobal, "TCVNLocalBooleanExprLocalOrGlobalInstruction"},
        {eoLT, itString, ioParam, ioGlobal, ioExpr, "TCVNParamStringGlobalLessThanExprLocalInstruction"},
        {eoGE, itVariant, ioExpr, ioExpr, ioExpr, "TCVNExprLocalVariantExprLocalGreaterEqualExprLocalInstruction"},
        {eoNE, itClass, ioGlobal, ioExpr, ioLocal, "TCVNGlobalClassExprLocalNotEqualLocalInstruction"},
        {eoEQ, itExtClass, ioParam, ioLocal, ioGlobal, "TCVNParamExtClassLocalEqualGlobalInstruction"},
        {eoSHR, itInteger, ioParam, ioExpr, ioGlobal, "TCVNParamIntegerExprLocalShiftRightGlobalInstruction"},
        {eoXOR, itBoolean, ioGlobal, ioExpr, ioGlobal, "TCVNGlobalBooleanExprLocalExclOrGlobalInstruction"},
    };
    for (const BinaryExample& e : binaryExamples)
        EXPECT_EQ(NameOf(Tables().GetBinaryInstruction(e.Operation, e.Type, e.Target, e.Left, e.Right)), e.Name);
    EXPECT_EQ(NameOf(Tables().GetUnaryInstruction(eoNEG, itDouble, ioParam, ioExpr)),
              "TCVNParamDoubleNegativeExprLocalInstruction");
    // With ioNone as the amount the name ends after Dec; with a location, as in the next check, By
    // and that location follow.
    EXPECT_EQ(NameOf(Tables().GetTransformInstruction(toDec, itInteger, ioExpr, ioNone)),
              "TCVNIntegerExprLocalDecInstruction");
    EXPECT_EQ(NameOf(Tables().GetTransformInstruction(toInc, itInteger, ioGlobal, ioExpr)),
              "TCVNIntegerGlobalIncByExprLocalInstruction");
    EXPECT_EQ(NameOf(Tables().GetTransformInstruction(toSetLength, itArray, ioExpr, ioLocal)),
              "TCVNArrayExprLocalSetLengthByLocalInstruction");

    // The names are joined into one string so that a missing, extra or misplaced class changes the
    // result as a whole. An empty position adds the word nil, as at ExtMethod between Method and
    // Routine.
    std::string parameters;
    for (int type = itInteger; type <= itRoutine; ++type)
        parameters += NameOf(Tables().GetStoreParameterInstruction(uint8_t(type))) + " ";
    EXPECT_EQ(parameters,
              "TCVNIntegerStoreParameterInstruction TCVNDoubleStoreParameterInstruction "
              "TCVNStringStoreParameterInstruction TCVNCharStoreParameterInstruction "
              "TCVNBooleanStoreParameterInstruction TCVNVariantStoreParameterInstruction "
              "TCVNArrayStoreParameterInstruction TCVNInstanceStoreParameterInstruction "
              "TCVNExtInstanceStoreParameterInstruction TCVNClassStoreParameterInstruction "
              "TCVNExtClassStoreParameterInstruction TCVNMethodStoreParameterInstruction nil "
              "TCVNRoutineStoreParameterInstruction ");

    std::string references, members, elements;
    // Param lies between Global and Expr, so the loop visits it too and its nil appears third of
    // four in each list.
    for (int location = ioLocal; location <= ioExpr; ++location) {
        references += NameOf(Tables().GetReferenceInstruction(uint8_t(location))) + " ";
        members += NameOf(Tables().GetMemberReferenceInstruction(uint8_t(location))) + " ";
        for (int index = ioLocal; index <= ioExpr; ++index)
            elements += NameOf(Tables().GetElementReferenceInstruction(uint8_t(location), uint8_t(index))) + " ";
    }
    EXPECT_EQ(references,
              "TCVNLocalReferenceInstruction TCVNGlobalReferenceInstruction nil TCVNExprLocalReferenceInstruction ");
    EXPECT_EQ(members, "TCVNLocalInstanceReferenceMemberInstruction TCVNGlobalInstanceReferenceMemberInstruction nil "
                       "TCVNExprLocalInstanceReferenceMemberInstruction ");
    // The rows are the array's location and the columns the index's. Param empties one row and one
    // column, which leaves 9 of the 16 positions filled.
    EXPECT_EQ(elements,
              "TCVNLocalArrayReferenceLocalElementInstruction TCVNLocalArrayReferenceGlobalElementInstruction nil "
              "TCVNLocalArrayReferenceExprLocalElementInstruction "
              "TCVNGlobalArrayReferenceLocalElementInstruction TCVNGlobalArrayReferenceGlobalElementInstruction nil "
              "TCVNGlobalArrayReferenceExprLocalElementInstruction "
              "nil nil nil nil "
              "TCVNExprLocalArrayReferenceLocalElementInstruction TCVNExprLocalArrayReferenceGlobalElementInstruction "
              "nil TCVNExprLocalArrayReferenceExprLocalElementInstruction ");
}

TEST(CVNInstructionTables, OutOfAxisAndUnfilledPositionsAnswerNil)
{
    // Sources computed by a nested expression, parameters and constants have no store class; nor has ExtMethod.
    for (uint8_t source : {uint8_t(ioNone), uint8_t(ioParam), uint8_t(ioExpr), uint8_t(ioConst), uint8_t(6)})
        EXPECT_EQ(Tables().GetStoreInstruction(itInteger, ioLocal, source), nullptr) << int(source);
    // By the position formula type None would give 20 * -1 = -20, a place outside this table, so
    // the arguments must be checked against their axes before the position is computed.
    EXPECT_EQ(Tables().GetStoreInstruction(itNone, ioLocal, ioLocal), nullptr);
    EXPECT_EQ(Tables().GetStoreInstruction(itExtMethod, ioLocal, ioLocal), nullptr);
    // 15 is one past Routine and would give 20 * 14 = 280, just past the last store position, 279.
    EXPECT_EQ(Tables().GetStoreInstruction(15, ioLocal, ioLocal), nullptr);
    // The target None would give position -5 here. For a Double it would land on an Integer class
    // instead, so checking only the final position would not be enough.
    EXPECT_EQ(Tables().GetStoreInstruction(itInteger, ioNone, ioLocal), nullptr);
    EXPECT_EQ(Tables().GetInitializeInstruction(itInteger, ioParam), nullptr);
    EXPECT_EQ(Tables().GetInitializeInstruction(itExtMethod, ioLocal), nullptr);
    // The container of a member must be an Instance; Array is a valid type code but lies outside
    // this axis.
    EXPECT_EQ(Tables().GetMemberInstruction(itInteger, ioLocal, itArray, ioLocal), nullptr);
    // Const is a valid location elsewhere, as a source in the store table's axis, but this table's
    // location axis does not fill it.
    EXPECT_EQ(Tables().GetReferenceInstruction(ioConst), nullptr);
    // No String member but Add, no Char member at all, no Param operand; SetLength needs an amount and a String or
    // Array; no transform has a Param target or amount.
    EXPECT_EQ(Tables().GetBinaryInstruction(eoSUB, itString, ioLocal, ioLocal, ioLocal), nullptr);
    EXPECT_EQ(Tables().GetBinaryInstruction(eoADD, itChar, ioLocal, ioLocal, ioLocal), nullptr);
    EXPECT_EQ(Tables().GetBinaryInstruction(eoADD, itInteger, ioLocal, ioParam, ioLocal), nullptr);
    EXPECT_EQ(Tables().GetUnaryInstruction(eoNEG, itInteger, ioLocal, ioParam), nullptr);
    // Booleans and the identity types are not ordered; ExtMethod has no comparison; And on Doubles has no class.
    EXPECT_EQ(Tables().GetBinaryInstruction(eoGT, itBoolean, ioLocal, ioLocal, ioLocal), nullptr);
    EXPECT_EQ(Tables().GetBinaryInstruction(eoLT, itInstance, ioLocal, ioLocal, ioLocal), nullptr);
    EXPECT_EQ(Tables().GetBinaryInstruction(eoEQ, itExtMethod, ioLocal, ioLocal, ioLocal), nullptr);
    EXPECT_EQ(Tables().GetBinaryInstruction(eoAND, itDouble, ioLocal, ioLocal, ioLocal), nullptr);
    EXPECT_EQ(Tables().GetBinaryInstruction(eoSHL, itBoolean, ioLocal, ioLocal, ioLocal), nullptr);
    // Without an amount only Inc and Dec have a class, because a new length has no default.
    EXPECT_EQ(Tables().GetTransformInstruction(toSetLength, itString, ioLocal, ioNone), nullptr);
    EXPECT_EQ(Tables().GetTransformInstruction(toSetLength, itVariant, ioLocal, ioLocal), nullptr);
    // A Param target is refused whatever the amount is, so all six locations from None to Const
    // are tried.
    for (uint8_t by = ioNone; by <= ioConst; ++by)
        EXPECT_EQ(Tables().GetTransformInstruction(toInc, itInteger, ioParam, by), nullptr) << int(by);
    EXPECT_EQ(Tables().GetTransformInstruction(toInc, itInteger, ioLocal, ioParam), nullptr);
    // The high bit of every byte argument is ignored.
    EXPECT_EQ(Tables().GetStoreInstruction(0x80 | itInteger, 0x80 | ioLocal, 0x80 | ioGlobal),
              Tables().GetStoreInstruction(itInteger, ioLocal, ioGlobal));
}

// Every position the families' rules fill holds the class its axis values name; every other position of every table
// is nil.
TEST(CVNInstructionTables, EveryPositionHoldsTheClassItsAxesName)
{
    // An ordinary method has no word of its own in the class name, so its kind adds an empty
    // string.
    const auto kindWord = [](uint8_t AKind) {
        return std::string(AKind == mtConstructor ? "Constructor"
                           : AKind == mtDestructor ? "Destructor"
                           : AKind == mtStatic     ? "Static"
                                                   : "");
    };
    for (int t = 0; t < CVNInstructionTableCount; ++t) {
        const auto table = TCVNInstructionTableId(t);
        int32_t filled = 0;
        // Walks through every position, empty ones included, and turns each back into axis values.
        // What should be there is then worked out from those values alone.
        for (int32_t position = 0; position < TCVNInstructionTables::Shape(table).Size; ++position) {
            const TCVNInstructionClass* c = Tables().At(table, position);
            const auto a = TCVNInstructionTables::AxesOf(table, position);
            // Compares in both directions: a class where the rules want none fails just like a
            // missing one. The message gives table, position and name, as a failure could come
            // from thousands of places.
            EXPECT_EQ(c != nullptr, TableFills(table, a))
                << TCVNInstructionTables::Shape(table).Name << " at " << position << ": " << NameOf(c);
            // An empty position has no class to examine; whether it may be empty was settled by
            // the check above.
            if (!c)
                continue;
            ++filled;
            // The class carries its own table and axes, which must match where it was found. Put
            // depends on them to know where a class belongs.
            EXPECT_EQ(c->FTable, table);
            EXPECT_EQ(c->FAxes, a) << c->FName;
            std::string expected;
            switch (table) {
            case tiStore:
                expected = TypeWord(a[0]) + "Store" + LocationWord(a[1]) + "From" + LocationWord(a[2]);
                break;
            case tiStoreParameter:
                expected = TypeWord(a[0]) + "StoreParameter";
                break;
            case tiInitialize:
                expected = TypeWord(a[0]) + "Initialize" + LocationWord(a[1]);
                break;
            case tiReference:
                expected = LocationWord(a[0]) + "Reference";
                break;
            case tiElementReference:
                expected = LocationWord(a[0]) + "ArrayReference" + LocationWord(a[1]) + "Element";
                break;
            case tiMemberReference:
                expected = LocationWord(a[0]) + "InstanceReferenceMember";
                break;
            case tiTransform:
                // For Inc and Dec the type word is fixed, since Integer is their only type;
                // SetLength takes String or Array from the axis.
                expected = a[0] == toSetLength ? TypeWord(a[1]) + LocationWord(a[2]) + "SetLength"
                                               : "Integer" + LocationWord(a[2]) + (a[0] == toInc ? "Inc" : "Dec");
                // The amount is named only when there is one, which keeps the plain step apart
                // from the step by a given amount.
                if (a[3] != ioNone)
                    expected += "By" + LocationWord(a[3]);
                EXPECT_TRUE(a[0] == toSetLength ? (a[1] == itString || a[1] == itArray) && a[3] != ioNone
                                                : a[1] == itInteger)
                    << c->FName;
                EXPECT_TRUE(a[2] != ioParam && a[3] != ioParam) << c->FName;
                break;
            case tiUnary:
                // The name order differs from the axis order: axis 2 is the target and comes
                // first, then type, operation and operand.
                expected = LocationWord(a[2]) + TypeWord(a[1]) + OperationWord(a[0]) + LocationWord(a[3]);
                EXPECT_TRUE(HasUnaryFamily(a[0], a[1]) && a[3] != ioParam) << c->FName;
                break;
            case tiBinary:
                // The operation stands between its operands, so axes 3, 0 and 4 are read in that
                // order. Positions {eoSUB, itInteger, ioLocal, ioGlobal, ioExpr} give
                // LocalIntegerGlobalSubExprLocal.
                expected = LocationWord(a[2]) + TypeWord(a[1]) + LocationWord(a[3]) + OperationWord(a[0]) +
                           LocationWord(a[4]);
                EXPECT_TRUE(HasBinaryFamily(a[0], a[1]) && a[3] != ioParam && a[4] != ioParam) << c->FName;
                break;
            case tiRoutineReference:
                expected = LocationWord(a[0]) + "RoutineReference";
                break;
            case tiMethodReference:
                expected = LocationWord(a[1]) + kindWord(a[0]) + "MethodReference";
                break;
            case tiCall:
                // A call without a result is named None with no location after it, and the next
                // check makes sure that the type and the location are None together.
                expected = a[0] == itNone ? "NoneCall" : TypeWord(a[0]) + LocationWord(a[1]) + "Call";
                EXPECT_EQ(a[0] == itNone, a[1] == ioNone) << c->FName;
                break;
            case tiMethodCall:
                // The kind comes after the result, as in InstanceLocalConstructorMethodCall or
                // NoneDestructorMethodCall.
                expected = (a[1] == itNone ? "None" : TypeWord(a[1]) + LocationWord(a[2])) + kindWord(a[0]) +
                           "MethodCall";
                EXPECT_EQ(a[1] == itNone, a[2] == ioNone) << c->FName;
                EXPECT_TRUE(a[0] != mtConstructor || a[1] == itInstance) << c->FName;
                EXPECT_TRUE(a[0] != mtDestructor || a[1] == itNone) << c->FName;
                break;
            case tiDefaultMember:
                expected = TypeWord(a[0]) + "DefaultMember";
                break;
            case tiElement:
                // Two types appear in the name: the element's after the target, and the
                // container's after the container's location. A Char read from a String thus gives
                // LocalCharGlobalStringLocal for locations Local, Global and Local.
                expected = LocationWord(a[1]) + TypeWord(a[0]) + LocationWord(a[3]) + TypeWord(a[2]) +
                           LocationWord(a[4]);
                EXPECT_TRUE(a[2] == itArray || (a[2] == itString && (a[0] == itChar || a[0] == itString)))
                    << c->FName;
                EXPECT_TRUE(a[3] != ioParam && a[4] != ioParam) << c->FName;
                break;
            case tiMember:
                expected = LocationWord(a[1]) + TypeWord(a[0]) + LocationWord(a[3]) + "Instance";
                // The object itself may not come from Param, but the target may, so a member's
                // value can be passed on directly as an argument.
                EXPECT_NE(a[3], ioParam) << c->FName;
                break;
            case tiVirtualReference:
                expected = LocationWord(a[1]) + kindWord(a[0]) + "VirtualReference";
                break;
            case tiVirtualCall:
                expected = (a[1] == itNone ? "None" : TypeWord(a[1]) + LocationWord(a[2])) + kindWord(a[0]) +
                           "VirtualCall";
                EXPECT_EQ(a[1] == itNone, a[2] == ioNone) << c->FName;
                EXPECT_TRUE(a[0] != mtConstructor || a[1] == itInstance) << c->FName;
                EXPECT_TRUE(a[0] != mtDestructor || a[1] == itNone) << c->FName;
                break;
            case tiReferenceCall:
            case tiMethodReferenceCall:
                // Both tables use the same axes and differ only in the ending of the name, so one
                // branch serves them.
                expected = (a[0] == itNone ? "None" : TypeWord(a[0]) + LocationWord(a[1])) +
                           (table == tiReferenceCall ? "ReferenceCall" : "MethodReferenceCall");
                EXPECT_EQ(a[0] == itNone, a[1] == ioNone) << c->FName;
                break;
            default:
                // Only filled positions get this far, so a table without a case here passes as
                // long as it is empty and fails on its first class.
                ADD_FAILURE() << "table " << t << " is not built yet but holds " << c->FName;
            }
            // The branches above build only the varying middle part; the prefix and suffix shared
            // by all classes are added here once.
            EXPECT_EQ(std::string(c->FName), "TCVN" + expected + "Instruction");
            // The filled set of the store and reference tables: the 13 types, variable sources, no Param operand,
            // no Param or Expr target for initializers.
            if (table <= tiInitialize) {
                EXPECT_NE(a[0], itExtMethod) << c->FName;
            }
            if (table == tiStore) {
                EXPECT_TRUE(a[2] == ioLocal || a[2] == ioGlobal) << c->FName;
            }
            // In the tables for plain and member references axis 1 is unused and therefore 0,
            // which is not Param, so one condition fits all three.
            if (table == tiReference || table == tiElementReference || table == tiMemberReference) {
                EXPECT_TRUE(a[0] != ioParam && a[1] != ioParam) << c->FName;
            }
        }
        // The stored count has to agree with the number found by walking the table, so it cannot
        // drift from what Put really placed.
        EXPECT_EQ(filled, Tables().FilledCount(table)) << TCVNInstructionTables::Shape(table).Name;
    }
}

TEST(CVNInstructionTables, LookupsAgreeAcrossThreads)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so the vector does not reallocate while they hold a
    // reference to it. Each thread writes only its own element, and therefore no lock is needed.
    std::vector<const TCVNInstructionClass*> found(8);
    for (size_t i = 0; i < found.size(); ++i)
        threads.emplace_back([&found, i] {
            // Many repeated lookups make it likely that the threads overlap, including any first
            // use of the shared tables.
            for (int n = 0; n < 1000; ++n)
                found[i] = InstructionTables->GetStoreInstruction(itString, ioExpr, ioGlobal);
        });
    // All threads are joined before the results are read; only then are their writes visible to
    // this one.
    for (std::thread& thread : threads)
        thread.join();
    for (const TCVNInstructionClass* c : found)
        EXPECT_EQ(NameOf(c), "TCVNStringStoreExprLocalFromGlobalInstruction");
}

TEST(CVNInstructionTables, APositionIsFilledOnce)
{
    // A separate set of tables is used, so the attempted second Put cannot disturb the shared one
    // that the other tests read.
    TCVNInstructionTables tables;
    const TCVNInstructionClass& existing = *tables.GetReferenceInstruction(ioLocal);
    try {
        // The class is taken from a filled position, and its own axes lead Put back to that same
        // place, so the call must throw instead of replacing the entry.
        tables.Put(existing);
        ADD_FAILURE() << "a second class at one position was accepted";
    } catch (const Exception& e) {
        // The message has to contain the class name, so that whoever adds a clashing class can see
        // which one is meant.
        EXPECT_NE(std::string(e.what()).find("TCVNLocalReferenceInstruction"), std::string::npos) << e.what();
    }
}

} // namespace
