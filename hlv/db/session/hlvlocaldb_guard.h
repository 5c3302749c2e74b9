// The update frame shared by the database-level and configuration-level statements of the local engine.
#pragma once

#include "hlv/common/hlvconfigobj.h"
#include "hlv/storage/hlvdbfiles.h"

namespace hlv {

// Cancels the catalog or configuration update when the scope is left by an exception before Done.
class TUpdateGuard {
public:
    explicit TUpdateGuard(THLVConfigObjectManager& AManager) : FManager(AManager) { AManager.BeginUpdate(); }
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
    THLVConfigObjectManager& FManager;
    bool FDone = false;
};

// Reports status 1 of a kind when the scope is left by an exception after status 0.
template <typename TStatus>
class TStatusGuard {
public:
    TStatusGuard(TStatus AStatus, THLVConfigObject* AObject) : FStatus(AStatus), FObject(AObject)
    {
        FStatus(0, AObject);
    }
    ~TStatusGuard()
    {
        if (!FDone && FObject != nullptr) {
            try {
                FStatus(1, FObject);
            } catch (...) {
            }
        }
    }
    void Done() { FDone = true; }

private:
    TStatus FStatus;
    THLVConfigObject* FObject;
    bool FDone = false;
};

template <typename TStatus>
TStatusGuard<TStatus> MakeStatusGuard(TStatus AStatus, THLVConfigObject* AObject)
{
    return TStatusGuard<TStatus>(AStatus, AObject);
}

} // namespace hlv
