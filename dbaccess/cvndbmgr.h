// Database definitions (databases, their datasets and dataset commands) with their stream forms of every
// server-database version, JSON forms, definition operations and version snapshots, and the database registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include <vector>

#include "dbaccess/cvndbsession.h"
#include "dbaccess/cvnsqlgen.h"
#include "foundation/cvnjson.h"
#include "foundation/cvnobjmgr.h"
#include "foundation/cvnprops.h"

class TCVNDatabaseContext;
class TCVNDatabaseManager;
class TCVNHTTPParameters;
class TCVNRowSet;
class TCVNSchema;
class TCVNStream;

// Server-database versions at which the dataset record changed: up to 3.00 it carried an extra string, below 3.01 it
// held four fixed commands, from 3.01 on a container of named commands.
constexpr int64_t DataSetLayoutExtraString = 30000;
constexpr int64_t DataSetLayoutCommands = 30100;

// The engines a database definition can name.
constexpr int32_t etHalvex = 0;
constexpr int32_t etOSPRAX = 1;
constexpr int32_t etADO = 2;

// ---- Dataset commands -----------------------------------------------------------------------------------------------

// One named SQL command of a dataset, guarded by its own privilege (empty: none) and optionally logged. Commands and
// datasets are nested collections: they are guarded by their database's lock, and their manager is the database
// registry (none for the copies inside a version snapshot).
class TCVNDataSetCommand : public TCVNObjectInstance {
public:
    using TCVNObjectInstance::TCVNObjectInstance;

    // Gives back the reference on its privilege.
    void ReleaseReferences() override;
    // Whether its privilege is the name (without regard to case).
    bool References(std::u16string_view AName) override;
    // Base, then description, SQL, Logged and privilege (a copy holds no reference).
    void Assign(const TCVNObjectInstance& AInstance) override;
    // After the name: String Description, String SQL, Boolean Logged, String Privilege.
    void LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    void SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    // "Name", "Description", "SQL", "Logged", "Privilege".
    void SaveToJSON(TCVNJSONWriter& AWriter) override;

    // Sets the three fields; Changed.
    void Update(std::u16string_view ADescription, std::u16string_view ASQL, bool ALogged);
    // Nothing when equal without regard to case; else the new privilege (when not empty) is referenced first, then
    // the old one (when not empty) given back; stored; Changed.
    void SetPrivileges(std::u16string_view APrivilege);
    // The property "Privilege".
    void GetPrivileges(TCVNJSONWriter& AWriter);

    // True for the command named "Select" (without regard to case).
    bool ReturnsResultSet() const;
    const String& Description() const { return FDescription; }
    const String& SQL() const { return FSQL; }
    bool Logged() const { return FLogged; }
    const String& Privilege() const { return FPrivilege; }

private:
    friend class TCVNDataSet; // the fixed records of older files fill the fields directly

    String FDescription;
    String FPrivilege;
    String FSQL;
    bool FLogged = false;
};

class TCVNDataSetCommands : public TCVNObjectInstances {
public:
    using TCVNObjectInstances::TCVNObjectInstances;

    std::unique_ptr<TCVNObjectInstance> CreateInstance(std::u16string_view AName) override;
    String TypeName() const override { return u"dataset command"; }
};

// ---- Datasets -------------------------------------------------------------------------------------------------------

class TCVNDataSet : public TCVNObjectInstance {
public:
    TCVNDataSet(TCVNObjectInstances* AInstances, std::u16string_view AName);
    ~TCVNDataSet() override;

    // The references of each of its commands.
    void ReleaseReferences() override;
    // Whether any of its commands references the name.
    bool References(std::u16string_view AName) override;
    // Base, description, date-time column format, LocalizeDateTimes, and a copy of the commands.
    void Assign(const TCVNObjectInstance& AInstance) override;
    // After the name: String Description; up to version 3.00 one String (read and dropped); Boolean
    // LocalizeDateTimes; from 3.01 the commands container, before it the four fixed command records.
    void LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    // The same layouts by AVersion (the server always writes the current one).
    void SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    // "Name", "Description", "LocalizeDateTimes", "Commands": [ ... ].
    void SaveToJSON(TCVNJSONWriter& AWriter) override;

    // Sets both; Changed.
    void Update(std::u16string_view ADescription, bool ALocalizeDateTimes);
    // Add ("already exists" for a dataset command), then Update.
    void AddCommand(std::u16string_view AName, std::u16string_view ADescription, std::u16string_view ASQL,
                    bool ALogged);
    // False when description, SQL and Logged are unchanged; else Update and true. "does not exist" when absent.
    bool UpdateCommand(std::u16string_view AName, std::u16string_view ADescription, std::u16string_view ASQL,
                       bool ALogged);
    void RenameCommand(std::u16string_view AName, std::u16string_view ANewName);
    void RemoveCommand(std::u16string_view AName);
    void SetCommandPrivileges(std::u16string_view AName, std::u16string_view APrivilege);
    void GetCommandPrivileges(std::u16string_view AName, TCVNJSONWriter& AWriter);

    const String& Description() const { return FDescription; }
    bool LocalizeDateTimes() const { return FLocalizeDateTimes; }
    // How the dataset JSON writes date-time columns; copied by Assign, neither stored nor written.
    TCVNJSONDateTimeFormat DateTimeColumnFormat() const { return FDateTimeColumnFormat; }
    void SetDateTimeColumnFormat(TCVNJSONDateTimeFormat AValue) { FDateTimeColumnFormat = AValue; }
    TCVNDataSetCommands& Commands() { return *FCommands; }
    // The command of that name, or "does not exist" for a dataset command.
    TCVNDataSetCommand* NeedCommand(std::u16string_view AName);

private:
    void LoadFixedCommand(TCVNStream& AStream, std::u16string_view AName, bool APrivilegeFirst);
    void SaveFixedCommand(TCVNStream& AStream, std::u16string_view AName, bool APrivilegeFirst);

    String FDescription;
    TCVNJSONDateTimeFormat FDateTimeColumnFormat = dtfRaw;
    bool FLocalizeDateTimes = false;
    std::unique_ptr<TCVNDataSetCommands> FCommands;
};

class TCVNDataSets : public TCVNObjectInstances {
public:
    using TCVNObjectInstances::TCVNObjectInstances;

    std::unique_ptr<TCVNObjectInstance> CreateInstance(std::u16string_view AName) override;
    String TypeName() const override { return u"dataset"; }
};

// ---- Databases ------------------------------------------------------------------------------------------------------

class TCVNDatabase;

// A snapshot of a database definition (engine type, connection settings, datasets with their commands) that requests
// use while the definition may change. Never changed after Initialize; its copies hold no privilege references. It
// keeps the pool of idle connection contexts of this version (dbaccess/cvndbcontext.h); freeing the version frees
// them.
class TCVNDatabaseVersion : public TCVNObjectInstanceVersion {
public:
    explicit TCVNDatabaseVersion(TCVNDatabase* ADatabase);
    // Frees the pooled contexts first (they refer to the snapshot).
    ~TCVNDatabaseVersion() override;

    // Copies the engine type, the properties and every dataset with its commands (under the database's write lock).
    void Initialize() override;

    TCVNDatabase* Database() const { return FDatabase; }
    int32_t EngineType() const { return FEngineType; }
    const TCVNObjectProperties& Properties() const { return *FProperties; }
    TCVNDataSets& DataSets() { return *FDataSets; }
    // The snapshot's dataset, or "does not exist" for a dataset.
    TCVNDataSet* GetDataSet(std::u16string_view AName);
    // True without a session, else whether the session holds the command's privilege.
    bool DataSetCommandExists(const TCVNDataSetCommand& ACommand, TCVNDatabaseSession* ASession);

    // ---- Pool of idle connection contexts (used under the database's write lock)
    // The context put back last, or none.
    std::unique_ptr<TCVNDatabaseContext> PopContext();
    // Keeps the context while the pool holds fewer than APoolSize, otherwise frees it (a context given back holds
    // no open connection, so freeing it is quick). AContext is empty afterwards.
    void PutContext(std::unique_ptr<TCVNDatabaseContext>& AContext, int32_t APoolSize);
    int PooledContextCount() const { return static_cast<int>(FContextStack.size()); }

private:
    TCVNDatabase* FDatabase; // borrowed: the database owns its versions
    int32_t FEngineType = etHalvex;
    std::unique_ptr<TCVNObjectProperties> FProperties;
    std::unique_ptr<TCVNDataSets> FDataSets;
    std::vector<std::unique_ptr<TCVNDatabaseContext>> FContextStack; // idle contexts, the top last
};

// One database definition. Its fields, datasets and commands are guarded by its lock; every operation that changes
// something raises a failure as "Error updating the database <name> (<message>)", keeping what changed before it.
class TCVNDatabase : public TCVNObjectInstance {
public:
    static constexpr int PropertiesBuckets = 64;

    TCVNDatabase(TCVNObjectInstances* AInstances, std::u16string_view AName);
    ~TCVNDatabase() override;

    // Gives back its own privilege reference, then those of every command of every dataset.
    void ReleaseReferences() override;
    // Under the read lock: its privilege is the name, or any dataset references it.
    bool References(std::u16string_view AName) override;
    // Its own description when its privilege is the name, otherwise those of its datasets that reference it.
    void AddReferenceDescription(std::u16string_view AName, TStringArray& AList) override;
    void Assign(const TCVNObjectInstance& AInstance) override;
    // After the name: String Description, Int32 EngineType, the property bag, String Privilege, the datasets.
    void LoadFromStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    void SaveToStream(TCVNStream& AStream, TCVNObjectVersion AVersion) override;
    // "Name", "Description", "EngineType", "Properties" (secrets masked), "Privilege", "DataSets": [ ... ].
    void SaveToJSON(TCVNJSONWriter& AWriter) override;
    std::unique_ptr<TCVNObjectInstanceVersion> CreateVersion() override;

    // Under the write lock: the current version (a new snapshot when the definition changed), counted as used, and
    // the idle context it pooled last (none when its pool is empty).
    TCVNDatabaseVersion* BeginContextUse(std::unique_ptr<TCVNDatabaseContext>& AContext);
    // Under the write lock: the context (when there is one) back into its version's pool, or freed when the pool is
    // full; the use ended and the version released, so an old version that nobody uses any more goes with its pool.
    // True when the database is pending removal and has no version left: the caller then frees it
    // (TCVNObjectInstances::DestroyInstance) after leaving the lock.
    bool EndContextUse(TCVNDatabaseVersion* AVersion, std::unique_ptr<TCVNDatabaseContext>& AContext,
                       int32_t APoolSize);

    // Under the write lock: the description is stored; a different engine type or property bag is stored and, with
    // ANewVersion, requires a new version; with ANewVersion the change is reported.
    void Update(std::u16string_view ADescription, int32_t AEngineType, bool ANewVersion,
                const TCVNObjectProperties& AProperties);
    void SetPrivileges(std::u16string_view APrivilege);
    void GetPrivileges(TCVNJSONWriter& AWriter);
    void AddDataSet(std::u16string_view AName, std::u16string_view ADescription, bool ALocalizeDateTimes);
    // A new version only when the description or LocalizeDateTimes differ.
    void UpdateDataSet(std::u16string_view AName, std::u16string_view ADescription, bool ALocalizeDateTimes);
    void RenameDataSet(std::u16string_view AName, std::u16string_view ANewName);
    void RemoveDataSet(std::u16string_view AName);
    void AddDataSetCommand(std::u16string_view ADataSetName, std::u16string_view AName,
                           std::u16string_view ADescription, std::u16string_view ASQL, bool ALogged);
    // A new version only when the command changed.
    void UpdateDataSetCommand(std::u16string_view ADataSetName, std::u16string_view AName,
                              std::u16string_view ADescription, std::u16string_view ASQL, bool ALogged);
    void RenameDataSetCommand(std::u16string_view ADataSetName, std::u16string_view AName,
                              std::u16string_view ANewName);
    void RemoveDataSetCommand(std::u16string_view ADataSetName, std::u16string_view AName);
    void SetDataSetCommandPrivileges(std::u16string_view ADataSetName, std::u16string_view AName,
                                     std::u16string_view APrivilege);
    void GetDataSetCommandPrivileges(std::u16string_view ADataSetName, std::u16string_view AName,
                                     TCVNJSONWriter& AWriter);

    // Under the read lock.
    String Description();
    int32_t EngineType();
    String Privilege();
    // Field access for callers that hold the database's lock (the version snapshot, the stream and JSON forms).
    const TCVNObjectProperties& PropertiesLocked() const { return *FProperties; }
    TCVNDataSets& DataSetsLocked() { return *FDataSets; }
    int32_t EngineTypeLocked() const { return FEngineType; }

private:
    TCVNDatabaseManager* DatabaseManager() const;
    TCVNDataSet* NeedDataSet(std::u16string_view AName);
    // Runs AChange under the write lock; an Exception becomes the update error.
    template <class F> void Change(F AChange);

    String FDescription;
    int32_t FEngineType = etHalvex;
    std::unique_ptr<TCVNObjectProperties> FProperties;
    String FPrivilege;
    std::unique_ptr<TCVNDataSets> FDataSets;
};

class TCVNDatabases : public TCVNObjectInstances {
public:
    using TCVNObjectInstances::TCVNObjectInstances;

    std::unique_ptr<TCVNObjectInstance> CreateInstance(std::u16string_view AName) override;
    String TypeName() const override { return u"database"; }
};

// The database registry. Lock order: the registry lock, then a database's lock, then the privilege registry (see
// foundation/cvnobjmgr.h). Adding, renaming and removing databases hold the registry lock exclusively; every other
// change holds it shared and the database's lock exclusively. The web server's subclass binds the privilege
// references to the privilege registry and schedules the server-database write in Changed.
class TCVNDatabaseManager : public TCVNObjectInstanceManager {
public:
    static constexpr int32_t DefaultConnectionPoolSize = 64;

    TCVNDatabaseManager();

    String PluralTypeName() const override { return u"Databases"; }
    std::unique_ptr<TCVNObjectInstances> CreateInstances() override;

    // The privilege registry's reference of the named privilege ("does not exist" when it is missing).
    virtual void ReferenceGrantedPrivilege(std::u16string_view AName) = 0;
    virtual void DereferenceGrantedPrivilege(std::u16string_view AName) = 0;
    // True without a session, else the session's HasPrivilege.
    virtual bool SessionHasPrivilege(std::u16string_view AName, TCVNDatabaseSession* ASession);
    // The session's CheckPrivilege when there is a session.
    virtual void CheckSessionPrivilege(std::u16string_view AName, TCVNDatabaseSession* ASession);
    // The most idle connection contexts one version keeps.
    virtual int32_t GetConnectionPoolSize() { return DefaultConnectionPoolSize; }
    // The session writes the entry "ExecuteDataSetCommand" ("DatabaseName", "DataSetName", "Name"); nothing without
    // a session.
    virtual void LogDataSetCommand(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                   TCVNDatabaseSession* ASession, const TCVNDataSetCommand& ACommand);

    // Write lock: add ("already exists" for a database), then Update with a new version; NotifyChanged. An update's
    // secret values that are the mask (as getdatabases shows them) keep the stored values.
    void AddDatabase(std::u16string_view AName, std::u16string_view ADescription, int32_t AEngineType,
                     const TCVNObjectProperties& AProperties);
    void UpdateDatabase(std::u16string_view AName, std::u16string_view ADescription, int32_t AEngineType,
                        const TCVNObjectProperties& AProperties);
    void RenameDatabase(std::u16string_view AName, std::u16string_view ANewName)
    {
        RenameNamedInstance(AName, ANewName);
    }
    void RemoveDatabase(std::u16string_view AName) { RemoveNamedInstance(AName); }
    // Read lock; the database ("does not exist"); the database's operation; NotifyChanged.
    void SetDatabasePrivileges(std::u16string_view AName, std::u16string_view APrivilege);
    void GetDatabasePrivileges(std::u16string_view AName, TCVNJSONWriter& AWriter);
    // "Databases": [ ... ] (the caller has opened the enclosing object).
    void GetDatabases(TCVNJSONWriter& AWriter) { SaveToJSON(AWriter); }
    void AddDataSet(std::u16string_view ADatabaseName, std::u16string_view AName, std::u16string_view ADescription,
                    bool ALocalizeDateTimes);
    void UpdateDataSet(std::u16string_view ADatabaseName, std::u16string_view AName,
                       std::u16string_view ADescription, bool ALocalizeDateTimes);
    void RenameDataSet(std::u16string_view ADatabaseName, std::u16string_view AName, std::u16string_view ANewName);
    void RemoveDataSet(std::u16string_view ADatabaseName, std::u16string_view AName);
    void AddDataSetCommand(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                           std::u16string_view AName, std::u16string_view ADescription, std::u16string_view ASQL,
                           bool ALogged);
    void UpdateDataSetCommand(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                              std::u16string_view AName, std::u16string_view ADescription, std::u16string_view ASQL,
                              bool ALogged);
    void RenameDataSetCommand(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                              std::u16string_view AName, std::u16string_view ANewName);
    void RemoveDataSetCommand(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                              std::u16string_view AName);
    void SetDataSetCommandPrivileges(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                     std::u16string_view AName, std::u16string_view APrivilege);
    void GetDataSetCommandPrivileges(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                     std::u16string_view AName, TCVNJSONWriter& AWriter);
    // Appends the description of every database (or its datasets) that refers to the privilege.
    void AddReferencingDatabases(std::u16string_view APrivilegeName, TStringArray& ANames)
    {
        AddReferencingInstances(APrivilegeName, ANames);
    }

    // ---- Connection contexts (dbaccess/cvndbcontext.h)
    // A context of the database's current version: from its pool, else a new one of its engine (made outside the
    // locks). A database that a given session may not use answers "does not exist", like a missing one.
    std::unique_ptr<TCVNDatabaseContext> GetDatabaseContext(std::u16string_view AName, TCVNDatabaseSession* ASession);
    // Gives a context back (nothing for none): it is disconnected first, so the pool never holds an open
    // connection; a context that fails to disconnect is freed instead of pooled. At most GetConnectionPoolSize idle
    // contexts stay per version; the version is released, and an old version goes with its pool when its last
    // request ends. AContext is empty afterwards.
    void PutDatabaseContext(std::unique_ptr<TCVNDatabaseContext>& AContext);
    // A temporary database (not registered) with these settings; one of its contexts connects and disconnects and
    // writes "Result" and "Message".
    void TestDatabase(std::u16string_view AName, std::u16string_view ADescription, int32_t AEngineType,
                      const TCVNObjectProperties& AProperties, TCVNJSONWriter& AWriter);
    void GetDatabaseTables(std::u16string_view ADatabaseName, TStringArray& ATables, TCVNDatabaseSession* ASession);
    // Adds the standard commands of the table ABaseTableName to the dataset; NotifyChanged also after a failure part
    // way (the commands added before it stay).
    void GenerateDataSetCommands(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                                 TCVNDatabaseSession* ASession, const TCVNGenerateOptions& AOptions,
                                 std::u16string_view ABaseTableName);
    void GetDataSets(std::u16string_view ADatabaseName, std::u16string_view AFilter, TCVNDatabaseSession* ASession,
                     TCVNJSONWriter& AWriter);
    void GetDataSetParameters(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                              TCVNDatabaseSession* ASession, TCVNJSONWriter& AWriter);
    void GetDataSetColumns(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                           const TCVNHTTPParameters* AParameters, TCVNDatabaseSession* ASession,
                           TCVNJSONWriter& AWriter);
    void GetDataSetRows(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                        const TCVNHTTPParameters* AParameters, TCVNDatabaseSession* ASession, TCVNJSONWriter& AWriter);
    void GetDataSetRowColumn(std::u16string_view ADatabaseName, std::u16string_view ADataSetName,
                             std::u16string_view AColumnName, TBytes& ABytes, const TCVNHTTPParameters* AParameters,
                             String& AContentType, TCVNDatabaseSession* ASession);
    void CommitDatabaseTransaction(std::u16string_view ADatabaseName, TCVNJSONReader& AReader, TCVNJSONWriter& AWriter,
                                   TCVNDatabaseSession* ASession);

    // ---- Row sets of server applications: a context taken without a session (no privilege checks, no logging)
    void LoadRowSetColumns(std::u16string_view ADatabaseName, TCVNRowSet& ARowSet,
                           const TCVNHTTPParameters* AParameters);
    // Makes LoadRowSetRowColumn the row set's OnLoadRowColumn first, so that its BLOBs load on demand.
    void LoadRowSet(std::u16string_view ADatabaseName, TCVNRowSet& ARowSet, const TCVNHTTPParameters* AParameters);
    // The value of a BLOB column by the parameters of its load URL.
    void LoadRowSetRowColumn(std::u16string_view ADatabaseName, TCVNRowSet& ARowSet, std::u16string_view AColumnName,
                             TCVNStream& ARowStream, const TCVNHTTPParameters& AParameters);
    // The operations of the schema's active transaction, applied in one database transaction.
    void CommitSchemaTransaction(std::u16string_view ADatabaseName, TCVNSchema& ASchema);

private:
    TCVNDatabase* NeedDatabase(std::u16string_view AName)
    {
        return static_cast<TCVNDatabase*>(NeedInstance(AName));
    }
    // Read lock, the database, the change, NotifyChanged (also after a failure part way).
    template <class F> void ChangeDatabase(std::u16string_view AName, F AChange);
    // Registry write lock, then the database's: the context back into the version's pool (or freed), the version
    // released, and a database pending removal freed with its last version.
    void ReleaseContextVersion(TCVNDatabaseVersion* AVersion, std::unique_ptr<TCVNDatabaseContext>& AContext);
};
