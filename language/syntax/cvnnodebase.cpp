// The node base: passing requests up the resolver chain, reporting through the source unit, the enclosing-node
// queries; the node list with its growth rule; the name table over sorted names.
#include <algorithm>
#include <numeric>

#include "foundation/cvnexception.h"
#include "foundation/cvnlists.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "language/syntax/cvndecltable.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnexprnode.h"
#include "language/syntax/cvnnode.h"
#include "language/syntax/cvnunitnode.h"
#include "language/syntax/cvnnodebuilder.h"
#include "vm/cvninstruction.h"

// ---- Suggestion list ------------------------------------------------------------------------------------------------

TCVNSuggestionList::TCVNSuggestionList() = default;
// Defaulted here because the header only forward-declares TCVNDeclarationInfo, and destroying the
// unique_ptr entries needs the complete type.
TCVNSuggestionList::~TCVNSuggestionList() = default;

// Takes over AInfo and appends without looking for an equal name, so the same name can appear more
// than once.
void TCVNSuggestionList::AddObject(const String& AName, std::unique_ptr<TCVNDeclarationInfo> AInfo)
{
    FItems.emplace_back(AName, std::move(AInfo));
}

void TCVNSuggestionList::Truncate(int32_t ACount)
{
    // With five entries and ACount 2, entries 0 and 1 stay and the infos of the other three are
    // freed. A negative count, or one at or above Count(), changes nothing.
    if (ACount >= 0 && ACount < Count())
        FItems.erase(FItems.begin() + ACount, FItems.end());
}

// ---- Node -----------------------------------------------------------------------------------------------------------

// A breakpoint node is taken out of its unit's breakpoint list by the unit, which clears the list before it frees
// its tree (see the unit's compile driver).
TCVNNode::~TCVNNode() = default;

// The base only reads the builder's position and consumes no token; parsing is left to the
// overrides.
void TCVNNode::Build(TCVNNodeBuilder& ABuilder) { SetPosition(ABuilder); }

TCVNNode* TCVNNode::GetNodeAt(int32_t, int32_t) { return nullptr; }

TCVNNode* TCVNNode::GetStatementAt(int32_t, bool) { return nullptr; }

TCVNDeclarationNode* TCVNNode::FindDeclaration(const String&) { return nullptr; }

// The climb ends at the first override that binds the reference or does not call on, or at a node
// without a resolver. Testing FDeclaration at each step keeps an outer scope from replacing a
// declaration that an inner one has already bound.
void TCVNNode::ResolveReference(TCVNReferenceNode* AReference)
{
    if (FResolver && AReference->GetResolveScope() == nullptr && AReference->FDeclaration == nullptr)
        FResolver->ResolveReference(AReference);
}

void TCVNNode::ResolveReferenceExpr(TCVNReferenceExprNode* AReference)
{
    if (FResolver && AReference->GetResolveScope() == nullptr && AReference->FDeclaration == nullptr)
        FResolver->ResolveReferenceExpr(AReference);
}

// Unlike ResolveReference, this does not stop at a bound reference: suggestions are collected from
// the outer scopes as well, even when the name already has a declaration.
void TCVNNode::AddReferenceSuggestions(TCVNReferenceNode* AReference, TCVNSuggestionList& ASuggestions)
{
    if (FResolver && AReference->GetResolveScope() == nullptr)
        FResolver->AddReferenceSuggestions(AReference, ASuggestions);
}

void TCVNNode::AddReferenceExprSuggestions(TCVNNode* AReference, TCVNSuggestionList& ASuggestions)
{
    if (FResolver && AReference->GetResolveScope() == nullptr)
        FResolver->AddReferenceExprSuggestions(AReference, ASuggestions);
}

void TCVNNode::AddScopeSuggestions(TCVNNode* ANode, TCVNSuggestionList& ASuggestions)
{
    if (FResolver)
        FResolver->AddScopeSuggestions(ANode, ASuggestions);
}

// This and the registration calls below climb the resolver chain until an override handles them;
// without one the request is dropped silently. A removal takes the same path as its addition, so
// the chain of resolvers must still be alive when it is made.
void TCVNNode::AddGlobalExpr(TCVNExprNode* AExpr)
{
    if (FResolver)
        FResolver->AddGlobalExpr(AExpr);
}

void TCVNNode::RemoveGlobalExpr(TCVNExprNode* AExpr)
{
    if (FResolver)
        FResolver->RemoveGlobalExpr(AExpr);
}

void TCVNNode::AddGlobalDeclaration(TCVNDeclarationNode* ADeclaration)
{
    if (FResolver)
        FResolver->AddGlobalDeclaration(ADeclaration);
}

void TCVNNode::RemoveGlobalDeclaration(TCVNDeclarationNode* ADeclaration)
{
    if (FResolver)
        FResolver->RemoveGlobalDeclaration(ADeclaration);
}

void TCVNNode::AddClassTypeDeclaration(TCVNDeclarationNode* ADeclaration)
{
    if (FResolver)
        FResolver->AddClassTypeDeclaration(ADeclaration);
}

void TCVNNode::RemoveClassTypeDeclaration(TCVNDeclarationNode* ADeclaration)
{
    if (FResolver)
        FResolver->RemoveClassTypeDeclaration(ADeclaration);
}

// Nil is the answer of a node kind that does not override this, so a caller must be ready for a
// node without an instruction.
std::unique_ptr<TCVNInstruction> TCVNNode::CreateInstruction() { return nullptr; }

// Recursion ends at the first ancestor that overrides this, or with nil at the top of the chain.
TCVNApplicationUnit* TCVNNode::GetSourceUnit() const { return FResolver ? FResolver->GetSourceUnit() : nullptr; }

void TCVNNode::SetPosition(const TCVNNodeBuilder& ABuilder)
{
    FLine = ABuilder.GetLine();
    FColumn = ABuilder.GetColumn();
}

// The position comes from ANode but the unit from this node's own chain, so both should lie in the
// same unit. ANode must not be nil: it is read before the unit is looked up.
void TCVNNode::Error(const TCVNNode* ANode, const String& AMessage) const
{
    ErrorAt(ANode->FLine, ANode->FColumn, AMessage);
}

void TCVNNode::ErrorAt(int32_t ALine, int32_t AColumn, const String& AMessage) const
{
    if (TCVNApplicationUnit* unit = GetSourceUnit())
        unit->ReportError(AMessage, ALine, AColumn);
}

void TCVNNode::Warning(const TCVNNode* ANode, const String& AMessage) const
{
    if (TCVNApplicationUnit* unit = GetSourceUnit())
        unit->ReportWarning(AMessage, ANode->FLine, ANode->FColumn);
}

void TCVNNode::Hint(const TCVNNode* ANode, const String& AMessage) const
{
    if (TCVNApplicationUnit* unit = GetSourceUnit())
        unit->ReportHint(AMessage, ANode->FLine, ANode->FColumn);
}

// Starts at FResolver, so a node that is itself a T finds the next T outside it. dynamic_cast also
// accepts classes derived from T, and it needs the complete node types, which is why the template
// is defined here and not in the header.
template <class T> T* TCVNNode::FindEnclosing() const
{
    for (TCVNNode* node = FResolver; node; node = node->FResolver)
        if (T* found = dynamic_cast<T*>(node))
            return found;
    return nullptr;
}

TCVNRoutineImplementationNode* TCVNNode::GetEnclosingRoutineImplementation() const
{
    return FindEnclosing<TCVNRoutineImplementationNode>();
}

TCVNUnitBlockNode* TCVNNode::GetEnclosingUnitBlock() const { return FindEnclosing<TCVNUnitBlockNode>(); }

TCVNUnitSectionNode* TCVNNode::GetEnclosingUnitSection() const { return FindEnclosing<TCVNUnitSectionNode>(); }

TCVNUnitNode* TCVNNode::GetEnclosingUnit() const { return FindEnclosing<TCVNUnitNode>(); }

TCVNClassTypeDeclarationNode* TCVNNode::GetEnclosingClassType() const
{
    return FindEnclosing<TCVNClassTypeDeclarationNode>();
}

// Follows FUpperStatement, not FResolver: the statement nesting is a chain of its own, and scopes
// that are not statements do not appear in it.
TCVNBlockNode* TCVNStatementNode::GetBlock() const
{
    for (TCVNStatementNode* statement = FUpperStatement; statement; statement = statement->FUpperStatement)
        if (auto* block = dynamic_cast<TCVNBlockNode*>(statement))
            return block;
    return nullptr;
}

// ---- Node list ------------------------------------------------------------------------------------------------------

TCVNNodes::~TCVNNodes() { FreeNodes(); }

// Compares with FCount, not FCapacity, so the nil spare slots behind the last item cannot be
// reached through GetNode or SetNode.
void TCVNNodes::CheckIndex(int32_t AIndex) const
{
    if (AIndex < 0 || AIndex >= FCount)
        throw Exception(u"Internal error: reference to out of bounds node index");
}

TCVNNode* TCVNNodes::GetNode(int32_t AIndex) const
{
    CheckIndex(AIndex);
    return FNodes[static_cast<size_t>(AIndex)];
}

// The former item is overwritten, not freed; in an owning list the caller must have taken charge
// of it beforehand.
void TCVNNodes::SetNode(int32_t AIndex, TCVNNode* ANode)
{
    CheckIndex(AIndex);
    FNodes[static_cast<size_t>(AIndex)] = ANode;
    Changed();
}

// ACount is the total number of items needed, not the number to add. The list never shrinks here,
// and new slots are filled with nil to keep the rule that entries from FCount on are nil.
void TCVNNodes::Grow(int32_t ACount)
{
    const int32_t capacity = ComputeCapacity(FCapacity, ACount, 8);
    if (capacity > FCapacity) {
        FNodes.resize(static_cast<size_t>(capacity), nullptr);
        FCapacity = capacity;
    }
}

int32_t TCVNNodes::AddNode(TCVNNode* ANode)
{
    const int32_t index = FCount;
    Grow(FCount + 1);
    FNodes[static_cast<size_t>(index)] = ANode;
    FCount = index + 1;
    Changed();
    return index;
}

int32_t TCVNNodes::Add(TCVNNodePtr ANode)
{
    const int32_t index = FCount;
    Grow(FCount + 1);
    // Ownership is released only after Grow has succeeded; if growing raises, ANode still owns the
    // node and frees it.
    FNodes[static_cast<size_t>(index)] = ANode.release();
    FCount = index + 1;
    Changed();
    return index;
}

void TCVNNodes::Delete(int32_t AIndex)
{
    CheckIndex(AIndex);
    // With four items and AIndex 1, items 2 and 3 move to 1 and 2, slot 3 becomes nil and FCount
    // drops to 3. The order of the remaining items is kept.
    std::move(FNodes.begin() + AIndex + 1, FNodes.begin() + FCount, FNodes.begin() + AIndex);
    FNodes[static_cast<size_t>(--FCount)] = nullptr;
    Changed();
}

int32_t TCVNNodes::IndexOf(const TCVNNode* ANode) const
{
    for (int32_t i = 0; i < FCount; ++i)
        if (FNodes[static_cast<size_t>(i)] == ANode)
            return i;
    return -1;
}

bool TCVNNodes::Remove(const TCVNNode* ANode)
{
    const int32_t index = IndexOf(ANode);
    if (index < 0)
        return false;
    Delete(index);
    return true;
}

TCVNNodePtr TCVNNodes::Extract(int32_t AIndex)
{
    // GetNode checks the index before anything changes. The node is held by the smart pointer
    // while Delete runs, so it is freed rather than lost if Changed raises.
    TCVNNodePtr node(GetNode(AIndex));
    Delete(AIndex);
    return node;
}

// Only forgets the items. A list that does not own them must call this before the base destructor
// runs, or FreeNodes would delete them. The capacity is kept for reuse.
void TCVNNodes::Clear()
{
    if (FCount == 0)
        return;
    FCount = 0;
    std::fill(FNodes.begin(), FNodes.end(), nullptr);
    Changed();
}

// Changed is not called here, unlike in Clear and Delete.
void TCVNNodes::FreeNodes()
{
    // Each node leaves the list before it is freed, so that a failing destructor leaves no freed node behind.
    while (FCount > 0) {
        TCVNNode* node = FNodes[static_cast<size_t>(FCount - 1)];
        FNodes[static_cast<size_t>(--FCount)] = nullptr;
        delete node;
    }
}

// FCount and FNodes are read afresh on each pass, so items appended by a Check are checked too and
// a reallocation does no harm. Items must not be nil.
void TCVNNodes::Check()
{
    for (int32_t i = 0; i < FCount; ++i)
        FNodes[static_cast<size_t>(i)]->Check();
}

TCVNNode* TCVNNodes::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    for (int32_t i = 0; i < FCount; ++i) {
        TCVNNode* item = FNodes[static_cast<size_t>(i)];
        if (TCVNNode* found = item->GetNodeAt(ALine, AColumn))
            return found;
        // Tested after the item was asked, so an item whose own position lies past ALine still
        // gets the chance to answer.
        if (item->FLine > ALine)
            return nullptr;
    }
    return nullptr;
}

// Same walk and same reliance on line order as GetNodeAt, with AIncludeBlockEnd handed on to the
// items.
TCVNNode* TCVNNodes::GetStatementAt(int32_t ALine, bool AIncludeBlockEnd)
{
    for (int32_t i = 0; i < FCount; ++i) {
        TCVNNode* item = FNodes[static_cast<size_t>(i)];
        if (TCVNNode* found = item->GetStatementAt(ALine, AIncludeBlockEnd))
            return found;
        if (item->FLine > ALine)
            return nullptr;
    }
    return nullptr;
}

// ---- Name table -----------------------------------------------------------------------------------------------------

TCVNNodesTable::TCVNNodesTable(bool ACaseSensitive) : FCaseSensitive(ACaseSensitive) {}

TCVNNodesTable::~TCVNNodesTable() { Clear(); }

// A derived table must override this to get its own kind back.
std::unique_ptr<TCVNNodesTable> TCVNNodesTable::CreateEmpty() const
{
    return std::make_unique<TCVNNodesTable>(FCaseSensitive);
}

void TCVNNodesTable::Assign(const TCVNNodesTable& ASource)
{
    Clear();
    AddTable(ASource);
}

// Sorting, binary and linear search all go through this comparison, so they agree on which names
// are equal.
int32_t TCVNNodesTable::CompareNames(const String& A, const String& B) const
{
    if (FCaseSensitive)
        return A < B ? -1 : (A == B ? 0 : 1);
    return CompareTextASCII(A, B);
}

// Entries before low are smaller than AName, and those from high on are not. Looking for D among
// A, C, E: C is smaller, so low becomes 2; E is not, so high becomes 2. The answer is False with
// position 2, where D belongs. Valid only while the table is sorted.
bool TCVNNodesTable::FindPosition(const String& AName, size_t& APosition) const
{
    size_t low = 0, high = FEntries.size();
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (CompareNames(FEntries[middle].Name, AName) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    APosition = low;
    return low < FEntries.size() && CompareNames(FEntries[low].Name, AName) == 0;
}

int32_t TCVNNodesTable::IndexOfName(const String& AName) const
{
    if (FSorted) {
        size_t position = 0;
        return FindPosition(AName, position) ? static_cast<int32_t>(position) : -1;
    }
    for (size_t i = 0; i < FEntries.size(); ++i)
        if (CompareNames(FEntries[i].Name, AName) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

void TCVNNodesTable::Add(const String& AName, TCVNNode* ANode)
{
    TCVNNameNodes* nodes;
    size_t position = FEntries.size();
    // FindPosition also sets position to the insertion point when the name is absent. In an
    // unsorted table position keeps its initial value, so a new name goes to the end.
    const int32_t index = FSorted ? (FindPosition(AName, position) ? static_cast<int32_t>(position) : -1)
                                  : IndexOfName(AName);
    if (index >= 0)
        nodes = FEntries[static_cast<size_t>(index)].Nodes.get();
    else {
        auto created = std::make_unique<TCVNNameNodes>();
        nodes = created.get();
        // The raw pointer in nodes stays valid: inserting moves the smart pointers of the entries,
        // not the lists they own.
        FEntries.insert(FEntries.begin() + static_cast<std::ptrdiff_t>(position), TEntry{AName, std::move(created)});
    }
    if (nodes->IndexOf(ANode) < 0)
        nodes->AddEntry(ANode);
}

bool TCVNNodesTable::Remove(const String& AName, const TCVNNode* ANode)
{
    const int32_t index = IndexOfName(AName);
    return index >= 0 && FEntries[static_cast<size_t>(index)].Nodes->Remove(ANode);
}

// Nil means the name was never entered or its entry was deleted; a name whose nodes were all
// removed still answers its empty list.
TCVNNodes* TCVNNodesTable::FindNodes(const String& AName) const
{
    const int32_t index = IndexOfName(AName);
    return index >= 0 ? FEntries[static_cast<size_t>(index)].Nodes.get() : nullptr;
}

TCVNNode* TCVNNodesTable::FindFirst(const String& AName) const
{
    TCVNNodes* nodes = FindNodes(AName);
    return nodes ? nodes->GetFirst() : nullptr;
}

// The reference points into the entry vector, so it must not be kept across a call that adds,
// deletes or reorders names.
const String& TCVNNodesTable::GetName(int32_t AIndex) const
{
    if (AIndex < 0 || AIndex >= GetCount())
        throw Exception(u"Internal error: reference to out of bounds node index");
    return FEntries[static_cast<size_t>(AIndex)].Name;
}

TCVNNodes* TCVNNodesTable::GetNodes(int32_t AIndex) const
{
    if (AIndex < 0 || AIndex >= GetCount())
        throw Exception(u"Internal error: reference to out of bounds node index");
    return FEntries[static_cast<size_t>(AIndex)].Nodes.get();
}

void TCVNNodesTable::Delete(int32_t AIndex)
{
    // GetNodes does the bounds check for the erase below.
    GetNodes(AIndex)->Clear();
    FEntries.erase(FEntries.begin() + AIndex);
}

void TCVNNodesTable::Clear()
{
    // Going from last to first means no erase has to shift the entries behind it.
    for (int32_t i = GetCount() - 1; i >= 0; --i)
        Delete(i);
}

// Node pointers are shared with the source, not copied. Names are merged by this table's
// comparison: entering Foo and then foo into a case-insensitive table leaves one entry, spelled
// Foo, with the nodes of both.
void TCVNNodesTable::AddTable(const TCVNNodesTable& ASource)
{
    for (const TEntry& entry : ASource.FEntries)
        for (int32_t i = 0; i < entry.Nodes->Count(); ++i)
            Add(entry.Name, entry.Nodes->GetNode(i));
}

// Switching sorting off leaves the order as it is; only later additions go to the end.
void TCVNNodesTable::SetSorted(bool AValue)
{
    if (AValue == FSorted)
        return;
    FSorted = AValue;
    if (FSorted)
        std::stable_sort(FEntries.begin(), FEntries.end(),
                         [this](const TEntry& A, const TEntry& B) { return CompareNames(A.Name, B.Name) < 0; });
}

void TCVNNodesTable::SortNames(const std::function<bool(int32_t, int32_t)>& ALess)
{
    // Binary search would fail in the order given by ALess, so lookups must turn linear.
    FSorted = false;
    std::vector<int32_t> order(FEntries.size());
    std::iota(order.begin(), order.end(), 0);
    // ALess receives positions in the present order, so the entries may not move until this sort
    // is done. For names B, C, A compared by name, order becomes 2, 0, 1. If ALess raises, the
    // entries are untouched.
    std::stable_sort(order.begin(), order.end(), ALess);
    std::vector<TEntry> sorted;
    sorted.reserve(FEntries.size());
    for (int32_t index : order)
        sorted.push_back(std::move(FEntries[static_cast<size_t>(index)]));
    FEntries = std::move(sorted);
}
