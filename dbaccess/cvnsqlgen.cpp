// SQL text of the standard dataset commands: identifiers, parameters, key conditions and the generated commands.
#include "dbaccess/cvnsqlgen.h"

#include <algorithm>

#include "foundation/cvnexception.h"

namespace {

// Shared by the list builder and the generators, so that the lines of a generated command end in
// CR LF on whatever platform the code runs.
constexpr std::u16string_view SQLLineBreak = u"\r\n";

// Appends one list item: CR LF before it, and "," before the line break for every item but the first.
void AppendItem(String& AText, bool AFirst, std::u16string_view AItem)
{
    // The comma goes in before the line break, so it ends the previous line. Items ":ID" and
    // ":Name" give CR LF, ":ID", ",", CR LF, ":Name".
    if (!AFirst)
        AText += u",";
    AText += SQLLineBreak;
    AText += AItem;
}

bool InList(const TStringArray& AList, std::u16string_view AName)
{
    // Ignores letter case, as the other column lookups here do, so a differently spelled name
    // still counts as listed.
    return std::any_of(AList.begin(), AList.end(), [&](const String& AItem) { return SameText(AItem, AName); });
}

bool IsKeyTextType(TFieldType AType)
{
    // Limits the UPPER form to text keys: an integer key column stays a plain comparison even when
    // its index is flagged as case-insensitive.
    return AType == ftString || AType == ftFixedChar || AType == ftWideString || AType == ftGuid;
}

// The key condition with APrefix; a table without a key cannot have a command that selects one row.
String KeyCondition(const TCVNSQLTable& ATable, std::u16string_view APrefix)
{
    // An empty key would leave nothing after "WHERE ", so the generators that need a single row
    // come through here instead of calling GetKeyWhereClause directly.
    if (ATable.Key.empty())
        throw Exception(FormatMessageParams(u"The %s table has no primary key or unique index", {ATable.Name}));
    return GetKeyWhereClause(ATable.Key, APrefix);
}

} // namespace

String QuoteIdentifier(std::u16string_view AName) { return QuoteString(AName, u'"'); }

String ParameterIdentifier(std::u16string_view AName)
{
    String name(AName);
    // Works on UTF-16 units. Both halves of a surrogate pair are above 0x80 and pass unchanged,
    // and the length of the name stays the same.
    for (char16_t& c : name)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
              c >= 0x80))
            c = u'_';
    return name;
}

String FormatParameterName(std::u16string_view AName, std::u16string_view APrefix)
{
    // The prefix is joined before the mapping, so it is cleaned by the same rule: "Old_" and "Unit
    // Price" give ":Old_Unit_Price".
    return u":" + ParameterIdentifier(String(APrefix) + String(AName));
}

String GetKeyWhereClause(const std::vector<TCVNSQLKeyColumn>& AKey, std::u16string_view APrefix)
{
    String where;
    for (size_t i = 0; i < AKey.size(); ++i) {
        if (i > 0) {
            where += u" AND ";
            where += SQLLineBreak;
        }
        // The column keeps its exact name inside quotation marks, while the parameter gets the
        // mapped one; "Unit Price" is compared with :Unit_Price.
        const String column = QuoteIdentifier(AKey[i].Name);
        const String param = FormatParameterName(AKey[i].Name, APrefix);
        // Both sides are raised to upper case, since folding only one would miss rows stored in
        // another case. Column Name with prefix "Old_" gives UPPER("Name") = UPPER(:Old_Name).
        if (AKey[i].UpperCase)
            where += u"UPPER(" + column + u") = UPPER(" + param + u")";
        else
            where += column + u" = " + param;
    }
    return where;
}

bool TCVNSQLTable::HasColumn(std::u16string_view AName) const
{
    return std::any_of(Columns.begin(), Columns.end(),
                       [&](const TCVNSQLColumn& AColumn) { return SameText(AColumn.Name, AName); });
}

TStringArray TCVNSQLTable::BlobList() const
{
    TStringArray list;
    for (const TCVNSQLColumn& column : Columns) {
        if (!IsSQLBlobFieldType(column.DataType))
            continue;
        list.push_back(column.Name);
        // A BLOB column Photo also brings in Photo_ContentType, whatever that column's own type,
        // so Insert and Update leave the pair to the BLOB commands. The name is added in the
        // table's own spelling.
        const String contentType = column.Name + u"_ContentType";
        for (const TCVNSQLColumn& other : Columns)
            if (SameText(other.Name, contentType))
                list.push_back(other.Name);
    }
    return list;
}

bool IsSQLBlobFieldType(TFieldType AType) { return AType == ftBlob || AType == ftGraphic || AType == ftTypedBinary; }

TCVNSQLTable DescribeTable(const String& ATableName, const TFieldDefs& AFieldDefs, const TIndexDefs& AIndexDefs,
                           bool AUpperCaseInsensitive)
{
    TCVNSQLTable table;
    table.Name = ATableName;
    // The order of the definitions is kept because GetInsertSQL can write VALUES without column
    // names, which matches parameters to columns by position.
    for (int i = 0; i < AFieldDefs.Count(); ++i)
        table.Columns.push_back({AFieldDefs[i].Name(), AFieldDefs[i].DataType()});
    // Without a key index the pointer is null and Key stays empty; that is no error here, but
    // KeyCondition raises later if a command needs the key.
    if (const TIndexDef* index = AIndexDefs.FindKeyIndex()) {
        for (const String& name : index->FieldNames()) {
            const TFieldDef* def = AFieldDefs.FindDef(name);
            // The test of def comes before its use, so a key field without a definition ends up
            // with upper false.
            const bool upper = AUpperCaseInsensitive && def && IsKeyTextType(def->DataType()) &&
                               index->IsCaseInsensitiveField(name);
            // The spelling of the field definition is preferred to that of the index, so the
            // quoted key name agrees with the one in Columns.
            table.Key.push_back({def ? def->Name() : name, upper});
        }
    }
    return table;
}

String GetSelectSQL(const TCVNSQLTable& ATable) { return u"SELECT * FROM " + QuoteIdentifier(ATable.Name); }

String GetInsertSQL(const TCVNSQLTable& ATable)
{
    const TStringArray blobs = ATable.BlobList();
    const String table = QuoteIdentifier(ATable.Name);
    String sql;
    if (blobs.empty()) {
        // No column names are listed, so the parameters must cover all columns in table order.
        sql = u"INSERT INTO " + table + u" VALUES" + String(SQLLineBreak) + u"(";
        bool first = true;
        for (const TCVNSQLColumn& column : ATable.Columns) {
            AppendItem(sql, first, FormatParameterName(column.Name, u""));
            first = false;
        }
        return sql + String(SQLLineBreak) + u")";
    }
    // Leaving out the BLOB list makes VALUES shorter than the table, so the columns must be named.
    // Names and parameters grow in the same pass, which keeps the nth parameter under the nth
    // name.
    String names;
    String params;
    bool first = true;
    for (const TCVNSQLColumn& column : ATable.Columns) {
        if (InList(blobs, column.Name))
            continue;
        AppendItem(names, first, QuoteIdentifier(column.Name));
        AppendItem(params, first, FormatParameterName(column.Name, u""));
        // Cleared only after an item has been written, so a skipped column at the start does not
        // cause a leading comma.
        first = false;
    }
    return u"INSERT INTO " + table + String(SQLLineBreak) + u"(" + names + String(SQLLineBreak) + u")" + String(SQLLineBreak) + u"VALUES" +
           String(SQLLineBreak) + u"(" + params + String(SQLLineBreak) + u")";
}

String GetUpdateSQL(const TCVNSQLTable& ATable, bool AConditional)
{
    // The prefix keeps the key's old value apart from its new one. With key ID, SET assigns :ID
    // while WHERE looks for :Old_ID, so a changed key still finds its row.
    const String where = KeyCondition(ATable, u"Old_");
    const TStringArray blobs = ATable.BlobList();
    String sql = u"UPDATE " + QuoteIdentifier(ATable.Name) + u" SET";
    bool first = true;
    for (const TCVNSQLColumn& column : ATable.Columns) {
        if (InList(blobs, column.Name))
            continue;
        const String name = QuoteIdentifier(column.Name);
        const String param = FormatParameterName(column.Name, u"");
        // For a column Name the conditional form is "Name" = COALESCE(:Name, "Name"), the other
        // "Name" = :Name. The conditional form therefore cannot set a column to null.
        AppendItem(sql, first,
                   AConditional ? name + u" = COALESCE(" + param + u", " + name + u")" : name + u" = " + param);
        first = false;
    }
    return sql + String(SQLLineBreak) + u"WHERE " + where;
}

String GetBlobSelectSQL(const TCVNSQLTable& ATable, std::u16string_view AColumnName)
{
    // Nothing is assigned here, so the key parameters carry the plain column names and need no
    // "Old_".
    const String where = KeyCondition(ATable, u"");
    return u"SELECT " + QuoteIdentifier(AColumnName) + String(SQLLineBreak) + u"FROM " + QuoteIdentifier(ATable.Name) +
           String(SQLLineBreak) + u"WHERE " + where;
}

String GetBlobUpdateSQL(const TCVNSQLTable& ATable, std::u16string_view AColumnName)
{
    // The key parameters have no prefix, unlike those of GetUpdateSQL; code that binds values must
    // supply :ID here and :Old_ID there.
    const String where = KeyCondition(ATable, u"");
    return u"UPDATE " + QuoteIdentifier(ATable.Name) + u" SET" + String(SQLLineBreak) + QuoteIdentifier(AColumnName) +
           u" = " + FormatParameterName(AColumnName, u"") + String(SQLLineBreak) + u"WHERE " + where;
}

String GetDeleteSQL(const TCVNSQLTable& ATable)
{
    const String where = KeyCondition(ATable, u"");
    return u"DELETE FROM " + QuoteIdentifier(ATable.Name) + String(SQLLineBreak) + u"WHERE " + where;
}

std::vector<TCVNGeneratedCommand> GenerateCommands(const TCVNSQLTable& ATable, const TCVNGenerateOptions& AOptions)
{
    // Collected separately from BlobList, which mixes in the content type columns. Those must
    // follow their own BLOB column after sorting, not be sorted among the others.
    TStringArray blobColumns;
    for (const TCVNSQLColumn& column : ATable.Columns)
        if (IsSQLBlobFieldType(column.DataType))
            blobColumns.push_back(column.Name);
    // Compares without regard to letter case; names that compare equal keep their table order.
    std::stable_sort(blobColumns.begin(), blobColumns.end(),
                     [](const String& A, const String& B) { return CompareText(A, B) < 0; });
    // False when the table has no BLOB columns, so asking for BLOB commands on such a table does
    // not by itself demand a key.
    const bool blobCommands = (AOptions.BlobSelect || AOptions.BlobUpdate) && !blobColumns.empty();
    // Called only for its exception; the text is dropped. Checking here means a keyless table
    // fails before the list is started, while Select and Insert alone still work for it.
    if (AOptions.Update || AOptions.Delete || blobCommands)
        KeyCondition(ATable, u"");

    std::vector<TCVNGeneratedCommand> commands;
    if (AOptions.Select)
        commands.push_back({u"Select", GetSelectSQL(ATable)});
    if (AOptions.Insert)
        commands.push_back({u"Insert", GetInsertSQL(ATable)});
    if (AOptions.Update)
        commands.push_back({u"Update", GetUpdateSQL(ATable, AOptions.ConditionalUpdate)});
    if (AOptions.Delete)
        commands.push_back({u"Delete", GetDeleteSQL(ATable)});
    if (!blobCommands)
        return commands;
    // Adds up to two commands for one column, named after it: Photo gives "SelectPhoto" and
    // "UpdatePhoto". It captures commands by reference and so appends to the result.
    auto addBlob = [&](const String& AColumn) {
        if (AOptions.BlobSelect)
            commands.push_back({u"Select" + AColumn, GetBlobSelectSQL(ATable, AColumn)});
        if (AOptions.BlobUpdate)
            commands.push_back({u"Update" + AColumn, GetBlobUpdateSQL(ATable, AColumn)});
    };
    for (const String& column : blobColumns) {
        addBlob(column);
        const String contentType = column + u"_ContentType";
        // The content type column follows its BLOB directly: Photo, then Photo_ContentType, before
        // the next BLOB in name order.
        for (const TCVNSQLColumn& other : ATable.Columns)
            if (SameText(other.Name, contentType))
                addBlob(other.Name);
    }
    return commands;
}
