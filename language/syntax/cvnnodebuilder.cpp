// The node builder: significant-token moves with conditional compilation, token tests and expectations, the
// statement and block dispatchers and the expression precedence chain, with a nesting limit.
#include "language/syntax/cvnnodebuilder.h"

#include <algorithm>

#include "foundation/cvnexception.h"
#include "foundation/cvnthread.h"
#include "language/app/cvnappexception.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/source/cvnsource.h"
#include "language/source/cvnsourcelines.h"

// Turns the token stream of one source unit into syntax nodes by recursive descent. StartUnit
// resets the conditional state and steps onto the first token; after that MoveToken drives the
// parse by skipping comments, executing directives and dropping tokens of excluded sections, so
// the grammar methods see none of them. BuildStatement and BuildBlock choose a node through
// FNodeClasses and hand this builder to its Build, while the expression methods call one another
// from the loosest operator to the tightest. Lookahead really moves the iterator and is undone
// through a bookmark. FNestingDepth is shared by statements, blocks, expressions and chains, so
// the limit applies to their sum.
const char16_t* const CVNStatementKeywords[CVNStatementKeywordCount] = {
    u"break", u"case", u"continue", u"exit", u"for", u"if", u"on", u"raise", u"repeat", u"while", u"with"};

namespace {

const String NestingMessage = u"Nesting exceeds the maximum depth of %s";

// Letters A to Z without regard to case, every other character as it is.
bool SameWord(std::u16string_view A, std::u16string_view B) { return CompareTextASCII(A, B) == 0; }

} // namespace

// ---- Nesting and silence --------------------------------------------------------------------------------------------

// Counts one level of nesting for the time it lives.
class TCVNNodeBuilder::TNesting {
public:
    // The level is counted even when it goes over the limit, because the destructor takes it back
    // in either case.
    explicit TNesting(TCVNNodeBuilder& ABuilder) : FBuilder(ABuilder) { ++FBuilder.FNestingDepth; }
    ~TNesting() { --FBuilder.FNestingDepth; }
    TNesting(const TNesting&) = delete;
    TNesting& operator=(const TNesting&) = delete;
    // Ask this right after construction: the own level is already included, so with a maximum of 3
    // the third level passes and the fourth is refused.
    bool Exceeded() const { return FBuilder.FNestingDepth > FBuilder.FMaxNestingDepth; }

private:
    TCVNNodeBuilder& FBuilder;
};

namespace {

// Gives back nesting levels taken one by one (operator chains, qualifiers) when the level ends.
class TChainDepth {
public:
    // Takes no level by itself. Add is called for each link, and FAdded remembers how many to give
    // back on whatever path the method is left.
    explicit TChainDepth(int32_t& ADepth) : FDepth(ADepth) {}
    ~TChainDepth() { FDepth -= FAdded; }
    TChainDepth(const TChainDepth&) = delete;
    TChainDepth& operator=(const TChainDepth&) = delete;
    void Add()
    {
        ++FDepth;
        ++FAdded;
    }

private:
    int32_t& FDepth;
    int32_t FAdded = 0;
};

// Messages are held back while the builder only looks ahead: they come when the parse really gets there.
class TSilence {
public:
    // A counter instead of a flag, because silences nest: the trial parse in BuildStatement
    // reaches PeekChar, whose end must not turn the messages back on.
    explicit TSilence(int32_t& ASilent) : FSilent(ASilent) { ++FSilent; }
    ~TSilence() { --FSilent; }
    TSilence(const TSilence&) = delete;
    TSilence& operator=(const TSilence&) = delete;

private:
    int32_t& FSilent;
};

} // namespace

// ---- Lifecycle ------------------------------------------------------------------------------------------------------

TCVNBuilderBookmark::TCVNBuilderBookmark(TCVNNodeBuilder* ABuilder) : FBuilder(ABuilder) {}

// Takes the bookmark off the builder's list, wherever in it the bookmark stands, since
// SaveDefinesForBookmarks would otherwise write through a dangling pointer. The builder must
// therefore outlive its bookmarks.
TCVNBuilderBookmark::~TCVNBuilderBookmark()
{
    auto& open = FBuilder->FOpenBookmarks;
    open.erase(std::remove(open.begin(), open.end(), this), open.end());
}

TCVNNodeBuilder::TCVNNodeBuilder() = default;

TCVNNodeBuilder::~TCVNNodeBuilder() = default;

// Prepares the builder for a unit and moves to its first significant token. FDefines is left
// alone, so symbols defined beforehand apply to the unit. With a null unit or one without a source
// there is no iterator, and the builder behaves as if it were at the end.
void TCVNNodeBuilder::StartUnit(TCVNApplicationUnit* AUnit)
{
    FDefineStack.clear();
    FValid = true;
    FNestingDepth = 0;
    FSourceUnit = AUnit;
    FTokenIterator.reset();
    if (AUnit && AUnit->Source())
        FTokenIterator = std::make_unique<TCVNSourceTokenIterator>(AUnit->Source());
    // Comes last because the very first token may be a directive, which needs the unit for its
    // messages and the cleared stack for its condition.
    NextToken();
}

// ---- Token access ---------------------------------------------------------------------------------------------------

const TCVNSourceToken* TCVNNodeBuilder::GetToken() const { return FTokenIterator ? FTokenIterator->Token() : nullptr; }

// Gives a line that exists in the source even when the iterator stands past the last token, so
// messages about a missing token can be placed. Without an iterator it is 1.
int32_t TCVNNodeBuilder::GetLine() const
{
    if (!FTokenIterator)
        return 1;
    const int32_t lines = FSourceUnit && FSourceUnit->Source() ? FSourceUnit->Source()->Lines()->Count() : 1;
    // The inner max keeps the upper bound from falling below the lower one for a source with no
    // lines, which std::clamp does not allow.
    return std::clamp(FTokenIterator->Line(), 1, std::max(lines, 1));
}

int32_t TCVNNodeBuilder::GetColumn() const
{
    const TCVNSourceToken* token = GetToken();
    return token ? token->FromColumn() : 1;
}

String TCVNNodeBuilder::GetTokenText() const
{
    const TCVNSourceToken* token = GetToken();
    return token ? token->Text() : String();
}

// Differs from GetTokenText for string tokens alone, which give their ReducedText.
String TCVNNodeBuilder::GetTokenValue() const
{
    const TCVNSourceToken* token = GetToken();
    if (!token)
        return {};
    return token->TokenType() == ttString ? token->ReducedText() : token->Text();
}

// Also true for keywords, since they are symbols too. Callers have to test for the keywords they
// care about first, as BuildPrimary does with true, false and nil.
bool TCVNNodeBuilder::IsIdentifier() const
{
    const TCVNSourceToken* token = GetToken();
    return token && token->TokenType() == ttSymbol;
}

// Compares the first character of a control token. Operators of two characters arrive as two
// tokens, which is why GetRelationalOperation has to peek for the second one.
bool TCVNNodeBuilder::IsChar(char16_t AChar) const
{
    const TCVNSourceToken* token = GetToken();
    return token && token->TokenType() == ttControlChar && !token->Text().empty() && token->Text()[0] == AChar;
}

bool TCVNNodeBuilder::IsKeyword(std::u16string_view AText) const
{
    const TCVNSourceToken* token = GetToken();
    return token && token->TokenType() == ttSymbol && SameWord(token->Text(), AText);
}

bool TCVNNodeBuilder::IsDirective(std::u16string_view AName) const
{
    const TCVNSourceToken* token = GetToken();
    return token && token->TokenType() == ttDirective && SameWord(token->Directive(), AName);
}

// Tests the token ACount significant tokens ahead; 0 tests the current one. It walks there with
// NextToken, so comments are passed over and conditional directives take effect on the way, and
// the bookmark then undoes the moves and any change of symbols. Running into the end gives false.
bool TCVNNodeBuilder::PeekChar(char16_t AChar, int32_t ACount)
{
    TSilence silence(FSilent);
    TCVNBuilderBookmark bookmark(this);
    SaveState(bookmark);
    for (int32_t i = 0; i < ACount && HasToken(); ++i)
        NextToken();
    const bool result = IsChar(AChar);
    RestoreState(bookmark);
    return result;
}

bool TCVNNodeBuilder::PeekKeyword(std::u16string_view AText, int32_t ACount)
{
    TSilence silence(FSilent);
    TCVNBuilderBookmark bookmark(this);
    SaveState(bookmark);
    for (int32_t i = 0; i < ACount && HasToken(); ++i)
        NextToken();
    const bool result = IsKeyword(AText);
    RestoreState(bookmark);
    return result;
}

// Records position, validity and the conditional stack, and registers the bookmark as open. The
// symbol list is not copied here, as lookahead is frequent and directives that change it are rare:
// SaveDefinesForBookmarks makes the copy when a change is about to happen.
void TCVNNodeBuilder::SaveState(TCVNBuilderBookmark& ABookmark)
{
    if (FTokenIterator) {
        ABookmark.FLine = FTokenIterator->Line();
        ABookmark.FColumn = FTokenIterator->Column();
        // Past the end there is no token for MoveTo to find, so this case is remembered
        // separately.
        ABookmark.FAtEnd = !FTokenIterator->Token();
    }
    ABookmark.FValid = FValid;
    ABookmark.FDefineStack = FDefineStack;
    FOpenBookmarks.push_back(&ABookmark);
}

// Works once per bookmark, because the saved stack and symbols are moved out of it. FNestingDepth
// and FSilent are not part of the state: their guard objects put them back.
void TCVNNodeBuilder::RestoreState(TCVNBuilderBookmark& ABookmark)
{
    FValid = ABookmark.FValid;
    FDefineStack = std::move(ABookmark.FDefineStack);
    // Without a saved copy the symbols have not changed since the bookmark was set, and the
    // current list is still right.
    if (ABookmark.FDefinesSaved)
        FDefines = std::move(ABookmark.FDefines);
    if (!FTokenIterator)
        return;
    // Both branches move the iterator directly and not through MoveToken, so directives passed on
    // the way are not executed again over the state just restored.
    if (ABookmark.FAtEnd) {
        // Past the end of the source: there again.
        while (FTokenIterator->Token())
            FTokenIterator->Next();
    } else
        FTokenIterator->MoveTo(ABookmark.FLine, ABookmark.FColumn);
}

// The bookmark lives on the heap because FOpenBookmarks keeps its address, which stays the same
// while the unique_ptr is handed around. Destroying it without a restore simply keeps the new
// position.
std::unique_ptr<TCVNBuilderBookmark> TCVNNodeBuilder::GetBookmark()
{
    std::unique_ptr<TCVNBuilderBookmark> bookmark(new TCVNBuilderBookmark(this));
    SaveState(*bookmark);
    return bookmark;
}

// Takes the bookmark away from the caller, whose pointer is null afterwards, so a second call does
// nothing.
void TCVNNodeBuilder::RestoreBookmark(std::unique_ptr<TCVNBuilderBookmark>& ABookmark)
{
    if (!ABookmark)
        return;
    std::unique_ptr<TCVNBuilderBookmark> bookmark = std::move(ABookmark);
    RestoreState(*bookmark);
}

// Must run before every change to FDefines, while the list still holds what the open bookmarks
// saw. A bookmark that already has its copy is passed over, since a later copy would include
// changes made after it was set.
void TCVNNodeBuilder::SaveDefinesForBookmarks()
{
    for (TCVNBuilderBookmark* bookmark : FOpenBookmarks)
        if (!bookmark->FDefinesSaved) {
            bookmark->FDefines = FDefines;
            bookmark->FDefinesSaved = true;
        }
}

// ---- Moves ----------------------------------------------------------------------------------------------------------

void TCVNNodeBuilder::MoveToken(bool AForward)
{
    if (!FTokenIterator)
        return;
    // Each round goes to the next token that is not a comment. A directive is executed and the
    // search goes on; an ordinary token ends it if FValid is set. Directives are executed in
    // excluded sections too, because a nested IFDEF and its ENDIF have to keep the stack balanced.
    for (;;) {
        do
            AForward ? FTokenIterator->Next() : FTokenIterator->Prior();
        while (FTokenIterator->Token() &&
               (FTokenIterator->Token()->TokenType() == ttComment ||
                FTokenIterator->Token()->TokenType() == ttCommentLine));
        const TCVNSourceToken* token = FTokenIterator->Token();
        if (!token)
            return;
        // Stands before the directive branch so that an unclosed directive is reported as well,
        // and before the test of FValid, so excluded sections are checked too.
        if (AForward && !token->Terminated())
            CheckTerminated();
        if (token->TokenType() == ttDirective) {
            ProcessDirective();
            continue;
        }
        if (FValid)
            return;
    }
}

void TCVNNodeBuilder::NextToken() { MoveToken(true); }

// The mirror image of NextToken, without the reports of unterminated tokens.
void TCVNNodeBuilder::PriorToken() { MoveToken(false); }

bool TCVNNodeBuilder::AcceptChar(char16_t AChar)
{
    if (!IsChar(AChar))
        return false;
    NextToken();
    return true;
}

bool TCVNNodeBuilder::AcceptKeyword(std::u16string_view AText)
{
    if (!IsKeyword(AText))
        return false;
    NextToken();
    return true;
}

// A mismatch is reported but the token is not consumed, so the parse continues from the same place
// and the caller gets no sign of the failure.
void TCVNNodeBuilder::ExpectChar(char16_t AChar)
{
    if (IsChar(AChar))
        NextToken();
    else
        ExpectedCharError(AChar);
}

void TCVNNodeBuilder::ExpectKeyword(std::u16string_view AText)
{
    if (IsKeyword(AText))
        NextToken();
    else
        ExpectedError(String(AText));
}

// Tests without moving on, for callers that still need the keyword as the current token.
void TCVNNodeBuilder::CheckKeyword(std::u16string_view AText)
{
    if (!IsKeyword(AText))
        ExpectedError(String(AText));
}

// ---- Messages -------------------------------------------------------------------------------------------------------

void TCVNNodeBuilder::ErrorAt(const String& AMessage, int32_t ALine, int32_t AColumn) const
{
    if (FSilent == 0 && FSourceUnit)
        FSourceUnit->ReportError(AMessage, ALine, AColumn);
}

// At the end of the source there is no token to quote, so the message says what is missing
// instead.
void TCVNNodeBuilder::ExpectedError(const String& AText) const
{
    if (HasToken())
        ErrorAt(FormatMessageParams(u"Expected %s but instead found %s", {AText, GetTokenText()}), GetLine(),
                GetColumn());
    else
        ErrorAt(FormatMessageParams(u"Missing %s", {AText}), GetLine(), GetColumn());
}

void TCVNNodeBuilder::ExpectedCharError(char16_t AChar) const { ExpectedError(String(1, AChar)); }

void TCVNNodeBuilder::TokenError(const String& AMessage) const
{
    ErrorAt(FormatMessageParams(AMessage, {GetTokenText()}), GetLine(), GetColumn());
}

// Reports the absent closing character one column behind the token, where it would belong.
// Unterminated tokens of other types pass without a message.
void TCVNNodeBuilder::CheckTerminated() const
{
    const TCVNSourceToken* token = GetToken();
    if (!token || token->Terminated())
        return;
    if (token->TokenType() == ttDirective)
        ErrorAt(FormatMessageParams(u"Missing %s", {u"}"}), GetLine(), token->ToColumn() + 1);
    else if (token->TokenType() == ttString)
        ErrorAt(FormatMessageParams(u"Missing %s", {u"'"}), GetLine(), token->ToColumn() + 1);
}

void TCVNNodeBuilder::AppendListItem(String& AList, const String& AItem)
{
    if (AList.empty())
        AList = AItem;
    else
        AList += u", " + AItem;
}

// ---- Conditional compilation ----------------------------------------------------------------------------------------

namespace {

bool DefineLess(const String& A, const String& B) { return CompareTextASCII(A, B) < 0; }

} // namespace

// Keeps FDefines sorted and free of duplicates without regard to case, which the binary searches
// rely on. With "Debug" in the list, adding "DEBUG" changes nothing and the first spelling stays.
void TCVNNodeBuilder::AddDefine(const String& ASymbol)
{
    auto position = std::lower_bound(FDefines.begin(), FDefines.end(), ASymbol, DefineLess);
    if (position != FDefines.end() && SameWord(*position, ASymbol))
        return;
    // Saving just reads FDefines, so the position found above remains valid for the insertion.
    SaveDefinesForBookmarks();
    FDefines.insert(position, ASymbol);
}

void TCVNNodeBuilder::RemoveDefine(const String& ASymbol)
{
    auto position = std::lower_bound(FDefines.begin(), FDefines.end(), ASymbol, DefineLess);
    if (position == FDefines.end() || !SameWord(*position, ASymbol))
        return;
    SaveDefinesForBookmarks();
    FDefines.erase(position);
}

void TCVNNodeBuilder::ClearDefines()
{
    SaveDefinesForBookmarks();
    FDefines.clear();
}

bool TCVNNodeBuilder::IsDefined(const String& ASymbol) const
{
    return std::binary_search(FDefines.begin(), FDefines.end(), ASymbol, DefineLess);
}

// Opens a conditional and returns the validity of its first branch. The entry keeps the validity
// of the surrounding code for ElseConditional and EndConditional. IFDEF passes ANegated as false
// and needs the symbol defined; IFNDEF passes true and needs it undefined.
bool TCVNNodeBuilder::PushConditional(const String& ASymbol, bool ANegated, bool AOuterValid)
{
    FDefineStack.emplace_back(ASymbol, ANegated, AOuterValid);
    return AOuterValid && (IsDefined(ASymbol) != ANegated);
}

// Uses the opposite test of PushConditional and leaves the entry on the stack for ENDIF. Inside an
// excluded section the entry's FValid is false, so neither branch becomes valid. A stray directive
// gives false, and the tokens after it are skipped.
bool TCVNNodeBuilder::ElseConditional()
{
    if (FDefineStack.empty()) {
        TokenError(u"No corresponding IFDEF/IFNDEF compiler directive exists");
        return false;
    }
    const TCVNDefine& top = FDefineStack.back();
    return top.FValid && (IsDefined(top.FSymbol) == top.FNotSymbol);
}

bool TCVNNodeBuilder::EndConditional()
{
    if (FDefineStack.empty()) {
        TokenError(u"No corresponding IFDEF/IFNDEF compiler directive exists");
        return false;
    }
    // Goes back to the validity from before the matching IFDEF or IFNDEF: a block nested in an
    // excluded section ends still excluded.
    const bool valid = FDefineStack.back().FValid;
    FDefineStack.pop_back();
    return valid;
}

// Executes the directive under the iterator, without moving. DEFINE, UNDEF and INTERFACE count in
// valid code alone, while the conditionals are always followed to keep the stack in step.
void TCVNNodeBuilder::ProcessDirective()
{
    const TCVNSourceToken* token = GetToken();
    const String name = token->Directive();
    const String parameter = TrimText(token->DirectiveParameter());
    if (SameWord(name, u"DEFINE")) {
        if (FValid)
            AddDefine(parameter);
    } else if (SameWord(name, u"UNDEF")) {
        if (FValid)
            RemoveDefine(parameter);
    } else if (SameWord(name, u"IFDEF"))
        FValid = PushConditional(parameter, false, FValid);
    else if (SameWord(name, u"IFNDEF"))
        FValid = PushConditional(parameter, true, FValid);
    else if (SameWord(name, u"else"))
        FValid = ElseConditional();
    else if (SameWord(name, u"ENDIF"))
        FValid = EndConditional();
    else if (SameWord(name, u"INTERFACE")) {
        // An include reaches into the application and no bookmark could undo it, so it waits until
        // the real parse arrives here.
        if (FValid && FSilent == 0)
            IncludeInterface(parameter);
    } else
        ExpectedError(u"IFDEF, IFNDEF, else, ENDIF, INTERFACE");
}

// Asks the application for the interface. A failure becomes a message in the current unit, and
// compilation is then aborted; success returns before that point.
void TCVNNodeBuilder::IncludeInterface(const String& AName)
{
    if (!FSourceUnit || !FSourceUnit->Application())
        return;
    TCVNApplication* application = FSourceUnit->Application();
    try {
        application->IncludeInterface(AName, FSourceUnit, GetLine(), GetColumn());
        return;
    } catch (const ECVNAbortException&) {
        // An abort already under way goes on to the outer levels without another message.
        throw;
    } catch (const ECVNApplicationException& e) {
        // The exception may carry no unit; the name from the directive then stands in for it.
        TCVNApplicationUnit* unit = e.ErrorUnit();
        const String fileType = unit ? unit->GetFileTypeName() : String(u"interface");
        const String name = unit ? unit->GetName() : AName;
        ErrorAt(FormatMessageParams(u"Cannot compile the referenced %s %s (%s)", {fileType, name, e.ErrorMessage()}),
                e.ErrorLine(), e.ErrorColumn());
    } catch (const std::exception& e) {
        ErrorAt(ExceptionMessage(e), GetLine(), GetColumn());
    }
    application->AbortCompilation();
}

// ---- Statements and blocks ------------------------------------------------------------------------------------------

TCVNStatementNodeClass TCVNNodeBuilder::FindStatementClass() const
{
    const TCVNSourceToken* token = GetToken();
    if (!token || token->TokenType() != ttSymbol)
        return nullptr;
    // Binary search, so CVNStatementKeywords must stay in alphabetical order, and
    // FNodeClasses.Statements must use the same indexes. With the eleven keywords, "while" is
    // found by way of index 5 (if), 8 (repeat) and 9.
    int low = 0, high = CVNStatementKeywordCount - 1;
    while (low <= high) {
        const int middle = (low + high) / 2;
        const int order = CompareTextASCII(CVNStatementKeywords[middle], token->Text());
        if (order == 0) {
            if (!FNodeClasses.Statements[static_cast<size_t>(middle)])
                throw Exception(u"Internal error: no node class for the " + String(CVNStatementKeywords[middle]) +
                                u" statement");
            return FNodeClasses.Statements[static_cast<size_t>(middle)];
        }
        if (order < 0)
            low = middle + 1;
        else
            high = middle - 1;
    }
    return nullptr;
}

namespace {

// Passes a class on unchanged and turns an unregistered one into an exception that names it,
// instead of a call through null.
template <class T> T Registered(T AClass, const char16_t* AName)
{
    if (!AClass)
        throw Exception(u"Internal error: no node class for " + String(AName));
    return AClass;
}

} // namespace

// Reports the limit once and then skips the construct that was too deep. It stops in front of a
// semicolon or a closing token that belongs to the outside, so the callers find the token they
// expect. In "(a; b); c" the first semicolon lies at balance 1 and is skipped, and the second one,
// at balance 0, ends the skipping.
void TCVNNodeBuilder::SkipTooDeep()
{
    ErrorAt(FormatMessageParams(NestingMessage, {IntToStr(FMaxNestingDepth)}), GetLine(), GetColumn());
    int64_t balance = 0;
    while (HasToken()) {
        if (IsChar(u'(') || IsChar(u'[') || IsKeyword(u"begin") || IsKeyword(u"try") || IsKeyword(u"case") ||
            IsKeyword(u"repeat") || IsKeyword(u"record") || IsKeyword(u"asm"))
            ++balance;
        else if (IsChar(u')') || IsChar(u']') || IsKeyword(u"end") || IsKeyword(u"until")) {
            if (balance == 0)
                return;
            --balance;
        } else if (IsChar(u';') && balance == 0)
            return;
        NextToken();
    }
}

// Builds one statement, or returns null if the nesting is too deep; callers have to expect that,
// and the semicolon is then still unread.
TCVNStatementNodePtr TCVNNodeBuilder::BuildStatement(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement,
                                                     bool AExpectSemicolon)
{
    TNesting nesting(*this);
    if (nesting.Exceeded()) {
        SkipTooDeep();
        return nullptr;
    }
    TCVNStatementNodePtr node;
    if (TCVNStatementNodeClass statementClass = FindStatementClass())
        node = statementClass(AResolver, AUpperStatement);
    else {
        // Both forms start with a designator of any length, such as a.b[1], so a fixed peek cannot
        // tell them apart. A designator is parsed on trial and thrown away, and a colon behind it
        // means an assignment. The position is then restored and the chosen node reads the same
        // tokens again, this time with messages.
        bool assignment;
        {
            TSilence silence(FSilent);
            std::unique_ptr<TCVNBuilderBookmark> bookmark = GetBookmark();
            TCVNExprNodePtr designator = BuildQualified(AResolver);
            assignment = IsChar(u':');
            designator.reset();
            RestoreBookmark(bookmark);
        }
        node = assignment ? Registered(FNodeClasses.Assign, u"assignments")(AResolver, AUpperStatement)
                          : Registered(FNodeClasses.Call, u"call statements")(AResolver, AUpperStatement);
    }
    node->Build(*this);
    if (AExpectSemicolon)
        ExpectChar(u';');
    return node;
}

// Builds the block that starts at the current token, or returns null if the nesting is too deep.
// ABlockType is added to the enclosing types for the time of the block, so inner blocks see it
// together with the outer ones.
TCVNBlockNodePtr TCVNNodeBuilder::BuildBlock(TCVNNode* AResolver, TCVNStatementNode* AUpperStatement,
                                             TCVNBlockType ABlockType, bool AExpectSemicolon)
{
    TNesting nesting(*this);
    if (nesting.Exceeded()) {
        SkipTooDeep();
        return nullptr;
    }
    // A destructor restores the types because Build may leave by an exception.
    struct TRestore {
        TCVNNodeBuilder& Builder;
        TCVNBlockTypes Saved;
        ~TRestore() { Builder.FBlockTypes = Saved; }
    } restore{*this, FBlockTypes};
    if (ABlockType != btNormal)
        IncludeBlockType(ABlockType);
    TCVNBlockNodeClass blockClass;
    // Only a repeat statement's own block starts at "repeat" (the statement begins at this very keyword): the body
    // of an if, a loop or a case branch that is a repeat statement is a block of that one statement, which takes
    // its "until" itself.
    const bool ownRepeat = IsKeyword(u"repeat") && AUpperStatement && AUpperStatement->FLine == GetLine() &&
                           AUpperStatement->FColumn == GetColumn();
    if (ownRepeat) {
        // Moves past "repeat" first, so that the tests below see the first token of the block
        // itself.
        NextToken();
        blockClass = IsKeyword(u"begin") ? FNodeClasses.BeginBlock
                     : IsKeyword(u"try") ? FNodeClasses.TryBlock
                                         : FNodeClasses.RepeatBlock;
    } else
        blockClass = IsKeyword(u"begin") ? FNodeClasses.BeginBlock
                     : IsKeyword(u"try") ? FNodeClasses.TryBlock
                                         : FNodeClasses.StatementBlock;
    TCVNBlockNodePtr block = Registered(blockClass, u"blocks")(AResolver, AUpperStatement);
    block->Build(*this);
    if (AExpectSemicolon)
        ExpectChar(u';');
    return block;
}

// ---- Expressions ----------------------------------------------------------------------------------------------------

TCVNExprNodePtr TCVNNodeBuilder::NewConstant(TCVNNode* AResolver)
{
    return Registered(FNodeClasses.ConstantExpr, u"constants")(AResolver);
}

// A registered class is optional here, unlike those fetched through Registered: the plain node
// serves as the default. NewUnary does the same.
std::unique_ptr<TCVNBinaryExprNode> TCVNNodeBuilder::NewBinary(TCVNNode* AResolver, TCVNExprOperation AOperation)
{
    if (FNodeClasses.BinaryExpr)
        return FNodeClasses.BinaryExpr(AResolver, AOperation);
    return std::make_unique<TCVNBinaryExprNode>(AResolver, AOperation);
}

std::unique_ptr<TCVNUnaryExprNode> TCVNNodeBuilder::NewUnary(TCVNNode* AResolver, TCVNExprOperation AOperation)
{
    if (FNodeClasses.UnaryExpr)
        return FNodeClasses.UnaryExpr(AResolver, AOperation);
    return std::make_unique<TCVNUnaryExprNode>(AResolver, AOperation);
}

// Parses one level of left-associative operators: ALower reads the operands and AOperation names
// the operator at the current token, or eoNONE. For a - b - c, left is first a, then (a - b), then
// ((a - b) - c). Although this is a loop, each operator makes the tree one deeper, so each one
// takes a nesting level until the method returns.
template <class TLower, class TOperation>
TCVNExprNodePtr TCVNNodeBuilder::BuildBinaryLevel(TCVNNode* AResolver, TLower ALower, TOperation AOperation)
{
    TCVNExprNodePtr left = (this->*ALower)(AResolver);
    TChainDepth chain(FNestingDepth);
    for (;;) {
        const TCVNExprOperation operation = (this->*AOperation)();
        if (operation == eoNONE)
            break;
        // Entered at depth 1 with a maximum of 3, two operators fit and the third is refused. The
        // tree built so far is returned.
        if (FNestingDepth >= FMaxNestingDepth) {
            SkipTooDeep();
            break;
        }
        chain.Add();
        std::unique_ptr<TCVNBinaryExprNode> node = NewBinary(AResolver, operation);
        // Build has to consume the operator, both characters of it where there are two, because
        // the right operand is read from the token after it.
        node->Build(*this);
        node->SetLeftExpr(std::move(left));
        node->SetRightExpr((this->*ALower)(AResolver));
        left = std::move(node);
    }
    return left;
}

TCVNExprOperation TCVNNodeBuilder::GetOrOperation() const
{
    return IsKeyword(u"or") ? eoOR : IsKeyword(u"xor") ? eoXOR : eoNONE;
}

// Entry to the precedence chain, which runs from or and xor through and, not, comparisons,
// addition and multiplication to signs. Thus a = b and c = d means (a = b) and (c = d), with no
// parentheses needed. The result is not null even at the limit, and BuildPrimary depends on that.
TCVNExprNodePtr TCVNNodeBuilder::BuildExpression(TCVNNode* AResolver)
{
    TNesting nesting(*this);
    if (nesting.Exceeded()) {
        // Taken before the skip, so that the placeholder points to where the expression began and
        // not to where skipping stopped.
        const int32_t line = GetLine(), column = GetColumn();
        SkipTooDeep();
        TCVNExprNodePtr placeholder = NewConstant(AResolver);
        placeholder->FLine = line;
        placeholder->FColumn = column;
        return placeholder;
    }
    return BuildBinaryLevel(AResolver, &TCVNNodeBuilder::BuildAnd, &TCVNNodeBuilder::GetOrOperation);
}

TCVNExprOperation TCVNNodeBuilder::GetAndOperation() const { return IsKeyword(u"and") ? eoAND : eoNONE; }

TCVNExprNodePtr TCVNNodeBuilder::BuildAnd(TCVNNode* AResolver)
{
    return BuildBinaryLevel(AResolver, &TCVNNodeBuilder::BuildNot, &TCVNNodeBuilder::GetAndOperation);
}

// Reads a whole comparison as its operand, so not a = b means not (a = b). In standard Pascal, not
// binds tighter.
TCVNExprNodePtr TCVNNodeBuilder::BuildNot(TCVNNode* AResolver)
{
    if (!IsKeyword(u"not"))
        return BuildRelational(AResolver);
    std::unique_ptr<TCVNUnaryExprNode> node = NewUnary(AResolver, eoNOT);
    node->Build(*this);
    node->SetRightExpr(BuildRelational(AResolver));
    return node;
}

// The second character is peeked and stays unread until the node is built. Since the peek counts
// significant tokens, a comment between < and > does not split the operator. The plain < and > are
// what remains when no second character follows. It is not const because peeking moves the
// iterator for a while.
TCVNExprOperation TCVNNodeBuilder::GetRelationalOperation()
{
    if (IsChar(u'='))
        return eoEQ;
    if (IsChar(u'<'))
        return PeekChar(u'>', 1) ? eoNE : PeekChar(u'=', 1) ? eoLE : eoLT;
    if (IsChar(u'>'))
        return PeekChar(u'=', 1) ? eoGE : eoGT;
    if (IsKeyword(u"is"))
        return eoIS;
    return eoNONE;
}

// Has no loop, so comparisons do not chain: in a = b = c the second = is left to the caller, and
// parentheses are needed to compare a result.
TCVNExprNodePtr TCVNNodeBuilder::BuildRelational(TCVNNode* AResolver)
{
    TCVNExprNodePtr left = BuildAdd(AResolver);
    const TCVNExprOperation operation = GetRelationalOperation();
    if (operation == eoNONE)
        return left;
    std::unique_ptr<TCVNBinaryExprNode> node = NewBinary(AResolver, operation);
    node->Build(*this);
    node->SetLeftExpr(std::move(left));
    node->SetRightExpr(BuildAdd(AResolver));
    return node;
}

TCVNExprOperation TCVNNodeBuilder::GetAddOperation() const
{
    return IsChar(u'+') ? eoADD : IsChar(u'-') ? eoSUB : eoNONE;
}

TCVNExprNodePtr TCVNNodeBuilder::BuildAdd(TCVNNode* AResolver)
{
    return BuildBinaryLevel(AResolver, &TCVNNodeBuilder::BuildMultiply, &TCVNNodeBuilder::GetAddOperation);
}

// The shifts share the level of multiplication and bind tighter than addition: 1 + 2 shl 3 is 1 +
// 16, which gives 17.
TCVNExprOperation TCVNNodeBuilder::GetMultiplyOperation() const
{
    if (IsChar(u'*'))
        return eoMUL;
    if (IsChar(u'/'))
        return eoDIV;
    if (IsKeyword(u"div"))
        return eoINTDIV;
    if (IsKeyword(u"mod"))
        return eoMOD;
    if (IsKeyword(u"shl"))
        return eoSHL;
    if (IsKeyword(u"shr"))
        return eoSHR;
    return eoNONE;
}

TCVNExprNodePtr TCVNNodeBuilder::BuildMultiply(TCVNNode* AResolver)
{
    return BuildBinaryLevel(AResolver, &TCVNNodeBuilder::BuildUnary, &TCVNNodeBuilder::GetMultiplyOperation);
}

// Tests the same characters as GetAddOperation; the place in the grammar decides which one is
// asked. In a - -b the first minus follows an operand and subtracts, the second stands where an
// operand is due and negates.
TCVNExprOperation TCVNNodeBuilder::GetUnaryOperation() const
{
    return IsChar(u'+') ? eoPOS : IsChar(u'-') ? eoNEG : eoNONE;
}

// The sign applies to the qualified operand alone, so -a * b is (-a) * b, while -a.b negates a.b.
TCVNExprNodePtr TCVNNodeBuilder::BuildUnary(TCVNNode* AResolver)
{
    const TCVNExprOperation operation = GetUnaryOperation();
    if (operation == eoNONE)
        return BuildQualified(AResolver);
    std::unique_ptr<TCVNUnaryExprNode> node = NewUnary(AResolver, operation);
    node->Build(*this);
    node->SetRightExpr(BuildQualified(AResolver));
    return node;
}

// Reads a primary and the names joined to it by dots. Each node is handed as qualifier to the
// next, so for a.b.c the result is the node of c, which was given b, which was given a. Each dot
// takes a nesting level, as the chain grows deeper with it.
TCVNExprNodePtr TCVNNodeBuilder::BuildQualified(TCVNNode* AResolver)
{
    TCVNExprNodePtr node = BuildPrimary(AResolver, nullptr);
    TChainDepth chain(FNestingDepth);
    while (IsChar(u'.')) {
        if (FNestingDepth >= FMaxNestingDepth) {
            SkipTooDeep();
            break;
        }
        chain.Add();
        NextToken();
        node = BuildPrimary(AResolver, std::move(node));
    }
    return node;
}

TCVNExprNodePtr TCVNNodeBuilder::BuildPrimary(TCVNNode* AResolver, TCVNExprNodePtr AQualifier)
{
    // After a dot the token is taken as a member without looking at it, so not even true or nil is
    // treated as a constant there.
    if (AQualifier)
        return BuildDesignator(AResolver, std::move(AQualifier));
    if (IsChar(u'(')) {
        NextToken();
        TCVNExprNodePtr expr = BuildExpression(AResolver);
        // Marks the node instead of adding one for the parentheses, so the grouping stays visible
        // although the tree has no extra level.
        expr->FParentheses = true;
        ExpectChar(u')');
        return expr;
    }
    // The three words are symbols and would otherwise be read as variables. Whatever is no symbol
    // goes to the constant node too, including an unexpected token or the end of the source, so
    // its Build has to cope with those.
    if (IsChar(u'[') || IsKeyword(u"true") || IsKeyword(u"false") || IsKeyword(u"nil") || !IsIdentifier()) {
        TCVNExprNodePtr constant = NewConstant(AResolver);
        constant->Build(*this);
        return constant;
    }
    return BuildDesignator(AResolver, nullptr);
}

// Builds a reference and wraps it in element accesses and calls. A parenthesis right after the
// name decides between function and variable reference; inherited is tested first, so it gets its
// own class whatever follows.
TCVNExprNodePtr TCVNNodeBuilder::BuildDesignator(TCVNNode* AResolver, TCVNExprNodePtr AQualifier)
{
    TCVNExprNodePtr node;
    if (IsKeyword(u"inherited"))
        node = Registered(FNodeClasses.MethodFunctionReference, u"inherited calls")(AResolver, std::move(AQualifier));
    else if (PeekChar(u'(', 1))
        node = Registered(FNodeClasses.FunctionReference, u"function references")(AResolver, std::move(AQualifier));
    else
        node = Registered(FNodeClasses.VariableReference, u"variable references")(AResolver, std::move(AQualifier));
    node->Build(*this);
    TChainDepth chain(FNestingDepth);
    // Brackets are handled before parentheses: a[1][2](x) becomes two element nodes inside a call
    // node. Once a call has been wrapped, a further [ is left to the caller.
    for (char16_t wrap : {u'[', u'('}) {
        const TCVNDesignatorNodeClass wrapClass = wrap == u'[' ? FNodeClasses.ElementExpr : FNodeClasses.FunctionExpr;
        while (IsChar(wrap)) {
            // At the limit the designator is returned as far as it has been built.
            if (FNestingDepth >= FMaxNestingDepth) {
                SkipTooDeep();
                return node;
            }
            chain.Add();
            // The new node takes over the one built so far, and its Build must move past its own
            // brackets for the loop to advance.
            node = Registered(wrapClass, wrap == u'[' ? u"element access" : u"function calls")(AResolver,
                                                                                              std::move(node));
            node->Build(*this);
        }
    }
    return node;
}
