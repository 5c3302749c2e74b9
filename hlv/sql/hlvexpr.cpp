// The token node, the nesting limit, freeing, copying and comparing whole trees, the tree holder and the text form.
#include "hlv/sql/hlvexpr.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "hlv/common/hlvbitmap.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/sql/hlvvalue.h"
#include "hlv/sql/hlvwalkstack.h"

namespace hlv {

// Builds, copies, compares, measures, frees and prints trees of SQL tokens, in which a token
// points at a left and a right operand, a list of arguments and its parent. Deleting a token
// leaves its children alone, so a whole tree goes through FreeTokenTree, which THLVExpr calls for
// a tree it owns. Copying clones the tokens first and then redirects the references between them
// into the copy. Recursive cloning, comparing and measuring hold a THLVNestingGuard, which throws
// before the stack runs out, while the other walks keep an explicit stack. The limits are shared
// by all threads, the depth count is per thread.
static_assert(toUDF == 109 && toBETWEEN == 111 && toALL == 123 && toAFTER == 145 && toABORT == 174);
// These checks pin enum values at several points because the name tables below are indexed by the
// enum value itself. An operator added in the middle of the enum shifts the later values and stops
// the build here until the table and the numbers are brought into line.
static_assert(toALTER == 209 && toSELECT == 241 && toVERIFYTABLE == HLV_TOKEN_OPERATOR_COUNT - 1);
static_assert(ttWORDGEN == HLV_TOKEN_TYPE_COUNT - 1 && poConvertDynamic == HLV_PARSE_OPTION_COUNT - 1);

namespace {

// Entry i must be the name of the enum value i. Too many names do not compile, but a missing one
// does and leaves a null pointer in the last slot, so add a name together with its enum value.
const char16_t* const TokenTypeNames[HLV_TOKEN_TYPE_COUNT] = {
    u"ttNONE", u"ttARRAY", u"ttARRAYREF", u"ttARRAYELEMENTREF", u"ttAUTHORIZATION", u"ttBACKUP", u"ttBINARY",
    u"ttBLOCK", u"ttBLOCKCLAUSE", u"ttCLAUSE", u"ttCOLLATION", u"ttCOLLATIONREF", u"ttCOLUMN", u"ttCOLUMNREF",
    u"ttCONST", u"ttCONSTRAINT", u"ttCONTROL", u"ttCURSOR", u"ttCURSORREF", u"ttDATABASE", u"ttDATATYPE",
    u"ttDYNPARAM", u"ttDYNPARAMREF", u"ttDYNSTATEMENT", u"ttEXTBINARY", u"ttFILE", u"ttFUNCREF", u"ttFUNCTION",
    u"ttINDEX", u"ttJOB", u"ttJOIN", u"ttLINKEDCOLUMNREF", u"ttMIGRATOR", u"ttMODULE", u"ttPARAM", u"ttPARAMREF",
    u"ttPRIVILEGE", u"ttPROCEDURE", u"ttPROCREF", u"ttQUERY", u"ttROLE", u"ttROWCOLUMNREF", u"ttROWVALUE",
    u"ttROWVARIABLE", u"ttSCRIPT", u"ttSELECTCOLUMN", u"ttSELECTCOLUMNREF", u"ttSTATEMENT", u"ttSTATEMENTREF",
    u"ttSTORE", u"ttTABLE", u"ttTABLEREF", u"ttTEXTFILTER", u"ttTRIGGER", u"ttUNARY", u"ttUPDATES", u"ttUSER",
    u"ttVARIABLE", u"ttVARIABLEREF", u"ttVIEW", u"ttWORDGEN",
};

const char16_t* const TokenOperatorNames[HLV_TOKEN_OPERATOR_COUNT] = {
    u"toNONE", u"toADD", u"toAND", u"toDIV", u"toEQ", u"toGE", u"toGT", u"toLE", u"toLT", u"toMOD", u"toMUL",
    u"toNE", u"toNEGATE", u"toNOT", u"toOR", u"toSUB", u"toSUBINTERVAL", u"toABORTED", u"toABS", u"toACOS",
    u"toASIN", u"toATAN", u"toATAN2", u"toAVG", u"toBOF", u"toCARDINALITY", u"toCASEOPTION", u"toCASERESULT",
    u"toCAST", u"toCEILING", u"toCOALESCE", u"toCOLCOUNT", u"toCOLNAME", u"toCONCAT", u"toCOS", u"toCOT", u"toCOUNT",
    u"toCURCOMPUTER", u"toCURDATABASE", u"toCURDATE", u"toCURGUID", u"toCURSESSIONID", u"toCURTIME",
    u"toCURTIMESTAMP", u"toCURUSER", u"toCURVERSION", u"toDEGREES", u"toEOF", u"toERRORCODE", u"toERRORMSG",
    u"toEXISTS", u"toEXP", u"toEXTRACT", u"toEXTRACTDAY", u"toEXTRACTDAYOFWEEK", u"toEXTRACTDAYOFYEAR",
    u"toEXTRACTHOUR", u"toEXTRACTMINUTE", u"toEXTRACTMONTH", u"toEXTRACTMSECOND", u"toEXTRACTSECOND",
    u"toEXTRACTWEEK", u"toEXTRACTYEAR", u"toFLOOR", u"toICASE", u"toIFNULL", u"toIIF", u"toINTRANS",
    u"toLASTIDENTITY", u"toLEFT", u"toLENGTH", u"toLIST", u"toLOADINGUPDATES", u"toLOG", u"toLOG10", u"toLOWER",
    u"toMAX", u"toMIN", u"toNULLIF", u"toOCCURS", u"toOPERATION", u"toPI", u"toPOS", u"toPOWER", u"toQUOTEDSTR",
    u"toRADIANS", u"toRAND", u"toREPEATSTR", u"toREPLACE", u"toRIGHT", u"toROUND", u"toROWCOUNT", u"toROWSAFFECTED",
    u"toRUNSUM", u"toSENSITIVE", u"toSIGN", u"toSIN", u"toSQRT", u"toSTDDEV", u"toSTMTRESULT", u"toSUBSTRING",
    u"toSUM", u"toSUMSQUARE", u"toTAN", u"toTRIM", u"toTRIMBOTH", u"toTRIMLEADING", u"toTRIMTRAILING", u"toTRUNCATE",
    u"toUDF", u"toUPPER", u"toBETWEEN", u"toCONTAINS", u"toCONTAINSANY", u"toIN", u"toISNOTNULL", u"toISNULL",
    u"toLIKE", u"toNOTBETWEEN", u"toNOTCONTAINS", u"toNOTCONTAINSANY", u"toNOTIN", u"toNOTLIKE", u"toALL", u"toASC",
    u"toCOLLATE", u"toCORRELATED", u"toCROSSJOIN", u"toDERIVED", u"toDESC", u"toDISTINCT", u"toEXCEPT",
    u"toEXCEPTALL", u"toINNERJOIN", u"toINTERSECT", u"toINTERSECTALL", u"toJOININDEXTHRESHHOLD",
    u"toJOINOPTIMIZECOSTS", u"toLEFTOUTERJOIN", u"toNOJOINOPTIMIZE", u"toRANGE", u"toRIGHTOUTERJOIN", u"toUNION",
    u"toUNIONALL", u"toUNCORRELATED", u"toAFTER", u"toBEFORE", u"toCASCADE", u"toCHECK", u"toCOMPUTED", u"toDEFAULT",
    u"toDEFAULTIDENTITY", u"toDROPDEFAULT", u"toERROR", u"toFOREIGNKEY", u"toGENERATED", u"toIDENTITY",
    u"toIFOPTION", u"toIFRESULT", u"toINPUT", u"toINPUTOUTPUT", u"toINSTEADOF", u"toMOVECOLUMN", u"toNAMED",
    u"toNOBACKUPFILES", u"toOUTPUT", u"toPRIMARYKEY", u"toRESTARTIDENTITY", u"toRESTRICT", u"toRESULT", u"toSETDESC",
    u"toSETDEFAULT", u"toSETNULL", u"toUNIQUE", u"toABORT", u"toCALL", u"toCASE", u"toCLOSE", u"toCOMMIT",
    u"toDECLARE", u"toDELETECURSOR", u"toEXECUTE", u"toEXECUTEIMMEDIATE", u"toFETCH", u"toFOR", u"toIF",
    u"toINSERTCURSOR", u"toITERATE", u"toLEAVE", u"toLOGEVENT", u"toLOOP", u"toOPEN", u"toPREPARE", u"toRAISE",
    u"toREFRESH", u"toREPEAT", u"toRETRY", u"toRETURN", u"toROLLBACK", u"toSET", u"toSETCACHE", u"toSETLOGMSG",
    u"toSETPROGRESS", u"toSETSTATUSMSG", u"toSTARTTRANS", u"toUNPREPARE", u"toUPDATECURSOR", u"toUSEDB", u"toWHILE",
    u"toALTER", u"toBACKUPDB", u"toCOMPAREDB", u"toCOPYFILE", u"toCREATE", u"toDELETE", u"toDELETEFILE",
    u"toDISABLE", u"toDISCONNECTSESSION", u"toDROP", u"toEMPTYTABLE", u"toENABLE", u"toEXPORTTABLE", u"toGRANT",
    u"toGRANTPRIVILEGES", u"toGRANTROLES", u"toIMPORTTABLE", u"toINSERT", u"toLOADDBUPDATES", u"toMIGRATEDB",
    u"toOPTIMIZETABLE", u"toPUBLISH", u"toREMOVESESSION", u"toRENAME", u"toRENAMEFILE", u"toREPAIRTABLE", u"toRESET",
    u"toRESTOREDB", u"toREVOKE", u"toREVOKEPRIVILEGES", u"toREVOKEROLES", u"toSAVEDBUPDATES", u"toSELECT",
    u"toSETDYN", u"toUNPUBLISH", u"toUPDATE", u"toVERIFYTABLE",
};

const char16_t* const ParseOptionNames[HLV_PARSE_OPTION_COUNT] = {
    u"poAllowAggregates", u"poAllowAllColumns", u"poAllowParameters", u"poAllowOutParameters", u"poNoParameters",
    u"poAllowQueryParameters", u"poAllowQueries", u"poAllowDatabaseUse", u"poAllowExceptionHandling",
    u"poAllowDatabaseQualifier", u"poAllowSchemaQualifier", u"poAllowTableQualifier", u"poAllowCursorReturn",
    u"poColumnsRequired", u"poColumnsNotAllowed", u"poAllowDirection", u"poAllowDeclarations", u"poRequireLineTerm",
    u"poRequireReturn", u"poNoUDFs", u"poNoOrderBy", u"poRequireNamedBlock", u"poNoCollationRef", u"poAllowContains",
    u"poCheckEndRoutine", u"poAllowRetry", u"poAllowInto", u"poCheckForNotNull", u"poNoRange", u"poAllowRowValues",
    u"poForceRowValues", u"poConvertDynamic",
};

// Tokens carry no character set of their own; lengths are counted in characters.
constexpr int32_t TokenCharacterSet = HLV_CHARSET_UNICODE;

// The four flags share the Collation number with its other bits. For example, Collation 5 with the
// ignore case flag set becomes 5 + 1048576 = 1048581, and clearing the flag gives 5 again.
// Comparing two Collation values therefore compares the flags as well.
constexpr int32_t CollationIgnoreCaseBit = 1 << 20;
constexpr int32_t CollationIgnoreAccentBit = 1 << 21;
constexpr int32_t CollationIgnoreKanaBit = 1 << 22;
constexpr int32_t CollationIgnoreWidthBit = 1 << 23;

std::atomic<int32_t> GMaxTokenNesting{HLV_DEFAULT_MAX_TOKEN_NESTING};
// Changed only by adding 1, so a stamp that differs from a saved one means that BumpConstantsStamp
// has run in between.
std::atomic<uint64_t> GConstantsStamp{1};
std::atomic<int32_t> GMaxParseTokens{HLV_DEFAULT_MAX_PARSE_TOKENS};
std::atomic<int32_t> GMaxParseNodes{HLV_DEFAULT_MAX_PARSE_NODES};
std::atomic<int32_t> GMaxParseListItems{HLV_DEFAULT_MAX_PARSE_LIST_ITEMS};
// Floor for the three parse limits: a setter given 10 stores 1000, so a zero or negative setting
// cannot make every parse fail.
constexpr int32_t LeastParseLimit = 1000;
// Counts the guards now alive on this thread. Different guarded walks nested in each other add up
// in it, since they use the same stack.
thread_local int32_t GNestingDepth = 0;

// The lowest address of the calling thread's stack (0 when unknown), asked once per thread.
uintptr_t ThreadStackLow()
{
    thread_local uintptr_t low = 0;
    thread_local bool known = false;
    if (!known) {
        // Set before the query, so that a failed query is remembered too: the thread then keeps 0
        // and does not ask again.
        known = true;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* address = nullptr;
            size_t size = 0;
            // The address returned is the lowest one of the stack area, which is the end that a
            // downward growing stack reaches last.
            if (pthread_attr_getstack(&attributes, &address, &size) == 0)
                low = reinterpret_cast<uintptr_t>(address);
            // pthread_getattr_np may allocate memory inside the attributes, so they are destroyed
            // whether or not the stack could be read.
            pthread_attr_destroy(&attributes);
        }
    }
    return low;
}

// Changes the given bit alone and keeps the rest of the collation number.
void SetCollationBit(int32_t& ACollation, int32_t ABit, bool AValue)
{
    if (AValue)
        ACollation |= ABit;
    else
        ACollation &= ~ABit;
}

} // namespace

// Accepts numbers outside the enum and answers "?" for them, so diagnostics can print a token with
// a damaged or unknown type. The pointer refers to static text and must not be freed.
const char16_t* TokenTypeName(int32_t ATokenType)
{
    return ATokenType >= 0 && ATokenType < HLV_TOKEN_TYPE_COUNT ? TokenTypeNames[ATokenType] : u"?";
}

const char16_t* TokenOperatorName(int32_t ATokenOperator)
{
    return ATokenOperator >= 0 && ATokenOperator < HLV_TOKEN_OPERATOR_COUNT ? TokenOperatorNames[ATokenOperator]
                                                                             : u"?";
}

const char16_t* ParseOptionName(int32_t AParseOption)
{
    return AParseOption >= 0 && AParseOption < HLV_PARSE_OPTION_COUNT ? ParseOptionNames[AParseOption] : u"?";
}

// ---- Constants' stamp ---------------------------------------------------------------------------------------------

uint64_t ConstantsStamp() { return GConstantsStamp.load(std::memory_order_acquire); }

// Change the constants first and bump afterwards: the release half of this addition, paired with
// the acquire load in ConstantsStamp, makes the earlier writes visible to a thread that reads the
// new stamp.
void BumpConstantsStamp() { GConstantsStamp.fetch_add(1, std::memory_order_acq_rel); }

// ---- Nesting limit ------------------------------------------------------------------------------------------------

int32_t MaxTokenNesting() { return GMaxTokenNesting.load(std::memory_order_relaxed); }

// Values under 16 are raised to 16, so a low setting still leaves room for simple expressions.
// Relaxed order is enough because the number stands alone and guards no other data.
void SetMaxTokenNesting(int32_t AValue) { GMaxTokenNesting.store(std::max(AValue, 16), std::memory_order_relaxed); }

// ---- Size limits of one parse ---------------------------------------------------------------------------------------

int32_t MaxParseTokens() { return GMaxParseTokens.load(std::memory_order_relaxed); }

int32_t MaxParseNodes() { return GMaxParseNodes.load(std::memory_order_relaxed); }

int32_t MaxParseListItems() { return GMaxParseListItems.load(std::memory_order_relaxed); }

void SetMaxParseTokens(int32_t AValue)
{
    GMaxParseTokens.store(std::max(AValue, LeastParseLimit), std::memory_order_relaxed);
}

void SetMaxParseNodes(int32_t AValue)
{
    GMaxParseNodes.store(std::max(AValue, LeastParseLimit), std::memory_order_relaxed);
}

void SetMaxParseListItems(int32_t AValue)
{
    GMaxParseListItems.store(std::max(AValue, LeastParseLimit), std::memory_order_relaxed);
}

namespace {

// Stack kept free below the point where a check fails, so that building the error message,
// unwinding and unguarded calls still have room.
constexpr uintptr_t StackReserve = 256 * 1024;
// Per thread: the stack address at and above which the reserve is kept for sure (the stack's lowest address plus
// the reserve, 0 when the stack is unknown; the highest address until the thread's first look), so that most checks
// are one comparison.
thread_local uintptr_t GStackCheckFloor = UINTPTR_MAX;

bool StackSpaceLowAt(uintptr_t AAddress)
{
    // The quick way out. On a new thread the floor is the highest address, so the first check
    // normally falls through and sets the real floor.
    if (AAddress >= GStackCheckFloor)
        return false;
    const uintptr_t low = ThreadStackLow();
    // With an unknown stack the floor becomes 0, every address passes the comparison above, and
    // only the level limit protects the thread from then on.
    GStackCheckFloor = low != 0 ? low + StackReserve : 0;
    // Low means inside the reserve: with the stack starting at address L, L + 100000 is low and L
    // + 300000 is not, as the reserve is 262144 bytes. An address at or below L does not count as
    // low, which also keeps the unsigned subtraction from wrapping.
    return low != 0 && AAddress > low && AAddress - low < StackReserve;
}

} // namespace

bool StackSpaceLow()
{
    // The address of a local variable serves as the current stack position; its value is never
    // used.
    const char probe = 0;
    return StackSpaceLowAt(reinterpret_cast<uintptr_t>(&probe));
}

String NestingLimitReason() { return u"more than " + IntegerToStr(MaxTokenNesting()) + u" nesting levels"; }

String NestingStackReason() { return u"nesting too deep for the available stack"; }

// Builds the message in two layers: the token text and the reason go into the invalid expression
// message, which becomes the last part of the compile message. Line and column are passed to the
// exception as well, so a handler need not read them out of the text.
void RaiseNestingError(int32_t ALine, int32_t AColumn, const String& ATokenText, const String& AReason)
{
    const String inner = FormatText(HLV_MSG_INVALID_EXPRESSION, {ATokenText, AReason});
    throw EHLVException(HLV_ERROR_COMPILE,
                        FormatText(HLV_MSG_COMPILE, {u"expression", IntegerToStr(ALine), IntegerToStr(AColumn), inner}),
                        ALine, AColumn);
}

THLVNestingGuard::THLVNestingGuard(const THLVExprToken* AToken)
{
    const char probe = 0;
    // Counting before comparing allows exactly the limit: with a limit of 16, the sixteenth guard
    // alive passes and the seventeenth throws.
    const bool tooDeep = ++GNestingDepth > MaxTokenNesting();
    if (tooDeep || StackSpaceLowAt(reinterpret_cast<uintptr_t>(&probe))) {
        // A constructor that throws gets no destructor call, so the level must be given back here.
        // Otherwise each error would leave the thread one level closer to its limit for good.
        --GNestingDepth;
        RaiseNestingError(AToken != nullptr ? AToken->Line : 0, AToken != nullptr ? AToken->Col : 0,
                          AToken != nullptr ? String(TokenTypeName(AToken->TokenType)) : String(u"token"),
                          tooDeep ? NestingLimitReason() : NestingStackReason());
    }
}

THLVNestingGuard::~THLVNestingGuard() { --GNestingDepth; }

// ---- The token ----------------------------------------------------------------------------------------------------

THLVExprToken::THLVExprToken() = default;

THLVExprToken::THLVExprToken(THLVTokenType ATokenType, THLVTokenOperator ATokenOperator)
    : TokenType(ATokenType), TokenOperator(ATokenOperator)
{
}

THLVExprToken::~THLVExprToken() = default;

// Changing the type goes through AssignDataType together with the collation, scale, length and
// subtype, as these depend on the type. Setting the present type again returns early and leaves
// them as they are.
void THLVExprToken::SetDataType(int32_t AValue)
{
    if (AValue == FDataType)
        return;
    // Needed only as an argument of the call: a token has no field for the size, so the value is
    // dropped.
    int32_t size = 0;
    AssignDataType(TokenCharacterSet, AValue, FDataType, Collation, FScale, size, FLength, FSubType);
}

void THLVExprToken::SetSubType(int32_t AValue)
{
    if (AValue == FSubType)
        return;
    int32_t size = 0;
    AssignSubType(TokenCharacterSet, FDataType, AValue, Collation, FScale, size, FLength, FSubType);
}

void THLVExprToken::SetLength(int32_t AValue)
{
    if (AValue == FLength)
        return;
    int32_t size = 0;
    AssignLength(TokenCharacterSet, FDataType, FSubType, false, size, FLength, AValue);
}

void THLVExprToken::SetScale(int32_t AValue)
{
    if (AValue == FScale)
        return;
    AssignScale(FDataType, FSubType, AValue, FScale);
}

bool THLVExprToken::IgnoreCase() const { return (Collation & CollationIgnoreCaseBit) != 0; }
bool THLVExprToken::IgnoreAccent() const { return (Collation & CollationIgnoreAccentBit) != 0; }
bool THLVExprToken::IgnoreKana() const { return (Collation & CollationIgnoreKanaBit) != 0; }
bool THLVExprToken::IgnoreWidth() const { return (Collation & CollationIgnoreWidthBit) != 0; }
void THLVExprToken::SetIgnoreCase(bool AValue) { SetCollationBit(Collation, CollationIgnoreCaseBit, AValue); }
void THLVExprToken::SetIgnoreAccent(bool AValue) { SetCollationBit(Collation, CollationIgnoreAccentBit, AValue); }
void THLVExprToken::SetIgnoreKana(bool AValue) { SetCollationBit(Collation, CollationIgnoreKanaBit, AValue); }
void THLVExprToken::SetIgnoreWidth(bool AValue) { SetCollationBit(Collation, CollationIgnoreWidthBit, AValue); }

// Tells the keyword NULL, in any letter case, from a character constant with the same four
// letters, which has the type HLV_TYPE_CHAR and is ordinary text.
bool THLVExprToken::NullConstant() const
{
    return TokenType == ttCONST && FDataType != HLV_TYPE_CHAR && SameTextNoCase(TokenConstant, u"NULL") &&
           TokenConstant.size() == 4;
}

// Links both ways, child to parent included. The operand that was here before is neither freed nor
// unlinked, so a caller that replaces one must keep or free it. A null value just empties the
// place.
void THLVExprToken::SetLeftToken(THLVExprToken* AValue)
{
    FLeftToken = AValue;
    if (AValue != nullptr)
        AValue->UpperToken = this;
}

void THLVExprToken::SetRightToken(THLVExprToken* AValue)
{
    FRightToken = AValue;
    if (AValue != nullptr)
        AValue->UpperToken = this;
}

// Makes room in steps of 8 and never shrinks: 3 arguments give 8 slots, 9 give 16. New slots are
// null, and the argument count stays unchanged.
void THLVExprToken::GrowArgumentTokens(int32_t ACount)
{
    const int32_t capacity = RoundUpToMultiple(ACount, 8);
    if (capacity > ArgumentTokensCapacity())
        FArgumentTokens.resize(static_cast<size_t>(capacity), nullptr);
}

// Sets the count without creating tokens: added positions read as null until SetArgument fills
// them. Negative values are ignored.
void THLVExprToken::SetNumArguments(int32_t AValue)
{
    if (AValue == FNumArguments || AValue < 0)
        return;
    if (AValue > ArgumentTokensCapacity())
        GrowArgumentTokens(AValue);
    // Slots past the count are kept null, so a later increase cannot bring old pointers back.
    // Going from 5 to 2 clears slots 2, 3 and 4. The tokens in them are not freed.
    for (int32_t i = AValue; i < FNumArguments; ++i)
        FArgumentTokens[static_cast<size_t>(i)] = nullptr;
    FNumArguments = AValue;
}

void THLVExprToken::AddArgument(THLVExprToken* AValue)
{
    if (FNumArguments + 1 > ArgumentTokensCapacity())
        GrowArgumentTokens(FNumArguments + 1);
    FArgumentTokens[static_cast<size_t>(FNumArguments++)] = AValue;
    if (AValue != nullptr)
        AValue->UpperToken = this;
}

// Accepts positions from 0 up to the count, where the count itself appends; others are ignored,
// and AValue then still belongs to the caller.
void THLVExprToken::InsertArgument(int32_t AInsertPos, THLVExprToken* AValue)
{
    if (AInsertPos < 0 || AInsertPos > FNumArguments)
        return;
    // Adding an empty argument first makes the room, then the tail moves up from the end so that
    // nothing is overwritten. Inserting x at 1 into a, b, c gives a, b, c, null, then a, b, b, c,
    // and finally a, x, b, c.
    AddArgument(nullptr);
    for (int32_t i = FNumArguments - 1; i > AInsertPos; --i)
        FArgumentTokens[static_cast<size_t>(i)] = FArgumentTokens[static_cast<size_t>(i - 1)];
    SetArgument(AInsertPos, AValue);
}

void THLVExprToken::SetArgument(int32_t ASetPos, THLVExprToken* AValue)
{
    if (ASetPos < 0 || ASetPos >= FNumArguments)
        return;
    FArgumentTokens[static_cast<size_t>(ASetPos)] = AValue;
    if (AValue != nullptr)
        AValue->UpperToken = this;
}

// Takes the argument out of the list and closes the gap: deleting position 1 of a, b, c, d leaves
// a, c, d and a null slot. The token itself is not freed, so fetch its pointer first if it is
// still needed.
void THLVExprToken::DeleteArgument(int32_t ADeletePos)
{
    if (ADeletePos < 0 || ADeletePos >= FNumArguments)
        return;
    for (int32_t i = ADeletePos; i < FNumArguments - 1; ++i)
        FArgumentTokens[static_cast<size_t>(i)] = FArgumentTokens[static_cast<size_t>(i + 1)];
    FArgumentTokens[static_cast<size_t>(--FNumArguments)] = nullptr;
}

// Copies the token's own fields; Value and Bitmap are not among them and stay as they were here.
// Children this token had before are dropped without being freed. A new field that copies should
// carry has to be added to this list by hand.
void THLVExprToken::Assign(const THLVExprToken& AExprTokenToAssign, bool ACopyReferences)
{
    if (&AExprTokenToAssign == this)
        return;
    const THLVExprToken& s = AExprTokenToAssign;
    TokenConstant = s.TokenConstant;
    TokenType = s.TokenType;
    TokenOperator = s.TokenOperator;
    TokenID = s.TokenID;
    FDataType = s.FDataType;
    FSubType = s.FSubType;
    FLength = s.FLength;
    FScale = s.FScale;
    Collation = s.Collation;
    PartialLength = s.PartialLength;
    OptimizeType = s.OptimizeType;
    LastOptimizeType = s.LastOptimizeType;
    OptimizeCount = s.OptimizeCount;
    OptimizeCost = s.OptimizeCost;
    OptimizeName = s.OptimizeName;
    OptimizeHintName = s.OptimizeHintName;
    OptimizeNumber = s.OptimizeNumber;
    OptimizeWhere = s.OptimizeWhere;
    OptimizeWhereSource = s.OptimizeWhereSource;
    Level = s.Level;
    Parentheses = s.Parentheses;
    Line = s.Line;
    Col = s.Col;
    ExprPos = s.ExprPos;
    Breakpoint = s.Breakpoint;
    DatabaseName = s.DatabaseName;
    DatabaseOpen = s.DatabaseOpen;
    SourceName = s.SourceName;
    Name = s.Name;
    OriginName = s.OriginName;
    ID = s.ID;
    CorrelationName = s.CorrelationName;
    CorrelationDescription = s.CorrelationDescription;
    Position = s.Position;
    Hidden = s.Hidden;
    // The parent is taken over from the source at first. When the copy is then linked below
    // another token, the setter there replaces it; the root of a copied tree keeps the source's
    // parent.
    UpperToken = s.UpperToken;
    SourceToken = s.SourceToken;
    TargetToken = s.TargetToken;
    FilterObject = s.FilterObject;
    FLeftToken = nullptr;
    FRightToken = nullptr;
    std::fill(FArgumentTokens.begin(), FArgumentTokens.end(), nullptr);
    FNumArguments = 0;
    // Gives the copy as many empty slots as the source has arguments, even without copying
    // references. CloneTokenSubtree relies on this, because SetArgument ignores positions at or
    // past the count.
    SetNumArguments(s.FNumArguments);
    // With references the children are shared, not copied, and their UpperToken now names this
    // token instead of the source. Only one of the two tokens may then be freed as a tree.
    if (ACopyReferences) {
        SetLeftToken(s.FLeftToken);
        SetRightToken(s.FRightToken);
        for (int32_t i = 0; i < s.FNumArguments; ++i)
            SetArgument(i, s.FArgumentTokens[static_cast<size_t>(i)]);
    }
    // Remembers the source for RelinkCopiedTokens, which uses it to find the copy of a given
    // token. The pointer is good only while the source exists.
    AssignedToken = const_cast<THLVExprToken*>(&s);
}

// Compares type, identity and names, leaving out children, text position, optimizer data and
// references. Names match regardless of case, so Total equals TOTAL. The constant text counts only
// for ttCONST tokens and only when AIncludeConstant is set.
bool THLVExprToken::Compare(const THLVExprToken& AExprTokenToCompare, bool AIncludeConstant) const
{
    const THLVExprToken& o = AExprTokenToCompare;
    if (TokenType != o.TokenType || TokenOperator != o.TokenOperator || TokenID != o.TokenID ||
        FDataType != o.FDataType || FSubType != o.FSubType || FLength != o.FLength || FScale != o.FScale ||
        Collation != o.Collation || PartialLength != o.PartialLength)
        return false;
    const auto same = [](const String& A, const String& B) { return A.size() == B.size() && SameTextNoCase(A, B); };
    if (!same(DatabaseName, o.DatabaseName) || !same(SourceName, o.SourceName) ||
        !same(CorrelationName, o.CorrelationName) || !same(Name, o.Name))
        return false;
    return !(TokenType == ttCONST && AIncludeConstant) || same(TokenConstant, o.TokenConstant);
}

// Writes the fields directly instead of using the setters, so the type attributes arrive exactly
// as the source has them, with no adjustment in between.
void THLVExprToken::AssignType(const THLVExprToken& AExprTokenToAssign)
{
    FDataType = AExprTokenToAssign.FDataType;
    FSubType = AExprTokenToAssign.FSubType;
    FLength = AExprTokenToAssign.FLength;
    FScale = AExprTokenToAssign.FScale;
    Collation = AExprTokenToAssign.Collation;
    // A dynamic parameter does not take over the length of a character or byte type with subtype
    // 0. Compared with a column of length 20, for instance, it gets the column's type but length
    // 0.
    if (TokenType == ttDYNPARAM && (FDataType == HLV_TYPE_CHAR || FDataType == HLV_TYPE_BYTE) && FSubType == 0)
        FLength = 0;
}

void THLVExprToken::AssignPos(const THLVExprToken& AExprTokenToAssign)
{
    Line = AExprTokenToAssign.Line;
    Col = AExprTokenToAssign.Col;
    ExprPos = AExprTokenToAssign.ExprPos;
}

// Resets the subtype of character types directly, without SetSubType, so length, scale and
// collation stay untouched.
void THLVExprToken::AdjustCharType()
{
    if (FDataType == HLV_TYPE_CHAR && FSubType != 0)
        FSubType = 0;
}

// Returns true only when this call created the bitmap, which lets a caller do its first-time work
// once. After FreeBitmap the next call creates a new one and returns true again.
bool THLVExprToken::CheckBitmap()
{
    if (Bitmap)
        return false;
    Bitmap = std::make_unique<THLVSparseBitmap>(false, false);
    return true;
}

void THLVExprToken::FreeBitmap() { Bitmap.reset(); }

// Adds up the whole subtree, with text counted at two bytes per character in use and the argument
// list by its slots, filled or not. It throws when the tree is nested too deeply.
int64_t THLVExprToken::GetMemorySize() const
{
    THLVNestingGuard guard(this);
    int64_t size = sizeof(THLVExprToken);
    for (const String* text : {&TokenConstant, &OptimizeName, &OptimizeHintName, &DatabaseName, &SourceName, &Name,
                               &OriginName, &CorrelationName, &CorrelationDescription})
        size += static_cast<int64_t>(text->size()) * 2;
    if (FLeftToken != nullptr)
        size += FLeftToken->MemorySize();
    if (FRightToken != nullptr)
        size += FRightToken->MemorySize();
    for (int32_t i = 0; i < FNumArguments; ++i)
        if (FArgumentTokens[static_cast<size_t>(i)] != nullptr)
            size += FArgumentTokens[static_cast<size_t>(i)]->MemorySize();
    size += static_cast<int64_t>(FArgumentTokens.size() * sizeof(THLVExprToken*));
    if (auto* contained = dynamic_cast<THLVContainedValue*>(Value.get()))
        size += contained->MemorySize();
    return size;
}

// ---- Whole trees --------------------------------------------------------------------------------------------------

namespace {

// Calls AVisit for every token of the tree, parents before children, without recursion.
template <typename TToken, typename TVisit>
void VisitTokenTree(TToken* ARoot, TVisit AVisit)
{
    if (ARoot == nullptr)
        return;
    THLVWalkStack<TToken*> stack(ARoot);
    while (!stack.empty()) {
        TToken* token = stack.pop();
        // The token is read again after this call to find its children, so AVisit may change it
        // but must not delete it.
        AVisit(token);
        // The stack hands out the last entry first, so pushing the arguments backwards, then
        // right, then left yields the order left, right, argument 0, argument 1 and so on.
        for (int32_t i = token->NumArguments() - 1; i >= 0; --i)
            if (THLVExprToken* argument = token->Argument(i))
                stack.push_back(argument);
        if (token->RightToken() != nullptr)
            stack.push_back(token->RightToken());
        if (token->LeftToken() != nullptr)
            stack.push_back(token->LeftToken());
    }
}

THLVExprToken* CloneTokenSubtree(const THLVExprToken* AToken)
{
    THLVNestingGuard guard(AToken);
    // The holder owns the unfinished copy until release, because a deeper level may throw at the
    // nesting limit and the part built so far must not be lost.
    THLVTokenTree copy(new THLVExprToken);
    copy->Assign(*AToken, false);
    if (AToken->LeftToken() != nullptr)
        copy->SetLeftToken(CloneTokenSubtree(AToken->LeftToken()));
    if (AToken->RightToken() != nullptr)
        copy->SetRightToken(CloneTokenSubtree(AToken->RightToken()));
    // Empty arguments are skipped but keep their position, since Assign has already made the
    // slots: x, null, y is copied as x, null, y.
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        if (const THLVExprToken* argument = AToken->Argument(i))
            copy->SetArgument(i, CloneTokenSubtree(argument));
    return copy.release();
}

} // namespace

namespace {

// Frees a tree without recursion.
void FreeDeepTokenTree(THLVExprToken* ARoot)
{
    THLVWalkStack<THLVExprToken*> stack(ARoot);
    while (!stack.empty()) {
        THLVExprToken* token = stack.pop();
        // The children have to be on the stack before the delete below, as their pointers are gone
        // with the token.
        if (token->LeftToken() != nullptr)
            stack.push_back(token->LeftToken());
        if (token->RightToken() != nullptr)
            stack.push_back(token->RightToken());
        for (int32_t i = 0; i < token->NumArguments(); ++i)
            if (THLVExprToken* argument = token->Argument(i))
                stack.push_back(argument);
        delete token;
    }
}

// Frees the top ALevels levels of a tree by recursion (most trees are no higher) and the subtrees below them
// without it.
void FreeShallowTokenTree(THLVExprToken* AToken, int32_t ALevels)
{
    // The root starts at 32, so levels 1 to 32 are freed by recursion and level 33 arrives here
    // with 0. A tree of height 40 leaves its lowest 8 levels to the walk with the explicit stack,
    // which bounds the recursion without a guard that could throw.
    if (ALevels == 0) {
        FreeDeepTokenTree(AToken);
        return;
    }
    if (AToken->LeftToken() != nullptr)
        FreeShallowTokenTree(AToken->LeftToken(), ALevels - 1);
    if (AToken->RightToken() != nullptr)
        FreeShallowTokenTree(AToken->RightToken(), ALevels - 1);
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        if (THLVExprToken* argument = AToken->Argument(i))
            FreeShallowTokenTree(argument, ALevels - 1);
    delete AToken;
}

} // namespace

// Clears the caller's pointer before anything is freed, so it never refers to a half freed tree. A
// null pointer is accepted and does nothing.
void FreeTokenTree(THLVExprToken*& AToken)
{
    THLVExprToken* root = AToken;
    AToken = nullptr;
    if (root != nullptr)
        FreeShallowTokenTree(root, 32);
}

// Takes temporaries, such as the result of a call. The local variable is an lvalue and so selects
// the overload above; a pointer handed over with std::move is not cleared in the caller.
void FreeTokenTree(THLVExprToken*&& AToken)
{
    THLVExprToken* token = AToken;
    FreeTokenTree(token);
}

THLVExprToken* CopyTokenTree(const THLVExprToken* AToken)
{
    if (AToken == nullptr)
        return nullptr;
    THLVExprToken* copy = CloneTokenSubtree(AToken);
    // Has to wait until the whole copy exists, because a token may refer to a column or table that
    // is cloned after it.
    RelinkCopiedTokens(copy);
    return copy;
}

// Works on a tree whose tokens still have the AssignedToken set by Assign. A reference to a table
// inside the copied part moves to the copied table, while a reference to something outside it,
// such as a table of an enclosing query, finds no entry and stays.
void RelinkCopiedTokens(THLVExprToken* ACopyRoot)
{
    // Every copied select column and FROM table, by the token it was copied from.
    std::unordered_map<const THLVExprToken*, THLVExprToken*> copies;
    VisitTokenTree(ACopyRoot, [&](THLVExprToken* AToken) {
        if ((AToken->TokenType == ttSELECTCOLUMN || AToken->TokenType == ttTABLEREF) &&
            AToken->AssignedToken != nullptr)
            copies.emplace(AToken->AssignedToken, AToken);
    });
    if (copies.empty())
        return;
    VisitTokenTree(ACopyRoot, [&](THLVExprToken* AToken) {
        if (AToken->SourceToken != nullptr) {
            const auto found = copies.find(AToken->SourceToken);
            if (found != copies.end())
                AToken->SourceToken = found->second;
        }
        if (AToken->TargetToken != nullptr) {
            const auto found = copies.find(AToken->TargetToken);
            if (found != copies.end())
                AToken->TargetToken = found->second;
        }
    });
}

// Changes references only and leaves the tree's own links alone. AOldToken must not be null, as it
// would match every empty reference.
void ReplaceTokenReferences(THLVExprToken* AScope, const THLVExprToken* AOldToken, THLVExprToken* ANewToken)
{
    VisitTokenTree(AScope, [&](THLVExprToken* AToken) {
        if (AToken->SourceToken == AOldToken)
            AToken->SourceToken = ANewToken;
        if (AToken->TargetToken == AOldToken)
            AToken->TargetToken = ANewToken;
    });
}

// Both tokens must exist; SameTokenTrees handles null before calling. The operands are compared
// before the tokens' own fields, and an empty place matches only an empty place.
bool CompareTokenSubtrees(const THLVExprToken* A, const THLVExprToken* B)
{
    THLVNestingGuard guard(A);
    const auto sameOperand = [](const THLVExprToken* X, const THLVExprToken* Y) {
        return X == nullptr ? Y == nullptr : Y != nullptr && CompareTokenSubtrees(X, Y);
    };
    // Equal argument counts are checked here so that the loop below can use one index for both
    // lists.
    if (!sameOperand(A->LeftToken(), B->LeftToken()) || !sameOperand(A->RightToken(), B->RightToken()) ||
        A->NumArguments() != B->NumArguments())
        return false;
    for (int32_t i = 0; i < A->NumArguments(); ++i)
        if (!sameOperand(A->Argument(i), B->Argument(i)))
            return false;
    return A->Compare(*B, true);
}

bool SameTokenTrees(const THLVExprToken* A, const THLVExprToken* B)
{
    if (A == nullptr || B == nullptr)
        return A == B;
    return CompareTokenSubtrees(A, B);
}

// A single token has height 1 and no token has height 0. ADeepest may be null when only the number
// is wanted.
int32_t TokenTreeHeight(const THLVExprToken* AToken, const THLVExprToken** ADeepest)
{
    if (ADeepest != nullptr)
        *ADeepest = AToken;
    if (AToken == nullptr)
        return 0;
    int32_t height = 0;
    THLVWalkStack<std::pair<const THLVExprToken*, int32_t>> stack({AToken, 1});
    while (!stack.empty()) {
        const auto [token, depth] = stack.pop();
        // The strict comparison keeps the first token met at the greatest depth. For a root with
        // just a left and a right operand the height is 2 and the deepest is the right one, which
        // was pushed last and is popped first.
        if (depth > height) {
            height = depth;
            if (ADeepest != nullptr)
                *ADeepest = token;
        }
        if (token->LeftToken() != nullptr)
            stack.push_back({token->LeftToken(), depth + 1});
        if (token->RightToken() != nullptr)
            stack.push_back({token->RightToken(), depth + 1});
        for (int32_t i = 0; i < token->NumArguments(); ++i)
            if (const THLVExprToken* argument = token->Argument(i))
                stack.push_back({argument, depth + 1});
    }
    return height;
}

// ---- The holder ---------------------------------------------------------------------------------------------------

THLVExpr::~THLVExpr() { THLVExpr::Clear(); }

void THLVExpr::RaiseCompileError(const String& AMessage, int32_t ALine, int32_t AColumn)
{
    (void)AMessage;
    (void)ALine;
    (void)AColumn;
}

void THLVExpr::SetTokens(THLVExprToken* AValue)
{
    // Copy first: AValue may be (part of) the tree that Clear frees.
    THLVExprToken* tokens = OwnsTokens() ? CopyTokenTree(AValue) : AValue;
    Clear();
    FTokens = tokens;
}

// Takes over the tree without copying it, unlike SetTokens in an owning holder. The previous tree
// is cleared first.
void THLVExpr::AdoptTokens(THLVTokenTree ATree)
{
    Clear();
    FTokens = ATree.release();
}

int64_t THLVExpr::GetMemorySize() const
{
    int64_t size = sizeof(THLVExpr);
    if (OwnsTokens() && FTokens != nullptr)
        size += FTokens->MemorySize();
    return size;
}

// A holder that does not own its tokens merely forgets them, since the tree belongs to somebody
// else.
void THLVExpr::Clear()
{
    if (OwnsTokens())
        FreeTokenTree(FTokens);
    else
        FTokens = nullptr;
}

// Does nothing without ACopyReferences or when assigned to itself. Whether the tokens are copied
// or shared is decided by this holder's ownership, not by that of AFromExpr.
void THLVExpr::Assign(THLVExpr& AFromExpr, bool ACopyReferences)
{
    if (ACopyReferences && &AFromExpr != this)
        SetTokens(AFromExpr.Tokens());
}

bool THLVExpr::Compare(THLVExpr& AExprToCompare) { return SameTokenTrees(FTokens, AExprToCompare.Tokens()); }

void THLVExpr::Save(THLVMemoryStream& AStream) { (void)AStream; }

void THLVExpr::Load(THLVMemoryStream& AStream) { (void)AStream; }

// ---- Text form ----------------------------------------------------------------------------------------------------

namespace {

// Escapes quotes and backslashes so that the closing quote stays recognizable, and line breaks so
// that a token fits on one line: the text a"b comes out as "a\"b".
void AppendQuoted(String& AText, std::u16string_view AValue)
{
    AText += u'"';
    for (char16_t c : AValue) {
        switch (c) {
        case u'"': AText += u"\\\""; break;
        case u'\\': AText += u"\\\\"; break;
        case u'\r': AText += u"\\r"; break;
        case u'\n': AText += u"\\n"; break;
        case u'\t': AText += u"\\t"; break;
        default:
            // The remaining control characters are written as a hexadecimal code. The cast to a
            // byte loses nothing, as the value is below 32.
            if (c < 32) {
                AText += u"\\x";
                AText += ByteToHex(static_cast<uint8_t>(c));
            } else
                AText += c;
        }
    }
    AText += u'"';
}

String TokenLine(const THLVExprToken& AToken)
{
    String line = TokenTypeName(AToken.TokenType);
    if (AToken.TokenOperator != toNONE) {
        line += u' ';
        line += TokenOperatorName(AToken.TokenOperator);
    }
    const auto number = [&](const char16_t* ALabel, int64_t AValue) {
        if (AValue != 0)
            line += u" " + String(ALabel) + u"=" + LargeIntToText(AValue);
    };
    const auto text = [&](const char16_t* ALabel, const String& AValue) {
        if (!AValue.empty()) {
            line += u" " + String(ALabel) + u"=";
            AppendQuoted(line, AValue);
        }
    };
    number(u"id", AToken.TokenID);
    number(u"type", AToken.DataType());
    number(u"sub", AToken.SubType());
    number(u"len", AToken.Length());
    number(u"scale", AToken.Scale());
    number(u"coll", AToken.Collation);
    text(u"db", AToken.DatabaseName);
    text(u"source", AToken.SourceName);
    text(u"name", AToken.Name);
    text(u"alias", AToken.CorrelationName);
    text(u"text", AToken.TokenConstant);
    // Only the alias or name of the target is written, not its content, so a reference cannot lead
    // the output into another part of the tree.
    if (AToken.TargetToken != nullptr) {
        const THLVExprToken& target = *AToken.TargetToken;
        text(u"target", !target.CorrelationName.empty() ? target.CorrelationName : target.Name);
    }
    if (AToken.Parentheses)
        line += u" paren";
    line += u" @" + IntegerToStr(AToken.Line) + u":" + IntegerToStr(AToken.Col);
    return line;
}

} // namespace

String TokenTreeToText(const THLVExprToken* AToken)
{
    String result;
    if (AToken == nullptr)
        return u"-\n";
    // Entries: token (or nullptr for an empty slot), depth, label.
    struct TEntry {
        const THLVExprToken* Token;
        int32_t Depth;
        String Label;
    };
    std::vector<TEntry> stack{{AToken, 0, String()}};
    while (!stack.empty()) {
        // Moved out before the pop because the pushes below may reallocate the vector; a reference
        // to the entry would not survive that.
        TEntry entry = std::move(stack.back());
        stack.pop_back();
        result.append(static_cast<size_t>(entry.Depth) * 2, u' ');
        result += entry.Label;
        if (entry.Token == nullptr) {
            result += u"-\n";
            continue;
        }
        result += TokenLine(*entry.Token);
        result += u'\n';
        const THLVExprToken& token = *entry.Token;
        // Pushed in reverse so that the lines come out as L, R, 0, 1 and so on. An empty argument
        // gets its own line with a dash, which keeps the numbering complete, while a missing left
        // or right operand gives no line. An addition of two columns prints three lines, the
        // operands indented by two spaces.
        for (int32_t i = token.NumArguments() - 1; i >= 0; --i)
            stack.push_back({token.Argument(i), entry.Depth + 1, IntegerToStr(i) + u": "});
        if (token.RightToken() != nullptr)
            stack.push_back({token.RightToken(), entry.Depth + 1, u"R: "});
        if (token.LeftToken() != nullptr)
            stack.push_back({token.LeftToken(), entry.Depth + 1, u"L: "});
    }
    return result;
}

} // namespace hlv
