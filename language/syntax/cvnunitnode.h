// Units, programs and their sections: the root nodes of a unit's tree and of the project's tree, the interface and
// implementation sections with their uses clauses and declarations, the global expression temporaries of the
// program, the predeclared environment, name resolution between units, the compile phases and the order in which
// the program's instruction tree is filled.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/cvnstring.h"
#include "language/syntax/cvndecltable.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnnode.h"

class TCVNApplicationUnit;
class TCVNApplicationProgram;
class TCVNReferencedApplicationUnits;
class TCVNUnitReferenceNodes;
class TCVNUnitReferenceNodesTable;
class TCVNSectionDeclarationNodes;
class TCVNInstructions;
class TCVNUnitInitializationNode;
class TCVNUnitFinalizationNode;
class TCVNProgramBlockNode;
class TCVNInternalTypeDeclarationNode;
class TCVNJavaScriptEmitter;

// A section of a unit or program: its uses (or contains) clause, its declarations and its own table of them. The
// section enters each declaration in its own table and passes it on to its unit or program, whose table checks
// duplicates.
class TCVNUnitSectionNode : public TCVNNode {
public:
    explicit TCVNUnitSectionNode(TCVNNode* AResolver);
    ~TCVNUnitSectionNode() override;

    void Reset() override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    // The uses clause, then the declarations.
    void Check() override;
    TCVNDeclarationNode* FindDeclaration(const String& AIdentifier) override;
    void AddDeclaration(TCVNDeclarationNode* ADeclaration) override;
    bool RemoveDeclaration(TCVNDeclarationNode* ADeclaration) override;
    // Own table; then the inline array types and implicit routine declarations that this section makes; then up.
    void ResolveReference(TCVNReferenceNode* AReference) override;
    void ResolveReferenceExpr(TCVNReferenceExprNode* AReference) override;

    // Frees the routine implementations (before the reset of an implementation section).
    virtual void FreeRoutineImplementations();
    // No token, or "end"; the kinds add their own closing keywords.
    virtual bool IsSectionEnd(TCVNNodeBuilder& ABuilder);
    // The lookups another unit makes in this section: the own table only.
    virtual void ResolveLocalReference(TCVNReferenceNode* AReference);
    virtual void ResolveLocalReferenceExpr(TCVNReferenceExprNode* AReference);
    virtual void AddLocalReferenceSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions);
    virtual void AddLocalReferenceExprSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions);
    virtual void AddLocalScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions);
    virtual bool IsInterfaceSection() const { return false; }
    virtual bool IsImplementationSection() const { return false; }

    // Position, AKeyword expected, the clause after AClauseKeyword when present, then the declarations.
    void BuildSection(TCVNNodeBuilder& ABuilder, std::u16string_view AKeyword, std::u16string_view AClauseKeyword);
    // The implementation of every unit of the uses clause, in clause order.
    void CompileReferencedImplementations();

    // The table goes last: declarations leave it when they go.
    std::unique_ptr<TCVNDeclarationNodesTable> FDeclarationsTable;
    std::unique_ptr<TCVNUnitReferenceNodes> FUnitReferences;
    std::unique_ptr<TCVNSectionDeclarationNodes> FDeclarations;
    std::unique_ptr<TCVNSectionDeclarationNodes> FAutoMetaClassDeclarations;
};

class TCVNUnitInterfaceNode : public TCVNUnitSectionNode {
public:
    using TCVNUnitSectionNode::TCVNUnitSectionNode;
    bool IsSectionEnd(TCVNNodeBuilder& ABuilder) override;
    bool IsInterfaceSection() const override { return true; }
};

class TCVNUnitImplementationNode : public TCVNUnitSectionNode {
public:
    using TCVNUnitSectionNode::TCVNUnitSectionNode;
    bool IsSectionEnd(TCVNNodeBuilder& ABuilder) override;
    bool IsImplementationSection() const override { return true; }
};

// The predeclared environment (internal types, the root classes, the built-in routines) and the contains clause.
// The environment is made once and survives every reset.
class TCVNProgramInterfaceNode : public TCVNUnitSectionNode {
public:
    explicit TCVNProgramInterfaceNode(TCVNNode* AResolver);
    ~TCVNProgramInterfaceNode() override;

    // Resets the contains clause only.
    void Reset() override;
    // The declarations, then the contains clause.
    void Check() override;
    bool IsInterfaceSection() const override { return true; }

    // The internal type of a base type (btInteger to btArray, btMethod, btNil); nil for the others.
    TCVNInternalTypeDeclarationNode* GetInternalType(TCVNBaseType ABaseType) const;

    TCVNClassTypeDeclarationNode* FExceptionClassTypeDeclaration = nullptr; // not owned
    std::array<TCVNInternalTypeDeclarationNode*, 18> FInternalTypes{};      // not owned

private:
    void CreatePredeclaredEnvironment();
};

class TCVNProgramImplementationNode : public TCVNUnitSectionNode {
public:
    using TCVNUnitSectionNode::TCVNUnitSectionNode;
    bool IsSectionEnd(TCVNNodeBuilder& ABuilder) override;
    bool IsImplementationSection() const override { return true; }
};

// The global expression temporaries of one base type by expression text (case-sensitive): equal texts share a
// global slot.
class TCVNExprNodesTable : public TCVNNodesTable {
public:
    TCVNExprNodesTable() : TCVNNodesTable(true) {}
    void AddExpr(TCVNExprNode* AExpr);
    bool RemoveExpr(TCVNExprNode* AExpr);
    // Every expression under the AIndex-th name gets the slot.
    void SetStackIndexes(int32_t AIndex, int32_t AStackIndex);
    // The global initializer of the first expression under the AIndex-th name; nil without one.
    TCVNInstructionPtr EmitInitializeInstruction(int32_t AIndex);
};

class TCVNExprNodesTables {
public:
    TCVNExprNodesTables();
    // The table of the base type (btInteger to btNil); nil for btNone and out-of-range values.
    TCVNExprNodesTable* GetTable(TCVNBaseType ABaseType) const;

private:
    std::array<std::unique_ptr<TCVNExprNodesTable>, btNil + 1> FTables;
};

// Guards of the phases that walk units along their uses clauses: each unit runs a phase once (done flag) and is
// skipped while it runs it (running flag), so circular uses end; both are cleared when the phase leaves, also by an
// exception, except the done flag of a phase that finished.
struct TCVNPhaseFlags {
    bool Running = false;
    bool Done = false;
};

class TCVNUnitNode : public TCVNDeclarationNode {
public:
    TCVNUnitNode(TCVNNode* AResolver, TCVNApplicationUnit* AUnit = nullptr);
    ~TCVNUnitNode() override;

    // ---- TCVNNode -----------------------------------------------------------------------------------------------
    void Reset() override;
    // "unit" Name ";" interface implementation [initialization] [finalization] "end" ".".
    void Build(TCVNNodeBuilder& ABuilder) override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    TCVNDeclarationNode* FindDeclaration(const String& AIdentifier) override;
    void AddDeclaration(TCVNDeclarationNode* ADeclaration) override;
    bool RemoveDeclaration(TCVNDeclarationNode* ADeclaration) override;
    void ResolveReference(TCVNReferenceNode* AReference) override;
    void ResolveReferenceExpr(TCVNReferenceExprNode* AReference) override;
    void AddReferenceSuggestions(TCVNReferenceNode* AReference, TCVNSuggestionList& ASuggestions) override;
    void AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions) override;
    void AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions) override;
    TCVNApplicationUnit* GetSourceUnit() const override
    {
        return FSourceUnit ? FSourceUnit : TCVNDeclarationNode::GetSourceUnit();
    }
    int32_t GetReferenceCount() const override;
    TCVNDeclarationInfoType GetDeclarationInfoType() const override { return diUnit; }

    // ---- Compile phases -----------------------------------------------------------------------------------------
    void CompileInterface();
    void CompileImplementation();
    // Hints on unused and uninitialised declarations; once per compilation, used units first.
    void CheckReferences() override;
    void CheckInitializations();
    void ResetChecks();
    void ResetEmitState();
    void EmitDefaultInstructions();
    void EmitRoutineInstructions(TCVNInstructions& AInstructions);
    void EmitVirtualRoutineInstructions();
    void EmitBlockInstructions(TCVNInstructions& AInitializations, TCVNInstructions& AFinalizations);
    // The source units of every reference to this unit, last reference first.
    void GetReferencingUnits(TCVNReferencedApplicationUnits& AUnits) const;
    int32_t GetDeclarationOrdinal(const TCVNDeclarationNode* ARoutine) const;

    // Where a node stands: in the implementation section or one of the unit blocks.
    bool IsInImplementationPart(const TCVNNode* ANode) const;

    // ---- JavaScript (browser applications; once per emission, used units first) ---------------------------------
    // The unit's identifier, then each section's used units and declarations.
    void UpdateJavaScriptIdentifiers(bool ACompress);
    void EmitJavaScriptDeclarations(TCVNJavaScriptEmitter& AEmitter);
    void EmitJavaScriptImplementations(TCVNJavaScriptEmitter& AEmitter);
    // The functions of the initialization and finalization blocks (after those of the used units).
    void EmitJavaScriptBlocks(TCVNJavaScriptEmitter& AEmitter);
    // The calls of those functions.
    void EmitJavaScriptInitializations(TCVNJavaScriptEmitter& AEmitter);
    void EmitJavaScriptFinalizations(TCVNJavaScriptEmitter& AEmitter);

    TCVNApplicationUnit* FSourceUnit = nullptr; // not owned
    // The tables go last: declarations and uses entries leave them when they go.
    std::unique_ptr<TCVNDeclarationNodesTable> FDeclarationsTable;
    std::unique_ptr<TCVNUnitReferenceNodesTable> FUnitReferencesTable;
    std::unique_ptr<TCVNUnitInterfaceNode> FUnitInterface;
    std::unique_ptr<TCVNUnitImplementationNode> FUnitImplementation;
    std::unique_ptr<TCVNUnitInitializationNode> FUnitInitialization;
    std::unique_ptr<TCVNUnitFinalizationNode> FUnitFinalization;
    TCVNPhaseFlags FReferenceCheck;
    TCVNPhaseFlags FInitializationCheck;
    bool FEmittingInstructions = false;
    bool FDefaultInstructionsEmitted = false;
    bool FRoutineInstructionsEmitted = false;
    bool FVirtualRoutineInstructionsEmitted = false;
    bool FBlockInstructionsEmitted = false;
    bool FJavaScriptIdentifiersUpdated = false;
    bool FJavaScriptDeclarationsEmitted = false;
    bool FJavaScriptImplementationsEmitted = false;
    bool FJavaScriptBlocksEmitted = false;
    bool FJavaScriptInitializationsEmitted = false;
    bool FJavaScriptFinalizationsEmitted = false;
    bool FUpdatingJavaScriptIdentifiers = false;
    bool FEmittingJavaScript = false;

private:
    // Runs APhase on the units of a uses clause (each unit guards itself).
    // (A template of the section type too, so that the reference list's class need only be complete where it runs.)
    template <class TPhase, class TSection = TCVNUnitSectionNode>
    static void ForUsedUnits(TSection* ASection, TPhase APhase)
    {
        for (int32_t i = 0; i < ASection->FUnitReferences->Count(); ++i)
            if (TCVNUnitNode* unit = ASection->FUnitReferences->GetUnitReference(i)->GetUnitDeclaration())
                APhase(unit);
    }
    // Runs an instruction phase once: the units the interface uses, the interface's declarations, the units the
    // implementation uses, the implementation's declarations.
    template <class TPhase, class TSection>
    void RunInstructionPhase(bool& ADone, TPhase AUnitPhase, TSection ASectionPhase);
};

class TCVNProgramInstructions;

class TCVNProgramNode : public TCVNDeclarationNode {
public:
    TCVNProgramNode(TCVNNode* AResolver, TCVNApplicationUnit* ASourceProgram = nullptr);
    ~TCVNProgramNode() override;

    // ---- TCVNNode -----------------------------------------------------------------------------------------------
    void Reset() override;
    // "program" Name ";" [contains clause] [uses clause] declarations "begin" statements "end" ".".
    void Build(TCVNNodeBuilder& ABuilder) override;
    TCVNNode* GetNodeAt(int32_t ALine, int32_t AColumn) override;
    TCVNNode* GetStatementAt(int32_t ALine, bool AIncludeBlockEnd) override;
    TCVNDeclarationNode* FindDeclaration(const String& AIdentifier) override;
    void AddDeclaration(TCVNDeclarationNode* ADeclaration) override;
    bool RemoveDeclaration(TCVNDeclarationNode* ADeclaration) override;
    void ResolveReference(TCVNReferenceNode* AReference) override;
    void ResolveReferenceExpr(TCVNReferenceExprNode* AReference) override;
    void AddReferenceSuggestions(TCVNReferenceNode* AReference, TCVNSuggestionList& ASuggestions) override;
    void AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions) override;
    void AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions) override;
    void AddGlobalExpr(TCVNExprNode* AExpr) override;
    void RemoveGlobalExpr(TCVNExprNode* AExpr) override;
    void AddGlobalDeclaration(TCVNDeclarationNode* ADeclaration) override;
    void RemoveGlobalDeclaration(TCVNDeclarationNode* ADeclaration) override;
    void AddClassTypeDeclaration(TCVNDeclarationNode* ADeclaration) override;
    void RemoveClassTypeDeclaration(TCVNDeclarationNode* ADeclaration) override;
    std::unique_ptr<TCVNInstruction> CreateInstruction() override;
    void AddJavaScriptDeclaration(TCVNDeclarationNode* ADeclaration) override;
    void RemoveJavaScriptDeclaration(TCVNDeclarationNode* ADeclaration) override;
    TCVNApplicationUnit* GetSourceUnit() const override
    {
        return FSourceUnit ? FSourceUnit : TCVNDeclarationNode::GetSourceUnit();
    }
    bool TracksReferences() const override { return false; }

    // ---- Compile phases -----------------------------------------------------------------------------------------
    void CompileInterface();
    void CompileImplementation();
    void CheckReferences() override;
    void CheckInitializations();
    void ResetChecks();
    void AssignGlobalStackIndexes();
    void AssignClassHeapIndexes();
    void EmitGlobalInitializers(TCVNInstructions& AInstructions, bool AReadOnly);
    void EmitDefaultInstructions();
    void EmitRoutineInstructions(TCVNInstructions& AInstructions);
    void EmitVirtualRoutineInstructions();
    void EmitBlockInstructions(TCVNInstructions& AInitializations, TCVNInstructions& AFinalizations);
    int32_t GetDeclarationOrdinal(const TCVNDeclarationNode* ARoutine) const;
    // ---- JavaScript (browser applications) -----------------------------------------------------------------------
    // Every emitted declaration gets its JavaScript identifier (in the program's JavaScript table, compressed or with
    // reserved words escaped).
    void UpdateJavaScriptIdentifiers(bool ACompress);
    // The whole program: support code, declarations, routines, block functions, then (in the load and unload
    // functions when the emitter asks for them) the class table, the initializations with the program block, and
    // the finalizations in reverse order.
    void EmitJavaScript(TCVNJavaScriptEmitter& AEmitter) override;
    void EmitSupportCode(TCVNJavaScriptEmitter& AEmitter);
    // {lower-cased class name: JavaScript identifier} of the emitted classes; "null" when there is none.
    String GetClassesJSON(bool ACompressed);
    // The units of the contains clause, then of the uses clause, in clause order (bound entries only).
    void GetUsedUnits(std::vector<TCVNUnitNode*>& AUnits) const;
    TCVNProgramInterfaceNode* ProgramInterface() const { return FProgramInterface.get(); }
    const TCVNDeclarationNodes& GlobalDeclarations() const { return *FGlobalDeclarations; }
    const TCVNDeclarationNodes& ClassTypeDeclarations() const { return *FClassTypeDeclarations; }
    TCVNExprNodesTables& GlobalExprTables() const { return *FGlobalExprTables; }

    // FSourceUnit is the application program the project source belongs to.
    TCVNApplicationUnit* FSourceUnit = nullptr; // not owned
    // The tables go last: declarations leave them when they go.
    std::unique_ptr<TCVNDeclarationNodesTable> FDeclarationsTable;
    std::unique_ptr<TCVNUnitReferenceNodesTable> FUnitReferencesTable;
    std::unique_ptr<TCVNExprNodesTables> FGlobalExprTables;
    std::unique_ptr<TCVNDeclarationNodes> FGlobalDeclarations;
    std::unique_ptr<TCVNDeclarationNodes> FClassTypeDeclarations;
    std::unique_ptr<TCVNDeclarationNodesTable> FJavaScriptDeclarationsTable;
    std::unique_ptr<TCVNProgramInterfaceNode> FProgramInterface;
    std::unique_ptr<TCVNProgramImplementationNode> FProgramImplementation;
    std::unique_ptr<TCVNProgramBlockNode> FProgramBlock;
    int32_t FLastGlobalStackIndex = 1;
    int32_t FLastClassTypeHeapIndex = 0;
    bool FReferencesChecked = false;
    bool FInitializationsChecked = false;
    // The predeclared Exception class: the runtime makes the object of an error no raise statement made from it.
    TCVNClassTypeDeclarationNode* FExceptionClassTypeDeclaration = nullptr; // not owned

private:
    void ResolveInImplementation(TCVNReferenceNode* AReference);
};
