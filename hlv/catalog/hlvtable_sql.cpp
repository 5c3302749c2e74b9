// The SQL text of tables (CREATE, post-create, pre-drop, DROP), the ALTER TABLE script of a difference and the
// alter state of a changed definition.
#include <typeinfo>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/catalog/hlvsqltext.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

namespace {

// CRLF is a raw pointer and so are the string literals, and C++ cannot add two pointers. That is
// why one side of every join below is wrapped in String or is already one.
constexpr const char16_t* CRLF = SQLLineBreak;
String Quoted(const String& AName) { return SQLQuotedName(AName); }
String Literal(const String& AText) { return SQLLiteral(AText); }

} // namespace

// Builds a single statement: the columns, then the constraints inside the same parentheses, then
// the table settings. The three flags affect only the constraints, since the columns are always
// asked for with fixed flags. GetPostCreateSQL writes the constraints that need a statement of
// their own.
String THLVBaseTable::GetCreateSQL(bool AIncludeDependentObjects, bool ADependentObjectsOnly, bool ARestricted)
{
    String result = u"CREATE TABLE " + Quoted(GetName()) + CRLF + u"(" + CRLF +
                    Columns().GetCreateSQL(true, false, false);
    const String constraints = FConstraints->GetCreateSQL(AIncludeDependentObjects, ADependentObjectsOnly, ARestricted);
    // The comma is written only when constraint text follows, so a table without constraints does
    // not end its column list with a stray comma.
    if (!constraints.empty())
        result += String(u",") + CRLF + constraints;
    result += String(CRLF) + u")";
    if (!Description().empty())
        result += CRLF + (u"DESCRIPTION " + Literal(Description()));
    result += CRLF + (u"VERSION " + CurrencyToStr(UserVersion(), 2));
    result += CRLF + String(ReadOnly() ? u"READONLY" : u"READWRITE");
    result += CRLF + String(FEncrypted ? u"ENCRYPTED" : u"UNENCRYPTED");
    result += CRLF + (u"INDEX PAGE SIZE " + IntegerToStr(FIndexPageSize));
    result += CRLF + (u"BLOB BLOCK SIZE " + IntegerToStr(FBlobBlockSize));
    result += CRLF + (u"PUBLISH BLOCK SIZE " + IntegerToStr(FPublishBlockSize));
    result += CRLF + (u"PUBLISH COMPRESSION " + IntegerToStr(FPublishCompression));
    result += CRLF + (u"MAX ROW BUFFER SIZE " + IntegerToStr(FMaxRowBufferSize));
    result += CRLF + (u"MAX INDEX BUFFER SIZE " + IntegerToStr(FMaxIndexBufferSize));
    result += CRLF + (u"MAX BLOB BUFFER SIZE " + IntegerToStr(FMaxBlobBufferSize));
    result += CRLF + (u"MAX PUBLISH BUFFER SIZE " + IntegerToStr(FMaxPublishBufferSize));
    if (!Attributes().empty())
        result += CRLF + (u"ATTRIBUTES " + Literal(Attributes()));
    return result;
}

// Second step for tables with mutual dependencies, run once the tables exist: the constraints are
// asked for their dependent part only (both flags true). Without mutual dependencies the result is
// empty and there is nothing to run.
String THLVBaseTable::GetPostCreateSQL()
{
    if (!HasMutualDependencies())
        return {};
    return u"ALTER TABLE " + Quoted(GetName()) + CRLF + FConstraints->GetCreateSQL(true, true, false);
}

// Mirror of GetPostCreateSQL: drops the same dependent constraints before the table itself is
// dropped.
String THLVBaseTable::GetPreDropSQL()
{
    if (!HasMutualDependencies())
        return {};
    return u"ALTER TABLE " + Quoted(GetName()) + CRLF + FConstraints->GetDropSQL(true, true);
}

String THLVBaseTable::GetDropSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/)
{
    return u"DROP TABLE " + Quoted(GetName());
}

// Compares this table (the old definition) with ANewTable and writes a clause for each differing
// setting, with the new value. A description or attributes text that became empty still gets its
// clause, unlike in GetCreateSQL, because otherwise the old text would stay.
String THLVBaseTable::GetAlterClauses(THLVBaseTable& ANewTable)
{
    String result;
    // Each clause brings its own leading line break, so the result can follow an ALTER TABLE
    // header directly, and an empty result means that no setting changed.
    const auto add = [&result](const String& AClause) { result += CRLF + AClause; };
    if (Description() != ANewTable.Description())
        add(u"DESCRIPTION " + Literal(ANewTable.Description()));
    if (UserVersion() != ANewTable.UserVersion())
        add(u"VERSION " + CurrencyToStr(ANewTable.UserVersion(), 2));
    if (ReadOnly() != ANewTable.ReadOnly())
        add(ANewTable.ReadOnly() ? u"READONLY" : u"READWRITE");
    if (FEncrypted != ANewTable.FEncrypted)
        add(ANewTable.FEncrypted ? u"ENCRYPTED" : u"UNENCRYPTED");
    const auto number = [&add](const char16_t* AKeyword, int32_t AOld, int32_t ANew) {
        if (AOld != ANew)
            add(String(AKeyword) + IntegerToStr(ANew));
    };
    number(u"INDEX PAGE SIZE ", FIndexPageSize, ANewTable.FIndexPageSize);
    number(u"BLOB BLOCK SIZE ", FBlobBlockSize, ANewTable.FBlobBlockSize);
    number(u"PUBLISH BLOCK SIZE ", FPublishBlockSize, ANewTable.FPublishBlockSize);
    number(u"PUBLISH COMPRESSION ", FPublishCompression, ANewTable.FPublishCompression);
    number(u"MAX ROW BUFFER SIZE ", FMaxRowBufferSize, ANewTable.FMaxRowBufferSize);
    number(u"MAX INDEX BUFFER SIZE ", FMaxIndexBufferSize, ANewTable.FMaxIndexBufferSize);
    number(u"MAX BLOB BUFFER SIZE ", FMaxBlobBufferSize, ANewTable.FMaxBlobBufferSize);
    number(u"MAX PUBLISH BUFFER SIZE ", FMaxPublishBufferSize, ANewTable.FMaxPublishBufferSize);
    if (Attributes() != ANewTable.Attributes())
        add(u"ATTRIBUTES " + Literal(ANewTable.Attributes()));
    return result;
}

// Leaves the script in FAlterSQL. Type 0 creates this table, type 2 drops it, and other values
// alter this table into AOtherObject. The create and drop scripts end without a terminator, while
// the alter script ends with one.
void THLVBaseTable::BuildAlterSQL(int32_t ADifferenceType, THLVConfigObject* AOtherObject,
                                  char16_t AStatementTerminator)
{
    const String terminator(1, AStatementTerminator);
    FAlterSQL.clear();
    if (ADifferenceType == 0) {
        FAlterSQL = GetCreateSQL(true, false, false);
        for (int32_t i = 0; i < Indexes().Count(); ++i) {
            const String text = Indexes().GetIndex(i)->GetCreateSQL(true, false, false);
            // An index may yield no statement. Its terminator is then skipped too, so that two
            // terminators do not follow each other.
            if (!text.empty())
                FAlterSQL += terminator + CRLF + CRLF + text;
        }
        // Triggers come after the table because their statements name it. No test for empty text
        // is needed, as a trigger's CREATE text is never empty.
        for (int32_t i = 0; i < Triggers().Count(); ++i)
            FAlterSQL += terminator + CRLF + CRLF + Triggers().GetTrigger(i)->GetCreateSQL(true, false, false);
        return;
    }
    if (ADifferenceType == 2) {
        FAlterSQL = GetDropSQL(true, false);
        return;
    }
    auto* newTable = dynamic_cast<THLVBaseTable*>(AOtherObject);
    // A null object or one that is not a table leaves the script empty.
    if (newTable == nullptr)
        return;
    const auto separator = [this, &terminator]() {
        if (!FAlterSQL.empty())
            FAlterSQL += terminator + CRLF + CRLF;
    };
    // typeid compares the exact class, so a class derived from column or constraint does not count
    // here. Columns and constraints are clauses of ALTER TABLE; other items bring whole
    // statements.
    const auto isColumnOrConstraint = [](THLVConfigObject* AObject) {
        return AObject != nullptr && (typeid(*AObject) == typeid(THLVColumn) || typeid(*AObject) == typeid(THLVConstraint));
    };
    THLVBaseTableDifference& difference = TableDifference();
    difference.Build(TableObjects(), newTable->TableObjects(), AStatementTerminator);
    THLVConfigObject* previous = nullptr;
    for (int32_t i = 0; i < difference.Count(); ++i) {
        THLVConfigObject* item = difference.GetConfigObject(i);
        // Neighbouring column and constraint items share one ALTER TABLE. For column, constraint,
        // index, column the script holds three statements: ALTER TABLE with two clauses joined by
        // a comma, the index statement, and a second ALTER TABLE.
        if (isColumnOrConstraint(item)) {
            if (!isColumnOrConstraint(previous)) {
                separator();
                FAlterSQL += u"ALTER TABLE " + Quoted(GetName());
            } else
                FAlterSQL += u",";
            FAlterSQL += CRLF + item->GetAlterSQL();
        } else {
            separator();
            FAlterSQL += item->GetAlterSQL();
        }
        previous = item;
    }
    const String clauses = GetAlterClauses(*newTable);
    if (!clauses.empty()) {
        // Settings join the ALTER TABLE still open from the last item, without a comma. After an
        // index or trigger, or with no items at all, previous is not a column or constraint and a
        // new header is needed.
        if (!isColumnOrConstraint(previous)) {
            separator();
            FAlterSQL += u"ALTER TABLE " + Quoted(GetName());
        }
        FAlterSQL += clauses;
    }
    // separator() writes terminators only between statements, so the last one gets its own here.
    if (!FAlterSQL.empty())
        FAlterSQL += terminator;
}

// Called on the new definition with the old one as argument. States are flags that add up: a
// changed index page size and blob block size together give asRebuild, asRebuildIndexes,
// asRebuildAllIndexes and asRebuildRows.
THLVAlterStates THLVBaseTable::GetAlterState(THLVBaseTable& AOldTable)
{
    // A change of encryption rebuilds everything, so the finer states below are not collected.
    if (FEncrypted != AOldTable.FEncrypted)
        return AlterStates({asRebuild, asRebuildAll});
    THLVAlterStates result = 0;
    // This depends on the new definition alone: one result set index is enough, even when no
    // setting differs.
    for (int32_t i = 0; i < Indexes().Count(); ++i)
        if (Indexes().GetIndex(i)->ResultSetIndex())
            result |= AlterStates({asRebuild, asRebuildIndexes, asIndexesDropped});
    if (FIndexPageSize != AOldTable.FIndexPageSize)
        result |= AlterStates({asRebuild, asRebuildIndexes, asRebuildAllIndexes});
    if (FBlobBlockSize != AOldTable.FBlobBlockSize)
        result |= AlterStates({asRebuild, asRebuildRows});
    if (FPublishBlockSize != AOldTable.FPublishBlockSize || FPublishCompression != AOldTable.FPublishCompression)
        result |= AlterStates({asRebuild, asRebuildUpdates});
    return result;
}

} // namespace hlv
