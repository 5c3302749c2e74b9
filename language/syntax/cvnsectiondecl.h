// Section declarations: the declaration list of a unit section with the section grammar (const, type, var, routine
// headings and implementations, external declarations) and its check passes; constants; the internal types of the
// language; the skeletons of the predeclared root classes' metaclass and of the built-in routines. The node classes
// of the kinds other parts of the compiler build (classes, enumerations, value and routine types, global variables,
// routine declarations and implementations) are registered in CVNCompilerClasses().
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/cvnstring.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvntyperef.h"

class TCVNSectionDeclarationNodes;
class TCVNJavaScriptEmitter;

// The kinds of section declaration the grammar and the predeclared environment create.
enum TCVNSectionDeclarationKind : uint8_t {
    dkClassType,
    dkMetaClassType,
    dkAutoMetaClassType,
    dkEnumeratedType,
    dkValueType,
    dkFunctionType,
    dkProcedureType,
    dkGlobalVariable,
    dkFunctionDeclaration,
    dkProcedureDeclaration,
    dkFunctionImplementation,
    dkProcedureImplementation,
    dkClassFunctionImplementation,
    dkClassProcedureImplementation,
    dkClassConstructorImplementation,
    dkClassDestructorImplementation,
    dkCount
};

using TCVNSectionDeclarationClass = std::unique_ptr<TCVNSectionDeclarationNode> (*)(TCVNNode* AResolver,
                                                                                   TCVNDeclarationType AType);
// Parses one group of global variables after "var" ("a, b: T = default;"), adding its declarations to the list.
using TCVNGlobalVariablesParser = void (*)(TCVNSectionDeclarationNodes& AList, TCVNNodeBuilder& ABuilder);

// The node classes the compiler's unit and program nodes use: the builder's statement and expression classes and
// the section declaration kinds. A kind that is not registered raises "Internal error: no node class for ..." when
// the grammar meets it.
struct TCVNCompilerClasses {
    TCVNNodeClasses Nodes;
    std::array<TCVNSectionDeclarationClass, dkCount> Declarations{};
    TCVNGlobalVariablesParser GlobalVariables = nullptr;
    // The second pass over the program's routine instructions (their bodies), which the call instructions provide.
    void (*BuildRoutineBodies)(class TCVNProgramInstructions& AInstructions) = nullptr;
    // The predeclared root classes (TObject, Exception, TExternalObject) and their members: the class declarations
    // make them; without these the program keeps bare class types.
    std::unique_ptr<TCVNClassTypeDeclarationNode> (*RootClass)(TCVNNode* AResolver, TCVNDeclarationType AType) = nullptr;
    void (*AddRootClassMembers)(TCVNClassTypeDeclarationNode& AClass) = nullptr;
};

// The process-wide registry (filled once at start-up, before any compilation; read without locks afterwards).
TCVNCompilerClasses& CVNCompilerClasses();

// The declarations of a unit section; owns them (they have the section as resolver).
class TCVNSectionDeclarationNodes : public TCVNNodes {
public:
    using TCVNNodes::TCVNNodes;

    TCVNUnitSectionNode* GetUnitSection() const;
    bool IsImplementation() const;
    TCVNSectionDeclarationNode* GetSectionDeclaration(int32_t AIndex) const
    {
        return static_cast<TCVNSectionDeclarationNode*>(GetNode(AIndex));
    }

    // ---- Factories (each appends a new declaration with the list's resolver and answers it) --------------------
    class TCVNConstantDeclarationNode* AddConstant();
    class TCVNInternalTypeDeclarationNode* AddInternalType(TCVNBaseType ABaseType);
    TCVNSectionDeclarationNode* AddDeclaration(TCVNSectionDeclarationKind AKind, TCVNDeclarationType AType);
    // Appends a declaration made elsewhere (the predeclared environment).
    template <class T> T* Append(std::unique_ptr<T> ADeclaration)
    {
        T* declaration = ADeclaration.get();
        Add(std::move(ADeclaration));
        return declaration;
    }

    void Reset() override;
    // Frees the routine implementations, last first.
    void FreeRoutineImplementations();
    // The section's end, or a token that starts another declaration block.
    virtual bool IsDeclarationStart(TCVNNodeBuilder& ABuilder);
    // The section grammar, until the section's end.
    void Build(TCVNNodeBuilder& ABuilder) override;
    // Every declaration except routine implementations, then the member pass, then the routine implementations.
    void Check() override;
    void CheckImplementations();
    void CheckReferences();
    void CheckInitializations();
    void EmitDefaultInstructions();
    // Implementation sections only: every routine implementation's instruction, in order.
    void AddRoutineInstructions(TCVNInstructions& AInstructions);
    void EmitVirtualRoutineInstructions();
    int32_t GetReferenceTotal() const;
    void AssignJavaScriptIdentifiers(bool ACompress);
    void EmitJavaScriptDeclarations(TCVNJavaScriptEmitter& AEmitter);
    void EmitJavaScriptImplementations(TCVNJavaScriptEmitter& AEmitter);

private:
    void BuildTypeDeclaration(TCVNNodeBuilder& ABuilder, bool& AEndOfBlock);
    void BuildDeclaration(TCVNSectionDeclarationKind AKind, TCVNDeclarationType AType, TCVNNodeBuilder& ABuilder);
};

// name = constant expression;
class TCVNConstantDeclarationNode : public TCVNSectionDeclarationNode {
public:
    explicit TCVNConstantDeclarationNode(TCVNNode* AResolver) : TCVNSectionDeclarationNode(AResolver, dtNormal) {}
    // Leaves the program's global declarations first.
    ~TCVNConstantDeclarationNode() override;

    String GetAsString() const override;
    void Build(TCVNNodeBuilder& ABuilder) override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diConstant; }

    bool IsOwnConstantExpr(const TCVNExprNode* AExpr) const override { return AExpr == FConstantExpr.get(); }
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    void ResolveDeclaration() override;
    void CheckDeclaration() override;
    bool ReportsNotReferenced() const override { return false; }
    TCVNInstructionOperand GetReadLocation() const override { return ioGlobal; }
    int32_t GetReadStackIndex() const override { return FStackIndex; }
    void SetStackIndex(int32_t AIndex) override { FStackIndex = AIndex; }
    uint8_t GetValueType() const override;
    TCVNInstructionPtr CreateDefaultValueInstruction() override;
    TCVNInstructionPtr CreateInitializeInstruction() override;
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    TCVNExprNodePtr FConstantExpr;
    int32_t FStackIndex = -1;
};

// A type of the language itself (Integer, String, ...): named by its base type, never written in JavaScript.
class TCVNInternalTypeDeclarationNode : public TCVNTypeDeclarationNode {
public:
    TCVNInternalTypeDeclarationNode(TCVNNode* AResolver, TCVNBaseType ABaseType);
    ~TCVNInternalTypeDeclarationNode() override;

    String GetAsString() const override { return FIdentifier; }
    // String's element type (Char) is bound here.
    void ResolveDeclaration() override;
    TCVNTypeDeclarationNode* GetElementTypeDeclaration() const override;
    int32_t GetDimensions() const override { return FBaseType == btString ? 1 : 0; }
    void AssignJavaScriptIdentifier(bool) override { SetJavaScriptIdentifier({}); }
    bool IsPredeclared() const override { return true; }

    std::unique_ptr<TCVNTypeReferenceNode> FElementTypeReference;
};

// The metaclass of a class ("class of T"). The class parts of the compiler complete it; the predeclared TClass is
// one.
class TCVNMetaClassTypeDeclarationNode : public TCVNTypeDeclarationNode {
public:
    TCVNMetaClassTypeDeclarationNode(TCVNNode* AResolver, TCVNDeclarationType AType)
        : TCVNTypeDeclarationNode(AResolver, AType)
    {
        FBaseType = btClass;
    }

    // The metaclass answers for its class (the class declarations define these): names looked up through a class
    // value are the class's members; compatibility and casts follow the classes.
    void ResolveReferenceExpr(TCVNReferenceExprNode* AReference) override;
    void AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions) override;
    bool OfType(const String& ATypeName) const override;
    bool IsCompatibleType(const TCVNTypeDeclarationNode* AType) const override;
    bool IsAssignableFrom(const TCVNTypeDeclarationNode* AType) const override;
    bool IsCastableFrom(const TCVNTypeDeclarationNode* AType) const override;

    TCVNClassTypeDeclarationNode* FClassTypeDeclaration = nullptr; // not owned
};

// A built-in routine of the language (Abs, Copy, WriteLn, ...), entered by name in the predeclared environment; the
// built-in routine library completes it with its argument checks, result types, instructions and JavaScript.
// Its answers come from the routine's row of the descriptor table (language/syntax/cvnbuiltinroutines.cpp).
struct TCVNBuiltInRoutine;
struct TCVNInstructionClass;
class TCVNArgumentExprNodes;

class TCVNBuiltInRoutineDeclarationNode : public TCVNSectionDeclarationNode {
public:
    TCVNBuiltInRoutineDeclarationNode(TCVNNode* AResolver, const String& AIdentifier);
    ~TCVNBuiltInRoutineDeclarationNode() override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diRoutine; }
    bool IsPredeclared() const override { return true; }
    // The name of the built-in instruction class a call of the routine creates (empty: none known); the built-in
    // routine library answers it from the arguments.
    virtual std::string GetCallInstructionClassName(const TCVNExprNode* ACall) const;

    // The argument check (AArguments nil: the routine is named without parentheses).
    bool MatchesArguments(const TCVNArgumentExprNodes* AArguments) const;
    // The type of a call's value, asked after MatchesArguments accepted the same list; nil for procedures.
    TCVNTypeDeclarationNode* GetResultTypeDeclaration(const TCVNArgumentExprNodes* AArguments) const;
    // The instruction of the call ACall (a routine reference, or a variable reference for a call without
    // parentheses); raises "Internal error: unknown instruction encountered" when no class fits.
    TCVNInstructionPtr CreateCallInstruction(TCVNExprNode* ACall) const;
    // The transform table's class of an Inc, Dec or SetLength call; nil for the other routines.
    const TCVNInstructionClass* GetTransformInstructionClass(const TCVNExprNode* ACall) const;

    bool HasResult() const override;
    // The result type of a call without arguments.
    TCVNTypeDeclarationNode* GetTypeDeclaration() const override;
    // Binds the fixed result types.
    void ResolveDeclaration() override;
    // Counted although internal: only the referenced built-ins are written to JavaScript.
    bool TracksReferences() const override { return true; }
    bool IsEmitted() const override;
    // The routine's JavaScript function (nothing for Inc, Dec, SetLength and VarClear).
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;

    const TCVNBuiltInRoutine* FRoutine = nullptr; // the routine's row; never nil
    std::unique_ptr<TCVNTypeReferenceNode> FTypeReference;
    std::unique_ptr<TCVNTypeReferenceNode> FCharTypeReference; // Split's one-argument result (array of Char)
};

// The names of the built-in routines, in the order the predeclared environment enters them.
extern const char16_t* const CVNBuiltInRoutineNames[83];
