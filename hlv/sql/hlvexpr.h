// The token tree of parsed SQL: the one node class THLVExprToken with its kinds, operators and parse switches, the
// holder THLVExpr, the routines that free, copy and compare whole trees, and the queries and rewrites that the
// validator, the compiled expression and the optimiser share (mirroring, negation, NOT push-down, tree tests, query
// and join helpers). Every tree walk here is bounded by the nesting limit (MaxTokenNesting), so hostile text can
// raise the compile error 700 but never exhaust the stack.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "hlv/common/hlvcommon.h"

namespace hlv {

class THLVValue;
class THLVContainedValue;
class THLVSparseBitmap;
class THLVMemoryStream;

// ---- Kinds, operators and parse switches -------------------------------------------------------------------------

enum THLVTokenType : uint8_t {
    ttNONE, ttARRAY, ttARRAYREF, ttARRAYELEMENTREF, ttAUTHORIZATION, ttBACKUP, ttBINARY, ttBLOCK, ttBLOCKCLAUSE,
    ttCLAUSE, ttCOLLATION, ttCOLLATIONREF, ttCOLUMN, ttCOLUMNREF, ttCONST, ttCONSTRAINT, ttCONTROL, ttCURSOR,
    ttCURSORREF, ttDATABASE, ttDATATYPE, ttDYNPARAM, ttDYNPARAMREF, ttDYNSTATEMENT, ttEXTBINARY, ttFILE, ttFUNCREF,
    ttFUNCTION, ttINDEX, ttJOB, ttJOIN, ttLINKEDCOLUMNREF, ttMIGRATOR, ttMODULE, ttPARAM, ttPARAMREF, ttPRIVILEGE,
    ttPROCEDURE, ttPROCREF, ttQUERY, ttROLE, ttROWCOLUMNREF, ttROWVALUE, ttROWVARIABLE, ttSCRIPT, ttSELECTCOLUMN,
    ttSELECTCOLUMNREF, ttSTATEMENT, ttSTATEMENTREF, ttSTORE, ttTABLE, ttTABLEREF, ttTEXTFILTER, ttTRIGGER, ttUNARY,
    ttUPDATES, ttUSER, ttVARIABLE, ttVARIABLEREF, ttVIEW, ttWORDGEN
};
constexpr int32_t HLV_TOKEN_TYPE_COUNT = 61;

enum THLVTokenOperator : uint8_t {
    // 0-16: operators
    toNONE, toADD, toAND, toDIV, toEQ, toGE, toGT, toLE, toLT, toMOD, toMUL, toNE, toNEGATE, toNOT, toOR, toSUB,
    toSUBINTERVAL,
    // 17-110: functions
    toABORTED, toABS, toACOS, toASIN, toATAN, toATAN2, toAVG, toBOF, toCARDINALITY, toCASEOPTION, toCASERESULT,
    toCAST, toCEILING, toCOALESCE, toCOLCOUNT, toCOLNAME, toCONCAT, toCOS, toCOT, toCOUNT, toCURCOMPUTER,
    toCURDATABASE, toCURDATE, toCURGUID, toCURSESSIONID, toCURTIME, toCURTIMESTAMP, toCURUSER, toCURVERSION,
    toDEGREES, toEOF, toERRORCODE, toERRORMSG, toEXISTS, toEXP, toEXTRACT, toEXTRACTDAY, toEXTRACTDAYOFWEEK,
    toEXTRACTDAYOFYEAR, toEXTRACTHOUR, toEXTRACTMINUTE, toEXTRACTMONTH, toEXTRACTMSECOND, toEXTRACTSECOND,
    toEXTRACTWEEK, toEXTRACTYEAR, toFLOOR, toICASE, toIFNULL, toIIF, toINTRANS, toLASTIDENTITY, toLEFT, toLENGTH,
    toLIST, toLOADINGUPDATES, toLOG, toLOG10, toLOWER, toMAX, toMIN, toNULLIF, toOCCURS, toOPERATION, toPI, toPOS,
    toPOWER, toQUOTEDSTR, toRADIANS, toRAND, toREPEATSTR, toREPLACE, toRIGHT, toROUND, toROWCOUNT, toROWSAFFECTED,
    toRUNSUM, toSENSITIVE, toSIGN, toSIN, toSQRT, toSTDDEV, toSTMTRESULT, toSUBSTRING, toSUM, toSUMSQUARE, toTAN,
    toTRIM, toTRIMBOTH, toTRIMLEADING, toTRIMTRAILING, toTRUNCATE, toUDF, toUPPER,
    // 111-122: predicates
    toBETWEEN, toCONTAINS, toCONTAINSANY, toIN, toISNOTNULL, toISNULL, toLIKE, toNOTBETWEEN, toNOTCONTAINS,
    toNOTCONTAINSANY, toNOTIN, toNOTLIKE,
    // 123-144: query words
    toALL, toASC, toCOLLATE, toCORRELATED, toCROSSJOIN, toDERIVED, toDESC, toDISTINCT, toEXCEPT, toEXCEPTALL,
    toINNERJOIN, toINTERSECT, toINTERSECTALL, toJOININDEXTHRESHHOLD, toJOINOPTIMIZECOSTS, toLEFTOUTERJOIN,
    toNOJOINOPTIMIZE, toRANGE, toRIGHTOUTERJOIN, toUNION, toUNIONALL, toUNCORRELATED,
    // 145-173: definition words
    toAFTER, toBEFORE, toCASCADE, toCHECK, toCOMPUTED, toDEFAULT, toDEFAULTIDENTITY, toDROPDEFAULT, toERROR,
    toFOREIGNKEY, toGENERATED, toIDENTITY, toIFOPTION, toIFRESULT, toINPUT, toINPUTOUTPUT, toINSTEADOF,
    toMOVECOLUMN, toNAMED, toNOBACKUPFILES, toOUTPUT, toPRIMARYKEY, toRESTARTIDENTITY, toRESTRICT, toRESULT,
    toSETDESC, toSETDEFAULT, toSETNULL, toUNIQUE,
    // 174-208: procedural statements
    toABORT, toCALL, toCASE, toCLOSE, toCOMMIT, toDECLARE, toDELETECURSOR, toEXECUTE, toEXECUTEIMMEDIATE, toFETCH,
    toFOR, toIF, toINSERTCURSOR, toITERATE, toLEAVE, toLOGEVENT, toLOOP, toOPEN, toPREPARE, toRAISE, toREFRESH,
    toREPEAT, toRETRY, toRETURN, toROLLBACK, toSET, toSETCACHE, toSETLOGMSG, toSETPROGRESS, toSETSTATUSMSG,
    toSTARTTRANS, toUNPREPARE, toUPDATECURSOR, toUSEDB, toWHILE,
    // 209-245: statements
    toALTER, toBACKUPDB, toCOMPAREDB, toCOPYFILE, toCREATE, toDELETE, toDELETEFILE, toDISABLE, toDISCONNECTSESSION,
    toDROP, toEMPTYTABLE, toENABLE, toEXPORTTABLE, toGRANT, toGRANTPRIVILEGES, toGRANTROLES, toIMPORTTABLE, toINSERT,
    toLOADDBUPDATES, toMIGRATEDB, toOPTIMIZETABLE, toPUBLISH, toREMOVESESSION, toRENAME, toRENAMEFILE,
    toREPAIRTABLE, toRESET, toRESTOREDB, toREVOKE, toREVOKEPRIVILEGES, toREVOKEROLES, toSAVEDBUPDATES, toSELECT,
    toSETDYN, toUNPUBLISH, toUPDATE, toVERIFYTABLE
};
constexpr int32_t HLV_TOKEN_OPERATOR_COUNT = 246;

enum THLVParseOption : uint8_t {
    poAllowAggregates, poAllowAllColumns, poAllowParameters, poAllowOutParameters, poNoParameters,
    poAllowQueryParameters, poAllowQueries, poAllowDatabaseUse, poAllowExceptionHandling, poAllowDatabaseQualifier,
    poAllowSchemaQualifier, poAllowTableQualifier, poAllowCursorReturn, poColumnsRequired, poColumnsNotAllowed,
    poAllowDirection, poAllowDeclarations, poRequireLineTerm, poRequireReturn, poNoUDFs, poNoOrderBy,
    poRequireNamedBlock, poNoCollationRef, poAllowContains, poCheckEndRoutine, poAllowRetry, poAllowInto,
    poCheckForNotNull, poNoRange, poAllowRowValues, poForceRowValues, poConvertDynamic
};
constexpr int32_t HLV_PARSE_OPTION_COUNT = 32;

// The set of parse switches: bit n stands for option n. Options + option and options - option give new sets.
class THLVParseOptions {
public:
    constexpr THLVParseOptions() = default;
    constexpr THLVParseOptions(std::initializer_list<THLVParseOption> AOptions)
    {
        for (THLVParseOption option : AOptions)
            FBits |= Bit(option);
    }
    static constexpr THLVParseOptions FromBits(uint32_t ABits)
    {
        THLVParseOptions result;
        result.FBits = ABits;
        return result;
    }
    constexpr uint32_t Bits() const { return FBits; }
    constexpr bool Has(THLVParseOption AOption) const { return (FBits & Bit(AOption)) != 0; }
    constexpr THLVParseOptions operator+(THLVParseOption AOption) const { return FromBits(FBits | Bit(AOption)); }
    constexpr THLVParseOptions operator-(THLVParseOption AOption) const { return FromBits(FBits & ~Bit(AOption)); }
    constexpr bool operator==(const THLVParseOptions&) const = default;

private:
    static constexpr uint32_t Bit(THLVParseOption AOption) { return uint32_t(1) << AOption; }
    uint32_t FBits = 0;
};

// EQ, GE, GT, LE, LT, NE.
bool IsComparisonOperator(THLVTokenOperator AOperator);
// AVG, COUNT, LIST, MAX, MIN, RUNSUM, STDDEV, SUM, SUMSQUARE.
bool IsAggregateOperator(THLVTokenOperator AOperator);
// The SQL word of a binary operator ("+", "AND", "<>", "MOD"; "-" for toSUB and toSUBINTERVAL); "?" for others.
const char16_t* BinaryOperatorWord(THLVTokenOperator AOperator);

// "ttBINARY", "toADD", "poAllowAggregates"; "?" for a number outside the enumeration.
const char16_t* TokenTypeName(int32_t ATokenType);
const char16_t* TokenOperatorName(int32_t ATokenOperator);
const char16_t* ParseOptionName(int32_t AParseOption);

// The inner texts of the compile error 700 ("An error was found in the %s at line %s and column %s (%s)").
constexpr const char16_t* HLV_MSG_EXPECTED_FOUND = u"Expected %s but instead found %s";
constexpr const char16_t* HLV_MSG_MISSING = u"Missing %s";
constexpr const char16_t* HLV_MSG_INVALID_EXPRESSION = u"Invalid expression %s found, %s";

// ---- Constants' stamp ---------------------------------------------------------------------------------------------
// A process-wide counter that code changing the value or text of a constant token in a tree already evaluated bumps
// (a live query's kept filter takes the ? values of each execution as constants). A value built from constants notes
// the stamp: while it is unchanged the constants are known to be the same without looking at them; after a bump they
// are compared one by one (a bump by another session's statement costs that comparison, never a wrong answer).
uint64_t ConstantsStamp();
void BumpConstantsStamp();

// ---- Nesting limit ------------------------------------------------------------------------------------------------
// How deep a token tree may be, and how deeply the parser may recurse into parentheses, subqueries and function
// arguments. A process-wide setting (default 1000); deeper text or trees raise the compile error 700. The same error
// is raised when a thread's stack is nearly used up before the limit is reached (a small thread stack, a build with
// large frames), so no text can overflow the stack.

constexpr int32_t HLV_DEFAULT_MAX_TOKEN_NESTING = 1000;
int32_t MaxTokenNesting();
// Values below 16 are taken as 16.
void SetMaxTokenNesting(int32_t AValue);
// Raises code 700 "An error was found in the expression at line %s and column %s (Invalid expression %s found,
// <reason>)" at the token's position, ATokenText standing for the token.
[[noreturn]] void RaiseNestingError(int32_t ALine, int32_t AColumn, const String& ATokenText, const String& AReason);

// True when less than 256 KB of the calling thread's stack remain.
bool StackSpaceLow();
// The reason texts of the nesting error: beyond the limit, or out of stack space.
String NestingLimitReason();
String NestingStackReason();

// ---- Size limits of one parse ------------------------------------------------------------------------------------
// How many tokens the scanner may read, how many nodes the parser may build, and how many items one list may have
// (an IN list, a row value, a function's arguments, VALUES rows, a select list, GROUP BY and ORDER BY), for one text
// (a statement, an expression, a script or routine body): process-wide settings. Every node costs the statement's preparation about a
// kilobyte, so a long expression or list (a 5-million-item IN list, a 10 MB sum) would take gigabytes; beyond either
// limit the parse raises the compile error 700 at the token where the limit was passed ("... found, more than N
// tokens in one text", "... nodes ...", "... items in one list") and frees what it built. A long literal or long runs of blanks and comments
// are one token or none, and pass.

constexpr int32_t HLV_DEFAULT_MAX_PARSE_TOKENS = 1000000;
constexpr int32_t HLV_DEFAULT_MAX_PARSE_NODES = 100000;
constexpr int32_t HLV_DEFAULT_MAX_PARSE_LIST_ITEMS = 10000;
int32_t MaxParseTokens();
int32_t MaxParseNodes();
int32_t MaxParseListItems();
// Values below 1,000 are taken as 1,000.
void SetMaxParseTokens(int32_t AValue);
void SetMaxParseNodes(int32_t AValue);
void SetMaxParseListItems(int32_t AValue);

// Counts one level of a recursive tree walk on this thread, raising the nesting error at the token beyond the limit.
class THLVNestingGuard {
public:
    explicit THLVNestingGuard(const class THLVExprToken* AToken);
    ~THLVNestingGuard();
    THLVNestingGuard(const THLVNestingGuard&) = delete;
    THLVNestingGuard& operator=(const THLVNestingGuard&) = delete;
};

// ---- The token ----------------------------------------------------------------------------------------------------

// One node of every parsed SQL text. A node owns Value, Bitmap and BitmapValue; the subtrees under LeftToken,
// RightToken and the argument slots belong to the tree and are freed by FreeTokenTree; the reference fields
// (UpperToken, SourceToken, TargetToken, OptimizeWhereSource, AssignedToken, FilterObject) are never freed through
// the node. Attaching a token as left, right or argument sets its UpperToken to the new parent.
class THLVExprToken : public THLVBaseObject {
public:
    THLVExprToken();
    THLVExprToken(THLVTokenType ATokenType, THLVTokenOperator ATokenOperator);
    ~THLVExprToken() override;

    String TokenConstant;
    THLVTokenType TokenType = ttNONE;
    THLVTokenOperator TokenOperator = toNONE;
    int32_t TokenID = 0;
    // Bits 20-23: ignore case, accent, kana, width.
    int32_t Collation = 0;
    int32_t PartialLength = 0;
    int32_t OptimizeType = 0;
    int32_t LastOptimizeType = 0;
    int32_t OptimizeCount = 0;
    int64_t OptimizeCost = 0;
    String OptimizeName;
    String OptimizeHintName;
    int32_t OptimizeNumber = 0;
    bool OptimizeWhere = false;
    THLVExprToken* OptimizeWhereSource = nullptr;
    int32_t Level = 0;
    bool Parentheses = false;
    int32_t Line = 0;
    int32_t Col = 0;
    int32_t ExprPos = 0;
    bool Breakpoint = false;
    String DatabaseName;
    bool DatabaseOpen = false;
    String SourceName;
    THLVExprToken* SourceToken = nullptr;
    THLVExprToken* TargetToken = nullptr;
    String Name;
    String OriginName;
    int32_t ID = 0;
    String CorrelationName;
    String CorrelationDescription;
    int32_t Position = -1;
    bool Hidden = false;
    THLVExprToken* UpperToken = nullptr;
    std::unique_ptr<THLVValue> Value;
    THLVBaseObject* FilterObject = nullptr;
    THLVExprToken* AssignedToken = nullptr;
    std::unique_ptr<THLVSparseBitmap> Bitmap;
    std::unique_ptr<THLVContainedValue> BitmapValue;

    // ---- Type attributes: a different value goes through the data type routines; the same value changes nothing.
    int32_t DataType() const { return FDataType; }
    int32_t SubType() const { return FSubType; }
    int32_t Length() const { return FLength; }
    int32_t Scale() const { return FScale; }
    void SetDataType(int32_t AValue);
    void SetSubType(int32_t AValue);
    void SetLength(int32_t AValue);
    void SetScale(int32_t AValue);

    bool IgnoreCase() const;
    bool IgnoreAccent() const;
    bool IgnoreKana() const;
    bool IgnoreWidth() const;
    void SetIgnoreCase(bool AValue);
    void SetIgnoreAccent(bool AValue);
    void SetIgnoreKana(bool AValue);
    void SetIgnoreWidth(bool AValue);
    // A ttCONST whose type is not character and whose text is NULL (ignoring case).
    bool NullConstant() const;

    // ---- Operands and arguments ---------------------------------------------------------------------------------
    THLVExprToken* LeftToken() const { return FLeftToken; }
    THLVExprToken* RightToken() const { return FRightToken; }
    // Store the reference (an empty one is allowed) and make this token its parent. The previous operand is not
    // freed.
    void SetLeftToken(THLVExprToken* AValue);
    void SetRightToken(THLVExprToken* AValue);

    int32_t NumArguments() const { return FNumArguments; }
    // A different count is stored and the slots grow when needed; slots beyond a lowered count are cleared (their
    // tokens are not freed).
    void SetNumArguments(int32_t AValue);
    int32_t ArgumentTokensCapacity() const { return static_cast<int32_t>(FArgumentTokens.size()); }
    // Raises the capacity to ACount rounded up to a multiple of 8; never shrinks.
    void GrowArgumentTokens(int32_t ACount);
    // The token in a used slot (nullptr for an empty slot or a position outside the used slots).
    THLVExprToken* Argument(int32_t AIndex) const
    {
        return AIndex >= 0 && AIndex < FNumArguments ? FArgumentTokens[static_cast<size_t>(AIndex)] : nullptr;
    }
    void AddArgument(THLVExprToken* AValue);
    // Slots from AInsertPos move up one (AInsertPos 0..NumArguments).
    void InsertArgument(int32_t AInsertPos, THLVExprToken* AValue);
    // Stores into a used slot.
    void SetArgument(int32_t ASetPos, THLVExprToken* AValue);
    // Slots above move down one and the count drops by one; the removed token is not freed.
    void DeleteArgument(int32_t ADeletePos);

    // ---- Copying and comparing ----------------------------------------------------------------------------------
    // Copies the node's fields (not Value, Bitmap, BitmapValue). With ACopyReferences the operands and arguments
    // become the source's (re-parented to this token); without it left and right are empty and the same number of
    // empty argument slots is made. AssignedToken becomes the source.
    virtual void Assign(const THLVExprToken& AExprTokenToAssign, bool ACopyReferences);
    // Kind, operator, ID, type attributes and partial length equal; the four names equal ignoring case; for a
    // ttCONST with AIncludeConstant also the text ignoring case.
    virtual bool Compare(const THLVExprToken& AExprTokenToCompare, bool AIncludeConstant) const;
    void AssignType(const THLVExprToken& AExprTokenToAssign);
    void AssignPos(const THLVExprToken& AExprTokenToAssign);
    // A character token with a subtype other than 0 gets subtype 0.
    void AdjustCharType();

    // ---- Bitmap and size ----------------------------------------------------------------------------------------
    // Creates an empty row bitmap when there is none; true when it created one.
    bool CheckBitmap();
    void FreeBitmap();
    int64_t MemorySize() const { return GetMemorySize(); }
    virtual int64_t GetMemorySize() const;

private:
    int32_t FDataType = 0;
    int32_t FSubType = 0;
    int32_t FLength = 0;
    int32_t FScale = 0;
    THLVExprToken* FLeftToken = nullptr;
    THLVExprToken* FRightToken = nullptr;
    int32_t FNumArguments = 0;
    std::vector<THLVExprToken*> FArgumentTokens; // size = capacity
};

using THLVExprTokens = std::vector<THLVExprToken*>;

// ---- Whole trees --------------------------------------------------------------------------------------------------

// Frees left, right and every argument subtree, then the node, and clears the reference. Works without recursion,
// so a tree of any depth can be freed.
void FreeTokenTree(THLVExprToken*& AToken);
void FreeTokenTree(THLVExprToken*&& AToken);

// A tree handle that frees its whole tree.
struct THLVTokenTreeDeleter {
    void operator()(THLVExprToken* AToken) const { FreeTokenTree(AToken); }
};
using THLVTokenTree = std::unique_ptr<THLVExprToken, THLVTokenTreeDeleter>;

// A copy of the tree (nullptr for nullptr): every node a new token assigned without references, its operands and
// arguments copied and attached; then, within the copy, SourceToken and TargetToken references to copied select
// columns and FROM tables are moved to their copies. The copy's root keeps the source root's UpperToken. The source
// tree is never changed.
THLVExprToken* CopyTokenTree(const THLVExprToken* AToken);
// Moves references to copied select columns and FROM tables to the copies, within the copied tree ACopyRoot.
void RelinkCopiedTokens(THLVExprToken* ACopyRoot);
// In the whole subtree of AScope: every SourceToken or TargetToken equal to AOldToken becomes ANewToken.
void ReplaceTokenReferences(THLVExprToken* AScope, const THLVExprToken* AOldToken, THLVExprToken* ANewToken);
// Both empty, or equal shape with every node pair passing Compare with the constant text included.
bool SameTokenTrees(const THLVExprToken* A, const THLVExprToken* B);
bool CompareTokenSubtrees(const THLVExprToken* A, const THLVExprToken* B);
// The number of nodes on the longest path from the root down (0 for nullptr); without recursion. ADeepest, when
// given, receives a node at that depth.
int32_t TokenTreeHeight(const THLVExprToken* AToken, const THLVExprToken** ADeepest = nullptr);

// ---- The holder of one tree ---------------------------------------------------------------------------------------

class THLVExpr : public THLVBaseObject {
public:
    THLVExpr() = default;
    ~THLVExpr() override;

    virtual String TypeName() const { return u"expression"; }
    virtual bool OwnsTokens() const { return true; }
    // Reports a compile error; nothing here (THLVCompiledExpr raises code 700).
    virtual void RaiseCompileError(const String& AMessage, int32_t ALine, int32_t AColumn);
    THLVExprToken* Tokens() const { return FTokens; }
    // Clear, then keep a copy of the tree when owning, else the tree itself.
    virtual void SetTokens(THLVExprToken* AValue);
    int64_t MemorySize() const { return GetMemorySize(); }
    virtual int64_t GetMemorySize() const;
    // Frees an owned tree, forgets a borrowed one.
    virtual void Clear();
    // With ACopyReferences the other's tree (a copy when owning); without it nothing.
    virtual void Assign(THLVExpr& AFromExpr, bool ACopyReferences);
    virtual bool Compare(THLVExpr& AExprToCompare);
    // Nothing here; a compiled expression stores its text.
    virtual void Save(THLVMemoryStream& AStream);
    virtual void Load(THLVMemoryStream& AStream);

protected:
    // Takes a freshly built tree as it is (owning holders only), after Clear.
    void AdoptTokens(THLVTokenTree ATree);

    THLVExprToken* FTokens = nullptr;
};

// ---- Tree queries and rewrites ------------------------------------------------------------------------------------
// "Descending" means: into both operands of ttBINARY, the operand of ttUNARY and the non-empty arguments of
// ttEXTBINARY, ttFUNCREF and ttROWVALUE; other kinds (subqueries included) are not entered unless said.

// A new Boolean ttBINARY token.
THLVExprToken* CreateBinaryToken(THLVTokenOperator AOperator, THLVExprToken* ALeft, THLVExprToken* ARight);
// GE<->LE, GT<->LT; EQ and NE unchanged.
void ReverseComparison(THLVExprToken* AToken);
void SwapOperands(THLVExprToken* AToken);
// a > b becomes b < a.
void MirrorComparison(THLVExprToken* AToken);
// MirrorComparison on every comparison of a tree of AND, OR and NOT.
void MirrorComparisons(THLVExprToken* AToken);
// AND<->OR, EQ<->NE, GE<->LT, GT<->LE.
void NegateOperator(THLVExprToken* AToken);
// BETWEEN, CONTAINS, CONTAINS ANY, IN, IS NULL, LIKE and their NOT forms.
void NegatePredicate(THLVExprToken* AToken);
// Rewrites a condition tree without NOT and returns its new root (see the implementation for the cases); a
// condition that cannot be negated in place keeps (or gets) a NOT above it.
THLVExprToken* PushDownNot(THLVExprToken* AToken, bool ANegate);
// The first takes the second's place under the second's parent and the second the first's.
void ExchangeTokens(THLVExprToken* AFirst, THLVExprToken* ASecond);

bool TokenHasColumnRefs(const THLVExprToken* AToken);
bool TokenIsColumnRefOrRow(const THLVExprToken* AToken);
bool TokenHasOuterColumnRefs(const THLVExprToken* AToken);
bool TokenHasSelectColumnRefs(const THLVExprToken* AToken);
bool TokenHasAggregates(const THLVExprToken* AToken);
bool TokenHasUDFs(const THLVExprToken* AToken);
bool TokenHasSubQuery(const THLVExprToken* AToken);
bool TokenHasCorrelatedQuery(const THLVExprToken* AToken);
bool TokenHasInputParams(const THLVExprToken* AToken);
bool TokenMixesQueryTables(const THLVExprToken* AToken);
bool ConditionReferencesTable(const THLVExprToken* ACondition, const THLVExprToken* ATable);
bool JoinReferencesTable(const THLVExprToken* AJoin, const THLVExprToken* ATable);
THLVExprToken* NextColumnRef(THLVExprToken* ATree, const THLVExprToken* APrevious);
THLVExprToken* GetFirstToken(THLVExprToken* AToken);

THLVExprToken* FindEnclosingQuery(const THLVExprToken* AToken);
THLVExprToken* FindEnclosingBlock(const THLVExprToken* AToken);
THLVExprToken* FindEnclosingRoutine(const THLVExprToken* AToken);
THLVExprToken* FindEnclosingLeadQuery(const THLVExprToken* AToken);
THLVExprToken* FindStatementQuery(const THLVExprToken* AToken);

bool QueryHasJoins(const THLVExprToken* AQuery);
bool QueryHasConditions(const THLVExprToken* AQuery);
bool QueryHasNoJoinOptimize(const THLVExprToken* AQuery);
bool QueryHasJoinOptimizeCosts(const THLVExprToken* AQuery);
bool QueryHasJoinIndexThreshold(const THLVExprToken* AQuery);
double GetJoinIndexThreshold(const THLVExprToken* AQuery);
void NumberQueryTables(THLVExprToken* AQuery, bool AWithJoins);
THLVExprToken* FindJoinedTable(const THLVExprToken* AQuery, THLVTokenOperator AJoinKind, const THLVExprToken* ATable);
bool QueryHasInnerJoinTo(const THLVExprToken* AQuery, const THLVExprToken* ATable);
bool QueryHasJoinPathTo(const THLVExprToken* AQuery, THLVTokenOperator AJoinKind, const THLVExprToken* ATable);
bool QueryHasOtherJoinTo(const THLVExprToken* AQuery, const THLVExprToken* AJoin, const THLVExprToken* ATable);
int32_t GetJoinInsertPosition(const THLVExprToken* ATable, const THLVExprToken* AJoin);
bool MoveJoinToTable(THLVExprToken* AQuery, THLVTokenOperator AJoinKind, THLVExprToken* ATable,
                     bool AKeepPosition);
void ReorderQueryTables(THLVExprToken* AQuery, THLVExprToken* AFirstTable, THLVExprToken* ASecondTable, bool AMove);
bool JoinConditionValid(const THLVExprToken* AQuery, const THLVExprToken* ATable, const THLVExprToken* AJoin);
bool QueryJoinsValid(const THLVExprToken* AQuery);
int32_t CombineOptimizeTypes(int32_t ALevelA, int32_t ALevelB);
int32_t CombineOptimizeTypesFlagged(int32_t ALevelA, bool AFlagA, int32_t ALevelB, bool AFlagB);

// ---- Text form ----------------------------------------------------------------------------------------------------

// A stable, indented text of a tree, one node a line: kind, operator and the fields that are set, then its left and
// right operands and numbered argument slots ("-" for an empty slot). Used by hlvsql --parse and by tests.
String TokenTreeToText(const THLVExprToken* AToken);

} // namespace hlv
