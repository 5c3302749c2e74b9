// The instruction-selection tables: 20 fixed tables of instruction class descriptors, indexed by operation,
// instruction type, operand locations and method type, through which the compiler picks the class that implements
// an expression. Built once when the program starts; read without locks afterwards.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "vm/cvninstruction.h"

class ICVNExprSite;

// The 20 tables, in the order of their fields.
enum TCVNInstructionTableId : uint8_t {
    tiStore,
    tiStoreParameter,
    tiInitialize,
    tiReference,
    tiElementReference,
    tiMemberReference,
    tiTransform,
    tiUnary,
    tiBinary,
    tiElement,
    tiMember,
    tiRoutineReference,
    tiCall,
    tiMethodReference,
    tiMethodCall,
    tiVirtualReference,
    tiVirtualCall,
    tiReferenceCall,
    tiMethodReferenceCall,
    tiDefaultMember,
};
constexpr int CVNInstructionTableCount = 20;
constexpr int CVNMaxInstructionAxes = 5;

// How an instruction of a class is made from its expression: every family takes the expression; the initialize
// family also the constant-expression flag.
using TCVNInstructionFactory = TCVNInstructionPtr (*)(ICVNExprSite* AExpr, bool AConstantExpr);

// One instruction class: its name, the table position it fills (axis values in the table's axis order) and its
// factory. Descriptors are constants of the family units; a table holds pointers to them.
struct TCVNInstructionClass {
    std::string_view FName;
    TCVNInstructionTableId FTable;
    std::array<uint8_t, CVNMaxInstructionAxes> FAxes;
    TCVNInstructionFactory FFactory;

    TCVNInstructionPtr Create(ICVNExprSite* AExpr) const { return FFactory(AExpr, false); }
    // For the initialize family.
    TCVNInstructionPtr CreateInitialize(ICVNExprSite* AExpr, bool AConstantExpr) const
    {
        return FFactory(AExpr, AConstantExpr);
    }
    // For the three reference families.
    TCVNReferenceInstructionPtr CreateReference(ICVNExprSite* AExpr) const;
};

// One axis of a table: its first value and the number of values.
struct TCVNInstructionAxis {
    uint8_t First;
    uint8_t Size;
};

// The shape of one table.
struct TCVNInstructionTableShape {
    std::string_view Name;
    uint8_t AxisCount;
    std::array<TCVNInstructionAxis, CVNMaxInstructionAxes> Axes;
    int32_t Size;   // positions
    int32_t Offset; // first position in the tables' common store
};

class TCVNInstructionTables {
public:
    // Every position nil, then every family unit fills its own positions.
    TCVNInstructionTables();
    TCVNInstructionTables(const TCVNInstructionTables&) = delete;
    TCVNInstructionTables& operator=(const TCVNInstructionTables&) = delete;

    // The lookups. Byte arguments are masked to seven bits; an argument outside its axis, or a position that no
    // class fills, answers nil.
    const TCVNInstructionClass* GetStoreInstruction(uint8_t AValueType, uint8_t ATargetLocation,
                                                    uint8_t ASourceLocation) const
    {
        return Lookup(tiStore, {AValueType, ATargetLocation, ASourceLocation});
    }
    const TCVNInstructionClass* GetStoreParameterInstruction(uint8_t AValueType) const
    {
        return Lookup(tiStoreParameter, {AValueType});
    }
    const TCVNInstructionClass* GetInitializeInstruction(uint8_t AValueType, uint8_t ALocation) const
    {
        return Lookup(tiInitialize, {AValueType, ALocation});
    }
    const TCVNInstructionClass* GetReferenceInstruction(uint8_t ALocation) const
    {
        return Lookup(tiReference, {ALocation});
    }
    const TCVNInstructionClass* GetElementReferenceInstruction(uint8_t AArrayLocation, uint8_t AIndexLocation) const
    {
        return Lookup(tiElementReference, {AArrayLocation, AIndexLocation});
    }
    const TCVNInstructionClass* GetMemberReferenceInstruction(uint8_t AInstanceLocation) const
    {
        return Lookup(tiMemberReference, {AInstanceLocation});
    }
    const TCVNInstructionClass* GetTransformInstruction(uint8_t AOperation, uint8_t AType, uint8_t ATarget,
                                                        uint8_t ABy) const
    {
        return Lookup(tiTransform, {AOperation, AType, ATarget, ABy});
    }
    const TCVNInstructionClass* GetUnaryInstruction(uint8_t AOperation, uint8_t AType, uint8_t ATarget,
                                                    uint8_t ARight) const
    {
        return Lookup(tiUnary, {AOperation, AType, ATarget, ARight});
    }
    const TCVNInstructionClass* GetBinaryInstruction(uint8_t AOperation, uint8_t AType, uint8_t ATarget,
                                                     uint8_t ALeft, uint8_t ARight) const
    {
        return Lookup(tiBinary, {AOperation, AType, ATarget, ALeft, ARight});
    }
    const TCVNInstructionClass* GetElementInstruction(uint8_t AElementType, uint8_t ATargetLocation,
                                                      uint8_t AArrayValueType, uint8_t AArrayLocation,
                                                      uint8_t AIndexLocation) const
    {
        return Lookup(tiElement, {AElementType, ATargetLocation, AArrayValueType, AArrayLocation, AIndexLocation});
    }
    const TCVNInstructionClass* GetMemberInstruction(uint8_t AMemberType, uint8_t ATargetLocation,
                                                     uint8_t AInstanceValueType, uint8_t AInstanceLocation) const
    {
        return Lookup(tiMember, {AMemberType, ATargetLocation, AInstanceValueType, AInstanceLocation});
    }
    const TCVNInstructionClass* GetRoutineReferenceInstruction(uint8_t ATargetLocation) const
    {
        return Lookup(tiRoutineReference, {ATargetLocation});
    }
    const TCVNInstructionClass* GetCallInstruction(uint8_t AResultType, uint8_t ATargetLocation) const
    {
        return Lookup(tiCall, {AResultType, ATargetLocation});
    }
    const TCVNInstructionClass* GetMethodReferenceInstruction(uint8_t AMethodKind, uint8_t ATargetLocation) const
    {
        return Lookup(tiMethodReference, {AMethodKind, ATargetLocation});
    }
    const TCVNInstructionClass* GetMethodCallInstruction(uint8_t AMethodKind, uint8_t AResultType,
                                                         uint8_t ATargetLocation) const
    {
        return Lookup(tiMethodCall, {AMethodKind, AResultType, ATargetLocation});
    }
    const TCVNInstructionClass* GetVirtualReferenceInstruction(uint8_t AMethodKind, uint8_t ATargetLocation) const
    {
        return Lookup(tiVirtualReference, {AMethodKind, ATargetLocation});
    }
    const TCVNInstructionClass* GetVirtualCallInstruction(uint8_t AMethodKind, uint8_t AResultType,
                                                          uint8_t ATargetLocation) const
    {
        return Lookup(tiVirtualCall, {AMethodKind, AResultType, ATargetLocation});
    }
    const TCVNInstructionClass* GetReferenceCallInstruction(uint8_t AResultType, uint8_t ATargetLocation) const
    {
        return Lookup(tiReferenceCall, {AResultType, ATargetLocation});
    }
    const TCVNInstructionClass* GetMethodReferenceCallInstruction(uint8_t AResultType, uint8_t ATargetLocation) const
    {
        return Lookup(tiMethodReferenceCall, {AResultType, ATargetLocation});
    }
    const TCVNInstructionClass* GetDefaultMemberInstruction(uint8_t AValueType) const
    {
        return Lookup(tiDefaultMember, {AValueType});
    }

    // ---- Generic access (the family units while filling, tests and diagnostics) -----------------------------------

    static const TCVNInstructionTableShape& Shape(TCVNInstructionTableId ATable);
    // The class at a position of a table (0 to the table's size - 1).
    const TCVNInstructionClass* At(TCVNInstructionTableId ATable, int32_t APosition) const
    {
        return FClasses[static_cast<size_t>(Shape(ATable).Offset + APosition)];
    }
    // The position of the axis values, -1 when one lies outside its axis.
    static int32_t Position(TCVNInstructionTableId ATable, const std::array<uint8_t, CVNMaxInstructionAxes>& AAxes);
    // The axis values of a position.
    static std::array<uint8_t, CVNMaxInstructionAxes> AxesOf(TCVNInstructionTableId ATable, int32_t APosition);
    // Puts a class at the position its descriptor names. A position filled twice, or axis values outside the table,
    // raise an internal error: the tables are fixed when the program is built.
    void Put(const TCVNInstructionClass& AClass);
    // Filled positions of one table.
    int32_t FilledCount(TCVNInstructionTableId ATable) const;

    static constexpr int32_t PositionCount = 23190;

private:
    const TCVNInstructionClass* Lookup(TCVNInstructionTableId ATable, std::initializer_list<uint8_t> AArgs) const;

    std::array<const TCVNInstructionClass*, PositionCount> FClasses{};
};

// The one set of tables of the process, made before the program body runs and freed at its end.
extern const TCVNInstructionTables* InstructionTables;

// The family units' fill steps, called in this order by the tables' constructor. A family unit that is built later
// adds its step here and to the constructor.
void RegisterStoreInstructions(TCVNInstructionTables& ATables);
void RegisterReferenceInstructions(TCVNInstructionTables& ATables);
void RegisterTransformInstructions(TCVNInstructionTables& ATables);
void RegisterUnaryInstructions(TCVNInstructionTables& ATables);
void RegisterAddInstructions(TCVNInstructionTables& ATables);
void RegisterSubInstructions(TCVNInstructionTables& ATables);
void RegisterMulInstructions(TCVNInstructionTables& ATables);
void RegisterDivInstructions(TCVNInstructionTables& ATables);
void RegisterIntDivModInstructions(TCVNInstructionTables& ATables);
void RegisterAndInstructions(TCVNInstructionTables& ATables);
void RegisterOrInstructions(TCVNInstructionTables& ATables);
void RegisterEqualNumbersInstructions(TCVNInstructionTables& ATables);
void RegisterEqualTextsInstructions(TCVNInstructionTables& ATables);
void RegisterEqualValuesInstructions(TCVNInstructionTables& ATables);
void RegisterEqualObjectsInstructions(TCVNInstructionTables& ATables);
void RegisterEqualRoutinesInstructions(TCVNInstructionTables& ATables);
void RegisterEqualClassesInstructions(TCVNInstructionTables& ATables);
void RegisterEqualNativeInstructions(TCVNInstructionTables& ATables);
void RegisterOrderIntegerInstructions(TCVNInstructionTables& ATables);
void RegisterOrderDoubleInstructions(TCVNInstructionTables& ATables);
void RegisterOrderStringInstructions(TCVNInstructionTables& ATables);
void RegisterOrderCharInstructions(TCVNInstructionTables& ATables);
void RegisterOrderVariantInstructions(TCVNInstructionTables& ATables);
void RegisterShiftInstructions(TCVNInstructionTables& ATables);
void RegisterXorInstructions(TCVNInstructionTables& ATables);
void RegisterIsInstructions(TCVNInstructionTables& ATables);
void RegisterRoutineReferenceInstructions(TCVNInstructionTables& ATables);
void RegisterCallInstructions(TCVNInstructionTables& ATables);
void RegisterMethodCallInstructions(TCVNInstructionTables& ATables);
void RegisterDefaultMemberInstructions(TCVNInstructionTables& ATables);
void RegisterElementInstructions(TCVNInstructionTables& ATables);
void RegisterMemberInstructions(TCVNInstructionTables& ATables);
void RegisterVirtualInstructions(TCVNInstructionTables& ATables);
void RegisterValueCallInstructions(TCVNInstructionTables& ATables);
