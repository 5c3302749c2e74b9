// The table of short property identifiers: collects property names with their counts and gives the most used ones
// the shortest identifiers for compressed JavaScript output.
#include <algorithm>
#include <vector>

#include "foundation/cvnjson.h"

TCVNJSONPropertyIdentifiers::TCVNJSONPropertyIdentifiers() : FReader(std::make_unique<TCVNJSONReader>(dtfRaw)) {}

TCVNJSONPropertyIdentifiers::~TCVNJSONPropertyIdentifiers() = default;

void TCVNJSONPropertyIdentifiers::Add(std::u16string_view AIdentifier)
{
    auto [it, added] = FIdentifiers.try_emplace(String(AIdentifier));
    if (!added)
        ++it->second.Repeats;
}

void TCVNJSONPropertyIdentifiers::AddFromSource(String ASource)
{
    FReader->Initialize(std::move(ASource));
    AddObject();
}

// Walks one object at the reader's position. The reader refuses nesting beyond JSONMaxNesting, which bounds this
// recursion.
void TCVNJSONPropertyIdentifiers::AddObject()
{
    TCVNJSONReader& reader = *FReader;
    reader.BeginObject();
    if (!reader.EndOfObject())
        do {
            reader.Parser().ErrorIfNotToken(jtString);
            Add(LowerCase(reader.GetPropertyName()));
            reader.SkipPropertyName();
            reader.SkipPropertySeparator();
            if (reader.IsArray()) {
                reader.BeginArray();
                if (!reader.EndOfArray())
                    do {
                        if (reader.IsObject())
                            AddObject();
                        else
                            reader.SkipArrayElement(); // arrays nested directly in arrays are skipped whole
                    } while (reader.MoreArrayElements());
                reader.EndArray();
            } else if (reader.IsObject()) {
                AddObject();
            } else {
                reader.SkipPropertyValue();
            }
        } while (reader.MoreProperties());
    reader.EndObject();
}

void TCVNJSONPropertyIdentifiers::Compress()
{
    using TPending = std::pair<const String*, TNameEntry*>;
    std::vector<TPending> pending;
    for (auto& [name, entry] : FIdentifiers)
        if (entry.Identifier.empty())
            pending.emplace_back(&name, &entry);
    // Most repeated first; names of equal count in ordinal order (the map's order), so builds are reproducible.
    std::stable_sort(pending.begin(), pending.end(),
                     [](const TPending& A, const TPending& B) { return A.second->Repeats > B.second->Repeats; });
    String identifier;
    int length = 0;
    for (const auto& [name, entry] : pending) {
        do {
            IncrementIdentifier(identifier, length, false);
        } while (FCompressedIdentifiers.contains(identifier));
        entry->Identifier = identifier;
        FCompressedIdentifiers.emplace(identifier, *name);
    }
}

String TCVNJSONPropertyIdentifiers::Lookup(std::u16string_view AIdentifier) const
{
    const auto it = FIdentifiers.find(LowerCase(AIdentifier));
    if (it == FIdentifiers.end() || it->second.Identifier.empty())
        return String(AIdentifier);
    return it->second.Identifier;
}

String TCVNJSONPropertyIdentifiers::GetCompressedPropertyData() const
{
    if (FCompressedIdentifiers.empty())
        return u"null";
    TCVNJSONWriter writer(dtfRaw, 3, true);
    writer.SetQuotedPropertyNames(false);
    writer.BeginObject();
    for (const auto& [identifier, name] : FCompressedIdentifiers)
        writer.StringProperty(identifier, name);
    writer.EndObject();
    return writer.Output();
}

void TCVNJSONPropertyIdentifiers::Clear()
{
    FIdentifiers.clear();
    FCompressedIdentifiers.clear();
}
