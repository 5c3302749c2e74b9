// Privileged catalog objects: privileged objects (owner, privileges) that live in a database catalog and take their
// IDs, version and modified state from it (schemas, tables, views, procedures and functions derive from these).
#pragma once

#include "hlv/config/hlvauth.h"

namespace hlv {

class THLVPrivilegedCatalogObject : public THLVPrivilegedConfigObject {
public:
    explicit THLVPrivilegedCatalogObject(THLVConfigObject* AOwnerConfig = nullptr, THLVUser* AOwnerUser = nullptr,
                                         THLVConfigObject* AOwnerCatalog = nullptr)
        : THLVPrivilegedConfigObject(AOwnerConfig, AOwnerUser), FCatalog(AOwnerCatalog)
    {
    }

    THLVConfigObject* Catalog() const { return FCatalog; }
    Currency GetConfigVersion() const override
    {
        return FCatalog != nullptr ? FCatalog->GetConfigVersion() : Currency();
    }
    bool GetModified() const override { return CatalogModified(FCatalog); }
    void SetModified(bool AValue) override { SetCatalogModified(*this, FCatalog, AValue); }
    void AssignID() override { AssignCatalogID(*this, FCatalog); }

private:
    THLVConfigObject* FCatalog;
};

class THLVPrivilegedCatalogObjects : public THLVPrivilegedConfigObjects {
public:
    explicit THLVPrivilegedCatalogObjects(THLVConfigObject* AOwnerConfig = nullptr,
                                          THLVConfigObject* AOwnerCatalog = nullptr)
        : THLVPrivilegedConfigObjects(AOwnerConfig), FCatalog(AOwnerCatalog)
    {
    }

    THLVConfigObject* Catalog() const { return FCatalog; }
    bool GetModified() const override { return CatalogModified(FCatalog); }
    void SetModified(bool AValue) override { SetCatalogModified(*this, FCatalog, AValue); }

private:
    THLVConfigObject* FCatalog;
};

} // namespace hlv
