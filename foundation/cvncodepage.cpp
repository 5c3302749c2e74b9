// Windows ANSI code pages: descriptions built once per code page, conversions by table or by per-thread ICU
// converters (a converter keeps state between calls, so one thread uses one at a time).
#include "foundation/cvncodepage.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "foundation/cvnexception.h"

namespace {

// Converts text between UTF-16 and Windows code pages. The builder fills one description per code
// page, Find stores it in a process-wide map under a lock, and conversions then read it without
// that lock. Single-byte pages are decoded through a table in the description, while multi-byte
// pages go through an ICU converter that belongs to the calling thread. An empty converter name
// marks 1252, which is encoded by the foundation's own function.
struct TConverterCloser {
    void operator()(UConverter* AConverter) const { ucnv_close(AConverter); }
};
using TConverterPtr = std::unique_ptr<UConverter, TConverterCloser>;

// Returns null instead of raising, so that the builder can try one name after another. The
// substitute is set here so that characters a page cannot hold come out as "?" and not as the
// converter's own choice.
TConverterPtr OpenConverter(const std::string& AName)
{
    UErrorCode error = U_ZERO_ERROR;
    TConverterPtr converter(ucnv_open(AName.c_str(), &error));
    if (U_FAILURE(error))
        return nullptr;
    error = U_ZERO_ERROR;
    ucnv_setSubstChars(converter.get(), "?", 1, &error);
    return converter;
}

[[noreturn]] void RaiseUnsupported(uint32_t ACodePage)
{
    throw Exception(u"The code page %s is not supported", {IntToStr(ACodePage)});
}

// ICU works on 32-bit lengths; a longer text is refused rather than cut.
int32_t CheckedLength(size_t ALength, size_t AFactor)
{
    // AFactor is how many output units the caller reserves per input unit, and the 4 covers the
    // extra units it adds. With a factor of 4 the longest text is 536870910 units, whose buffer of
    // 2147483644 still fits 32 bits.
    if (ALength > static_cast<size_t>(INT32_MAX - 4) / AFactor)
        throw Exception(String(u"The text is too long to convert"));
    return static_cast<int32_t>(ALength);
}

// The converters of one thread, by converter name.
UConverter* ThreadConverter(const std::string& AName)
{
    // Each thread opens and owns its converters, so no lock is needed, and they are closed when
    // the thread ends.
    thread_local std::unordered_map<std::string, TConverterPtr> converters;
    auto it = converters.find(AName);
    if (it == converters.end()) {
        TConverterPtr converter = OpenConverter(AName);
        if (converter == nullptr)
            throw Exception(u"The code page converter %s cannot be opened", {ASCIIToString(AName)});
        it = converters.emplace(AName, std::move(converter)).first;
    }
    // Whatever the last conversion left behind, the caller gets a converter in its initial state.
    ucnv_reset(it->second.get());
    return it->second.get();
}

std::mutex CodePagesLock;

// Call with CodePagesLock held. Entries are not removed, which keeps the references handed out by
// Find valid.
std::map<uint32_t, std::unique_ptr<TCVNCodePage>>& CodePages()
{
    static std::map<uint32_t, std::unique_ptr<TCVNCodePage>> pages;
    return pages;
}

} // namespace

// Builds the description of one code page (a friend of TCVNCodePage).
struct TCVNCodePageBuilder {
    static std::unique_ptr<TCVNCodePage> Build(uint32_t ACodePage)
    {
        // The constructor is private, so std::make_unique could not call it; this friend can.
        std::unique_ptr<TCVNCodePage> page(new TCVNCodePage());
        page->FNumber = ACodePage;
        // 1252 opens no converter. The name stays empty, FSingleByte keeps its default of true and
        // no byte is a lead byte.
        if (ACodePage == 1252) {
            for (int b = 0; b < 256; ++b) {
                const char c = static_cast<char>(b);
                page->FToUnicode[b] = AnsiToString(std::string_view(&c, 1))[0];
            }
            return page;
        }
        if (ACodePage == 0)
            RaiseUnsupported(ACodePage);
        const std::string number = std::to_string(ACodePage);
        // The first name that opens is kept, since ThreadConverter opens it again later for each
        // thread. For 932 the order is windows-932, ibm-932, cp932.
        const std::vector<std::string> names = ACodePage == 65001
                                                   ? std::vector<std::string>{"UTF-8"}
                                                   : std::vector<std::string>{"windows-" + number, "ibm-" + number,
                                                                              "cp" + number};
        TConverterPtr converter;
        for (const std::string& name : names) {
            converter = OpenConverter(name);
            if (converter != nullptr) {
                page->FConverterName = name;
                break;
            }
        }
        if (converter == nullptr)
            RaiseUnsupported(ACodePage);
        page->FSingleByte = ucnv_getMaxCharSize(converter.get()) == 1;
        if (ACodePage == 65001) {
            // In UTF-8, 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 would
            // pass U+10FFFF.
            for (int b = 0xC2; b <= 0xF4; ++b)
                page->FLeadByte[b] = true;
        } else if (!page->FSingleByte) {
            UBool starters[256] = {};
            UErrorCode error = U_ZERO_ERROR;
            ucnv_getStarters(converter.get(), starters, &error);
            for (int b = 0x80; b < 256 && U_SUCCESS(error); ++b)
                page->FLeadByte[b] = starters[b] != 0;
        }
        for (int b = 0; b < 256; ++b) {
            page->FToUnicode[b] = 0xFFFD;
            if (page->FLeadByte[b])
                continue;
            const char c = static_cast<char>(b);
            UChar out[4];
            UErrorCode error = U_ZERO_ERROR;
            ucnv_reset(converter.get());
            const int32_t n = ucnv_toUChars(converter.get(), out, 4, &c, 1, &error);
            // Only a byte that decodes alone to exactly one UTF-16 unit gets an entry; the others
            // keep U+FFFD.
            if (U_SUCCESS(error) && n == 1)
                page->FToUnicode[b] = out[0];
        }
        if (page->FSingleByte) {
            // Sorted characters with their bytes; where two bytes give one character the lower byte wins.
            std::vector<int> order(256);
            std::iota(order.begin(), order.end(), 0);
            // A stable sort leaves equal characters in byte order, so the lower byte is met first
            // below.
            std::stable_sort(order.begin(), order.end(),
                             [&](int A, int B) { return page->FToUnicode[A] < page->FToUnicode[B]; });
            for (int b : order) {
                const char16_t c = page->FToUnicode[b];
                // Undefined bytes get no way back from Unicode. Equal characters are neighbours
                // after the sort, so comparing with the last key finds every repeat.
                if (c == 0xFFFD || (!page->FFromUnicodeKeys.empty() && page->FFromUnicodeKeys.back() == c))
                    continue;
                page->FFromUnicodeKeys.push_back(c);
                page->FFromUnicodeBytes.push_back(static_cast<char>(b));
            }
        }
        return page;
    }
};

const TCVNCodePage& TCVNCodePage::Find(uint32_t ACodePage)
{
    // Held during the build too, so two threads asking for the same new page build it once. When
    // Build raises, nothing has been stored and a later call tries again.
    std::lock_guard<std::mutex> guard(CodePagesLock);
    auto& pages = CodePages();
    auto it = pages.find(ACodePage);
    if (it == pages.end())
        it = pages.emplace(ACodePage, TCVNCodePageBuilder::Build(ACodePage)).first;
    return *it->second;
}

bool TCVNCodePage::IsSupported(uint32_t ACodePage)
{
    try {
        // The test is a real look-up: a supported page is built and stored by it, while an
        // unsupported one is tried anew on each call.
        Find(ACodePage);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

int TCVNCodePage::CharToByte(char16_t AChar) const
{
    if (FConverterName.empty()) {
        const std::string bytes = StringToAnsi(std::u16string_view(&AChar, 1));
        // A "?" in the result stands for a character without a byte, unless "?" itself was asked
        // for.
        return bytes.size() == 1 && (bytes[0] != '?' || AChar == u'?') ? static_cast<uint8_t>(bytes[0]) : -1;
    }
    if (!FSingleByte)
        return AChar < 0x80 ? static_cast<int>(AChar) : -1;
    // The binary search relies on the builder's ascending keys; a key and its byte share one
    // index.
    const auto it = std::lower_bound(FFromUnicodeKeys.begin(), FFromUnicodeKeys.end(), AChar);
    if (it == FFromUnicodeKeys.end() || *it != AChar)
        return -1;
    // Without the cast, byte 0xFF in a signed char would be returned as -1, the answer for "no
    // byte".
    return static_cast<uint8_t>(FFromUnicodeBytes[static_cast<size_t>(it - FFromUnicodeKeys.begin())]);
}

String TCVNCodePage::ToString(std::string_view AText) const
{
    String result;
    ToString(AText, result);
    return result;
}

void TCVNCodePage::ToString(std::string_view AText, String& AResult) const
{
    AResult.clear();
    // One byte gives one unit here, so the table is enough. This covers 1252 as well.
    if (FSingleByte) {
        AResult.reserve(AText.size());
        for (char c : AText)
            AResult.push_back(FToUnicode[static_cast<uint8_t>(c)]);
        return;
    }
    if (AText.empty())
        return;
    // Sized generously up front and cut to the real length at the end: 10 bytes reserve 22 units.
    AResult.resize(static_cast<size_t>(CheckedLength(AText.size(), 2)) * 2 + 2);
    UErrorCode error = U_ZERO_ERROR;
    const int32_t n =
        ucnv_toUChars(ThreadConverter(FConverterName), reinterpret_cast<UChar*>(AResult.data()),
                      static_cast<int32_t>(AResult.size()), AText.data(), static_cast<int32_t>(AText.size()), &error);
    if (U_FAILURE(error))
        throw Exception(u"Cannot convert text from the code page %s", {IntToStr(FNumber)});
    AResult.resize(static_cast<size_t>(n));
}

std::string TCVNCodePage::FromString(std::u16string_view AText) const
{
    // 1252 has no reverse tables, so the whole text goes to the foundation's function.
    if (FConverterName.empty())
        return StringToAnsi(AText);
    std::string result;
    if (FSingleByte) {
        result.reserve(AText.size());
        for (char16_t c : AText) {
            // The halves of a surrogate pair are looked up separately, so a character above U+FFFF
            // becomes two "?".
            const int b = CharToByte(c);
            result.push_back(b < 0 ? '?' : static_cast<char>(b));
        }
        return result;
    }
    if (AText.empty())
        return result;
    // A UTF-16 unit gives at most three bytes in any multi-byte code page (four for a surrogate pair).
    result.resize(static_cast<size_t>(CheckedLength(AText.size(), 4)) * 4 + 4);
    UErrorCode error = U_ZERO_ERROR;
    const int32_t n =
        ucnv_fromUChars(ThreadConverter(FConverterName), result.data(), static_cast<int32_t>(result.size()),
                        reinterpret_cast<const UChar*>(AText.data()), static_cast<int32_t>(AText.size()), &error);
    if (U_FAILURE(error))
        throw Exception(u"Cannot convert text to the code page %s", {IntToStr(FNumber)});
    result.resize(static_cast<size_t>(n));
    return result;
}

// Each call passes through Find and its lock; for many texts, keep the reference from Find and
// convert with that.
String CodePageToString(std::string_view AText, uint32_t ACodePage)
{
    return TCVNCodePage::Find(ACodePage).ToString(AText);
}

std::string StringToCodePage(std::u16string_view AText, uint32_t ACodePage)
{
    return TCVNCodePage::Find(ACodePage).FromString(AText);
}
