// The catalog-update frame shared by the database-level statements of the local database manager.
#pragma once

#include "hlv/storage/hlvdbfiles.h"

namespace hlv {

// Cancels the catalog update when the scope is left by an exception before Done.
class TUpdateGuard {
public:
    explicit TUpdateGuard(THLVCatalogManager& AManager) : FManager(AManager) { AManager.BeginUpdate(); }
    ~TUpdateGuard()
    {
        if (!FDone) {
            try {
                FManager.CancelUpdate();
            } catch (...) {
            }
        }
    }
    void Done() { FDone = true; }

private:
    THLVCatalogManager& FManager;
    bool FDone = false;
};

} // namespace hlv
