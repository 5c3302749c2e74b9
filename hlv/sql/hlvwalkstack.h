// The stack of a walk over a token tree without recursion. The trees of most statements are small: their walks keep
// the whole stack in place, and only a larger tree puts the entries beyond the first 64 on the heap. The order of
// the entries is that of a std::vector used as a stack.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace hlv {

template <typename TEntry>
class THLVWalkStack {
public:
    explicit THLVWalkStack(const TEntry& AFirst) { push_back(AFirst); }
    THLVWalkStack(const THLVWalkStack&) = delete;
    THLVWalkStack& operator=(const THLVWalkStack&) = delete;

    bool empty() const { return FCount == 0; }
    // The top entry; a reference to an entry in place stays valid while entries are pushed.
    TEntry& back() { return FCount <= FInline.size() ? FInline[FCount - 1] : FMore.back(); }
    void push_back(const TEntry& AEntry)
    {
        if (FCount < FInline.size())
            FInline[FCount] = AEntry;
        else
            FMore.push_back(AEntry);
        ++FCount;
    }
    void pop_back()
    {
        if (FCount > FInline.size())
            FMore.pop_back();
        --FCount;
    }
    // Takes the top entry off and returns it.
    TEntry pop()
    {
        TEntry entry = back();
        pop_back();
        return entry;
    }

private:
    std::array<TEntry, 64> FInline;
    std::vector<TEntry> FMore;
    size_t FCount = 0;
};

} // namespace hlv
