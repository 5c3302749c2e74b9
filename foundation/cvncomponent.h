// The component base: a named object with an owner that frees the components it owns, a destroying state and
// look-up of owned components by name.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"

// A component created with an owner belongs to it: create it with new and let the owner free it, or free it
// earlier yourself (delete), in which case it leaves its owner's list. The owner frees its components when it is
// destroyed, the last inserted first.
//
// Destruction: Destroying() marks the component and its owned components as being destroyed. The base destructor
// calls it, but derived destructors run before it; a derived class that must be seen as destroying while its own
// destructor runs (to refuse new registrations, for instance) calls Destroying() first thing in its destructor.
class TCVNComponent : public TCVNObject {
public:
    explicit TCVNComponent(TCVNComponent* AOwner = nullptr);
    ~TCVNComponent() override;

    const String& Name() const { return FName; }
    void SetName(String AName) { FName = std::move(AName); }

    TCVNComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return int(FComponents.size()); }
    TCVNComponent* Components(int AIndex) const { return FComponents.at(size_t(AIndex)).get(); }

    // The owned component of that name (compared with SameText), or nullptr; an empty name finds nothing.
    TCVNComponent* FindComponent(std::u16string_view AName) const;

    // Takes ownership of AComponent (leaving its current owner), or releases it without freeing it.
    void InsertComponent(TCVNComponent* AComponent);
    void RemoveComponent(TCVNComponent* AComponent);
    // Frees the owned components, the last inserted first.
    void DestroyComponents();

    // Marks this component and its owned components as being destroyed; idempotent.
    void Destroying();
    bool IsDestroying() const { return FDestroying; }

    // Links this component and AComponent so that whichever is freed first tells the other through ComponentFreed:
    // components that keep borrowed pointers to others drop them there. RemoveFreeNotification undoes the link.
    void FreeNotification(TCVNComponent* AComponent);
    void RemoveFreeNotification(TCVNComponent* AComponent);

protected:
    // AComponent, linked by FreeNotification, is being freed (its own destructor has already run by then).
    virtual void ComponentFreed(TCVNComponent* AComponent) { (void)AComponent; }

private:
    String FName;
    TCVNComponent* FOwner = nullptr;
    std::vector<std::unique_ptr<TCVNComponent>> FComponents;
    std::vector<TCVNComponent*> FFreeNotifies; // borrowed, linked both ways
    bool FDestroying = false;
};
