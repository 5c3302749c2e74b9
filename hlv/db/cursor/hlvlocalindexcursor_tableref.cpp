// The value of a table reference of a statement: the table's cursor opened for the statement, its active row, and the
// row combinations with the tables joined to it (nested loops over each join's filter, with the rows of a join
// on a unique key kept per outer key).
#include "hlv/db/cursor/hlvlocalindexcursor.h"

#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "hlv/catalog/hlvtable.h"
#include "hlv/catalog/hlvview.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/db/query/hlvlocalquery.h"
#include "hlv/db/query/hlvview.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

struct THLVCursorValue::TJoinKey {
    // Known: the outer values make a key, which is the whole number Value (Number) or else Text.
    bool Known = false;
    bool Number = false;
    int64_t Value = 0;
    String Text;
};

struct THLVCursorValue::TJoinRows {
    static constexpr size_t MaxEntries = 4096;
    struct TEntry {
        // nullptr: no row matched.
        std::unique_ptr<THLVCursorRow> Row;
        // More than one row matched: the key is walked through the cursor.
        bool Many = false;
    };
    int32_t Handle = 0;
    int32_t UpdateCounter = 0;
    bool Blobs = false;
    // The filter's outer-value references that make a key (Keyed false: the filter reads more than them) and the
    // evaluator that reads them.
    bool Keyed = false;
    std::vector<THLVExprToken*> KeyTokens;
    THLVExprEvaluator* Evaluator = nullptr;
    std::unordered_map<String, TEntry> Entries;
    // The keys of a single whole-number outer value of type NumberType (the first such value's type), as numbers:
    // no text is made or hashed for every outer row. The small non-negative ones (the keys of a small joined table
    // mostly are) are found by their place in an array, the others by a hash.
    struct TNumbers {
        static constexpr int64_t DirectKeys = static_cast<int64_t>(MaxEntries);
        // Entry N of key N; Present: the key was met.
        struct TSlot {
            TEntry Entry;
            bool Present = false;
        };
        std::vector<TSlot> Direct;
        std::unordered_map<int64_t, TEntry> Others;
        size_t Count = 0;

        size_t size() const { return Count; }
        void clear()
        {
            Direct.clear();
            Others.clear();
            Count = 0;
        }
        // The one row kept for the key (nullptr: the key is unknown, matched nothing or matched more than one row).
        [[gnu::always_inline]] THLVCursorRow* SingleRow(int64_t AKey) const
        {
            if (static_cast<uint64_t>(AKey) < Direct.size()) {
                const TEntry& entry = Direct[static_cast<size_t>(AKey)].Entry;
                return entry.Many ? nullptr : entry.Row.get();
            }
            if (AKey >= 0 && AKey < DirectKeys)
                return nullptr;
            const auto found = Others.find(AKey);
            return found != Others.end() && !found->second.Many ? found->second.Row.get() : nullptr;
        }
        TEntry* Find(int64_t AKey)
        {
            if (static_cast<uint64_t>(AKey) < Direct.size()) {
                TSlot& slot = Direct[static_cast<size_t>(AKey)];
                return slot.Present ? &slot.Entry : nullptr;
            }
            if (AKey >= 0 && AKey < DirectKeys)
                return nullptr;
            const auto found = Others.find(AKey);
            return found != Others.end() ? &found->second : nullptr;
        }
        // The key's entry, made empty when new (as std::unordered_map's operator[]).
        TEntry& operator[](int64_t AKey)
        {
            if (AKey >= 0 && AKey < DirectKeys) {
                if (static_cast<uint64_t>(AKey) >= Direct.size())
                    Direct.resize(static_cast<size_t>(AKey) + 1);
                TSlot& slot = Direct[static_cast<size_t>(AKey)];
                if (!slot.Present) {
                    slot.Present = true;
                    ++Count;
                }
                return slot.Entry;
            }
            const auto [place, added] = Others.try_emplace(AKey);
            if (added)
                ++Count;
            return place->second;
        }
    };
    TNumbers Numbers;
    int32_t NumberType = 0;
    // The first row of the key met last, until the next step tells whether it is the only one.
    TJoinKey PendingKey;
    std::unique_ptr<THLVCursorRow> Pending;
    // QuickJoinRow's way, resolved once for the walk (Join nullptr: not resolved): the join and its filter, the
    // key token's value and its table's value as they were, the outer table and the key column's position in its
    // rows, and the joined table's manager (whose update counter the rows were kept under).
    THLVExprToken* Join = nullptr;
    THLVBaseObject* Filter = nullptr;
    THLVValue* KeyValue = nullptr;
    THLVValue* OuterValue = nullptr;
    THLVCursorValue* Outer = nullptr;
    int32_t OuterPosition = 0;
    THLVTableManager* Table = nullptr;
    // The outer value object met last in the outer table's own row (which lives as long as its cursor), when it is
    // a stored column of the type NumberType: its number is then read straight from its area in the row buffer
    // (StoredOffset, up to StoredEnd) without asking its type, kind and column again.
    THLVValue* StoredValue = nullptr;
    size_t StoredOffset = 0;
    size_t StoredEnd = 0;
    // SeekJoinRow's way: the unique index of the joined table's key column (-1: none, -2: not yet asked), the row
    // object a sought row is read into while rows are not kept, and whether they are: rows are kept while they are
    // found again at least as often as new keys come (Hits against NewKeys).
    int32_t SeekIndex = -2;
    std::unique_ptr<THLVCursorRow> SeekRow;
    // The outer side of the condition when it is an expression of the key (A2.Id = A1.Id + 1): the index is searched
    // for its value, evaluated for each key (nullptr: the key itself is searched).
    THLVExprToken* SeekExpression = nullptr;
    // The expression as whole-number arithmetic over the key (not compiled: the evaluator reckons it).
    THLVKnownArithmetic SeekArithmetic;
    // The whole number to search for the outer key AKey: 1 with it in ASeek, 0 when the expression is NULL (no row
    // matches), -1 when its value is no whole number (the general path decides).
    int32_t SeekNumber(int64_t AKey, int64_t& ASeek);
    // QuickSeekRow's last number when no row had it (Missed), under the update counter the rows are kept under.
    bool Missed = false;
    int64_t Miss = 0;
    bool Keeping = true;
    int64_t NewKeys = 0;
    int64_t Hits = 0;
    // A kept row costs many searches (a row object made and freed), so a join that SeekJoinRow serves starts by
    // searching every key, noting the keys met (Seen, up to ProbedKeys of them) and how many came again (Repeats):
    // rows are kept once keys are seen to come again, and never when the first ProbedKeys keys are all new.
    // (A key asked for twice for one outer row, ProbedRow, counts once.)
    static constexpr size_t ProbedKeys = 256;
    bool Probing = false;
    std::unordered_set<int64_t> Seen;
    size_t Repeats = 0;
    int32_t ProbedRow = 0;
    int32_t OuterRowNumber() const
    {
        return Outer != nullptr && Outer->FActiveRow != nullptr ? Outer->FActiveRow->Number() : 0;
    }
    // Notes a searched key of outer row ARow while probing; true when rows are to be kept from now on.
    bool Probe(int64_t AKey, int32_t ARow)
    {
        if (!Seen.insert(AKey).second && ARow != ProbedRow)
            ++Repeats;
        ProbedRow = ARow;
        if (Repeats >= 8 && Repeats * 8 >= Seen.size())
            Keeping = true;
        if (Keeping || Seen.size() >= ProbedKeys) {
            Probing = false;
            Seen = {};
        }
        return Keeping;
    }

    size_t Size() const { return Entries.size() + Numbers.size(); }
    // The resolved outer column's number in the outer table's shown row (the outer objects still those resolved);
    // false when the general path must read it (a NULL, another type, a short row buffer).
    bool OuterNumber(int64_t& ANumber);
    TEntry* Find(const TJoinKey& AKey)
    {
        if (AKey.Number)
            return Numbers.Find(AKey.Value);
        const auto found = Entries.find(AKey.Text);
        return found != Entries.end() ? &found->second : nullptr;
    }
    TEntry& Entry(const TJoinKey& AKey) { return AKey.Number ? Numbers[AKey.Value] : Entries[AKey.Text]; }
};

int32_t THLVCursorValue::TJoinRows::SeekNumber(int64_t AKey, int64_t& ASeek)
{
    if (SeekExpression == nullptr) {
        ASeek = AKey;
        return 1;
    }
    // Worked out on the key's number where the arithmetic can be (the evaluator reckons the rest: a result past its
    // type's range fails there as it does in the filter).
    if (const int32_t known = SeekArithmetic.Value(*Evaluator, ASeek, KeyTokens[0], AKey, NumberType); known >= 0)
        return known;
    // Evaluated as the filter evaluates it (its outer column read from the outer table's shown row).
    Evaluator->Evaluate(SeekExpression);
    THLVValue* value = SeekExpression->Value.get();
    if (value == nullptr)
        return -1;
    if (value->Null())
        return 0;
    const int32_t type = value->DataType();
    if (type != HLV_TYPE_SMALLINT && type != HLV_TYPE_INTEGER && type != HLV_TYPE_BIGINT)
        return -1;
    ASeek = type == HLV_TYPE_SMALLINT ? value->GetDataSmallInt()
            : type == HLV_TYPE_INTEGER ? value->GetDataInteger()
                                       : value->GetDataLargeInt();
    return 1;
}

THLVCursorValue::THLVCursorValue(THLVLocalExprEvaluator* AEvaluator, THLVExprToken* ATableToken,
                                 int32_t ACharacterSetToUse)
    : THLVLocalReferenceValue(AEvaluator, ATableToken, ACharacterSetToUse)
{
}

THLVCursorValue::~THLVCursorValue()
{
    FShownRow = nullptr;
    FJoinRows.reset();
    FActiveRow.reset();
    FCursor.reset();
    // The derived table's result table goes while its database is still open.
    FDerived.reset();
    if (THLVLocalDatabaseManager* database = FDatabaseManager) {
        FDatabaseManager = nullptr;
        try {
            database->Close(false);
        } catch (...) {
        }
    }
}

THLVCursorValue* THLVCursorValue::OfOther(THLVValue* AValue) { return dynamic_cast<THLVCursorValue*>(AValue); }

bool THLVCursorValue::Derived() const
{
    return FToken->TokenOperator == toDERIVED && FToken->NumArguments() > HLV_TABLE_SLOT_DERIVED_QUERY &&
           FToken->Argument(HLV_TABLE_SLOT_DERIVED_QUERY) != nullptr;
}

void THLVCursorValue::RaiseAt(const String& AReason) const
{
    RaiseError(HLV_ERROR_CURSOR, HLV_MSG_CURSOR_AT,
               {FToken->Name, IntegerToStr(FToken->Line), IntegerToStr(FToken->Col), AReason});
}

THLVLocalDatabaseManager* THLVCursorValue::OpenCurrentDatabase(const char16_t* AFor)
{
    THLVEvaluatorContext* context = FEvaluator->Context();
    THLVLocalDatabaseManager* database = context != nullptr ? context->CurrentDatabaseManager() : nullptr;
    if (database == nullptr)
        RaiseAt(FormatText(u"There is no current database to %s", {AFor}));
    database->Open(ltShared);
    return database;
}

void THLVCursorValue::Open(bool APlace)
{
    // Kept rows belong to the cursor about to be replaced or refreshed.
    ForgetJoinRows();
    if (Derived()) {
        if (FDerived == nullptr) {
            FDatabaseManager = OpenCurrentDatabase(u"build the derived table in");
            FDerived = std::make_unique<THLVQueryManager>(FEvaluator, FDatabaseManager,
                                                          FToken->Argument(HLV_TABLE_SLOT_DERIVED_QUERY));
        }
        SetOwnRow(nullptr);
        FCursor.reset();
        FDerived->SetRowsOnlyCounted(FRowsOnlyCounted);
        FCursor = FDerived->OpenSourceCursor();
        if (FCursor == nullptr)
            RaiseAt(u"The derived table's query was stopped");
        SetOwnRow(FCursor->CreateRow(true));
    } else if (FCursor != nullptr && FViewResult) {
        // The view's tables may have changed since its result was built.
        SetOwnRow(nullptr);
        FCursor.reset();
        THLVView* view = FindSchemaView(*FDatabaseManager->Catalog(), FToken->Name);
        if (view == nullptr)
            RaiseAt(u"The view does not exist");
        FCursor = OpenViewCursor(*FDatabaseManager, *view);
        SetOwnRow(FCursor->CreateRow(true));
    } else if (FCursor != nullptr) {
        FCursor->Refresh();
        if (!APlace) {
            ClearActiveRow();
            return;
        }
    } else {
        THLVLocalDatabaseManager* database =
            !FToken->DatabaseName.empty()
                ? dynamic_cast<THLVLocalDatabaseManager*>(
                      FEvaluator->Session()->OpenDatabase(FToken->DatabaseName, ltShared))
                : OpenCurrentDatabase(u"open the table in");
        FDatabaseManager = database;
        try {
            THLVBaseTable* table = database->FindQueryTable(FToken->SourceName, FToken->Name);
            THLVView* view = table == nullptr ? FindSchemaView(*database->Catalog(), FToken->Name) : nullptr;
            if (table == nullptr && view == nullptr)
                RaiseAt(u"The table does not exist");
            if (view != nullptr) {
                FCursor = OpenViewCursor(*database, *view);
                FViewResult = !view->Updateable();
            }
            else {
                FCursor = std::make_unique<THLVIndexedLocalCursor>(database->OpenTableManager(table), FToken->Name,
                                                                   false, false);
                FCursor->SetActiveIndex(DefaultReadOrder(*table));
            }
            SetOwnRow(FCursor->CreateRow(true));
        } catch (...) {
            SetOwnRow(nullptr);
            FCursor.reset();
            FDatabaseManager = nullptr;
            try {
                database->Close(false);
            } catch (...) {
            }
            throw;
        }
    }
    FCursor->First();
    ReadActiveRow();
}

void THLVCursorValue::RefreshForSeek()
{
    if (FCursor == nullptr || Derived() || FViewResult) {
        Open();
        return;
    }
    ForgetJoinRows();
    FCursor->Refresh();
}

THLVValue& THLVCursorValue::GetReferencedValue()
{
    if (FCursor == nullptr)
        RaiseAt(u"An attempt was made to access a closed cursor");
    return *FShownRow->Values().Items(FCursor->CursorColumns().GetCursorColumn(0)->SourceColumn()->Position());
}

THLVExprToken* THLVCursorValue::Join(int32_t AIndex) const
{
    return FToken->Argument(HLV_TABLE_SLOT_JOINS)->Argument(AIndex);
}

int32_t THLVCursorValue::JoinCount() const
{
    THLVExprToken* joins = FToken->NumArguments() > HLV_TABLE_SLOT_JOINS ? FToken->Argument(HLV_TABLE_SLOT_JOINS)
                                                                          : nullptr;
    return joins != nullptr ? joins->NumArguments() : 0;
}

void THLVCursorValue::ShowOwnRowAgain()
{
    FActiveRow->Assign(*FShownRow);
    FShownRow = FActiveRow.get();
}

void THLVCursorValue::SetOwnRow(std::unique_ptr<THLVCursorRow> ARow)
{
    FShownRow = nullptr;
    FActiveRow = std::move(ARow);
    FShownRow = FActiveRow.get();
}

void THLVCursorValue::ReadActiveRow()
{
    ShowOwnRow();
    // Without a row handler, reading the row is all that GetCurrentRow does after the move that placed the cursor
    // (which left its flags current): the row of every step is read so.
    if (!FCursor->OnFilterRow())
        FCursor->ReadCurrentRow(*FActiveRow);
    else
        FCursor->GetCurrentRow(*FActiveRow, false);
}

void THLVCursorValue::ClearActiveRow()
{
    ShowOwnRow();
    FActiveRow->Values().Clear();
    FActiveRow->SetNumber(0);
}

void THLVCursorValue::FirstActiveRow()
{
    FCursor->First();
    ReadActiveRow();
    while (FActiveRow->Status() != 0 && !FCursor->EoF()) {
        FCursor->Next();
        ReadActiveRow();
    }
}

void THLVCursorValue::LastActiveRow()
{
    FCursor->Last();
    ReadActiveRow();
    while (FActiveRow->Status() != 0 && !FCursor->BoF()) {
        FCursor->Prior();
        ReadActiveRow();
    }
}

// (Always inline: NextCombination steps so for every row.)
[[gnu::always_inline]] inline void THLVCursorValue::NextActiveRow()
{
    do {
        FCursor->Next();
        ReadActiveRow();
    } while (FActiveRow->Status() != 0 && !FCursor->EoF());
}

void THLVCursorValue::PriorActiveRow()
{
    do {
        FCursor->Prior();
        ReadActiveRow();
    } while (FActiveRow->Status() != 0 && !FCursor->BoF());
}

namespace {

// The join's filter, asked for every outer row: a query's join filter is exactly a local filter, which the type's
// identity tells without the search of a dynamic_cast.
THLVLocalFilter* JoinFilterOf(THLVBaseObject* AFilterObject)
{
    if (AFilterObject == nullptr)
        return nullptr;
    if (typeid(*AFilterObject) == typeid(THLVLocalFilter))
        return static_cast<THLVLocalFilter*>(AFilterObject);
    return dynamic_cast<THLVLocalFilter*>(AFilterObject);
}

// The outer column a join key token names, read from its table's active row as the token's reference reads it
// (without the evaluator); nullptr when the token is not such a reference or its table is not open. (Inline: it is
// read for every outer row.)
[[gnu::always_inline]] inline THLVValue* OuterColumnValue(THLVExprToken* AToken)
{
    if (AToken->TokenType != ttLINKEDCOLUMNREF || AToken->Value == nullptr ||
        typeid(*AToken->Value) != typeid(THLVColumnReferenceValue))
        return nullptr;
    THLVCursorValue* table = THLVCursorValue::Of(AToken->SourceToken);
    if (table == nullptr || table->Cursor() == nullptr || table->ActiveRow() == nullptr)
        return nullptr;
    THLVValues& row = table->ActiveRow()->Values();
    return AToken->Position >= 0 && AToken->Position < row.Count() ? row.Items(AToken->Position) : nullptr;
}

// A whole-number type: such a value keys its kept rows as a number.
bool WholeNumberType(int32_t AType)
{
    return AType == HLV_TYPE_SMALLINT || AType == HLV_TYPE_INTEGER || AType == HLV_TYPE_BIGINT;
}

// The whole number of a kept key's outer value (a value of the type NumberType, not NULL).
int64_t WholeNumberOf(THLVValue& AValue, int32_t AType)
{
    return AType == HLV_TYPE_SMALLINT  ? AValue.GetDataSmallInt()
           : AType == HLV_TYPE_INTEGER ? AValue.GetDataInteger()
                                       : AValue.GetDataLargeInt();
}

} // namespace

[[gnu::always_inline]] inline bool THLVCursorValue::TJoinRows::OuterNumber(int64_t& ANumber)
{
    // The key token and its outer table are still the objects resolved; the outer row's value of the key column.
    THLVExprToken* token = KeyTokens[0];
    if (token->Value.get() != KeyValue || token->SourceToken->Value.get() != OuterValue ||
        Outer->FCursor == nullptr || Outer->FShownRow == nullptr)
        return false;
    THLVValues& outerRow = Outer->FShownRow->Values();
    if (OuterPosition >= outerRow.Count())
        return false;
    THLVValue* value = outerRow.Items(OuterPosition);
    const bool ownRow = Outer->FShownRow == Outer->FActiveRow.get();
    if (value == StoredValue && ownRow) {
        // (The buffer holds the area whole, as Area asks; else the general path reads the value.)
        THLVMemoryStream* buffer = static_cast<THLVRowValue*>(value)->RowValues()->BufferStream();
        if (buffer == nullptr || buffer->Memory() == nullptr ||
            static_cast<int64_t>(StoredEnd) > buffer->THLVMemoryStream::GetSize())
            return false;
        const uint8_t* area = buffer->Memory() + StoredOffset;
        if (area[0] == 0)
            return false;
        if (NumberType == HLV_TYPE_INTEGER) {
            int32_t integer = 0;
            std::memcpy(&integer, area + 1, sizeof(integer));
            ANumber = integer;
        } else if (NumberType == HLV_TYPE_SMALLINT) {
            int16_t small = 0;
            std::memcpy(&small, area + 1, sizeof(small));
            ANumber = small;
        } else
            std::memcpy(&ANumber, area + 1, sizeof(ANumber));
        return true;
    }
    StoredValue = nullptr;
    if (value->DataType() != NumberType)
        return false;
    const bool stored = typeid(*value) == typeid(THLVStaticRowValue);
    if (stored && ownRow) {
        // Noted with its area (a stored column's, as Area finds it).
        THLVColumn* column = static_cast<THLVStaticRowValue*>(value)->Column();
        const int64_t offset = column->RowOffset();
        if (!column->Computed() && offset >= THLVColumns::RowPrefixSize && column->RowsetSize() >= 0) {
            StoredValue = value;
            StoredOffset = static_cast<size_t>(offset);
            StoredEnd = static_cast<size_t>(offset + column->RowsetSize());
        }
    }
    if (stored)
        return static_cast<THLVStaticRowValue*>(value)->ReadWholeNumber(ANumber);
    if (value->Null())
        return false;
    ANumber = WholeNumberOf(*value, NumberType);
    return true;
}

[[gnu::always_inline]] inline int32_t THLVCursorValue::QuickJoinRow(THLVExprToken* AJoin)
{
    // What PositionJoin and KeptJoinRow check, in their order, for the cases they end in showing a kept or sought
    // row, with what cannot change during the walk resolved once (ResolveQuickJoin): the join and its filter are
    // still the objects resolved, no first row waits to be kept, the table has not changed, and the outer row's key
    // (rows are resolved only for one whole-number outer column, without BLOB columns).
    TJoinRows* rows = FJoinRows.get();
    if (rows == nullptr || rows->Join != AJoin || AJoin->FilterObject != rows->Filter || rows->Pending != nullptr)
        return -1;
    return ResolvedJoinRow(*rows);
}

[[gnu::always_inline]] inline int32_t THLVCursorValue::ResolvedJoinRow(TJoinRows& ARows)
{
    TJoinRows* rows = &ARows;
    int64_t number = 0;
    if (rows->UpdateCounter != rows->Table->GetUpdateCounter() || !rows->OuterNumber(number))
        return -1;
    if (rows->Numbers.size() != 0) {
        if (THLVCursorRow* row = rows->Numbers.SingleRow(number)) {
            ++rows->Hits;
            FShownRow = row;
            FKeptRow = true;
            return 1;
        }
        // A number noted otherwise (no row, more than one, a search that could not answer) is the general path's.
        if (rows->Numbers.Find(number) != nullptr)
            return -1;
    }
    if (rows->Keeping || rows->SeekIndex < 0 || rows->SeekRow == nullptr)
        return -1;
    return QuickSeekRow(*rows, number);
}

void THLVCursorValue::ResolveQuickJoin(THLVExprToken* AJoin, THLVLocalFilter& AFilter)
{
    TJoinRows* rows = FJoinRows.get();
    if (rows == nullptr || rows->NumberType == 0 || rows->KeyTokens.size() != 1 ||
        rows->Handle != AFilter.Handle() || FCursor == nullptr)
        return;
    // As OuterColumnValue reads the key.
    THLVExprToken* token = rows->KeyTokens[0];
    if (token->TokenType != ttLINKEDCOLUMNREF || token->Value == nullptr ||
        typeid(*token->Value) != typeid(THLVColumnReferenceValue) || token->Position < 0)
        return;
    THLVCursorValue* outer = Of(token->SourceToken);
    if (outer == nullptr || outer->Cursor() == nullptr)
        return;
    rows->Join = AJoin;
    rows->Filter = AJoin->FilterObject;
    rows->KeyValue = token->Value.get();
    rows->OuterValue = token->SourceToken->Value.get();
    rows->Outer = outer;
    rows->OuterPosition = token->Position;
    rows->Table = FCursor->TableManager();
}

// (Here, beside its only callers, and inline: QuickSeekRow asks for every outer row; a row found and held is the
// common case.)
[[gnu::always_inline]] inline int32_t THLVIndexedLocalCursor::SeekUniqueRow(int32_t AIndexNumber, int64_t AKey,
                                                                            THLVCursorRow& ARow)
{
    // The table's own navigators (as the filters' index answers use them): the cursor's position stays.
    THLVIndexNavigator& index = *TableManager()->IndexNavigator(AIndexNumber);
    bool changes = false;
    const int32_t number = index.FindUniqueInteger(AKey, changes);
    // The row's bytes go straight into ARow from where the row file holds them (the cache, or a read window, which
    // is never older than the file); the table's row navigator and its copy of the row are not used.
    THLVHeldRow held;
    if (number > 0 && !changes && TableManager()->RowsetNavigator()->FindHeldRow(number, 1, held))
        return TakeSeekRow(number, held, ARow);
    return SeekUniqueRowOtherwise(index, AKey, number, changes, ARow);
}

int32_t THLVCursorValue::SeekActiveRow(int32_t AIndexNumber, int64_t AKey)
{
    if (FCursor == nullptr || typeid(*FCursor) != typeid(THLVIndexedLocalCursor) || FViewResult || Derived() ||
        FActiveRow == nullptr || !FCursor->AllRowsVisible() || FJoinRows != nullptr)
        return -1;
    ShowOwnRow();
    FRunPlace = -1;
    const int32_t answer = FCursor->SeekUniqueRow(AIndexNumber, AKey, *FActiveRow);
    if (answer == 0)
        ClearActiveRow();
    return answer;
}

int32_t THLVCursorValue::SeekActiveRows(int32_t AIndexNumber, int64_t AKey, const std::function<bool()>& AVisit)
{
    return SeekActiveRowsBy(AIndexNumber, -1, AKey, AVisit);
}

int32_t THLVCursorValue::SeekActiveColumnRows(int32_t AColumnPosition, int64_t AKey,
                                              const std::function<bool()>& AVisit)
{
    return SeekActiveRowsBy(-1, AColumnPosition, AKey, AVisit);
}

int32_t THLVCursorValue::SeekActiveRowsBy(int32_t AIndexNumber, int32_t AColumnPosition, int64_t AKey,
                                          const std::function<bool()>& AVisit)
{
    if (FCursor == nullptr || typeid(*FCursor) != typeid(THLVIndexedLocalCursor) || FViewResult || Derived() ||
        FActiveRow == nullptr || !FCursor->AllRowsVisible() || FJoinRows != nullptr)
        return -1;
    ShowOwnRow();
    FRunPlace = -1;
    const int32_t answer = AIndexNumber >= 0 ? FCursor->SeekEqualRows(AIndexNumber, AKey, *FActiveRow, AVisit)
                                             : FCursor->SeekColumnRows(AColumnPosition, AKey, *FActiveRow, AVisit);
    if (answer == 0)
        ClearActiveRow();
    return answer;
}

int32_t THLVCursorValue::SeekAnyRow(int32_t AIndexNumber, bool AUnique, int64_t AKey)
{
    if (FCursor == nullptr || typeid(*FCursor) != typeid(THLVIndexedLocalCursor) || FViewResult || Derived() ||
        !FCursor->AllRowsVisible() || FJoinRows != nullptr)
        return -1;
    return FCursor->SeekAnyRow(AIndexNumber, AUnique, AKey);
}

bool THLVCursorValue::SeekJoinRow(THLVLocalFilter& AFilter, const TJoinKey& AKey, bool& AFound)
{
    TJoinRows* rows = FJoinRows.get();
    if (rows == nullptr || !AKey.Known || !AKey.Number || rows->Handle != AFilter.Handle())
        return false;
    if (rows->SeekIndex == -2) {
        rows->SeekIndex = UniqueSeekIndex(AFilter);
        rows->Probing = rows->SeekIndex >= 0;
        rows->Keeping = !rows->Probing;
    }
    if (rows->SeekIndex < 0 || !FCursor->JoinFilterAlone(AFilter.Handle()))
        return false;
    if (rows->SeekRow == nullptr)
        rows->SeekRow = FCursor->CreateRow(true);
    int64_t seek = 0;
    const int32_t known = rows->SeekNumber(AKey.Value, seek);
    if (known < 0)
        return false;
    const int32_t answer = known == 0 ? 0 : FCursor->SeekUniqueRow(rows->SeekIndex, seek, *rows->SeekRow);
    if (answer < 0)
        return false;
    AFound = answer > 0;
    if (rows->Probing)
        rows->Probe(AKey.Value, rows->OuterRowNumber());
    // Kept rows pay for themselves only when their keys come again. Once they do not, those kept go too: a new key
    // then needs no look-up among them (QuickSeekRow).
    if (rows->Keeping && ++rows->NewKeys % 256 == 0 && rows->Hits < rows->NewKeys) {
        rows->Keeping = false;
        ShowOwnRow();
        rows->Entries.clear();
        rows->Numbers.clear();
    }
    THLVCursorRow* row = rows->SeekRow.get();
    if (rows->Keeping) {
        if (rows->Size() >= TJoinRows::MaxEntries) {
            ShowOwnRow();
            rows->Entries.clear();
            rows->Numbers.clear();
        }
        TJoinRows::TEntry& entry = rows->Entry(AKey);
        if (AFound)
            entry.Row = std::move(rows->SeekRow);
    }
    if (AFound) {
        FShownRow = row;
        FKeptRow = true;
    }
    return true;
}

int32_t THLVCursorValue::QuickSeekRow(TJoinRows& ARows, int64_t ANumber)
{
    // (The cursor is exactly an indexed local cursor: UniqueSeekIndex found its index.)
    if (!FCursor->PlainJoinFilterAlone(ARows.Handle))
        return -1;
    // Keys that come again are kept from now on: the general path's SeekJoinRow keeps this one's row.
    if (ARows.Probing && ARows.Probe(ANumber, ARows.OuterRowNumber()))
        return -1;
    // (A number without a row is noted: NextCombination's search and then PositionJoins' ask for it in turn.)
    int64_t seek = 0;
    const int32_t known = ARows.Missed && ARows.Miss == ANumber ? 0 : ARows.SeekNumber(ANumber, seek);
    if (known < 0)
        return -1;
    const int32_t answer = known == 0 ? 0 : FCursor->SeekUniqueRow(ARows.SeekIndex, seek, *ARows.SeekRow);
    if (answer < 0)
        return -1;
    ARows.Missed = answer == 0;
    ARows.Miss = ANumber;
    if (answer == 0) {
        FKeptRow = false;
        return 0;
    }
    FShownRow = ARows.SeekRow.get();
    FKeptRow = true;
    return 1;
}

int32_t THLVCursorValue::UniqueSeekIndex(THLVLocalFilter& AFilter)
{
    // A plain table whose join condition is exactly its whole-number column (SmallInt, Integer or BigInt) equal to the
    // one outer column of the key, or to arithmetic over it and constants, the column being a unique index's only key
    // column: a search of that index finds the one matching row.
    if (typeid(*FCursor) != typeid(THLVIndexedLocalCursor) || FViewResult || Derived() || FJoinRows->Blobs ||
        !FJoinRows->Keyed)
        return -1;
    THLVExprToken* condition = AFilter.Tokens();
    if (condition == nullptr || condition->TokenType != ttBINARY || condition->TokenOperator != toEQ ||
        condition->PartialLength != 0)
        return -1;
    THLVExprToken* column = condition->LeftToken();
    THLVExprToken* outer = condition->RightToken();
    if (column != nullptr && column->TokenType != ttCOLUMNREF)
        std::swap(column, outer);
    FJoinRows->SeekExpression = nullptr;
    FJoinRows->SeekArithmetic = THLVKnownArithmetic();
    if (outer != FJoinRows->KeyTokens[0]) {
        // (The filter reads no parameter: its outer column is then the expression's only one.)
        if (!THLVLocalCursor::KnownExpression(outer))
            return -1;
        FJoinRows->SeekExpression = outer;
        FJoinRows->SeekArithmetic.Compile(*FJoinRows->Evaluator, outer);
    }
    if (column == nullptr || column->TokenType != ttCOLUMNREF ||
        column->SourceToken != FToken || column->Position < 0 ||
        (column->DataType() != HLV_TYPE_SMALLINT && column->DataType() != HLV_TYPE_INTEGER &&
         column->DataType() != HLV_TYPE_BIGINT))
        return -1;
    return FCursor->UniqueIntegerIndex(column->Position);
}

bool THLVCursorValue::ShowsRuns()
{
    if (typeid(*FCursor) != typeid(THLVIndexedLocalCursor) || FViewResult || Derived() || JoinCount() != 0 ||
        FCursor->OnFilterRow())
        return false;
    if (FBlobColumns < 0) {
        THLVColumns& columns = FCursor->Columns();
        FBlobColumns = 0;
        for (int32_t i = 0; i < columns.Count(); ++i)
            if (columns.GetColumn(i)->DataType() == HLV_TYPE_BLOB)
                FBlobColumns = 1;
    }
    return FBlobColumns == 0;
}

bool THLVCursorValue::TakeJoinRun(THLVLocalFilter& AFilter)
{
    FRunPlace = -1;
    const std::vector<int32_t>* run = ShowsRuns() ? FCursor->JoinRunRows(AFilter.Handle()) : nullptr;
    if (run == nullptr)
        return false;
    FRunRows.assign(run->begin(), run->end());
    return true;
}

bool THLVCursorValue::FindJoinRun(THLVLocalFilter& AFilter)
{
    FRunPlace = -1;
    return ShowsRuns() && FCursor->FindJoinRun(AFilter.Handle(), FRunRows);
}

bool THLVCursorValue::StepRun(int32_t AFrom, int32_t ADirection)
{
    ShowOwnRow();
    const auto size = static_cast<int32_t>(FRunRows.size());
    for (int32_t place = AFrom; place >= 0 && place < size; place += ADirection) {
        const int32_t number = FRunRows[static_cast<size_t>(place)];
        if (FRunRowsCountedOnly) {
            // Nothing reads the row's values: its number and a visible status are all a count needs.
            FActiveRow->Values().Clear();
            FActiveRow->SetNumber(number);
            FActiveRow->SetStatus(0);
            FRunPlace = place;
            return true;
        }
        bool shown = FCursor->ReadRowByNumber(number, *FActiveRow) > 0;
        if (!shown) {
            // A row the direct read cannot take (another session's change, a status): the cursor placed on it and
            // its row read as a step reads it; a row it does not show as a visible one is passed, as a walk passes it.
            FCursor->SetRowNumber(number);
            ReadActiveRow();
            shown = FActiveRow->Number() == number && FActiveRow->Status() == 0;
        }
        if (shown) {
            FRunPlace = place;
            return true;
        }
    }
    FRunPlace = -1;
    ClearActiveRow();
    return false;
}

bool THLVCursorValue::PositionJoin(THLVExprToken* AJoin, bool ABackward, bool AWantProgress, bool& AContinue)
{
    FJoinsKept = false;
    THLVCursorValue* joined = Of(AJoin->TargetToken);
    if (joined == nullptr || joined->Cursor() == nullptr)
        RaiseError(HLV_ERROR_CURSOR, HLV_MSG_CURSOR_AT,
                   {AJoin->TargetToken != nullptr ? AJoin->TargetToken->Name : String(), IntegerToStr(AJoin->Line),
                    IntegerToStr(AJoin->Col), u"An attempt was made to access a closed cursor"});
    joined->FKeptRow = false;
    joined->FRunPlace = -1;
    THLVLocalFilter* filter =
        AJoin->TokenOperator != toCROSSJOIN ? JoinFilterOf(AJoin->FilterObject) : nullptr;
    // Once the table's rows are keyed by the joined column, the rows of the outer value's run are found by a search
    // (a run costs that search: its rows are not kept, and no first row waits to be).
    bool run = filter != nullptr && joined->FindJoinRun(*filter);
    if (run && joined->FJoinRows != nullptr)
        joined->FJoinRows->Pending.reset();
    // Walking forwards, a joined table without joins of its own takes the row kept for the same outer values.
    TJoinKey key;
    bool found = false;
    const bool kept = !run && filter != nullptr && !ABackward && joined->JoinCount() == 0 &&
                      joined->KeptJoinRow(*filter, key, found);
    // A new key of a unique Integer key: a search of the index finds its row.
    const bool sought = !run && !kept && key.Known && joined->SeekJoinRow(*filter, key, found);
    if (!run && !kept && !sought) {
        // The filter is built (and may key the rows, its own then a run).
        if (filter != nullptr) {
            joined->Cursor()->ActivateJoinFilter(filter->Handle());
            run = joined->TakeJoinRun(*filter);
        }
        // Walking backwards the joined rows start from their last combination.
        if (!run)
            found =
                ABackward ? joined->LastRow(AWantProgress, AContinue) : joined->FirstRow(AWantProgress, AContinue);
        if (key.Known && AContinue && !run)
            joined->KeepJoinRow(*filter, key, found);
    }
    if (run)
        found = ABackward ? joined->StepRun(static_cast<int32_t>(joined->FRunRows.size()) - 1, -1)
                          : joined->StepRun(0, 1);
    if (key.Known)
        joined->ResolveQuickJoin(AJoin, *filter);
    if (found)
        return true;
    if (AJoin->TokenOperator != toLEFTOUTERJOIN)
        return false;
    // Nothing matched: the outer row comes once, with NULL for the joined table.
    joined->ClearActiveRow();
    return true;
}

bool THLVCursorValue::PositionJoins(bool ABackward, bool AWantProgress, bool& AContinue)
{
    bool result = true;
    for (int32_t i = 0; i < JoinCount() && AContinue; ++i) {
        THLVExprToken* join = Join(i);
        if (THLVCursorValue* joined = Of(join->TargetToken); !ABackward && joined != nullptr) {
            // A kept or sought row; none is the join's NULL row or no combination.
            if (const int32_t quick = joined->QuickJoinRow(join); quick >= 0) {
                if (quick == 0 && join->TokenOperator == toLEFTOUTERJOIN)
                    joined->ClearActiveRow();
                else if (quick == 0)
                    result = false;
                continue;
            }
        }
        if (!PositionJoin(join, ABackward, AWantProgress, AContinue))
            result = false;
    }
    return result;
}

void THLVCursorValue::PositionJoinsAtEnd(bool AWantProgress, bool& AContinue)
{
    for (int32_t i = 0; i < JoinCount() && AContinue; ++i)
        PositionJoin(Join(i), false, AWantProgress, AContinue);
}

bool THLVCursorValue::StepJoinCombination(int32_t AIndex, bool ABackward, bool AWantProgress, bool& AContinue)
{
    if (AIndex < 0)
        return false;
    THLVExprToken* join = Join(AIndex);
    THLVCursorValue* joined = Of(join->TargetToken);
    // A left join that matched nothing stands on its NULL row: it has no other row. The joins advance like an
    // odometer, the last one fastest.
    if (joined->ActiveRow()->Number() != 0 && !joined->FKeptRow) {
        const bool next =
            ABackward ? joined->PriorRow(AWantProgress, AContinue) : joined->NextRow(AWantProgress, AContinue);
        // A new key's first row is kept when no second one follows.
        if (TJoinRows* kept = joined->FJoinRows.get(); kept != nullptr && kept->Pending != nullptr) {
            if (!ABackward && AContinue)
                kept->Entry(kept->PendingKey).Many = next;
            if (!ABackward && AContinue && !next)
                kept->Entry(kept->PendingKey).Row = std::move(kept->Pending);
            kept->Pending.reset();
        }
        if (next)
            return true;
    }
    if (!StepJoinCombination(AIndex - 1, ABackward, AWantProgress, AContinue))
        return false;
    return PositionJoin(join, ABackward, AWantProgress, AContinue);
}

bool THLVCursorValue::KeptJoinRow(THLVLocalFilter& AFilter, TJoinKey& AKey, bool& AFound)
{
    AFound = false;
    const int32_t counter = FCursor->TableManager()->GetUpdateCounter();
    // The rows are those of one filter over the table as it was: a change of either forgets them.
    if (FJoinRows != nullptr && (FJoinRows->Handle != AFilter.Handle() || FJoinRows->UpdateCounter != counter))
        ForgetJoinRows();
    if (FJoinRows != nullptr)
        FJoinRows->Pending.reset();
    if (FJoinRows == nullptr) {
        FJoinRows = std::make_unique<TJoinRows>();
        FJoinRows->Handle = AFilter.Handle();
        FJoinRows->UpdateCounter = counter;
        FJoinRows->Keyed = FCursor->JoinFilterKeyTokens(AFilter.Handle(), FJoinRows->KeyTokens, FJoinRows->Evaluator);
        // A BLOB value is read from the table as it is used: such rows are always read through the cursor.
        THLVColumns& columns = FCursor->Columns();
        for (int32_t i = 0; i < columns.Count(); ++i)
            FJoinRows->Blobs = FJoinRows->Blobs || columns.GetColumn(i)->DataType() == HLV_TYPE_BLOB;
    }
    bool keyed = FJoinRows->Keyed && !FJoinRows->Blobs;
    AKey.Number = false;
    AKey.Text.clear();
    // One outer column of a whole-number type (not NULL): the number itself is the key.
    if (keyed && FJoinRows->KeyTokens.size() == 1) {
        THLVExprToken* token = FJoinRows->KeyTokens[0];
        if (token->Value == nullptr)
            FJoinRows->Evaluator->Evaluate(token);
        if (THLVValue* value = OuterColumnValue(token); value != nullptr && !value->Null()) {
            const int32_t type = value->DataType();
            if (FJoinRows->NumberType == 0 && WholeNumberType(type))
                FJoinRows->NumberType = type;
            if (type == FJoinRows->NumberType) {
                AKey.Number = true;
                AKey.Value = WholeNumberOf(*value, type);
            }
        }
    }
    for (size_t i = 0; i < FJoinRows->KeyTokens.size() && keyed && !AKey.Number; ++i)
        keyed = THLVLocalCursor::AppendJoinKeyValue(*FJoinRows->Evaluator, FJoinRows->KeyTokens[i], AKey.Text);
    // (Keys that cannot be kept, such as the empty key of a filter without outer values, are walked through the
    // cursor.)
    AKey.Known = keyed && (AKey.Number || !AKey.Text.empty());
    if (!AKey.Known)
        return false;
    TJoinRows::TEntry* entry = FJoinRows->Find(AKey);
    if (entry == nullptr)
        return false;
    if (entry->Many) {
        // Walked through the cursor.
        AKey.Known = false;
        return false;
    }
    if (entry->Row == nullptr)
        return true;
    FShownRow = entry->Row.get();
    FKeptRow = true;
    AFound = true;
    return true;
}

void THLVCursorValue::KeepJoinRow(THLVLocalFilter& AFilter, const TJoinKey& AKey, bool AFound)
{
    if (!AKey.Known || FJoinRows == nullptr || FJoinRows->Handle != AFilter.Handle())
        return;
    if (FJoinRows->Size() >= TJoinRows::MaxEntries) {
        ShowOwnRow();
        FJoinRows->Entries.clear();
        FJoinRows->Numbers.clear();
    }
    if (!AFound) {
        FJoinRows->Entry(AKey);
        return;
    }
    FJoinRows->Pending = FCursor->CreateRow(true);
    FJoinRows->Pending->Assign(*FActiveRow);
    FJoinRows->PendingKey = AKey;
}

void THLVCursorValue::ForgetJoinRows()
{
    ShowOwnRow();
    FJoinRows.reset();
    FKeptRow = false;
    FRunPlace = -1;
}

void THLVCursorValue::ForgetJoinedRows()
{
    FJoinsKept = false;
    for (int32_t i = 0; i < JoinCount(); ++i)
        if (THLVCursorValue* joined = Of(Join(i)->TargetToken))
            joined->ForgetJoinRows();
}

bool THLVCursorValue::SeekCombination(bool ABackward, bool AWantProgress, bool& AContinue)
{
    for (;;) {
        if (PositionJoins(ABackward, AWantProgress, AContinue))
            return true;
        if (!AContinue)
            return false;
        if (ABackward) {
            PriorActiveRow();
            if (FCursor->BoF())
                return false;
        } else {
            NextActiveRow();
            if (FCursor->EoF())
                return false;
        }
        if (AWantProgress)
            AContinue = FEvaluator->Session()->CheckProgressInterval();
        if (!AContinue)
            return false;
    }
}

namespace {

// Whether the table is the first of its FROM list (its joins need no positioning when it has no rows).
bool FirstFromTable(const THLVExprToken* AToken)
{
    return AToken->UpperToken != nullptr && AToken->UpperToken->NumArguments() > 0 &&
           AToken->UpperToken->Argument(0) == AToken;
}

} // namespace

bool THLVCursorValue::FirstRow(bool AWantProgress, bool& AContinue)
{
    FJoinsKept = false;
    FRunPlace = -1;
    ForgetJoinedRows();
    FirstActiveRow();
    if (FCursor->RowNumber() == 0 || (FCursor->EoF() && FActiveRow->Status() != 0)) {
        if (!FirstFromTable(FToken))
            PositionJoinsAtEnd(AWantProgress, AContinue);
        return false;
    }
    if (JoinCount() == 0)
        return true;
    return SeekCombination(false, AWantProgress, AContinue);
}

bool THLVCursorValue::WalkRowNumbers(std::vector<int32_t>& ANumbers)
{
    if (JoinCount() > 0 || FCursor->OnFilterRow())
        return false;
    FJoinsKept = false;
    ClearActiveRow();
    // The steps of FirstRow and NextRow, but for the row reads: the index's entry names a row in use, and a step
    // already kept it only if the filters show it.
    FCursor->First();
    for (int32_t number = FCursor->StepRowNumber(); number >= 1;) {
        ANumbers.push_back(number);
        FCursor->Next();
        if (FCursor->EoF())
            break;
        number = FCursor->StepRowNumber();
    }
    return true;
}

bool THLVCursorValue::LastRow(bool AWantProgress, bool& AContinue)
{
    FJoinsKept = false;
    FRunPlace = -1;
    ForgetJoinedRows();
    LastActiveRow();
    if (FCursor->RowNumber() == 0 || (FCursor->BoF() && FActiveRow->Status() != 0)) {
        PositionJoinsAtEnd(AWantProgress, AContinue);
        return false;
    }
    if (JoinCount() == 0)
        return true;
    return SeekCombination(true, AWantProgress, AContinue);
}

bool THLVCursorValue::NextRow(bool AWantProgress, bool& AContinue)
{
    // (As JoinCount: the join list is read once for the step, which does not change the tree.)
    THLVExprToken* joins = FToken->Argument(HLV_TABLE_SLOT_JOINS);
    if (joins == nullptr || joins->NumArguments() == 0) {
        if (FRunPlace >= 0)
            return StepRun(FRunPlace + 1, 1);
        NextActiveRow();
        return !FCursor->EoF();
    }
    return NextCombination(*joins, AWantProgress, AContinue);
}

bool THLVCursorValue::NextCombination(THLVExprToken& AJoins, bool AWantProgress, bool& AContinue)
{
    const int32_t joins = AJoins.NumArguments();
    // Joined tables that all stand on their kept rows have no other combination for this row (StepJoinCombination
    // would pass them all and answer false); the last step says so when it found them there.
    const bool resolved = FJoinsKept;
    bool kept = resolved;
    FJoinsKept = false;
    if (!kept) {
        kept = true;
        for (int32_t i = 0; i < joins && kept; ++i) {
            THLVCursorValue* joined = Of(AJoins.Argument(i)->TargetToken);
            kept = joined != nullptr && joined->FKeptRow;
        }
    }
    if (!kept && StepJoinCombination(joins - 1, false, AWantProgress, AContinue))
        return true;
    NextActiveRow();
    if (FCursor->EoF())
        return false;
    // The new row's combination straight from the kept rows, as PositionJoins finds it; else the joins are
    // positioned again from the first (those done here find the same rows). After a step that found every join so
    // (FJoinsKept), each joined table's rows still resolved for its join have the same filter and no first row
    // pending: only PositionJoin and what clears FJoinsKept change them, and the filters are built before the walk.
    kept = AContinue;
    for (int32_t i = 0; i < joins && kept; ++i) {
        THLVExprToken* join = AJoins.Argument(i);
        THLVCursorValue* joined = Of(join->TargetToken);
        if (TJoinRows* rows = joined != nullptr ? joined->FJoinRows.get() : nullptr;
            resolved && rows != nullptr && rows->Join == join)
            kept = joined->ResolvedJoinRow(*rows) > 0;
        else
            kept = joined != nullptr && joined->QuickJoinRow(join) > 0;
    }
    if (kept) {
        FJoinsKept = true;
        return true;
    }
    return SeekCombination(false, AWantProgress, AContinue);
}

bool THLVCursorValue::PriorRow(bool AWantProgress, bool& AContinue)
{
    FJoinsKept = false;
    if (JoinCount() == 0) {
        if (FRunPlace >= 0)
            return StepRun(FRunPlace - 1, -1);
        PriorActiveRow();
        return !FCursor->BoF();
    }
    if (StepJoinCombination(JoinCount() - 1, true, AWantProgress, AContinue))
        return true;
    PriorActiveRow();
    if (FCursor->BoF())
        return false;
    return SeekCombination(true, AWantProgress, AContinue);
}

bool THLVCursorValue::RefreshRow(bool AWantProgress, bool& AContinue)
{
    FJoinsKept = false;
    ReadActiveRow();
    if (FActiveRow->Number() == 0) {
        PositionJoinsAtEnd(AWantProgress, AContinue);
        return false;
    }
    if (JoinCount() == 0)
        return true;
    return SeekCombination(false, AWantProgress, AContinue);
}

} // namespace hlv
