// Secret property names, the mask, masking of connection-string secrets and restoring stored secrets from the mask.
#include "foundation/cvnsecret.h"

#include <optional>
#include <vector>

namespace {

// A value in quotation marks or braces may hold a connection string of its own (an OLE DB "Extended Properties"
// value, for instance): its secret pairs are masked too, to this depth. A braced literal that merely looks like a
// pair is masked as well; that errs on the safe side and still round-trips through UnmaskConnectionString.
constexpr int MaxConnectionNesting = 4;

bool ContainsText(std::u16string_view AText, std::u16string_view APart)
{
    const String text = LowerCase(AText), part = LowerCase(APart);
    return text.find(part) != String::npos;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// One "key=value" pair of a connection string: half-open ranges into the text, blanks around key and value left
// out. A segment without "=" has no value.
struct TConnectionPair {
    size_t KeyStart = 0, KeyEnd = 0;
    size_t ValueStart = 0, ValueEnd = 0;
    bool HasValue = false;
};

// Index just past a value that opens at APos and ends with AClose, where the mark doubled stands for itself; the
// end of the text when it is not closed (AClosed false).
size_t SkipEnclosed(std::u16string_view AText, size_t APos, char16_t AClose, bool& AClosed)
{
    AClosed = true;
    size_t i = APos + 1;
    while (i < AText.size()) {
        if (AText[i] == AClose) {
            if (i + 1 < AText.size() && AText[i + 1] == AClose) {
                i += 2;
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    AClosed = false;
    return AText.size();
}

char16_t ClosingMark(char16_t AOpen) { return AOpen == u'{' ? u'}' : AOpen; }
bool IsOpeningMark(char16_t c) { return c == u'{' || c == u'"' || c == u'\''; }

std::vector<TConnectionPair> SplitConnectionString(std::u16string_view AText)
{
    std::vector<TConnectionPair> pairs;
    const size_t n = AText.size();
    size_t pos = 0;
    while (pos < n) {
        TConnectionPair pair;
        size_t k = pos;
        while (k < n && AText[k] != u'=' && AText[k] != u';')
            ++k;
        pair.KeyStart = pos;
        pair.KeyEnd = k;
        while (pair.KeyStart < pair.KeyEnd && IsBlank(AText[pair.KeyStart]))
            ++pair.KeyStart;
        while (pair.KeyEnd > pair.KeyStart && IsBlank(AText[pair.KeyEnd - 1]))
            --pair.KeyEnd;
        if (k == n || AText[k] == u';') {
            pairs.push_back(pair);
            pos = k + 1;
            continue;
        }
        size_t v = k + 1;
        while (v < n && IsBlank(AText[v]))
            ++v;
        size_t e = v;
        bool closed;
        if (v < n && IsOpeningMark(AText[v]))
            e = SkipEnclosed(AText, v, ClosingMark(AText[v]), closed);
        while (e < n && AText[e] != u';')
            ++e;
        pair.HasValue = true;
        pair.ValueStart = v;
        pair.ValueEnd = e;
        while (pair.ValueEnd > pair.ValueStart && IsBlank(AText[pair.ValueEnd - 1]))
            --pair.ValueEnd;
        pairs.push_back(pair);
        pos = e + 1;
    }
    return pairs;
}

std::u16string_view KeyOf(std::u16string_view AText, const TConnectionPair& APair)
{
    return AText.substr(APair.KeyStart, APair.KeyEnd - APair.KeyStart);
}

std::u16string_view ValueOf(std::u16string_view AText, const TConnectionPair& APair)
{
    return AText.substr(APair.ValueStart, APair.ValueEnd - APair.ValueStart);
}

// The content of a value enclosed in braces or quotation marks (doubled marks undone); false for any other value.
bool Unwrap(std::u16string_view AValue, char16_t& AOpen, String& AInner)
{
    if (AValue.size() < 2 || !IsOpeningMark(AValue[0]))
        return false;
    AOpen = AValue[0];
    const char16_t close = ClosingMark(AOpen);
    bool closed;
    if (SkipEnclosed(AValue, 0, close, closed) != AValue.size() || !closed)
        return false;
    AInner.clear();
    for (size_t i = 1; i + 1 < AValue.size(); ++i) {
        AInner.push_back(AValue[i]);
        if (AValue[i] == close)
            ++i; // the second of a doubled mark
    }
    return true;
}

String Wrap(char16_t AOpen, std::u16string_view AInner)
{
    const char16_t close = ClosingMark(AOpen);
    String out(1, AOpen);
    for (char16_t c : AInner) {
        out.push_back(c);
        if (c == close)
            out.push_back(c);
    }
    out.push_back(close);
    return out;
}

// Rebuilds AText with the values of the pairs for which AReplace answers a replacement.
template <class F> String ReplaceValues(std::u16string_view AText, F AReplace)
{
    String out;
    size_t last = 0;
    for (const TConnectionPair& pair : SplitConnectionString(AText)) {
        if (!pair.HasValue)
            continue;
        if (std::optional<String> replacement = AReplace(pair)) {
            out += AText.substr(last, pair.ValueStart - last);
            out += *replacement;
            last = pair.ValueEnd;
        }
    }
    out += AText.substr(last);
    return out;
}

String MaskConnectionStringAt(std::u16string_view AText, int ADepth)
{
    return ReplaceValues(AText, [&](const TConnectionPair& APair) -> std::optional<String> {
        const std::u16string_view value = ValueOf(AText, APair);
        if (IsSecretConnectionKey(KeyOf(AText, APair)))
            return value.empty() ? std::nullopt : std::optional<String>(String(SecretMask));
        char16_t open;
        String inner;
        if (ADepth < MaxConnectionNesting && Unwrap(value, open, inner) && inner.find(u'=') != String::npos) {
            const String masked = MaskConnectionStringAt(inner, ADepth + 1);
            if (masked != inner)
                return Wrap(open, masked);
        }
        return std::nullopt;
    });
}

bool IsMaskValue(std::u16string_view AValue)
{
    char16_t open;
    String inner;
    return AValue == SecretMask || (Unwrap(AValue, open, inner) && inner == SecretMask);
}

String UnmaskConnectionStringAt(std::u16string_view AStored, std::u16string_view AIncoming, int ADepth)
{
    const std::vector<TConnectionPair> stored = SplitConnectionString(AStored);
    const auto findStored = [&](std::u16string_view AKey) -> const TConnectionPair* {
        for (const TConnectionPair& pair : stored)
            if (pair.HasValue && SameText(KeyOf(AStored, pair), AKey))
                return &pair;
        return nullptr;
    };
    return ReplaceValues(AIncoming, [&](const TConnectionPair& APair) -> std::optional<String> {
        const std::u16string_view key = KeyOf(AIncoming, APair);
        const std::u16string_view value = ValueOf(AIncoming, APair);
        const TConnectionPair* previous = findStored(key);
        if (previous == nullptr)
            return std::nullopt;
        const std::u16string_view storedValue = ValueOf(AStored, *previous);
        if (IsSecretConnectionKey(key))
            return IsMaskValue(value) ? std::optional<String>(String(storedValue)) : std::nullopt;
        char16_t open, storedOpen;
        String inner, storedInner;
        if (ADepth < MaxConnectionNesting && Unwrap(value, open, inner) && inner.find(SecretMask) != String::npos &&
            Unwrap(storedValue, storedOpen, storedInner)) {
            const String restored = UnmaskConnectionStringAt(storedInner, inner, ADepth + 1);
            if (restored != inner)
                return Wrap(open, restored);
        }
        return std::nullopt;
    });
}

} // namespace

bool IsSecretPropertyName(std::u16string_view AName)
{
    return IsSecretConnectionKey(AName) || SameText(AName, u"TablePasswords");
}

bool IsConnectionStringPropertyName(std::u16string_view AName) { return SameText(AName, u"ConnectionString"); }

bool IsSecretConnectionKey(std::u16string_view AKey) { return SameText(AKey, u"PWD") || ContainsText(AKey, u"password"); }

String MaskConnectionString(std::u16string_view AConnectionString)
{
    return MaskConnectionStringAt(AConnectionString, 0);
}

String MaskSecretProperty(std::u16string_view AName, std::u16string_view AValue)
{
    if (IsConnectionStringPropertyName(AName))
        return MaskConnectionString(AValue);
    if (IsSecretPropertyName(AName) && !AValue.empty())
        return String(SecretMask);
    return String(AValue);
}

String UnmaskSecretValue(std::u16string_view AStored, std::u16string_view AIncoming)
{
    return String(AIncoming == SecretMask ? AStored : AIncoming);
}

String UnmaskConnectionString(std::u16string_view AStored, std::u16string_view AIncoming)
{
    return UnmaskConnectionStringAt(AStored, AIncoming, 0);
}

String UnmaskSecretProperty(std::u16string_view AName, std::u16string_view AStored, std::u16string_view AIncoming)
{
    if (IsConnectionStringPropertyName(AName))
        return UnmaskConnectionString(AStored, AIncoming);
    if (IsSecretPropertyName(AName))
        return UnmaskSecretValue(AStored, AIncoming);
    return String(AIncoming);
}
