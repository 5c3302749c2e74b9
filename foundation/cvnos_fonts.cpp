// The generic family of an installed font, from fontconfig's configuration.
#include <fontconfig/fontconfig.h>

#include <array>
#include <string_view>

#include "foundation/cvnos.h"

namespace {

// Finds which generic family stands behind an installed font, by asking fontconfig twice. The name
// is first matched against the installed fonts, and a match that doesn't list that name counts as
// not installed. Fixed spacing then answers at once; otherwise the matched font's families go
// through the configuration's substitution and the first generic name found wins. An empty String
// means no answer.
constexpr std::array<std::string_view, 5> GenericFamilies = {"sans-serif", "serif", "monospace", "cursive",
                                                             "fantasy"};

// Sole owner of a pattern, so the early returns below free it. Copying is deleted because two
// owners would destroy the same pattern twice.
struct TPattern {
    FcPattern* FPattern;
    explicit TPattern(FcPattern* APattern) : FPattern(APattern) {}
    TPattern(const TPattern&) = delete;
    TPattern& operator=(const TPattern&) = delete;
    ~TPattern()
    {
        if (FPattern)
            FcPatternDestroy(FPattern);
    }
};

// An index past the last family gives an empty view, which ends the callers' loops. The view
// points into the pattern and must not outlive it.
std::string_view FamilyAt(FcPattern* APattern, int AIndex)
{
    FcChar8* value = nullptr;
    if (FcPatternGetString(APattern, FC_FAMILY, AIndex, &value) != FcResultMatch)
        return {};
    return reinterpret_cast<const char*>(value);
}

} // namespace

String GetFontGenericFamily(std::u16string_view AFamilyName)
{
    const std::string name = StringToUTF8(AFamilyName);
    // c_str() would cut the name at an embedded NUL and ask for a different family.
    if (name.empty() || name.find('\0') != std::string::npos)
        return String();
    for (std::string_view generic : GenericFamilies) {
        if (SameTextASCII(name, generic))
            return String(); // a generic name is no installed family
    }
    FcConfig* config = FcConfigGetCurrent();
    if (!config)
        return String();

    // The best installed match for the name: the family is installed when the matched font carries its name.
    TPattern request(FcPatternCreate());
    FcPatternAddString(request.FPattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(config, request.FPattern, FcMatchPattern);
    FcDefaultSubstitute(request.FPattern);
    FcResult result = FcResultNoMatch;
    // fontconfig answers with the nearest font even for an unknown name, hence the name check
    // below.
    TPattern match(FcFontMatch(config, request.FPattern, &result));
    if (!match.FPattern)
        return String();
    bool installed = false;
    for (int i = 0; !FamilyAt(match.FPattern, i).empty(); ++i)
        installed = installed || SameTextASCII(FamilyAt(match.FPattern, i), name);
    if (!installed)
        return String();

    int spacing = FC_PROPORTIONAL;
    // FC_DUAL and the wider-ranking mono and charcell values count as monospace.
    if (FcPatternGetInteger(match.FPattern, FC_SPACING, 0, &spacing) == FcResultMatch && spacing >= FC_DUAL)
        return u"monospace";

    // Otherwise the first generic family that the configuration's substitution puts after the font's own families.
    TPattern families(FcPatternCreate());
    for (int i = 0; !FamilyAt(match.FPattern, i).empty(); ++i)
        FcPatternAddString(families.FPattern, FC_FAMILY,
                           reinterpret_cast<const FcChar8*>(std::string(FamilyAt(match.FPattern, i)).c_str()));
    FcConfigSubstitute(config, families.FPattern, FcMatchPattern);
    // With the families "Foo", "serif", "sans-serif" the answer is "serif".
    for (int i = 0; !FamilyAt(families.FPattern, i).empty(); ++i) {
        const std::string_view family = FamilyAt(families.FPattern, i);
        for (std::string_view generic : GenericFamilies) {
            if (SameTextASCII(family, generic))
                return ASCIIToString(generic);
        }
    }
    return String();
}
