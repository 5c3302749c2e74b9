// Information-table definitions.
#include "hlv/catalog/hlvinfotable.h"

#include <initializer_list>
#include <vector>

#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// Holds the layouts of the information tables as static data and builds a table object from one of
// them by name. Definitions() builds the list of layouts once, on its first call, partly from
// shared column lists and small helper functions, and then hands out the same list.
// BuildInformationTable() looks up the name, sets the buffer and block sizes, turns each column
// entry into a catalog column and then adds one plain index per index name. The columns have to
// come first because an index finds its column by name. The enum is the link between the two
// halves: a layout names a kind, and the switch in BuildInformationTable() turns it into a data
// type.
enum TKind : uint8_t {
    // Each kind listed here has a case in BuildInformationTable(). The switch there has no
    // default, so a kind added without a case would give columns whose data type is never set.
    kText, kTextCase, kClob, kClobIgnoreCase, kInteger, kBigInt, kFloat, kBoolean, kDecimal, kDate, kTime, kTimeStamp
};

// One column of a layout. The entries are brace-initialized by position, so changing the order of
// the members changes the meaning of every entry below.
struct TColumnDef {
    // Only the pointer is kept, so the text must live as long as the layouts do; the string
    // literals used below last for the whole run.
    const char16_t* Name;
    TKind Kind;
    // Read only for kText and kTextCase. The other kinds take their size from the data type, and
    // their entries carry 0 here.
    int32_t Length;
};

// One table layout: its name, its columns in the order they are added, and the names of the
// columns to index. Like the column entries it is filled by position.
struct TTableDef {
    const char16_t* Name;
    // A layout holds its own copy of the list, so tables that start from the same shared list,
    // such as Backups and Updates or the privilege tables, do not affect each other.
    std::vector<TColumnDef> Columns;
    // Each name gives one index over that single column, not one part of a compound index. Each
    // must also appear in Columns, since the index finds its column by this name. The list may be
    // empty, as for LoggedStatements.
    std::vector<const char16_t*> Indexes;
};

// VARCHAR columns ignore case unless kTextCase; CLOBs ignore case only as kClobIgnoreCase.
const std::vector<TTableDef>& Definitions()
{
    // The privilege lists of tables, databases and stores.
    static const std::vector<TColumnDef> PrivilegeColumns = {
        {u"Name", kText, 40}, {u"Privilege", kText, 15}, {u"GrantedTo", kText, 40}, {u"GrantedBy", kText, 40}};
    // The objects of a configuration or schema with their creation texts, and a difference of two.
    static const std::vector<TColumnDef> ObjectColumns = {
        {u"ParentName", kText, 40},          {u"ParentType", kText, 30},        {u"Name", kText, 40},
        {u"Type", kText, 30},                {u"CreateSQL", kClobIgnoreCase, 0}, {u"PostCreateSQL", kClobIgnoreCase, 0},
        {u"PreDropSQL", kClobIgnoreCase, 0}, {u"DropSQL", kClobIgnoreCase, 0}};
    // Used by both SchemaDifference and ConfigDifference. It starts with the same four identifying
    // columns as ObjectColumns, so the same four indexes fit, but it carries a single AlterSQL
    // text in place of the four creation and drop texts.
    static const std::vector<TColumnDef> DifferenceColumns = {{u"ParentName", kText, 40},
                                                              {u"ParentType", kText, 30},
                                                              {u"Name", kText, 40},
                                                              {u"Type", kText, 30},
                                                              {u"AlterSQL", kClobIgnoreCase, 0}};
    // Word generators and migrators: objects of a server module.
    static const std::vector<TColumnDef> ModuleObjectColumns = {{u"Name", kText, 40},
                                                                {u"Description", kClob, 0},
                                                                {u"ModuleName", kText, 255},
                                                                {u"CreateSQL", kClobIgnoreCase, 0},
                                                                {u"DropSQL", kClobIgnoreCase, 0}};
    // The buffer statistics of the tables a session uses.
    static const std::vector<TColumnDef> SessionStatisticsColumns = {
        {u"SessionID", kInteger, 0},     {u"SessionName", kText, 40},      {u"DatabaseName", kText, 40},
        {u"TableName", kText, 40},       {u"BufferMgr", kText, 40},        {u"MaxBufferSize", kInteger, 0},
        {u"CurrentBufferSize", kInteger, 0}, {u"Hits", kBigInt, 0},        {u"Misses", kBigInt, 0},
        {u"HitRatio", kDecimal, 0},      {u"Reads", kBigInt, 0},           {u"BytesRead", kBigInt, 0},
        {u"Writes", kBigInt, 0},         {u"BytesWritten", kBigInt, 0}};
    // The backup and update files of a store; a backup also tells whether it holds the catalog.
    const auto StoredFileColumns = [](bool ABackup) {
        // The eight columns that backups and updates share. With the two at the end this makes 10
        // columns for Updates and, with the two catalog columns between them, 12 for Backups.
        std::vector<TColumnDef> columns = {{u"Name", kText, 255},         {u"Description", kClob, 0},
                                           {u"DatabaseName", kText, 40},  {u"DatabasePath", kText, 255},
                                           {u"CreatedOn", kTimeStamp, 0}, {u"CreatedBy", kTextCase, 40},
                                           {u"CompressionLevel", kInteger, 0}, {u"Size", kBigInt, 0}};
        // The catalog columns are pushed here and not at the end, so that they stand between Size
        // and NumTables in a backup's column order.
        if (ABackup) {
            columns.push_back({u"IncludesCatalog", kBoolean, 0});
            // A decimal kind, so the version is given two digits after the point, for instance
            // 3.05.
            columns.push_back({u"CatalogVersion", kDecimal, 0});
        }
        // Pushed after the condition so that NumTables and Tables close the list in both variants.
        columns.push_back({u"NumTables", kInteger, 0});
        columns.push_back({u"Tables", kClob, 0});
        return columns;
    };
    // The columns of the indexes of tables or views (AOwnerColumn: "TableName" or "ViewName").
    const auto IndexColumnColumns = [](const char16_t* AOwnerColumn) {
        // The argument names the first column only; the other five are the same for tables and
        // views. The pointer is stored as it is, so callers pass a literal. The index list of the
        // layout has to repeat the same name: IndexColumnColumns(u"ViewName") goes with an index
        // on ViewName.
        return std::vector<TColumnDef>{{AOwnerColumn, kText, 40},    {u"IndexName", kText, 40},
                                       {u"ColumnName", kText, 40},   {u"Descending", kBoolean, 0},
                                       {u"Collation", kText, 40},    {u"OrdinalPos", kInteger, 0}};
    };
    // Procedures and functions; a function also shows the type of its result.
    const auto RoutineColumns = [](bool AFunction) {
        // The eight columns common to both kinds of routine. Procedures end up with 10 columns
        // after the two SQL texts, and Functions with 15, because five columns for the result are
        // put in between.
        std::vector<TColumnDef> columns = {{u"Name", kText, 40},           {u"Description", kClob, 0},
                                           {u"Attributes", kClob, 0},      {u"Version", kDecimal, 0},
                                           {u"Implementation", kText, 15}, {u"Definition", kClob, 0},
                                           {u"ModuleName", kText, 60},     {u"NumParams", kInteger, 0}};
        // Inserting at the current end, before the SQL texts are pushed, places the result columns
        // right after NumParams. A procedure skips this and has no Type column at all, so code
        // that reads both tables can't count on one.
        if (AFunction)
            columns.insert(columns.end(), {{u"Type", kText, 30},
                                           {u"Collation", kText, 40},
                                           {u"Length", kInteger, 0},
                                           {u"Precision", kInteger, 0},
                                           {u"Scale", kInteger, 0}});
        // Added last so that the creation and drop texts are the final two columns for procedures
        // and functions alike.
        columns.push_back({u"CreateSQL", kClobIgnoreCase, 0});
        columns.push_back({u"DropSQL", kClobIgnoreCase, 0});
        return columns;
    };
    // Parameters are rows of their own, tied to their routine by name. The argument is the heading
    // of that linking column, ProcedureName or FunctionName, and the index list of each layout
    // must use the same spelling.
    const auto RoutineParamColumns = [](const char16_t* ARoutineColumn) {
        // Ten columns. Type, Collation, Length, Precision and Scale are the same five that
        // RoutineColumns adds for the result of a function, so parameters and results are
        // described in the same way.
        return std::vector<TColumnDef>{{ARoutineColumn, kText, 40}, {u"Name", kText, 40},
                                       {u"Description", kClob, 0},  {u"Mode", kText, 15},
                                       {u"Type", kText, 30},        {u"Collation", kText, 40},
                                       {u"Length", kInteger, 0},    {u"Precision", kInteger, 0},
                                       {u"Scale", kInteger, 0},     {u"OrdinalPos", kInteger, 0}};
    };
    // The static lists above must stay ahead of this one, because its initializer copies them; the
    // helper functions are called only while it is being initialized. Table names must differ by
    // more than case, since the lookup ignores case and would let a later entry hide an earlier
    // one.
    static const std::vector<TTableDef> definitions = {
        {u"ConfigObjects",
         ObjectColumns,
         {u"ParentName", u"ParentType", u"Name", u"Type"}},
        {u"SchemaObjects",
         ObjectColumns,
         {u"ParentName", u"ParentType", u"Name", u"Type"}},
        {u"SchemaDifference",
         DifferenceColumns,
         {u"ParentName", u"ParentType", u"Name", u"Type"}},
        {u"ConfigDifference",
         DifferenceColumns,
         {u"ParentName", u"ParentType", u"Name", u"Type"}},
        {u"Dependencies",
         {{u"ParentName", kText, 40},
          {u"ParentType", kText, 15},
          {u"Name", kText, 40},
          {u"Type", kText, 15},
          {u"DependentParentName", kText, 40},
          {u"DependentParentType", kText, 15},
          {u"DependentName", kText, 40},
          {u"DependentType", kText, 40}},
         {u"ParentName", u"ParentType", u"Name", u"Type", u"DependentParentName", u"DependentParentType",
          u"DependentName", u"DependentType"}},
        {u"DataTypes",
         {{u"Name", kText, 40}, {u"Description", kClob, 0}, {u"BinarySize", kInteger, 0}},
         {u"Name"}},
        {u"Collations", {{u"Name", kText, 40}, {u"Description", kClob, 0}}, {u"Name"}},
        {u"TableColumns",
         {{u"TableName", kText, 40},         {u"Name", kText, 40},           {u"Description", kClob, 0},
          {u"Type", kText, 30},              {u"Collation", kText, 40},      {u"Length", kInteger, 0},
          {u"Precision", kInteger, 0},       {u"Scale", kInteger, 0},        {u"BlobCompression", kInteger, 0},
          {u"Nullable", kBoolean, 0},        {u"ErrorCode", kInteger, 0},    {u"ErrorMessage", kClob, 0},
          {u"Generated", kBoolean, 0},       {u"GeneratedWhen", kText, 15},  {u"GenerateExpr", kClob, 0},
          {u"Identity", kBoolean, 0},        {u"IdentitySeed", kInteger, 0}, {u"IdentityIncrement", kInteger, 0},
          {u"Computed", kBoolean, 0},        {u"ComputeExpr", kClob, 0},     {u"DefaultExpr", kClob, 0},
          {u"OrdinalPos", kInteger, 0},      {u"CreateSQL", kClobIgnoreCase, 0},
          {u"DropSQL", kClobIgnoreCase, 0}},
         {u"TableName", u"Name"}},
        {u"Triggers",
         {{u"TableName", kText, 40},
          {u"Name", kText, 40},
          {u"Description", kClob, 0},
          {u"ActionTime", kText, 15},
          {u"ActionType", kText, 15},
          {u"Condition", kClob, 0},
          {u"Definition", kClob, 0},
          {u"Enabled", kBoolean, 0},
          {u"OrdinalPos", kInteger, 0},
          {u"CreateSQL", kClobIgnoreCase, 0},
          {u"DropSQL", kClobIgnoreCase, 0}},
         {u"TableName", u"Name"}},
        {u"TriggerColumns",
         {{u"TableName", kText, 40},
          {u"TriggerName", kText, 40},
          {u"ColumnName", kText, 40},
          {u"OrdinalPos", kInteger, 0}},
         {u"TableName", u"TriggerName", u"ColumnName"}},
        {u"Tables",
         {{u"Name", kText, 40},          {u"Description", kClob, 0},          {u"Attributes", kClob, 0},
          {u"Version", kDecimal, 0},     {u"ReadOnly", kBoolean, 0},          {u"Encrypted", kBoolean, 0},
          {u"RowSize", kInteger, 0},     {u"IndexPageSize", kInteger, 0},     {u"BlobBlockSize", kInteger, 0},
          {u"PublishBlockSize", kInteger, 0}, {u"PublishCompression", kInteger, 0},
          {u"MaxRowBufferSize", kInteger, 0}, {u"MaxIndexBufferSize", kInteger, 0},
          {u"MaxBlobBufferSize", kInteger, 0}, {u"MaxPublishBufferSize", kInteger, 0},
          {u"Published", kBoolean, 0},   {u"PublishedOn", kTimeStamp, 0},     {u"PublishID", kText, 60},
          {u"PublishType", kText, 15},   {u"DefaultsEnabled", kBoolean, 0},   {u"GeneratedEnabled", kBoolean, 0},
          {u"CreateSQL", kClobIgnoreCase, 0}, {u"DropSQL", kClobIgnoreCase, 0}},
         {u"Name"}},
        {u"TemporaryTables",
         {{u"Name", kText, 40},          {u"Description", kClob, 0},          {u"Attributes", kClob, 0},
          {u"Version", kDecimal, 0},     {u"ReadOnly", kBoolean, 0},          {u"Encrypted", kBoolean, 0},
          {u"RowSize", kInteger, 0},     {u"IndexPageSize", kInteger, 0},     {u"BlobBlockSize", kInteger, 0},
          {u"MaxRowBufferSize", kInteger, 0}, {u"MaxIndexBufferSize", kInteger, 0},
          {u"MaxBlobBufferSize", kInteger, 0}},
         {u"Name"}},
        {u"TablePrivileges",
         PrivilegeColumns,
         {u"Name", u"GrantedTo"}},
        {u"Schema", {{u"Name", kText, 40}, {u"Description", kClob, 0}}, {u"Name"}},
        {u"Indexes",
         {{u"TableName", kText, 40},
          {u"Name", kText, 40},
          {u"Description", kClob, 0},
          {u"Type", kText, 15},
          {u"OwnerConstraint", kText, 40},
          {u"IndexedWordLength", kInteger, 0},
          {u"FilterTypeColumn", kText, 40},
          {u"WordGenerator", kText, 40},
          {u"CreateSQL", kClobIgnoreCase, 0},
          {u"DropSQL", kClobIgnoreCase, 0}},
         {u"TableName", u"Name", u"Type"}},
        {u"IndexColumns", IndexColumnColumns(u"TableName"), {u"TableName", u"IndexName", u"ColumnName"}},
        {u"Constraints",
         {{u"TableName", kText, 40},
          {u"Name", kText, 40},
          {u"Description", kClob, 0},
          {u"Type", kText, 15},
          {u"EnforcingIndex", kText, 40},
          {u"TargetTable", kText, 40},
          {u"TargetTableConstraint", kText, 40},
          {u"UpdateAction", kText, 15},
          {u"DeleteAction", kText, 15},
          {u"CheckExpr", kClob, 0},
          {u"ErrorCode", kInteger, 0},
          {u"ErrorMessage", kClob, 0},
          {u"CreateSQL", kClobIgnoreCase, 0},
          {u"DropSQL", kClobIgnoreCase, 0}},
         {u"TableName", u"Name", u"Type", u"TargetTable"}},
        {u"ConstraintColumns",
         {{u"TableName", kText, 40},
          {u"ConstraintName", kText, 40},
          {u"ColumnName", kText, 40},
          {u"OrdinalPos", kInteger, 0}},
         {u"TableName", u"ConstraintName", u"ColumnName"}},
        // Views, their columns, indexes and privileges.
        {u"Views",
         {{u"Name", kText, 40},
          {u"Description", kClob, 0},
          {u"Attributes", kClob, 0},
          {u"Version", kDecimal, 0},
          {u"Definition", kClob, 0},
          {u"Updateable", kBoolean, 0},
          {u"WithCheck", kBoolean, 0},
          {u"CreateSQL", kClobIgnoreCase, 0},
          {u"DropSQL", kClobIgnoreCase, 0}},
         {u"Name"}},
        {u"TemporaryViews",
         {{u"Name", kText, 40}, {u"Description", kClob, 0}, {u"Definition", kClob, 0}, {u"Updateable", kBoolean, 0}},
         {u"Name"}},
        {u"ViewPrivileges", PrivilegeColumns, {u"Name", u"GrantedTo"}},
        {u"ViewColumns",
         {{u"ViewName", kText, 40},
          {u"Name", kText, 40},
          {u"Origin", kText, 120},
          {u"Type", kText, 30},
          {u"Collation", kText, 40},
          {u"Length", kInteger, 0},
          {u"Precision", kInteger, 0},
          {u"Scale", kInteger, 0},
          {u"OrdinalPos", kInteger, 0}},
         {u"ViewName", u"Name"}},
        {u"ViewIndexes",
         {{u"ViewName", kText, 40},
          {u"Name", kText, 40},
          {u"Description", kClob, 0},
          {u"Type", kText, 15},
          {u"CreateSQL", kClobIgnoreCase, 0},
          {u"DropSQL", kClobIgnoreCase, 0}},
         {u"ViewName", u"Name"}},
        {u"ViewIndexColumns", IndexColumnColumns(u"ViewName"), {u"ViewName", u"IndexName", u"ColumnName"}},
        // Stored procedures and functions, their privileges and parameters.
        {u"Procedures", RoutineColumns(false), {u"Name"}},
        {u"ProcedurePrivileges", PrivilegeColumns, {u"Name", u"GrantedTo"}},
        {u"ProcedureParams", RoutineParamColumns(u"ProcedureName"), {u"ProcedureName", u"Name"}},
        {u"Functions", RoutineColumns(true), {u"Name"}},
        {u"FunctionPrivileges", PrivilegeColumns, {u"Name", u"GrantedTo"}},
        {u"FunctionParams", RoutineParamColumns(u"FunctionName"), {u"FunctionName", u"Name"}},
        // The configuration's own tables (the "Configuration" database).
        {u"Users",
         {{u"Name", kText, 40},
          {u"Password", kTextCase, 40},
          {u"PasswordLastChanged", kTimeStamp, 0},
          {u"Description", kClob, 0},
          {u"Attributes", kClob, 0},
          {u"CreateSQL", kClobIgnoreCase, 0},
          {u"DropSQL", kClobIgnoreCase, 0}},
         {u"Name"}},
        {u"Roles",
         {{u"Name", kText, 40},
          {u"Description", kClob, 0},
          {u"Attributes", kClob, 0},
          {u"CreateSQL", kClobIgnoreCase, 0},
          {u"DropSQL", kClobIgnoreCase, 0}},
         {u"Name"}},
        {u"UserRoles",
         {{u"Name", kText, 40},
          {u"GrantedTo", kText, 40},
          {u"GrantedBy", kText, 40},
          {u"CreateSQL", kClobIgnoreCase, 0},
          {u"DropSQL", kClobIgnoreCase, 0}},
         {u"Name", u"GrantedTo"}},
        {u"Databases",
         {{u"Name", kText, 40},
          {u"Description", kClob, 0},
          {u"Attributes", kClob, 0},
          {u"Path", kText, 255},
          {u"InMemory", kBoolean, 0},
          {u"EncryptedCatalog", kBoolean, 0},
          {u"DefaultCollation", kText, 40},
          {u"CatalogCharacterSet", kText, 30},
          {u"CatalogVersion", kDecimal, 0},
          {u"CreateSQL", kClobIgnoreCase, 0},
          {u"DropSQL", kClobIgnoreCase, 0}},
         {u"Name"}},
        {u"DatabasePrivileges",
         PrivilegeColumns,
         {u"Name", u"GrantedTo"}},
        {u"Stores",
         {{u"Name", kText, 40},         {u"Description", kClob, 0},       {u"Attributes", kClob, 0},
          {u"Type", kText, 15},         {u"Path", kText, 255},            {u"Address", kText, 16},
          {u"Host", kText, 60},         {u"Port", kInteger, 0},           {u"Service", kText, 60},
          {u"UserName", kText, 40},     {u"Password", kTextCase, 60},     {u"RemoteStore", kText, 40},
          {u"Signature", kTextCase, 60}, {u"Encrypted", kBoolean, 0},     {u"EncryptionPassword", kTextCase, 60},
          {u"Compression", kInteger, 0}, {u"Timeout", kInteger, 0},       {u"Ping", kBoolean, 0},
          {u"PingInterval", kInteger, 0}, {u"CreateSQL", kClobIgnoreCase, 0}, {u"DropSQL", kClobIgnoreCase, 0}},
         {u"Name"}},
        {u"StorePrivileges",
         PrivilegeColumns,
         {u"Name", u"GrantedTo"}},
        {u"LogEvents",
         {{u"Category", kText, 15},        {u"Function", kText, 40},        {u"ErrorCode", kInteger, 0},
          {u"Description", kClob, 0},      {u"LogTimeStamp", kTimeStamp, 0}, {u"Version", kDecimal, 0},
          {u"Build", kInteger, 0},         {u"ProductType", kText, 40},     {u"User", kText, 40},
          {u"Process", kText, 40},         {u"ThreadID", kInteger, 0},      {u"SessionID", kInteger, 0},
          {u"SessionName", kText, 40},     {u"SessionDescription", kClob, 0}, {u"IPAddress", kText, 16},
          {u"Encrypted", kBoolean, 0}},
         {u"Category", u"Version", u"User", u"Process"}},
        {u"Jobs",
         {{u"Name", kText, 40},       {u"Description", kClob, 0},   {u"Attributes", kClob, 0},
          {u"Version", kDecimal, 0},  {u"Category", kText, 15},     {u"UserName", kText, 40},
          {u"StartDate", kDate, 0},   {u"EndDate", kDate, 0},       {u"Type", kText, 15},
          {u"Interval", kInteger, 0}, {u"Days", kText, 60},         {u"DayNumber", kInteger, 0},
          {u"DayOfMonth", kText, 15}, {u"Months", kText, 60},       {u"StartTime", kTime, 0},
          {u"EndTime", kTime, 0},     {u"Definition", kClob, 0},    {u"LastRun", kTimeStamp, 0},
          {u"NextRun", kTimeStamp, 0}, {u"Enabled", kBoolean, 0},   {u"CreateSQL", kClobIgnoreCase, 0},
          {u"DropSQL", kClobIgnoreCase, 0}},
         {u"Name"}},
        {u"LoggedStatements",
         {{u"ExecutedOn", kTimeStamp, 0},   {u"User", kText, 40},          {u"Process", kText, 40},
          {u"SessionID", kInteger, 0},      {u"SessionName", kText, 40},   {u"SessionDescription", kClob, 0},
          {u"DatabaseName", kText, 40},     {u"SQL", kClobIgnoreCase, 0},  {u"ExecutionTime", kFloat, 0},
          {u"RowsAffected", kInteger, 0}},
         {}},
        {u"Modules",
         {{u"Name", kText, 40},
          {u"Description", kClob, 0},
          {u"FilePath", kText, 255},
          {u"FileVersion", kText, 15},
          {u"FileDescription", kClob, 0},
          {u"Type", kText, 30},
          {u"CharacterSet", kText, 30},
          {u"CreateSQL", kClobIgnoreCase, 0},
          {u"DropSQL", kClobIgnoreCase, 0}},
         {u"Name"}},
        {u"TextFilters",
         {{u"Name", kText, 40},
          {u"Description", kClob, 0},
          {u"Type", kText, 15},
          {u"ModuleName", kText, 255},
          {u"CreateSQL", kClobIgnoreCase, 0},
          {u"DropSQL", kClobIgnoreCase, 0}},
         {u"Name"}},
        {u"WordGenerators", ModuleObjectColumns, {u"Name"}},
        {u"Migrators", ModuleObjectColumns, {u"Name"}},
        {u"MigratorParams",
         {{u"Name", kText, 40},
          {u"Mode", kText, 15},
          {u"Type", kText, 30},
          {u"Collation", kText, 40},
          {u"Length", kInteger, 0},
          {u"Precision", kInteger, 0},
          {u"Scale", kInteger, 0},
          {u"DefaultValue", kTextCase, 60},
          {u"OrdinalPos", kInteger, 0}},
         {u"Name"}},
        {u"MigratorTables", {{u"Name", kText, 40}}, {u"Name"}},
        {u"MigratorViews", {{u"Name", kText, 40}}, {u"Name"}},
        {u"MigratorFunctions", {{u"Name", kText, 40}}, {u"Name"}},
        {u"MigratorProcedures", {{u"Name", kText, 40}}, {u"Name"}},
        {u"FileIOStatistics",
         {{u"FileName", kText, 255},   {u"BlockSize", kInteger, 0},    {u"MaxSize", kBigInt, 0},
          {u"Hits", kBigInt, 0},       {u"Misses", kBigInt, 0},        {u"HitRatio", kDecimal, 0},
          {u"Reads", kBigInt, 0},      {u"BytesRead", kBigInt, 0},     {u"AvgRead", kDecimal, 0},
          {u"Writes", kBigInt, 0},     {u"BytesWritten", kBigInt, 0},  {u"AvgWrite", kDecimal, 0},
          {u"TotalAllocated", kBigInt, 0}, {u"TotalDirty", kBigInt, 0}, {u"TotalFlushes", kBigInt, 0}},
         {u"FileName"}},
        {u"SessionStatistics", SessionStatisticsColumns, {u"SessionID", u"SessionName", u"DatabaseName", u"TableName"}},
        {u"ServerSessionStatistics",
         SessionStatisticsColumns,
         {u"SessionID", u"SessionName", u"DatabaseName", u"TableName"}},
        {u"Backups", StoredFileColumns(true), {u"Name", u"CreatedOn"}},
        {u"Updates", StoredFileColumns(false), {u"Name", u"CreatedOn"}},
        {u"ServerSessions",
         {{u"ID", kInteger, 0},
          {u"Name", kText, 40},
          {u"Description", kClob, 0},
          {u"Created", kTimeStamp, 0},
          {u"LastConnected", kTimeStamp, 0},
          {u"Connected", kBoolean, 0},
          {u"Encrypted", kBoolean, 0},
          {u"IPAddress", kText, 16},
          {u"User", kText, 40},
          {u"Process", kText, 40}},
         {u"ID", u"Name"}},
        {u"ServerSessionLocks",
         {{u"SessionID", kInteger, 0},
          {u"SessionName", kText, 40},
          {u"DatabaseName", kText, 40},
          {u"ObjectName", kText, 40},
          {u"ObjectType", kText, 15},
          {u"LockType", kText, 15},
          {u"Number", kInteger, 0}},
         {u"SessionID", u"SessionName", u"DatabaseName"}},
        {u"Files",
         {{u"Name", kText, 255}, {u"CreatedOn", kTimeStamp, 0}, {u"ModifiedOn", kTimeStamp, 0}, {u"Size", kBigInt, 0}},
         {u"Name", u"CreatedOn", u"ModifiedOn"}},
    };
    // The list is static and const, so the reference, and pointers to its entries, stay valid
    // after the call. Initialization of a function's static is thread-safe in C++, and nothing
    // changes the list afterwards.
    return definitions;
}

} // namespace

// Fills ATable with the layout of the named information table and returns false when there is no
// such table. Columns and indexes are added to whatever ATable already holds and nothing is
// cleared, so the caller should pass a fresh table. ACharacterSet affects only the BLOB block
// size.
bool BuildInformationTable(const String& ATableName, int32_t ACharacterSet, THLVBaseTable& ATable)
{
    // Stays null until a name matches, which is how an unknown name is told apart after the loop.
    const TTableDef* definition = nullptr;
    // Compares without regard to case, so "tablecolumns" finds TableColumns. The loop runs to the
    // end of the list even after a match; as the names are distinct, at most one entry is taken.
    for (const TTableDef& candidate : Definitions())
        if (SameTextNoCase(candidate.Name, ATableName))
            definition = &candidate;
    // Leaves before the first setter is called, so ATable is unchanged when the name is unknown.
    if (definition == nullptr)
        return false;
    // The block size follows the character set instead of being fixed like the buffer limits
    // below, as it comes from the minimum for that set. The CLOB columns of the layout are what
    // make use of it.
    ATable.SetBlobBlockSize(MinBlobBlockSize(ACharacterSet));
    ATable.SetMaxRowBufferSize(4096);
    ATable.SetMaxIndexBufferSize(8192);
    ATable.SetMaxBlobBufferSize(4096);
    THLVColumns& columns = ATable.Columns();
    // Goes through the entries in layout order, so the columns are added in the order in which
    // they are written above.
    for (const TColumnDef& def : definition->Columns) {
        // The list itself creates the object, which is why the cast to THLVColumn is needed: the
        // factory returns a more general type.
        auto* column = static_cast<THLVColumn*>(columns.GetNewObject());
        // The parent is set by hand because the setters below run before the column is added to
        // the list.
        column->SetParent(&columns);
        column->SetName(def.Name);
        // Every kind sets a data type; only text, CLOB and decimal columns need something more.
        switch (def.Kind) {
        case kText:
        // Both text kinds share the type and length and differ only in case handling.
        // {u"Privilege", kText, 15} gives a column of length 15 that ignores case, while
        // {u"CreatedBy", kTextCase, 40} gives one of length 40 that respects it.
        case kTextCase:
            column->SetDataType(HLV_TYPE_CHAR);
            column->SetLength(def.Length);
            column->SetIgnoreCase(def.Kind == kText);
            break;
        case kClob:
        case kClobIgnoreCase:
            // A CLOB is a BLOB with a subtype, so both calls are needed; the data type alone would
            // not mark the content as text.
            column->SetDataType(HLV_TYPE_BLOB);
            column->SetSubType(HLV_SUBTYPE_CLOB);
            // Unlike the text kinds, a plain kClob makes no call here and keeps the setting a new
            // column starts with. The SQL texts such as CreateSQL are the ones that ask to ignore
            // case.
            if (def.Kind == kClobIgnoreCase)
                column->SetIgnoreCase(true);
            break;
        case kInteger: column->SetDataType(HLV_TYPE_INTEGER); break;
        // Used for the counters and byte totals, such as Hits, BytesRead and Size, which can
        // outgrow a 32-bit integer.
        case kBigInt: column->SetDataType(HLV_TYPE_BIGINT); break;
        case kFloat: column->SetDataType(HLV_TYPE_FLOAT); break;
        case kDate: column->SetDataType(HLV_TYPE_DATE); break;
        case kTime: column->SetDataType(HLV_TYPE_TIME); break;
        case kBoolean: column->SetDataType(HLV_TYPE_BOOLEAN); break;
        case kDecimal:
            column->SetDataType(HLV_TYPE_DECIMAL);
            // All decimal columns get the same scale, as a layout entry has no field for it. A
            // HitRatio of 87.53 fits; a third decimal would not.
            column->SetScale(2);
            break;
        case kTimeStamp: column->SetDataType(HLV_TYPE_TIMESTAMP); break;
        }
        // Added only after name, type and length are set, so the list receives a finished column.
        // The pointer is handed over and is not freed here.
        columns.Add(column);
    }
    // Runs after all columns exist. For SchemaObjects it makes four separate indexes, on
    // ParentName, ParentType, Name and Type; for an empty list it does nothing and the table has
    // no index.
    for (const char16_t* name : definition->Indexes) {
        auto* index = static_cast<THLVIndex*>(ATable.Indexes().GetNewObject());
        // The index takes the name of its column. That keeps index names unique within the table
        // as long as no column is listed twice.
        index->SetName(name);
        index->SetIndexType(HLV_INDEX_PLAIN);
        ATable.Indexes().Add(index);
        // The index column gets the same configuration and catalog as its index, so both parts
        // belong to the same owners.
        auto* indexColumn = new THLVIndexColumn(index->Config(), index->Catalog());
        // The index column joins its index before its source is set, so the setter works on a part
        // that already has its place.
        index->IndexColumns().Add(indexColumn);
        // Looks the name up among the columns added by the loop above, which ties the index to
        // this table's own column object and not to the layout entry. A name misspelled in the
        // index list would have no column to find.
        indexColumn->SetSourceColumn(static_cast<THLVColumn*>(columns.FindByName(name, true)));
    }
    return true;
}

} // namespace hlv
