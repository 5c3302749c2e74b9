// The definitions of the information tables that lists of configuration and catalog objects stand for (by the
// list's table name): storage settings, columns and one plain index per listed column. The session and database
// layers create such a table on demand and fill its rows.
#pragma once

#include <cstdint>

#include "hlv/catalog/hlvtable.h"

namespace hlv {

// Fills an empty table definition (which may already hold the hidden row-ID column) for ATableName:
// "ConfigObjects", "ConfigDifference", "SchemaObjects", "SchemaDifference", "Dependencies", "DataTypes",
// "Collations", "TableColumns", "Triggers", "TriggerColumns", "Tables", "TemporaryTables", "TablePrivileges",
// "Schema", "Indexes", "IndexColumns", "Constraints", "ConstraintColumns", the view tables "Views",
// "TemporaryViews", "ViewPrivileges", "ViewColumns", "ViewIndexes", "ViewIndexColumns", the routine tables
// "Procedures", "ProcedurePrivileges", "ProcedureParams", "Functions", "FunctionPrivileges", "FunctionParams",
// and the configuration's "Modules",
// "TextFilters", "WordGenerators", the "Migrator..." tables, "FileIOStatistics", "SessionStatistics",
// "ServerSessionStatistics", "Backups", "Updates", "ServerSessions", "ServerSessionLocks", "Users", "Roles",
// "UserRoles", "Databases", "DatabasePrivileges", "Stores", "StorePrivileges", "LogEvents", "Jobs",
// "LoggedStatements" and "Files". False, and the table unchanged, for any other name.
bool BuildInformationTable(const String& ATableName, int32_t ACharacterSet, THLVBaseTable& ATable);

} // namespace hlv
