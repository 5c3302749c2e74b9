// All six registries of a server wired as the web server wires them (privileges, roles, users, databases, modules,
// applications) around one server database file, a rich set of definitions to fill them with, and a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "dbaccess/cvndbmgr.h"
#include "foundation/cvnos.h"
#include "foundation/cvnstream.h"
#include "language/app/cvnapplication.h"
#include "registrytesthelpers.h"
#include "webserver/cvnappmgr.h"
#include "webserver/cvnmodulemgr.h"
#include "webserver/cvnserverdb.h"


namespace registrytest {

// A folder under the test temporary directory, removed with its contents at the end.
class TTempFolder {
public:
    TTempFolder()
    {
        std::string pattern = ::testing::TempDir() + "cvnserverdb.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw Exception(String(u"mkdtemp failed"));
        FPath = pattern;
    }
    ~TTempFolder() { cvntest::RemoveTree(FPath); }
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;

    const std::string& Path() const { return FPath; }
    String Name() const { return UTF8ToString(FPath); }
    std::string File(const std::string& AName) const { return FPath + "/" + AName; }

private:
    std::string FPath;
};

class TServerPrivilegeManager;

class TTestDatabaseManager : public TCVNDatabaseManager {
public:
    void Changed() override { ++ChangedCount; }
    void ReferenceGrantedPrivilege(std::u16string_view AName) override { Privileges->ReferencePrivilege(AName); }
    void DereferenceGrantedPrivilege(std::u16string_view AName) override { Privileges->DereferencePrivilege(AName); }

    TCVNPrivilegeManager* Privileges = nullptr;
    std::atomic<int> ChangedCount{0};
};

class TTestModuleManager : public TCVNModuleManager {
public:
    void Changed() override { ++ChangedCount; }
    void ReferenceGrantedPrivilege(std::u16string_view AName) override { Privileges->ReferencePrivilege(AName); }
    void DereferenceGrantedPrivilege(std::u16string_view AName) override { Privileges->DereferencePrivilege(AName); }
    String GetLocalFileName(std::u16string_view AFileName) override
    {
        ++FullChecks;
        return Root + String(AFileName);
    }
    String ExpandLocalFileName(std::u16string_view AFileName) override { return Root + String(AFileName); }

    TCVNPrivilegeManager* Privileges = nullptr;
    String Root;
    std::atomic<int> ChangedCount{0};
    std::atomic<int> FullChecks{0}; // calls of GetLocalFileName
};

class TTestApplicationManager : public TCVNServerApplicationManager {
public:
    void Changed() override { ++ChangedCount; }
    void ReferencePrivilege(std::u16string_view AName) override { Privileges->ReferencePrivilege(AName); }
    void DereferencePrivilege(std::u16string_view AName) override { Privileges->DereferencePrivilege(AName); }
    String GetLocalFileName(std::u16string_view AFileName) override { return Root + String(AFileName); }

    TCVNPrivilegeManager* Privileges = nullptr;
    String Root;
    std::atomic<int> ChangedCount{0};
};

// Asks the role, database, module and application registries, in this order, as the web server does.
class TServerPrivilegeManager : public TCVNPrivilegeManager {
public:
    void Changed() override { ++ChangedCount; }
    void GetReferencingInstances(std::u16string_view AName, TStringArray& AList) override
    {
        Roles->AddReferencingRoles(AName, AList);
        Databases->AddReferencingDatabases(AName, AList);
        Modules->AddReferencingModules(AName, AList);
        Applications->AddReferencingApplications(AName, AList);
    }

    TTestRoleManager* Roles = nullptr;
    TTestDatabaseManager* Databases = nullptr;
    TTestModuleManager* Modules = nullptr;
    TTestApplicationManager* Applications = nullptr;
    std::atomic<int> ChangedCount{0};
};

// The six registries of one server and its database file, created in the web server's order.
struct TServerRegistries {
    TServerPrivilegeManager Privileges;
    TTestRoleManager Roles;
    TTestUserManager Users;
    TTestDatabaseManager Databases;
    TTestModuleManager Modules;
    TTestApplicationManager Applications;
    TCVNServerDatabase Database{Privileges, Roles, Users, Databases, Modules, Applications};

    explicit TServerRegistries(std::u16string_view ADirectory = u"")
    {
        Privileges.Roles = &Roles;
        Privileges.Databases = &Databases;
        Privileges.Modules = &Modules;
        Privileges.Applications = &Applications;
        Roles.Privileges = &Privileges;
        Roles.Users = &Users;
        Users.Roles = &Roles;
        Databases.Privileges = &Privileges;
        Modules.Privileges = &Privileges;
        Applications.Privileges = &Privileges;
        Database.SetDatabaseDirectory(ADirectory);
    }

    // Compressed JSON of all six registries in one object.
    std::string AllJSON()
    {
        TCVNJSONWriter writer(dtfRaw, 3, true);
        writer.BeginObject();
        for (TCVNObjectInstanceManager* registry : Registries())
            registry->SaveToJSON(writer);
        writer.EndObject();
        return U8(writer.Output());
    }

    // The stored reference counts of every privilege and role, "name=count" in name order.
    std::string RefCounts()
    {
        std::string out;
        for (TCVNObjectInstanceManager* registry : {static_cast<TCVNObjectInstanceManager*>(&Privileges),
                                                    static_cast<TCVNObjectInstanceManager*>(&Roles)}) {
            TStringArray names;
            registry->Instances().GetNames(names, false);
            for (const String& name : names)
                out += U8(name) + "=" + std::to_string(registry->GetInstanceRefCount(name)) + " ";
        }
        return out;
    }

    // The uncompressed file content in the current layout.
    std::string ContentHex()
    {
        return StreamHex([&](TCVNStream& S) { Database.SaveToStream(S, TCVNObjectVersion(ServerDatabaseVersion)); });
    }

    std::vector<TCVNObjectInstanceManager*> Registries()
    {
        return {&Privileges, &Roles, &Users, &Databases, &Modules, &Applications};
    }
};

// Creates an empty file (with its folder).
inline void TouchFile(const std::string& AName)
{
    std::system(("mkdir -p \"$(dirname '" + AName + "')\" && : > '" + AName + "'").c_str());
}

// Writes an application file whose program does nothing (with its folder): a version of it loads and compiles.
inline void WriteEmptyApplicationFile(const std::string& AName)
{
    TouchFile(AName);
    TCVNApplication application(u"Shop", atServerApplication);
    application.MainProgram()->SetText(u"project Shop;\r\nbegin\r\nend.\r\n");
    TCVNFileStream stream(UTF8ToString(AName), fmOpenReadWrite);
    int64_t size = 0;
    application.WriteApplicationFile(stream, size);
}

// Fills the registries with definitions of every kind that refer to each other: privileges granted to roles and
// guarding a database, a dataset command, a module and an application; users with passwords and roles; a database
// whose settings hold secrets. AModuleRoot must hold Modules/demo.so and Applications/shop.kxa (TouchFile).
inline void Populate(TServerRegistries& R, std::u16string_view AFileRoot)
{
    R.Modules.Root = String(AFileRoot);
    R.Applications.Root = String(AFileRoot);
    R.Privileges.AddPrivilege(u"GetUsers", u"Get users");
    R.Privileges.AddPrivilege(u"ReadOrders", u"Read the orders");
    R.Privileges.AddPrivilege(u"WriteOrders", u"Change the orders");
    R.Privileges.AddPrivilege(u"RunDemo", u"Run the demo module");
    R.Roles.AddRole(u"Public", u"Public Role");
    R.Roles.AddRole(u"Clerks", u"Order clerks");
    R.Roles.GrantRolePrivileges(u"Clerks", {u"ReadOrders", u"WriteOrders"});
    R.Roles.DeactivateRole(u"Public");
    R.Users.AddUser(u"Administrator", u"Administrator User", u"admin@example.com", UserDefaultLoginStartTime,
                    UserDefaultLoginEndTime);
    R.Users.SetUserPassword(u"Administrator", u"first");
    R.Users.SetUserPassword(u"Administrator", u"second"); // one history entry
    R.Users.GrantUserRoles(u"Administrator", {u"Public", u"Clerks"});
    R.Users.ActivateUser(u"Administrator");
    R.Users.AddUser(u"Anonymous", u"Anonymous User", u"", UserDefaultLoginStartTime, UserDefaultLoginEndTime);

    TCVNObjectProperties properties(TCVNDatabase::PropertiesBuckets);
    properties.SetValue(u"ConnectionString", Variant(u"Driver=SQLite3;Database=/tmp/orders.db;PWD=s3cret"));
    properties.SetValue(u"Password", Variant(u"hunter2"));
    properties.SetValue(u"Timeout", Variant(int32_t(30)));
    properties.SetValue(u"ReadOnly", Variant(false));
    R.Databases.AddDatabase(u"Orders", u"Order entry", etADO, properties);
    R.Databases.SetDatabasePrivileges(u"Orders", u"ReadOrders");
    R.Databases.AddDataSet(u"Orders", u"Customers", u"All customers", true);
    R.Databases.AddDataSetCommand(u"Orders", u"Customers", u"Select", u"", u"SELECT * FROM customers", false);
    R.Databases.AddDataSetCommand(u"Orders", u"Customers", u"Update", u"Change one",
                                  u"UPDATE customers SET name=:name WHERE id=:Old_id", true);
    R.Databases.SetDataSetCommandPrivileges(u"Orders", u"Customers", u"Update", u"WriteOrders");
    R.Databases.AddDataSet(u"Orders", u"Empty", u"", false);
    R.Databases.AddDatabase(u"Archive", u"", etHalvex, TCVNObjectProperties(TCVNDatabase::PropertiesBuckets));

    R.Modules.InstallModule(u"demo", u"/Modules/demo.so");
    R.Modules.SetModulePrivileges(u"demo", u"RunDemo");
    R.Applications.InstallApplication(u"shop", u"/Applications/shop.kxa");
    R.Applications.SetApplicationPrivileges(u"shop", u"ReadOrders");
}

} // namespace registrytest
