// Fuzz target: the text decoders that take outside input (UTF-8, JavaScript escapes, Base64, numbers).
#include <cstddef>
#include <cstdint>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"
#include "foundation/cvntime.h"

// Runs each decoder in turn on the same text. Where a try block stands, EConvertError is an
// accepted refusal and the next decoder still runs; any other exception leaves the function and
// fails the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const std::string_view bytes(reinterpret_cast<const char*>(AData), ASize);
    const String text = UTF8ToString(bytes);
    (void)StringToUTF8(text);
    try {
        (void)UnescapeJSString(text);
    } catch (const EConvertError&) {
    }
    try {
        (void)Base64DecodeBytes(text);
    } catch (const EConvertError&) {
    }
    try {
        int64_t i;
        (void)TryParseInteger(text, i);
    } catch (const EConvertError&) {
    }
    // The calls from here on have no try block, so any exception from them is a fault.
    double d;
    (void)TryParseFloat(text, d);
    Currency c;
    (void)TryParseCurrency(text, c);
    (void)MatchesWildcard(text, text.substr(0, text.size() / 2), u'\\', false);
    return 0;
}
