// The string, sequence and conversion built-ins: Copy and Length of strings, arrays and Variants, Pos and RPos,
// Split and Join, the case and comparison functions (ASCII and locale forms), Chr, Ord, the number texts and Base64.
#include <algorithm>
#include <limits>

#include "foundation/cvnlocaletext.h"
#include "foundation/cvnstring.h"
#include "foundation/cvntime.h"
#include "vm/cvnbuiltininstr.h"
#include "vm/cvnexeccontext.h"

// ---- Helpers --------------------------------------------------------------------------------------------------------

String CVNCopyString(std::u16string_view AText, int32_t AStart, int32_t ACount)
{
    // Only a negative count needs this early exit. A count of zero runs on to substr and gives an
    // empty string there.
    if (ACount < 0)
        return String();
    // A start below 1 is moved to 1 without shortening the count, so start -5 and count 2 on "abc"
    // give "ab". The arithmetic is done in 64 bits so that a start or count near the int32 limits
    // cannot overflow.
    const int64_t start = std::max<int64_t>(AStart, 1);
    const auto length = static_cast<int64_t>(AText.size());
    // Also catches the empty text, since start is at least 1 here. Without this test substr would
    // throw for a start beyond the end.
    if (start > length)
        return String();
    // Clips the count to what is left from start on. For "hello" with start 4 and count 10, 5 - 4
    // + 1 = 2 units remain and the result is "lo". The two-argument forms rely on this when they
    // pass ToTheEnd.
    const int64_t count = std::min<int64_t>(ACount, length - start + 1);
    return String(AText.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

// Gives the 1-based position of the last match that begins at or before AStart, or 0 when there is
// none.
int64_t CVNReversePos(std::u16string_view ASubstring, std::u16string_view AText, int64_t AStart)
{
    if (AStart < 0)
        return 0;
    const auto length = static_cast<int64_t>(AText.size());
    // A start of 0 or one beyond the text both mean searching from the end, so from lies between 0
    // and length and is 0 only for an empty text.
    const int64_t from = AStart == 0 || AStart > length ? length : AStart;
    // An empty substring matches at the starting position itself, which is 0 for an empty text.
    // ForwardPos differs: it returns 0 for every empty substring.
    if (ASubstring.empty())
        return from;
    // With an empty text, from - 1 would be -1 and turn into a huge size_t in the call below.
    if (from == 0)
        return 0;
    // rfind limits where a match begins, not where it ends. Looking for "abc" in "abcabc", AStart
    // 4 allows offset 3 and gives 4, although the match runs on to unit 6; AStart 3 allows offsets
    // up to 2 and gives 1.
    const size_t found = AText.rfind(ASubstring, static_cast<size_t>(from - 1));
    return found == std::u16string_view::npos ? 0 : static_cast<int64_t>(found) + 1;
}

namespace {

// The noreturn mark lets CVNBase64Decode end in its catch block without a return value.
[[noreturn]] void RaiseInvalidBase64() { throw ECVNExecutionException(u"Invalid Base64 text"); }

// The padding sign '=' is not accepted here; CVNBase64Decode tests for it first, because it is
// valid only at the end.
bool IsBase64Char(char16_t AChar)
{
    return (AChar >= u'A' && AChar <= u'Z') || (AChar >= u'a' && AChar <= u'z') || (AChar >= u'0' && AChar <= u'9') ||
           AChar == u'+' || AChar == u'/';
}

} // namespace

// Normalizes the text before handing it to Base64DecodeText: blanks are dropped, the alphabet and
// the padding are checked, and absent padding is filled in. Each rejection ends in the same
// ECVNExecutionException.
String CVNBase64Decode(std::u16string_view AText)
{
    String text;
    text.reserve(AText.size());
    size_t padding = 0;
    for (const char16_t c : AText) {
        // Blanks and line breaks may stand anywhere, even between padding signs. They are not
        // copied, so they do not count in the length checks below.
        if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n')
            continue;
        if (c == u'=') {
            ++padding;
        } else if (!IsBase64Char(c) || padding > 0) {
            RaiseInvalidBase64(); // a character outside the alphabet, or data after the padding
        }
        // Padding signs are appended as well, so text.size() below covers data and padding
        // together. Given padding must therefore complete its group exactly: "QQ==" passes, while
        // "QQ=" has size 3 and is rejected rather than completed.
        text += c;
    }
    // Missing padding is supplied; a group of one character holds no whole byte.
    if (padding > 2 || (padding > 0 && text.size() % 4 != 0))
        RaiseInvalidBase64();
    // Any padded text that gets this far has a size divisible by 4, so this test and the next one
    // concern unpadded text only. Five characters, for example, leave one over and are rejected.
    if (text.size() % 4 == 1)
        RaiseInvalidBase64();
    // The remainder is 2 or 3 here: six characters receive two signs and seven receive one, making
    // eight in both cases.
    if (text.size() % 4 != 0)
        text.append(4 - text.size() % 4, u'=');
    // A conversion error from the decoder is replaced by the same exception the checks above
    // raise, so callers see one kind of error for bad input. Other exceptions pass through.
    try {
        return Base64DecodeText(text);
    } catch (const EConvertError&) {
        RaiseInvalidBase64();
    }
}

namespace {

// ---- Copy -----------------------------------------------------------------------------------------------------------

// Positions and counts of the string forms use their low 32 bits.
int32_t Low32(int64_t AValue) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(AValue))); }

// Serves as the count when the caller gave none; CVNCopyString cuts it down to the units that
// remain.
constexpr int32_t ToTheEnd = std::numeric_limits<int32_t>::max();

// Changes only a to z, whose capitals lie 32 code units lower. Accented and other letters stay as
// they are, and the length does not change.
String UpperCaseASCII(std::u16string_view AText)
{
    String result(AText);
    for (char16_t& c : result)
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - 32);
    return result;
}

// The counterpart of UpperCaseASCII: only A to Z are changed, by adding 32.
String LowerCaseASCII(std::u16string_view AText)
{
    String result(AText);
    for (char16_t& c : result)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    return result;
}

// The first differing code units' difference, else the difference of the lengths.
int64_t CompareCodeUnits(std::u16string_view A, std::u16string_view B)
{
    const size_t count = std::min(A.size(), B.size());
    // The result is the size of the difference, not just -1, 0 or 1. Both units are widened to a
    // signed type before subtracting so that it can be negative: "a" against "d" gives -3.
    for (size_t i = 0; i < count; ++i)
        if (A[i] != B[i])
            return static_cast<int64_t>(A[i]) - static_cast<int64_t>(B[i]);
    // Reached when one text is a prefix of the other, so the shorter one sorts first: "a" against
    // "abc" gives -2, and equal texts give 0.
    return static_cast<int64_t>(A.size()) - static_cast<int64_t>(B.size());
}

// Gives the 1-based position of the first match that begins at or after AStart, or 0. A start
// below 1 finds nothing; it is not moved up to 1 as in CVNCopyString.
int64_t ForwardPos(std::u16string_view ASubstring, std::u16string_view AText, int64_t AStart)
{
    if (ASubstring.empty() || AText.empty() || AStart < 1)
        return 0;
    // The size test must come first, because the unsigned subtraction after it would wrap for a
    // longer substring. The second test drops starts with too little text left: for "cd" in
    // "abcde" the last possible offset is 5 - 2 = 3, so AStart may be at most 4.
    if (ASubstring.size() > AText.size() || AStart - 1 > static_cast<int64_t>(AText.size() - ASubstring.size()))
        return 0;
    const size_t found = AText.find(ASubstring, static_cast<size_t>(AStart - 1));
    return found == std::u16string_view::npos ? 0 : static_cast<int64_t>(found) + 1;
}

// ADigits is a minimum width, not an exact one: shorter numbers get leading zeros, longer ones are
// never cut.
String HexText(uint64_t AValue, int64_t ADigits)
{
    static const char16_t digits[] = u"0123456789ABCDEF";
    // Sixteen places hold any 64-bit value at four bits per digit.
    char16_t buffer[16];
    int count = 0;
    // Fills the buffer from its right end, lowest digit first. For 255 an F goes to index 15 and
    // another to 14, leaving count at 2. Testing after the body makes zero yield one digit, "0",
    // and the unsigned shift brings in zero bits, so the loop ends after at most 16 rounds.
    do {
        buffer[15 - count++] = digits[AValue & 15];
        AValue >>= 4;
    } while (AValue != 0);
    // A negative width becomes 0 and simply adds no zeros. The upper limit bounds the length of
    // the text a script can ask for.
    const int64_t width = std::clamp<int64_t>(ADigits, 0, CVNMaxHexDigits);
    String result;
    if (width > count)
        result.assign(static_cast<size_t>(width - count), u'0');
    // The digits occupy the last count places of the buffer. For 255 with a width of 4, two zeros
    // are already in result and "FF" follows, giving "00FF".
    result.append(buffer + 16 - count, buffer + 16);
    return result;
}

} // namespace

void TCVNCopyStringInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    // The buffer is passed to ReadString and must live as long as the returned reference, which
    // may refer to it. The other string built-ins follow the same pattern.
    String buffer;
    WriteString(target, ReadString(AContext, 0, buffer));
    End(AContext);
}

void TCVNCopyStringTwoArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    String buffer;
    const String& text = ReadString(AContext, 0, buffer);
    // Low32 drops the upper half of the position, so 4294967297 (2^32 + 1) acts as position 1.
    WriteString(target, CVNCopyString(text, Low32(ReadInteger(AContext, 1)), ToTheEnd));
    End(AContext);
}

void TCVNCopyStringThreeArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    String buffer;
    const String& text = ReadString(AContext, 0, buffer);
    // Read into a local first so that argument 1 is always read before argument 2; C++ leaves the
    // order of reads inside one call's argument list open.
    const int32_t start = Low32(ReadInteger(AContext, 1));
    WriteString(target, CVNCopyString(text, start, Low32(ReadInteger(AContext, 2))));
    End(AContext);
}

void TCVNCopyArrayInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    // -1 is passed for both the index and the count that this form does not have.
    WriteArray(target, Argument(AContext, 0).CopyArray(-1, -1));
    End(AContext);
}

void TCVNCopyArrayTwoArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    // Unlike the string forms, the array forms pass the index with all its 64 bits, without Low32.
    WriteArray(target, Argument(AContext, 0).CopyArray(ReadInteger(AContext, 1), -1));
    End(AContext);
}

void TCVNCopyArrayThreeArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    // The index is read before the count, for the same reason as in the string form. The count
    // alone goes through CVNElementCount.
    const int64_t index = ReadInteger(AContext, 1);
    WriteArray(target, Argument(AContext, 0).CopyArray(index, CVNElementCount(ReadInteger(AContext, 2))));
    End(AContext);
}

// Variants: an Array takes the array form, anything else the string form (an undefined value fails its read).
void TCVNCopyVariantInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const TCVNValue& source = Argument(AContext, 0);
    if (source.GetType() == evtArray) {
        WriteArray(target, source.CopyArray(-1, -1));
    } else {
        String buffer;
        WriteString(target, ReadString(AContext, 0, buffer));
    }
    End(AContext);
}

void TCVNCopyVariantTwoArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const TCVNValue& source = Argument(AContext, 0);
    // The type decides how argument 1 is treated as well: a full 64-bit index for an array, the
    // low 32 bits as a 1-based position for text.
    if (source.GetType() == evtArray) {
        WriteArray(target, source.CopyArray(ReadInteger(AContext, 1), -1));
    } else {
        String buffer;
        const String& text = ReadString(AContext, 0, buffer);
        WriteString(target, CVNCopyString(text, Low32(ReadInteger(AContext, 1)), ToTheEnd));
    }
    End(AContext);
}

void TCVNCopyVariantThreeArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const TCVNValue& source = Argument(AContext, 0);
    if (source.GetType() == evtArray) {
        // Both branches read argument 1 before argument 2, so the order does not depend on the
        // type of the source.
        const int64_t index = ReadInteger(AContext, 1);
        WriteArray(target, source.CopyArray(index, CVNElementCount(ReadInteger(AContext, 2))));
    } else {
        String buffer;
        const String& text = ReadString(AContext, 0, buffer);
        const int32_t start = Low32(ReadInteger(AContext, 1));
        WriteString(target, CVNCopyString(text, start, Low32(ReadInteger(AContext, 2))));
    }
    End(AContext);
}

// ---- Length ---------------------------------------------------------------------------------------------------------

void TCVNStringLengthInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteInteger(target, Argument(AContext, 0).GetStringLength());
    End(AContext);
}

void TCVNArrayLengthInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteInteger(target, Argument(AContext, 0).GetArrayLength());
    End(AContext);
}

void TCVNVariantLengthInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const TCVNValue& value = Argument(AContext, 0);
    // Every type other than Array is left to GetStringLength, so that call decides what happens to
    // a value that is not text.
    WriteInteger(target, value.GetType() == evtArray ? value.GetArrayLength() : value.GetStringLength());
    End(AContext);
}

// ---- Pos and RPos ---------------------------------------------------------------------------------------------------

void TCVNPosInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    // Two buffers are needed because both references are in use at once; with a shared one the
    // second read could overwrite the first text.
    String subBuffer, textBuffer;
    const String& sub = ReadString(AContext, 0, subBuffer);
    const String& text = ReadString(AContext, 1, textBuffer);
    WriteInteger(target, ForwardPos(sub, text, 1));
    End(AContext);
}

void TCVNPosThreeArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    String subBuffer, textBuffer;
    const String& sub = ReadString(AContext, 0, subBuffer);
    const String& text = ReadString(AContext, 1, textBuffer);
    // The start is passed with all 64 bits, so a huge value finds nothing instead of wrapping to a
    // small position. Zero and negative starts give 0.
    WriteInteger(target, ForwardPos(sub, text, ReadInteger(AContext, 2)));
    End(AContext);
}

void TCVNRPosInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    String subBuffer, textBuffer;
    const String& sub = ReadString(AContext, 0, subBuffer);
    const String& text = ReadString(AContext, 1, textBuffer);
    // A start of 0 makes CVNReversePos search from the end of the text.
    WriteInteger(target, CVNReversePos(sub, text, 0));
    End(AContext);
}

void TCVNRPosThreeArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    String subBuffer, textBuffer;
    const String& sub = ReadString(AContext, 0, subBuffer);
    const String& text = ReadString(AContext, 1, textBuffer);
    // An explicit 0 therefore acts like the two-argument form, while a negative start gives 0.
    WriteInteger(target, CVNReversePos(sub, text, ReadInteger(AContext, 2)));
    End(AContext);
}

// ---- Split and Join -------------------------------------------------------------------------------------------------

void TCVNSplitInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    String buffer;
    WriteArray(target, TCVNValue::SplitArray(ReadString(AContext, 0, buffer), u"", 0));
    End(AContext);
}

void TCVNSplitTwoArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    String textBuffer, separatorBuffer;
    const String& text = ReadString(AContext, 0, textBuffer);
    const String& separator = ReadString(AContext, 1, separatorBuffer);
    // Without a third argument the largest 32-bit value is passed in its place; the three-argument
    // form passes the script's value on unchanged.
    WriteArray(target, TCVNValue::SplitArray(text, separator, std::numeric_limits<int32_t>::max()));
    End(AContext);
}

void TCVNSplitThreeArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    String textBuffer, separatorBuffer;
    const String& text = ReadString(AContext, 0, textBuffer);
    const String& separator = ReadString(AContext, 1, separatorBuffer);
    WriteArray(target, TCVNValue::SplitArray(text, separator, ReadInteger(AContext, 2)));
    End(AContext);
}

void TCVNJoinInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteString(target, Argument(AContext, 0).JoinArray(u""));
    End(AContext);
}

void TCVNJoinTwoArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    String buffer;
    // The separator is read before the array is touched, so a failing read leaves before any
    // joining is done.
    const String& separator = ReadString(AContext, 1, buffer);
    WriteString(target, Argument(AContext, 0).JoinArray(separator));
    End(AContext);
}

// ---- Case and comparison --------------------------------------------------------------------------------------------

#define CVN_TEXT_FUNCTION(NAME, WRITE, EXPRESSION)                                                                     \
    void NAME::Execute(TCVNExecutionContextBase& AContext) const                                                       \
    {                                                                                                                  \
        TCVNValueRef target;                                                                                           \
        Begin(AContext, target);                                                                                       \
        String buffer;                                                                                                 \
        const String& s = ReadString(AContext, 0, buffer);                                                             \
        WRITE(target, EXPRESSION);                                                                                     \
        End(AContext);                                                                                                 \
    }

// Each line expands to a complete Execute in which s is the text of argument 0. The last one
// writes that text back unchanged.
CVN_TEXT_FUNCTION(TCVNUpperCaseInstruction, WriteString, UpperCaseASCII(s))
CVN_TEXT_FUNCTION(TCVNLowerCaseInstruction, WriteString, LowerCaseASCII(s))
CVN_TEXT_FUNCTION(TCVNLocaleUpperCaseInstruction, WriteString, LocaleUpperCase(s))
CVN_TEXT_FUNCTION(TCVNLocaleLowerCaseInstruction, WriteString, LocaleLowerCase(s))
CVN_TEXT_FUNCTION(TCVNLookupPropertyNameInstruction, WriteString, std::u16string_view(s))

#undef CVN_TEXT_FUNCTION

#define CVN_COMPARE_FUNCTION(NAME, WRITE, EXPRESSION)                                                                  \
    void NAME::Execute(TCVNExecutionContextBase& AContext) const                                                       \
    {                                                                                                                  \
        TCVNValueRef target;                                                                                           \
        Begin(AContext, target);                                                                                       \
        String bufferA, bufferB;                                                                                       \
        const String& a = ReadString(AContext, 0, bufferA);                                                            \
        const String& b = ReadString(AContext, 1, bufferB);                                                            \
        WRITE(target, EXPRESSION);                                                                                     \
        End(AContext);                                                                                                 \
    }

CVN_COMPARE_FUNCTION(TCVNCompareStrInstruction, WriteInteger, CompareCodeUnits(a, b))
CVN_COMPARE_FUNCTION(TCVNCompareTextInstruction, WriteInteger, int64_t(CompareTextASCII(a, b)))
CVN_COMPARE_FUNCTION(TCVNLocaleCompareStrInstruction, WriteInteger, int64_t(LocaleCompareStr(a, b)))
CVN_COMPARE_FUNCTION(TCVNLocaleCompareTextInstruction, WriteInteger, int64_t(LocaleCompareText(a, b)))
CVN_COMPARE_FUNCTION(TCVNSameStrInstruction, WriteBoolean, a == b)
CVN_COMPARE_FUNCTION(TCVNSameTextInstruction, WriteBoolean, CompareTextASCII(a, b) == 0)
CVN_COMPARE_FUNCTION(TCVNLocaleSameStrInstruction, WriteBoolean, LocaleCompareStr(a, b) == 0)
CVN_COMPARE_FUNCTION(TCVNLocaleSameTextInstruction, WriteBoolean, LocaleCompareText(a, b) == 0)

#undef CVN_COMPARE_FUNCTION

// ---- Conversions ----------------------------------------------------------------------------------------------------

void TCVNChrInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    // There is no arithmetic here: the conversion from a number to a character lies in ReadChar.
    WriteChar(target, ReadChar(AContext, 0));
    End(AContext);
}

void TCVNOrdInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    // The mirror image of Chr: ReadInteger does the conversion, and its result is written as it
    // is.
    WriteInteger(target, ReadInteger(AContext, 0));
    End(AContext);
}

void TCVNIntToStrInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteString(target, IntToStr(ReadInteger(AContext, 0)));
    End(AContext);
}

void TCVNIntToHexInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const int64_t value = ReadInteger(AContext, 0);
    // The unsigned cast shows negative numbers in two's complement, so -1 becomes sixteen F
    // digits. The width is reduced to 32 bits before HexText clamps it.
    WriteString(target, HexText(static_cast<uint64_t>(value), Low32(ReadInteger(AContext, 1))));
    End(AContext);
}

void TCVNDoubleToStrInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    WriteString(target, FloatToInvariantStr(ReadDouble(AContext, 0)));
    End(AContext);
}

void TCVNDoubleToStrTwoArgumentInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    const double value = ReadDouble(AContext, 0);
    // Clamping happens in 64 bits, before the cast to int, so an oversized count becomes the
    // maximum instead of wrapping. Negative counts become 0.
    const int64_t decimals = std::clamp<int64_t>(ReadInteger(AContext, 1), 0, CVNMaxFixedDecimals);
    WriteString(target, FloatToFixedStr(value, static_cast<int>(decimals)));
    End(AContext);
}

void TCVNStrToIntInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    String buffer;
    const String& text = ReadString(AContext, 0, buffer);
    int64_t value = 0;
    // Needs no initial value: the handler below always throws, so valid is read only after
    // TryParseInteger has returned.
    bool valid;
    try {
        valid = TryParseInteger(text, value);
    } catch (const EConvertError&) {
        // Digits beyond the Int64 range: the conversion error in the virtual machine's own words.
        throw EConvertError(FormatMessageParams(u"'%s' is not a valid integer value", {text}));
    }
    // Text that is not a number raises ECVNExecutionException, whereas the range error above stays
    // an EConvertError. Code that catches these must tell the two types apart.
    if (!valid)
        throw ECVNExecutionException(FormatMessageParams(u"Invalid integer value (%s)", {text}));
    WriteInteger(target, value);
    End(AContext);
}

void TCVNStrToDoubleInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    String buffer;
    const String& text = ReadString(AContext, 0, buffer);
    double value = 0;
    // Unlike StrToInt there is no handler here, so an exception thrown by TryParseFloat itself
    // would pass through unchanged.
    if (!TryParseFloat(text, value))
        throw ECVNExecutionException(FormatMessageParams(u"Invalid floating-point value (%s)", {text}));
    WriteDouble(target, value);
    End(AContext);
}

void TCVNBase64EncodeInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    String buffer;
    WriteString(target, Base64EncodeText(ReadString(AContext, 0, buffer)));
    End(AContext);
}

void TCVNBase64DecodeInstruction::Execute(TCVNExecutionContextBase& AContext) const
{
    TCVNValueRef target;
    Begin(AContext, target);
    String buffer;
    // Accepts blanks and absent padding, since the text goes through CVNBase64Decode and not
    // straight to Base64DecodeText.
    WriteString(target, CVNBase64Decode(ReadString(AContext, 0, buffer)));
    End(AContext);
}
