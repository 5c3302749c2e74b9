// SQL engine components, the mixed session manager: local stores as in a plain local session, remote stores refused
// until remote sessions exist.
#include "hlv/components/hlvmixed.h"

#include "hlv/common/hlverror.h"

namespace hlv {

THLVStoreManager* THLVMixedSessionManager::OpenStore(const String& AStoreName, THLVLockType AStoreLockType,
                                                     bool ALocalOnly)
{
    if (Config() != nullptr) {
        auto* store = dynamic_cast<THLVStore*>(Config()->Stores().FindByName(AStoreName, false));
        if (store != nullptr && store->StoreType() == 2)
            RaiseError(HLV_ERROR_STORE, HLV_MSG_STORE,
                       {u"store", AStoreName,
                        u"Remote stores need a remote session to the store's server, which this engine does not "
                        u"have yet"});
    }
    return THLVLocalSessionManager::OpenStore(AStoreName, AStoreLockType, ALocalOnly);
}

} // namespace hlv
