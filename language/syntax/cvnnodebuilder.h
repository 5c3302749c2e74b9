// The node builder: the parser driver over a unit's tokens. It moves over significant tokens while it runs the
// conditional-compilation directives, offers the token tests and expectations with their fixed error texts, counts
// local slots, enumeration ordinals and class members, keeps the kinds of the enclosing blocks, and dispatches
// statements, blocks and expressions (by the dialect's operator precedence) to the node classes registered with it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/cvnstring.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnnode.h"

class TCVNApplicationUnit;
class TCVNSourceToken;
class TCVNSourceTokenIterator;

enum TCVNBlockType : uint8_t { btNormal = 0, btLoop = 1, btExcept = 2, btOn = 3, btFinally = 4 };
using TCVNBlockTypes = uint8_t; // a set: bit (1 << type)

// The node classes the builder creates, each through a factory (the node Parts register theirs). A factory that is
// not registered raises an internal error when the builder needs it.
using TCVNStatementNodeClass = TCVNStatementNodePtr (*)(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement);
using TCVNBlockNodeClass = TCVNBlockNodePtr (*)(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement);
// A designator node with the node before it as its qualifier (nil for the first one).
using TCVNDesignatorNodeClass = TCVNExprNodePtr (*)(TCVNNode* AResolver, TCVNExprNodePtr AQualifier);
using TCVNConstantNodeClass = TCVNExprNodePtr (*)(TCVNNode* AResolver);
using TCVNUnaryNodeClass = std::unique_ptr<TCVNUnaryExprNode> (*)(TCVNNode* AResolver, TCVNExprOperation AOperation);
using TCVNBinaryNodeClass = std::unique_ptr<TCVNBinaryExprNode> (*)(TCVNNode* AResolver,
                                                                    TCVNExprOperation AOperation);

constexpr int CVNStatementKeywordCount = 11;

struct TCVNNodeClasses {
    // Indexed like the statement keywords: break, case, continue, exit, for, if, on, raise, repeat, while, with.
    std::array<TCVNStatementNodeClass, CVNStatementKeywordCount> Statements{};
    TCVNStatementNodeClass Assign = nullptr;
    TCVNStatementNodeClass Call = nullptr;
    TCVNBlockNodeClass BeginBlock = nullptr;
    TCVNBlockNodeClass TryBlock = nullptr;
    TCVNBlockNodeClass RepeatBlock = nullptr;
    TCVNBlockNodeClass StatementBlock = nullptr;
    TCVNDesignatorNodeClass VariableReference = nullptr;
    TCVNDesignatorNodeClass FunctionReference = nullptr;
    TCVNDesignatorNodeClass MethodFunctionReference = nullptr;
    TCVNDesignatorNodeClass ElementExpr = nullptr;
    TCVNDesignatorNodeClass FunctionExpr = nullptr;
    TCVNConstantNodeClass ConstantExpr = nullptr;
    TCVNUnaryNodeClass UnaryExpr = nullptr;   // the operator expression base when not registered
    TCVNBinaryNodeClass BinaryExpr = nullptr; // the same
};

// The statement keywords in ascending order (the index of each is its entry in TCVNNodeClasses::Statements).
extern const char16_t* const CVNStatementKeywords[CVNStatementKeywordCount];

// One open IFDEF or IFNDEF: its symbol, whether it is negated, and whether the text around it was active.
class TCVNDefine {
public:
    TCVNDefine(String ASymbol, bool ANotSymbol, bool AValid)
        : FSymbol(std::move(ASymbol)), FNotSymbol(ANotSymbol), FValid(AValid)
    {
    }
    const String& Symbol() const { return FSymbol; }
    bool NotSymbol() const { return FNotSymbol; }
    bool Valid() const { return FValid; }
    void SetValid(bool AValue) { FValid = AValue; }

    String FSymbol;
    bool FNotSymbol;
    bool FValid;
};

class TCVNNodeBuilder;

// A saved position of the builder: the token position together with the conditional-compilation state, so that a
// return to it leaves the directives as they were there.
class TCVNBuilderBookmark {
public:
    ~TCVNBuilderBookmark();
    TCVNBuilderBookmark(const TCVNBuilderBookmark&) = delete;
    TCVNBuilderBookmark& operator=(const TCVNBuilderBookmark&) = delete;

private:
    friend class TCVNNodeBuilder;
    explicit TCVNBuilderBookmark(TCVNNodeBuilder* ABuilder);

    TCVNNodeBuilder* FBuilder;
    int32_t FLine = 0;
    int32_t FColumn = 0;
    bool FAtEnd = false; // taken past the end of the source
    bool FValid = true;
    std::vector<TCVNDefine> FDefineStack;
    bool FDefinesSaved = false; // FDefines holds the symbols as they were (saved at their first change)
    std::vector<String> FDefines;
};

class TCVNNodeBuilder {
public:
    static constexpr int32_t DefaultMaxNestingDepth = 256;

    TCVNNodeBuilder();
    virtual ~TCVNNodeBuilder();
    TCVNNodeBuilder(const TCVNNodeBuilder&) = delete;
    TCVNNodeBuilder& operator=(const TCVNNodeBuilder&) = delete;

    // ---- Node classes and settings ------------------------------------------------------------------------------
    TCVNNodeClasses& NodeClasses() { return FNodeClasses; }
    // Parentheses, nested expressions, statements and blocks deeper than this are a compile error (the construct is
    // skipped), never a deeper recursion.
    int32_t MaxNestingDepth() const { return FMaxNestingDepth; }
    void SetMaxNestingDepth(int32_t AValue) { FMaxNestingDepth = AValue < 1 ? 1 : AValue; }

    // ---- Lifecycle and counters ---------------------------------------------------------------------------------
    // A new token iterator over the unit's source, an empty conditional stack, active text; then the first
    // significant token.
    void StartUnit(TCVNApplicationUnit* AUnit);
    TCVNApplicationUnit* SourceUnit() const { return FSourceUnit; }
    void ResetLocalStackIndex() { FLocalStackIndex = 0; }
    int32_t NextLocalStackIndex() { return FLocalStackIndex++; }
    int32_t LocalStackIndex() const { return FLocalStackIndex; }
    void ResetEnumeratedTypeMemberIndex() { FEnumeratedTypeMemberIndex = 0; }
    int32_t NextEnumeratedTypeMemberIndex() { return FEnumeratedTypeMemberIndex++; }
    void ResetClassMemberIndex() { FClassMemberIndex = 0; }
    int32_t NextClassMemberIndex() { return FClassMemberIndex++; }
    void ClearBlockTypes() { FBlockTypes = 0; }
    void IncludeBlockType(TCVNBlockType AType) { FBlockTypes |= static_cast<uint8_t>(1u << AType); }
    bool HasBlockType(TCVNBlockType AType) const { return (FBlockTypes & (1u << AType)) != 0; }
    TCVNBlockTypes BlockTypes() const { return FBlockTypes; }
    void SetBlockTypes(TCVNBlockTypes AValue) { FBlockTypes = AValue; }

    // ---- Token access and tests (none of them moves) ------------------------------------------------------------
    const TCVNSourceToken* GetToken() const;
    bool HasToken() const { return GetToken() != nullptr; }
    // The current line (the last line of the source once past its end); the token's first column, 1 without one.
    int32_t GetLine() const;
    int32_t GetColumn() const;
    String GetTokenText() const;
    // A string token without its quotes and with doubled quotes reduced; any other token's text.
    String GetTokenValue() const;
    bool IsIdentifier() const;
    bool IsChar(char16_t AChar) const;
    // Letters A to Z compare without regard to case.
    bool IsKeyword(std::u16string_view AText) const;
    bool IsDirective(std::u16string_view AName) const;
    // Looks ACount significant tokens ahead and returns; the position and the conditional state are as before.
    bool PeekChar(char16_t AChar, int32_t ACount);
    bool PeekKeyword(std::u16string_view AText, int32_t ACount);
    std::unique_ptr<TCVNBuilderBookmark> GetBookmark();
    // Returns to the bookmark (token position and conditional state) and frees it; nothing for nil.
    void RestoreBookmark(std::unique_ptr<TCVNBuilderBookmark>& ABookmark);

    // ---- Moves and expectations ---------------------------------------------------------------------------------
    void NextToken();
    void PriorToken();
    bool AcceptChar(char16_t AChar);
    bool AcceptKeyword(std::u16string_view AText);
    void ExpectChar(char16_t AChar);
    void ExpectKeyword(std::u16string_view AText);
    void CheckKeyword(std::u16string_view AText);
    // The identifier at the current token as ANode's name (else the expectation error); moves past the token.
    template <class TNode> void BuildIdentifier(TNode& ANode)
    {
        if (IsIdentifier())
            ANode.SetIdentifier(GetTokenValue());
        else
            ExpectedError(u"identifier");
        NextToken();
    }

    // ---- Messages (through the source unit; dropped without one) ------------------------------------------------
    void ErrorAt(const String& AMessage, int32_t ALine, int32_t AColumn) const;
    // "Expected %s but instead found %s" at the current token, "Missing %s" at the end of the source.
    void ExpectedError(const String& AText) const;
    void ExpectedCharError(char16_t AChar) const;
    // AMessage with its "%s" filled by the current token's text.
    void TokenError(const String& AMessage) const;
    // An unterminated directive or string: "Missing %s" one column after the token.
    void CheckTerminated() const;
    static void AppendListItem(String& AList, const String& AItem);

    // ---- Conditional symbols (names compare without regard to the case of A to Z) --------------------------------
    void AddDefine(const String& ASymbol);
    void RemoveDefine(const String& ASymbol);
    void ClearDefines();
    bool IsDefined(const String& ASymbol) const;
    bool Valid() const { return FValid; }
    int32_t ConditionalDepth() const { return static_cast<int32_t>(FDefineStack.size()); }

    // ---- Dispatchers --------------------------------------------------------------------------------------------
    // A statement by its keyword, else an assignment or a call (decided after a trial designator). Nil only when the
    // nesting limit was passed (the statement is then reported and skipped).
    TCVNStatementNodePtr BuildStatement(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement,
                                        bool AExpectSemicolon);
    // A begin, try, repeat or one-statement block. Nil only past the nesting limit, as above.
    TCVNBlockNodePtr BuildBlock(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement, TCVNBlockType ABlockType,
                                bool AExpectSemicolon);
    // The entry of the precedence chain: or and xor over and, over not, relational, adding, multiplying, sign,
    // qualified, primary. Never nil.
    TCVNExprNodePtr BuildExpression(TCVNNode* AResolver);
    TCVNExprNodePtr BuildAnd(TCVNNode* AResolver);
    TCVNExprNodePtr BuildNot(TCVNNode* AResolver);
    TCVNExprNodePtr BuildRelational(TCVNNode* AResolver);
    TCVNExprNodePtr BuildAdd(TCVNNode* AResolver);
    TCVNExprNodePtr BuildMultiply(TCVNNode* AResolver);
    TCVNExprNodePtr BuildUnary(TCVNNode* AResolver);
    TCVNExprNodePtr BuildQualified(TCVNNode* AResolver);
    TCVNExprNodePtr BuildPrimary(TCVNNode* AResolver, TCVNExprNodePtr AQualifier);
    TCVNExprNodePtr BuildDesignator(TCVNNode* AResolver, TCVNExprNodePtr AQualifier);
    // The class of the current statement keyword, nil when the token is none.
    TCVNStatementNodeClass FindStatementClass() const;
    // The operation of the current token at each level; eoNONE when it has none.
    TCVNExprOperation GetUnaryOperation() const;
    TCVNExprOperation GetMultiplyOperation() const;
    TCVNExprOperation GetAddOperation() const;
    TCVNExprOperation GetRelationalOperation();
    TCVNExprOperation GetAndOperation() const;
    TCVNExprOperation GetOrOperation() const;

private:
    friend class TCVNBuilderBookmark;
    class TNesting;

    // The next (previous) significant token: comments skipped, directives run, inactive text passed over.
    void MoveToken(bool AForward);
    void ProcessDirective();
    bool PushConditional(const String& ASymbol, bool ANegated, bool AOuterValid);
    bool ElseConditional();
    bool EndConditional();
    void IncludeInterface(const String& AName);
    void SaveState(TCVNBuilderBookmark& ABookmark);
    void RestoreState(TCVNBuilderBookmark& ABookmark);
    // Before the symbols change: every open bookmark that has not saved them yet saves them.
    void SaveDefinesForBookmarks();
    // Reports the nesting limit at the current token and skips the construct there (balanced brackets and
    // begin ... end), leaving a closing token or ";" of the enclosing level.
    void SkipTooDeep();
    TCVNExprNodePtr NewConstant(TCVNNode* AResolver);
    std::unique_ptr<TCVNBinaryExprNode> NewBinary(TCVNNode* AResolver, TCVNExprOperation AOperation);
    std::unique_ptr<TCVNUnaryExprNode> NewUnary(TCVNNode* AResolver, TCVNExprOperation AOperation);
    // A binary level: ALower parses the operands, AOperation gives the operator at the current token.
    template <class TLower, class TOperation>
    TCVNExprNodePtr BuildBinaryLevel(TCVNNode* AResolver, TLower ALower, TOperation AOperation);

    TCVNApplicationUnit* FSourceUnit = nullptr;
    std::unique_ptr<TCVNSourceTokenIterator> FTokenIterator;
    std::vector<String> FDefines; // sorted, case-insensitive (A to Z)
    std::vector<TCVNDefine> FDefineStack;
    TCVNNodeClasses FNodeClasses;
    bool FValid = true;
    int32_t FLocalStackIndex = 0;
    int32_t FEnumeratedTypeMemberIndex = 0;
    int32_t FClassMemberIndex = 0;
    TCVNBlockTypes FBlockTypes = 0;
    int32_t FMaxNestingDepth = DefaultMaxNestingDepth;
    int32_t FNestingDepth = 0;
    int32_t FSilent = 0; // look-ahead in progress: messages are held back
    std::vector<TCVNBuilderBookmark*> FOpenBookmarks;
};

// The builder's parse position, to make sure every round of a parse loop moves on.
struct TCVNParsePosition {
    explicit TCVNParsePosition(const TCVNNodeBuilder& ABuilder)
        : Token(ABuilder.GetToken()), Line(ABuilder.GetLine()), Column(ABuilder.GetColumn())
    {
    }
    bool Same(const TCVNNodeBuilder& ABuilder) const
    {
        return ABuilder.GetToken() == Token && ABuilder.GetLine() == Line && ABuilder.GetColumn() == Column;
    }
    const TCVNSourceToken* Token;
    int32_t Line;
    int32_t Column;
};
