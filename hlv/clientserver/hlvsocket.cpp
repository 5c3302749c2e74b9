// The engine's listener: the network layer's server socket with the engine server's thread limit.
#include "hlv/clientserver/hlvsocket.h"

namespace hlv {

THLVServerSocketWrapper::~THLVServerSocketWrapper()
{
    try {
        Disconnect();
    } catch (...) {
    }
}

void THLVServerSocketWrapper::SetMaxConnections(int32_t AValue)
{
    FMaxConnections.store(AValue < 1 ? 1 : AValue);
    SetMaxNumThreads(FMaxConnections.load() + 1);
}

void THLVServerSocketWrapper::GetClientThread(std::unique_ptr<TCVNSocketManager>& AClientSocket)
{
    if (ActiveThreads() >= FMaxConnections.load() && !(FCanMakeRoom && FCanMakeRoom())) {
        // The connection stays with the caller, which closes it and counts it as gone.
        FRefused.fetch_add(1);
        throw ECVNSocketException(u"Handle objects container capacity (" + IntegerToStr(FMaxConnections.load()) +
                                  u") exceeded");
    }
    TCVNServerSocketManager::GetClientThread(AClientSocket);
}

} // namespace hlv
