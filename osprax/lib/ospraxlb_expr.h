// Expression engine of the ISAM engine, front end: the token that is the node of every filter and SQL expression
// tree, the tree utilities (copy, compare, free, rewrites, text form, packed form), the token predicates, and the
// expression parser (scanner and grammar).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "osprax/lib/ospraxlb.h"

namespace osprax {

struct TOSPRAXFunctionDefinition;

// ==== Token kinds and operators ===================================================================================
// Both numberings are stored in the packed form of a tree and cross the client/server protocol, so they are fixed;
// members that nothing produces keep their places.

enum TOSPRAXExprTokenType : uint8_t {
    etNULL,      // a fresh token
    etUNARY,     // LeftExpToken is the operand
    etBINARY,    // LeftExpToken and RightExpToken; the parser builds comparisons with this kind too
    etCOMPARE,   // comparison prepared for evaluation (made by the reducer and the cursor, never by the parser)
    etEXTBINARY, // LIKE, BETWEEN, IN and their negations: operands in the argument list
    etFIELD,     // column reference (also "*" and the placeholder of a sub-select)
    etCONST,     // constant, NULL or parameter
    etTUPLE,     // never in a tree in memory; kept for the numbering
    etFUNC       // function, aggregate or CASE part: operands in the argument list
};

enum TOSPRAXExprOperator : uint8_t {
    eoNOTDEFINED,
    eoISBLANK,
    eoNOTBLANK,
    eoEQ,
    eoNE,
    eoGT,
    eoLT,
    eoGE,
    eoLE,
    eoNOT,
    eoAND,
    eoOR,
    eoTUPLE,
    eoFIELD,
    eoCONST,
    eoMINUS,
    eoPLUS,
    eoADD,
    eoSUB,
    eoMUL,
    eoDIV,
    eoSUM,
    eoRUNSUM,
    eoCOUNT,
    eoMIN,
    eoMAX,
    eoAVG,
    eoSTDDEV,
    eoLIKE,
    eoIN,
    eoSUBIN,
    eoUPPER,
    eoLOWER,
    eoBETWEEN,
    eoNOTBETWEEN,
    eoNOTLIKE,
    eoNOTIN,
    eoNOTSUBIN,
    eoSUBSTRING,
    eoREPLACE,
    eoPOS,
    eoOCCURS,
    eoTRIMLEADING,
    eoTRIMTRAILING,
    eoTRIMBOTH,
    eoLENGTH,
    eoLEFT,
    eoRIGHT,
    eoREPEAT,
    eoCONCAT,
    eoCAST,
    eoEXTRACTYEAR,
    eoEXTRACTMONTH,
    eoEXTRACTWEEK,
    eoEXTRACTDAY,
    eoEXTRACTDAYOFWEEK,
    eoEXTRACTDAYOFYEAR,
    eoEXTRACTHOUR,
    eoEXTRACTMINUTE,
    eoEXTRACTSECOND,
    eoEXTRACTMSECOND,
    eoMSECSYEARS,
    eoMSECSDAYS,
    eoMSECSHOURS,
    eoMSECSMINS,
    eoMSECSSECS,
    eoMSECSMSECS,
    eoIF,
    eoCOALESCE,
    eoIFNULL,
    eoABS,
    eoROUND,
    eoMOD,
    eoACOS,
    eoASIN,
    eoATAN,
    eoATAN2,
    eoCEILING,
    eoCOS,
    eoCOT,
    eoDEGREES,
    eoEXP,
    eoFLOOR,
    eoLOG,
    eoLOG10,
    eoPI,
    eoPOWER,
    eoRADIANS,
    eoRAND,
    eoSIGN,
    eoSIN,
    eoSQRT,
    eoTAN,
    eoTRUNCATE,
    eoTEXTSEARCH,
    eoTEXTOCCURS,
    eoLASTAUTOINC,
    eoIDENTCURRENT,
    eoCUSTOMFUNC,
    eoCURDATE,
    eoCURTIME,
    eoCURTIMESTAMP,
    eoCURGUID,
    eoSUBEXISTS,
    eoNOTSUBEXISTS,
    eoNULLIF,
    eoCASE,
    eoCASEOPTION,
    eoCASERESULT,
    eoLIST
};
static_assert(eoLIST == 109);

// The aggregates: eoSUM to eoSTDDEV, and eoLIST.
bool IsAggregateOperator(TOSPRAXExprOperator AOperator);

// ==== Token ========================================================================================================

// Size of the value buffer for any value of 1 to 1,024 bytes; larger values get a buffer of their own size.
constexpr int32_t ExprTokenMinimumBufferSize = 1024;
// A parameter value of a long string or a BLOB (the parameter view of a token): a 32-bit length followed by a
// pointer to a heap block the receiver frees with FreeAndNilMemory, packed without padding.
constexpr int32_t ExprParamBlobSize = 4 + static_cast<int32_t>(sizeof(void*));

// One node of an expression tree. The operand and argument tokens belong to the tree as a whole: a token frees only
// its own value buffer, bitmap and argument list, and whole trees are freed with FreeExpression. The data members
// carry the names under which the engine publishes them.
class TOSPRAXExprToken : public TOSPRAXBaseObject {
public:
    TOSPRAXExprToken();
    ~TOSPRAXExprToken() override;

    std::string TokenLiteral; // source text: operator or keyword as written, literal with its quotes, column text
    TOSPRAXExprTokenType TokenType = etNULL;
    TOSPRAXExprOperator TokenOperator = eoNOTDEFINED;
    TOSPRAXOptimizeLevel OptimizeLevel = olNone;
    int32_t OptimizeNumber = -1;     // set by the optimiser and the filter
    int32_t OptimizeCount = 0;       // estimated row count
    int64_t OptimizeCost = 0;        // estimated cost
    int32_t Level = 0;               // depth in the tree (root 1), set by the cursor's filter preparation
    std::string FieldName;           // column name without qualifier, or "*"
    uint16_t FieldNumber = 0;        // set by whoever resolves the column
    std::string SourceAlias;         // table qualifier: file name without path and data extension
    TOSPRAXBaseObject* DataSource = nullptr;   // supplies column values (cursor or source table); not owned
    TOSPRAXBaseObject* SourceObject = nullptr; // parser's object context; the sub-query of a placeholder; not owned
    bool IsParameter = false;
    bool IsNull = false;
    bool InvalidValue = false;       // the value does not convert to the type it is compared with
    int32_t PartialLength = 0;       // leading characters that take part in a string comparison; 0 = all
    bool CaseInsensitive = false;
    bool Descending = false;
    uint8_t DataType = fdtUnknown;
    uint8_t SubType = fstNone;
    uint8_t DataDecimals = 0;
    int32_t Line = 0;
    int32_t Column = 0;
    TOSPRAXExprToken* UpperExpToken = nullptr; // parent; not owned
    TOSPRAXExprToken* LeftExpToken = nullptr;
    TOSPRAXExprToken* RightExpToken = nullptr;
    TOSPRAXExprToken* ParamExpToken = nullptr; // partner a parameter takes its type from; not owned
    std::vector<TOSPRAXExprToken*> ArgumentExpTokens; // entries may be nil; the tokens are not owned by the list
    int32_t LeftPackOffset = 0;
    int32_t RightPackOffset = 0;
    int32_t ExtraPackOffset = 0;
    int32_t ArgumentsPackOffset = 0;
    const TOSPRAXFunctionDefinition* FunctionDefinition = nullptr; // cached by the evaluator

    // The value in the engine's field layout for DataType (strings null-terminated); nullptr while the buffer is
    // freed. The buffer holds at least 1,024 bytes whenever DataSize is above 0.
    uint8_t* Value() { return FValue.empty() ? nullptr : FValue.data(); }
    const uint8_t* Value() const { return FValue.empty() ? nullptr : FValue.data(); }
    int32_t ValueBufferSize() const { return static_cast<int32_t>(FValue.size()); }

    // Size of the value in bytes; strings count their terminator. Setting another size resizes the buffer first: 0
    // frees it, 1 to 1,024 makes it exactly 1,024 bytes, more grows it to the size (a larger buffer stays). Bytes
    // added are zero. A negative size counts as 0.
    int32_t DataSize() const { return FDataSize; }
    void SetDataSize(int32_t AValue);
    // A string value: DataType 1, DataSize its length + 1, the characters null-terminated.
    void SetStringValue(std::string_view AValue);

    TOSPRAXSparseBitmap* Bitmap() const { return FBitmap.get(); }
    void FreeBitmap();
    // Makes the record bitmap when there is none (true), false when it existed.
    bool CheckBitmap();

    int32_t ArgumentCount() const { return static_cast<int32_t>(ArgumentExpTokens.size()); }
    // The argument at AIndex; nullptr at or beyond the count.
    TOSPRAXExprToken* GetArgumentExpToken(int32_t AIndex) const;
    // Grows the list to AIndex + 1 entries (new ones nil) when needed; a token that was there is not freed.
    void SetArgumentExpToken(int32_t AIndex, TOSPRAXExprToken* AValue);
    void AddArgumentExpToken(TOSPRAXExprToken* AValue) { ArgumentExpTokens.push_back(AValue); }

    // Every attribute but OptimizeNumber, Line, Column, ParamExpToken, FunctionDefinition, the bitmap and the pack
    // offsets; the operand and argument references are shared, not copied.
    void Copy(const TOSPRAXExprToken& AExpTokenToCopy);
    // The value buffer, IsNull, InvalidValue, DataType, SubType, DataSize, DataDecimals.
    void CopyValue(const TOSPRAXExprToken& AExpTokenToCopy);
    // Gives an untyped parameter its partner's type: a NULL value of that type with an empty value (1 byte for a
    // string or memo, else DataSize 0) and a zeroed buffer.
    void CopyAttributes(const TOSPRAXExprToken& AExpTokenToCopy);

    // Equality of the tokens themselves (not their children): kind, operator, column name and source alias (case
    // ignored), PartialLength, CaseInsensitive, Descending, the data type attributes, and for constants the NULL flag
    // and the value bytes.
    bool Compare(const TOSPRAXExprToken& AExpTokenToCompare) const;
    // The value equals a raw value of the same type in ABuffer (NULL states are the caller's). Strings and BLOBs
    // compare size and bytes, booleans as 0 or not 0, BCD as fixed point. Times, bytes and varbytes never compare
    // equal: a filter then always takes a new time value as changed, which costs a re-evaluation and nothing else.
    bool CompareValue(const uint8_t* ABuffer, int32_t ABufferDataSize) const;

    // The token as a parameter value. A string of more than 512 characters reads as a memo BLOB; long strings and
    // BLOBs travel as an ExprParamBlobSize pair (length, pointer to a new block the receiver owns).
    uint8_t GetParamDataType() const;
    uint8_t GetParamSubType() const;
    int32_t GetParamDataSize() const;
    // ABuffer holds GetParamDataSize() bytes.
    void GetParamData(uint8_t* ABuffer) const;

    // The token's record in the packed form: 19 items, each a 32-bit little-endian length and its bytes.
    int32_t GetTotalPackSize() const;
    // Writes the record at ADestBufferPos, growing ADestBuffer to the end of each item written; the position after
    // the record.
    int32_t CopyToBuffer(std::vector<uint8_t>& ADestBuffer, int32_t ADestBufferPos);
    // Reads the record at ASourceBufferPos of ASourceBufferSize bytes; the position after it. The bytes come from
    // outside: an item that runs past the buffer, a fixed item whose length is not its field's size, or a value out
    // of its range raises engine error 11308. The argument list gets the stored count of nil entries.
    int32_t CopyFromBuffer(const uint8_t* ASourceBuffer, int32_t ASourceBufferSize, int32_t ASourceBufferPos);

private:
    std::vector<uint8_t> FValue;
    int32_t FDataSize = 0;
    std::unique_ptr<TOSPRAXSparseBitmap> FBitmap;

    void ResizeValueBuffer(int32_t ASize);
};

// Frees a whole tree with FreeExpression.
struct TOSPRAXExprTreeDeleter {
    void operator()(TOSPRAXExprToken* AToken) const;
};
// Holds a whole tree.
using TOSPRAXExprTree = std::unique_ptr<TOSPRAXExprToken, TOSPRAXExprTreeDeleter>;

// ==== Tree utilities ==============================================================================================

// Trees made by the parser and by UnpackExpression are at most this deep (the root is level 1), so the recursive
// tree walks here and in the evaluator stay within a thread's stack.
constexpr int32_t MaxExpressionDepth = 2048;
// Largest number of tokens UnpackExpression accepts in one tree.
constexpr int32_t MaxExpressionTokens = 1 << 20;

// A deep copy; nullptr for nullptr. Nil argument entries stay nil.
TOSPRAXExprToken* CopyExpression(const TOSPRAXExprToken* AToken);
// Both nil, or the same shape with equal tokens (Compare) at every place.
bool CompareExpressions(const TOSPRAXExprToken* A, const TOSPRAXExprToken* B);
// Both nil, or the same computation: the same shape, kind and operator at every place, columns of one name (and
// one table where both trees name it), constants of one value (never a parameter), custom functions of one name and
// casts to one type.
// What a verification infers (types and sizes of columns, operators and aggregates) is not compared, so a clause's
// tree matches the same expression written in another clause and verified there.
bool SameExpressionStructure(const TOSPRAXExprToken* A, const TOSPRAXExprToken* B);
// Frees the whole tree (operands and arguments) and clears the variable; nothing for nil.
void FreeExpression(TOSPRAXExprToken*& AToken);
// The depth of the tree (0 for nil); walks without recursion.
int32_t ExpressionDepth(const TOSPRAXExprToken* AToken);

// eoGT <-> eoLT, eoGE <-> eoLE; other operators stay.
void ReverseCompareOperator(TOSPRAXExprToken* AToken);
// Exchanges LeftExpToken and RightExpToken.
TOSPRAXExprToken* SwapOperands(TOSPRAXExprToken* AToken);
// ReverseCompareOperator, then SwapOperands: 5 < X becomes X > 5.
void FlipCompareExpression(TOSPRAXExprToken* AToken);
// Swaps the places of two tokens that both have parents.
void ExchangeExpressionTokens(TOSPRAXExprToken* A, TOSPRAXExprToken* B);
// ATree becomes AToken when nil, else a new AND token over the old tree and AToken; takes AToken into the tree.
void AddAndExpression(TOSPRAXExprToken*& ATree, TOSPRAXExprToken* AToken);

// What a tree holds (each walks it recursively).
bool ExpressionHasNot(const TOSPRAXExprToken* AToken);
bool ExpressionHasColumn(const TOSPRAXExprToken* AToken);
bool ExpressionHasColumnOutsideAggregate(const TOSPRAXExprToken* AToken);
bool ExpressionHasConstant(const TOSPRAXExprToken* AToken);
bool ExpressionHasTextSearch(const TOSPRAXExprToken* AToken);
bool ExpressionHasAggregate(const TOSPRAXExprToken* AToken);
// The first column in evaluation order, nullptr when none.
TOSPRAXExprToken* FindFirstColumnToken(TOSPRAXExprToken* AToken);
// The token that stands last in the source text.
TOSPRAXExprToken* FindLastPositionToken(TOSPRAXExprToken* AToken);
// "SUM", "RUNSUM", "AVG", "STDDEV", "MIN", "MAX", "COUNT", "LIST" (case ignored); eoNOTDEFINED for any other name.
TOSPRAXExprOperator AggregateNameToOperator(std::string_view AName);

// The text of a tree as query plans print it: binary tokens as "left literal right", IN lists as "A IN (1 , 2)",
// functions as their literal with the arguments in parentheses ("EXTRACT(YEAR,D)", "CAST(A,INTEGER)"). Operands are
// put in parentheses where the grammar needs them, CASE reads as CASE WHEN ... THEN ... ELSE ... END, and signs, trim
// functions, LIKE ... ESCAPE and sub-selects are written so that the text parses back to an equal tree.
void ExpressionToStr(const TOSPRAXExprToken* AToken, std::string& AText);
std::string ExpressionToStr(const TOSPRAXExprToken* AToken);

// The packed form of a whole tree: the token records depth-first (a token, its left subtree, its right subtree, its
// argument subtrees), each token's offsets giving the absolute positions of its children (0 = absent). ABuffer
// becomes exactly the bytes written; the size, 0 for nil (ABuffer then untouched). A nil argument entry cannot be
// packed and raises Exception.
int32_t PackExpression(TOSPRAXExprToken* AToken, std::vector<uint8_t>& ABuffer);
// Builds a new tree from the packed bytes; the position after the last record read, 0 for a nil buffer. Malformed
// bytes, trees deeper than MaxExpressionDepth or with more than MaxExpressionTokens tokens raise engine error 11308;
// nothing is left allocated then.
int32_t UnpackExpression(const uint8_t* ABuffer, int32_t ABufferSize, TOSPRAXExprToken*& AToken);
// Token kinds renumbered in place for peers of engine version 4.05 or earlier and back (etEXTBINARY 4 <-> 12,
// etFIELD 5 <-> 4, etCONST 6 <-> 5, etTUPLE 7 <-> 6, etFUNC 8 <-> 10). A tree renumbered for packing is only packed.
void ConvertTokenTypesForPacking(TOSPRAXExprToken* AToken);
void ConvertTokenTypesAfterUnpacking(TOSPRAXExprToken* AToken);
// Raises engine error 11308 with "Invalid packed expression: " and what is wrong.
[[noreturn]] void RaisePackedExpressionError(const std::string& AWhat);
// Engine versions (fixed point, 4 decimals) up to this one number the kinds the old way.
constexpr int32_t OldTokenTypesVersion = 40500;

// ==== Token predicates =============================================================================================

// A function token UPPER or LOWER.
bool IsUpperLowerFunction(const TOSPRAXExprToken* AToken);
// The same with exactly one argument, a column.
bool IsUpperLowerOfColumn(const TOSPRAXExprToken* AToken);
// A function token TEXTSEARCH.
bool IsTextSearchFunction(const TOSPRAXExprToken* AToken);

// ==== Expression parser ==========================================================================================

// Parse options, one bit each (the set travels as one byte).
enum TOSPRAXParseModifiers : uint8_t {
    pmNone = 0,
    pmAllowAggregates = 1,      // SUM, RUNSUM, AVG, STDDEV, MIN, MAX, COUNT, LIST
    pmAllowAllFields = 2,       // "*" as a column
    pmAllowExtPredicates = 4,   // LIKE, BETWEEN, IN and their NOT forms, IS NULL, IS NOT NULL
    pmAllowParameters = 8,      // "?" parameters
    pmAllowSubSelects = 16,     // a SELECT inside IN ( ... )
    pmAllowTableQualifier = 32  // table.column
};
constexpr TOSPRAXParseModifiers operator|(TOSPRAXParseModifiers A, TOSPRAXParseModifiers B)
{
    return static_cast<TOSPRAXParseModifiers>(static_cast<uint8_t>(A) | static_cast<uint8_t>(B));
}
constexpr TOSPRAXParseModifiers operator&(TOSPRAXParseModifiers A, TOSPRAXParseModifiers B)
{
    return static_cast<TOSPRAXParseModifiers>(static_cast<uint8_t>(A) & static_cast<uint8_t>(B));
}
constexpr TOSPRAXParseModifiers operator~(TOSPRAXParseModifiers A)
{
    return static_cast<TOSPRAXParseModifiers>(~static_cast<uint8_t>(A) & 0x3F);
}

// Token codes of the scanner; any other code is a single character, the code being the character.
constexpr uint8_t tcEnd = 0;
constexpr uint8_t tcIdentifier = 1;
constexpr uint8_t tcBracketName = 2; // [name]
constexpr uint8_t tcString = 3;      // 'text'
constexpr uint8_t tcQuotedName = 4;  // "name"
constexpr uint8_t tcCharCode = 5;    // #65
constexpr uint8_t tcInteger = 6;
constexpr uint8_t tcFloat = 7;

// Parentheses, function calls and other constructs may nest this deep inside one expression.
constexpr int32_t MaxExpressionNesting = 256;

class TOSPRAXExprParser;

// What the parser needs of the SQL engine's statement manager. A parser whose owner implements it appends its
// parameters to the statement and parses sub-selects through it; any other owner (a cursor) has neither.
class TOSPRAXExprStatementHooks {
public:
    virtual ~TOSPRAXExprStatementHooks() = default;
    // A "?" parameter token, in the order the parser meets them (the statement's ConstantParameters). The token
    // belongs to the tree being parsed: when that parse fails, the tree and the token are freed, so the statement
    // drops the parameters it collected.
    virtual void AddConstantParameter(TOSPRAXExprToken* AToken) = 0;
    // A new query manager for a sub-select inside AParentContext (the parser's object context, a query manager),
    // added to its sub-queries, wanting a live result, with the sub-select type.
    virtual TOSPRAXBaseObject* CreateSubQuery(TOSPRAXBaseObject* AParentContext) = 0;
    // Parses the SELECT statement that starts at the parser's current token into ASubQuery (the parser's object
    // context meanwhile), stopping at the first token that does not belong to it; its statement text.
    virtual std::string ParseSubQuery(TOSPRAXExprParser& AParser, TOSPRAXBaseObject* ASubQuery,
                                      TOSPRAXBaseObject* AParentContext) = 0;
};

// Scanner and recursive-descent grammar over filter text and SQL text. The owner sets ErrorCode, ErrorDBName,
// ErrorTableName, ErrorContext and ObjectContext, loads the text with SetExpression, reads the first token with
// NextToken and calls a parse entry point. Errors are engine errors with ErrorCode (11949 "SQL statement", 10051
// "filter expression"), the position and the message. A parser serves one owner on one thread.
class TOSPRAXExprParser : public TOSPRAXBaseObject {
public:
    explicit TOSPRAXExprParser(TOSPRAXBaseObject* AOwner);

    TOSPRAXBaseObject* Owner() const { return FOwner; }
    uint16_t ErrorCode = 0;
    std::string ErrorDBName;
    std::string ErrorTableName;
    std::string ErrorContext;                   // follows " in " in every message
    TOSPRAXBaseObject* ObjectContext = nullptr; // stored into SourceObject of every new token; not owned
    // Checked as the text is read; exceeding one is an error of ErrorCode ("Too many ..."). SetExpression starts the
    // counts anew.
    TOSPRAXParseLimits Limits;

    // ---- Scanner ----

    // Loads a copy of the text (up to its first zero byte); ALineOffset and AColumnOffset are the position of its
    // first character (1 and 1 for a text of its own).
    void SetExpression(std::string_view AExpressionBuffer, int32_t ALineOffset = 1, int32_t AColumnOffset = 1);
    // The loaded text.
    std::string Expression() const;
    uint8_t NextToken();
    uint8_t Token() const { return FToken; }
    // The current token's raw text.
    std::string TokenLiteralString() const;
    // The raw text from the marked token to the end of the current one.
    std::string SaveTokenLiteralString() const;
    // The current token's value: names and strings without their delimiters, doubled quotes undone.
    std::string TokenAsString() const;
    bool TokenIsSymbol() const { return FToken == tcIdentifier || FToken == tcBracketName || FToken == tcQuotedName; }
    bool TokenIsString() const { return FToken == tcString; }
    // A plain identifier equal to AValue ignoring case (keywords are never bracketed or quoted).
    bool CheckTokenSymbol(std::string_view AValue) const;
    // A string literal whose value equals AValue ignoring case.
    bool CheckTokenString(std::string_view AValue) const;
    bool CheckToken(uint8_t AValue) const { return FToken == AValue; }
    void ErrorIfNotToken(uint8_t AValue);
    void ErrorIfNotSymbol(std::string_view AValue);
    // Advances past the token when it is AValue.
    bool SkipToken(uint8_t AValue);
    void ErrorIfNotSkipToken(uint8_t AValue);

    void MarkStatement() { FStatementPtr = FTokenPtr; }
    void MarkExpression() { FExpressionPtr = FTokenPtr; }
    void MarkSaveToken();
    // The text from the statement (expression) mark to the end of the token before the current one; the expression
    // without line breaks.
    std::string StatementAsString() const;
    std::string ExpressionAsString() const;
    // A new token carrying SaveTokenLiteralString, the marked position and ObjectContext; counts against MaxNodes.
    TOSPRAXExprToken* GetNewExpToken() const;
    // A list being parsed has reached ACount items: an error past MaxListItems.
    void CheckListItems(size_t ACount) const;

    int32_t CurLine() const { return FCurLine; }
    int32_t CurColumn() const;
    int32_t CurSaveTokenLine() const { return FSave.Line; }
    int32_t CurSaveTokenColumn() const;

    // "Missing c in ..." at the end of text, else "Expected c but instead found <literal> in ...".
    [[noreturn]] void ExpectedTokenError(uint8_t AExpectedToken);
    // The same with a text, at the marked token when ASaved.
    [[noreturn]] void ExpectedExpressionError(std::string_view AExpectedExpression, bool ASaved);
    // "Invalid expression <literal> found in ...".
    [[noreturn]] void InvalidExpressionError(bool ASaved);

    // ---- Grammar ----
    // Each entry point starts on the first token of its construct, returns a new tree that the caller owns (free it
    // with FreeExpression) and leaves the scanner on the first token after the construct. A failed parse frees what
    // it built.

    TOSPRAXExprToken* ParseExpression1(TOSPRAXParseModifiers AParseOptions); // OR
    TOSPRAXExprToken* ParseExpression2(TOSPRAXParseModifiers AParseOptions); // AND
    TOSPRAXExprToken* ParseExpression3(TOSPRAXParseModifiers AParseOptions); // NOT
    TOSPRAXExprToken* ParseExpression4(TOSPRAXParseModifiers AParseOptions); // comparisons and predicates
    TOSPRAXExprToken* ParseExpression5(TOSPRAXParseModifiers AParseOptions); // + - ||
    TOSPRAXExprToken* ParseExpression6(TOSPRAXParseModifiers AParseOptions); // * / MOD
    TOSPRAXExprToken* ParseExpression7(TOSPRAXParseModifiers AParseOptions); // signs
    TOSPRAXExprToken* ParseExpression8(TOSPRAXParseModifiers AParseOptions); // primaries
    // An SQL data type into AFieldToken (DataType, SubType, length or precision as argument 1, scale as argument 2);
    // false without consuming anything when no type keyword stands here and AIgnoreMissing.
    bool ParseDataTypeExpression(TOSPRAXExprToken* AFieldToken, TOSPRAXParseModifiers AParseOptions,
                                 bool AIgnoreMissing);

private:
    struct TMark {
        size_t Ptr = 0;
        int32_t Line = 0;
        size_t LinePtr = 0;
        int32_t ColumnOffset = 0;
    };
    using TTree = TOSPRAXExprTree;

    TOSPRAXBaseObject* FOwner;
    std::string FExpression; // the text and its terminator; empty while none is loaded
    size_t FPtr = 0;         // just after the current token
    size_t FTokenPtr = 0;
    size_t FStringPtr = 0;
    size_t FStatementPtr = 0;
    size_t FExpressionPtr = 0;
    size_t FLastPtr = 0;
    uint8_t FToken = tcEnd;
    int32_t FCurLine = 0;
    size_t FLinePtr = 0;
    int32_t FColumnOffset = 0;
    TMark FSave;             // the marked token
    int32_t FNesting = 0;    // primaries being parsed, one inside the other
    int32_t FTokenCount = 0;
    mutable int32_t FNodeCount = 0;

    char CharAt(size_t APos) const { return APos < FExpression.size() ? FExpression[APos] : '\0'; }
    void AdvanceLine();
    void SkipBlanksAndComments();
    void ScanQuoted(char AQuote, uint8_t ACode);
    [[noreturn]] void RaiseParseError(int32_t AColumn, int32_t ALine, const std::string& AMessage) const;
    [[noreturn]] void LimitError(const std::string& AWhat, int32_t ALimit) const;
    bool AtEndOfText(size_t APos) const;

    // Public entry points check the finished tree's depth.
    TOSPRAXExprToken* Finish(TTree ATree);
    TTree Level1(TOSPRAXParseModifiers AOptions);
    TTree Level2(TOSPRAXParseModifiers AOptions);
    TTree Level3(TOSPRAXParseModifiers AOptions);
    TTree Level4(TOSPRAXParseModifiers AOptions);
    TTree Level5(TOSPRAXParseModifiers AOptions);
    TTree Level6(TOSPRAXParseModifiers AOptions);
    TTree Level7(TOSPRAXParseModifiers AOptions);
    TTree Level8(TOSPRAXParseModifiers AOptions);
    TTree NewToken(TOSPRAXExprTokenType AType, TOSPRAXExprOperator AOperator, uint8_t ADataType = fdtUnknown,
                   int32_t ADataSize = 0) const;
    [[noreturn]] void NestingError();
    void CheckAllFields(const TOSPRAXExprToken* ALeft, const TMark& AMark, size_t AOperatorEnd);
    TTree ParseExtended(TTree ALeft, TOSPRAXParseModifiers AOptions, bool ANegated);
    void ParseSubSelect(TOSPRAXExprToken* AToken);
    TTree ParseIdentifier(TOSPRAXParseModifiers AOptions);
    TTree ParseColumn(TOSPRAXParseModifiers AOptions);
    TTree ParseNumber();
    bool ParseFunction(TOSPRAXParseModifiers AOptions, TTree& AResult);
    void ParseCase(TOSPRAXExprToken* AToken, TOSPRAXParseModifiers AOptions);
    void SkipKeywordOrComma(std::string_view AKeyword, std::string_view AErrorText);
    static void AddArgument(TOSPRAXExprToken* AToken, TTree AArgument);
};

// ==== Import line scanner =========================================================================================

// Scans delimited import text in the caller's buffer (not copied): values, quoted values, the field delimiter and
// line breaks. Errors are engine errors with ErrorCode (11309 "import data"), the position and the message.
class TOSPRAXImportParser : public TOSPRAXBaseObject {
public:
    explicit TOSPRAXImportParser(TOSPRAXBaseObject* AOwner) : FOwner(AOwner) {}

    TOSPRAXBaseObject* Owner() const { return FOwner; }
    char FieldDelimiter = ',';
    uint16_t ErrorCode = 0;
    std::string ErrorDBName;
    std::string ErrorTableName;
    std::string ErrorContext;

    // Scans the caller's null-terminated text, which must stay alive; restarts the line count at 1.
    void SetExpression(const char* AExpressionBuffer);
    // 0 end of text, 1 value, 3 value in single quotes, 4 value in double quotes, or the terminator character itself
    // (10, 13 or the delimiter).
    uint8_t NextToken();
    uint8_t Token() const { return FToken; }
    std::string TokenLiteralString() const;
    std::string TokenAsString() const;
    bool CheckToken(uint8_t AValue) const { return FToken == AValue; }
    bool CheckTokenSymbol(std::string_view AValue) const;
    bool CheckTokenString(std::string_view AValue) const;
    // Counts a line break the caller has consumed.
    void IncLine();
    void SkipBlanks();
    const char* TokenPtr() const { return FTokenPtr; }
    int32_t CurLine() const { return FCurLine; }
    int32_t CurColumn() const;

    [[noreturn]] void ExpectedTokenError(uint8_t AExpectedToken);
    [[noreturn]] void ExpectedExpressionError(std::string_view AExpectedExpression);
    [[noreturn]] void InvalidExpressionError();
    [[noreturn]] void InvalidError(std::string_view AInvalidMessage);

private:
    TOSPRAXBaseObject* FOwner;
    const char* FExpression = nullptr;
    const char* FPtr = nullptr;
    const char* FTokenPtr = nullptr;
    const char* FStringPtr = nullptr;
    uint8_t FToken = 0;
    int32_t FCurLine = 0;
    const char* FLinePtr = nullptr;

    bool IsTerminator(char AChar) const;
    [[noreturn]] void RaiseImportError(const std::string& AMessage);
};

} // namespace osprax
