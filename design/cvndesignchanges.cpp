// The designer's change records and the change stack.
#include "design/cvndesignchanges.h"

#include "foundation/cvnlists.h"

namespace {

constexpr int DesignChangesGrowthBlock = 128;

} // namespace

TCVNDesignChange* TCVNDesignChangesList::GetDesignChange(int AIndex) const
{
    if (AIndex < 0 || AIndex >= FNumDesignChanges)
        RaiseListIndexError(AIndex);
    return FDesignChanges[static_cast<size_t>(AIndex)].get();
}

TCVNDesignChange* TCVNDesignChangesList::FirstDesignChange() const
{
    return FNumDesignChanges > 0 ? FDesignChanges.front().get() : nullptr;
}

TCVNDesignChange* TCVNDesignChangesList::LastDesignChange() const
{
    return FNumDesignChanges > 0 ? FDesignChanges[static_cast<size_t>(FNumDesignChanges - 1)].get() : nullptr;
}

void TCVNDesignChangesList::Grow(int ACount)
{
    // ComputeCapacity gets the current capacity, the wanted count and the block size. A result no
    // larger than the present capacity leaves the array as it is.
    const int capacity = ComputeCapacity(FDesignChangesCapacity, ACount, DesignChangesGrowthBlock);
    if (capacity <= FDesignChangesCapacity)
        return;
    // The vector's size is the capacity, not the count: slots from FNumDesignChanges upward hold
    // null pointers, so the end of the stack must be taken from the count.
    FDesignChanges.resize(static_cast<size_t>(capacity));
    FDesignChangesCapacity = capacity;
}

void TCVNDesignChangesList::Push(std::unique_ptr<TCVNDesignChange> AChange)
{
    if (!AChange)
        return;
    Grow(FNumDesignChanges + 1);
    // With 3 changes held, the new one goes into slot 3 and the count then becomes 4.
    FDesignChanges[static_cast<size_t>(FNumDesignChanges)] = std::move(AChange);
    ++FNumDesignChanges;
}

std::unique_ptr<TCVNDesignChange> TCVNDesignChangesList::Pop()
{
    if (FNumDesignChanges == 0)
        return nullptr;
    --FNumDesignChanges;
    // Moving out leaves a null pointer in the slot, which the next Push fills again.
    return std::move(FDesignChanges[static_cast<size_t>(FNumDesignChanges)]);
}

void TCVNDesignChangesList::Clear()
{
    while (FNumDesignChanges > 0) {
        --FNumDesignChanges;
        FDesignChanges[static_cast<size_t>(FNumDesignChanges)].reset();
    }
}
