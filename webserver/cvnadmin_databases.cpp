// The administration operations on databases, datasets and dataset commands: one row each, calling the database
// registry. The body names the database "Database" and the dataset "DataSet"; the event details call them
// "DatabaseName" and "DataSetName".
#include <cstdint>

#include "dbaccess/cvndbmgr.h"
#include "dbaccess/cvnsqlgen.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnjson.h"
#include "webserver/cvnadmin.h"
#include "webserver/cvnwebserver.h"

namespace {

// Fills the operation table with rows for databases, datasets and dataset commands, whose handlers
// take the arguments from the call and pass them to the database manager. When a handler runs, the
// frame has already read the body, locked the session and checked the row's privilege, so the
// handlers do none of this. Exceptions from the manager or from an argument lookup are left to the
// frame, which records and rethrows them. An argument list is also the layout of the body: its
// order is the order in which the JSON properties must arrive. The handlers capture nothing and
// reach server, session and answer through the call.
const TCVNAdministrationArgument NameArgument{u"Name"};
const TCVNAdministrationArgument NewNameArgument{u"NewName"};
const TCVNAdministrationArgument DescriptionArgument{u"Description"};
const TCVNAdministrationArgument PrivilegeArgument{u"Privilege"};
// The type and the logged flag are written out only to reach the fourth member, the log name. A
// body with "Database":"Sales" is recorded as DatabaseName = Sales, while handlers still ask for
// "Database".
const TCVNAdministrationArgument DatabaseArgument{u"Database", aatString, true, u"DatabaseName"};
const TCVNAdministrationArgument DataSetArgument{u"DataSet", aatString, true, u"DataSetName"};

TCVNDatabaseManager& Databases(TCVNAdministrationCall& ACall)
{
    // The manager belongs to the web server, so every session's operations work on the same
    // registry; the session's write lock alone does not keep two sessions apart.
    return *ACall.WebServer().DatabaseManager();
}

// The reference points into the call's stored values and lasts as long as the call. It may be used
// only in rows that list DatabaseArgument; elsewhere the lookup throws when the operation runs.
const String& Database(TCVNAdministrationCall& ACall)
{
    return ACall.GetString(u"Database");
}

const String& DataSet(TCVNAdministrationCall& ACall)
{
    return ACall.GetString(u"DataSet");
}

// What the name stands for depends on the row: a database in the first group, a dataset in the
// second and a dataset command in the third.
const String& Name(TCVNAdministrationCall& ACall)
{
    return ACall.GetString(u"Name");
}

// The engine number; one beyond the registry's integer range is refused rather than cut to another engine.
int32_t EngineType(TCVNAdministrationCall& ACall)
{
    const int64_t value = ACall.GetInteger(u"EngineType");
    // The test is made on the 64-bit value, before the cast: 4294967297 would otherwise become 1.
    // The exception is raised inside the handler, so it is recorded as the entry's error.
    if (value < INT32_MIN || value > INT32_MAX)
        throw Exception(u"Invalid engine type %s", {IntToStr(value)});
    return static_cast<int32_t>(value);
}

void RegisterDatabaseOperations(TCVNAdministrationTable& ATable)
{
    // Three rows share this list, so a change to it alters the body that testing, adding and
    // updating expect. Each row gets its own copy, because AddAdministrationOperation takes the
    // vector by value.
    const std::vector<TCVNAdministrationArgument> databaseArguments = {
        NameArgument, DescriptionArgument, {u"EngineType", aatInteger}, {u"Properties", aatProperties}};
    // A connection that fails is the answer's "Result" false, not a failure: only failures are recorded.
    AddAdministrationOperation(ATable, u"testdatabase", hmPost, u"TestDatabase", u"TestDatabase", databaseArguments,
                               [](TCVNAdministrationCall& ACall) {
                                   // Answer() is evaluated as an argument, so the answer object is
                                   // already open when TestDatabase starts, and the method writes
                                   // its result straight into it.
                                   Databases(ACall).TestDatabase(
                                       Name(ACall), ACall.GetString(u"Description"),
                                       EngineType(ACall),
                                       ACall.GetProperties(u"Properties"), ACall.Answer());
                               })
        .LogFailuresOnly = true;
    // The handler does not call Answer(), so success is reported by an empty body. The same holds
    // for the other rows here that change something.
    AddAdministrationOperation(ATable, u"adddatabase", hmPost, u"AddDatabase", u"AddDatabase", databaseArguments,
                               [](TCVNAdministrationCall& ACall) {
                                   Databases(ACall).AddDatabase(Name(ACall), ACall.GetString(u"Description"),
                                                                EngineType(ACall),
                                                                ACall.GetProperties(u"Properties"));
                               });
    AddAdministrationOperation(ATable, u"updatedatabase", hmPost, u"UpdateDatabase", u"UpdateDatabase",
                               databaseArguments, [](TCVNAdministrationCall& ACall) {
                                   // The name only says which database is meant. This body has no
                                   // place for a new name; that is the task of the next row.
                                   Databases(ACall).UpdateDatabase(
                                       Name(ACall), ACall.GetString(u"Description"),
                                       EngineType(ACall),
                                       ACall.GetProperties(u"Properties"));
                               });
    AddAdministrationOperation(ATable, u"renamedatabase", hmPost, u"RenameDatabase", u"RenameDatabase",
                               {NameArgument, NewNameArgument}, [](TCVNAdministrationCall& ACall) {
                                   // Both arguments are strings, so swapping them would compile:
                                   // the current name comes first, the new one second.
                                   Databases(ACall).RenameDatabase(Name(ACall), ACall.GetString(u"NewName"));
                               });
    AddAdministrationOperation(
        ATable, u"removedatabase", hmPost, u"RemoveDatabase", u"RemoveDatabase", {NameArgument},
        [](TCVNAdministrationCall& ACall) { Databases(ACall).RemoveDatabase(Name(ACall)); });
    // Although this is a GET operation, the name is still read from the request's body as a JSON
    // object, since ReadArguments makes no difference between HTTP methods. The other GET rows
    // that list arguments work the same way.
    AddAdministrationOperation(
        ATable, u"getdatabaseprivileges", hmGet, u"GetDatabasePrivileges", u"GetDatabasePrivileges", {NameArgument},
        [](TCVNAdministrationCall& ACall) { Databases(ACall).GetDatabasePrivileges(Name(ACall), ACall.Answer()); });
    AddAdministrationOperation(ATable, u"setdatabaseprivileges", hmPost, u"SetDatabasePrivileges",
                               u"SetDatabasePrivileges", {NameArgument, PrivilegeArgument},
                               [](TCVNAdministrationCall& ACall) {
                                   // The body carries one privilege as a plain string, not a list,
                                   // so each call passes a single value to the manager.
                                   Databases(ACall).SetDatabasePrivileges(Name(ACall), ACall.GetString(u"Privilege"));
                               });
    // The tables through a connection of the session: a database guarded by a privilege it lacks looks absent.
    AddAdministrationOperation(ATable, u"getdatabasetables", hmGet, u"GetDatabaseTables", u"GetDatabaseTables",
                               {NameArgument}, [](TCVNAdministrationCall& ACall) {
                                   TStringArray tables;
                                   // The names are collected in a local list first. If this call
                                   // throws, the answer object has not been opened yet.
                                   Databases(ACall).GetDatabaseTables(Name(ACall), tables, &ACall.Session());
                                   ACall.Answer().StringsProperty(u"Tables", tables, false);
                               })
        .LogFailuresOnly = true;
    // With no arguments listed, the body is not read and the log entry gets no argument details.
    AddAdministrationOperation(ATable, u"getdatabases", hmGet, u"GetDatabases", u"GetDatabases", {},
                               [](TCVNAdministrationCall& ACall) { Databases(ACall).GetDatabases(ACall.Answer()); });
}

void RegisterDataSetOperations(TCVNAdministrationTable& ATable)
{
    // The dataset itself is "Name" here, after the database it belongs to. In the command rows
    // further down the dataset moves to "DataSet", and "Name" is the command.
    const std::vector<TCVNAdministrationArgument> dataSetArguments = {
        DatabaseArgument, NameArgument, DescriptionArgument, {u"LocalizeDateTimes", aatBoolean}};
    // The privilege is spelled "AddDataSet" but the event ID "AddDataset". They are separate
    // strings handed to separate session calls, and the same difference runs through the dataset
    // and command rows, so neither should be derived from the other.
    AddAdministrationOperation(ATable, u"adddataset", hmPost, u"AddDataSet", u"AddDataset", dataSetArguments,
                               [](TCVNAdministrationCall& ACall) {
                                   Databases(ACall).AddDataSet(Database(ACall), Name(ACall),
                                                               ACall.GetString(u"Description"),
                                                               ACall.GetBoolean(u"LocalizeDateTimes"));
                               });
    AddAdministrationOperation(ATable, u"updatedataset", hmPost, u"UpdateDataSet", u"UpdateDataset", dataSetArguments,
                               [](TCVNAdministrationCall& ACall) {
                                   // The description and the date-time choice are both required by
                                   // the body, so an update passes both values; a caller cannot
                                   // leave one out to keep it as it was.
                                   Databases(ACall).UpdateDataSet(Database(ACall), Name(ACall),
                                                                  ACall.GetString(u"Description"),
                                                                  ACall.GetBoolean(u"LocalizeDateTimes"));
                               });
    AddAdministrationOperation(ATable, u"renamedataset", hmPost, u"RenameDataSet", u"RenameDataset",
                               {DatabaseArgument, NameArgument, NewNameArgument}, [](TCVNAdministrationCall& ACall) {
                                   // The database only locates the dataset; the new name applies
                                   // to the dataset within it.
                                   Databases(ACall).RenameDataSet(Database(ACall), Name(ACall),
                                                                  ACall.GetString(u"NewName"));
                               });
    AddAdministrationOperation(
        ATable, u"removedataset", hmPost, u"RemoveDataSet", u"RemoveDataset", {DatabaseArgument, NameArgument},
        [](TCVNAdministrationCall& ACall) { Databases(ACall).RemoveDataSet(Database(ACall), Name(ACall)); });
    // Every one of the seven choices is required, false ones too; only the names are recorded.
    std::vector<TCVNAdministrationArgument> generateArguments = {DatabaseArgument, NameArgument, {u"BaseTableName"}};
    // The choices are appended after Database, Name and BaseTableName, so the body holds ten
    // properties and the order of this list is part of its layout. The false given to each entry
    // is the Logged flag, not a default for the choice.
    for (const char16_t* choice : {u"SelectCommand", u"InsertCommand", u"UpdateCommand", u"ConditionalUpdate",
                                   u"DeleteCommand", u"BlobSelectCommands", u"BlobUpdateCommands"})
        generateArguments.push_back({choice, aatBoolean, false});
    AddAdministrationOperation(ATable, u"generatedatasetcommands", hmPost, u"GenerateDataSetCommands",
                               u"GenerateDatasetCommands", generateArguments, [](TCVNAdministrationCall& ACall) {
                                   // The seven flags set below come from the body, so a default in
                                   // the structure does not decide for them. The argument names
                                   // are matched only at run time: one that differs from the list
                                   // above compiles and then raises on the first call.
                                   TCVNGenerateOptions options;
                                   options.Select = ACall.GetBoolean(u"SelectCommand");
                                   options.Insert = ACall.GetBoolean(u"InsertCommand");
                                   options.Update = ACall.GetBoolean(u"UpdateCommand");
                                   // This flag is passed on independently of the plain update
                                   // choice; no combination of the seven is refused here.
                                   options.ConditionalUpdate = ACall.GetBoolean(u"ConditionalUpdate");
                                   options.Delete = ACall.GetBoolean(u"DeleteCommand");
                                   options.BlobSelect = ACall.GetBoolean(u"BlobSelectCommands");
                                   options.BlobUpdate = ACall.GetBoolean(u"BlobUpdateCommands");
                                   // The session goes along with the options, as it does for the
                                   // table list, so the manager knows on whose behalf it works.
                                   Databases(ACall).GenerateDataSetCommands(Database(ACall), Name(ACall),
                                                                            &ACall.Session(), options,
                                                                            ACall.GetString(u"BaseTableName"));
                               });
}

void RegisterDataSetCommandOperations(TCVNAdministrationTable& ATable)
{
    // The SQL text is recorded in the event details, since its entry keeps the default Logged =
    // true. The property named "Logged" is an ordinary boolean of the command and does not steer
    // that: when it is false, the call is still recorded, with the detail Logged = false.
    const std::vector<TCVNAdministrationArgument> commandArguments = {
        DatabaseArgument, DataSetArgument, NameArgument, DescriptionArgument, {u"SQL"}, {u"Logged", aatBoolean}};
    AddAdministrationOperation(ATable, u"adddatasetcommand", hmPost, u"AddDataSetCommand", u"AddDatasetCommand",
                               commandArguments, [](TCVNAdministrationCall& ACall) {
                                   // Database, dataset, command, description and SQL are all
                                   // strings, so the compiler would not notice two of them
                                   // exchanged; their order must follow the manager's parameters.
                                   Databases(ACall).AddDataSetCommand(
                                       Database(ACall), DataSet(ACall), Name(ACall), ACall.GetString(u"Description"),
                                       ACall.GetString(u"SQL"), ACall.GetBoolean(u"Logged"));
                               });
    AddAdministrationOperation(ATable, u"updatedatasetcommand", hmPost, u"UpdateDataSetCommand",
                               u"UpdateDatasetCommand", commandArguments, [](TCVNAdministrationCall& ACall) {
                                   // A command is located by three names, the database, the
                                   // dataset and the command. The body must carry the description,
                                   // the SQL and the flag as well, even if only one of them
                                   // changes.
                                   Databases(ACall).UpdateDataSetCommand(
                                       Database(ACall), DataSet(ACall), Name(ACall), ACall.GetString(u"Description"),
                                       ACall.GetString(u"SQL"), ACall.GetBoolean(u"Logged"));
                               });
    AddAdministrationOperation(ATable, u"renamedatasetcommand", hmPost, u"RenameDataSetCommand",
                               u"RenameDatasetCommand",
                               {DatabaseArgument, DataSetArgument, NameArgument, NewNameArgument},
                               [](TCVNAdministrationCall& ACall) {
                                   // The first three names locate the command and the fourth is
                                   // its new name. Moving it to another dataset is not possible
                                   // here, as the body names only one.
                                   Databases(ACall).RenameDataSetCommand(Database(ACall), DataSet(ACall), Name(ACall),
                                                                         ACall.GetString(u"NewName"));
                               });
    AddAdministrationOperation(ATable, u"removedatasetcommand", hmPost, u"RemoveDataSetCommand",
                               u"RemoveDatasetCommand", {DatabaseArgument, DataSetArgument, NameArgument},
                               [](TCVNAdministrationCall& ACall) {
                                   // DataSet and Name must both be given: without the dataset's
                                   // name the body fails while being read, before the handler
                                   // could take the command's name for a dataset.
                                   Databases(ACall).RemoveDataSetCommand(Database(ACall), DataSet(ACall), Name(ACall));
                               });
    AddAdministrationOperation(ATable, u"getdatasetcommandprivileges", hmGet, u"GetDataSetCommandPrivileges",
                               u"GetDatasetCommandPrivileges", {DatabaseArgument, DataSetArgument, NameArgument},
                               [](TCVNAdministrationCall& ACall) {
                                   // The answer object is opened before the manager is called and
                                   // is filled by it. If the manager throws, the frame does not
                                   // send what was written so far.
                                   Databases(ACall).GetDataSetCommandPrivileges(Database(ACall), DataSet(ACall),
                                                                                Name(ACall), ACall.Answer());
                               });
    AddAdministrationOperation(ATable, u"setdatasetcommandprivileges", hmPost, u"SetDataSetCommandPrivileges",
                               u"SetDatasetCommandPrivileges",
                               {DatabaseArgument, DataSetArgument, NameArgument, PrivilegeArgument},
                               [](TCVNAdministrationCall& ACall) {
                                   // As with a database, one privilege string is passed per call,
                                   // and nothing is written to the answer.
                                   Databases(ACall).SetDataSetCommandPrivileges(Database(ACall), DataSet(ACall),
                                                                                Name(ACall),
                                                                                ACall.GetString(u"Privilege"));
                               });
}

} // namespace

void RegisterAdministrationDatabaseOperations(TCVNAdministrationTable& ATable)
{
    // Each function appends to the same table, so the rows stand in the order of these calls. The
    // argument lists are copied into the rows and the handlers hold no references, so nothing in
    // the table depends on the functions' local variables after they return.
    RegisterDatabaseOperations(ATable);
    RegisterDataSetOperations(ATable);
    RegisterDataSetCommandOperations(ATable);
}
