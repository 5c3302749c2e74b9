// ISAM dataset components, common part: how text crosses into the engine (bytes of the ANSI code page, refused when
// a character does not fit) and the framework's database errors that the components raise.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cvnexception.h"
#include "foundation/cvnstring.h"

namespace osprax {

// The version text every component reports.
inline constexpr std::u16string_view OSPRAXComponentEngineVersion = u"4.50 Build 5";

// Text on its way into the engine: the bytes of the engine's ANSI code page. A character the code page cannot hold
// raises "The character U+%s cannot be stored in the code page %s" instead of becoming "?", so that no name, value
// or password changes silently on the way.
std::string ToEngineText(std::u16string_view AText);
// Engine bytes back to text.
String FromEngineText(std::string_view AText);

// The framework's database error (a plain Exception with the message).
[[noreturn]] void OSPRAXDatabaseError(const String& AMessage);
// The same with the "%s" of the format filled in order.
[[noreturn]] void OSPRAXDatabaseErrorFmt(std::u16string_view AFormat, std::initializer_list<String> AArgs);

// The item at AIndex of an owning list; "List index out of bounds (%s)" outside it.
template <class T> T& OwnedItem(const std::vector<std::unique_ptr<T>>& AItems, int AIndex)
{
    if (AIndex < 0 || static_cast<size_t>(AIndex) >= AItems.size())
        OSPRAXDatabaseErrorFmt(u"List index out of bounds (%s)", {IntToStr(AIndex)});
    return *AItems[static_cast<size_t>(AIndex)];
}

// The first item whose name (ANameOf) equals AName without regard to case; nullptr when none.
template <class T, class TNameOf>
T* FindNamedItem(const std::vector<std::unique_ptr<T>>& AItems, std::u16string_view AName, TNameOf ANameOf)
{
    for (const auto& item : AItems)
        if (SameText(ANameOf(*item), AName))
            return item.get();
    return nullptr;
}

// The same; raises AMissingFormat filled with the name when there is none.
template <class T, class TNameOf>
T& NamedItem(const std::vector<std::unique_ptr<T>>& AItems, std::u16string_view AName, TNameOf ANameOf,
             std::u16string_view AMissingFormat)
{
    T* item = FindNamedItem(AItems, AName, ANameOf);
    if (item == nullptr)
        OSPRAXDatabaseErrorFmt(AMissingFormat, {String(AName)});
    return *item;
}

} // namespace osprax
