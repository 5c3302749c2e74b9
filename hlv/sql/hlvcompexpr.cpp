// The compiled expression's life cycle, text, stream form and base hooks, and the tree work that acts on a compiled
// tree: normalising filter conditions, renaming symbols in text and tree, linking column references and freeing
// condition bitmaps. The optimiser is in hlvcompexpr_opt.cpp.
#include "hlv/sql/hlvcompexpr.h"

#include <algorithm>
#include <vector>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstream.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_charset.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/sql/hlvwalkstack.h"

namespace hlv {

namespace {

// Calls AVisit for every token of the tree, operands and arguments before their token, without recursion.
template <typename TVisit>
void VisitPostOrder(THLVExprToken* ARoot, TVisit AVisit)
{
    if (ARoot == nullptr)
        return;
    // Each entry: a token and whether its children were pushed already.
    THLVWalkStack<std::pair<THLVExprToken*, bool>> stack({ARoot, false});
    // A token comes up twice. The first time its children go on top of it, and the second time,
    // when they are all done, it is visited itself.
    while (!stack.empty()) {
        auto& [token, expanded] = stack.back();
        if (expanded) {
            // The pointer is copied out because token refers into the entry that pop_back removes.
            // The entry is gone before AVisit runs.
            THLVExprToken* done = token;
            stack.pop_back();
            AVisit(done);
            continue;
        }
        // The flag is set and the pointer copied before anything is pushed, since a push may move
        // the entries that token and expanded refer to.
        expanded = true;
        THLVExprToken* current = token;
        // Children are pushed in reverse, arguments first and the left operand last, so they come
        // off in reading order. For a token T with operands L and R the stack becomes T, R, L and
        // the visits run L, R, T.
        for (int32_t i = current->NumArguments() - 1; i >= 0; --i)
            if (current->Argument(i) != nullptr)
                stack.push_back({current->Argument(i), false});
        if (current->RightToken() != nullptr)
            stack.push_back({current->RightToken(), false});
        if (current->LeftToken() != nullptr)
            stack.push_back({current->LeftToken(), false});
    }
}

// VisitPostOrder in the same order, by recursion for the top ALevels levels (most trees are no higher) and by the
// walk without recursion for the subtrees below them.
template <typename TVisit>
void VisitPostOrderShallow(THLVExprToken* AToken, TVisit& AVisit, int32_t ALevels)
{
    // ALevels bounds the depth of the call stack: with 32, a chain 1000 tokens high uses 32 nested
    // calls and leaves the rest to the explicit stack. AToken must not be nullptr here, so callers
    // test it first.
    if (ALevels == 0) {
        VisitPostOrder(AToken, AVisit);
        return;
    }
    if (AToken->LeftToken() != nullptr)
        VisitPostOrderShallow(AToken->LeftToken(), AVisit, ALevels - 1);
    if (AToken->RightToken() != nullptr)
        VisitPostOrderShallow(AToken->RightToken(), AVisit, ALevels - 1);
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        if (THLVExprToken* argument = AToken->Argument(i))
            VisitPostOrderShallow(argument, AVisit, ALevels - 1);
    AVisit(AToken);
}

// The first FROM table of the query that encloses AToken, or nullptr.
THLVExprToken* FirstFromTable(const THLVExprToken* AToken)
{
    const THLVExprToken* query = FindEnclosingQuery(AToken);
    const THLVExprToken* from = query != nullptr ? query->Argument(6) : nullptr;
    return from != nullptr && from->NumArguments() > 0 ? from->Argument(0) : nullptr;
}

// Resets the flag on every way out of a state change.
class TCompilingGuard {
public:
    explicit TCompilingGuard(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
    // The flag goes to false, not to its earlier value, so a guard may only be made while the flag
    // is false. SetCompiled ensures this by returning first when it is set.
    ~TCompilingGuard() { FFlag = false; }
    TCompilingGuard(const TCompilingGuard&) = delete;
    TCompilingGuard& operator=(const TCompilingGuard&) = delete;

private:
    bool& FFlag;
};

} // namespace

THLVCompiledExpr::THLVCompiledExpr() = default;

THLVCompiledExpr::~THLVCompiledExpr() = default;

// ---- Text and state -----------------------------------------------------------------------------------------------

void THLVCompiledExpr::SetExpression(const String& AValue)
{
    if (AValue == FExpression)
        return;
    // The text and its length are stored before the hook runs, so an override of ExpressionChanged
    // already sees the new text.
    FExpression = AValue;
    FExpressionLength = static_cast<int32_t>(FExpression.size());
    ExpressionChanged();
}

void THLVCompiledExpr::SetCompiled(bool AValue)
{
    // Parsing, validation and the After hooks run inside this method and may call back into it.
    // Such a call ends here, so it cannot free the tree being worked on.
    if (FCompiling)
        return;
    TCompilingGuard guard(FCompiling);
    if (AValue == FCompiled)
        return;
    // This runs in both directions: compiling also starts by dropping any tree still held.
    Clear();
    if (!AValue) {
        // The tree is gone by now, but FCompiled still reads true while the hook runs.
        AfterDecompile();
        FCompiled = false;
        return;
    }
    THLVTokenTree tree = ParseExpressionTree();
    // A parser that yields no tree is not an error: the expression then counts as compiled with
    // FTokens still nullptr. Tree work therefore has to test FTokens as well as FCompiled.
    if (tree) {
        // The tree is handed over before validation, so that the hooks find it in the expression
        // and Clear in the handler below can release it token by token.
        AdoptTokens(std::move(tree));
        try {
            ValidateExpression();
            // FCompiled is still false during this hook, so Normalize, Optimize,
            // SetupLinkedColumns and ResetBitmaps return without work if called from it.
            AfterCompile();
        } catch (...) {
            // FCompiled was never set on this path, so dropping the tree is enough to restore the
            // state of an expression that is not compiled.
            Clear();
            throw;
        }
    }
    FCompiled = true;
}

void THLVCompiledExpr::ExpressionChanged() { SetCompiled(false); }

String THLVCompiledExpr::Plan() { return Build(FTokens, true, FCostOptimization, true); }

// ---- THLVExpr -----------------------------------------------------------------------------------------------------

void THLVCompiledExpr::RaiseCompileError(const String& AMessage, int32_t ALine, int32_t AColumn)
{
    const int32_t line = FStartLine != 0 ? FStartLine : ALine;
    const int32_t column = FStartColumn != 0 ? FStartColumn : AColumn;
    throw EHLVException(HLV_ERROR_COMPILE,
                        FormatText(HLV_MSG_COMPILE, {TypeName(), IntegerToStr(line), IntegerToStr(column), AMessage}),
                        line, column);
}

void THLVCompiledExpr::SetTokens(THLVExprToken* AValue)
{
    // The text is copied before the base call, so it does not depend on what that call does with
    // the tokens.
    String text = AValue != nullptr && AValue->UpperToken != nullptr ? AValue->UpperToken->TokenConstant : String();
    THLVExpr::SetTokens(AValue);
    // The fields are written directly. Going through SetExpression would call ExpressionChanged,
    // which drops the tree that was just set.
    FExpression = std::move(text);
    FExpressionLength = static_cast<int32_t>(FExpression.size());
    FCompiled = AValue != nullptr;
}

int64_t THLVCompiledExpr::GetMemorySize() const
{
    // Each character takes two bytes, so a text of 100 characters adds 200. Reserved but unused
    // capacity is not counted.
    return THLVExpr::GetMemorySize() + static_cast<int64_t>(FExpression.size()) * 2;
}

void THLVCompiledExpr::Clear()
{
    // Only an owned tree is announced to ReleaseToken; tokens borrowed from elsewhere are left to
    // their owner. The text and FCompiled are not touched here, so each caller sets the state that
    // fits.
    if (OwnsTokens() && FTokens != nullptr) {
        const auto release = [this](THLVExprToken* AToken) { ReleaseToken(AToken); };
        // All tokens must be released before the base frees the tree, because ReleaseToken
        // receives live tokens. A parent is still intact while its children are being released.
        VisitPostOrderShallow(FTokens, release, 32);
    }
    THLVExpr::Clear();
}

void THLVCompiledExpr::Assign(THLVExpr& AFromExpr, bool ACopyReferences)
{
    if (&AFromExpr == this)
        return;
    THLVExpr::Assign(AFromExpr, ACopyReferences);
    if (auto* from = dynamic_cast<THLVCompiledExpr*>(&AFromExpr)) {
        // Without references no tree was copied, so the state must be false. A later Compile then
        // builds a tree from the copied text.
        FCompiled = ACopyReferences && from->FCompiled;
        FExpression = from->FExpression;
        FExpressionLength = from->FExpressionLength;
    }
}

bool THLVCompiledExpr::Compare(THLVExpr& AExprToCompare)
{
    const auto* other = dynamic_cast<THLVCompiledExpr*>(&AExprToCompare);
    if (other == nullptr)
        return false;
    // The order of trimming matters. "SELECT 1", CR LF and two spaces reduce to "SELECT 1", but in
    // "SELECT 1", two spaces and CR LF only the CR LF goes and the spaces stay.
    const auto normal = [](const String& AText) {
        String text = TrimTrailingChar(AText, u' ');
        while (text.size() >= 2 && text.compare(text.size() - 2, 2, u"\r\n") == 0)
            text.resize(text.size() - 2);
        return text;
    };
    return SameText(normal(FExpression), normal(other->FExpression));
}

void THLVCompiledExpr::Save(THLVMemoryStream& AStream) { AStream.WriteString(FExpression); }

void THLVCompiledExpr::Load(THLVMemoryStream& AStream)
{
    String text;
    AStream.ReadString(text);
    // The comparison is exact, case included, so that an unchanged text does not cost a new
    // compilation.
    if (text == FExpression)
        return;
    FExpression = std::move(text);
    FExpressionLength = static_cast<int32_t>(FExpression.size());
    // The tree is dropped directly, without calling ExpressionChanged, so an override of that hook
    // does not run on a load.
    SetCompiled(false);
}

// ---- Base hooks ---------------------------------------------------------------------------------------------------

THLVTokenTree THLVCompiledExpr::ParseExpressionTree() { return nullptr; }

String THLVCompiledExpr::GetColumnTableDatabaseName(THLVExprToken* AColumnToken)
{
    if (AColumnToken == nullptr || AColumnToken->TokenType != ttCOLUMNREF)
        return String();
    const THLVExprToken* table = FirstFromTable(AColumnToken);
    return table != nullptr ? table->DatabaseName : String();
}

String THLVCompiledExpr::GetColumnTableSourceName(THLVExprToken* AColumnToken)
{
    const THLVExprToken* table = FirstFromTable(AColumnToken);
    return table != nullptr ? table->SourceName : String();
}

String THLVCompiledExpr::GetColumnTableName(THLVExprToken* AColumnToken)
{
    const THLVExprToken* table = FirstFromTable(AColumnToken);
    return table != nullptr ? table->Name : String();
}

void THLVCompiledExpr::ExpandSelectAll(THLVExprToken* AQueryToken, THLVExprToken* ATableToken,
                                       THLVExprToken* ASelectColumnToken, int32_t& APosition)
{
    (void)AQueryToken;
    (void)ATableToken;
    (void)ASelectColumnToken;
    (void)APosition;
}

void THLVCompiledExpr::ExpandInsertColumns(THLVExprToken* ATableToken, THLVExprToken* AColumnsToken)
{
    (void)ATableToken;
    (void)AColumnsToken;
}

THLVExprToken* THLVCompiledExpr::GetFunctionParam(const String& ARoutineName, int32_t AParameterNumber)
{
    (void)ARoutineName;
    (void)AParameterNumber;
    return nullptr;
}

THLVExprToken* THLVCompiledExpr::GetProcedureParam(const String& ARoutineName, int32_t AParameterNumber)
{
    (void)ARoutineName;
    (void)AParameterNumber;
    return nullptr;
}

bool THLVCompiledExpr::TableHasColumn(THLVExprToken* ATableToken, THLVExprToken* AColumnToken)
{
    (void)ATableToken;
    (void)AColumnToken;
    return false;
}

void THLVCompiledExpr::ResolveReference(THLVExprToken* ANameToken, THLVTokenType AKind, bool ARequired)
{
    (void)ANameToken;
    (void)AKind;
    (void)ARequired;
}

bool THLVCompiledExpr::IsTextIndexedColumn(THLVExprToken* AColumnToken)
{
    (void)AColumnToken;
    return false;
}

bool THLVCompiledExpr::IsComputedColumn(THLVExprToken* AColumnToken)
{
    (void)AColumnToken;
    return false;
}

void THLVCompiledExpr::BeforeColumnReference(THLVExprToken* AColumnToken) { AColumnToken->TokenOperator = toNONE; }

// AnalyzeConditions fills in the table name, and with cost optimisation the row count and scan
// cost, before it calls this hook. An override may rely on those values; this version overwrites
// them.
void THLVCompiledExpr::OptimizeCondition(THLVExprToken* AConditionToken)
{
    AConditionToken->OptimizeType = 0;
    AConditionToken->OptimizeCount = 0;
    AConditionToken->OptimizeCost = 0;
    AConditionToken->OptimizeName.clear();
    AConditionToken->OptimizeHintName.clear();
}

String THLVCompiledExpr::Build(THLVExprToken* AToken, bool APlan, bool APlanCosts, bool AShowParameterValues)
{
    (void)AToken;
    (void)APlan;
    (void)APlanCosts;
    (void)AShowParameterValues;
    return String();
}

// ---- Normalize ----------------------------------------------------------------------------------------------------

namespace {

// The caller owns the new token and must attach it to a tree. It takes the position of the token
// it stands in for.
THLVExprToken* NewNullConstant(const THLVExprToken& APosition)
{
    auto* token = new THLVExprToken(ttCONST, toNONE);
    token->TokenConstant = u"NULL";
    token->AssignPos(APosition);
    return token;
}

// A comparison of an expression with a lone "*" becomes a test that needs no pattern: with "=" the expression is
// not NULL; with "<>" nothing matches (FALSE, NULL for a NULL value), written as "(x IS NULL) AND NULL".
void ReplaceWildcardComparison(THLVExprToken* AToken)
{
    THLVExprToken* left = AToken->LeftToken();
    THLVExprToken* right = AToken->RightToken();
    // Both operands are detached first, so each can be moved or freed without still hanging on
    // AToken. AToken itself is changed in place, which keeps the parent's link to it valid.
    AToken->SetLeftToken(nullptr);
    AToken->SetRightToken(nullptr);
    if (AToken->TokenOperator == toEQ) {
        AToken->TokenType = ttEXTBINARY;
        AToken->TokenOperator = toISNOTNULL;
        // The NULL constant copies its position from the right operand, so it has to be made
        // before that operand is freed.
        THLVExprToken* null = NewNullConstant(*right);
        FreeTokenTree(right);
        AToken->AddArgument(left);
        AToken->AddArgument(null);
        return;
    }
    // For x <> '*' a value such as 'abc' gives FALSE AND NULL, which is FALSE, and a NULL value
    // gives TRUE AND NULL, which is NULL. The new test is held by an owning pointer until it is
    // attached, so an exception on the way does not leak it.
    THLVTokenTree test(new THLVExprToken(ttEXTBINARY, toISNULL));
    test->SetDataType(HLV_TYPE_BOOLEAN);
    test->AssignPos(*AToken);
    test->AddArgument(left);
    test->AddArgument(NewNullConstant(*right));
    THLVExprToken* unknown = NewNullConstant(*right);
    FreeTokenTree(right);
    // AToken stays a ttBINARY token; only its operator changes from "<>" to AND.
    AToken->TokenOperator = toAND;
    AToken->SetLeftToken(test.release());
    AToken->SetRightToken(unknown);
}

void NormalizeToken(THLVExprToken* AToken, bool ACaseInsensitiveMatch, bool ANoPartialMatch)
{
    if (AToken == nullptr)
        return;
    THLVNestingGuard guard(AToken);
    switch (AToken->TokenType) {
    case ttBINARY: {
        const bool leftRefs = TokenHasColumnRefs(AToken->LeftToken());
        const bool rightRefs = TokenHasColumnRefs(AToken->RightToken());
        // Only a comparison with column references on exactly one side is prepared. For AND, OR,
        // arithmetic, or a comparison such as a.x = b.y, the work continues in the operands.
        if (!IsComparisonOperator(AToken->TokenOperator) || leftRefs == rightRefs) {
            NormalizeToken(AToken->LeftToken(), ACaseInsensitiveMatch, ANoPartialMatch);
            NormalizeToken(AToken->RightToken(), ACaseInsensitiveMatch, ANoPartialMatch);
            return;
        }
        // The side with the columns is brought to the left, so 'abc*' = Name is handled as Name =
        // 'abc*'. AnalyzeConditions also accepts a comparison for an index only in this form, and
        // the operands are read below, after the exchange.
        if (!leftRefs)
            MirrorComparison(AToken);
        THLVExprToken* left = AToken->LeftToken();
        THLVExprToken* right = AToken->RightToken();
        if (left == nullptr || right == nullptr || right->TokenType != ttCONST ||
            right->DataType() != HLV_TYPE_CHAR || (AToken->TokenOperator != toEQ && AToken->TokenOperator != toNE))
            return;
        // Ignoring case is only ever switched on here. An operand that already ignores case keeps
        // doing so even when the caller asks for exact matching.
        if (!left->IgnoreCase())
            left->SetIgnoreCase(ACaseInsensitiveMatch);
        // A partial length that is already set marks a comparison prepared earlier, so a second
        // Normalize does not treat its shortened constant as a pattern again.
        if (AToken->PartialLength != 0 || ANoPartialMatch || !IsPrefixPattern(right->TokenConstant, u'*', 0))
            return;
        String prefix = right->TokenConstant;
        const int32_t length = ExtractPatternPrefix(prefix, u'*', 0);
        // 'abc*' gives length 3 and the constant becomes 'abc'. A lone '*' leaves length 0, and a
        // partial match on no characters is replaced by a test for NULL.
        if (length > 0) {
            AToken->PartialLength = length;
            right->TokenConstant = prefix;
        } else
            ReplaceWildcardComparison(AToken);
        return;
    }
    case ttEXTBINARY:
        // The first argument is the value being tested, so it takes the case rule before the
        // arguments are walked for nested conditions.
        if (THLVExprToken* first = AToken->Argument(0); first != nullptr && !first->IgnoreCase())
            first->SetIgnoreCase(ACaseInsensitiveMatch);
        [[fallthrough]];
    case ttFUNCREF:
    case ttROWVALUE:
        for (int32_t i = 0; i < AToken->NumArguments(); ++i)
            NormalizeToken(AToken->Argument(i), ACaseInsensitiveMatch, ANoPartialMatch);
        return;
    case ttUNARY: NormalizeToken(AToken->LeftToken(), ACaseInsensitiveMatch, ANoPartialMatch); return;
    default: return;
    }
}

} // namespace

void THLVCompiledExpr::Normalize(bool ACaseInsensitiveMatch, bool ANoPartialMatch)
{
    if (!FCompiled || FTokens == nullptr)
        return;
    NormalizeToken(FTokens, ACaseInsensitiveMatch, ANoPartialMatch);
    // The result is stored because the root itself can change, for instance when it is a NOT. This
    // runs last, so that NOT also reaches the forms ReplaceWildcardComparison has built.
    FTokens = PushDownNot(FTokens, false);
}

// ---- RenameSymbols ------------------------------------------------------------------------------------------------

namespace {

// The name parts of a reference written at APlace (0-based) of AText: identifiers or double-quoted names separated
// by "."; each part's start, length and whether it is quoted.
struct TNamePart {
    size_t Start = 0;
    size_t Length = 0;
    bool Quoted = false;
};

// In the text t1 . "A""b" = 5, scanned from 0, the parts are start 0, length 2 and, quoted, start
// 5, length 6. A quoted length includes both outer quotes and counts a doubled quote as two
// characters. The result is empty when no name starts at APlace.
std::vector<TNamePart> ScanNameParts(const String& AText, size_t APlace)
{
    std::vector<TNamePart> parts;
    const auto skipBlanks = [&](size_t APos) {
        while (APos < AText.size() && IsWhitespaceChar(AText[APos]))
            ++APos;
        return APos;
    };
    size_t pos = APlace;
    while (pos < AText.size()) {
        TNamePart part;
        part.Start = pos;
        size_t end = pos;
        if (AText[pos] == u'"') {
            part.Quoted = true;
            for (++end; end < AText.size(); ++end)
                if (AText[end] == u'"') {
                    // A doubled quote inside a quoted name stands for one quote character, so both
                    // are stepped over and the name goes on.
                    if (end + 1 < AText.size() && AText[end + 1] == u'"')
                        ++end;
                    else
                        break;
                }
            // A quoted name that never closes is not recorded; the parts before it are kept.
            if (end >= AText.size())
                break;
            ++end;
        } else
            while (end < AText.size() && IsIdentifierStartOrDigitChar(AText[end]))
                ++end;
        if (end == pos)
            break;
        part.Length = end - pos;
        parts.push_back(part);
        pos = skipBlanks(end);
        if (pos >= AText.size() || AText[pos] != u'.')
            break;
        pos = skipBlanks(pos + 1);
    }
    return parts;
}

} // namespace

void THLVCompiledExpr::RenameSymbols(THLVTokenType ASymbolType, const String& AOldName, const String& ANewName)
{
    // Positions and names come from the tree, so it must exist and match the text before anything
    // is patched.
    SetCompiled(true);
    if (FTokens == nullptr)
        return;
    // Places already patched, by their position in the original text, with the growth each one caused.
    std::vector<std::pair<int32_t, int32_t>> patched;
    VisitPostOrder(FTokens, [&](THLVExprToken* AToken) {
        if (AToken->TokenType != ASymbolType || !SameText(AToken->Name, AOldName))
            return;
        // The token is renamed even when its place in the text turns out to need no patch, as with
        // the copies described below.
        AToken->Name = ANewName;
        // ExprPos counts from 1 and belongs to the text as it was compiled. It is not updated, so
        // it can serve as the key of an occurrence throughout the walk.
        const int32_t original = AToken->ExprPos;
        // Tokens made by validation (copies, expanded columns) share a place with the one written in the text.
        if (original <= 0 || std::any_of(patched.begin(), patched.end(),
                                         [&](const auto& AEntry) { return AEntry.first == original; }))
            return;
        // The walk need not follow the order of the text, so only patches made to the left of this
        // place shift it. Renaming Qty to Amount adds 3 characters: after a patch at 8 the
        // occurrence from 20 is found at 23, while one at 8 stays there if 20 was patched first.
        int32_t place = original;
        for (const auto& [at, growth] : patched)
            if (at < original)
                place += growth;
        if (place < 1 || place > static_cast<int32_t>(FExpression.size()))
            return;
        // The last name part written at the place is the name (qualifiers stand before it).
        const std::vector<TNamePart> parts = ScanNameParts(FExpression, static_cast<size_t>(place - 1));
        if (parts.empty())
            return;
        const TNamePart& name = parts.back();
        const String written = FExpression.substr(name.Start, name.Length);
        const String bare = name.Quoted ? UndoubleQuotes(u'"', written.substr(1, written.size() - 2)) : written;
        // The text is changed only where the old name really stands, compared without its quotes
        // and ignoring case.
        if (!SameText(bare, AOldName))
            return;
        // The quoting style of each occurrence is kept. Inside quotes, a quote character in the
        // new name is doubled.
        const String replacement = name.Quoted ? u"\"" + DoubleChar(u'"', ANewName) + u"\"" : ANewName;
        // The text is patched in place, since SetExpression would drop the tree being walked.
        FExpression.replace(name.Start, name.Length, replacement);
        // Both sizes are made signed first, because growth is negative when the new name is
        // shorter.
        const int32_t growth = static_cast<int32_t>(replacement.size()) - static_cast<int32_t>(name.Length);
        FExpressionLength += growth;
        patched.emplace_back(original, growth);
    });
}

// ---- Linked columns and bitmaps -----------------------------------------------------------------------------------

namespace {

// Calls AVisit for the token and every token reached through both operands of ttBINARY, the operand of ttUNARY and
// the arguments of ttEXTBINARY, ttFUNCREF and ttROWVALUE.
template <typename TVisit>
void VisitConditionTree(THLVExprToken* AToken, const TVisit& AVisit)
{
    if (AToken == nullptr)
        return;
    THLVNestingGuard guard(AToken);
    // The token is visited before its type is read, so a visitor that changes the type also
    // decides which children follow. SetupLinkedColumnsOf only switches between two kinds that
    // have no branch below.
    AVisit(AToken);
    switch (AToken->TokenType) {
    case ttBINARY:
        VisitConditionTree(AToken->LeftToken(), AVisit);
        VisitConditionTree(AToken->RightToken(), AVisit);
        return;
    case ttUNARY: VisitConditionTree(AToken->LeftToken(), AVisit); return;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
        for (int32_t i = 0; i < AToken->NumArguments(); ++i)
            VisitConditionTree(AToken->Argument(i), AVisit);
        return;
    // Other tokens, queries among them, are visited but not entered, so column references inside a
    // nested query are not reached.
    default: return;
    }
}

} // namespace

void THLVCompiledExpr::SetupLinkedColumns(THLVExprToken* ATargetTableToken)
{
    if (FCompiled)
        SetupLinkedColumnsOf(FTokens, ATargetTableToken);
}

void SetupLinkedColumnsOf(THLVExprToken* ATree, THLVExprToken* ATargetTableToken)
{
    VisitConditionTree(ATree, [&](THLVExprToken* AToken) {
        // A reference that is not bound to a table counts as not linked. Both directions are
        // handled, so a tree can be set up again for another target: with tables o and c, target o
        // links c.id, and a later target c turns it back and links the references to o.
        const bool linked = AToken->SourceToken != nullptr && ATargetTableToken != nullptr &&
                            AToken->SourceToken != ATargetTableToken;
        if (AToken->TokenType == ttCOLUMNREF && linked)
            AToken->TokenType = ttLINKEDCOLUMNREF;
        else if (AToken->TokenType == ttLINKEDCOLUMNREF && !linked)
            AToken->TokenType = ttCOLUMNREF;
    });
}

void THLVCompiledExpr::ResetBitmaps()
{
    if (!FCompiled)
        return;
    VisitConditionTree(FTokens, [](THLVExprToken* AToken) { AToken->FreeBitmap(); });
}

} // namespace hlv
