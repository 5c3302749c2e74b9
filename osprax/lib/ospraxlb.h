// Base library of the ISAM engine: data-type names and key encodings, fixed-point, BCD and rounding routines; 8-bit
// text, paths, pattern matching and locale comparison; threads, timers, locks and handle tables; dense and sparse
// bitmaps, object lists and stacks; operating-system file services with their engine error codes.
#pragma once

#include <atomic>
#include <initializer_list>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cvnbitmap.h"
#include "foundation/cvnsparsebitmap.h"
#include "foundation/cvnlists.h"
#include "foundation/cvnlocks.h"
#include "foundation/cvnos.h"
#include "foundation/cvnthread.h"
#include "osprax/lib/ospraxcn.h"
#include "platform/dbtypes.h"

// The ISAM engine works on byte strings (std::string) in the process's ANSI code page. Its free routines live in this
// namespace, apart from the SQL engine's routines of the same names, whose rules differ.
namespace osprax {

// What one parse (a statement with its sub-selects, or a filter) may take, so that a long text cannot make it take
// memory without bound: tokens read, expression nodes made (a node of a value holds a buffer of 1 KB or more), and
// the items of one list (an IN list, a select list, the values of an INSERT). Blanks, comments and the length of one
// literal cost no tokens.
struct TOSPRAXParseLimits {
    int32_t MaxTokens = 1000000;
    int32_t MaxNodes = 100000;
    int32_t MaxListItems = 10000;
};

// The root of the engine's objects, and the base of objects that a handle table addresses (Handle() is 0 while the
// object is in no table).
using TOSPRAXBaseObject = ::TCVNObject;
using TOSPRAXHandleObject = ::TCVNHandleObject;

// ==== Data types, keys and value routines =========================================================================

// SQL type name of a field type ("VARCHAR(30)", "DECIMAL(0,2)", "BYTES(16)", ...); Size counts a string's terminator.
// Empty for a code without a name.
std::string DataTypeToSQLStr(uint8_t ADataType, uint8_t ASubType, int32_t ASize, int32_t AScale);
// The buffer size of a computed value of the type without a declared length: string 513 (wide characters 256, GUID
// 39); BLOB, bytes and varbytes 513; date, integer, time 4; boolean, smallint, word 2; float, timestamp, largeint 8;
// BCD 34; any other type 0.
uint16_t GetDefaultDataSize(uint8_t ADataType, uint8_t ASubType);
// "UN-OPTIMIZED", "PARTIALLY-OPTIMIZED", "OPTIMIZED".
std::string OptimizeLevelToStr(TOSPRAXOptimizeLevel ALevel);
// "CARTESIAN JOIN", "INNER JOIN", "LEFT OUTER JOIN"; empty for the outer joins on the right and on both sides.
std::string JoinTypeToStr(TOSPRAXJoinType AJoinType);
// "UNION" ... "EXCEPT ALL"; empty for mtNone.
std::string MergeTypeToStr(TOSPRAXMergeType AMergeType);

// Key encoders: big-endian forms whose unsigned bytewise order is the order of the values. Signed integers and fixed
// point have their sign bit inverted; a float below 0 has every bit inverted, any other (-0 included) its sign bit set.
void IntegerToKey(int32_t AValue, uint8_t* ADest);   // 4 bytes
void SmallIntToKey(int16_t AValue, uint8_t* ADest);  // 2 bytes
void LargeIntToKey(int64_t AValue, uint8_t* ADest);  // 8 bytes
void CurrencyToKey(int64_t AValue, uint8_t* ADest);  // 8 bytes, fixed point (value x 10,000)
void WordToKey(uint16_t AValue, uint8_t* ADest);     // 2 bytes
void FloatToKey(double AValue, uint8_t* ADest);      // 8 bytes

// Key compression counters of the index pages: the equal leading bytes of A and B (at most ACount, never above 254),
// and the zero bytes counted backwards from ALast, the last byte of an ACount-byte buffer (never above 254).
int CommonPrefixLength(const uint8_t* A, const uint8_t* B, int ACount);
int TrailingZeroCount(const uint8_t* ALast, int ACount);

// -1, 0 or 1 over ACount unsigned bytes; 1 when A is absent; the sign reversed when ADescending.
int CompareBytes(const void* A, const void* B, uint16_t ACount, bool ADescending);
// -1, 0 or 1 by the sign of the value.
int CompareSign(int64_t AValue);
int32_t NegateInteger(int32_t AValue);
// AValue + 1, but 1 after the largest 32-bit integer.
int32_t IncWrap(int32_t AValue);
// Bit ABit (its low 5 bits count) of a 32-bit integer.
bool IsBitSet(int32_t AValue, int ABit);
void SetBitState(int32_t& AValue, int ABit, bool AState);
void ZeroBytes(void* ABuffer, uint8_t ACount);

// The larger or smaller of two values; when they compare equal the second one.
int32_t MaxInteger(int32_t A, int32_t B);
int32_t MinInteger(int32_t A, int32_t B);
int64_t MaxLargeInt(int64_t A, int64_t B);
int64_t MinLargeInt(int64_t A, int64_t B);
uint16_t MaxWord(uint16_t A, uint16_t B);
uint16_t MinWord(uint16_t A, uint16_t B);
int16_t MaxSmallInt(int16_t A, int16_t B);
int16_t MinSmallInt(int16_t A, int16_t B);
uint8_t MaxByte(uint8_t A, uint8_t B);
uint8_t MinByte(uint8_t A, uint8_t B);
int64_t MaxCurr(int64_t A, int64_t B);
int64_t MinCurr(int64_t A, int64_t B);
double MaxFloat(double A, double B);
double MinFloat(double A, double B);

// A value of a record or parameter buffer, in the machine's byte order and without alignment.
template <class T> void WriteValue(uint8_t* ABuffer, T AValue)
{
    std::memcpy(ABuffer, &AValue, sizeof(T));
}
template <class T> T ReadValue(const uint8_t* ABuffer)
{
    T value;
    std::memcpy(&value, ABuffer, sizeof(T));
    return value;
}

// Number text: decimal, "." as the decimal separator.
std::string IntToAnsiStr(int32_t AValue);
std::string Int64ToAnsiStr(int64_t AValue);
// Decimal or "$"-hexadecimal; raises EConvertError "'%s' is not a valid integer value" otherwise.
int32_t AnsiStrToInt(std::string_view AText);
// Up to 15 significant digits, exponent form only when needed.
std::string FloatToLocalStr(double AValue);

// Validity of literal texts; never raise.
bool IsValidWordStr(std::string_view AText);
bool IsValidIntegerStr(std::string_view AText);
bool IsValidSmallIntStr(std::string_view AText);
bool IsValidLargeIntStr(std::string_view AText);
bool IsValidBooleanStr(std::string_view AText);  // "TRUE" or "FALSE" in any case
bool IsValidFloatStr(std::string_view AText);    // "." as the decimal separator
bool IsValidCurrStr(std::string_view AText);     // fixed point, "." as the decimal separator
// The literal parsers accept it: yyyy-mm-dd, a time, a date and time (AnsiStrToDate, AnsiStrToTime,
// AnsiStrToDateTime).
bool IsValidDateStr(std::string_view AText);
bool IsValidTimeStr(std::string_view AText);
bool IsValidDateTimeStr(std::string_view AText);

// Fixed point is a signed 64-bit integer holding the value x 10,000. A BCD field value is a 34-byte record of
// precision 32 with the field's scale; precision 0 reads as 0.
void CurrToBCDValue(int ADecimals, TBcd& ABCD, int64_t AValue);
int64_t BCDValueToCurr(const TBcd& ABCD);
// The decimal form of older table versions: the last decimal digit of APacked is the number of decimals, the other
// digits the unscaled value (123452 is 123.45). Raises EConvertError when the value leaves the fixed-point range.
int64_t OldBCDToCurr(int64_t APacked);

// ROUND (half away from zero) and TRUNCATE (toward zero) to ADecimals places: floats in extended precision with at
// most 20 decimals, fixed point exactly with at most 4. Negative decimals count as 0. A fixed-point result beyond the
// 64-bit range raises EConvertError.
double RoundFloat(int ADecimals, double AValue);
double TruncateFloat(int ADecimals, double AValue);
int64_t RoundCurr(int ADecimals, int64_t AValue);
int64_t TruncateCurr(int ADecimals, int64_t AValue);

// ==== Text, paths, pattern matching and locale comparison =========================================================

// The ANSI code page of the engine's 8-bit text: Windows-1252 unless set otherwise (an ICU converter name is derived
// from the number: "windows-1250", "ibm-932", ...). SetAnsiCodePage raises Exception when ICU has no converter for it.
uint16_t GetAnsiCodePage();
void SetAnsiCodePage(uint16_t ACodePage);
// Conversions between the code page and UTF-16; characters the code page cannot hold become "?".
String AnsiToUnicode(std::string_view AText);
std::string UnicodeToAnsi(std::u16string_view AText);
// Whether the byte starts a two-byte character of the code page (never for single-byte code pages).
bool IsLeadByte(uint8_t AByte);

// Character classes of single bytes.
bool IsIdentStartChar(char AChar);  // A-Z, "_", a-z, 128-254
bool IsDigitChar(char AChar);
bool IsIdentChar(char AChar);
bool IsIdentExtraChar(char AChar);  // "!", "$", "@"
bool IsOperatorChar(char AChar);    // * + , - . / : ; < = > \ `

// Separators. "/" is the canonical path separator of this system; "\" is accepted wherever a path is read.
std::string PathSeparator();
std::string AltPathSeparator();
std::string DriveSeparator();
std::string ExtensionSeparator();
bool IsPathSeparatorChar(char AChar);

// The text without blanks and control characters at either end.
std::string_view TrimBlanks(std::string_view AText);
// Counted strings; positions are 1-based, 0 meaning not found.
int PosStr(std::string_view ASub, std::string_view AText);
int LastPosStr(std::string_view ASub, std::string_view AText);
std::string LeftStr(std::string_view AText, int ACount);
std::string RightStr(std::string_view AText, int ACount);
std::string MidStr(std::string_view AText, int AFrom, int ACount);
std::string PadLeft(std::string_view AText, int ALength, char AChar);
std::string PadRight(std::string_view AText, int ALength, char AChar);
std::string RepeatStr(std::string_view AText, int ACount);
// With ADelimiter in AText: APart the text before its first occurrence and AText the rest after it; else APart the
// whole text and AText empty.
void SplitAtDelimiter(std::string& AText, std::string_view ADelimiter, std::string& APart);
// Clears AList and adds the parts (two delimiters in a row give an empty item, a trailing one none).
void SplitToStrings(std::string_view AText, std::string_view ADelimiter, std::vector<std::string>& AList);
std::string RemoveLineBreaks(std::string_view AText);
// Doubled quotes made single: only doubled double quotes for '"', only doubled single quotes for '\'', both kinds for
// any other AQuoteChar.
std::string UndoubleQuotes(char AQuoteChar, std::string_view AText);
// An SQL string literal: quotes doubled, each character below 32 written outside the quotes as +#code
// (a carriage return between a and b gives 'a'+#13+'b').
std::string QuotedSQLStr(std::string_view AText);
// Same count and every item equal under CompareLocaleStrings (case-insensitive); false when exactly one is absent.
bool SameStringLists(uint32_t ALocale, const std::vector<std::string>* A, const std::vector<std::string>* B);

// A set of byte characters, 32 bytes: character c is bit c mod 8 of byte c div 8.
struct TOSPRAXCharSet {
    uint8_t Bits[32] = {};

    bool Contains(uint8_t AChar) const { return (Bits[AChar >> 3] >> (AChar & 7)) & 1; }
    void Include(uint8_t AChar) { Bits[AChar >> 3] |= static_cast<uint8_t>(1u << (AChar & 7)); }
    void Exclude(uint8_t AChar) { Bits[AChar >> 3] &= static_cast<uint8_t>(~(1u << (AChar & 7))); }
    void Clear();
};
static_assert(sizeof(TOSPRAXCharSet) == 32);

// The members 1 to 255 in ascending order; the set of the text's characters (starting from the empty set).
std::string CharSetToStr(const TOSPRAXCharSet& ASet);
void StrToCharSet(std::string_view AText, TOSPRAXCharSet& ASet);

// Null-terminated buffers. Routines that write a destination take its size in bytes (terminator included) and cut
// their result to fit; they always terminate it.
void TrimLeadingChars(char* AText, char AChar);
void TrimTrailingChars(char* AText, char AChar);
void TrimChars(char* AText, char AChar);
// At most the first ACount characters.
void LeftStrP(const char* ASource, int ACount, char* ADest, size_t ADestSize);
// The last ACount characters; empty when the source is shorter than ACount.
void RightStrP(const char* ASource, int ACount, char* ADest, size_t ADestSize);
// The source ACount times (once for ACount <= 1).
void RepeatStrP(const char* ASource, int ACount, char* ADest, size_t ADestSize);
// 1-based position of the first occurrence (never inside a two-byte character), 0 when absent.
int PosP(const char* ASub, const char* AText);
// Non-overlapping occurrences, left to right.
int CountOccurrencesP(const char* ASub, const char* AText);
// The length (terminator not counted) that StrReplaceAll writes.
int64_t ReplacedLengthP(const char* AOld, const char* ANew, const char* AText);
// Every non-overlapping occurrence of AOld replaced by ANew; the text copied unchanged when AOld is empty or equal to
// ANew.
void StrReplaceAll(const char* AOld, const char* ANew, const char* AText, char* ADest, size_t ADestSize);

// Paths. Both separators are read; the ones these routines write are "/". Routines that trim trim blanks first.
// Every "\" becomes "/" (the canonical separator).
std::string ConvertSlashesToBackslashes(std::string_view APath);
// The trimmed path with "/" appended unless it is empty or already ends in a separator.
std::string AddTrailingBackslash(std::string_view APath);
// The trimmed path without one (all) separators at its end, at its start, or at both ends. The leading forms also
// take the "/" of an absolute path.
std::string RemoveTrailingBackslash(std::string_view APath);
std::string RemoveLeadingBackslash(std::string_view APath);
std::string RemoveTrailingBackslashes(std::string_view APath);
std::string RemoveLeadingBackslashes(std::string_view APath);
std::string TrimBackslashes(std::string_view APath);
// The name without its extension (from the last "." after the last separator); with AExtension given (dot included,
// case ignored) only when the extension equals it.
std::string RemoveFileExtension(std::string_view AName, std::string_view AExtension = {});
// The trimmed name with AOldExtension replaced by ANewExtension when it ends in it (case ignored), otherwise with
// ANewExtension appended.
std::string ChangeFileExtension(std::string_view AName, std::string_view AOldExtension, std::string_view ANewExtension);
// The file-name part (after the last separator or ":") without AExtension.
std::string ExtractFileNameNoExt(std::string_view APath, std::string_view AExtension = {});
// The name holds ":" or a separator: a directory path rather than a database name.
bool IsPathName(std::string_view AName);
// The name, separators trimmed at both ends, is "Memory" in any case: the in-memory database.
bool IsMemoryDirectory(std::string_view AName);

// SQL LIKE on null-terminated text: "%" any run, "_" one character, AEscapeChar (0 for none) makes the next pattern
// character literal. Case-sensitive; under a locale non-spacing marks are ignored.
bool MatchSQLLike(uint32_t ALocale, const char* AValue, const char* APattern, char AEscapeChar);
// Wildcards: "*" (filter style) or "%" (SQL style) matches any run of characters, none included; "_" one character in
// SQL style only; AEscape (0 for none) makes the next pattern character literal. Runs in O(value x pattern) time.
bool WildcardMatch(std::string_view AValue, std::string_view APattern, bool ASQLStyle, bool ACaseSensitive,
                   char AEscape);

// Locale identifiers: bits 0-15 the language (primary 0-9, sublanguage 10-15), bits 16-19 the sort. Locale 0 means
// none: unsigned byte comparison and the code page's own case mapping.
uint32_t MakeLocaleID(uint16_t ALanguageID, uint16_t ASortID);
uint16_t MakeLanguageID(uint16_t APrimary, uint16_t ASub);
uint16_t PrimaryLanguageID(uint16_t ALanguageID);
uint16_t SubLanguageID(uint16_t ALanguageID);
// The locale is known (it has an ICU collator).
bool IsValidLocaleID(uint32_t ALocale);

// Comparisons answer -1, 0 or 1. Under a locale they use its ICU collation with accents ignored and case significant
// unless ignored; an unknown locale compares under ICU's root collation.
// Two null-terminated strings, whole (AMaxChars 0) or at most AMaxChars characters of each.
int CompareLocaleStrings(uint32_t ALocale, const char* AText1, const char* AText2, bool ACaseInsensitive,
                         uint16_t AMaxChars);
int CompareLocaleChars(uint32_t ALocale, char AChar1, char AChar2);
int CompareLocaleChar(uint32_t ALocale, char AChar1, char AChar2);
// The characters at A and B, a two-byte character taken whole (ends of text: both 0, A alone -1, B alone 1).
int CompareLocaleCharMB(uint32_t ALocale, const char* A, const char* B);
// Moves to the next character (with a locale a lead byte takes its trail byte); never past a terminator.
void AdvanceLocaleChar(uint32_t ALocale, const char*& AText);
// Case-insensitive comparison with the system's one fixed folding.
int CompareTextNoCase(std::string_view A, std::string_view B);
// The two bytes are one character of the code page under that folding.
bool SameCharNoCase(char A, char B);
// Letter case in place, character by character (the length never changes): the locale's linguistic casing, the code
// page's plain casing for locale 0. A character whose other case the code page cannot hold stays as it is.
void LocaleUpperCase(uint32_t ALocale, char* AText);
void LocaleLowerCase(uint32_t ALocale, char* AText);
void LocaleUpperCase(uint32_t ALocale, std::string& AText);
void LocaleLowerCase(uint32_t ALocale, std::string& AText);

// In place: byte i ^= (ASeedDown - i) ^ (ASeedUp + i), modulo 256; the same call undoes itself.
void ScrambleBuffer(void* ABuffer, int32_t ALength, uint8_t ASeedUp, uint8_t ASeedDown);

// ==== Threads, timers, locks and handle tables ===================================================================

using TOSPRAXThreadPriority = ::TCVNThreadPriority;
// Recursive for the owning thread.
using TOSPRAXCriticalSection = ::TCVNCriticalSection;
// One Int32: 0 free, n > 0 readers, -1 one writer; BeginRead, EndRead, BeginWrite, EndWrite, and TryBeginRead and
// TryBeginWrite with a time-out.
using TOSPRAXReadWriteSpinLock = ::TCVNReadWriteSpinLock;
// Blocking reader/writer lock of two semaphores (no owner thread): EnterRead, EnterWrite (time-outs in ms, answering
// whether entered), LeaveRead, LeaveWrite.
using TOSPRAXReadWriteLock = ::TCVNReadWriteLock;
// The thread of a TOSPRAXThreadTimer and the idle-thread stack of a thread cache (which owns its threads).
using TOSPRAXTimerThread = ::TCVNTimerThread;
using TOSPRAXThreadStack = ::TCVNThreadStack;

// Time-outs are milliseconds; this one waits without limit.
constexpr uint32_t OSPRAXInfinite = ::CVNInfinite;

// Results of the event's and the semaphore's WaitFor.
constexpr int OSPRAXWaitAbandoned = 0;
constexpr int OSPRAXWaitSignaled = 1;
constexpr int OSPRAXWaitTimeout = 2;
constexpr int OSPRAXWaitFailed = 3;

// Auto-reset event, created unsignalled.
class TOSPRAXEvent : public TOSPRAXBaseObject {
public:
    TOSPRAXEvent() = default;
    void Signal() { FHandle.Signal(); }
    int WaitFor(uint32_t ATimeout);

private:
    ::TCVNEvent FHandle;
};

class TOSPRAXSemaphore : public TOSPRAXBaseObject {
public:
    TOSPRAXSemaphore(int32_t AInitialCount, int32_t AMaxCount) : FHandle(AInitialCount, AMaxCount) {}
    // Adds one; false at the maximum count.
    bool Release() { return FHandle.Release(); }
    int WaitFor(uint32_t ATimeout);

private:
    ::TCVNSemaphore FHandle;
};

// A thread of the engine that a handle table can hold. Constructed completely, then started with Start(); the thread
// runs Execute once, an escaping exception is kept (FatalException), and OnTerminate runs on the thread. A thread
// terminated before it began runs no Execute but still its OnTerminate. A subclass whose Execute uses its own members
// calls StopThread() in its destructor. Priorities are kept but the engine relies on none of them.
class TOSPRAXThread : public ::TCVNThread, public TOSPRAXHandleObject {
public:
    explicit TOSPRAXThread(TOSPRAXThreadPriority APriority = tpNormal);
    ~TOSPRAXThread() override;
};

// A timer whose OnTimer runs on a thread of its own every Interval milliseconds (default 1000) while it is enabled,
// has a handler and an interval above 0; otherwise it does not tick (and runs no thread until it first could). Each
// change of Enabled or Interval, and each SetOnTimer, starts the interval again. The handler's sender is this timer.
class TOSPRAXThreadTimer : public TOSPRAXBaseObject {
public:
    TOSPRAXThreadTimer() = default;
    // Stops the thread and waits for a tick in progress.
    ~TOSPRAXThreadTimer() override;

    uint32_t Interval() const { return FInterval.load(); }
    void SetInterval(uint32_t AValue);
    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool AValue);
    void SetOnTimer(TCVNNotifyEvent AValue);

protected:
    // Calls OnTimer with this timer; on the timer's thread.
    virtual void DoTimer();

private:
    std::atomic<uint32_t> FInterval{1000};
    std::atomic<bool> FEnabled{false};
    std::mutex FLock; // the handler and the thread
    TCVNNotifyEvent FOnTimer;
    std::unique_ptr<::TCVNThreadTimer> FTimer;

    void UpdateTimer();
};

// Handle table: objects get the lowest free handle of 1..AMaximumSize (16 or more). With AObjectsAreLockable every
// handle has a reader/writer lock, created on first use: LockObject and UnlockObject take and leave it for writing,
// and AddObject with AAcquireLock takes it within 1 ms. "Handle objects container capacity (%s) exceeded" when full,
// "Cannot lock new handle object (%s)" when the new handle cannot be locked (the object stays in the table).
// FreeObjects and destruction free the objects still in the table. RemoveObject and ClearObject never free.
class TOSPRAXHandleObjects : public TOSPRAXBaseObject, public ::TCVNHandleObjects {
public:
    TOSPRAXHandleObjects(int32_t AMaximumSize, bool AObjectsAreLockable)
        : ::TCVNHandleObjects(AMaximumSize, AObjectsAreLockable, false)
    {
    }
    int32_t MaximumSize() const { return Capacity(); }
    // The object of a handle in use as a T; nullptr when the handle is free or holds another class.
    template <class T> T* FindObjectAs(int32_t AHandle) const { return dynamic_cast<T*>(FindObject(AHandle)); }
};

// Milliseconds since the system started (wraps at 2^32) and the difference of two such values.
inline uint32_t GetTickCountValue() { return ::GetTicks(); }
inline uint32_t TickDifference(uint32_t AStart, uint32_t ALater) { return ALater - AStart; }
uint32_t GetProcessIDValue();
inline uint32_t GetThreadIDValue() { return ::GetCurrentThreadID(); }
using ::AtomicDecrement;
using ::AtomicIncrement;
using ::FreeAndNilObject;
using ::YieldThread;
// Replaces ATarget with ANewValue when it equals AComparand; returns the value found.
inline int32_t OSCompareExchange(std::atomic<int32_t>& ATarget, int32_t ANewValue, int32_t AComparand)
{
    return ::CompareExchange(ATarget, ANewValue, AComparand);
}

// ==== Bitmaps, sparse bitmaps, object lists and stacks ===========================================================

// The value when it is a multiple of AStep, else the next multiple above it.
using ::RoundUpToMultiple;
// Resizes a heap block whose size the caller keeps: ANewSize <= 0 frees it (ASize 0); a larger size grows it with
// zeroed new bytes; a smaller one shrinks it only with AShrink. ASize follows the size kept.
void ReallocBuffer(int32_t ANewSize, uint8_t*& ABuffer, int32_t& ASize, bool AShrink);
// Frees a block of ReallocBuffer (when there is one) and clears the variable.
void FreeAndNilMemory(uint8_t*& ABuffer);

// Dense set of bits 1..BitCount. Bit numbers outside 1..BitCount are never set: BitSet answers false and SetBit and
// ClearBit ignore them.
class TOSPRAXBitmap : public TOSPRAXBaseObject {
public:
    TOSPRAXBitmap() = default;

    int32_t BitCount() const { return FBitmap.BitCount(); }
    // Bits below the new count keep their values; the others are clear.
    void SetBitCount(int32_t AValue) { FBitmap.SetBitCount(AValue); }

    bool BitSet(int32_t AValue) const { return InRange(AValue) && FBitmap.BitSet(AValue); }
    void SetBit(int32_t AValue);
    void ClearBit(int32_t AValue);
    int32_t TotalBitsSet() const { return FBitmap.TotalBitsSet(); }

    // The first set (clear) bit above AValue (start with 0); false, AValue unchanged, when none.
    bool NextBitSet(int32_t& AValue) const { return FBitmap.NextBitSet(AValue); }
    bool NextBitClear(int32_t& AValue) const { return FBitmap.NextBitClear(AValue); }
    // The nearest set (clear) bit below AValue; false when none.
    bool PriorBitSet(int32_t& AValue) const { return FBitmap.PriorBitSet(AValue); }
    bool PriorBitClear(int32_t& AValue) const { return FBitmap.PriorBitClear(AValue); }
    // Walks the set bits above (below) AValue, moving AValue onto each and adding 1 to AResultValue; true at once when
    // AResultValue reaches AMaxBits, else at the end whether any set bit was found.
    bool NextBitsSet(int32_t& AValue, int32_t& AResultValue, int32_t AMaxBits) const;
    bool PriorBitsSet(int32_t& AValue, int32_t& AResultValue, int32_t AMaxBits) const;

    // Word by word over this bitmap's bits; bits the source lacks count as clear.
    void AndBits(const TOSPRAXBitmap& ASource) { FBitmap.AndBits(ASource.FBitmap); }
    void OrBits(const TOSPRAXBitmap& ASource) { FBitmap.OrBits(ASource.FBitmap); }
    void XorBits(const TOSPRAXBitmap& ASource) { FBitmap.XorBits(ASource.FBitmap); }
    void NotBits() { FBitmap.NotBits(); }
    void ClearBits() { FBitmap.ClearBits(); }
    void SetBits() { FBitmap.SetBits(); }
    void Assign(const TOSPRAXBitmap& ASource) { FBitmap.Assign(ASource.FBitmap); }

private:
    ::TCVNBitmap FBitmap;

    bool InRange(int32_t AValue) const { return AValue >= 1 && AValue <= FBitmap.BitCount(); }
};

// The foundation's sparse bitmap with the engine's rules: a set of bit numbers 1..BitCount over the whole positive
// 32-bit range. An object may be stored with a set bit; the bitmap frees its stored objects when it owns them. A
// Minimal bitmap frees nodes that become empty; another keeps them for reuse. Bit numbers outside 1..BitCount are
// ignored by SetBit and ClearBit and never reported set. Changing BitCount neither adds nor removes bits; it only
// bounds later operations.
class TOSPRAXSparseBitmap : public TOSPRAXBaseObject {
public:
    explicit TOSPRAXSparseBitmap(bool AMinimal = true, bool AOwnsObjects = true)
        : FBits(AMinimal, AOwnsObjects ? &FreeObject : nullptr)
    {
    }

    int32_t BitCount() const { return FBitCount; }
    void SetBitCount(int32_t AValue) { FBitCount = AValue; }
    bool Minimal() const { return FBits.Minimal(); }
    bool OwnsObjects() const { return FBits.OwnsObjects(); }

    bool BitSet(int32_t AValue) const { return InRange(AValue) && FBits.Test(AValue); }
    // Also the object stored with a set bit (nullptr when none).
    bool BitSet(int32_t AValue, TOSPRAXBaseObject*& AStoredObject) const;
    void SetBit(int32_t AValue)
    {
        if (InRange(AValue))
            FBits.Set(AValue);
    }
    // Stores AStoredObject with the bit; an object already stored there is freed first when the bitmap owns its
    // objects and AFreeStoredObject is set (else it is dropped).
    void SetBit(int32_t AValue, TOSPRAXBaseObject* AStoredObject, bool AFreeStoredObject)
    {
        if (InRange(AValue))
            FBits.Set(AValue, AStoredObject, AFreeStoredObject);
    }
    // The stored object is freed (owned and AFreeStoredObject) or dropped.
    void ClearBit(int32_t AValue, bool AFreeStoredObject = true)
    {
        if (InRange(AValue))
            FBits.Clear(AValue, AFreeStoredObject);
    }
    int32_t TotalBitsSet() const { return static_cast<int32_t>(FBits.Total()); }

    // The first set (clear) bit above AValue (start with 0), up to BitCount; false, AValue unchanged, when none.
    bool NextBitSet(int32_t& AValue) const;
    bool NextBitSet(int32_t& AValue, TOSPRAXBaseObject*& AStoredObject) const;
    bool NextBitClear(int32_t& AValue) const;
    // The nearest set (clear) bit below AValue, down to 1; false when AValue <= 0 or there is none.
    bool PriorBitSet(int32_t& AValue) const;
    bool PriorBitSet(int32_t& AValue, TOSPRAXBaseObject*& AStoredObject) const;
    bool PriorBitClear(int32_t& AValue) const;
    // Counts set bits upwards (downwards) from AValue into AResultValue (which the caller starts): true once it
    // reaches AMaxBits, AValue then the last bit counted; false when the bits run out first.
    bool NextBitsSet(int32_t& AValue, int32_t& AResultValue, int32_t AMaxBits) const;
    bool PriorBitsSet(int32_t& AValue, int32_t& AResultValue, int32_t AMaxBits) const;

    // Over 1..BitCount of this bitmap: intersection, union, inversion, every bit set; bits above BitCount are
    // cleared. Objects stored with bits that become clear are dropped (freed when owned).
    void AndBits(const TOSPRAXSparseBitmap& ASource);
    void OrBits(const TOSPRAXSparseBitmap& ASource);
    void NotBits();
    void SetBits();
    void ClearBits() { FBits.ClearAll(); }
    // BitCount and every bit of the source. Stored object references are copied only into a bitmap that does not own
    // its objects (two owners would free them twice).
    void Assign(const TOSPRAXSparseBitmap& ASource);

private:
    static void FreeObject(void* AObject) { delete static_cast<TOSPRAXBaseObject*>(AObject); }
    bool InRange(int32_t AValue) const { return AValue >= 1 && AValue <= FBitCount; }

    int32_t FBitCount = 0;
    ::TCVNSparseBitmap FBits;
};

// The engine's list of objects, optionally owning them (an owning list frees an object on Delete, Clear, lowering
// Count and its own destruction). Indexes are 0-based and checked ("List index out of bounds (%s)"). Grows in steps
// of 256.
class TOSPRAXObjectList : public TOSPRAXBaseObject, public ::TCVNObjectList<TOSPRAXBaseObject> {
public:
    using TCompareFunc = int (*)(TOSPRAXBaseObject* AItem1, TOSPRAXBaseObject* AItem2);

    explicit TOSPRAXObjectList(bool AOwnsObjects) : ::TCVNObjectList<TOSPRAXBaseObject>(AOwnsObjects) {}

    // The index of that very object, -1 when absent.
    int Find(const TOSPRAXBaseObject* AValue) const { return IndexOf(AValue); }
    // Takes the item out without freeing it.
    TOSPRAXBaseObject* Extract(int AIndex);
    // Moves the item at AIndex to ANewIndex; the items between shift towards the gap (A B C D, (0, 2): B C A D).
    void Exchange(int AIndex, int ANewIndex) { Move(AIndex, ANewIndex); }
    // Clear, then this list holds Value's objects by reference; refused by an owning list.
    void Assign(const TOSPRAXObjectList& AValue) { CopyObjects(AValue); }
    // Quicksort (not stable); ACompare (a TCompareFunc or any callable of that form) answers -1, 0 or 1, any other
    // answer counting as 0.
    template <class F> void Sort(F ACompare)
    {
        ::TCVNObjectList<TOSPRAXBaseObject>::Sort([&ACompare](TOSPRAXBaseObject* A, TOSPRAXBaseObject* B) {
            const int result = ACompare(A, B);
            return result == -1 || result == 1 ? result : 0;
        });
    }

    template <class T> T* ObjectAs(int AIndex) const { return static_cast<T*>(GetObject(AIndex)); }

protected:
    int GrowthBlock() const override { return 256; }
};

// The engine's stack of objects; it always owns them (Pop hands one back).
class TOSPRAXObjectStack : public TOSPRAXBaseObject, public ::TCVNObjectStack<TOSPRAXBaseObject> {
public:
    TOSPRAXObjectStack() : ::TCVNObjectStack<TOSPRAXBaseObject>(true) {}

protected:
    int GrowthBlock() const override { return 256; }
};

// ==== Date, time and number text ================================================================================
// Date-times are days since 1899-12-30 with the time of day as the fraction; before that day the value is negative
// and its fraction still counts forward from midnight (-1.25 is 1899-12-29 06:00). Stored dates are day numbers
// (0001-01-01 is day 1, so 1899-12-30 is day 693594), stored times milliseconds since midnight, stored timestamps
// day number x 86,400,000 + milliseconds.


// The number formats of an engine: explicit settings, never the process's locale. The local date format is the form
// of dates the IsValidLocal... tests read (letters d, m, y and one separator).
struct TOSPRAXFormatSettings {
    char DecimalSeparator = '.';
    // A two-digit year lands in the hundred years from (current year - window); 0 keeps the current century.
    int32_t TwoDigitYearCenturyWindow = 50;
    std::string ShortDateFormat = "yyyy-mm-dd";
};
// The defaults above.
const TOSPRAXFormatSettings& DefaultFormatSettings();

// Date-time <-> day number and milliseconds since midnight.
void DateTimeToDayAndTime(double ADateTime, int32_t& ADay, int32_t& AMilliseconds);
double DayAndTimeToDateTime(int32_t ADay, int32_t AMilliseconds);

// Literal forms, the same in every locale: dates yyyy-mm-dd (years padded to 4 digits), times hh:mm with seconds
// when they or the milliseconds are not 0 and the milliseconds unpadded after a "." (09:07:03.040 is 09:07:03.40),
// " AM" or " PM" in the 12-hour form (A24Hour other than 1), Booleans "True" and "False", "." as decimal separator.
std::string DateToAnsiStr(double ADate);
std::string TimeToAnsiStr(uint8_t A24Hour, double ATime);
std::string DateTimeToAnsiStr(uint8_t A24Hour, double ADateTime);
// Raise EConvertError "'%s' is not a valid date" / "... time" / "... date and time". A date is year-month-day
// (padding optional); a time h:m[:s[.ms]] with an optional AM or PM; a date and time the two split at the first blank,
// else a time when the text holds ":", else a date.
double AnsiStrToDate(std::string_view AText);
double AnsiStrToTime(std::string_view AText);
double AnsiStrToDateTime(std::string_view AText);
std::string BooleanToAnsiStr(bool AValue);
// "TRUE" or "FALSE" in any case; else EConvertError "'%s' is not a valid boolean".
bool AnsiStrToBoolean(std::string_view AText);
// Shortest text up to 15 significant digits; EConvertError for text that is not a number.
std::string FloatToAnsiStr(double AValue);
double AnsiStrToFloat(std::string_view AText);
// Fixed point (value x 10,000), up to 4 decimals without trailing zeros.
std::string CurrToAnsiStr(int64_t AValue);
int64_t AnsiStrToCurr(std::string_view AText);
// Raises EConvertError with the format's "%s" filled in order.
[[noreturn]] void RaiseConversionError(std::string_view AFormat, std::initializer_list<std::string_view> AArgs);

// In place in a field buffer of ABufferSize bytes holding null-terminated literal text: the stored date, time or
// timestamp. True without a change for other types; on text that does not parse the buffer gets date-time 0 and the
// result is false; false without a change when the buffer is too small for the stored value.
bool AnsiStrToDateTimeValue(uint8_t* ABuffer, int32_t ABufferSize, uint8_t ADataType);
// The same with explicit formats (imports).
bool StrToDateTimeValue(uint8_t* ABuffer, int32_t ABufferSize, uint8_t ADataType, std::string_view ADateFormat,
                        std::string_view ATimeFormat,
                        const TOSPRAXFormatSettings& ASettings = DefaultFormatSettings());
// The stored date, time or timestamp as text of the formats (exports): a timestamp as date, blank, time. Formats:
// d dd m mm yy yyyy in dates; h hh m mm n nn s ss z zzz and AM/PM, am/pm or A/P (12-hour) in times; text in quotes
// and other characters copied. False with an empty text when the value cannot be formatted or the text and its
// terminator do not fit the buffer.
bool DateTimeValueToStr(uint8_t* ABuffer, int32_t ABufferSize, uint8_t ADataType, std::string_view ADateFormat,
                        std::string_view ATimeFormat);
// A float (fdtFloat) or a BCD value with AScale decimals (fdtBCD) from the text in the buffer, with
// ADecimalSeparator as the decimal separator; 0 and false when it does not parse.
bool StrToNumericValue(uint8_t* ABuffer, int32_t ABufferSize, uint8_t ADataType, int32_t AScale,
                       char ADecimalSeparator, const TOSPRAXFormatSettings& ASettings = DefaultFormatSettings());
bool NumericValueToStr(uint8_t* ABuffer, int32_t ABufferSize, uint8_t ADataType, char ADecimalSeparator);

// Explicit formats of imports. Date formats: the letters d, m and y give the order of up to three fields, the first
// other character (not a blank) the separator; a year of at most two characters lands in the settings' century window.
// Time formats: h, m, s, z fields (milliseconds may also follow the seconds after a "."), AM/PM switches to
// 12-hour reading. EConvertError "'%s' is not a valid date" / "... time" / "... date and time".
double ParseDateWithFormat(std::string_view AText, std::string_view ADateFormat,
                           const TOSPRAXFormatSettings& ASettings = DefaultFormatSettings());
double ParseTimeWithFormat(std::string_view AText, std::string_view ATimeFormat);
// The date before the first blank, the time after it.
double ParseDateTimeWithFormats(std::string_view AText, std::string_view ADateFormat, std::string_view ATimeFormat,
                                const TOSPRAXFormatSettings& ASettings = DefaultFormatSettings());

// Numbers whose decimal separator is ASep: it is read as the settings' separator (so with "," and settings ".",
// both "1,5" and "1.5" read 1.5). Fixed point is rounded to ten-thousandths.
double StrToFloatWithSep(std::string_view AText, char ASep,
                         const TOSPRAXFormatSettings& ASettings = DefaultFormatSettings());
int64_t StrToCurrWithSep(std::string_view AText, char ASep,
                         const TOSPRAXFormatSettings& ASettings = DefaultFormatSettings());
std::string FloatToStrWithSep(char ASep, double AValue);
std::string CurrToStrWithSep(char ASep, int64_t AValue);

// Local dates and times: the settings' date format, times as the literal parser reads them.
bool IsValidLocalDateStr(std::string_view AText, const TOSPRAXFormatSettings& ASettings = DefaultFormatSettings());
bool IsValidLocalTimeStr(std::string_view AText);
bool IsValidLocalDateTimeStr(std::string_view AText,
                             const TOSPRAXFormatSettings& ASettings = DefaultFormatSettings());

// Calendar arithmetic: differences truncated toward zero (negative when B lies before A).
int64_t SecondsBetween(double A, double B);
int64_t MinutesBetween(double A, double B);
int64_t HoursBetween(double A, double B);
int64_t DaysBetween(double A, double B);
int64_t WeeksBetween(double A, double B);
// Monday 1 to Sunday 7.
int32_t ISODayOfWeek(double ADate);
int32_t DayOfTheYear(double ADate);
// The Monday that starts ISO week 1 of the year.
double StartOfISOWeekYear(int32_t AYear);
int32_t ISOWeekOfYear(double ADate);
// Occurrence 32 first, 33 second, 34 third, 35 fourth, 36 last; AWeekday 1 Sunday to 7 Saturday.
bool IsDayOfWeekOccurrence(int32_t AOccurrence, int32_t AWeekday, double ADate);
int32_t CurrentYear();
double GetUTCDateTime();

// Milliseconds taken apart: 365-day years, then days, hours, minutes, seconds and what is left.
int32_t YearsFromMSecs(int64_t AValue);
int32_t DaysFromMSecs(int64_t AValue);
int32_t HoursFromMSecs(int64_t AValue);
int32_t MinsFromMSecs(int64_t AValue);
int32_t SecsFromMSecs(int64_t AValue);
int32_t MSecsFromMSecs(int64_t AValue);

// ==== Locale string list ========================================================================================

enum TDuplicates : uint8_t { dupIgnore, dupAccept, dupError };

// A sorted list of 8-bit strings ordered and searched by the locale comparison, case-insensitive. Adding an equal
// string does nothing by default (Duplicates); with dupError it raises "String list does not allow duplicates".
class TOSPRAXLocaleStringList : public TOSPRAXBaseObject {
public:
    TOSPRAXLocaleStringList() = default;

    // Setting the locale does not re-sort: set it before filling the list.
    uint32_t LocaleID() const { return FLocaleID; }
    void SetLocaleID(uint32_t AValue) { FLocaleID = AValue; }
    TDuplicates Duplicates() const { return FDuplicates; }
    void SetDuplicates(TDuplicates AValue) { FDuplicates = AValue; }
    bool Sorted() const { return FSorted; }
    // Sorting a list that was not sorted sorts it.
    void SetSorted(bool AValue);

    int Count() const { return static_cast<int>(FItems.size()); }
    const std::string& Strings(int AIndex) const;
    // A number carried by each item (0 for a new one): a word's position or its occurrence count.
    int32_t Objects(int AIndex) const;
    void SetObjects(int AIndex, int32_t AValue);
    // The index of the string added (or of the equal one kept).
    int Add(std::string_view AValue);
    void Delete(int AIndex);
    void Clear()
    {
        FItems.clear();
        FObjects.clear();
    }
    void SetCapacity(int ACapacity);
    int IndexOf(std::string_view AValue) const;
    void Sort();

    // Binary searches: true when found; AIndex the item found (the first of equal ones when duplicates are
    // accepted), else where AValue would go.
    bool Find(std::string_view AValue, int& AIndex) const;
    // Items ending in "*" match every text that begins with the part before it.
    bool FindUsingPartials(std::string_view AValue, int& AIndex) const;
    // Over the first APartialLength characters, from the incoming AIndex on.
    bool FindPartial(std::string_view AValue, int& AIndex, int APartialLength) const;

private:
    std::vector<std::string> FItems;
    std::vector<int32_t> FObjects;
    uint32_t FLocaleID = 0;
    TDuplicates FDuplicates = dupIgnore;
    bool FSorted = true;

    void CheckIndex(int AIndex) const;
    template <class F> bool Search(std::string_view AValue, int& AIndex, int AStart, F ACompare) const;
};

// The sort comparison of the list: its items AIndex1 and AIndex2 under its locale, case-insensitive.
int CompareLocaleListItems(const TOSPRAXLocaleStringList& AList, int AIndex1, int AIndex2);

// ==== Operating-system file services ============================================================================
// Never raise: failures answer -1 or false and leave the cause for GetLastOSError and OSErrorToEngineError (on this
// thread). Names are 8-bit text in the ANSI code page; "\" is read as "/".

using TOSPRAXFileHandle = int;
constexpr TOSPRAXFileHandle OSInvalidHandle = -1;

// Engine codes of operating-system failures.
constexpr int32_t OSPRAX_OSENOENT = 11010;
constexpr int32_t OSPRAX_OSEMFILE = 11012;
constexpr int32_t OSPRAX_OSEACCES = 11013;
constexpr int32_t OSPRAX_OSEBADF = 11014;
constexpr int32_t OSPRAX_OSENOMEM = 11016;
constexpr int32_t OSPRAX_OSENODEV = 11023;
constexpr int32_t OSPRAX_OSENOTSAM = 11025;
constexpr int32_t OSPRAX_OSUNKNOWN = 11047;

// Opens an existing file for reading, or for reading and writing. Share modes are not kept here: the engine's file
// layer emulates them. The temporary and hidden attributes have no counterpart on this system.
TOSPRAXFileHandle OSOpenFile(const std::string& AName, bool AReadOnly, bool AExclusive, bool ATemporary,
                             bool AHidden);
// Creates the file or truncates an existing one, for reading and writing.
TOSPRAXFileHandle OSCreateFile(const std::string& AName, bool ATemporary, bool AHidden);
// Gives up the handle's byte-range locks and closes it.
bool OSCloseFile(TOSPRAXFileHandle AFile);
bool OSDeleteFile(const std::string& AName);
// Renames or moves; fails when ANewName exists.
bool OSRenameFile(const std::string& AOldName, const std::string& ANewName);
// Byte-range locks that never wait: a lock fails at once when any byte of the range is locked through another handle
// of this or another process (or through this one); the failure reads as a lock violation (11047).
bool OSLockFile(TOSPRAXFileHandle AFile, int64_t AOffset, int64_t ALength);
bool OSUnlockFile(TOSPRAXFileHandle AFile, int64_t AOffset, int64_t ALength);
// The same for a handle whose lock target was read once when it was opened (OSGetFileLockTarget): the system is
// then asked nothing but the lock itself.
bool OSLockFile(TOSPRAXFileHandle AFile, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ALength);
bool OSUnlockFile(TOSPRAXFileHandle AFile, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ALength);
// Many ranges at once, ordered by offset, each exactly as it was locked (see UnlockFileRanges): fewer system calls
// when several are given back together, as a commit gives back its record locks.
bool OSUnlockFileRanges(TOSPRAXFileHandle AFile, const TCVNFileLockTarget& ATarget,
                        const std::vector<TCVNFileRange>& ARanges);
// One lock of a whole span in place of the handle's AHeldWithin ranges inside it, and back to some of them (see
// WidenFileRangeLock and NarrowFileRangeLock).
bool OSWidenFileLock(TOSPRAXFileHandle AFile, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ALength,
                     size_t AHeldWithin);
bool OSNarrowFileLock(TOSPRAXFileHandle AFile, const TCVNFileLockTarget& ATarget, int64_t AOffset, int64_t ALength,
                      const std::vector<TCVNFileRange>& AKeep);
// False (errno set) when the handle's identity or mode cannot be read.
bool OSGetFileLockTarget(TOSPRAXFileHandle AFile, TCVNFileLockTarget& ATarget);
// Moves the file pointer from the start (0), the current position (1) or the end (2); the new position or -1.
int64_t OSSeekFile(TOSPRAXFileHandle AFile, int64_t ADistance, int AOrigin);
// Bytes transferred, or -1.
int32_t OSReadFile(TOSPRAXFileHandle AFile, void* ABuffer, int32_t ACount);
int32_t OSWriteFile(TOSPRAXFileHandle AFile, const void* ABuffer, int32_t ACount);
// Ends the file at the current position.
bool OSTruncateFile(TOSPRAXFileHandle AFile);
bool OSFlushFile(TOSPRAXFileHandle AFile);
// Starts writing the file's changed pages to the disk and returns without waiting for them (OSFlushFile still waits
// for them and makes them durable); false when the system refused.
bool OSStartFileWriteBack(TOSPRAXFileHandle AFile);
// 1 read-only (no write permission), 0 writable, -1 missing (the last error then says so).
int OSFileIsReadOnly(const std::string& AName);
// The local last-write time of a file (not a directory) as a DOS date-time (date in the high 16 bits); -1 when there
// is no such file or its time has no DOS form.
int32_t OSFileAge(const std::string& AName);
bool OSFileExists(const std::string& AName);
// Clears AList, then adds the names of the regular, visible files matching AMask ("*" and "?" in its last component,
// case ignored), without their extensions unless AWithExtensions.
void ListFileNames(std::vector<std::string>& AList, std::string_view AMask, bool AWithExtensions);
// The engine code of the last operating-system error of this thread: ENOENT, ENOTDIR 11010; EMFILE, ENFILE 11012;
// EACCES, EPERM, EEXIST, EBUSY 11013; EBADF 11014; ENOMEM 11016; ENODEV, ENXIO 11023; EXDEV 11025; any other 11047.
int32_t OSErrorToEngineError();
int32_t OSErrorToEngineError(int AErrorCode);
int GetLastOSError();
std::string OSErrorMessage(int ACode);

std::string GetCurrentDirectoryName();
// With a trailing "/".
std::string GetTempDirectoryName();
// At most 15 characters.
std::string GetComputerNameStr();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal, random (version 4).
std::string CreateGUIDStr();

} // namespace osprax
