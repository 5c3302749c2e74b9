// The component base: ownership of components, the destroying state and look-up by name.
#include "foundation/cvncomponent.h"

#include <algorithm>

// Keeps components in an ownership tree and links pairs that are told of each other's end. An
// owner holds its components in unique_ptrs, so a component given an owner must come from new.
// FOwner and the owner's list must change together. Destruction marks the whole subtree, tells
// linked components, frees owned ones and then leaves the owner.
TCVNComponent::TCVNComponent(TCVNComponent* AOwner)
{
    if (AOwner != nullptr)
        AOwner->InsertComponent(this);
}

TCVNComponent::~TCVNComponent()
{
    Destroying();
    while (!FFreeNotifies.empty()) {
        TCVNComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        // Both sides are unlinked before the call, so the other one keeps no pointer to this
        // component.
        std::erase(other->FFreeNotifies, this);
        other->ComponentFreed(this);
    }
    DestroyComponents();
    // Reached when a component is deleted directly; the owner must let go or it would free it
    // again.
    if (FOwner != nullptr)
        FOwner->RemoveComponent(this);
}

TCVNComponent* TCVNComponent::FindComponent(std::u16string_view AName) const
{
    // Otherwise an empty name would match the first unnamed component.
    if (AName.empty())
        return nullptr;
    for (const auto& component : FComponents)
        if (SameText(component->FName, AName))
            return component.get();
    return nullptr;
}

void TCVNComponent::InsertComponent(TCVNComponent* AComponent)
{
    if (AComponent == nullptr || AComponent == this || AComponent->FOwner == this)
        return;
    // Two unique_ptrs must not hold one component, so the old owner releases it first.
    if (AComponent->FOwner != nullptr)
        AComponent->FOwner->RemoveComponent(AComponent);
    FComponents.emplace_back(AComponent);
    AComponent->FOwner = this;
}

void TCVNComponent::RemoveComponent(TCVNComponent* AComponent)
{
    if (AComponent == nullptr || AComponent->FOwner != this)
        return;
    auto it = std::find_if(FComponents.begin(), FComponents.end(),
                           [AComponent](const auto& AItem) { return AItem.get() == AComponent; });
    if (it != FComponents.end()) {
        (void)it->release(); // the component lives on; it is no longer ours to free
        FComponents.erase(it);
    }
    AComponent->FOwner = nullptr;
}

void TCVNComponent::DestroyComponents()
{
    while (!FComponents.empty()) {
        std::unique_ptr<TCVNComponent> component = std::move(FComponents.back());
        FComponents.pop_back();
        // Already off the list, so its destructor must not call back to the owner.
        component->FOwner = nullptr;
        component.reset();
    }
}

void TCVNComponent::Destroying()
{
    if (FDestroying)
        return;
    FDestroying = true;
    for (const auto& component : FComponents)
        component->Destroying();
}

void TCVNComponent::FreeNotification(TCVNComponent* AComponent)
{
    if (AComponent == nullptr || AComponent == this)
        return;
    // Stored once on each side, so whichever is destroyed first can reach the other.
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end())
        FFreeNotifies.push_back(AComponent);
    if (std::find(AComponent->FFreeNotifies.begin(), AComponent->FFreeNotifies.end(), this) ==
        AComponent->FFreeNotifies.end())
        AComponent->FFreeNotifies.push_back(this);
}

void TCVNComponent::RemoveFreeNotification(TCVNComponent* AComponent)
{
    if (AComponent == nullptr)
        return;
    std::erase(FFreeNotifies, AComponent);
    std::erase(AComponent->FFreeNotifies, this);
}
