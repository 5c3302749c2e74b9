// Declaration tables: duplicate check, lookup, ordinals, suggestions, JavaScript identifier compression, escaping
// and the class registry; the code-insight record.
#include "language/syntax/cvndecltable.h"

#include <set>
#include <vector>

#include "foundation/cvnjson.h"
#include "language/app/cvnappfile.h"
#include "language/syntax/cvnexprnode.h"

namespace {

// The words JavaScript reserves, in ascending order (compared without regard to the case of A to Z).
constexpr const char16_t* JavaScriptReservedWords[] = {
    u"break",  u"case",   u"comment", u"continue", u"default", u"delete", u"do",   u"else",
    u"export", u"for",    u"function", u"if",      u"import",  u"in",     u"new",  u"return",
    u"switch", u"this",   u"typeof",  u"var",      u"void",    u"while",  u"with"};

// The cast is unchecked, so the caller must already know that the node is a declaration.
// AddSuggestions uses dynamic_cast instead and skips nodes of other kinds.
TCVNDeclarationNode* AsDeclaration(TCVNNode* ANode) { return static_cast<TCVNDeclarationNode*>(ANode); }

// A to Z lower-cased, every other character as it is.
String FoldASCII(std::u16string_view AText)
{
    String result(AText);
    // The distance between the two cases is 32: 'A' is 65 and becomes 97, 'a'. Letters outside
    // ASCII, such as an accented capital, keep their case.
    for (char16_t& c : result)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    return result;
}

} // namespace

bool TCVNDeclarationNodesTable::IsJavaScriptReservedWord(std::u16string_view AText)
{
    for (const char16_t* word : JavaScriptReservedWords)
        if (CompareTextASCII(word, AText) == 0)
            return true;
    return false;
}

std::unique_ptr<TCVNNodesTable> TCVNDeclarationNodesTable::CreateEmpty() const
{
    // Only the case sensitivity carries over; the new table holds no declarations.
    return std::make_unique<TCVNDeclarationNodesTable>(GetCaseSensitive());
}

void TCVNDeclarationNodesTable::AddDeclaration(TCVNDeclarationNode* ADeclaration, bool ACheck)
{
    // The search runs before Add and asks the new declaration whether it matches each one already
    // under the name. Skipping ADeclaration itself keeps a declaration that is already listed from
    // being reported as its own duplicate. The loop stops at the first match, so one call reports
    // at most one error however many matches there are.
    if (ACheck)
        if (TCVNNodes* nodes = FindNodes(ADeclaration->FIdentifier))
            for (int32_t i = 0; i < nodes->Count(); ++i) {
                TCVNNode* existing = nodes->GetNode(i);
                if (existing != ADeclaration && ADeclaration->Matches(existing)) {
                    ADeclaration->Error(ADeclaration, FormatMessageParams(u"Duplicate declaration %s found",
                                                                          {ADeclaration->FIdentifier}));
                    break;
                }
            }
    Add(ADeclaration->FIdentifier, ADeclaration);
}

bool TCVNDeclarationNodesTable::RemoveDeclaration(TCVNDeclarationNode* ADeclaration)
{
    // The entry is looked up under the current FIdentifier, so the identifier must still be the
    // one that AddDeclaration used as the key.
    return Remove(ADeclaration->FIdentifier, ADeclaration);
}

TCVNDeclarationNode* TCVNDeclarationNodesTable::FindFirstDeclaration(const String& AIdentifier) const
{
    TCVNNodes* nodes = FindNodes(AIdentifier);
    // Neither overload matching nor the resolved state is looked at here; the first entry under
    // the name is taken as it is.
    return nodes && nodes->Count() > 0 ? AsDeclaration(nodes->GetFirst()) : nullptr;
}

TCVNDeclarationNode* TCVNDeclarationNodesTable::FindDeclaration(const String& AIdentifier, TCVNNode* AReference) const
{
    TCVNNodes* nodes = FindNodes(AIdentifier);
    if (!nodes)
        return nullptr;
    for (int32_t i = 0; i < nodes->Count(); ++i) {
        TCVNDeclarationNode* declaration = AsDeclaration(nodes->GetNode(i));
        // A declaration skipped here is not offered to the reference at all, so it does not become
        // a candidate either.
        if (!declaration->FResolved && !declaration->IsFindableBeforeResolved())
            continue;
        if (AReference->Matches(declaration))
            return declaration;
        // Only rejected declarations get here. A successful lookup can therefore still leave
        // candidates from the entries tried before the match, while entries after the match are
        // never tried.
        AReference->AddCandidateDeclaration(declaration);
    }
    return nullptr;
}

TCVNDeclarationNode* TCVNDeclarationNodesTable::FindReferenceDeclaration(TCVNReferenceNode* AReference) const
{
    return FindDeclaration(AReference->FIdentifier, AReference);
}

TCVNDeclarationNode* TCVNDeclarationNodesTable::FindReferenceExprDeclaration(TCVNReferenceExprNode* AReference) const
{
    return FindDeclaration(AReference->FIdentifier, AReference);
}

int32_t TCVNDeclarationNodesTable::GetDeclarationOrdinal(const TCVNDeclarationNode* ADeclaration) const
{
    TCVNNodes* nodes = FindNodes(ADeclaration->FIdentifier);
    if (!nodes)
        return 0;
    const int32_t index = nodes->IndexOf(ADeclaration);
    // IndexOf counts from 0, so the third declaration of a name has index 2 and ordinal 3. A
    // declaration missing from a list of four gives 4.
    return index >= 0 ? index + 1 : nodes->Count();
}

void TCVNDeclarationNodesTable::AddSuggestions(TCVNSuggestionList& AList) const
{
    for (int32_t n = 0; n < GetCount(); ++n) {
        TCVNNodes* nodes = GetNodes(n);
        for (int32_t i = 0; i < nodes->Count(); ++i) {
            const auto* declaration = dynamic_cast<const TCVNDeclarationNode*>(nodes->GetNode(i));
            if (!declaration || !declaration->IsSuggested())
                continue;
            const String& identifier = declaration->FIdentifier;
            if (CompareTextASCII(identifier, u"__Get__Variable__") == 0 ||
                CompareTextASCII(identifier, u"__Set__Variable__") == 0 ||
                CompareTextASCII(identifier, u"__Get__Property__") == 0 ||
                CompareTextASCII(identifier, u"__Set__Property__") == 0)
                continue;
            // Each suggested declaration gets its own entry, so an overloaded name can appear
            // several times. The entry is listed under the table's name, while the record inside
            // keeps the declaration's own identifier.
            AList.AddObject(GetName(n), std::make_unique<TCVNDeclarationInfo>(identifier, declaration));
        }
    }
}

void TCVNDeclarationNodesTable::CompressJavaScriptIdentifiers()
{
    // Sorting has to come before the sizes are gathered, because sizes is indexed by position in
    // the table. It also sets the name order that decides between equal sizes.
    SetSorted(true);
    // Total size of each name: identifier length times references, over its declarations.
    std::vector<int64_t> sizes(static_cast<size_t>(GetCount()), 0);
    std::set<String> taken; // the names themselves, folded: a short identifier never equals one of them
    for (int32_t n = 0; n < GetCount(); ++n) {
        taken.insert(FoldASCII(GetName(n)));
        TCVNNodes* nodes = GetNodes(n);
        for (int32_t i = 0; i < nodes->Count(); ++i) {
            TCVNDeclarationNode* declaration = AsDeclaration(nodes->GetNode(i));
            // The size must be brought up to date before it is added. Two declarations of one name
            // with sizes 30 and 50 give that name 80.
            declaration->UpdateJavaScriptIdentifierSize();
            sizes[static_cast<size_t>(n)] += declaration->FJavaScriptIdentifierSize;
        }
    }
    // Largest first; names of equal size stay in name order, so the result never depends on chance.
    SortNames([&sizes](int32_t A, int32_t B) { return sizes[static_cast<size_t>(A)] > sizes[static_cast<size_t>(B)]; });
    // The candidate and its length carry on from one name to the next. Starting afresh for each
    // name would give the same short identifier to several names. From here on sizes no longer
    // lines up with n, since the names have moved.
    String candidate;
    int length = 0;
    for (int32_t n = 0; n < GetCount(); ++n) {
        // A name starting with "$", such as one escaped by EscapeJavaScriptReservedWords, is left
        // alone and uses up no candidate.
        if (!GetName(n).empty() && GetName(n)[0] == u'$')
            continue;
        // Past the names of the table and the reserved words (both tested again after every step, so that a
        // candidate that skipped one never lands on the other).
        do
            IncrementIdentifier(candidate, length, true);
        while (taken.count(FoldASCII(candidate)) > 0 || IsJavaScriptReservedWord(candidate));
        // All declarations under one name share the candidate. The field is written directly
        // because SetJavaScriptIdentifier would re-enter the declaration in this table during the
        // loop.
        TCVNNodes* nodes = GetNodes(n);
        for (int32_t i = 0; i < nodes->Count(); ++i)
            AsDeclaration(nodes->GetNode(i))->FJavaScriptIdentifier = candidate;
    }
}

void TCVNDeclarationNodesTable::EscapeJavaScriptReservedWords()
{
    // Setting an identifier re-enters the declaration in this table: collect first, then change.
    std::vector<std::pair<String, std::vector<TCVNDeclarationNode*>>> escapes;
    for (int32_t n = 0; n < GetCount(); ++n) {
        if (!IsJavaScriptReservedWord(GetName(n)))
            continue;
        TCVNNodes* nodes = GetNodes(n);
        std::vector<TCVNDeclarationNode*> declarations;
        for (int32_t i = 0; i < nodes->Count(); ++i)
            declarations.push_back(AsDeclaration(nodes->GetNode(i)));
        // The name and the node pointers are copied, so the second loop does not depend on table
        // positions or lists that its own changes disturb.
        escapes.emplace_back(GetName(n), std::move(declarations));
    }
    // "delete" becomes "$delete", which is no longer a reserved word, so a second run does not add
    // another "$".
    for (auto& [name, declarations] : escapes)
        for (TCVNDeclarationNode* declaration : declarations)
            declaration->SetJavaScriptIdentifier(u"$" + name);
}

void TCVNDeclarationNodesTable::SortByName()
{
    // Compression leaves the names in order of size. Switching sorting off and on again asks for a
    // new sort by name instead of relying on the current setting.
    SetSorted(false);
    SetSorted(true);
}

void TCVNDeclarationNodesTable::WriteJavaScriptIdentifiers(
    TCVNJSONWriter& AWriter, const std::function<bool(const TCVNDeclarationNode*)>& AIsOfClass)
{
    SortByName();
    AWriter.BeginObject();
    AWriter.IncIndent();
    AWriter.IncIndent();
    AWriter.IncIndent();
    bool first = true;
    for (int32_t n = 0; n < GetCount(); ++n) {
        TCVNNodes* nodes = GetNodes(n);
        // GetFirst below needs at least one node.
        if (nodes->Count() == 0)
            continue;
        const TCVNDeclarationNode* declaration = AsDeclaration(nodes->GetFirst());
        // Only the first declaration is tested. If it is refused, the name is left out even when a
        // later declaration under it would pass.
        if (!AIsOfClass(declaration) || !declaration->IsEmitted())
            continue;
        // The line break depends on what has been written, not on n, because any number of names
        // may be skipped before the first entry.
        if (!first)
            AWriter.BeginNewLine();
        first = false;
        AWriter.ObjectProperty(FoldASCII(declaration->FIdentifier));
        AWriter.Literal(declaration->GetFullJavaScriptIdentifier());
    }
    AWriter.EndObject();
}

// ---- Code insight ---------------------------------------------------------------------------------------------------

TCVNDeclarationInfo::TCVNDeclarationInfo(const String& AIdentifier, const TCVNDeclarationNode* ADeclaration)
    : Identifier(AIdentifier)
{
    // For a keyword, the unit, declaration text and description stay empty.
    if (!ADeclaration) {
        DeclarationType = diKeyword;
        FullIdentifier = AIdentifier;
        return;
    }
    DeclarationType = ADeclaration->GetDeclarationInfoType();
    TCVNApplicationUnit* unit = ADeclaration->GetSourceUnit();
    if (unit && !ADeclaration->IsPredeclared())
        UnitIdentifier = unit->GetName();
    // The plain identifier stands unless there is an owner: Add owned by TList gives "TList.Add".
    // Only the direct owner is put in front, not the owner's own owner.
    FullIdentifier = AIdentifier;
    if (const TCVNDeclarationNode* owner = ADeclaration->GetOwnerDeclaration())
        FullIdentifier = owner->FIdentifier + u"." + AIdentifier;
    Declaration = ADeclaration->GetAsString();
    Description = ADeclaration->GetDescription();
}
