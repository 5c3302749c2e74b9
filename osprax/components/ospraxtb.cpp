// ISAM dataset components, common part: strict text conversion into the engine's code page and database errors.
#include "osprax/components/ospraxtb.h"

#include "foundation/cvncodepage.h"
#include "osprax/lib/ospraxlb.h"

namespace osprax {

std::string ToEngineText(std::u16string_view AText)
{
    const TCVNCodePage& codePage = TCVNCodePage::Find(GetAnsiCodePage());
    std::string bytes = codePage.FromString(AText);
    // A character without a form in the code page comes back as "?": find the first one that did not survive.
    if (codePage.ToString(bytes) == AText)
        return bytes;
    for (size_t i = 0; i < AText.size(); ++i) {
        size_t length = 1;
        if (i + 1 < AText.size() && AText[i] >= 0xD800 && AText[i] <= 0xDBFF && AText[i + 1] >= 0xDC00 &&
            AText[i + 1] <= 0xDFFF)
            length = 2;
        const std::u16string_view character = AText.substr(i, length);
        if (codePage.ToString(codePage.FromString(character)) != character) {
            char32_t code = character[0];
            if (length == 2)
                code = 0x10000 + ((static_cast<char32_t>(character[0]) - 0xD800) << 10) +
                       (static_cast<char32_t>(character[1]) - 0xDC00);
            String hex = Int32ToHex(static_cast<int32_t>(code));
            while (hex.size() > 4 && hex[0] == u'0')
                hex.erase(0, 1);
            OSPRAXDatabaseErrorFmt(u"The character U+%s cannot be stored in the code page %s",
                                   {hex, IntToStr(GetAnsiCodePage())});
        }
        i += length - 1;
    }
    OSPRAXDatabaseErrorFmt(u"The text cannot be stored in the code page %s", {IntToStr(GetAnsiCodePage())});
}

String FromEngineText(std::string_view AText)
{
    return TCVNCodePage::Find(GetAnsiCodePage()).ToString(AText);
}

void OSPRAXDatabaseError(const String& AMessage)
{
    throw Exception(AMessage);
}

void OSPRAXDatabaseErrorFmt(std::u16string_view AFormat, std::initializer_list<String> AArgs)
{
    throw Exception(FormatMessageParams(AFormat, TStringArray(AArgs)));
}

} // namespace osprax
