// The notification component: registration of dependants and the notification loop.
#include "foundation/cvnnotification.h"

#include <algorithm>

#include "foundation/cvnexception.h"

namespace {

// Sets a re-entrancy guard for one scope; resets it also when an exception passes.
class TGuard {
public:
    explicit TGuard(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
    ~TGuard() { FFlag = false; }
    TGuard(const TGuard&) = delete;
    TGuard& operator=(const TGuard&) = delete;

private:
    bool& FFlag;
};

} // namespace

TCVNNotificationComponent::TCVNNotificationComponent(TCVNComponent* AOwner) : TCVNComponent(AOwner) {}

TCVNNotificationComponent::~TCVNNotificationComponent()
{
    Destroying();
    try {
        Notify(CVN_NOTIFY_DESTROYING, nullptr);
    } catch (...) {
        // A dependant's failure must not escape a destructor; the component goes away regardless.
    }
    FNotifications.clear();
}

bool TCVNNotificationComponent::IsRegistered(const TCVNComponent* AComponent) const
{
    return std::find(FNotifications.begin(), FNotifications.end(), AComponent) != FNotifications.end();
}

void TCVNNotificationComponent::Register(TCVNComponent* AComponent)
{
    if (FRegistering || AComponent == nullptr)
        return;
    TGuard guard(FRegistering);
    if (IsDestroying())
        throw Exception(u"\"%s\" component already destroyed", {Name()});
    if (dynamic_cast<ICVNNotificationInterface*>(AComponent) == nullptr)
        throw Exception(u"\"%s\" component does not support the notification interface", {AComponent->Name()});
    if (AComponent->IsDestroying())
        throw Exception(u"\"%s\" component already destroyed", {AComponent->Name()});
    if (!IsRegistered(AComponent)) {
        FNotifications.push_back(AComponent);
        // The link stays after UnRegister: it is harmless then and cleared when either side is freed.
        FreeNotification(AComponent);
    }
}

void TCVNNotificationComponent::UnRegister(TCVNComponent* AComponent)
{
    if (FUnRegistering)
        return;
    TGuard guard(FUnRegistering);
    auto it = std::find(FNotifications.begin(), FNotifications.end(), AComponent);
    if (it != FNotifications.end())
        FNotifications.erase(it);
}

void TCVNNotificationComponent::Notify(int32_t AID, TCVNObject* AData)
{
    if (FNotifying || FNotifications.empty())
        return;
    TGuard guard(FNotifying);
    size_t index = 0;
    while (index < FNotifications.size()) {
        TCVNComponent* component = FNotifications[index];
        if (auto* target = dynamic_cast<ICVNNotificationInterface*>(component))
            if (target->HandleNotification(this, AID, AData))
                break;
        // When the call removed the current component, the same index now holds the next one.
        if (index < FNotifications.size() && FNotifications[index] == component)
            ++index;
    }
}

void TCVNNotificationComponent::ComponentFreed(TCVNComponent* AComponent)
{
    std::erase(FNotifications, AComponent);
    TCVNComponent::ComponentFreed(AComponent);
}

bool TCVNNotificationComponent::HandleNotification(TCVNComponent* ASender, int32_t AID, TCVNObject*)
{
    if (AID == CVN_NOTIFY_DESTROYING && ASender != nullptr)
        UnRegister(ASender);
    return false;
}
