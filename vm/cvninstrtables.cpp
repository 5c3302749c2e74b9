// The shapes of the 20 selection tables, position arithmetic, filling and the process-wide tables object.
#include "vm/cvninstrtables.h"

#include <memory>

#include "foundation/cvnexception.h"

namespace {

using TAxis = TCVNInstructionAxis;

// Axis ranges, outermost first.
constexpr TAxis ValueTypes{itInteger, 14};    // itInteger .. itRoutine
// One value wider than ValueTypes, because itNone is in range here. The call tables therefore have
// 15 result rows, not 14.
constexpr TAxis ResultTypes{itNone, 15};      // itNone .. itRoutine
constexpr TAxis Targets{ioLocal, 4};          // ioLocal .. ioExpr
// Differs from Targets by accepting ioNone, so a call without a target location still gets a
// position.
constexpr TAxis CallTargets{ioNone, 5};       // ioNone .. ioExpr
constexpr TAxis Sources{ioLocal, 5};          // ioLocal .. ioConst
constexpr TAxis Operands{ioLocal, 4};         // ioLocal .. ioExpr
constexpr TAxis MethodTypes{mtNormal, 4};     // mtNormal .. mtStatic

// Size starts at 1 so that it can be built as a product, and AxisCount doubles as the next free
// index. Axes beyond AxisCount stay zero. The shapes are evaluated at compile time, so a sixth
// axis would fail the build.
constexpr TCVNInstructionTableShape MakeShape(std::string_view AName, std::initializer_list<TAxis> AAxes)
{
    TCVNInstructionTableShape shape{AName, 0, {}, 1, 0};
    for (const TAxis& axis : AAxes) {
        shape.Axes[shape.AxisCount++] = axis;
        shape.Size *= axis.Size;
    }
    return shape;
}

constexpr std::array<TCVNInstructionTableShape, CVNInstructionTableCount> MakeShapes()
{
    // The entries must follow the order of TCVNInstructionTableId, since Shape indexes this array
    // with the id. Within an entry, the axis order must match both the FAxes of the descriptors
    // and the argument order of the Get methods.
    std::array<TCVNInstructionTableShape, CVNInstructionTableCount> shapes{
        MakeShape("Store", {ValueTypes, Targets, Sources}),
        MakeShape("StoreParameter", {ValueTypes}),
        MakeShape("Initialize", {ValueTypes, TAxis{ioLocal, 2}}),
        MakeShape("Reference", {Operands}),
        MakeShape("ElementReference", {Operands, Operands}),
        MakeShape("MemberReference", {Operands}),
        MakeShape("Transform", {TAxis{toDec, 3}, ValueTypes, Targets, TAxis{ioNone, 5}}),
        MakeShape("Unary", {TAxis{eoNOT, 3}, TAxis{itInteger, 6}, Targets, Operands}),
        MakeShape("Binary", {TAxis{eoADD, 18}, ValueTypes, Targets, Operands, Operands}),
        MakeShape("Element", {ValueTypes, Targets, TAxis{itString, 5}, Operands, Operands}),
        MakeShape("Member", {ValueTypes, Targets, TAxis{itInstance, 1}, Operands}),
        MakeShape("RoutineReference", {CallTargets}),
        MakeShape("Call", {ResultTypes, CallTargets}),
        MakeShape("MethodReference", {MethodTypes, CallTargets}),
        MakeShape("MethodCall", {MethodTypes, ResultTypes, CallTargets}),
        MakeShape("VirtualReference", {MethodTypes, CallTargets}),
        MakeShape("VirtualCall", {MethodTypes, ResultTypes, CallTargets}),
        MakeShape("ReferenceCall", {ResultTypes, CallTargets}),
        MakeShape("MethodReferenceCall", {ResultTypes, CallTargets}),
        MakeShape("DefaultMember", {ValueTypes}),
    };
    int32_t offset = 0;
    // Lays the tables end to end in the common store: Store takes 0 to 279, StoreParameter starts
    // at 280, Initialize at 294 and Reference at 322.
    for (TCVNInstructionTableShape& shape : shapes) {
        shape.Offset = offset;
        offset += shape.Size;
    }
    return shapes;
}

constexpr std::array<TCVNInstructionTableShape, CVNInstructionTableCount> Shapes = MakeShapes();
// The last table starts at 23176 and has 14 positions, which gives 23190. A changed axis or an
// added table stops the build until PositionCount agrees.
static_assert(Shapes.back().Offset + Shapes.back().Size == TCVNInstructionTables::PositionCount);
// Binary, for example, is 18 operations * 14 types * 4 targets * 4 left * 4 right operands =
// 16128.
static_assert(Shapes[tiBinary].Size == 16128 && Shapes[tiElement].Size == 4480 && Shapes[tiTransform].Size == 840);

[[noreturn]] void RaiseTableError(const TCVNInstructionClass& AClass, const char16_t* AWhat)
{
    throw Exception(String(u"Internal error: instruction class ") + UTF8ToString(AClass.FName) + u" " + AWhat);
}

} // namespace

TCVNReferenceInstructionPtr TCVNInstructionClass::CreateReference(ICVNExprSite* AExpr) const
{
    // Only the reference tables hold reference instruction classes.
    if (FTable != tiReference && FTable != tiElementReference && FTable != tiMemberReference)
        RaiseUnknownInstruction();
    // The constant-expression flag matters only to the initialize family, so it is passed as
    // false.
    TCVNInstructionPtr instruction = FFactory(AExpr, false);
    // The cast has no run-time check. It relies on the table test above and on every factory in
    // those three tables making a TCVNReferenceInstruction. Ownership moves from the base pointer
    // to the returned one.
    return TCVNReferenceInstructionPtr(static_cast<TCVNReferenceInstruction*>(instruction.release()));
}

const TCVNInstructionTableShape& TCVNInstructionTables::Shape(TCVNInstructionTableId ATable)
{
    return Shapes[static_cast<size_t>(ATable)];
}

// Treats the axis values as digits of a mixed-radix number, with the last axis varying fastest. In
// Store, itDouble, ioGlobal, ioConst have offsets 1, 1, 4 and give (1 * 4 + 1) * 5 + 4 = 29. The
// result is relative to the table; callers add its Offset.
int32_t TCVNInstructionTables::Position(TCVNInstructionTableId ATable,
                                        const std::array<uint8_t, CVNMaxInstructionAxes>& AAxes)
{
    const TCVNInstructionTableShape& shape = Shape(ATable);
    int32_t position = 0;
    for (int i = 0; i < shape.AxisCount; ++i) {
        const TAxis axis = shape.Axes[static_cast<size_t>(i)];
        // Bit 7 is dropped first, so 0x82 counts as 2. The signed int lets a value below First
        // become negative and be caught by the next test instead of wrapping to a large number.
        const int offset = (AAxes[static_cast<size_t>(i)] & 0x7F) - axis.First;
        if (offset < 0 || offset >= axis.Size)
            return -1;
        position = position * axis.Size + offset;
    }
    return position;
}

// The inverse of Position. APosition is not checked and must lie between 0 and the table's size -
// 1. Unused trailing axes come back as zero, and a bit masked off by Position is not restored.
std::array<uint8_t, CVNMaxInstructionAxes> TCVNInstructionTables::AxesOf(TCVNInstructionTableId ATable,
                                                                         int32_t APosition)
{
    const TCVNInstructionTableShape& shape = Shape(ATable);
    std::array<uint8_t, CVNMaxInstructionAxes> axes{};
    // Digits come off from the last axis, the fastest one. For Store position 29, 29 % 5 = 4 gives
    // ioConst, 5 % 4 = 1 gives ioGlobal, and the remaining 1 gives itDouble.
    for (int i = shape.AxisCount - 1; i >= 0; --i) {
        const TAxis axis = shape.Axes[static_cast<size_t>(i)];
        axes[static_cast<size_t>(i)] = static_cast<uint8_t>(axis.First + APosition % axis.Size);
        APosition /= axis.Size;
    }
    return axes;
}

const TCVNInstructionClass* TCVNInstructionTables::Lookup(TCVNInstructionTableId ATable,
                                                          std::initializer_list<uint8_t> AArgs) const
{
    std::array<uint8_t, CVNMaxInstructionAxes> axes{};
    // Each Get method passes exactly as many values as its table has axes, never more than the
    // five that fit here.
    std::copy(AArgs.begin(), AArgs.end(), axes.begin());
    const int32_t position = Position(ATable, axes);
    // The negative case must be stopped before At, which adds the position to the table's offset
    // without a check: -1 in StoreParameter would read entry 279, the last one of Store.
    return position < 0 ? nullptr : At(ATable, position);
}

// Keeps the address of AClass, not a copy, so the descriptor must live as long as the tables.
void TCVNInstructionTables::Put(const TCVNInstructionClass& AClass)
{
    const int32_t position = Position(AClass.FTable, AClass.FAxes);
    if (position < 0)
        RaiseTableError(AClass, u"lies outside its table");
    // A reference to the entry itself, so that the assignment below changes the store.
    const TCVNInstructionClass*& slot = FClasses[static_cast<size_t>(Shape(AClass.FTable).Offset + position)];
    if (slot)
        RaiseTableError(AClass, u"fills a position that is already filled");
    slot = &AClass;
}

// Scans the whole table on every call; the 16128 positions of Binary make it a poor fit for
// frequent use.
int32_t TCVNInstructionTables::FilledCount(TCVNInstructionTableId ATable) const
{
    int32_t count = 0;
    for (int32_t i = 0; i < Shape(ATable).Size; ++i)
        count += At(ATable, i) != nullptr;
    return count;
}

TCVNInstructionTables::TCVNInstructionTables()
{
    // FClasses is already all null here, which Put needs in order to detect a filled position.
    // Because Put refuses to overwrite, the order of these steps cannot decide which class wins a
    // position.
    RegisterStoreInstructions(*this);
    RegisterReferenceInstructions(*this);
    RegisterTransformInstructions(*this);
    RegisterUnaryInstructions(*this);
    RegisterAddInstructions(*this);
    RegisterSubInstructions(*this);
    RegisterMulInstructions(*this);
    RegisterDivInstructions(*this);
    RegisterIntDivModInstructions(*this);
    RegisterAndInstructions(*this);
    RegisterOrInstructions(*this);
    RegisterEqualNumbersInstructions(*this);
    RegisterEqualTextsInstructions(*this);
    RegisterEqualValuesInstructions(*this);
    RegisterEqualObjectsInstructions(*this);
    RegisterEqualRoutinesInstructions(*this);
    RegisterEqualClassesInstructions(*this);
    RegisterEqualNativeInstructions(*this);
    RegisterOrderIntegerInstructions(*this);
    RegisterOrderDoubleInstructions(*this);
    RegisterOrderStringInstructions(*this);
    RegisterOrderCharInstructions(*this);
    RegisterOrderVariantInstructions(*this);
    RegisterShiftInstructions(*this);
    RegisterXorInstructions(*this);
    RegisterIsInstructions(*this);
    RegisterRoutineReferenceInstructions(*this);
    RegisterCallInstructions(*this);
    RegisterMethodCallInstructions(*this);
    RegisterDefaultMemberInstructions(*this);
    RegisterElementInstructions(*this);
    RegisterMemberInstructions(*this);
    RegisterVirtualInstructions(*this);
    RegisterValueCallInstructions(*this);
}

namespace {

// Builds the process's tables during static initialisation and frees them at exit.
struct TInstructionTablesHolder {
    // The tables go on the heap: 23190 pointers are about 185 KB with 8-byte pointers.
    TInstructionTablesHolder() : FTables(std::make_unique<TCVNInstructionTables>())
    {
        // Published only after the constructor has finished, so the global pointer is still null
        // while the register steps run.
        InstructionTables = FTables.get();
    }
    // A destructor body runs before the members are destroyed, so the global pointer is cleared
    // before FTables frees the tables.
    ~TInstructionTablesHolder() { InstructionTables = nullptr; }
    std::unique_ptr<TCVNInstructionTables> FTables;
};

} // namespace

// Null is a constant initialiser, set before any dynamic initialisation runs, so it cannot wipe
// out the address that the holder stores later.
const TCVNInstructionTables* InstructionTables = nullptr;

namespace {
// The order relative to dynamic initialisers in other source files is unspecified, so those must
// not count on InstructionTables being set. Descriptors need constant initialisation, since Put
// reads them during this step. An exception that escapes from here ends the process through
// std::terminate.
const TInstructionTablesHolder InstructionTablesHolder;
}
