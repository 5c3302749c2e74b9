// The result table of a query: created for its select list, its rows built (grouped, distinct, kept in memory as
// images or written straight from the sources), and merged with another result for UNION, EXCEPT and INTERSECT.
#include "hlv/db/query/hlvlocalquery.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/cursor/hlvlocalindexcursor.h"
#include "hlv/db/procedure/hlvprocvalues.h"
#include "hlv/db/query/hlvdirectjoin.h"
#include "hlv/db/query/hlvlocalquery_groups.h"
#include "hlv/db/query/hlvlocalquery_hold.h"
#include "hlv/db/query/hlvview.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocalstmt_shared.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/storage/hlvindexnav.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/storage/hlvrowset.h"
#include "hlv/storage/hlvtablefile.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

using TContextScope = THLVContextScope;

// The memory a result table's row cache may take (4 MB). A result larger than that is written to its file as it is
// built and read back from there: the file's pages are already in the system's cache, and reading them back cost
// no more than keeping the rows cached, which doubled the memory the result touched (an ordered result of 200,000
// rows of ~250 bytes: 18.5 MB with a 16 MB cache, 6 MB with this one, and no slower).
constexpr int32_t ResultRowCacheSize = 4 * 1048576;
// The memory a cached row takes besides its bytes: the row's buffer object and its allocation's header.
constexpr int64_t CachedRowOverhead = sizeof(THLVRowsetRow) + THLVRowSlab::SlotHeaderSize;

// The bytes of row images that a plain result keeps in memory before its rows go to its table (images carry no
// buffer object each): below 0, a 256th of the machine's memory and at least 16 MB (ResultMemoryBound).
int64_t ResultMemorySize = -1;

int64_t ResultMemoryBound()
{
    return ResultMemorySize >= 0 ? ResultMemorySize
                                 : std::max<int64_t>(int64_t{16} << 20, THLVCacheBudget::FileBound());
}

bool IsDistinctSetOperator(THLVTokenOperator AOperator)
{
    return AOperator == toUNION || AOperator == toEXCEPT || AOperator == toINTERSECT;
}

} // namespace

int32_t AppendRowImage(THLVTableManager& AManager, const uint8_t* AImage, size_t ASize)
{
    THLVRowsetManager& rows = *AManager.GetRowsetManager();
    const int32_t rowID = rows.GetLastRowID();
    const int32_t version = rows.GetLastVersion();
    THLVRowsetRow* row = rows.GetNextFreeRow();
    THLVMemoryStream& to = row->BufferStream();
    const int64_t room = to.Size() - THLVColumns::RowPrefixSize;
    const size_t count = room > 0 ? std::min(ASize, static_cast<size_t>(room)) : 0;
    if (count > 0)
        std::memcpy(to.Memory() + THLVColumns::RowPrefixSize, AImage, count);
    row->SetRowID(rowID);
    // A row taken from the chain of deleted rows is in use again (no BLOB chains to take over).
    if (row->Status() == HLV_ROW_REUSED)
        row->SetStatus(HLV_ROW_IN_USE);
    row->SetVersion(version);
    row->IncUpdateCounter();
    row->SetModified(true);
    rows.SetLastRowID(std::max(rows.LastRowID(), rowID));
    rows.SetLastVersion(version);
    rows.IncRowCount();
    rows.PutRow(row);
    AManager.Write(false);
    return rowID;
}

// ---- Result tables ---------------------------------------------------------------------------------------------------

void SetResultMemorySize(int64_t ABytes) { ResultMemorySize = ABytes; }

namespace {

// The select item's expression accumulates into its own result column (an aggregate): nothing to assign.
bool IsOwnAggregate(THLVExprToken* AItem, THLVExprToken* AExpression)
{
    return AExpression->TokenType == ttFUNCREF && IsAggregateOperator(AExpression->TokenOperator) &&
           AExpression->UpperToken == AItem;
}

bool IsTrue(THLVValue& AValue) { return !AValue.Null() && AValue.AsBoolean(); }

// COUNT(*), and COUNT, SUM, MIN and MAX of SMALLINT, INTEGER and BIGINT columns of the source rows, kept per group
// as numbers while the rows are read and written into the groups' accumulator columns once at the end: what the
// evaluator's aggregates do in those columns for every row, without a value object between. The columns are
// read once per row, each from the value its reference forwards to; a row whose column is not of its reference's
// type, or that would take a count or sum past its type's range, is left to the evaluator (after Flush), which
// converts or raises as it does for every row.
class TNumberAggregates {
public:
    // The index of the column read per row for AToken, -1 when it is not a SMALLINT, INTEGER or BIGINT column of
    // the row being read.
    int32_t AddColumn(THLVLocalExprEvaluator& AEvaluator, THLVExprToken* AToken)
    {
        if (AToken == nullptr || AToken->TokenType != ttCOLUMNREF || !IsIntegerType(AToken->DataType()))
            return -1;
        for (size_t c = 0; c < FColumns.size(); ++c)
            if (FColumns[c].Token == AToken)
                return static_cast<int32_t>(c);
        AEvaluator.SetupTokenValue(AToken);
        THLVValue* reference = AToken->Value.get();
        if (reference == nullptr || typeid(*reference) != typeid(THLVColumnReferenceValue))
            return -1;
        THLVCursorValue* table = THLVCursorValue::Of(AToken->SourceToken);
        FColumns.push_back({AToken, static_cast<THLVColumnReferenceValue*>(reference), AToken->DataType(), {},
                            table != nullptr && typeid(*table) == typeid(THLVCursorValue) ? table : nullptr});
        return static_cast<int32_t>(FColumns.size()) - 1;
    }

    // Takes the own aggregate AToken of the result column AResultColumn (at APosition); false when it is not one
    // counted here.
    bool AddAggregate(THLVLocalExprEvaluator& AEvaluator, THLVExprToken* AToken, THLVValue& AResultColumn,
                      int32_t APosition)
    {
        const int32_t type = AToken->DataType();
        THLVExprToken* argument = AToken->NumArguments() > 0 ? AToken->Argument(0) : nullptr;
        if (AToken->TokenType != ttFUNCREF || AToken->TokenID != 0 || argument == nullptr ||
            AResultColumn.DataType() != type)
            return false;
        TAggregate aggregate{APosition, type, TKind::Sum, -1};
        switch (AToken->TokenOperator) {
        case toCOUNT:
            if (type != HLV_TYPE_INTEGER)
                return false;
            aggregate.Kind = argument->TokenType == ttCOLUMNREF && argument->Name == u"*" ? TKind::CountRows
                                                                                            : TKind::Count;
            break;
        case toSUM:
            if (type != HLV_TYPE_INTEGER && type != HLV_TYPE_BIGINT)
                return false;
            break;
        case toMIN: aggregate.Kind = TKind::Min; break;
        case toMAX: aggregate.Kind = TKind::Max; break;
        default: return false;
        }
        if (aggregate.Kind != TKind::CountRows) {
            aggregate.Column = AddColumn(AEvaluator, argument);
            if (aggregate.Column < 0)
                return false;
            const int32_t argumentType = FColumns[static_cast<size_t>(aggregate.Column)].Type;
            // An INTEGER sum adds numbers that fit in it; MIN and MAX keep a value of their column's own type.
            if ((aggregate.Kind == TKind::Sum && type == HLV_TYPE_INTEGER && argumentType == HLV_TYPE_BIGINT) ||
                ((aggregate.Kind == TKind::Min || aggregate.Kind == TKind::Max) && argumentType != type))
                return false;
        }
        FAggregates.push_back(aggregate);
        FNext.resize(FAggregates.size());
        return true;
    }

    // Reads the row's columns; false when one is not of its reference's type. Without a context row (ACurrentRow)
    // a column reads its table's shown row as its reference does, looked up once for the columns of one table,
    // and a stored whole number straight from the row buffer.
    [[gnu::always_inline]] bool ReadRow(THLVRowValues* ACurrentRow)
    {
        THLVCursorValue* lastTable = nullptr;
        THLVValues* lastRow = nullptr;
        for (TColumn& column : FColumns) {
            if (column.Token->Value.get() != column.Reference)
                return false;
            THLVValue* value = nullptr;
            if (THLVCursorValue* table = column.Table; table != nullptr && ACurrentRow == nullptr &&
                                                       column.Token->SourceToken->Value.get() == table &&
                                                       table->Cursor() != nullptr && table->ActiveRow() != nullptr) {
                if (table != lastTable) {
                    lastTable = table;
                    lastRow = &table->ActiveRow()->Values();
                }
                if (column.Token->Position >= 0 && column.Token->Position < lastRow->Count())
                    value = lastRow->Items(column.Token->Position);
            }
            if (value == nullptr)
                value = &column.Reference->GetReferencedValue();
            // The stored value read before (of the column noted): its number at the place noted, where its row
            // buffer holds it.
            if (value == column.Stored && column.Stored->Column() == column.StoredColumn) {
                THLVMemoryStream* buffer = column.Stored->RowValues()->BufferStream();
                if (buffer != nullptr && buffer->Memory() != nullptr &&
                    column.End <= buffer->THLVMemoryStream::GetSize()) {
                    const uint8_t* area = buffer->Memory() + column.Offset;
                    column.Number.Null = area[0] == 0;
                    column.Number.Value = column.Number.Null ? 0 : ReadStoredNumber(area + 1, column.Type);
                    continue;
                }
            }
            if (value->DataType() != column.Type)
                return false;
            if (typeid(*value) == typeid(THLVStaticRowValue)) {
                auto* stored = static_cast<THLVStaticRowValue*>(value);
                int64_t number = 0;
                column.Number.Null = !stored->ReadWholeNumber(number);
                column.Number.Value = number;
                // (A computed column has no area: it is read as NULL each time.)
                if (THLVColumn* source = stored->Column();
                    !source->Computed() && source->RowOffset() >= THLVColumns::RowPrefixSize) {
                    column.Stored = stored;
                    column.StoredColumn = source;
                    column.Offset = source->RowOffset();
                    column.End = column.Offset + source->RowsetSize();
                }
                continue;
            }
            column.Number.Null = value->Null();
            if (column.Number.Null)
                column.Number.Value = 0;
            else if (column.Type == HLV_TYPE_INTEGER)
                column.Number.Value = value->GetDataInteger();
            else if (column.Type == HLV_TYPE_BIGINT)
                column.Number.Value = value->GetDataLargeInt();
            else
                column.Number.Value = value->GetDataSmallInt();
        }
        return true;
    }

    const TKeyNumber& Column(int32_t AIndex) const { return FColumns[static_cast<size_t>(AIndex)].Number; }

    // Adds the row read last to the accumulators of AGroup; false, with nothing changed, when a count or sum would
    // leave its type's range.
    [[gnu::always_inline]] bool Accumulate(int32_t AGroup)
    {
        const size_t count = FAggregates.size();
        const size_t first = static_cast<size_t>(AGroup) * count;
        if (FSums.size() < first + count)
            FSums.resize(first + count);
        TKeyNumber* sums = FSums.data() + first;
        // Each new number worked out first (a few on the stack), then all taken: a count or sum that would leave
        // its range changes nothing.
        TNext few[8];
        TNext* next = count <= std::size(few) ? few : FNext.data();
        for (size_t a = 0; a < count; ++a) {
            const TAggregate& aggregate = FAggregates[a];
            const TKeyNumber& sum = sums[a];
            next[a] = {sum.Null, sum.Value};
            if (aggregate.Kind == TKind::CountRows) {
                if (!sum.Null && sum.Value >= INT32_MAX)
                    return false;
                next[a] = {false, sum.Null ? 1 : sum.Value + 1};
                continue;
            }
            const TKeyNumber& value = Value(aggregate);
            if (value.Null) {
                if (aggregate.Kind == TKind::Count && sum.Null)
                    next[a] = {false, 0};
                continue;
            }
            switch (aggregate.Kind) {
            case TKind::Count:
                if (!sum.Null && sum.Value >= INT32_MAX)
                    return false;
                next[a] = {false, sum.Null ? 1 : sum.Value + 1};
                break;
            case TKind::Sum:
                if (sum.Null)
                    next[a] = {false, value.Value};
                else if (__builtin_add_overflow(sum.Value, value.Value, &next[a].Value) ||
                         (aggregate.Type == HLV_TYPE_INTEGER && (next[a].Value < INT32_MIN || next[a].Value > INT32_MAX)))
                    return false;
                break;
            case TKind::Min:
                if (sum.Null || value.Value < sum.Value)
                    next[a] = {value.Null, value.Value};
                break;
            case TKind::Max:
                if (sum.Null || value.Value > sum.Value)
                    next[a] = {value.Null, value.Value};
                break;
            case TKind::CountRows: break;
            }
        }
        for (size_t a = 0; a < count; ++a)
            sums[a] = {next[a].Null, next[a].Value};
        return true;
    }

    // Writes the numbers into the groups' accumulator columns (those still NULL stay so) and forgets them; every
    // group has its row image.
    void Flush(THLVGroupRows& AGroups)
    {
        for (int32_t group = 0; group < AGroups.Count(); ++group)
            Store(group, AGroups.Values(group));
        FSums.clear();
    }
    // The numbers of AGroup written into its accumulator columns in AValues.
    void StoreGroup(int32_t AGroup, THLVRowValues& AValues) { Store(AGroup, AValues); }
    // The same for the one row of a result without groups (group 0).
    void Flush(THLVRowValues& AValues)
    {
        Store(0, AValues);
        FSums.clear();
    }

private:
    enum class TKind { CountRows, Count, Sum, Min, Max };
    struct TColumn {
        THLVExprToken* Token;
        THLVColumnReferenceValue* Reference;
        int32_t Type;
        TKeyNumber Number;
        // The table value whose shown row the reference reads (nullptr: the reference finds the column).
        THLVCursorValue* Table;
        // The stored row value read last, its column, and the column's area in the row buffer (offset and end).
        THLVStaticRowValue* Stored = nullptr;
        THLVColumn* StoredColumn = nullptr;
        int64_t Offset = 0;
        int64_t End = 0;
    };
    // A SMALLINT, INTEGER or BIGINT number stored at AData.
    static int64_t ReadStoredNumber(const uint8_t* AData, int32_t AType)
    {
        if (AType == HLV_TYPE_SMALLINT) {
            int16_t value = 0;
            std::memcpy(&value, AData, sizeof(value));
            return value;
        }
        if (AType == HLV_TYPE_INTEGER) {
            int32_t value = 0;
            std::memcpy(&value, AData, sizeof(value));
            return value;
        }
        int64_t value = 0;
        std::memcpy(&value, AData, sizeof(value));
        return value;
    }
    struct TAggregate {
        int32_t Position;
        int32_t Type;
        TKind Kind;
        // The column counted or summed, -1 for COUNT(*).
        int32_t Column;
    };

    static bool IsIntegerType(int32_t AType)
    {
        return AType == HLV_TYPE_SMALLINT || AType == HLV_TYPE_INTEGER || AType == HLV_TYPE_BIGINT;
    }
    void Store(int32_t AGroup, THLVRowValues& AValues)
    {
        const size_t count = FAggregates.size();
        const size_t first = static_cast<size_t>(AGroup) * count;
        for (size_t a = 0; a < count && first + a < FSums.size(); ++a) {
            const TKeyNumber& sum = FSums[first + a];
            if (sum.Null)
                continue;
            THLVValue& column = *AValues.Items(FAggregates[a].Position);
            if (FAggregates[a].Type == HLV_TYPE_BIGINT)
                column.SetAsLargeInt(sum.Value);
            else
                column.SetAsInteger(static_cast<int32_t>(sum.Value));
        }
    }
    // The number the aggregate counts or sums in the row read last (COUNT(*) has none).
    const TKeyNumber& Value(const TAggregate& AAggregate) const
    {
        return FColumns[static_cast<size_t>(AAggregate.Column)].Number;
    }

    std::vector<TColumn> FColumns;
    std::vector<TAggregate> FAggregates;
    // Accumulate's new numbers beyond a few, one per aggregate (uninitialised: each is set from its sum first).
    struct TNext {
        bool Null;
        int64_t Value;
    };
    std::vector<TNext> FNext;
    // Per group, one number for each aggregate (NULL while it has counted or summed nothing).
    std::vector<TKeyNumber> FSums;
};

} // namespace

THLVQueryManager::~THLVQueryManager() = default;

void THLVQueryManager::ReleaseResultTable()
{
    FResultRowValues.reset();
    FResultRow.reset();
    FFoundRow.reset();
    FResultTableManager = nullptr;
    FResultTable = nullptr;
    FResultIndex = -1;
    FAppendsImages = false;
    FImagesInMemory = false;
    FResultHold.reset();
    FResultSeen = {};
}

int32_t THLVQueryManager::ResultLastNumber()
{
    if (FResultTableManager == nullptr)
        return 0;
    StoreResultImages();
    return FResultTableManager->GetRowsetManager()->LastNumber();
}

int32_t THLVQueryManager::ResultColumnCount() const
{
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    int32_t count = 0;
    for (int32_t i = 0; i < CountOf(select); ++i)
        if (!select->Argument(i)->Hidden)
            ++count;
    return count;
}

THLVValue& THLVQueryManager::ResultValue(int32_t AColumn)
{
    // The visible select columns in order (hidden ones hold ORDER BY values only).
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    int32_t item = 0;
    for (int32_t seen = -1; item < CountOf(select); ++item)
        if (!select->Argument(item)->Hidden && ++seen == AColumn)
            break;
    if (item >= CountOf(select))
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The query result has no such column"});
    return *FResultRowValues->Items(item + 1);
}

int32_t THLVQueryManager::DistinctIndexNumber() const
{
    const int32_t index = ResultIndexNumber(u"__Distinct");
    if (index < 0)
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"The result of the set operation has no __Distinct index"});
    return index;
}

void THLVQueryManager::RemoveDuplicateRows()
{
    const int32_t order = FResultIndex;
    FResultIndex = DistinctIndexNumber();
    const int32_t last = FResultTableManager->GetRowsetManager()->LastNumber();
    // A row goes when the index finds another stored row with its key; the one found stays.
    for (int32_t number = 1; number <= last; ++number)
        if (LoadResultRow(number) && FindEqualRow(number))
            DeleteResultRow();
    FResultIndex = order;
}

int32_t THLVQueryManager::ResultIndexNumber(const char16_t* AName) const
{
    THLVIndexes& indexes = FResultTable->Indexes();
    for (int32_t i = 0; i < indexes.Count(); ++i)
        if (SameTextNoCase(indexes.GetIndex(i)->GetName(), AName))
            return i;
    return -1;
}

void THLVQueryManager::CreateResultTable()
{
    THLVLocalDatabaseManager& database = *FContext.DatabaseManager();
    ReleaseResultTable();
    // Each execution fills a table of its own: the cursor of an earlier one may still be reading its table.
    THLVBaseTable* table = database.BeginCreateTemporaryTable(u"Result", false);
    try {
        database.Catalog()->BuildResultTable(FStatement, table, false, false);
        // A plain result is read in the order its rows are stored: the default index would only cost an insert
        // per row.
        if (ResultInRowsetOrder(*table)) {
            THLVIndexes& indexes = table->Indexes();
            THLVIndex* order = indexes.GetIndex(0);
            indexes.Delete(0);
            delete order;
        }
        database.EndCreateTemporaryTable(table);
        // The result's rows stay in the cache up to ResultRowCacheSize bytes: a small result read right after it
        // was built is then read from memory, not back from its file. The cache counts row bytes, and each cached
        // row also costs its buffer object: the budget is cut by that share, so the cache's memory stays within it.
        const int64_t rowBytes = std::max(table->RowsetRowSize(), 1);
        const int64_t budget = int64_t{ResultRowCacheSize} * rowBytes / (rowBytes + CachedRowOverhead);
        table->SetMaxRowBufferSize(static_cast<int32_t>(std::max<int64_t>(table->MaxRowBufferSize(), budget)));
    } catch (...) {
        database.CancelCreateTemporaryTable(table);
        throw;
    }
    FResultHold = std::make_shared<TResultTableHold>(&database, table);
    FResultTable = table;
    FResultTableManager = database.OpenTableManager(table);
    // Only this manager writes the new table, and cursors reach it only once it is built.
    FResultTableManager->SetPrivateRows(true);
    THLVRowsetManager* rows = FResultTableManager->GetRowsetManager();
    FResultRow = rows->CreateNewRow();
    FFoundRow = rows->CreateNewRow();
    FResultRowValues = std::make_unique<THLVRowsetRowValues>(rows, false);
    FResultRowValues->SetRow(FResultRow.get());
    FResultIndex = ResultIndexNumber(u"__OrderBy");
    FAppendsImages = AppendsImages();
    FResultSeen = CatalogSeen();
}

bool THLVQueryManager::ResultInRowsetOrder(THLVBaseTable& ATable) const
{
    // The default index is the only one and no ORDER BY asked for it; a source cursor (a derived table, a view's
    // rows) keeps it, as the outer query's joins and ranges work through the cursor's index.
    THLVIndexes& indexes = ATable.Indexes();
    return !FSourceCursor && indexes.Count() == 1 && SameTextNoCase(indexes.GetIndex(0)->GetName(), u"__OrderBy") &&
           CountOf(Slot(FStatement, HLV_QUERY_SLOT_ORDER_BY)) == 0 && !FContext.DatabaseManager()->Catalog()->ReturnsGroupedResult(FStatement);
}

bool THLVQueryManager::CountsCombinationsOnly() const
{
    // Every select item COUNT(*), nothing tested on the rows, ordered or grouped: no column of any table is read.
    THLVExprToken* query = FStatement;
    THLVExprToken* select = Slot(query, HLV_QUERY_SLOT_SELECT);
    if (CountOf(select) == 0 || !FRowConditions.empty() || Slot(query, HLV_QUERY_SLOT_HAVING) != nullptr ||
        CountOf(Slot(query, HLV_QUERY_SLOT_ORDER_BY)) != 0 || CountOf(Slot(query, HLV_QUERY_SLOT_GROUP_BY)) != 0)
        return false;
    for (int32_t i = 0; i < CountOf(select); ++i) {
        THLVExprToken* item = select->Argument(i);
        THLVExprToken* expression = item->NumArguments() > 0 ? item->Argument(0) : nullptr;
        THLVExprToken* argument =
            expression != nullptr && expression->NumArguments() > 0 ? expression->Argument(0) : nullptr;
        if (expression == nullptr || expression->TokenType != ttFUNCREF || expression->TokenOperator != toCOUNT ||
            expression->TokenID != 0 || argument == nullptr || argument->TokenType != ttCOLUMNREF ||
            argument->Name != u"*")
            return false;
    }
    return true;
}

bool THLVQueryManager::WhereMatches()
{
    for (THLVExprToken* condition : FRowConditions)
        if (!IsTrue(ValueOf(condition)))
            return false;
    return true;
}

void THLVQueryManager::ClearResultRow()
{
    // A row not stored yet has number 0 (aggregates key their per-row lists by it).
    FResultRow->Initialize();
    FResultRow->SetNumber(0);
    // (Clear resets the values: binding them again would only reset them twice.)
    if (FResultRowValues->Row() != FResultRow.get())
        FResultRowValues->SetRow(FResultRow.get());
    FResultRowValues->Clear();
}

namespace {

// The stored column a row's value holds (nullptr for any other value): two values of the same stored column copy into
// a target the same way.
THLVColumn* StoredColumnOf(THLVValue* AValue)
{
    return AValue != nullptr && typeid(*AValue) == typeid(THLVStaticRowValue)
               ? static_cast<THLVStaticRowValue*>(AValue)->Column()
               : nullptr;
}

} // namespace

// (Inline: each row of a build asks it for each select item.)
inline THLVValue* THLVQueryManager::CopiedColumn(const TResultCopy& ACopy, bool AContextRow)
{
    if (ACopy.Own && AContextRow)
        return nullptr;
    THLVCursorValue* table = THLVCursorValue::Of(ACopy.Table);
    if (table == nullptr || table->Cursor() == nullptr || table->ActiveRow() == nullptr)
        return nullptr;
    THLVValues& row = table->ActiveRow()->Values();
    return ACopy.Position >= 0 && ACopy.Position < row.Count() ? row.Items(ACopy.Position) : nullptr;
}

void THLVQueryManager::BuildResultRow()
{
    // A kept row whose every column is assigned below overwrites the image of the row before: no clearing (bytes
    // past a shorter text, or under a NULL, stay as they were and are never read).
    if (!FImagesInMemory || !static_cast<TResultTableHold*>(FResultHold.get())->WholeRows ||
        FResultRowValues->Row() != FResultRow.get())
        ClearResultRow();
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    const int32_t count = CountOf(select);
    if (FResultCopies.size() != static_cast<size_t>(count))
        FResultCopies.assign(static_cast<size_t>(count), TResultCopy());
    THLVEvaluatorContext* context = FEvaluator->Context();
    const bool contextRow = context != nullptr && context->CurrentRowValues != nullptr;
    for (int32_t i = 0; i < count; ++i) {
        THLVExprToken* expression = select->Argument(i)->Argument(0);
        TResultCopy& copy = FResultCopies[static_cast<size_t>(i)];
        THLVValue& target = *FResultRowValues->Items(i + 1);
        // A column reference found on a row before: its column read from the table's active row.
        if (THLVValue* column = copy.Expression == expression && copy.Table != nullptr &&
                                        expression->Value.get() == copy.Reference
                                    ? CopiedColumn(copy, contextRow)
                                    : nullptr) {
            if (column != copy.Source || &target != copy.Target) {
                THLVColumn* stored = StoredColumnOf(column);
                // (The way depends on the two columns alone.)
                const bool alike = stored != nullptr && stored == copy.SourceColumn && &target == copy.Target;
                copy.Source = column;
                copy.Target = &target;
                copy.SourceColumn = stored;
                if (!alike)
                    copy.Way = CopyWay(*column, target, *copy.Reference);
            }
            // (A row kept as an image in memory has its changed flags cleared once, after the build, and read by
            // nobody before: its stored copies leave them.)
            if (copy.Way == TResultCopy::cwStored &&
                static_cast<THLVStaticRowValue&>(target).CopyStored(*static_cast<THLVStaticRowValue*>(column),
                                                                    !FImagesInMemory))
                continue;
            target.Assign(copy.Way == TResultCopy::cwReference ? *copy.Reference : *column);
            continue;
        }
        THLVValue* value = &ValueOf(expression);
        if (IsOwnAggregate(select->Argument(i), expression))
            continue;
        // A column's value is copied from the column's value itself (its reference finds it again at every read),
        // when both have the same type; the next rows read it as the copy notes.
        copy = TResultCopy();
        if (typeid(*value) == typeid(THLVColumnReferenceValue)) {
            if (expression->TokenType == ttCOLUMNREF || expression->TokenType == ttLINKEDCOLUMNREF) {
                copy.Expression = expression;
                copy.Reference = value;
                copy.Table = expression->SourceToken;
                copy.Position = expression->Position;
                copy.Own = expression->TokenType == ttCOLUMNREF;
            }
            THLVValue& column = static_cast<THLVColumnReferenceValue*>(value)->GetReferencedValue();
            if (column.DataType() == value->DataType() && column.SubType() == value->SubType())
                value = &column;
        }
        // A stored column into a result column stored the same way: its bytes as they stand.
        if (typeid(*value) == typeid(THLVStaticRowValue) && typeid(target) == typeid(THLVStaticRowValue) &&
            static_cast<THLVStaticRowValue&>(target).AssignStored(*static_cast<THLVStaticRowValue*>(value)))
            continue;
        target.Assign(*value);
    }
}

THLVQueryManager::TResultCopy::TWay THLVQueryManager::CopyWay(THLVValue& AColumn, THLVValue& ATarget,
                                                              THLVValue& AReference)
{
    if (AColumn.DataType() != AReference.DataType() || AColumn.SubType() != AReference.SubType())
        return TResultCopy::cwReference;
    return typeid(AColumn) == typeid(THLVStaticRowValue) && typeid(ATarget) == typeid(THLVStaticRowValue) &&
                   static_cast<THLVStaticRowValue&>(ATarget).StoredAlike(static_cast<THLVStaticRowValue&>(AColumn))
               ? TResultCopy::cwStored
               : TResultCopy::cwColumn;
}

void THLVQueryManager::EvaluateSelectColumns(bool ANoRows) { EvaluateSelectColumns(ANoRows, *FResultRowValues); }

void THLVQueryManager::EvaluateSelectColumns(bool ANoRows, THLVRowValues& ATarget)
{
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    for (int32_t i = 0; i < CountOf(select); ++i) {
        THLVExprToken* expression = select->Argument(i)->Argument(0);
        if (HoldsTokenType(expression, ttSELECTCOLUMNREF) ||
            (ANoRows && (HoldsTokenType(expression, ttCOLUMNREF) || HoldsTokenType(expression, ttLINKEDCOLUMNREF))))
            continue;
        THLVValue& value = ValueOf(expression);
        if (!IsOwnAggregate(select->Argument(i), expression))
            ATarget.Items(i + 1)->Assign(value);
    }
}

void THLVQueryManager::LoadGroupColumns() { LoadGroupColumns(*FResultRowValues); }

void THLVQueryManager::LoadGroupColumns(THLVRowValues& ATarget)
{
    THLVExprToken* groups = Slot(FStatement, HLV_QUERY_SLOT_GROUP_BY);
    for (int32_t i = 0; i < CountOf(groups); ++i) {
        // A GROUP BY item refers to its select column.
        THLVExprToken* reference = groups->Argument(i)->Argument(0);
        THLVExprToken* item = reference != nullptr && reference->TokenType == ttSELECTCOLUMNREF
                                  ? reference->SourceToken
                                  : nullptr;
        if (item == nullptr || item->NumArguments() == 0)
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"A GROUP BY item names no select column"});
        ATarget.Items(item->Position + 1)->Assign(ValueOf(item->Argument(0)));
    }
}

bool THLVQueryManager::FindEqualRow(int32_t AExclude)
{
    if (!FResultTableManager->FindIndexRow(*FFoundRow, *FResultRowValues, true, FResultIndex))
        return false;
    // The distinct index keys the first 128 select columns: the visible columns past them are compared here, over
    // every stored row with the same key.
    THLVIndex& index = *FResultTable->Indexes().GetIndex(FResultIndex);
    std::vector<int32_t> keyed, rest;
    for (int32_t k = 0; k < index.IndexColumns().Count(); ++k)
        keyed.push_back(index.IndexColumns().GetIndexColumn(k)->SourceColumn()->Position());
    THLVColumns& columns = FResultTable->Columns();
    for (int32_t i = 1; i < columns.Count(); ++i)
        if (!columns.GetColumn(i)->Hidden() && std::find(keyed.begin(), keyed.end(), i) == keyed.end())
            rest.push_back(i);
    if (rest.empty() || !SameTextNoCase(index.GetName(), u"__Distinct"))
        return FFoundRow->Number() != AExclude;
    THLVRowsetRowValues found(FResultTableManager->GetRowsetManager(), false);
    const auto equal = [&](const std::vector<int32_t>& APositions) {
        for (int32_t position : APositions)
            if (FResultRowValues->Items(position)->Compare(*found.Items(position), 0, false,
                                                          columns.GetColumn(position)->Collation()) != 0)
                return false;
        return true;
    };
    THLVIndexNavigator& navigator = *FResultTableManager->IndexNavigator(FResultIndex);
    for (;;) {
        found.SetRow(FFoundRow.get());
        if (!equal(keyed))
            return false;
        if (FFoundRow->Number() != AExclude && FFoundRow->Status() == HLV_ROW_IN_USE && equal(rest))
            return true;
        bool changes = false;
        if (!navigator.Next(changes) || changes || navigator.GetRowNumber() == 0 ||
            !FResultTableManager->GetRowByNumber(navigator.GetRowNumber(), *FFoundRow))
            return false;
    }
}

bool THLVQueryManager::IsNewResultRow(bool ALoadFound)
{
    if (!FindEqualRow(0))
        return true;
    if (ALoadFound) {
        FResultRow->Assign(*FFoundRow);
        FResultRowValues->SetRow(FResultRow.get());
    }
    return false;
}

bool THLVQueryManager::AppendsImages(bool AOrderIndex) const
{
    // Only this manager writes the table (private rows: no row locks, no other session's changes) and an insert
    // would check, compute and index nothing: no index (but the ORDER BY index, with AOrderIndex), constraint,
    // trigger or publishing, no identity, generated, defaulted or required column, no BLOB (its value lives outside
    // the image).
    const int32_t indexes = FResultTable->Indexes().Count();
    if ((AOrderIndex ? indexes != 1 || FResultIndex != 0 : indexes != 0) || FResultTable->Constraints().Count() != 0 ||
        FResultTable->Triggers().Count() != 0 || FResultTable->IsPublished())
        return false;
    THLVColumns& columns = FResultTable->Columns();
    for (int32_t i = 0; i < columns.Count(); ++i) {
        THLVColumn* column = columns.GetColumn(i);
        if (column->Identity() || column->Generated() || column->Defaulted() || column->Required() ||
            column->DataType() == HLV_TYPE_BLOB)
            return false;
    }
    return true;
}

void THLVQueryManager::AppendResultImage()
{
    // What the table manager's insert does for such a table, with the result row's image copied as it stands.
    THLVMemoryStream& from = FResultRow->BufferStream();
    const int64_t size = from.Size() - THLVColumns::RowPrefixSize;
    FResultRow->SetRowID(AppendRowImage(*FResultTableManager, from.Memory() + THLVColumns::RowPrefixSize,
                                        size > 0 ? static_cast<size_t>(size) : 0));
    FResultRowValues->SetModified(false);
}

bool THLVQueryManager::KeepsImagesInMemory() const
{
    // A plain result read by its own cursor (not a source of another query, not merged with others, no RANGE
    // that a later execution continues) whose rows the still empty table would take as images.
    return FAppendsImages && FGenerateCursor && !FSourceCursor && FMerged.empty() && !FMergedInput &&
           RangeOption() == nullptr && FResultTable->InObjectState(osInTransaction) &&
           FResultTableManager->GetRowsetManager()->LastNumber() == 0;
}

bool THLVQueryManager::KeepsOrderedImagesInMemory(int32_t AExpectedRows) const
{
    // As KeepsImagesInMemory, with the ORDER BY index the table's only one; the expected rows fit in the bound.
    const int64_t stride = FResultRow->BufferStream().Size() - THLVColumns::RowPrefixSize;
    return AExpectedRows > 0 && FResultIndex >= 0 && FGenerateCursor && !FSourceCursor && FMerged.empty() &&
           !FMergedInput && RangeOption() == nullptr && FResultTable->InObjectState(osInTransaction) &&
           FResultTableManager->GetRowsetManager()->LastNumber() == 0 &&
           int64_t{AExpectedRows} * std::max<int64_t>(stride, 1) <= ResultMemoryBound() &&
           FResultTableManager->NumberKeyIndex(FResultIndex) && AppendsImages(true);
}

void THLVQueryManager::StartImagesInMemory(bool AOrdered)
{
    TResultTableHold& hold = *static_cast<TResultTableHold*>(FResultHold.get());
    THLVRowsetManager& rows = *FResultTableManager->GetRowsetManager();
    hold.Clear();
    if (AOrdered) {
        hold.Ordered = true;
        hold.Keys = std::make_unique<THLVTableManager::TNumberKeys>(FResultTableManager->StartNumberKeys(FResultIndex));
    }
    const int64_t stride = FResultRow->BufferStream().Size() - THLVColumns::RowPrefixSize;
    hold.Stride = stride > 0 ? static_cast<size_t>(stride) : 0;
    // Chunks of 4 MB at most, and a quarter of the memory bound, so that a bound is met in a few chunks.
    hold.LargestChunkBytes = static_cast<size_t>(std::min<int64_t>(int64_t{4} << 20, ResultMemoryBound() / 4));
    hold.Rows = 0;
    hold.LastRowID = rows.LastRowID();
    hold.LastVersion = rows.LastVersion();
    hold.InMemory = true;
    FImagesInMemory = true;
    // Every column but the row ID is a select item's, and every item is assigned for each row (no aggregate).
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    hold.WholeRows = FResultTable->Columns().Count() == CountOf(select) + 1;
    for (int32_t i = 0; i < CountOf(select) && hold.WholeRows; ++i)
        hold.WholeRows = !IsOwnAggregate(select->Argument(i), select->Argument(i)->Argument(0));
    // Direct images need the columns' areas, the row ID's (an Integer) first, to fill the image without a gap up
    // to the row's padding (zero, as a new row's).
    FImageAreas.clear();
    THLVColumns& columns = FResultTable->Columns();
    std::vector<TImageArea> areas;
    for (int32_t i = 0; i < columns.Count() && hold.WholeRows; ++i) {
        THLVColumn* column = columns.GetColumn(i);
        if (column->Computed() || column->RowOffset() < THLVColumns::RowPrefixSize)
            return;
        areas.push_back({static_cast<size_t>(column->RowOffset() - THLVColumns::RowPrefixSize),
                         static_cast<size_t>(column->RowsetSize())});
    }
    if (areas.empty() || areas[0].Offset != 0 || areas[0].Size != 5 ||
        columns.GetColumn(0)->DataType() != HLV_TYPE_INTEGER)
        return;
    std::vector<TImageArea> tiles = areas;
    std::sort(tiles.begin(), tiles.end(), [](const TImageArea& A, const TImageArea& B) { return A.Offset < B.Offset; });
    size_t end = 0;
    for (const TImageArea& tile : tiles) {
        if (tile.Offset != end)
            return;
        end += tile.Size;
    }
    if (end > hold.Stride)
        return;
    FImageAreas.assign(areas.begin() + 1, areas.end());
    FImagePadding = end;
}

void THLVQueryManager::KeepResultImage()
{
    TResultTableHold& hold = *static_cast<TResultTableHold*>(FResultHold.get());
    // Past the memory bound the rows so far go to the table, and the next ones straight after them.
    if (hold.Bytes() + hold.Stride > static_cast<size_t>(ResultMemoryBound()) || hold.Rows == INT32_MAX) {
        hold.Store(*FResultTableManager);
        FImagesInMemory = false;
        InsertResultRow();
        return;
    }
    // The row ID the table would hand out is part of the image.
    FResultRow->SetRowID(hold.RowID(hold.Rows + 1));
    if (hold.Stride > 0)
        std::memcpy(hold.Append(), FResultRow->BufferStream().Memory() + THLVColumns::RowPrefixSize, hold.Stride);
    else
        hold.Append();
    if (hold.Keys != nullptr)
        THLVTableManager::KeepNumberKey(*hold.Keys, *FResultRowValues, hold.Rows + 1);
    hold.Appended();
}

bool THLVQueryManager::StartDirectSources()
{
    FDirectSources.clear();
    const size_t count = FImageAreas.size();
    if (count == 0 || FResultCopies.size() != count)
        return false;
    std::vector<TDirectSource> sources(count);
    for (size_t i = 0; i < count; ++i) {
        const TResultCopy& copy = FResultCopies[i];
        TDirectSource& source = sources[i];
        if (copy.Way != TResultCopy::cwStored || copy.Expression == nullptr || copy.Table == nullptr ||
            copy.Target == nullptr)
            return false;
        THLVCursorValue* table = THLVCursorValue::Of(copy.Table);
        if (table == nullptr)
            return false;
        if (copy.Position < 0)
            return false;
        source.Copy = copy;
        source.Table = table;
        source.ImageOffset = FImageAreas[i].Offset;
        source.ImageSize = FImageAreas[i].Size;
    }
    // The rows that fit in the memory bound (as KeepResultImage counts it).
    const TResultTableHold& hold = *static_cast<TResultTableHold*>(FResultHold.get());
    const size_t bound = static_cast<size_t>(ResultMemoryBound());
    FDirectRowLimit = hold.Stride == 0 ? INT32_MAX
                                       : static_cast<int32_t>(std::min<size_t>(bound / hold.Stride, INT32_MAX));
    FDirectSources = std::move(sources);
    return true;
}

bool THLVQueryManager::TakeDirectValue(TDirectSource& ASource, size_t AItem, THLVValue* AValue)
{
    // Another row of the same stored column (a join's kept rows) copies the same way; another column is checked.
    const TResultCopy& copy = FResultCopies[AItem];
    THLVColumn* stored = StoredColumnOf(AValue);
    if (stored == nullptr)
        return false;
    const bool alike = stored == ASource.Column || (stored == copy.SourceColumn && copy.Way == TResultCopy::cwStored) ||
                       CopyWay(*AValue, *copy.Target, *copy.Reference) == TResultCopy::cwStored;
    if (!alike)
        return false;
    // The column's area as the value finds it (its row buffer must hold the whole area).
    const int64_t offset = stored->RowOffset();
    if (stored->Computed() || offset < THLVColumns::RowPrefixSize || stored->RowsetSize() < 0)
        return false;
    ASource.Value = AValue;
    ASource.Column = stored;
    ASource.RowOffset = static_cast<size_t>(offset);
    ASource.RowEnd = static_cast<size_t>(offset) +
                     std::max(static_cast<size_t>(stored->RowsetSize()), FImageAreas[AItem].Size);
    ASource.MaxUnits = VaryingUnitsLimit(AValue->DataType(), AValue->SubType(), stored->Length());
    return true;
}

[[gnu::always_inline]] inline bool THLVQueryManager::KeepDirectImage()
{
    if (FDirectSources.empty() && !StartDirectSources())
        return false;
    TResultTableHold& hold = *static_cast<TResultTableHold*>(FResultHold.get());
    // (Past the memory bound, KeepResultImage stores the rows so far.)
    if (hold.Rows >= FDirectRowLimit)
        return false;
    THLVEvaluatorContext* context = FEvaluator->Context();
    const bool contextRow = context != nullptr && context->CurrentRowValues != nullptr;
    uint8_t* image = hold.Append();
    // The padding first: the areas written after it cover what lies before FImagePadding.
    if (FImagePadding < hold.Stride) {
        if (hold.Stride >= 8 && hold.Stride - FImagePadding <= 8)
            std::memset(image + hold.Stride - 8, 0, 8);
        else
            std::memset(image + FImagePadding, 0, hold.Stride - FImagePadding);
    }
    const size_t count = FDirectSources.size();
    for (size_t i = 0; i < count; ++i) {
        TDirectSource& source = FDirectSources[i];
        // The column the reference reads (CopiedColumn's way), compared object by object with the one noted.
        const TResultCopy& copy = source.Copy;
        if (copy.Expression->Value.get() != copy.Reference || copy.Table->Value.get() != source.Table ||
            (copy.Own && contextRow))
            return false;
        THLVCursorRow* row = source.Table->ActiveRow();
        if (row == nullptr || source.Table->Cursor() == nullptr)
            return false;
        THLVValues& values = row->Values();
        if (copy.Position >= values.Count())
            return false;
        THLVValue* value = values.Items(copy.Position);
        // (Another row of the same stored column: a joined table's kept rows, shown in turn.)
        if (value != source.Value) {
            if (typeid(*value) == typeid(THLVStaticRowValue) &&
                static_cast<THLVStaticRowValue*>(value)->Column() == source.Column)
                source.Value = value;
            else if (!TakeDirectValue(source, i, value))
                return false;
        }
        // The area whole (its bytes past a shorter text or under a NULL are never read), where the buffer holds it
        // and a text's count fits its column (else the checked way raises or refuses as it does).
        THLVMemoryStream* buffer = static_cast<THLVRowValue*>(value)->RowValues()->BufferStream();
        if (buffer == nullptr || buffer->Memory() == nullptr ||
            static_cast<int64_t>(source.RowEnd) > buffer->THLVMemoryStream::GetSize())
            return false;
        const uint8_t* area = buffer->Memory() + source.RowOffset;
        if (source.MaxUnits >= 0 && area[0] != 0) {
            uint16_t units = 0;
            std::memcpy(&units, area + 1, 2);
            if (units > source.MaxUnits)
                return false;
        }
        CopyImageBytes(image + source.ImageOffset, area, source.ImageSize);
    }
    // The row ID the table would hand out, not NULL.
    const int32_t rowID = hold.RowID(hold.Rows + 1);
    image[0] = 1;
    std::memcpy(image + 1, &rowID, 4);
    hold.Appended();
    return true;
}

void THLVQueryManager::DirectImageRoom(int32_t AWritten, bool AMore, TImageRoom& ARoom)
{
    TResultTableHold& hold = *static_cast<TResultTableHold*>(FResultHold.get());
    hold.NextImage += static_cast<size_t>(AWritten) * hold.Stride;
    hold.RoomLeft -= static_cast<uint64_t>(AWritten);
    hold.Rows += AWritten;
    ARoom.Stride = hold.Stride;
    // (Past the memory bound KeepResultImage stores the rows in the table.)
    ARoom.Limit = hold.Stride == 0 ? INT32_MAX
                                   : std::min<int64_t>(ResultMemoryBound() /
                                                           static_cast<int64_t>(hold.Stride),
                                                       INT32_MAX);
    ARoom.RowID = hold.RowID(hold.Rows + 1);
    ARoom.Next = nullptr;
    ARoom.Left = 0;
    if (!AMore || hold.Rows >= ARoom.Limit)
        return;
    ARoom.Next = hold.Append();
    ARoom.Left = std::min<uint64_t>(hold.RoomLeft, static_cast<uint64_t>(ARoom.Limit - hold.Rows));
}

void THLVQueryManager::DropDirectImages()
{
    static_cast<TResultTableHold*>(FResultHold.get())->Clear();
}

void THLVQueryManager::StoreResultImages()
{
    FImagesInMemory = false;
    if (FResultHold != nullptr)
        static_cast<TResultTableHold*>(FResultHold.get())->Spill(*FResultTableManager);
}

void THLVQueryManager::InsertResultRow()
{
    if (FImagesInMemory) {
        KeepResultImage();
        return;
    }
    // (Images only inside the build's batch, whose transaction keeps the change in the cache until its commit.)
    if (FAppendsImages && FResultTable->InObjectState(osInTransaction)) {
        AppendResultImage();
        return;
    }
    int32_t number = 0, version = 0, counter = 0;
    FResultTableManager->InsertRow(*FResultRowValues, number, version, counter, false);
}

void THLVQueryManager::UpdateResultRow()
{
    bool changes = false;
    FResultTableManager->RowsetNavigator()->GotoNumber(FResultRow->Number(), 0, changes);
    int32_t counter = FResultRow->UpdateCounter();
    FResultTableManager->UpdateRow(*FResultRowValues, FResultRow->Number(), FResultRow->Version(), counter);
}

void THLVQueryManager::DeleteResultRow()
{
    bool changes = false;
    FResultTableManager->RowsetNavigator()->GotoNumber(FResultRow->Number(), 0, changes);
    int32_t counter = FResultRow->UpdateCounter();
    FResultTableManager->DeleteRow(*FResultRowValues, FResultRow->Number(), FResultRow->Version(), counter);
}

bool THLVQueryManager::LoadResultRow(int32_t ANumber)
{
    if (!FResultTableManager->GetRowByNumber(ANumber, *FResultRow))
        return false;
    FResultRowValues->SetRow(FResultRow.get());
    return FResultRow->Status() == HLV_ROW_IN_USE;
}

bool THLVQueryManager::GroupsInMemory() const
{
    // A BLOB value is kept apart from its row image (in its values until the row is stored): such groups are
    // updated in the result table row by row. So are groups added to a table that held rows before (the numbers
    // the new rows get are known only in an empty one).
    THLVColumns& columns = FResultTable->Columns();
    for (int32_t i = 0; i < columns.Count(); ++i)
        if (columns.GetColumn(i)->DataType() == HLV_TYPE_BLOB)
            return false;
    // Keys of other kinds than the group rows keep are found through the index too.
    const int32_t index = ResultIndexNumber(u"__GroupBy");
    return index >= 0 && FResultTableManager->GetRowsetManager()->LastNumber() == 0 &&
           THLVGroupRows::Supported(*FResultTable->Indexes().GetIndex(index), *FResultRowValues);
}

bool THLVQueryManager::DistinctRowsInMemory() const
{
    const int32_t index = ResultIndexNumber(u"__Distinct");
    if (index < 0 || FResultTableManager->GetRowsetManager()->LastNumber() != 0)
        return false;
    THLVIndex& distinct = *FResultTable->Indexes().GetIndex(index);
    THLVColumns& columns = FResultTable->Columns();
    // (Rows equal in their keys are then equal rows; a hidden or 129th column is not keyed.)
    std::vector<bool> keyed(static_cast<size_t>(columns.Count()), false);
    for (int32_t k = 0; k < distinct.IndexColumns().Count(); ++k)
        if (THLVColumn* column = distinct.IndexColumns().GetIndexColumn(k)->SourceColumn();
            column != nullptr && column->Position() > 0 && column->Position() < columns.Count())
            keyed[static_cast<size_t>(column->Position())] = true;
    for (int32_t i = 1; i < columns.Count(); ++i)
        if (!keyed[static_cast<size_t>(i)])
            return false;
    return THLVGroupRows::Supported(distinct, *FResultRowValues);
}

bool THLVQueryManager::GroupKeysUnread(int32_t AIndex, bool AGrouped) const
{
    // (A RANGE of the query picks the rows its cursor counts through the result's indexes.)
    if (!FRowsOnlyCounted || !FMerged.empty() || FMergedInput || AIndex < 0 || AIndex == FResultIndex ||
        RangeOption() != nullptr)
        return false;
    if (!AGrouped)
        return true;
    // (FinishGroupedResult rewrites or deletes the groups' rows through the result table, which finds their keys.)
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    for (int32_t i = 0; i < CountOf(select); ++i)
        if (HoldsTokenType(select->Argument(i)->Argument(0), ttSELECTCOLUMNREF))
            return false;
    return Slot(FStatement, HLV_QUERY_SLOT_HAVING) == nullptr;
}

void THLVQueryManager::InsertGroupRows(THLVGroupRows& AGroups, int32_t AIndex, int32_t ABase,
                                       const std::function<void(int32_t)>& ALoadRow, bool ACompleted, bool AKeys)
{
    // The rows go in in the order met, their keys of AIndex after them in the index's order: each key then goes to
    // the end of the rightmost leaf, and the leaves come out full.
    struct TKeysSkipped {
        THLVTableManager* Manager;
        ~TKeysSkipped() { Manager->SkipIndexKeys(-1); }
    } skipped{FResultTableManager};
    FResultTableManager->SkipIndexKeys(AIndex);
    std::vector<int32_t> rowIDs;
    rowIDs.reserve(static_cast<size_t>(AGroups.Count()));
    for (int32_t group = 0; group < AGroups.Count() && ACompleted; ++group) {
        ALoadRow(group);
        int32_t number = 0, version = 0, counter = 0;
        FResultTableManager->InsertRow(*FResultRowValues, number, version, counter, false);
        if (number != ABase + group + 1)
            RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"A group of the result was stored out of order"});
        rowIDs.push_back(FResultRowValues->Items(0)->AsInteger());
    }
    FResultTableManager->SkipIndexKeys(-1);
    if (!AKeys) {
        FResultRowValues->SetRow(FResultRow.get());
        return;
    }
    THLVIndexNavigator* navigator = FResultTableManager->IndexNavigator(AIndex);
    struct TFill {
        THLVIndexNavigator* Navigator;
        ~TFill() { Navigator->SetFillLeaves(false); }
    } fill{navigator};
    navigator->SetFillLeaves(true);
    for (int32_t group : AGroups.Ordered())
        if (static_cast<size_t>(group) < rowIDs.size()) {
            ALoadRow(group);
            FResultRowValues->AssignInteger(0, rowIDs[static_cast<size_t>(group)]);
            FResultTableManager->InsertKey(*FResultRowValues, ABase + group + 1, AIndex);
        }
    FResultRowValues->SetRow(FResultRow.get());
}

void THLVQueryManager::FinishGroupedResult()
{
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    THLVExprToken* having = Slot(FStatement, HLV_QUERY_SLOT_HAVING);
    bool references = false;
    for (int32_t i = 0; i < CountOf(select); ++i)
        references = references || HoldsTokenType(select->Argument(i)->Argument(0), ttSELECTCOLUMNREF);
    if (!references && having == nullptr)
        return;
    // Row numbers stay put while rows are rewritten or deleted (an index walk would see changed keys move).
    for (int32_t number = 1;; ++number) {
        if (!FResultTableManager->GetRowByNumber(number, *FResultRow))
            break;
        if (FResultRow->Status() != HLV_ROW_IN_USE)
            continue;
        FResultRowValues->SetRow(FResultRow.get());
        if (references) {
            // From the last select column to the first: a later column may be read by an earlier one.
            for (int32_t i = CountOf(select) - 1; i >= 0; --i) {
                THLVExprToken* expression = select->Argument(i)->Argument(0);
                if (HoldsTokenType(expression, ttSELECTCOLUMNREF))
                    FResultRowValues->Items(i + 1)->Assign(ValueOf(expression));
            }
            UpdateResultRow();
            LoadResultRow(number);
        }
        if (having != nullptr && !IsTrue(ValueOf(having)))
            DeleteResultRow();
    }
}

bool THLVQueryManager::BuildResult(bool AWantProgress, bool AContinue)
{
    THLVLocalDatabaseManager& database = *FContext.DatabaseManager();
    THLVCatalog& catalog = *database.Catalog();
    THLVExprToken* query = FStatement;
    THLVExprToken* from = Slot(query, HLV_QUERY_SLOT_FROM);
    FEvaluator->Initialize(query);
    FEvaluator->BeginExecution(query);
    // The select items' copies are found again in each build (the values they noted may be gone).
    FResultCopies.clear();
    FDirectSources.clear();
    // Aggregates and select-column references read and accumulate through the result row.
    FEvaluator->Context()->ResultRowValues = FResultRowValues.get();
    struct TDetach {
        THLVEvaluatorContext* Context;
        ~TDetach() { Context->ResultRowValues = nullptr; }
    } detach{FEvaluator->Context()};
    // The aggregates of a result of one row without grouping: begun before the first source row, each source row
    // accumulated, finished after the last. COUNT(*) and COUNT, SUM, MIN or MAX of integer columns alone (and select
    // columns computed from them at the end) are counted as numbers, until a row needs the evaluator.
    TNumberAggregates numbers;
    bool counted = true;
    bool matched = false;
    bool begun = false;
    const auto beginAggregates = [&] {
        begun = true;
        ClearResultRow();
        THLVExprToken* items = Slot(query, HLV_QUERY_SLOT_SELECT);
        for (int32_t i = 0; i < CountOf(items) && counted; ++i) {
            THLVExprToken* expression = items->Argument(i)->Argument(0);
            counted = HoldsTokenType(expression, ttSELECTCOLUMNREF) ||
                      (IsOwnAggregate(items->Argument(i), expression) &&
                       numbers.AddAggregate(*FEvaluator, expression, *FResultRowValues->Items(i + 1), i + 1));
        }
    };
    const auto accumulateRow = [&](THLVRowValues* ARow) {
        matched = true;
        if (counted && numbers.ReadRow(ARow) && numbers.Accumulate(0))
            return;
        if (counted) {
            numbers.Flush(*FResultRowValues);
            counted = false;
        }
        EvaluateSelectColumns(false);
    };
    // Such aggregates over one table whose filter walks every row take the rows from that walk (ArmScanVisitor),
    // with the walk's row as the current row of the columns they read: one pass over the rows instead of the
    // filter's and then the cursor's (the rows come in row-number order: aggregates do not depend on it).
    int32_t scanned = 0;
    bool scanStopped = false;
    const bool scanEveryRow = AWantProgress && FEvaluator->Session()->ProgressInterval() == 0;
    THLVEvaluatorContext* queryContext = FEvaluator->Context();
    THLVEvaluatorContext scanContext;
    const bool scanAggregates = !AContinue && CountOf(from) == 1 && catalog.ReturnsSingleRowResult(query) &&
                                !catalog.ReturnsGroupedResult(query) && !catalog.ReturnsFunctionResult(query);
    // So do the plain rows of a subquery asked without order (under IN or EXISTS, or for its single value): each
    // row the walk lets through is a result row, in row-number order, where the build would walk the table's
    // index again, testing every key against the filter's bitmap, and read those rows once more. (Not distinct or
    // merged rows, nor a result whose cursor is read or that a later execution continues. The ORDER BY an IN
    // subquery is given orders its result's index, which its readers do not walk: they read the rows by number.)
    const bool scanPlain = !AContinue && FOrderFree && !FGenerateCursor && !FSourceCursor && CountOf(from) == 1 &&
                           !catalog.ReturnsSingleRowResult(query) && !catalog.ReturnsGroupedResult(query) &&
                           !catalog.ReturnsDistinctResult(query) && RangeOption() == nullptr && FMerged.empty() &&
                           !FMergedInput;
    // The keys of an ORDER BY of one whole-number item are sorted once all rows are in, and added to the result's
    // index in its order (nothing reads the index while the build writes the rows).
    struct TDeferredKeys {
        THLVTableManager* Manager = nullptr;
        ~TDeferredKeys()
        {
            if (Manager != nullptr)
                Manager->DropDeferredKeys();
        }
    } deferred;
    const auto deferKeys = [&](int32_t AExpectedRows) {
        if (!FImagesInMemory && FResultIndex >= 0 && FMerged.empty() && !FMergedInput &&
            FResultTableManager->GetRowsetManager()->LastNumber() == 0 &&
            FResultTableManager->DeferNumberKeys(FResultIndex, AExpectedRows))
            deferred.Manager = FResultTableManager;
    };
    // The result rows are written in one batch, flushed every 65,536 source rows; a failure drops it. (A walk that
    // takes the plain rows begins it at its first row.)
    struct TBatch {
        THLVTableManager* Manager;
        bool Begun = false;
        bool Done = false;
        void Begin()
        {
            if (!Begun)
                Manager->BeginBatchUpdate();
            Begun = true;
        }
        ~TBatch()
        {
            if (Begun && !Done)
                try {
                    Manager->AbortBatchUpdate();
                } catch (...) {
                }
        }
    } batch{FResultTableManager};
    // A visited row is evaluated in a context of its own (the query's, taken at the first row), the evaluator's
    // own context put back as the visit ends.
    struct TRestoreContext {
        THLVLocalExprEvaluator& Evaluator;
        THLVEvaluatorContext* Previous;
        ~TRestoreContext() { Evaluator.SetContext(Previous); }
    };
    const auto enterScanContext = [&](THLVRowValues& ARow, bool AFirst) {
        THLVEvaluatorContext* previous = FEvaluator->Context();
        if (AFirst)
            scanContext.Assign(*queryContext);
        scanContext.CurrentRowValues = &ARow;
        FEvaluator->SetContext(&scanContext);
        return TRestoreContext{*FEvaluator, previous};
    };
    // (Made only for such a query: the build of any other needs none.)
    std::function<bool(THLVRowValues&)> scanVisitor;
    if (scanPlain)
        scanVisitor = [&](THLVRowValues& ARow) {
            const TRestoreContext restore = enterScanContext(ARow, scanned == 0);
            if (scanned == 0) {
                batch.Begin();
                deferKeys(0);
            }
            BuildResultRow();
            InsertResultRow();
            if (++scanned % 65536 == 0)
                FResultTableManager->FlushBatchUpdate();
            return true;
        };
    else if (scanAggregates)
        scanVisitor = [&](THLVRowValues& ARow) {
            const TRestoreContext restore = enterScanContext(ARow, !begun);
            if (!begun)
                beginAggregates();
            accumulateRow(&ARow);
            // (The progress check as the build's own walk makes it: every row with an interval of 0, else every
            // 16th row.)
            ++scanned;
            if (AWantProgress && (scanEveryRow || (scanned & 15) == 0) &&
                !FEvaluator->Session()->CheckProgressInterval()) {
                scanStopped = true;
                return false;
            }
            return true;
        };
    FScanVisitor = scanAggregates || scanPlain ? &scanVisitor : nullptr;
    FScanArmed = false;
    FScanVisited = false;
    struct TDisarm {
        THLVQueryManager& Manager;
        ~TDisarm() { Manager.FScanVisitor = nullptr; }
    } disarm{*this};
    // A continued build keeps the sources as the last build left them: the driver on the row it stopped at.
    bool completed = AContinue || PrepareSources(AWantProgress);
    FScanVisitor = nullptr;
    const bool scanDone = FScanArmed && FScanVisited;
    if (scanStopped)
        completed = false;
    if (!completed)
        return false;
    if (!AContinue)
        FPlainRows = 0;
    FRowsDistinct = false;
    // A plain operand of a chain is distinct for its own operator only: the next operator applies to the result so
    // far (EXCEPT ALL takes one row away for each of its rows, duplicates too).
    THLVExprToken* select = Slot(query, HLV_QUERY_SLOT_SELECT);
    const bool distinct = FMergesOwnChain ? catalog.ReturnsDistinctResult(query)
                                          : (select != nullptr && select->TokenOperator == toDISTINCT) ||
                                                IsDistinctSetOperator(Slot(query, HLV_QUERY_SLOT_SET_OPERATOR)->TokenOperator);
    batch.Begin();
    int32_t visited = 0;
    // With an interval, the progress check reads the clock every 16th row (a report comes at most 15 rows late);
    // with none (0), every row reports, as a client that asks for that expects.
    const bool progressEveryRow = AWantProgress && FEvaluator->Session()->ProgressInterval() == 0;
    const auto progressDue = [&] { return progressEveryRow || (visited & 15) == 0; };
    THLVCursorValue* driver = CountOf(from) > 0 ? THLVCursorValue::Of(from->Argument(0)) : nullptr;
    // Every row combination of the FROM tables that the conditions let through, with the progress check (the
    // action inline in each loop, not called through a function object per row).
    const auto forEachRow = [&](auto&& AAction) {
        for (bool found = driver->FirstRow(AWantProgress, completed); found && completed;
             found = driver->NextRow(AWantProgress, completed)) {
            if (FRowConditions.empty() || WhereMatches())
                AAction();
            if (++visited % 65536 == 0)
                FResultTableManager->FlushBatchUpdate();
            if (AWantProgress && completed && progressDue())
                completed = FEvaluator->Session()->CheckProgressInterval();
        }
    };
    if (driver == nullptr) {
        if (catalog.ReturnsSingleRowResult(query)) {
            ClearResultRow();
            EvaluateSelectColumns(true);
            InsertResultRow();
            FinishGroupedResult();
        } else {
            BuildResultRow();
            InsertResultRow();
        }
    } else if (catalog.ReturnsGroupedResult(query) && GroupsInMemory()) {
        // The groups accumulate in memory; the result table gets each group's row once, in the order met.
        THLVRowsetManager* rows = FResultTableManager->GetRowsetManager();
        const int32_t base = rows->LastNumber();
        THLVGroupRows groups(rows, *FResultTable->Indexes().GetIndex(ResultIndexNumber(u"__GroupBy")),
                             *FResultRowValues, base);
        // The result values never stay bound to a group's image once the images go (a failure included).
        struct TRebind {
            THLVRowsetRowValues& Values;
            THLVRowsetRow& Row;
            ~TRebind() { Values.SetRow(&Row); }
        } rebind{*FResultRowValues, *FResultRow};
        // The probe (the result row) takes each source row's group values; the select columns are evaluated with
        // the group's own values as the result row, so that no values are bound anew per source row.
        THLVEvaluatorContext* context = FEvaluator->Context();
        struct TRestoreResultRow {
            THLVEvaluatorContext* Context;
            THLVRowValues* Values;
            ~TRestoreResultRow() { Context->ResultRowValues = Values; }
        } restoreResultRow{context, FResultRowValues.get()};
        // The select columns as EvaluateSelectColumns goes through them, decided once: those reading select columns
        // wait for FinishGroupedResult, an aggregate accumulates into its own column, a select column that a GROUP
        // BY item names (Key) holds what LoadGroupColumns puts into the probe, and a plain column reference that is
        // an integer GROUP BY key already holds this row's value in a group met before (the keys are equal as
        // numbers, and LoadGroupColumns has evaluated it for the row).
        struct TSelectItem {
            THLVExprToken* Expression;
            int32_t Position;
            bool Store;
            bool Key;
            bool GroupKey;
        };
        std::vector<TSelectItem> items;
        THLVExprToken* groupBy = Slot(query, HLV_QUERY_SLOT_GROUP_BY);
        for (int32_t i = 0; i < CountOf(select); ++i) {
            THLVExprToken* expression = select->Argument(i)->Argument(0);
            if (HoldsTokenType(expression, ttSELECTCOLUMNREF))
                continue;
            bool key = false;
            bool integerKey = false;
            for (int32_t g = 0; g < CountOf(groupBy); ++g)
                if (THLVExprToken* reference = groupBy->Argument(g)->Argument(0);
                    reference != nullptr && reference->TokenType == ttSELECTCOLUMNREF &&
                    reference->SourceToken == select->Argument(i)) {
                    key = true;
                    integerKey = expression->TokenType == ttCOLUMNREF && groups.IntegerKey(i + 1);
                }
            items.push_back({expression, i + 1, !IsOwnAggregate(select->Argument(i), expression), key, integerKey});
        }
        // With only integer keys, each a GROUP BY item's column, the row's group is found from the items' values
        // themselves; the probe takes them only for a new group.
        std::vector<std::pair<int32_t, THLVExprToken*>> keyItems;
        for (int32_t g = 0; g < CountOf(groupBy) && groups.AllIntegers(); ++g) {
            THLVExprToken* reference = groupBy->Argument(g)->Argument(0);
            THLVExprToken* item = reference != nullptr && reference->TokenType == ttSELECTCOLUMNREF
                                      ? reference->SourceToken
                                      : nullptr;
            const int32_t key = item != nullptr && item->NumArguments() > 0 ? groups.KeyAt(item->Position + 1) : -1;
            if (key < 0) {
                keyItems.clear();
                break;
            }
            keyItems.emplace_back(key, item->Argument(0));
        }
        std::vector<bool> keyed(static_cast<size_t>(groups.KeyCount()), false);
        for (const auto& [key, expression] : keyItems)
            keyed[static_cast<size_t>(key)] = true;
        if (std::find(keyed.begin(), keyed.end(), false) != keyed.end())
            keyItems.clear();
        std::vector<THLVValue*> keyValues(static_cast<size_t>(groups.KeyCount()), nullptr);
        // While every select item is a GROUP BY item's column or COUNT(*), or COUNT, SUM, MIN or MAX of an integer
        // column, the aggregates are counted as numbers (until a row needs the evaluator) and a group is its keys
        // alone: its row image is made only if the evaluator takes over. Integer keys that are columns of the
        // source rows are read as numbers too; other keys are found through the probe.
        TNumberAggregates numbers;
        bool counted = true;
        for (const TSelectItem& item : items)
            counted = counted && (item.Key || (!item.Store && numbers.AddAggregate(
                                                                  *FEvaluator, item.Expression,
                                                                  *FResultRowValues->Items(item.Position),
                                                                  item.Position)));
        std::vector<int32_t> keyColumns;
        bool numberKeys = counted && !keyItems.empty();
        for (const auto& [key, expression] : keyItems) {
            if (!numberKeys)
                break;
            keyColumns.resize(static_cast<size_t>(groups.KeyCount()), -1);
            keyColumns[static_cast<size_t>(key)] = numbers.AddColumn(*FEvaluator, expression);
            numberKeys = keyColumns[static_cast<size_t>(key)] >= 0 && expression->DataType() == groups.KeyType(key);
        }
        // The evaluator takes over from the numbers: every group gets its row image, with the numbers so far.
        const auto leaveCounted = [&] {
            groups.MakeImages([&] { ClearResultRow(); });
            numbers.Flush(groups);
            counted = false;
            numberKeys = false;
        };
        ClearResultRow();
        forEachRow([&] {
            int32_t group = -1;
            bool known = false;
            if (counted && numbers.ReadRow(context->CurrentRowValues)) {
                if (numberKeys) {
                    std::vector<TKeyNumber>& probe = groups.ProbeNumbers();
                    for (size_t k = 0; k < keyColumns.size(); ++k)
                        probe[k] = numbers.Column(keyColumns[k]);
                    group = groups.FindNumbers();
                    known = true;
                }
            } else if (counted)
                leaveCounted();
            if (!known && !keyItems.empty() && !counted) {
                for (const auto& [key, expression] : keyItems)
                    keyValues[static_cast<size_t>(key)] = &ValueOf(expression);
                known = groups.FindValues(keyValues, group);
            }
            bool probed = false;
            if (!known) {
                LoadGroupColumns(*FResultRowValues);
                group = groups.Find();
                probed = true;
            }
            const bool met = group >= 0;
            if (!met) {
                ClearResultRow();
                LoadGroupColumns(*FResultRowValues);
                group = groups.Add(!counted);
            } else if (probed && counted)
                groups.Respell(group);
            if (counted) {
                if (numbers.Accumulate(group))
                    return;
                leaveCounted();
            }
            THLVRowsetRowValues& values = groups.Values(group);
            context->ResultRowValues = &values;
            for (const TSelectItem& item : items) {
                if (met && item.GroupKey)
                    continue;
                THLVValue& value = ValueOf(item.Expression);
                if (item.Store)
                    values.Items(item.Position)->Assign(value);
            }
        });
        context->ResultRowValues = FResultRowValues.get();
        // The row of a group in the result row values: its image, or its keys and numbers in the cleared result row.
        InsertGroupRows(groups, ResultIndexNumber(u"__GroupBy"), base, [&](int32_t AGroup) {
            if (groups.HasImage(AGroup)) {
                FResultRowValues->SetRow(&groups.Image(AGroup));
                return;
            }
            ClearResultRow();
            FResultRow->SetNumber(base + AGroup + 1);
            groups.StoreKeys(AGroup, *FResultRowValues);
            numbers.StoreGroup(AGroup, *FResultRowValues);
        }, completed, !GroupKeysUnread(ResultIndexNumber(u"__GroupBy"), true));
        FResultRowValues->SetRow(FResultRow.get());
        ClearResultRow();
        FinishGroupedResult();
    } else if (catalog.ReturnsGroupedResult(query)) {
        const int32_t order = FResultIndex;
        FResultIndex = ResultIndexNumber(u"__GroupBy");
        forEachRow([&] {
            ClearResultRow();
            LoadGroupColumns();
            const bool found = !IsNewResultRow(true);
            EvaluateSelectColumns(false);
            if (found)
                UpdateResultRow();
            else
                InsertResultRow();
        });
        if (order >= 0)
            FResultIndex = order;
        FinishGroupedResult();
    } else if (!scanDone && catalog.ReturnsSingleRowResult(query) && FRowConditions.empty() &&
               Slot(query, HLV_QUERY_SLOT_HAVING) == nullptr && catalog.ReturnsFunctionResult(query) &&
               AnswerFunctionResult(*driver)) {
        // COUNT(*), MIN or MAX of an indexed column answered from the driver cursor itself.
        InsertResultRow();
    } else if (!scanDone && catalog.ReturnsSingleRowResult(query) && FRowConditions.empty() &&
               Slot(query, HLV_QUERY_SLOT_HAVING) == nullptr && CountOf(from) == 1 && AnswerDistinctCount(*driver)) {
        InsertResultRow();
    } else if (catalog.ReturnsSingleRowResult(query)) {
        // (The filter's walk took the rows already, when it visited them.)
        if (!begun)
            beginAggregates();
        // A count of the combinations alone (COUNT(*) items only, no condition on the rows) reads no column of a
        // table joined last by an inner join: its runs show their rows without reading them.
        THLVCursorValue* countedOnly = nullptr;
        if (!scanDone && counted && CountsCombinationsOnly()) {
            // (The FROM list holds the driver and the table it joins, nothing else.)
            THLVExprToken* join = driver->OnlyJoin();
            countedOnly = join != nullptr && join->TokenOperator == toINNERJOIN && CountOf(from) == 2 &&
                                  join->TargetToken == from->Argument(1)
                              ? THLVCursorValue::Of(join->TargetToken)
                              : nullptr;
            if (countedOnly != nullptr && countedOnly->OnlyJoin() == nullptr && countedOnly->Cursor() != nullptr)
                countedOnly->SetRunRowsCountedOnly(true);
            else
                countedOnly = nullptr;
        }
        struct TReadAgain {
            THLVCursorValue* Table;
            ~TReadAgain()
            {
                if (Table != nullptr)
                    Table->SetRunRowsCountedOnly(false);
            }
        } readAgain{countedOnly};
        if (!scanDone)
            forEachRow([&] { accumulateRow(FEvaluator->Context()->CurrentRowValues); });
        if (counted)
            numbers.Flush(*FResultRowValues);
        if (!matched) {
            EvaluateSelectColumns(true);
            THLVExprToken* select = Slot(query, HLV_QUERY_SLOT_SELECT);
            for (int32_t i = 0; i < CountOf(select); ++i)
                if (THLVExprToken* expression = select->Argument(i)->Argument(0);
                    expression->TokenType == ttFUNCREF && expression->TokenOperator == toCOUNT)
                    FResultRowValues->Items(i + 1)->SetAsInteger(0);
        }
        InsertResultRow();
        FinishGroupedResult();
    } else if (distinct && !AContinue && DistinctRowsInMemory()) {
        // The distinct rows are kept as groups whose keys are the whole row (the first of equal rows stays), and
        // go into the result table once, in the order met.
        FRowsDistinct = true;
        THLVRowsetManager* rows = FResultTableManager->GetRowsetManager();
        const int32_t base = rows->LastNumber();
        const int32_t index = ResultIndexNumber(u"__Distinct");
        THLVGroupRows groups(rows, *FResultTable->Indexes().GetIndex(index), *FResultRowValues, base);
        forEachRow([&] {
            BuildResultRow();
            if (groups.Find() < 0)
                groups.Add(false);
        });
        InsertGroupRows(groups, index, base, [&](int32_t AGroup) {
            ClearResultRow();
            FResultRow->SetNumber(base + AGroup + 1);
            groups.StoreKeys(AGroup, *FResultRowValues);
        }, completed, !GroupKeysUnread(index, false));
        ClearResultRow();
    } else if (distinct) {
        FRowsDistinct = true;
        const int32_t order = FResultIndex;
        FResultIndex = ResultIndexNumber(u"__Distinct");
        forEachRow([&] {
            BuildResultRow();
            if (IsNewResultRow(false))
                InsertResultRow();
        });
        if (order >= 0)
            FResultIndex = order;
    } else if (AContinue || (FGenerateCursor && FEndRange >= 0 && FMerged.empty() && !FMergedInput &&
                             !catalog.ReturnsOrderedResult(query))) {
        // A plain result limited by RANGE stops reading source rows once it holds the range's last row, with the
        // driver on the first row not taken; a later execution with a larger range goes on from there.
        FStoppedAtRange = false;
        for (bool found = AContinue || driver->FirstRow(AWantProgress, completed); found && completed;
             found = driver->NextRow(AWantProgress, completed)) {
            if (FEndRange >= 0 && FPlainRows >= FEndRange) {
                FStoppedAtRange = true;
                break;
            }
            if (WhereMatches()) {
                BuildResultRow();
                InsertResultRow();
                ++FPlainRows;
            }
            if (++visited % 65536 == 0)
                FResultTableManager->FlushBatchUpdate();
            if (AWantProgress && completed && progressDue())
                completed = FEvaluator->Session()->CheckProgressInterval();
        }
    } else {
        // A plain result may keep its rows in memory, as images, until its cursor needs them stored.
        const int32_t expectedRows =
            CountOf(from) == 1 && driver->Cursor() != nullptr ? driver->Cursor()->RowCount() : 0;
        if (KeepsImagesInMemory())
            StartImagesInMemory();
        else if (KeepsOrderedImagesInMemory(expectedRows)) {
            StartImagesInMemory(true);
            static_cast<TResultTableHold*>(FResultHold.get())->Keys->Keys.reserve(static_cast<size_t>(expectedRows));
        }
        // Ordered images are kept with their keys, row by row (no direct images).
        const bool ordered = FImagesInMemory && static_cast<TResultTableHold*>(FResultHold.get())->Ordered;
        // A plain join of two tables may be built straight from their rows. Else the first row finds the select
        // items' copies; rows after it whose items are all copied as stored bytes go straight into their images.
        bool direct = false;
        if (!scanDone)
            deferKeys(expectedRows);
        // (The filter's walk took the rows already, when it visited them.)
        if (!scanDone && (!FImagesInMemory || ordered || !BuildDirectJoin(*driver, AWantProgress, completed, direct)))
            forEachRow([&] {
                direct = FImagesInMemory && !ordered && KeepDirectImage();
                if (direct)
                    return;
                BuildResultRow();
                InsertResultRow();
            });
        if (deferred.Manager != nullptr)
            FResultTableManager->AddDeferredKeys();
        if (FImagesInMemory) {
            // The result row holds the last row kept, as after a build without direct images.
            TResultTableHold& hold = *static_cast<TResultTableHold*>(FResultHold.get());
            if (ordered)
                hold.OrderImages();
            if (direct && hold.Stride > 0)
                std::memcpy(FResultRow->BufferStream().Memory() + THLVColumns::RowPrefixSize, hold.Image(hold.Rows),
                            hold.Stride);
            // (The next row clears the flags that a kept row leaves; the last one's go here.)
            FResultRowValues->SetModified(false);
        }
        FImagesInMemory = false;
    }
    if (!AContinue)
        AddJoinsPlan();
    // The chain's operands, left to right, each merged into the result so far; before a distinct operator the
    // result so far loses its duplicates (those of UNION ALL, or of a first query that kept them).
    bool distinctSoFar = FRowsDistinct;
    for (std::unique_ptr<THLVQueryManager>& operand : FMerged) {
        if (!completed)
            break;
        const THLVTokenOperator setOperator = Slot(operand->FStatement, HLV_QUERY_SLOT_SET_OPERATOR)->TokenOperator;
        TContextScope scope(*FEvaluator, operand->FContext);
        operand->CreateResultTable();
        operand->FWritePlan = FWritePlan;
        operand->StartExecutionPlan();
        completed = operand->BuildResult(AWantProgress, false);
        if (FWritePlan) {
            AddPlanLine(RepeatStr(u"-", 80));
            AddPlanLine(u"Merged Query Plan");
            AddPlanLine(RepeatStr(u"-", 80));
            AddPlanLine(String());
            AddPlanLine(operand->FPlan, false);
            AddPlanLine(RepeatStr(u"-", 80));
        }
        if (!completed)
            break;
        if (IsDistinctSetOperator(setOperator) && !distinctSoFar)
            RemoveDuplicateRows();
        MergeResult(setOperator, *operand);
        operand->ReleaseResultTable();
        if (IsDistinctSetOperator(setOperator))
            distinctSoFar = true;
        else if (setOperator == toUNIONALL)
            distinctSoFar = false;
    }
    batch.Done = true;
    FResultTableManager->EndBatchUpdate();
    return completed;
}

bool THLVQueryManager::AnswerFunctionResult(THLVCursorValue& ADriver)
{
    THLVExprToken* call = Slot(FStatement, HLV_QUERY_SLOT_SELECT)->Argument(0)->Argument(0);
    THLVIndexedLocalCursor& cursor = *ADriver.Cursor();
    ClearResultRow();
    THLVValue& target = *FResultRowValues->Items(1);
    // The rows that pass the first table's filters (no condition is left for the rows).
    if (call->TokenOperator == toCOUNT) {
        target.SetAsInteger(cursor.RowCount());
        return true;
    }
    THLVExprToken* column = call->Argument(0);
    THLVIndexes& indexes = cursor.Table()->Indexes();
    const int32_t index = indexes.GetIndexNumberForToken(column);
    if (index < 0)
        return false;
    // MIN from the low end of the column's index, MAX from the high end; NULLs are passed over.
    const bool descending = indexes.GetIndex(index)->IndexColumns().GetIndexColumn(0)->Descending();
    const bool fromStart = (call->TokenOperator == toMIN) != descending;
    const int32_t previous = cursor.ActiveIndex();
    struct TRestore {
        THLVIndexedLocalCursor& Cursor;
        int32_t Index;
        ~TRestore()
        {
            try {
                Cursor.SetActiveIndex(Index);
            } catch (...) {
            }
        }
    } restore{cursor, previous};
    cursor.SetActiveIndex(index);
    std::unique_ptr<THLVCursorRow> row = cursor.CreateRow(false);
    target.SetNull(true);
    if (fromStart)
        cursor.First();
    else
        cursor.Last();
    while (fromStart ? !cursor.EoF() : !cursor.BoF()) {
        cursor.ReadCurrentRow(*row);
        THLVValue& value = *row->Values().Items(column->Position);
        if (!value.Null()) {
            target.Assign(value);
            break;
        }
        if (fromStart)
            cursor.Next();
        else
            cursor.Prior();
    }
    return true;
}

bool THLVQueryManager::AnswerDistinctCount(THLVCursorValue& ADriver)
{
    THLVExprToken* select = Slot(FStatement, HLV_QUERY_SLOT_SELECT);
    if (CountOf(select) != 1 || Slot(FStatement, HLV_QUERY_SLOT_WHERE) != nullptr)
        return false;
    THLVExprToken* call = select->Argument(0)->Argument(0);
    THLVExprToken* column = call != nullptr && call->NumArguments() == 1 ? call->Argument(0) : nullptr;
    if (call->TokenType != ttFUNCREF || call->TokenOperator != toCOUNT || (call->TokenID != 1 && call->TokenID != 3) ||
        column == nullptr || column->TokenType != ttCOLUMNREF || column->Name == u"*" ||
        THLVCursorValue::Of(column->SourceToken) != &ADriver || column->Position < 0)
        return false;
    THLVIndexedLocalCursor* cursor = ADriver.Cursor();
    if (cursor == nullptr || typeid(*cursor) != typeid(THLVIndexedLocalCursor) || ADriver.ViewResult() ||
        ADriver.Derived() || !cursor->AllRowsVisible() || cursor->KeyRangeFiltered() || cursor->GetRangeInEffect())
        return false;
    int32_t indexNumber = cursor->EqualIntegerIndex(column->Position);
    if (indexNumber < 0)
        indexNumber = cursor->UniqueIntegerIndex(column->Position);
    if (indexNumber < 0)
        return false;
    // The table's own navigator of the index: it holds an entry for every row as this session sees it, in key order
    // (NULL first). A walk that meets changes of the file (its pages read again) starts over; one that meets them
    // again leaves the answer to the rows.
    THLVIndexNavigator& index = *cursor->TableManager()->IndexNavigator(indexNumber);
    bool changes = true;
    int64_t count = 0;
    for (int32_t attempt = 0; attempt < 2 && changes; ++attempt) {
        changes = false;
        count = 0;
        bool seen = false;
        int64_t last = 0;
        for (bool found = index.First(changes); found && !changes; found = index.Next(changes)) {
            THLVValue& key = *index.Key().Items(0);
            if (key.Null())
                continue;
            const int64_t value = key.AsLargeInt();
            if (!seen || value != last)
                ++count;
            seen = true;
            last = value;
        }
    }
    if (changes || count > INT32_MAX)
        return false;
    ClearResultRow();
    FResultRowValues->Items(1)->SetAsInteger(static_cast<int32_t>(count));
    return true;
}

void THLVQueryManager::MergeResult(THLVTokenOperator ASetOperator, THLVQueryManager& AOther)
{
    // Row N of AFrom's result into AInto's result row (as a row not stored yet); false for no row.
    const auto load = [](THLVQueryManager& AFrom, int32_t ANumber, THLVQueryManager& AInto) {
        if (!AFrom.LoadResultRow(ANumber))
            return false;
        AInto.ClearResultRow();
        const int32_t count = std::min(AFrom.FResultRowValues->Count(), AInto.FResultRowValues->Count());
        for (int32_t i = 1; i < count; ++i)
            AInto.FResultRowValues->Items(i)->Assign(*AFrom.FResultRowValues->Items(i));
        return true;
    };
    const int32_t order = FResultIndex;
    const int32_t otherRows = AOther.FResultTableManager->GetRowsetManager()->LastNumber();
    switch (ASetOperator) {
    case toUNIONALL:
        for (int32_t n = 1; n <= otherRows; ++n)
            if (load(AOther, n, *this))
                InsertResultRow();
        break;
    case toUNION:
        FResultIndex = DistinctIndexNumber();
        for (int32_t n = 1; n <= otherRows; ++n)
            if (load(AOther, n, *this) && IsNewResultRow(false))
                InsertResultRow();
        break;
    case toEXCEPT:
    case toEXCEPTALL:
        // One stored row goes for each matching row of the right input.
        FResultIndex = DistinctIndexNumber();
        for (int32_t n = 1; n <= otherRows; ++n)
            if (load(AOther, n, *this) && !IsNewResultRow(true))
                DeleteResultRow();
        break;
    case toINTERSECT:
    case toINTERSECTALL: {
        // Every stored row that has a match in the right input stays.
        AOther.FResultIndex = AOther.DistinctIndexNumber();
        const int32_t ownRows = FResultTableManager->GetRowsetManager()->LastNumber();
        for (int32_t n = 1; n <= ownRows; ++n)
            if (load(*this, n, AOther) && AOther.IsNewResultRow(false)) {
                LoadResultRow(n);
                DeleteResultRow();
            }
        break;
    }
    default:
        RaiseError(HLV_ERROR_STATEMENT, HLV_MSG_GENERAL, {u"Unknown set operation"});
    }
    FResultIndex = order;
}

} // namespace hlv
