// A small memory of one thread's last look-ups by name: what a look-up found is given again for the same question
// while the catalog's definition stamp (hlvdefstamp.h) stays as it was when the answer was found. Any change of a
// definition, a member list or a privilege raises the stamp, so a kept answer is never older than the definitions.
// Names are kept as they were asked for (only the same spelling finds an answer); longer names are not kept.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hlv {

// TKey: the rest of the question (trivially copyable). The entries hold no owning members, so that a thread_local
// memo needs no construction on first use.
template <typename TKey, typename TValue, size_t ACount = 4>
class THLVNameMemo {
public:
    static constexpr size_t MaxNameLength = 40;

    // The answer kept for AName under AStamp whose key AMatches accepts; nullptr when there is none.
    template <typename TMatch>
    TValue* Find(uint64_t AStamp, std::u16string_view AName, const TMatch& AMatches) const
    {
        for (const TEntry& entry : FEntries)
            if (entry.Stamp == AStamp && entry.Length == AName.size() &&
                std::equal(AName.begin(), AName.end(), entry.Name) && AMatches(entry.Key))
                return entry.Value;
        return nullptr;
    }

    // Keeps an answer in place of the oldest one.
    void Keep(uint64_t AStamp, const TKey& AKey, std::u16string_view AName, TValue* AValue)
    {
        if (AName.size() > MaxNameLength || AValue == nullptr)
            return;
        TEntry& entry = FEntries[FNext];
        FNext = (FNext + 1) % ACount;
        entry.Stamp = AStamp;
        entry.Key = AKey;
        entry.Length = AName.size();
        std::copy(AName.begin(), AName.end(), entry.Name);
        entry.Value = AValue;
    }

private:
    struct TEntry {
        uint64_t Stamp; // 0: empty (the stamp starts at 1)
        TKey Key;
        size_t Length;
        char16_t Name[MaxNameLength];
        TValue* Value;
    };
    TEntry FEntries[ACount];
    size_t FNext;
};

} // namespace hlv
