// ISAM dataset components, remote sessions: the client/server layer's registration with the engine and the session
// component.
#include "osprax/components/ospraxtb_remote.h"

#include <memory>
#include <string>

#include "osprax/clientserver/ospraxcl.h"
#include "osprax/clientserver/ospraxsv.h"
#include "osprax/components/ospraxtb.h"
#include "osprax/components/ospraxtb_session.h"

namespace osprax {

// ---- Registration -----------------------------------------------------------------------------------------------

void RegisterOSPRAXClientServer()
{
    SetRemoteRequestsFactory([](TOSPRAXSessionManager* ASession) -> std::unique_ptr<TOSPRAXRemoteRequests> {
        return std::make_unique<TOSPRAXRemoteClient>(*ASession);
    });
    // The session component: connect, then log in with its credentials, asking its login event after a refusal.
    SetRemoteConnector([](TOSPRAXSession* ASession) {
        TOSPRAXSessionManager* engine = ASession->Handle();
        auto& client = static_cast<TOSPRAXRemoteClient&>(engine->RemoteRequests());
        client.Connect();
        client.Login([ASession](std::string& AUser, std::string& APassword) {
            String user = UTF8ToString(AUser);
            String password;
            if (!ASession->DoRemoteLogin(user, password))
                return false;
            AUser = ToEngineText(user);
            APassword = ToEngineText(password);
            return true;
        });
    });
    RegisterOSPRAXServer();
}

void UnregisterOSPRAXClientServer()
{
    SetRemoteRequestsFactory({});
    SetRemoteConnector({});
    SetEngineServerFactory({});
}

} // namespace osprax
