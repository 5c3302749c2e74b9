// Test kit of the compiler's node layer: a unit that records every report, a root scope node with a declaration
// table and a JavaScript table, and minimal node classes for the statements, blocks and expressions the builder
// dispatches to (the node kinds of later work stand in as these small classes), with a dump of the parsed tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvndecltable.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/source/cvnsourcelines.h"

namespace comptest {

// A unit that keeps every error, warning and hint as "E 2:5 text" (W, H), whatever the application's filters.
class TRecordingUnit : public TCVNApplicationUnit {
public:
    using TCVNApplicationUnit::TCVNApplicationUnit;

    void ReportError(const String& AText, int32_t ALine, int32_t AColumn) override { Add("E", AText, ALine, AColumn); }
    void ReportWarning(const String& AText, int32_t ALine, int32_t AColumn) override
    {
        Add("W", AText, ALine, AColumn);
    }
    void ReportHint(const String& AText, int32_t ALine, int32_t AColumn) override { Add("H", AText, ALine, AColumn); }
    void ReferencesChanged() override { ++ReferenceChanges; }

    std::vector<std::string> Messages;
    std::vector<std::pair<int32_t, int32_t>> Positions;
    int ReferenceChanges = 0;
    bool Quiet = false; // positions only (the corpus run)

private:
    void Add(const char* AKind, const String& AText, int32_t ALine, int32_t AColumn)
    {
        Positions.emplace_back(ALine, AColumn);
        if (Quiet)
            return;
        Messages.push_back(std::string(AKind) + " " + std::to_string(ALine) + ":" + std::to_string(AColumn) + " " +
                           StringToUTF8(AText));
    }
};

// ---- Tree dump ------------------------------------------------------------------------------------------------------

std::string Dump(const TCVNNode* ANode);

// ---- Expressions ----------------------------------------------------------------------------------------------------

// Parses "(" expression, ... ")" (or with "[" "]") into AList.
void BuildList(TCVNNodeBuilder& ABuilder, TCVNNode* AResolver, char16_t AOpen, char16_t AClose,
               TCVNExprNodes& AList);

// A literal: one token (string, number, character, true, false, nil) or an array constant; anything else is
// reported as a missing expression, and the node moves past one token all the same.
class TConstant : public TCVNConstantExprNode {
public:
    explicit TConstant(TCVNNode* AResolver);
    void Build(TCVNNodeBuilder& ABuilder) override;

    String Text;
    std::unique_ptr<TCVNExprNodes> Elements; // an array constant's elements
};

// A name, after its qualifier when there is one; resolved through the resolver chain in Check.
class TVariableReference : public TCVNReferenceExprNode {
public:
    TVariableReference(TCVNNode* AResolver, TCVNExprNodePtr AQualifier);
    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
};

// A name followed by its argument list.
class TFunctionReference : public TVariableReference {
public:
    TFunctionReference(TCVNNode* AResolver, TCVNExprNodePtr AQualifier);
    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;

    std::unique_ptr<TCVNExprNodes> Arguments;
};

// "inherited" with an optional name and arguments.
class TInheritedReference : public TFunctionReference {
public:
    using TFunctionReference::TFunctionReference;
    void Build(TCVNNodeBuilder& ABuilder) override;
};

class TElement : public TCVNElementExprNode {
public:
    TElement(TCVNNode* AResolver, TCVNExprNodePtr AQualifier);
    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
};

// A call of what the qualifier gives: q(arguments).
class TFunctionExpr : public TCVNQualifiedExprNode {
public:
    TFunctionExpr(TCVNNode* AResolver, TCVNExprNodePtr AQualifier);
    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;

    std::unique_ptr<TCVNExprNodes> Arguments;
};

// ---- Statements -----------------------------------------------------------------------------------------------------

// A statement with a keyword, its expressions and blocks, dumped as "keyword expr ... {block} ...".
class TStatement : public TCVNStatementNode {
public:
    TStatement(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement, std::string AKeyword);
    void Check() override;
    TCVNExprNode* AddExpr(TCVNExprNodePtr AExpr);
    TCVNBlockNode* AddBlock(TCVNBlockNodePtr ABlock);

    std::string Keyword;
    std::vector<TCVNExprNodePtr> Exprs;
    std::vector<TCVNBlockNodePtr> Blocks;
};

class TAssign : public TStatement {
public:
    TAssign(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement) : TStatement(AResolver, AUpperStatement, ":=") {}
    void Build(TCVNNodeBuilder& ABuilder) override;
};

class TCall : public TStatement {
public:
    TCall(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement) : TStatement(AResolver, AUpperStatement, "call") {}
    void Build(TCVNNodeBuilder& ABuilder) override;
};

// if, while, for, with, case, on, raise, break, continue, exit, repeat in small forms.
class TKeywordStatement : public TStatement {
public:
    using TStatement::TStatement;
    void Build(TCVNNodeBuilder& ABuilder) override;
    TCVNAssignmentFlow GetAssignmentFlow(std::vector<TCVNBlockNode*>* AOptionBlocks) const override;
    TCVNBlockNode* GetConditionBlock() const override;

    bool HasElse = false;
};

// Statements up to a closing keyword: begin ... end, try ... except/finally ... end, repeat ... until, or one
// statement.
class TBlock : public TCVNBlockNode {
public:
    TBlock(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement, std::string AKind);
    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;
    bool IsTryBlock() const override { return Kind == "try"; }
    bool HasActiveExceptPart() const override { return HasExcept; }

    std::string Kind;
    std::vector<TCVNStatementNodePtr> Statements;
    std::vector<TCVNStatementNodePtr> Handler; // the except or finally part
    bool HasExcept = false;

private:
    void BuildStatements(TCVNNodeBuilder& ABuilder, std::vector<TCVNStatementNodePtr>& AList,
                         std::initializer_list<const char16_t*> AEnds);
};

// ---- Declarations and the root --------------------------------------------------------------------------------------

// A variable: reported when unused, hinted when read before it is assigned.
class TVariableDeclaration : public TCVNDeclarationNode {
public:
    explicit TVariableDeclaration(TCVNNode* AResolver) : TCVNDeclarationNode(AResolver) {}
    bool ReportsNotReferenced() const override { return true; }
    bool RequiresInitialization() const override { return true; }
    bool IsUseExpr(const TCVNExprNode* AExpr) const override { return TCVNDeclarationNode::IsUseExpr(AExpr); }

    TCVNExprNodePtr Default; // an initializer of the variable
};

// A routine heading: a function or a procedure with parameter type names; two match when both are functions (or
// both procedures) with the same parameter types.
class TRoutineDeclaration : public TCVNDeclarationNode {
public:
    TRoutineDeclaration(TCVNNode* AResolver, bool AFunction, std::vector<String> AParameterTypes)
        : TCVNDeclarationNode(AResolver), Function(AFunction), ParameterTypes(std::move(AParameterTypes))
    {
    }
    bool Matches(TCVNNode* ANode) override;

    bool Function;
    std::vector<String> ParameterTypes;
};

// The root scope: its declarations in a table (duplicates checked), names resolved there, JavaScript identifiers in a
// second table; statements parsed until the end of the source.
class TRoot : public TCVNNode {
public:
    explicit TRoot(TCVNApplicationUnit* AUnit) : TCVNNode(nullptr), Unit(AUnit) {}
    ~TRoot() override;

    TCVNApplicationUnit* GetSourceUnit() const override { return Unit; }
    void AddDeclaration(TCVNDeclarationNode* ADeclaration) override { Declarations.AddDeclaration(ADeclaration, true); }
    bool RemoveDeclaration(TCVNDeclarationNode* ADeclaration) override
    {
        return Declarations.RemoveDeclaration(ADeclaration);
    }
    TCVNDeclarationNode* FindDeclaration(const String& AIdentifier) override
    {
        return Declarations.FindFirstDeclaration(AIdentifier);
    }
    void ResolveReferenceExpr(TCVNReferenceExprNode* AReference) override;
    void AddJavaScriptDeclaration(TCVNDeclarationNode* ADeclaration) override
    {
        JavaScript.AddDeclaration(ADeclaration, false);
    }
    void RemoveJavaScriptDeclaration(TCVNDeclarationNode* ADeclaration) override
    {
        JavaScript.RemoveDeclaration(ADeclaration);
    }
    // Statements (separated by ";") to the end of the source; the parse always moves on.
    void Build(TCVNNodeBuilder& ABuilder) override;
    void Check() override;

    TCVNApplicationUnit* Unit;
    TCVNDeclarationNodesTable Declarations;
    TCVNDeclarationNodesTable JavaScript;
    std::vector<TCVNStatementNodePtr> Statements;
    std::vector<std::unique_ptr<TCVNDeclarationNode>> Owned; // declarations made by the test, freed before the tables
};

// The builder with the kit's node classes.
void RegisterTestNodeClasses(TCVNNodeBuilder& ABuilder);

// An application with one recording unit whose source is AText, a builder started on it and a root.
struct TParse {
    explicit TParse(std::u16string_view AText, std::initializer_list<const char16_t*> ADefines = {});
    // The root builds the whole source.
    void BuildStatements();
    // One expression, then ";" expected; answers the expression's dump.
    std::string BuildExpression();
    std::vector<std::string>& Messages() { return Unit->Messages; }

    TCVNApplication Application{u"App", atServerApplication};
    TRecordingUnit* Unit;
    TCVNNodeBuilder Builder;
    std::unique_ptr<TRoot> Root;
};

} // namespace comptest
