// Code pages: single-byte round trips of every ANSI code page of the locale table, double-byte lead bytes and
// characters, UTF-8, "?" for characters a page cannot hold, unknown pages, and conversions from several threads.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "foundation/cvncodepage.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnlcid.h"

// Converts between 16-bit text and byte strings in numbered code pages, both through the page
// object that Find returns and through CodePageToString and StringToCodePage. The first test takes
// its page numbers from the locale table, the others write them out. A single-byte page is walked
// through its 256 byte values, while page 932 and UTF-8 are probed with chosen characters. The
// last test has four threads convert the same text and bytes, which they share for reading without
// a lock.
TEST(CVNCodePage, EverySingleBytePageRoundTrips)
{
    std::set<uint32_t> pages;
    for (const auto& info : LocaleTable())
        if (info.AnsiCodePage != 0)
            pages.insert(info.AnsiCodePage);
    // Guards against a pass that proves nothing: with these pages absent from the table, the loop
    // below could run over few pages or none.
    ASSERT_TRUE(pages.count(1252) && pages.count(1251) && pages.count(932));
    for (uint32_t number : pages) {
        const TCVNCodePage& page = TCVNCodePage::Find(number);
        EXPECT_EQ(page.Number(), number);
        if (!page.SingleByte())
            continue;
        // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not
        // end.
        for (int b = 0; b < 256; ++b) {
            const auto byte = static_cast<uint8_t>(b);
            const char16_t c = page.ByteToChar(byte);
            EXPECT_FALSE(page.IsLeadByte(byte));
            if (c == 0xFFFD)
                continue;
            const std::string bytes(1, static_cast<char>(byte));
            EXPECT_EQ(page.ToString(bytes), String(1, c)) << number << " " << b;
            // A character held twice maps back to its lower byte, which in turn gives the same character.
            EXPECT_EQ(page.ByteToChar(static_cast<uint8_t>(page.CharToByte(c))), c) << number << " " << b;
            // The round trip starts from the character, not the byte: where two bytes stand for
            // one character, the higher byte would not come back.
            EXPECT_EQ(page.ToString(page.FromString(String(1, c))), String(1, c)) << number << " " << b;
        }
    }
}

TEST(CVNCodePage, KnownCharacters)
{
    // Windows-1252 keeps the foundation's table, undefined bytes included.
    EXPECT_EQ(CodePageToString("\x80\x81", 1252), u"\u20AC\u0081");
    EXPECT_EQ(StringToCodePage(u"\u20AC\u0416", 1252), "\x80?");
    EXPECT_EQ(CodePageToString("\xC0\xE1", 1251), u"\u0410\u0431");
    EXPECT_EQ(StringToCodePage(u"\u0410\u0431\u00E9", 1251), "\xC0\xE1?");
    EXPECT_EQ(TCVNCodePage::Find(1251).CharToByte(u'\u0416'), 0xC6);
    EXPECT_EQ(TCVNCodePage::Find(1251).CharToByte(u'\u00E9'), -1);
    EXPECT_EQ(TCVNCodePage::Find(1252).CharToByte(u'?'), '?');
    EXPECT_EQ(TCVNCodePage::Find(1252).CharToByte(u'\u0416'), -1);

    const TCVNCodePage& japanese = TCVNCodePage::Find(932);
    EXPECT_FALSE(japanese.SingleByte());
    EXPECT_TRUE(japanese.IsLeadByte(0x82));
    EXPECT_TRUE(japanese.IsLeadByte(0x93));
    EXPECT_FALSE(japanese.IsLeadByte('a'));
    EXPECT_FALSE(japanese.IsLeadByte(0xB1)); // half-width katakana is one byte
    EXPECT_EQ(japanese.ByteToChar(0xB1), u'\uFF71');
    EXPECT_EQ(japanese.ByteToChar(0x82), u'\uFFFD');
    // The literal is split because a hexadecimal escape takes as many hex digits as follow it:
    // "\xA0a" would be read as one escape.
    EXPECT_EQ(japanese.ToString("\x82\xA0" "a"), u"\u3042a");
    EXPECT_EQ(japanese.FromString(u"\u65E5\u672C"), "\x93\xFA\x96\x7B");
    EXPECT_EQ(japanese.FromString(u"\u0416\u00E9x"), "\x84\x47?x");
    EXPECT_EQ(japanese.ToString("\x82"), u"\uFFFD"); // a lead byte without its trail byte
    EXPECT_EQ(japanese.ToString(""), u"");

    const TCVNCodePage& utf8 = TCVNCodePage::Find(65001);
    EXPECT_FALSE(utf8.SingleByte());
    EXPECT_TRUE(utf8.IsLeadByte(0xC3));
    EXPECT_FALSE(utf8.IsLeadByte(0x80));
    EXPECT_EQ(utf8.ToString("\xC3\xA9\xF0\x9F\x98\x80"), u"\u00E9\U0001F600");
    EXPECT_EQ(utf8.FromString(u"\u00E9\U0001F600"), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(CVNCodePage, UnknownPagesRaise)
{
    EXPECT_THROW(TCVNCodePage::Find(12345), Exception);
    EXPECT_THROW(StringToCodePage(u"x", 0), Exception);
    EXPECT_FALSE(TCVNCodePage::IsSupported(12345));
    EXPECT_TRUE(TCVNCodePage::IsSupported(1250));
}

TEST(CVNCodePage, ThreadsConvertAtOnce)
{
    const String text = u"\u65E5\u672C\u8A9E abc \u3042\u3044\u3046";
    const std::string bytes = StringToCodePage(text, 932);
    std::vector<std::thread> threads;
    // Each thread counts in its own element, so the counters need no lock. The vector keeps its
    // size while the threads run, and it is read after the joins.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                if (StringToCodePage(text, 932) != bytes || CodePageToString(bytes, 932) != text)
                    ++failures[static_cast<size_t>(t)];
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}
