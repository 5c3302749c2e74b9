// The ordinal text comparisons of the String comparison families.
#include "vm/cvncomparekit.h"

bool CVNSameTexts(const TCVNValue& ALeft, const TCVNValue& ARight)
{
    String leftBuffer, rightBuffer;
    const String& left = ALeft.TextOf(leftBuffer);
    const String& right = ARight.TextOf(rightBuffer);
    return left == right;
}

int CVNCompareTexts(const TCVNValue& ALeft, const TCVNValue& ARight)
{
    String leftBuffer, rightBuffer;
    const String& left = ALeft.TextOf(leftBuffer);
    const String& right = ARight.TextOf(rightBuffer);
    // char16_t is unsigned: code units compare as the numbers 0 to 65535, a proper prefix first.
    const int order = left.compare(right);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}
