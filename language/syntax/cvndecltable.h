// Declaration tables: the case-insensitive scope tables with the duplicate check, lookup with overload matching and
// code-insight suggestions; the program's JavaScript identifier table with compression and escaping; the
// code-insight record of a declaration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/cvnstring.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnnode.h"

class TCVNJSONWriter;

class TCVNDeclarationNodesTable : public TCVNNodesTable {
public:
    explicit TCVNDeclarationNodesTable(bool ACaseSensitive = false) : TCVNNodesTable(ACaseSensitive) {}

    std::unique_ptr<TCVNNodesTable> CreateEmpty() const override;

    // With ACheck, a same-named declaration that the new one matches is reported as "Duplicate declaration %s
    // found" (at the new one, which is entered all the same).
    void AddDeclaration(TCVNDeclarationNode* ADeclaration, bool ACheck);
    bool RemoveDeclaration(TCVNDeclarationNode* ADeclaration);
    TCVNDeclarationNode* FindFirstDeclaration(const String& AIdentifier) const;
    // The first resolved (or findable before resolved) declaration under the name that the reference accepts; the
    // others it is shown become its candidates.
    TCVNDeclarationNode* FindDeclaration(const String& AIdentifier, TCVNNode* AReference) const;
    TCVNDeclarationNode* FindReferenceDeclaration(TCVNReferenceNode* AReference) const;
    TCVNDeclarationNode* FindReferenceExprDeclaration(TCVNReferenceExprNode* AReference) const;
    // The 1-based position of the declaration under its name; 0 for an absent name; the count of the name's list
    // when the declaration is not among them.
    int32_t GetDeclarationOrdinal(const TCVNDeclarationNode* ADeclaration) const;
    void AddSuggestions(TCVNSuggestionList& AList) const;

    // The program's JavaScript table: short identifiers by usage (most used first, equal usage in name order).
    void CompressJavaScriptIdentifiers();
    // Names that are JavaScript reserved words get "$" in front.
    void EscapeJavaScriptReservedWords();
    // The registry object: lower-cased identifier to full JavaScript identifier of every emitted declaration that
    // AIsOfClass accepts (the first declaration of each name).
    void WriteJavaScriptIdentifiers(TCVNJSONWriter& AWriter,
                                    const std::function<bool(const TCVNDeclarationNode*)>& AIsOfClass);
    void SortByName();

    static bool IsJavaScriptReservedWord(std::u16string_view AText);
};

class TCVNDeclarationInfo {
public:
    // ADeclaration nil: a keyword.
    TCVNDeclarationInfo(const String& AIdentifier, const TCVNDeclarationNode* ADeclaration);

    TCVNDeclarationInfoType DeclarationType = diUnknown;
    String UnitIdentifier;
    String Identifier;
    String FullIdentifier;
    String Declaration;
    String Description;
};
