#include <gtest/gtest.h>

#include "foundation/cvnlocaletext.h"

namespace {

// Restores the process's default locale after each case.
class CVNLocaleText : public ::testing::Test {
protected:
    void TearDown() override { SetTextLocale(""); }
};

// Under the C and POSIX locales ignoring case must still ignore case (ICU's POSIX collation alone does not), and
// the case-sensitive order must stay a real order.
TEST_F(CVNLocaleText, CompareTextIgnoresCaseInEveryLocale)
{
    for (const char* locale : {"C", "POSIX", "en_US_POSIX", "c", "en_US", "de_DE", ""}) {
        SCOPED_TRACE(locale);
        SetTextLocale(locale);
        EXPECT_EQ(LocaleCompareText(u"ab", u"AB"), 0);
        EXPECT_EQ(LocaleCompareText(u"Straße", u"STRAßE"), 0);
        EXPECT_EQ(LocaleCompareText(u"abc", u"ABD"), -1);
        EXPECT_EQ(LocaleCompareText(u"b", u"A"), 1);
        EXPECT_NE(LocaleCompareStr(u"ab", u"AB"), 0);
        EXPECT_EQ(LocaleCompareStr(u"ab", u"ab"), 0);
        EXPECT_EQ(LocaleCompareStr(u"a", u"b"), -1);
        // Accents still count when case does not.
        EXPECT_NE(LocaleCompareText(u"é", u"E"), 0);
    }
}

} // namespace
