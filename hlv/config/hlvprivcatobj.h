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

// An object that lives in a schema and carries privileges (tables, views, procedures, functions), with the version
// the user gives it (VERSION clause; 1.00 at creation).
class THLVPrivilegedSchemaObject : public THLVPrivilegedCatalogObject {
public:
    explicit THLVPrivilegedSchemaObject(THLVConfigObject* AOwnerConfig = nullptr, THLVUser* AOwnerUser = nullptr,
                                        THLVConfigObject* AOwnerCatalog = nullptr)
        : THLVPrivilegedCatalogObject(AOwnerConfig, AOwnerUser, AOwnerCatalog)
    {
    }

    bool GetUseAttributes() const override { return true; }
    Currency UserVersion() const { return FUserVersion; }
    void SetUserVersion(Currency AValue)
    {
        if (AValue != FUserVersion) {
            FUserVersion = AValue;
            SetModified(true);
        }
    }
    // The schema that owns the collection holding the object.
    THLVConfigObject* Schema() const { return Parent() != nullptr ? Parent()->Parent() : nullptr; }

    void Assign(const THLVConfigObject& AFromObject, bool ACopyReferences) override
    {
        THLVPrivilegedCatalogObject::Assign(AFromObject, ACopyReferences);
        if (const auto* from = dynamic_cast<const THLVPrivilegedSchemaObject*>(&AFromObject); from != nullptr)
            FUserVersion = from->FUserVersion;
    }
    bool Compare(const THLVConfigObject& AObjectToCompare, bool ACompareID) const override
    {
        if (!THLVPrivilegedCatalogObject::Compare(AObjectToCompare, ACompareID))
            return false;
        const auto* other = dynamic_cast<const THLVPrivilegedSchemaObject*>(&AObjectToCompare);
        return other == nullptr || other->FUserVersion == FUserVersion;
    }
    // The inherited form, then UserVersion (in both forms); read back from catalog version 2.04 on (older tables
    // store it further on).
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override
    {
        THLVPrivilegedCatalogObject::Save(AStream, ACRCOnly);
        AStream.WriteCurrency(FUserVersion);
    }
    void Load(THLVMemoryStream& AStream) override
    {
        THLVPrivilegedCatalogObject::Load(AStream);
        if (GetConfigVersion().Scaled >= 20400)
            FUserVersion = ReadStreamCurrency(*this, AStream);
    }

protected:
    // For tables of catalogs before 2.04, which store the version after their check sum.
    void LoadUserVersion(THLVMemoryStream& AStream) { FUserVersion = ReadStreamCurrency(*this, AStream); }

private:
    Currency FUserVersion = Currency(10000);
};

class THLVPrivilegedCatalogObjects : public THLVPrivilegedConfigObjects {
public:
    explicit THLVPrivilegedCatalogObjects(THLVConfigObject* AOwnerConfig = nullptr,
                                          THLVConfigObject* AOwnerCatalog = nullptr, bool AOwnsObjects = true)
        : THLVPrivilegedConfigObjects(AOwnerConfig, AOwnsObjects), FCatalog(AOwnerCatalog)
    {
    }

    THLVConfigObject* Catalog() const { return FCatalog; }
    bool GetModified() const override { return CatalogModified(FCatalog); }
    void SetModified(bool AValue) override { SetCatalogModified(*this, FCatalog, AValue); }

private:
    THLVConfigObject* FCatalog;
};

} // namespace hlv
