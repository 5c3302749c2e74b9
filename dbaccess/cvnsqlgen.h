// SQL text of the standard dataset commands: quoted identifiers, parameter names, a table's key condition, and the
// Select, Insert, Update, Delete and per-BLOB-column commands generated from a table's description.
#pragma once

#include <vector>

#include "foundation/cvnstring.h"
#include "platform/db.h"

// The name in double quotation marks, each quotation mark inside doubled.
String QuoteIdentifier(std::u16string_view AName);
// The parameter name that stands for a column: every character that cannot be part of a parameter name (anything
// but letters, digits, "_" and characters above U+007F) replaced by "_", so "Unit Price" gives "Unit_Price". Code
// that binds values to the generated parameters looks them up through the same mapping.
String ParameterIdentifier(std::u16string_view AName);
// ":" + ParameterIdentifier(APrefix + AName). The prefix is empty, or "Old_" for a row's values before an update.
String FormatParameterName(std::u16string_view AName, std::u16string_view APrefix);

// One column of a key condition. With UpperCase the pair compares "UPPER(column) = UPPER(parameter)" (a key of a
// case-insensitive index over a text column).
struct TCVNSQLKeyColumn {
    String Name;
    bool UpperCase = false;
};

// The key condition: for each key column, the quoted column, " = " and its parameter formed with APrefix; the pairs
// joined by " AND " and CR LF. Empty for an empty key.
String GetKeyWhereClause(const std::vector<TCVNSQLKeyColumn>& AKey, std::u16string_view APrefix);

struct TCVNSQLColumn {
    String Name;
    TFieldType DataType = ftUnknown;
};

// What the generators need of a table: its name, its columns in order, and its key.
struct TCVNSQLTable {
    String Name;
    std::vector<TCVNSQLColumn> Columns;
    std::vector<TCVNSQLKeyColumn> Key;

    bool HasColumn(std::u16string_view AName) const;
    // The column names of the BLOB list: every column of a BLOB type (IsSQLBlobFieldType), and for each of them the
    // column named like it followed by "_ContentType" when the table has one.
    TStringArray BlobList() const;
};

// The BLOB types of the generated commands: ftBlob, ftGraphic and ftTypedBinary.
bool IsSQLBlobFieldType(TFieldType AType);

// A table described by its field definitions and its key: the columns of its first primary index, else of its first
// unique index (none: no key). With AUpperCaseInsensitive, a key column of a text type (ftString, ftFixedChar,
// ftWideString, ftGuid) that its index compares without regard to case gets the UPPER form; a key field that is
// not among the field definitions (a pseudo-column such as a record number) is compared plainly.
TCVNSQLTable DescribeTable(const String& ATableName, const TFieldDefs& AFieldDefs, const TIndexDefs& AIndexDefs,
                           bool AUpperCaseInsensitive);

// Lists: each item starts a new line (CR LF before it), and every item but the first is preceded, before its line
// break, by "," so that the comma ends the previous line.
// "SELECT * FROM " + quoted table.
String GetSelectSQL(const TCVNSQLTable& ATable);
// Without a BLOB list: "INSERT INTO table VALUES", then "(", the parameters of all columns and ")" on lines of their
// own. With one: the quoted names of the columns outside the BLOB list in parentheses, "VALUES", and their
// parameters in parentheses.
String GetInsertSQL(const TCVNSQLTable& ATable);
// "UPDATE table SET", one assignment per column outside the BLOB list ("column = :column", or with AConditional
// "column = COALESCE(:column, column)", which keeps the stored value for a null parameter), then "WHERE " and the
// key condition with the prefix "Old_".
String GetUpdateSQL(const TCVNSQLTable& ATable, bool AConditional);
// "SELECT column", "FROM table", "WHERE " + key condition, on three lines.
String GetBlobSelectSQL(const TCVNSQLTable& ATable, std::u16string_view AColumnName);
// "UPDATE table SET", "column = :column", "WHERE " + key condition, on three lines.
String GetBlobUpdateSQL(const TCVNSQLTable& ATable, std::u16string_view AColumnName);
// "DELETE FROM table", "WHERE " + key condition, on two lines.
String GetDeleteSQL(const TCVNSQLTable& ATable);
// The key-dependent commands (Update, Delete and the BLOB commands) of a table without a primary or unique key
// raise "The %s table has no primary key or unique index" instead of a command without a usable WHERE clause.

struct TCVNGenerateOptions {
    bool Select = false;
    bool Insert = false;
    bool Update = false;
    bool ConditionalUpdate = false;
    bool Delete = false;
    bool BlobSelect = false;
    bool BlobUpdate = false;
};

struct TCVNGeneratedCommand {
    String Name;
    String SQL;
};

// The commands to add to a dataset, in order: "Select", "Insert", "Update" (the COALESCE form with
// ConditionalUpdate), "Delete" as asked; then, with BlobSelect or BlobUpdate, for each column of a BLOB type in name
// order: "Select" + column (BlobSelect) and "Update" + column (BlobUpdate), and the same two for the column's
// "_ContentType" column when the table has it. A table without a key raises before any command is made when a
// key-dependent command is asked for.
std::vector<TCVNGeneratedCommand> GenerateCommands(const TCVNSQLTable& ATable, const TCVNGenerateOptions& AOptions);
