// Result columns: the names of result columns, and the resolution of the select list into the final columns ("*"
// expanded, each column bound to its source table and typed, the size limits, the aggregate rules, and the checks
// against the queries joined by UNION, INTERSECT and EXCEPT).
#include <algorithm>

#include "osprax/cursor/ospraxcu_cursor.h"
#include "osprax/lib/ospraxlb_errors.h"
#include "osprax/sql/ospraxsq.h"
#include "osprax/sql/ospraxsq_trees.h"
#include "osprax/storage/ospraxen_dbmgr.h"
#include "osprax/storage/ospraxen_fields.h"
#include "osprax/storage/ospraxen_session.h"
#include "osprax/storage/ospraxen_tablemgr.h"

namespace osprax {

using namespace sqltrees;

namespace {

// The limit covers the clash suffix too: BuildResultName shortens the base until base and suffix
// fit in 60 together, and CreateResultTable cuts field names at the same length.
constexpr size_t MaxResultNameLength = 60;
// Checked after "*" is expanded and with the hidden aggregate columns counted in, so a statement
// can exceed it with far fewer items in its select list.
constexpr size_t MaxResultColumns = 1024;
constexpr int32_t MaxStringColumnSize = 513; // 512 characters and the terminator
// Byte columns carry no terminator, so their limit is one less than that for strings.
constexpr int32_t MaxBytesColumnSize = 512;

// Keeps the tail and drops the beginning: of a 63-character name with a limit of 60, the first
// three characters go. A text within the limit comes back unchanged.
std::string LastCharacters(const std::string& AText, size_t ACount)
{
    return AText.size() > ACount ? AText.substr(AText.size() - ACount) : AText;
}

// Default name of a column the statement did not name. A null AColumnName means the value comes
// from an expression rather than a single column: rcSum over Price gives "Sum Of Price", without a
// column "Sum Of Expr".
std::string CalculationName(TOSPRAXResultCalculation ACalculation, const std::string* AColumnName)
{
    const bool column = AColumnName != nullptr;
    const std::string name = column ? *AColumnName : std::string();
    switch (ACalculation) {
    case rcNone:
        return column ? name : "Expression";
    case rcSum:
        return column ? "Sum Of " + name : "Sum Of Expr";
    case rcRunSum:
        return column ? "Running Sum Of " + name : "Running Sum Of Expr";
    case rcMin:
        return column ? "Min Of " + name : "Min Of Expr";
    case rcMax:
        return column ? "Max Of " + name : "Max Of Expr";
    case rcAvg:
        return column ? "Average Of " + name : "Average Of Expr";
    case rcStdDev:
        return column ? "StdDev Of " + name : "StdDev Of Expr";
    case rcStdDevSum:
        // This calculation has no default name and gives the empty text.
        return {};
    case rcCount:
        return column ? "Count Of " + name : "Count Of Expr";
    case rcList:
        return column ? "List Of " + name : "List of Expr";
    }
    return {};
}

// Aggregate nodes of an expression over hidden aggregate columns become columns of the result row.
void ReplaceAggregatesByResultColumns(TOSPRAXExprToken* AToken)
{
    // Callers pass child pointers unchecked, so a missing operand ends the recursion here.
    if (AToken == nullptr)
        return;
    if (IsAggregateToken(AToken)) {
        // The data source of an aggregate node is expected to be its hidden result field. With any
        // other source the cast gives null and the field number becomes 0.
        auto* hidden = dynamic_cast<TOSPRAXResultField*>(AToken->DataSource);
        // The list holds plain pointers, so the argument trees are freed before the list is
        // cleared; clearing alone would leak them.
        for (TOSPRAXExprToken*& argument : AToken->ArgumentExpTokens)
            FreeExpression(argument);
        AToken->ArgumentExpTokens.clear();
        // The node is rewritten in place, so the parent's pointer to it stays valid and the data
        // type set by the verifier is kept. From here on it reads column FResultNum of the result
        // row, which must therefore be assigned before this runs.
        AToken->TokenType = etFIELD;
        AToken->TokenOperator = static_cast<TOSPRAXExprOperator>(0);
        AToken->FieldNumber = hidden != nullptr ? hidden->FResultNum : 0;
        AToken->DataSource = nullptr;
        return;
    }
    switch (AToken->TokenType) {
    case etUNARY:
        ReplaceAggregatesByResultColumns(AToken->LeftExpToken);
        break;
    case etBINARY:
    case etCOMPARE:
        ReplaceAggregatesByResultColumns(AToken->LeftExpToken);
        ReplaceAggregatesByResultColumns(AToken->RightExpToken);
        break;
    // Extended binary operators keep their operands in the argument list, as functions do, and not
    // in the left and right tokens.
    case etFUNC:
    case etEXTBINARY:
        for (TOSPRAXExprToken* argument : AToken->ArgumentExpTokens)
            ReplaceAggregatesByResultColumns(argument);
        break;
    default:
        break;
    }
}

} // namespace

// Builds a name unlike those of the fields before AResultField and unlike the two record names,
// ignoring case. The scan normally stops at the field's own entry, because later fields are
// checked when their own names are built. With Price already taken, a second Price clashes in the
// first pass, becomes Price_1, and is confirmed by a second pass without a clash.
std::string TOSPRAXQueryManager::BuildResultName(const std::string* AColumnName, const std::string& ARequestedName,
                                                 const TOSPRAXResultField* AResultField,
                                                 TOSPRAXResultCalculation ACalculation) const
{
    std::string base = LastCharacters(ARequestedName, MaxResultNameLength);
    if (base.empty())
        base = CalculationName(ACalculation, AColumnName);
    std::string name = base;
    int32_t counter = 0;
    // Captures name by reference, so each call tests the current candidate, including one changed
    // earlier in the same pass.
    auto clashes = [&](const TOSPRAXResultField* AField) {
        return CompareTextNoCase(name, "RecordID") == 0 || CompareTextNoCase(name, "RecordHash") == 0 ||
               (AField != AResultField && CompareTextNoCase(AField->FResultName, name) == 0);
    };
    // Every clash takes the next number, so the passes end after at most one per field and the two record names.
    for (size_t pass = 0; pass <= FResultFields.size() + 2; ++pass) {
        bool clashed = false;
        for (const auto& field : FResultFields) {
            if (clashes(field.get())) {
                clashed = true;
                ++counter;
                const std::string suffix = "_" + std::to_string(counter);
                // The base is shortened from the front and stays shortened: a base of 60
                // characters drops to 58 for "_1" and to 57 once the suffix is "_10".
                if (base.size() + suffix.size() > MaxResultNameLength)
                    base = LastCharacters(base, MaxResultNameLength - suffix.size());
                name = base + suffix;
                // The changed name has not been compared with the fields already passed, so
                // clashed stays set and another pass follows.
                continue;
            }
            if (field.get() == AResultField)
                break;
        }
        // A pass without any clash has tested one unchanged name against all the fields it must
        // differ from.
        if (!clashed)
            break;
    }
    return name;
}

void TOSPRAXQueryManager::ResolveResultFields()
{
    // The order of the steps matters. Expanding "*" changes the list, so columns are numbered only
    // in step 5, and step 6 copies those numbers into expressions. Step 9 compares the column
    // lists and types of the joined queries as they stand, so those queries need their own columns
    // resolved first.
    TOSPRAXExprVerifier& verifier = Verifier();
    // 1. The hidden aggregate columns follow the visible ones.
    for (auto& hidden : FHiddenResultFields)
        FResultFields.push_back(std::move(hidden));
    // The entries were moved out and are null by now; clearing removes the empty shells.
    FHiddenResultFields.clear();

    // 2. "*" becomes the columns of its table, or of every table in the order written.
    int32_t position = 0;
    // The loop has no step of its own, since an expanded "*" moves i by a variable amount.
    // position runs level with i and marks where the next expanded column goes.
    for (size_t i = 0; i < FResultFields.size();) {
        TOSPRAXResultField* field = FResultFields[i].get();
        // COUNT(*) also has "*" as its field name but carries a calculation type. It stays one
        // column and is bound in step 5.
        if (field->FFieldName != "*" || field->FCalculationType != rcNone) {
            ++position;
            ++i;
            continue;
        }
        // A name given explicitly to "*" cannot apply to several columns, so it is refused; an
        // automatically given name is let through.
        if (!field->FAutoResultName && !field->FResultName.empty()) {
            TOSPRAXExprToken* at = field->FResultExpressionTokens ? field->FResultExpressionTokens.get()
                                                                  : field->FExpressionTokens.get();
            verifier.GeneralError(at, "Invalid use of column correlation name " + field->FResultName);
        }
        TOSPRAXExprToken* token = field->FExpressionTokens.get();
        // Line and column are copied now because erasing the entry below destroys the field
        // together with its tokens, while the expanded columns still need a position for error
        // messages.
        const int32_t line = token != nullptr ? token->Line : 0;
        const int32_t column = token != nullptr ? token->Column : 0;
        std::vector<TOSPRAXSourceTable*> tables;
        if (!field->FAliasName.empty()) {
            uint16_t fieldNum = 0;
            TOSPRAXSourceTable* table = FindSourceTable(field->FAliasName, "*", fieldNum, false);
            if (table == nullptr)
                verifier.ExpectedTokenTypesError(token, 1u << etFIELD);
            tables.push_back(table);
        } else {
            for (auto& table : FSourceTables)
                tables.push_back(table.get());
            // Tables that compare equal keep their order in FSourceTables, because the sort is
            // stable.
            std::stable_sort(tables.begin(), tables.end(), TOSPRAXSourceTable::CompareOutputOrder);
        }
        // From here on field and token point to freed memory and must not be used.
        FResultFields.erase(FResultFields.begin() + static_cast<std::ptrdiff_t>(i));
        const int32_t before = position;
        for (TOSPRAXSourceTable* table : tables)
            ExpandStar(table, position, line, column);
        // Skips the columns just added, so they are not examined again. If a "*" at index 1 raises
        // position from 1 to 4, i becomes 4, the entry that followed the "*".
        i += static_cast<size_t>(position - before);
    }

    // 3. The column limit.
    if (FResultFields.size() > MaxResultColumns)
        verifier.GeneralError(FResultFields[MaxResultColumns]->FExpressionTokens.get(),
                              "Maximum number of columns (" + std::to_string(MaxResultColumns) + ") exceeded");

    // 4. Types.
    FHasBlobFields = false;
    InstallColumnBinding();
    for (auto& entry : FResultFields) {
        TOSPRAXResultField& field = *entry;
        TOSPRAXExprToken* root = field.FExpressionTokens.get();
        // An entry without an expression keeps the types and sizes it already has.
        if (root == nullptr)
            continue;
        verifier.VerifyExpression(root, false, true, false);
        // Two types are kept per column: the data type of what goes into an aggregate and the
        // result type of what comes out. For an average, the first comes from the argument and the
        // second from the aggregate node. For anything else, and for an aggregate without an
        // argument, both come from the root.
        const TOSPRAXExprToken* source = root;
        if (field.FCalculationType != rcNone && IsAggregateToken(root) && root->GetArgumentExpToken(0) != nullptr)
            source = root->GetArgumentExpToken(0);
        field.FDataType = source->DataType;
        field.FSubType = source->SubType;
        field.FDataDecimals = source->DataDecimals;
        field.FResultDataType = root->DataType;
        field.FResultSubType = root->SubType;
        field.FResultDataDecimals = root->DataDecimals;
        // Sizes stay in 32 bits until the limits below are checked; narrowing to 16 bits first
        // could wrap an oversized value into an acceptable one.
        int32_t dataSize = source->DataSize();
        int32_t resultSize = root->DataSize();
        // A string argument longer than the limit is capped under an aggregate, so it passes the
        // size check that refuses the same expression as a plain column.
        if (field.FCalculationType != rcNone && IsAggregateToken(root)) {
            dataSize = std::min(dataSize, MaxStringColumnSize);
            resultSize = std::min(resultSize, MaxStringColumnSize);
        }
        if (field.FDataType == fdtBlob) {
            FHasBlobFields = true;
            // Only computed BLOBs set this second flag; a BLOB column selected directly sets just
            // the first.
            if (field.FIsExpression)
                FHasBlobExpressions = true;
        }
        const std::string sizeMessage = "Maximum field size (512) exceeded for column expression " +
                                        field.FExpressionLiteral;
        // A bare NULL constant typed as string or bytes falls under the size rules of its branch.
        // With any other type it reaches the last branch and is refused.
        if (field.FDataType == fdtString) {
            if (dataSize > MaxStringColumnSize)
                verifier.GeneralError(root, sizeMessage);
            // A size of 1 is the terminator alone, so the expression gives no useful length and
            // the column gets the full 513 bytes.
            if (dataSize == 1)
                dataSize = resultSize = MaxStringColumnSize;
        } else if (field.FDataType == fdtBytes || field.FDataType == fdtVarBytes) {
            if (dataSize > MaxBytesColumnSize)
                verifier.GeneralError(root, sizeMessage);
            // Without a terminator, an unknown length shows as 0 here, where it shows as 1 for
            // strings.
            if (dataSize == 0)
                dataSize = resultSize = MaxBytesColumnSize;
        } else if (root->TokenType == etCONST && root->IsNull)
            verifier.GeneralError(root, "Invalid column expression");
        // A negative size becomes 0 before the cast, which would otherwise turn it into a large
        // positive one.
        field.FDataSize = static_cast<uint16_t>(std::max(dataSize, 0));
        field.FResultDataSize = static_cast<uint16_t>(std::max(resultSize, 0));
    }

    // 5. Binding and names.
    TOSPRAXResultField* firstCalculation = nullptr;
    for (size_t i = 0; i < FResultFields.size(); ++i) {
        TOSPRAXResultField& field = *FResultFields[i];
        // Result columns are numbered from 1, so column n stands at index n - 1. CreateResultTable
        // and MaxPageSize rely on this.
        field.FResultNum = static_cast<uint16_t>(i + 1);
        const bool countAll = field.FCalculationType == rcCount && field.FFieldName == "*";
        // An expression that reads no column outside an aggregate counts as neither kind. A
        // constant may therefore stand beside COUNT(*) without GROUP BY, while a plain column sets
        // FContainsNonCalcFields and leads to the check in step 7.
        if (field.FCalculationType != rcNone) {
            FContainsCalcFields = true;
            if (firstCalculation == nullptr)
                firstCalculation = &field;
        } else if (!(field.FIsExpression && !ExpressionHasColumnOutsideAggregate(field.FExpressionTokens.get())))
            FContainsNonCalcFields = true;
        uint16_t fieldNum = 0;
        // COUNT(*) names no column, so only its table is looked up. The error call is relied on
        // not to return, because table is dereferenced right after it.
        TOSPRAXSourceTable* table = FindSourceTable(field.FAliasName, countAll ? "*" : field.FFieldName, fieldNum, true);
        if (table == nullptr)
            verifier.ExpectedTokenTypesError(field.FExpressionTokens.get(), 1u << etFIELD);
        field.FSourceTable = table;
        // A column written without a qualifier takes the alias of the table it was found in.
        field.FAliasName = table->FAliasName;
        if (countAll) {
            field.FCountAll = true;
            // Saved before SetFieldName changes the field, so the name built below starts from the
            // one the statement asked for.
            const std::string requested = field.FResultName;
            uint16_t firstNum = 0;
            std::string firstName;
            // COUNT(*) is bound to the first field of its table, which gives it a real field name
            // and number. If the table has none, the number is 0 and the name empty.
            table->FindFirstFieldName(firstNum, firstName);
            field.SetFieldName(firstName);
            field.FFieldNum = firstNum;
            // Passing "*" in place of the bound field gives the default name "Count Of *".
            const std::string star = "*";
            field.FResultName = BuildResultName(&star, requested, &field, field.FCalculationType);
            continue;
        }
        // The number found applies only to a direct column reference; an expression keeps its own
        // FFieldNum.
        if (!field.FIsExpression)
            field.FFieldNum = fieldNum;
        const std::string columnName = field.FFieldName;
        // A null column name selects the expression wording, "Expression" or "Sum Of Expr". A name
        // already in FResultName is the request and takes precedence over both.
        field.FResultName = BuildResultName(field.FIsExpression ? nullptr : &columnName, field.FResultName, &field,
                                            field.FCalculationType);
    }

    // 6. Expressions over aggregates read the hidden columns of the result row.
    if (FHasAggregateCalcs)
        for (auto& field : FResultFields)
            if (field->FIsAggregateExpression)
                ReplaceAggregatesByResultColumns(field->FExpressionTokens.get());

    // 7. Aggregates beside plain columns need GROUP BY.
    if (FContainsCalcFields && FContainsNonCalcFields && !FGroupedResult)
        verifier.GeneralError(firstCalculation->FExpressionTokens.get(),
                              "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");

    // 8. An IN sub-query has one column.
    if (FSubSelectType == stSubSelect && FResultFields.size() > 1)
        verifier.GeneralError(FResultFields[1]->FExpressionTokens.get(),
                              "The number of columns in an IN sub-query cannot be more than 1");

    // 9. The queries joined by UNION, INTERSECT and EXCEPT.
    auto visible = [](const TOSPRAXQueryManager& AQuery) {
        // Hidden columns exist only to feed expressions of their own query, so they do not take
        // part in the comparison.
        std::vector<TOSPRAXResultField*> fields;
        for (const auto& field : AQuery.FResultFields)
            if (!field->FIsHidden)
                fields.push_back(field.get());
        return fields;
    };
    const std::vector<TOSPRAXResultField*> mine = visible(*this);
    for (auto& merge : FMergeQueries) {
        const std::vector<TOSPRAXResultField*> theirs = visible(*merge);
        if (theirs.size() != mine.size()) {
            // The error points at the first surplus column of the joined query or, if that query
            // is the shorter one, at its last column. With two columns here and three there, it
            // points at theirs[2].
            TOSPRAXResultField* at = theirs.size() > mine.size() ? theirs[mine.size()]
                                                                 : (theirs.empty() ? nullptr : theirs.back());
            const std::string message = "The number of columns in queries involved in a UNION, INTERSECT, or "
                                        "EXCEPT operation must match";
            if (at == nullptr)
                verifier.GeneralError(0, 0, message);
            verifier.GeneralError(at->FExpressionTokens.get(), message);
        }
        // FHasBlobFields follows the type of an aggregate's argument, so the result type is tested
        // again for each column. A count over a BLOB sets the flag but yields no BLOB and passes.
        // The ALL variants skip this test.
        if (FHasBlobFields &&
            (merge->FMergeType == mtUnion || merge->FMergeType == mtIntersect || merge->FMergeType == mtExcept))
            for (TOSPRAXResultField* field : mine)
                if (field->FResultDataType == fdtBlob)
                    verifier.GeneralError(field->FExpressionTokens.get(),
                                          "You cannot perform a UNION, INTERSECT, or EXCEPT operation without the ALL "
                                          "clause on queries containing BLOB columns");
        // Columns are paired by position and their names are not compared. The count check above
        // makes i valid in both lists.
        for (size_t i = 0; i < mine.size(); ++i) {
            TOSPRAXExprToken* left = mine[i]->FExpressionTokens.get();
            TOSPRAXExprToken* right = theirs[i]->FExpressionTokens.get();
            verifier.CheckArgumentTypes(left, right, true, false);
            // One BLOB in the pair is enough to have both sides checked.
            if (mine[i]->FResultDataType == fdtBlob || theirs[i]->FResultDataType == fdtBlob) {
                verifier.CheckBlobTypes(left, true);
                verifier.CheckBlobTypes(right, true);
            }
        }
    }
}

// ---- The result table ------------------------------------------------------------------------------------------------

void TOSPRAXQueryManager::SetupResultCursor()
{
    // Only chooses the database and creates the cursor with its table name; the table itself is
    // made in CreateResultTable, which needs both.
    TOSPRAXDatabaseManager* database = DatabaseManager();
    if (database == nullptr)
        ExecuteError("No database to create the result in");
    TOSPRAXSessionManager* session = database->SessionManager();
    std::string name = FResultTableName;
    std::replace(name.begin(), name.end(), '/', '\\');
    if (name.empty()) {
        // A result without a name goes into the session's private directory under a generated
        // name.
        FResultDatabaseManager = session->OpenDatabase(std::string(), session->PrivateDirectory(), false, false, false);
        FResultCursor = new TOSPRAXCursor(FResultDatabaseManager);
        const std::string temporary =
            RemoveFileExtension(FResultDatabaseManager->GetTempTableName(), EngineDataExtension());
        FResultCursor->SetTableName(temporary);
        // Gives errors a name marked as a query, since the generated table name alone would tell a
        // user nothing.
        FResultCursor->SetErrorTableName("query (" + temporary + ")");
        return;
    }
    // The name resolves like a source table's (paths confined to the session's databases).
    TOSPRAXSourceTable target(this);
    // The target serves only to split and check the name. It is never opened, so its destructor
    // finds no cursor or database to close, and the database opened next belongs to the query
    // manager alone.
    target.SetTableName(name);
    FResultDatabaseManager = OpenNamedDatabase(target.FDatabaseName);
    if (session->IsServer())
        CheckStatementRights(FResultDatabaseManager);
    FResultCursor = new TOSPRAXCursor(FResultDatabaseManager);
    FResultCursor->SetTableName(target.FTableName);
}

namespace {

// The column number at the end keeps several hidden columns of one kind apart: with number 7 the
// name becomes "Sys__Avg__Count7". The number must also be the column's place in the definitions.
TOSPRAXFieldDefinition HiddenColumn(uint16_t ANumber, uint8_t ADataType, const std::string& AName)
{
    TOSPRAXFieldDefinition definition;
    definition.FieldNum = ANumber;
    definition.DataType = ADataType;
    definition.FieldName = AName + std::to_string(ANumber);
    definition.Hidden = true;
    return definition;
}

// The index page size that holds the largest key: 4096 up to 256 bytes, 8192 up to 512, else 16384.
int32_t MaxPageSize(const TOSPRAXFieldDefinitions& AFields, const TOSPRAXIndexDefinitions& AIndexes,
                    uint8_t ANumberOfIndexes)
{
    int32_t largest = 0;
    // ANumberOfIndexes counts the secondary indexes only. Position 0 is the primary one, hence the
    // inclusive bound.
    for (uint8_t position = 0; position <= ANumberOfIndexes; ++position) {
        const TOSPRAXIndexDefinition& index = AIndexes[position];
        // A key that is not unique takes 4 more bytes. An index that is not unique and holds only
        // the record hash comes to 4 + 17 = 21 bytes and fits the smallest page.
        int32_t size = index.KeyUnique ? 0 : 4;
        for (uint8_t i = 0; i < index.KeyFieldCount; ++i) {
            const uint16_t number = index.KeyFields[i];
            if (number == RecordIDFieldNum)
                size += 5;
            else if (number == RecordHashFieldNum)
                size += 17;
            else if (number >= 1 && number <= AFields.size()) {
                // Works on a copy, because calculating the size writes into the definition and the
                // caller's list is constant. A field with a data size of 61 adds 62 bytes to the
                // key.
                TOSPRAXFieldDefinition field = AFields[number - 1u];
                CalculateFieldDataSize(field);
                size += 1 + field.DataSize;
            }
        }
        largest = std::max(largest, size);
    }
    // One page size serves all indexes, so the widest key decides: 300 bytes in any one of them
    // gives 8192.
    return largest <= 256 ? 4096 : largest <= 512 ? 8192 : 16384;
}

} // namespace

void TOSPRAXQueryManager::CreateResultTable()
{
    // Needs SetupResultCursor and ResolveResultFields to have run. The columns are built first,
    // then the indexes that refer to them by number, and finally the table is created on
    // FResultCursor.
    TOSPRAXFieldDefinitions fields;
    TOSPRAXIndexDefinitions indexes{};
    TOSPRAXDatabaseManager* database = DatabaseManager();
    const bool server = database != nullptr && database->SessionManager()->IsServer();
    // One integer column replaces the select list here. Without ORDER BY the primary index then
    // holds nothing but the record ID.
    if (FIdentityOnly) {
        TOSPRAXFieldDefinition identity;
        identity.FieldNum = 1;
        identity.FieldName = "Identity";
        identity.DataType = fdtInteger;
        fields.push_back(identity);
    } else {
        for (auto& entry : FResultFields) {
            TOSPRAXResultField& field = *entry;
            TOSPRAXSourceTable* source = field.FSourceTable;
            // The value only grows, so the result ends up with the largest BLOB block size among
            // its open sources.
            if (source != nullptr && source->FCursor != nullptr && source->FCursor->IsOpen())
                FBlobBlockSize = std::max(FBlobBlockSize, source->FCursor->BlobBlockSize());
            TOSPRAXFieldDefinition definition;
            const TOSPRAXFieldDefinition* physical =
                source != nullptr && source->Records() != nullptr ? source->Records()->FieldDefinition(field.FFieldNum)
                                                                  : nullptr;
            // A column selected directly inherits its whole physical definition, length and
            // decimals included. Aggregates and expressions have no such field and are described
            // by their result type.
            if (!field.FIsExpression && field.FCalculationType == rcNone && physical != nullptr)
                definition = *physical;
            else {
                definition.DataType = field.FResultDataType;
                definition.SubType = field.FResultSubType;
                // The length of a string leaves out the terminator: a result size of 513 gives a
                // length of 512.
                if (field.FResultDataType == fdtString)
                    definition.Length = static_cast<uint16_t>(std::max(field.FResultDataSize - 1, 0));
                else if (field.FResultDataType == fdtBCD)
                    definition.Decimals = field.FResultDataDecimals;
                else if (field.FResultDataType == fdtBytes || field.FResultDataType == fdtVarBytes)
                    definition.Length = field.FResultDataSize;
            }
            // What follows overrides the copied definition. Defaults, ranges, required flags and
            // generated expressions are rules of the source table; kept, they would act on the
            // result rows as well.
            definition.FieldNum = field.FResultNum;
            definition.FieldName = LeftStr(field.FResultName, 60);
            definition.ExpressionField = false;
            definition.ExpressionTokens = nullptr;
            definition.CharCase = 0;
            definition.Required = false;
            definition.Compression = 0;
            definition.Default.clear();
            definition.Minimum.clear();
            definition.Maximum.clear();
            definition.Hidden = field.FIsHidden;
            definition.FieldOrigin.clear();
            definition.OriginFieldNum = 0;
            definition.FieldDatabaseOrigin.clear();
            // Aggregates over a single column get an origin too; only expressions are left without
            // one.
            if (!field.FIsExpression && source != nullptr) {
                definition.FieldOrigin = LeftStr(source->FTableName + "." + field.FFieldName, 100);
                definition.OriginFieldNum = field.FFieldNum;
                // On a server the origin shows the database name and not its directory; elsewhere
                // it is the directory, if the source has a database open.
                const std::string origin = server || source->FDatabaseManager == nullptr
                                               ? source->FDatabaseName
                                               : source->FDatabaseManager->Directory();
                definition.FieldDatabaseOrigin = LeftStr(origin, 100);
            }
            fields.push_back(definition);
        }
        // Gives the number of the column about to be added, so it must be read before push_back.
        // This keeps each number equal to the place in the list.
        auto nextNumber = [&] { return static_cast<uint16_t>(fields.size() + 1); };
        // The helper columns are added in a second pass, after all result columns; placed among
        // them, they would shift the numbers already given out in FResultNum.
        for (auto& field : FResultFields) {
            if (field->FCalculationType == rcAvg) {
                field->FCountNum = nextNumber();
                fields.push_back(HiddenColumn(field->FCountNum, fdtInteger, "Sys__Avg__Count"));
            } else if (field->FCalculationType == rcStdDev) {
                field->FCountNum = nextNumber();
                fields.push_back(HiddenColumn(field->FCountNum, fdtInteger, "Sys__StdDev__Count"));
                field->FSumNum = nextNumber();
                fields.push_back(HiddenColumn(field->FSumNum, fdtFloat, "Sys__StdDev__Sum"));
            }
        }
        // One mark column serves the whole result, however many INTERSECT queries are joined.
        for (const auto& merge : FMergeQueries)
            if (merge->FMergeType == mtIntersect || merge->FMergeType == mtIntersectAll) {
                fields.push_back(HiddenColumn(nextNumber(), fdtBoolean, "Sys__Intersect__Mark"));
                break;
            }
    }

    // The primary index orders the rows: by ORDER BY, else by the driver's primary key as far as it is selected.
    TOSPRAXIndexDefinition& primary = indexes[0];
    primary.KeyUnique = true;
    primary.KeyCompressionType = kcFull;
    uint8_t count = 0;
    if (!FOrderByFields.empty()) {
        primary.KeyCaseInsensitive = FOrderByCaseInsensitive;
        bool allDescending = true;
        for (const auto& item : FOrderByFields) {
            // One key slot stays free for the record ID added below; further ORDER BY items do not
            // enter the index.
            if (count >= MaxKeyFields - 1)
                break;
            primary.KeyFields[count] = item->FFieldNum;
            primary.KeyDescendingFields[count] = item->FDescending;
            allDescending = allDescending && item->FDescending;
            ++count;
        }
        // The index as a whole is descending only if each item used is; mixed orders are told
        // apart by the flags per field.
        primary.KeyDescending = allDescending;
    } else if (!FIdentityOnly) {
        TOSPRAXSourceTable* driver = MasterSourceTable();
        if (driver != nullptr && driver->FCursor != nullptr && driver->FCursor->IsOpen()) {
            const TOSPRAXIndexDefinition& key = driver->FCursor->GetIndexDefinition(0);
            // The outer loop runs over the key, so the key's order wins over the select list's:
            // for a key (A, B) and a select list B, A, the index becomes A, B, record ID. A key
            // field that is not selected is left out.
            for (uint8_t k = 0; k < key.KeyFieldCount; ++k)
                for (const auto& field : FResultFields)
                    if (count < MaxKeyFields - 1 && field->FSourceTable == driver && !field->FIsExpression &&
                        field->FCalculationType == rcNone && field->FFieldNum == key.KeyFields[k] &&
                        field->FResultDataType != fdtBlob) {
                        primary.KeyFields[count] = field->FResultNum;
                        primary.KeyDescendingFields[count] = key.KeyDescendingFields[k];
                        ++count;
                    }
        }
    }
    // The record ID comes last and makes each key distinct, so rows with equal ordering values can
    // share the unique primary index.
    primary.KeyFields[count++] = RecordIDFieldNum;
    primary.KeyFieldCount = count;

    uint8_t secondary = 0;
    if (FGroupedResult && !FSingleRowResult && !FGroupByFields.empty()) {
        // Raised before use, so secondary indexes start at position 1 and secondary ends up as
        // their count.
        TOSPRAXIndexDefinition& group = indexes[++secondary];
        group.IndexName = "GroupBy";
        group.KeyCompressionType = kcFull;
        for (const auto& item : FGroupByFields) {
            if (group.KeyFieldCount >= MaxKeyFields)
                break;
            group.KeyFields[group.KeyFieldCount++] = item->FFieldNum;
        }
        // Without ORDER BY the rows come in group order: the group key replaces the driver's key
        // chosen above. The copy also overwrites the unique flag, so it is set again, and the
        // record ID is added if a slot is left.
        if (FOrderByFields.empty()) {
            primary = group;
            primary.KeyUnique = true;
            if (primary.KeyFieldCount < MaxKeyFields)
                primary.KeyFields[primary.KeyFieldCount++] = RecordIDFieldNum;
        }
    }
    // Indexes the hash of the record and not its columns, so the key has the same width however
    // many columns are selected.
    if (FDistinctResult) {
        TOSPRAXIndexDefinition& distinct = indexes[++secondary];
        distinct.IndexName = "Distinct";
        distinct.KeyCompressionType = kcDuplicate;
        distinct.KeyFieldCount = 1;
        distinct.KeyFields[0] = RecordHashFieldNum;
    }

    // These properties have to be set before CreateTable, which works on the cursor as configured
    // here.
    FResultCursor->SetExclusive(true);
    FResultCursor->SetTemporary(FResultTableName.empty());
    FResultCursor->SetResultSet(true);
    FResultCursor->SetSuppressTriggers(true);
    TOSPRAXSessionManager* session = FResultDatabaseManager->SessionManager();
    // The session gets the password only for the creation and only if it did not have it. One that
    // was there before stays after both success and failure.
    const bool addPassword = FEncrypted && !session->CheckForPassword(FEncryptionPassword);
    if (addPassword)
        session->AddPassword(FEncryptionPassword);
    TOSPRAXNewTableSettings settings = NewTableSettings();
    settings.IndexPageSize = MaxPageSize(fields, indexes, secondary);
    settings.LastAutoIncID = -1;
    try {
        FResultCursor->CreateTable(settings, true, fields, secondary, indexes, true);
    } catch (...) {
        // The password is taken back on this path too, and the error then goes on to the caller.
        if (addPassword)
            session->DeletePassword(FEncryptionPassword);
        throw;
    }
    if (addPassword)
        session->DeletePassword(FEncryptionPassword);
}

} // namespace osprax
