// The notification interface and the notification component: a component that tells the components registered with
// it about its events, and tells them when it is destroyed.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/cvncomponent.h"

// Event identifier sent by a notification component that is being destroyed. Other identifiers belong to the
// components that use the mechanism.
constexpr int32_t CVN_NOTIFY_DESTROYING = 3;

// Implemented by components that want to be told about another component's events. A component implements it when
// dynamic_cast<ICVNNotificationInterface*> succeeds on it.
class ICVNNotificationInterface {
public:
    virtual ~ICVNNotificationInterface() = default;
    // ASender: the notifying component; AData: the event's object or nullptr. Returns true when the event was
    // handled and must not be passed on.
    virtual bool HandleNotification(TCVNComponent* ASender, int32_t AID, TCVNObject* AData) = 0;
};

// Keeps a list of borrowed dependants and calls them in registration order until one handles the event. A dependant
// that is freed while registered is dropped from the list (through the component free notification), so the list
// never holds a freed component.
// Used on one thread; the guards only stop re-entrant calls of the same operation from inside a notification.
class TCVNNotificationComponent : public TCVNComponent, public ICVNNotificationInterface {
public:
    explicit TCVNNotificationComponent(TCVNComponent* AOwner = nullptr);
    // Notifies the dependants with CVN_NOTIFY_DESTROYING before the owned components are freed.
    ~TCVNNotificationComponent() override;

    // Adds AComponent once. Raises "\"%s\" component already destroyed" while this component or AComponent is being
    // destroyed, and "\"%s\" component does not support the notification interface" when AComponent lacks it.
    void Register(TCVNComponent* AComponent);
    // Removes AComponent without freeing it.
    void UnRegister(TCVNComponent* AComponent);
    // Calls HandleNotification(this, AID, AData) on each dependant until one returns true. Does nothing while a
    // notification is already under way or when nobody is registered.
    void Notify(int32_t AID, TCVNObject* AData);

    // Drops a sender that announces its destruction; never handles the event.
    bool HandleNotification(TCVNComponent* ASender, int32_t AID, TCVNObject* AData) override;

    int NotificationCount() const { return int(FNotifications.size()); }
    bool IsRegistered(const TCVNComponent* AComponent) const;

protected:
    void ComponentFreed(TCVNComponent* AComponent) override;

private:
    std::vector<TCVNComponent*> FNotifications; // borrowed
    bool FNotifying = false;
    bool FRegistering = false;
    bool FUnRegistering = false;
};
