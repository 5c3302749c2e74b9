// The local row cursor: its navigator and filters, rows read and placed on first use, row locks, inserts, updates and
// deletes, positioning by values, filter layers, and a query's result cursor used again.
#include "hlv/db/cursor/hlvlocalcursor.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvcatexpr.h"
#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlvbitmap.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvauth.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"
#include "hlv/db/session/hlvlocaltablemgr.h"
#include "hlv/db/statement/hlvlocaleval.h"
#include "hlv/db/statement/hlvlocalvalues.h"
#include "hlv/sql/hlvcolexpr.h"
#include "hlv/sql/hlvcompexpr.h"
#include "hlv/sql/hlvrowtest.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

THLVLocalSessionManager* LocalSessionOf(THLVTableManager* AManager)
{
    return dynamic_cast<THLVLocalSessionManager*>(AManager->SessionManager());
}

// Whether an evaluated condition holds (NULL does not).
bool Holds(THLVValue& AValue) { return !AValue.Null() && AValue.AsBoolean(); }

// The conditions of the filters that rows answer, tested for one walk over the rows without the evaluator's set-up
// for each row (THLVRowTest) when every one of them has a plain shape. Their fixed values are read under the context
// a row's check pushes, which stays pushed until the walk ends; the trees are then reset as a row's check leaves
// them.
class TRowFilterTests {
public:
    TRowFilterTests(THLVLocalExprEvaluator& AEvaluator, THLVBaseTable* ATable, THLVRowValues& ARow,
                    const std::vector<THLVExprToken*>& ATrees)
        : FEvaluator(AEvaluator)
    {
        if (ATrees.empty())
            return;
        for (THLVExprToken* tree : ATrees)
            if (!THLVRowTest::Fits(tree))
                return;
        if (FEvaluator.Context() != nullptr)
            FContext.Assign(*FEvaluator.Context());
        FContext.CurrentTable = ATable;
        FContext.CurrentRowValues = &ARow;
        FContext.OperationType = toVerifyRow;
        FPrevious = FEvaluator.PushContext(FContext);
        FPushed = true;
        FTrees = ATrees;
        for (THLVExprToken* tree : ATrees) {
            FTests.emplace_back();
            FTests.back().Prepare(tree, [this](THLVExprToken* AToken) {
                FEvaluator.Evaluate(AToken);
                return AToken->Value.get();
            });
            if (FTests.back().Empty()) {
                FTests.clear();
                return;
            }
        }
    }
    TRowFilterTests(const TRowFilterTests&) = delete;
    TRowFilterTests& operator=(const TRowFilterTests&) = delete;
    ~TRowFilterTests()
    {
        if (!FPushed)
            return;
        try {
            for (THLVExprToken* tree : FTrees)
                FEvaluator.Reset(tree);
        } catch (...) {
        }
        FEvaluator.PopContext(FPrevious);
    }
    // taUnknown when the filters are to be checked the general way. Once a test cannot tell, the general way serves
    // the rest of the walk: its checks reset the trees, whose values the tests read.
    THLVRowTest::TAnswer Holds(THLVRowValues& ARow)
    {
        if (FTests.empty())
            return THLVRowTest::taUnknown;
        // (The filters are checked in turn, as the general way does: the first that fails decides.)
        for (THLVRowTest& test : FTests)
            switch (test.Holds(ARow)) {
            case THLVRowTest::taFalse: return THLVRowTest::taFalse;
            case THLVRowTest::taUnknown: FTests.clear(); return THLVRowTest::taUnknown;
            case THLVRowTest::taTrue: break;
            }
        return THLVRowTest::taTrue;
    }

private:
    THLVLocalExprEvaluator& FEvaluator;
    THLVEvaluatorContext FContext;
    THLVEvaluatorContext* FPrevious = nullptr;
    bool FPushed = false;
    std::vector<THLVExprToken*> FTrees;
    std::vector<THLVRowTest> FTests;
};

} // namespace

// ---- Navigator ------------------------------------------------------------------------------------------------------

THLVCursorRowsetNavigator::THLVCursorRowsetNavigator(THLVLocalCursor* ACursor, THLVRowsetManager* ARowsetManager)
    : THLVRowsetNavigator(ARowsetManager), FCursor(ACursor)
{
}

bool THLVCursorRowsetNavigator::CheckRange(int32_t ARowNumber, int32_t /*ADirection*/, bool& AAtEnd)
{
    AAtEnd = false;
    if (ARowNumber < 1 || RowStatus() == HLV_ROW_DELETED)
        return false;
    // The row at hand by its values; another one by its number.
    return RowNumber() == ARowNumber ? FCursor->RowVisible(ARowNumber, *this) : FCursor->CheckFilterBitmap(ARowNumber);
}

bool THLVCursorRowsetNavigator::GotoNumber(int32_t ANewNumber, int32_t ADirection, bool& AFoundChanges)
{
    FTargetNumber = ANewNumber;
    FTargetDirection = ADirection;
    const bool found = THLVRowsetNavigator::GotoNumber(ANewNumber, ADirection, AFoundChanges);
    FTargetDirection = 0;
    if (!found || AFoundChanges)
        return false;
    // The position check would accept the row at hand at once, leaving everything as it is, when the row is in
    // use, visible and there are rows (a walk's usual row): it is asked here without its virtual calls.
    const int32_t direction = ADirection == 0 ? 1 : ADirection;
    bool atEnd = false;
    if ((direction <= 1 ? !EoF() : !BoF()) &&
        THLVCursorRowsetNavigator::CheckRange(RowNumber(), direction, atEnd) && FCursor->GetRowCount() > 0)
        return true;
    ValidatePosition(direction, AFoundChanges);
    return !AFoundChanges && RowNumber() != 0;
}

int32_t THLVCursorRowsetNavigator::GetRowCount() { return FCursor->GetRowCount(); }

int32_t THLVCursorRowsetNavigator::GetReadAhead(int32_t /*AStartingRowNumber*/, int32_t /*ADirection*/,
                                                int32_t AMaxReadAhead)
{
    if (FTargetDirection != 1 && FTargetDirection != 2)
        return 1;
    return FCursor->VisibleRowsAhead(FTargetNumber, FTargetDirection, AMaxReadAhead);
}

int32_t THLVLocalCursor::VisibleRowsAhead(int32_t ANumber, int32_t ADirection, int32_t AMax)
{
    if (AMax <= 1)
        return 1;
    // Without filters every row is visible: a walk reads the rows ahead with the one it needs (a scan in the order
    // the rows were stored then misses the cache once per AMax rows, not once per row).
    if (!GetFiltersInEffect())
        return AMax;
    if (FKeyRangeFilter)
        return FilterKeyRangeRowsAhead(ADirection, AMax);
    const int32_t run =
        ADirection == 2 ? FFilterBitmap->PriorBitsSet(ANumber, AMax) : FFilterBitmap->NextBitsSet(ANumber, AMax);
    if (run >= AMax)
        return run;
    // Visible rows with gaps between them: the rows up to the farthest of them within AMax are read in one run when
    // at least a quarter of them are visible. A row left to a read of its own costs a system call, one read in
    // passing only its copy (a filter that keeps every other row would otherwise read its rows one by one).
    int32_t visible = 0;
    int32_t farthest = 0;
    for (int32_t bit = ANumber;;) {
        if (!(ADirection == 2 ? FFilterBitmap->PriorBitSet(bit) : FFilterBitmap->NextBitSet(bit)))
            break;
        const int32_t distance = ADirection == 2 ? ANumber - bit : bit - ANumber;
        if (distance >= AMax)
            break;
        ++visible;
        farthest = distance + 1;
    }
    return farthest > run && visible * 4 >= farthest ? farthest : run;
}

// ---- Filters --------------------------------------------------------------------------------------------------------

THLVLocalFilter::THLVLocalFilter(THLVBaseTable* ATable, const String& AExpression)
    : FExpression(std::make_unique<THLVCursorFilterExpr>(ATable))
{
    FExpression->SetExpression(AExpression);
}

THLVLocalFilter::THLVLocalFilter(THLVExprToken* AQueryTokens) : FQueryTokens(AQueryTokens) {}

THLVLocalFilter::THLVLocalFilter(THLVTokenTree AOwnedTokens) : FOwnedTokens(std::move(AOwnedTokens)) {}

THLVLocalFilter::~THLVLocalFilter() = default;

THLVExprToken* THLVLocalFilter::Tokens() const
{
    if (FQueryTokens != nullptr)
        return FQueryTokens;
    return FOwnedTokens != nullptr ? FOwnedTokens.get() : FExpression->Tokens();
}

// Filters of a join condition already built on this cursor, by the outer values they read: a nested-loop join
// activates its inner filter for every outer row, and outer rows repeat their join keys. Valid while the filter,
// the table and the cursor's other filters stay as they were (any other build of the filters forgets them).
struct THLVLocalCursor::TJoinFilterMemo {
    struct TEntry {
        THLVSparseBitmap Bitmap{false, false};
        int32_t RowCount = 0;
        // What the derived cursor worked out from the rows (KeepFilterBounds).
        std::shared_ptr<void> Bounds;
        // The build's rows in JoinRunRows' form (Run true), taken back with the bitmap.
        bool Run = false;
        std::vector<int32_t> RunRows;
    };
    static constexpr size_t MaxEntries = 256;
    int32_t Handle = 0;
    int32_t UpdateCounter = 0;
    std::map<String, TEntry> Entries;
};

// The table's rows by the whole number or text of one column, for a join filter whose condition (or one term of its
// AND) is that column equal to an outer column: without an index on the column every outer row would walk the whole
// table to find its few rows; keyed once, each outer row finds them by a search. Only rows holding the key can
// satisfy the condition; every filter is still tested on them as on a walked row. Valid while the filter and the
// table stay as they were (forgotten with the join filters' memo). Texts are ordered by the very comparison the
// condition makes (its left side's collation: case and trailing spaces as it treats them), and each row is keyed by
// the place of its text's class of equal texts in that order.
struct THLVLocalCursor::TJoinKeyRows {
    int32_t Handle = 0;
    const THLVExprToken* Condition = nullptr;
    // (Kept for one statement execution too: a rollback takes the update counter back, and later changes could
    // reach the same count with other rows.)
    int32_t UpdateCounter = 0;
    uint64_t Execution = 0;
    // The condition is the column's equality itself: every row of the outer value's run satisfies it (a whole number
    // is its own key; a text's class is made by the very comparison the condition makes), with no test.
    bool Exact = false;
    THLVExprToken* Outer = nullptr; // the outer column's reference
    int32_t Position = -1;          // the keyed column's place in the rows
    bool Refused = false;           // no such column, or a row the keys cannot read: every row is walked
    std::vector<std::pair<int64_t, int32_t>> Rows; // (key, row number), ordered
    bool Text = false;              // a text column: a row's key is its text's place in Texts
    int32_t Collation = 0;          // the comparison's collation (its left side's)
    std::vector<String> Texts;      // one text of each class of equal texts, ordered
    // An ordinal collation: a row's key is the hash of its text as the comparison sees it (HashOrdinalBuffer;
    // Texts stays empty). Texts of one hash may still differ: a row of the outer text's hash is its text's only when
    // the comparison finds the two equal.
    bool Ordinal = false;
    String OuterText; // the outer row's text, kept to check the rows of its hash against
    String RowText;
    // The condition's other terms when each is a whole-number column of the table set equal to an outer column (and
    // the keyed column is a whole number): every such column's stored numbers, by row number, taken by the walk that
    // keys the rows, so that a run's rows are tested on the numbers instead of through the evaluator.
    struct TOtherEquality {
        THLVExprToken* Outer = nullptr;
        int32_t Position = -1;
        std::vector<int64_t> Numbers; // by row number
        std::vector<uint8_t> Known;   // by row number: 0 for NULL (equal to nothing)
        int64_t OuterNumber = 0;      // the current outer row's number
    };
    std::vector<TOtherEquality> Others;
    bool Equalities = false; // Others holds every term but the keyed one
    // The hash of a text.
    int64_t HashText(const String& AText) const
    {
        return static_cast<int64_t>(
            HashOrdinalBuffer(Collation, AText.data(), static_cast<int32_t>(AText.size())));
    }
};

namespace {

// The table's whole-number or text column that the condition or a term of its AND sets equal to an outer column,
// and that equality.
// Whether the term (not an AND) is an equality of a stored column of the table and an outer column, in either
// order: the column and the outer column's reference.
bool ColumnEqualsOuter(THLVExprToken* ATerm, THLVExprToken*& AColumn, THLVExprToken*& AOuter)
{
    if (ATerm->TokenOperator != toEQ || ATerm->PartialLength != 0)
        return false;
    AColumn = ATerm->LeftToken();
    AOuter = ATerm->RightToken();
    if (AColumn != nullptr && AColumn->TokenType == ttLINKEDCOLUMNREF)
        std::swap(AColumn, AOuter);
    return AColumn != nullptr && AOuter != nullptr && AColumn->TokenType == ttCOLUMNREF &&
           AOuter->TokenType == ttLINKEDCOLUMNREF && AColumn->Position >= 0;
}

bool PinnedJoinColumn(THLVExprToken* ACondition, THLVExprToken*& AColumn, THLVExprToken*& AOuter,
                      THLVExprToken*& AEquality)
{
    if (ACondition == nullptr || ACondition->TokenType != ttBINARY)
        return false;
    if (ACondition->TokenOperator == toAND)
        return PinnedJoinColumn(ACondition->LeftToken(), AColumn, AOuter, AEquality) ||
               PinnedJoinColumn(ACondition->RightToken(), AColumn, AOuter, AEquality);
    THLVExprToken* column = nullptr;
    THLVExprToken* outer = nullptr;
    if (!ColumnEqualsOuter(ACondition, column, outer) ||
        !(IsWholeNumberType(column->DataType()) || column->DataType() == HLV_TYPE_CHAR))
        return false;
    AColumn = column;
    AOuter = outer;
    AEquality = ACondition;
    return true;
}

// The terms of an AND of equalities (or the one equality) but AKept, each a whole-number column of the table set
// equal to an outer column, as (column, outer column); false when a term has any other form.
bool OtherWholeNumberEqualities(THLVExprToken* ACondition, const THLVExprToken* AKept,
                                std::vector<std::pair<THLVExprToken*, THLVExprToken*>>& ATerms)
{
    if (ACondition == nullptr || ACondition->TokenType != ttBINARY)
        return false;
    if (ACondition->TokenOperator == toAND)
        return OtherWholeNumberEqualities(ACondition->LeftToken(), AKept, ATerms) &&
               OtherWholeNumberEqualities(ACondition->RightToken(), AKept, ATerms);
    if (ACondition == AKept)
        return true;
    THLVExprToken* column = nullptr;
    THLVExprToken* outer = nullptr;
    if (!ColumnEqualsOuter(ACondition, column, outer) || !IsWholeNumberType(column->DataType()))
        return false;
    ATerms.emplace_back(column, outer);
    return true;
}

// The value an outer column's reference reads now (nullptr: none).
THLVValue* OuterValueOf(THLVExprEvaluator& AEvaluator, THLVExprToken* AOuter)
{
    AEvaluator.Evaluate(AOuter);
    THLVValue* value = AOuter->Value.get();
    if (value != nullptr && typeid(*value) == typeid(THLVColumnReferenceValue))
        value = &static_cast<THLVColumnReferenceValue*>(value)->GetReferencedValue();
    return value;
}

// A whole-number value's number (the value not NULL, of a whole-number type).
int64_t WholeNumberOf(THLVValue& AValue)
{
    const auto type = AValue.DataType();
    return type == HLV_TYPE_SMALLINT  ? AValue.GetDataSmallInt()
           : type == HLV_TYPE_INTEGER ? AValue.GetDataInteger()
                                      : AValue.GetDataLargeInt();
}

} // namespace

// ---- Cursor ---------------------------------------------------------------------------------------------------------

THLVLocalCursor::THLVLocalCursor(THLVTableManager* ATableManager, const String& ACursorName, bool AOpenReadOnly,
                                 bool AOpenExclusive)
    : THLVLocalCursor(ATableManager, ACursorName, AOpenReadOnly, AOpenExclusive, nullptr, true)
{
    FKeepDefinition = false;
}

THLVLocalCursor::THLVLocalCursor(THLVTableManager* ATableManager, const String& ACursorName, bool AOpenReadOnly,
                                 bool AOpenExclusive, std::unique_ptr<THLVCursorDefinition> ADefinition,
                                 bool AMapColumns)
    : THLVCursor(ACursorName, ATableManager->EngineManager()->Settings().CharacterSet(), AOpenReadOnly,
                 AOpenExclusive),
      FTableManager(ATableManager), FFilterBitmap(std::make_unique<THLVSparseBitmap>(false, false)),
      FKeepDefinition(true)
{
    if (ADefinition != nullptr)
        AdoptDefinition(std::move(ADefinition));
    else {
        Columns().Assign(ATableManager->Table()->Columns(), true);
        Columns().BuildColumnLists();
        // The rows of the cursor work their computed columns out from the cursor's own copies of the columns.
        THLVSelectedColumns& computed = Columns().GetComputedColumns();
        for (int32_t i = 0; i < computed.Count(); ++i)
            computed.GetColumn(i)->ComputeExpr()->Compile();
    }
    if (AMapColumns)
        MapDefaultTableColumns();
    FTableManager->CreateNavigators();
    // The navigator of a closed cursor on the table, else a new one.
    THLVRowsetManager* rowsetManager = FTableManager->GetRowsetManager();
    std::unique_ptr<THLVNavigator> spare = FTableManager->TakeSpareNavigator([&](THLVNavigator& ANavigator) {
        auto* navigator = dynamic_cast<THLVCursorRowsetNavigator*>(&ANavigator);
        return navigator != nullptr && navigator->RowsetManager() == rowsetManager;
    });
    if (spare != nullptr) {
        FNavigator.reset(static_cast<THLVCursorRowsetNavigator*>(spare.release()));
        FNavigator->SetCursor(this);
    } else
        FNavigator = std::make_unique<THLVCursorRowsetNavigator>(this, rowsetManager);
    FUpdateCounter = FTableManager->GetUpdateCounter();
}

THLVLocalCursor::~THLVLocalCursor()
{
    try {
        Reset();
    } catch (const std::exception& error) {
        if (THLVLocalSessionManager* session = LocalSessionOf(FTableManager))
            session->LogErrorEvent(error, 184);
    }
    // The copies of the definition go to the next cursor on the table (not those a cache of updates or a join's
    // memo may still refer to).
    if (FKeepDefinition && FReset && FCachedUpdates == nullptr && FJoinMemo == nullptr)
        try {
            FTableManager->KeepSpareDefinition(ReleaseDefinition());
        } catch (...) {
        }
}

THLVBaseTable* THLVLocalCursor::Table() const { return FTableManager->Table(); }

void THLVLocalCursor::JoinTableCursors()
{
    if (FTableCursorMark.Database != nullptr)
        return;
    auto* manager = dynamic_cast<THLVLocalTableManager*>(FTableManager);
    THLVBaseTable* table = FTableManager->Table();
    if (manager == nullptr || manager->LocalDatabase() == nullptr || table == nullptr || table->Temporary())
        return;
    manager->LocalDatabase()->TableCursorOpened(table);
    FTableCursorMark.Database = manager->LocalDatabase();
    FTableCursorMark.Table = table;
}

void THLVLocalCursor::TTableCursorMark::Leave() noexcept
{
    THLVLocalDatabaseManager* database = Database;
    Database = nullptr;
    if (database != nullptr)
        try {
            database->TableCursorClosed(Table);
        } catch (...) {
        }
}

THLVLocalSessionManager* THLVLocalCursor::Session() const
{
    THLVSessionManager* manager = FTableManager->SessionManager();
    if (manager != FSessionSeen) {
        FLocalSession = dynamic_cast<THLVLocalSessionManager*>(manager);
        FSessionSeen = manager;
    }
    THLVLocalSessionManager* session = FLocalSession;
    if (session == nullptr)
        RaiseError(HLV_ERROR_CURSOR, HLV_MSG_CURSOR, {Name(), u"The cursor's table is not open in a local session"});
    return session;
}

bool THLVLocalCursor::Pessimistic() const
{
    return FTableManager->SessionManager()->RowLockProtocol() == rpPessimistic;
}

template <typename TAction>
void THLVLocalCursor::LoggedStep(int32_t AFunctionCode, const TAction& AAction)
{
    try {
        // Every operation under the frame finds the current row read.
        if (FRowPending)
            PlaceRowNow();
        AAction();
    } catch (const std::exception& error) {
        if (THLVLocalSessionManager* session = LocalSessionOf(FTableManager))
            session->LogErrorEvent(error, AFunctionCode);
        throw;
    }
}

void THLVLocalCursor::Logged(int32_t AFunctionCode, const std::function<void()>& AAction)
{
    LoggedStep(AFunctionCode, AAction);
}

void THLVLocalCursor::Frame(int32_t AFunctionCode, bool ACheckChanges, const std::function<void(bool&)>& AStep)
{
    Logged(AFunctionCode, [&] {
        if (ACheckChanges)
            CheckForChanges(false);
        for (;;) {
            bool foundChanges = false;
            AStep(foundChanges);
            if (!foundChanges)
                break;
            CheckForChanges(false);
        }
    });
}

bool THLVLocalCursor::CalcBoF() { return FNavigator == nullptr || FNavigator->BoF(); }
bool THLVLocalCursor::CalcEoF() { return FNavigator == nullptr || FNavigator->EoF(); }

int32_t THLVLocalCursor::GetRowNumber() { return FNavigator != nullptr ? RowsetNavigator().RowNumber() : 0; }

// ---- Rows placed on first use ---------------------------------------------------------------------------------------

void THLVLocalCursor::NotePendingRow()
{
    FTableManager->AddPendingRow(this);
    FPendingNoted = true;
}

void THLVLocalCursor::DropPendingRow()
{
    FRowPending = false;
    if (FPendingNoted) {
        FPendingNoted = false;
        FTableManager->RemovePendingRow(this);
    }
}

void THLVLocalCursor::PlacePendingRow()
{
    FPendingNoted = false;
    PlaceRowNow();
    // A row read straight from the row file (see ReadPendingRow) keeps its bytes as they are now.
    if (FNavigator != nullptr)
        FNavigator->CompleteHeldRow();
}

void THLVLocalCursor::PlaceRowNumber(int32_t ANumber, int32_t ADirection, bool& AFoundChanges)
{
    if (ANumber < 1) {
        FNavigator->SetRow(nullptr);
        return;
    }
    FNavigator->GotoNumber(ANumber, ADirection, AFoundChanges);
}

void THLVLocalCursor::PlaceRowNow()
{
    if (!FRowPending)
        return;
    if (FRowPending == PendingRead) {
        // The row that ReadPendingRow read: the navigator takes its identity (and copies its bytes when its row is
        // asked for), as the read would have left it.
        FRowPending = false;
        FNavigator->TakeHeldIdentity(FPendingNumber, FPendingDirection, FPendingHeld);
        return;
    }
    // As the step would have placed it: a change found while reading repeats the read after the change check, and
    // a failure is logged under the step's code.
    FRowPending = false;
    const int32_t number = FPendingNumber;
    const int32_t direction = FPendingDirection;
    const int32_t functionCode = FPendingFunctionCode;
    bool foundChanges = false;
    try {
        PlaceRowNumber(number, direction, foundChanges);
    } catch (const std::exception&) {
        Logged(functionCode, [] { throw; });
    }
    if (!foundChanges)
        return;
    Logged(functionCode, [&] { CheckForChanges(false); });
    Frame(functionCode, false, [&](bool& AFoundChanges) { PlaceRowNumber(number, direction, AFoundChanges); });
    UpdateBoFEoF();
}

int32_t THLVLocalCursor::GetRowCount() { return VisibleRowCount(); }

int32_t THLVLocalCursor::GetTotalRowCount() { return FTableManager->GetRowsetManager()->RowCount(); }

void THLVLocalCursor::SetRowNumber(int32_t AValue)
{
    Frame(215, false, [&](bool& AFoundChanges) { RowsetNavigator().GotoNumber(AValue, 1, AFoundChanges); });
    UpdateBoFEoF();
    SeekFilteredRow(0);
}

void THLVLocalCursor::First()
{
    Frame(210, true, [&](bool& AFoundChanges) { RowsetNavigator().First(AFoundChanges); });
    UpdateBoFEoF();
    SeekFilteredRow(1);
}

void THLVLocalCursor::Last()
{
    Frame(211, true, [&](bool& AFoundChanges) { RowsetNavigator().Last(AFoundChanges); });
    UpdateBoFEoF();
    SeekFilteredRow(2);
}

void THLVLocalCursor::StepNext()
{
    if (CheckForChanges(false))
        Resynchronize();
    Frame(212, false, [&](bool& AFoundChanges) { RowsetNavigator().Next(AFoundChanges); });
    UpdateBoFEoF();
}

void THLVLocalCursor::StepPrior()
{
    if (CheckForChanges(false))
        Resynchronize();
    Frame(213, false, [&](bool& AFoundChanges) { RowsetNavigator().Prior(AFoundChanges); });
    UpdateBoFEoF();
}

// (Every step of a local cursor ends with its flags updated, which is all that SeekFilteredRow adds without a row
// handler.)
void THLVLocalCursor::Next()
{
    StepNext();
    if (OnFilterRow())
        SeekFilteredRow(1);
}

void THLVLocalCursor::Prior()
{
    StepPrior();
    if (OnFilterRow())
        SeekFilteredRow(2);
}

void THLVLocalCursor::Resynchronize()
{
    for (;;) {
        const int32_t number = GetRowNumber();
        if (number < 1) {
            RowsetNavigator().SetRow(nullptr);
            return;
        }
        bool foundChanges = false;
        RowsetNavigator().GotoNumber(number, 0, foundChanges);
        if (!foundChanges)
            return;
        CheckForChanges(false);
    }
}

bool THLVLocalCursor::CheckForChanges(bool AForce)
{
    if (FStatic)
        return false;
    if (!AForce && !HasChanges())
        return false;
    FUpdateCounter = FTableManager->GetUpdateCounter();
    if (FActiveFilters)
        BuildFilters();
    return true;
}

bool THLVLocalCursor::Refresh()
{
    bool changed = false;
    Logged(180, [&] {
        if (FTableManager->CheckForChanges(true) || HasChanges()) {
            CheckForChanges(true);
            Resynchronize();
            changed = true;
        }
    });
    UpdateBoFEoF();
    SeekFilteredRow(0);
    return changed;
}

// ---- Reading rows ---------------------------------------------------------------------------------------------------

bool THLVLocalCursor::ReadPendingRow(THLVCursorRow& ARow)
{
    // A row whose visibility needs its values (a key range filter) is placed as the step would have placed it.
    const int32_t number = FPendingNumber;
    if (number < 1 || FKeyRangeFilter)
        return false;
    THLVHeldRow held;
    try {
        if (!FNavigator->FindHeldRow(number, FPendingDirection, held))
            return false;
    } catch (const std::exception&) {
        Logged(FPendingFunctionCode, [] { throw; });
    }
    // What the navigator's GotoNumber would accept at once: a row in use, visible, and rows to show.
    if (held.Status == HLV_ROW_DELETED || !CheckFilterBitmap(number) || VisibleRowCount() < 1)
        return false;
    // The row takes the bytes: one copy. The navigator takes the row's identity only when the row is placed (when
    // something uses the navigator, or before the table's rows change: the cursor stays noted for that), and its
    // bytes when it is asked for its row.
    FRowPending = PendingRead;
    FPendingHeld = held;
    if (!FPendingNoted)
        NotePendingRow();
    TakeHeldRow(ARow, number, held);
    return true;
}

void THLVLocalCursor::TakeHeldRow(THLVCursorRow& ARow, int32_t ANumber, const THLVHeldRow& AHeld)
{
    ARow.SetNumber(ANumber);
    ARow.SetStatus(AHeld.Status);
    ARow.SetVersion(AHeld.Version);
    ARow.SetUpdateCounter(AHeld.UpdateCounter);
    ARow.SetInternalCounter(AHeld.InternalCounter);
    ARow.Values().TakeRowBytes(AHeld.Bytes, AHeld.Size);
}

void THLVLocalCursor::ReadCurrentRow(THLVCursorRow& ARow)
{
    if (FRowPending && ReadPendingRow(ARow))
        return;
    THLVRowsetRow* current = FNavigator != nullptr ? RowsetNavigator().Row() : nullptr;
    if (current == nullptr || current->Number() == 0) {
        ARow.Initialize();
        ARow.ClearIdentity();
        return;
    }
    ARow.SetNumber(current->Number());
    ARow.SetStatus(current->Status());
    ARow.SetVersion(current->Version());
    ARow.SetUpdateCounter(current->UpdateCounter());
    ARow.SetInternalCounter(current->InternalCounter());
    ARow.Values().AssignRowValues(RowsetNavigator().RowValues());
}

void THLVLocalCursor::LoadBlob(int32_t ARowVersion, int32_t ABlockNumber, bool ACompressed, THLVMemoryStream& AStream)
{
    Logged(190, [&] { FTableManager->ReadBlobStream(ARowVersion, ABlockNumber, AStream, ACompressed); });
}

void THLVLocalCursor::SaveBlob(int32_t ARowVersion, int32_t& ABlockNumber, THLVMemoryStream& AStream,
                               int32_t ACompressionLevel, int32_t& AStoredSize)
{
    Logged(191, [&] {
        FTableManager->WriteBlobStream(ARowVersion, ABlockNumber, AStream, ACompressionLevel, AStoredSize);
    });
}

void THLVLocalCursor::EvaluateComputedColumn(THLVExprToken* AToken, THLVRowValues& ARowValues, THLVValue& AValue)
{
    FTableManager->EvaluateColumnExpression(ARowValues, AToken, &AValue);
}

std::unique_ptr<THLVCursorRow> THLVLocalCursor::CreateRow(bool ACreateComputedColumns)
{
    return THLVCursor::CreateRow(ACreateComputedColumns || Columns().GetComputedColumns().Count() > 0);
}

void THLVLocalCursor::InitializeRow(THLVCursorRow& ANewRow)
{
    LoggedStep(233, [&] {
        THLVCursor::InitializeRow(ANewRow);
        if (FTableManager->InsertFillsColumns())
            FTableManager->AssignDefaultValues(ANewRow.Values());
    });
}

void THLVLocalCursor::GetCurrentRow(THLVCursorRow& ACurrentRow, bool ALockIt)
{
    if (!ALockIt) {
        ReadCurrentRow(ACurrentRow);
        SeekFilteredRow(0);
        return;
    }
    Logged(234, [&] {
        ReadCurrentRow(ACurrentRow);
        const int32_t lockedNumber = ACurrentRow.Number();
        if (lockedNumber == 0)
            return;
        const int32_t rowID = ACurrentRow.Values().Items(0)->Null() ? 0 : ACurrentRow.Values().Items(0)->AsInteger();
        if (Pessimistic())
            LockRowInternal(ACurrentRow, false);
        else
            FTableManager->Refresh(lockedNumber, ACurrentRow.Version(), ACurrentRow.UpdateCounter(), rowID, true,
                                   false);
        if (CheckForChanges(false))
            Resynchronize();
        ReadCurrentRow(ACurrentRow);
        if (Pessimistic())
            FTableManager->CheckLockVisibility(lockedNumber, ACurrentRow.Number());
    });
    UpdateBoFEoF();
}

// ---- Row locks ------------------------------------------------------------------------------------------------------

void THLVLocalCursor::LockRowInternal(THLVCursorRow& ARow, bool AExplicit)
{
    if (RowLocks().Find(ARow.Number()))
        return;
    const int32_t rowID = ARow.Values().Items(0)->Null() ? 0 : ARow.Values().Items(0)->AsInteger();
    FTableManager->LockAndRefresh(this, ARow.Number(), ARow.Version(), ARow.UpdateCounter(), rowID, false, false,
                                  !AExplicit);
    if (AExplicit)
        RowLocks().Add(this, ARow.Number(), false);
}

void THLVLocalCursor::UnlockRowInternal(THLVCursorRow& ARow, bool AExplicit)
{
    const bool recorded = RowLocks().Find(ARow.Number());
    if (AExplicit && recorded) {
        FTableManager->Unlock(ARow.Number());
        RowLocks().Remove(ARow.Number());
    } else if (!AExplicit && !recorded)
        FTableManager->Unlock(ARow.Number());
}

void THLVLocalCursor::LockRow(THLVCursorRow& ARowToLock, int32_t /*ARetryCount*/, int32_t /*AWaitTime*/)
{
    Logged(230, [&] { LockRowInternal(ARowToLock, true); });
}

void THLVLocalCursor::UnlockRow(THLVCursorRow& ARowToUnlock)
{
    Logged(231, [&] { UnlockRowInternal(ARowToUnlock, true); });
}

void THLVLocalCursor::UnlockAllRows()
{
    Logged(232, [&] {
        int32_t number = 0;
        while (RowLocks().FindNext(number)) {
            struct TForget {
                THLVRowLocks& Locks;
                int32_t Number;
                ~TForget() { Locks.Remove(Number); }
            } forget{RowLocks(), number};
            FTableManager->Unlock(number);
        }
        FTableManager->UnlockAll(this);
    });
}

// ---- Row changes ----------------------------------------------------------------------------------------------------

void THLVLocalCursor::RaiseConstraintError()
{
    throw EHLVException(HLV_ERROR_CURSOR_CONSTRAINED,
                        u"The cursor is constrained and this row violates the current cursor constraint condition(s)");
}

void THLVLocalCursor::CheckConstraint(THLVRowValues& AValues)
{
    if (FConstrained && !CheckRowFilters(AValues, false, FConstraintLayers))
        RaiseConstraintError();
}

bool THLVLocalCursor::Insert(THLVCursorRow& ANewRow)
{
    bool stored = false;
    LoggedStep(235, [&] {
        CheckReadOnly();
        CheckConstraint(ANewRow.Values());
        int32_t number = 0, version = 0, counter = 0;
        const bool behind = HasChanges();
        stored = FTableManager->Insert(ANewRow.Values(), number, version, counter, false);
        if (!stored)
            return;
        TakeInsertedRow(ANewRow, number, version, counter);
        FollowChange(behind, number, 0, ANewRow.Values());
        bool foundChanges = false;
        RowsetNavigator().GotoNumber(number, 0, foundChanges);
        Resynchronize();
    });
    UpdateBoFEoF();
    SeekFilteredRow(0);
    return stored;
}

bool THLVLocalCursor::InsertUnpositioned(THLVCursorRow& ANewRow)
{
    // (A statement inserts its rows through here one call a row: the table manager's Insert is taken apart where it
    // would only make its checks and call InsertRow, that is for a table that is not read-only and has no triggers;
    // any other table takes Insert itself, which checks again and runs the triggers around the change.)
    static const String operation(u"INSERT");
    bool stored = false;
    LoggedStep(235, [&] {
        CheckReadOnly();
        THLVRowValues& values = ANewRow.Values();
        CheckConstraint(values);
        int32_t number = 0, version = 0, counter = 0;
        THLVVirtualTable* table = FTableManager->VirtualTable();
        if (table->ReadOnly() || table->Triggers().Count() > 0)
            stored = FTableManager->Insert(values, number, version, counter, false);
        else {
            FTableManager->CheckPrivilege(HLV_PRIVILEGE_INSERT, operation);
            FTableManager->InsertRow(values, number, version, counter, false);
            stored = true;
        }
        if (!stored)
            return;
        TakeInsertedRow(ANewRow, number, version, counter);
        // The update counter stays behind: the next positioning finds the change and synchronises. The row's filter
        // bit follows it now (nothing to do without a pending row, join memo, filters or frozen rows).
        if (FRowPending || FJoinMemo != nullptr || FActiveFilters || FStatic)
            UpdateFilterRow(number, 0, values);
    });
    return stored;
}

void THLVLocalCursor::TakeInsertedRow(THLVCursorRow& ANewRow, int32_t ANumber, int32_t AVersion, int32_t ACounter)
{
    ANewRow.SetNumber(ANumber);
    ANewRow.SetStatus(0);
    ANewRow.SetVersion(AVersion);
    ANewRow.SetUpdateCounter(ACounter);
}

bool THLVLocalCursor::Update(THLVCursorRow& AExistingRow)
{
    bool changed = false;
    Logged(236, [&] {
        CheckReadOnly();
        CheckConstraint(AExistingRow.Values());
        int32_t counter = AExistingRow.UpdateCounter();
        const bool behind = HasChanges();
        changed = FTableManager->Update(this, AExistingRow.Values(), AExistingRow.Number(), AExistingRow.Version(),
                                        counter);
        if (Pessimistic())
            UnlockRowInternal(AExistingRow, false);
        if (!changed)
            return;
        AExistingRow.SetUpdateCounter(counter);
        FollowChange(behind, AExistingRow.Number(), AExistingRow.Status(), AExistingRow.Values());
        if (FPlacedByNumber)
            THLVLocalCursor::Resynchronize();
        else
            Resynchronize();
    });
    UpdateBoFEoF();
    SeekFilteredRow(0);
    return changed;
}

bool THLVLocalCursor::Delete(THLVCursorRow& AExistingRow)
{
    bool deleted = false;
    Logged(237, [&] {
        CheckReadOnly();
        int32_t counter = AExistingRow.UpdateCounter();
        struct TUnlock {
            THLVLocalCursor& Cursor;
            THLVCursorRow& Row;
            ~TUnlock()
            {
                try {
                    Cursor.UnlockRowInternal(Row, true);
                } catch (...) {
                }
            }
        } unlock{*this, AExistingRow};
        const bool behind = HasChanges();
        deleted = FTableManager->Delete(this, AExistingRow.Values(), AExistingRow.Number(), AExistingRow.Version(),
                                        counter);
        if (!deleted)
            return;
        AExistingRow.SetStatus(HLV_ROW_DELETED);
        AExistingRow.SetUpdateCounter(counter);
        FollowChange(behind, AExistingRow.Number(), HLV_ROW_DELETED, AExistingRow.Values());
        PositionAfterDelete(AExistingRow);
    });
    UpdateBoFEoF();
    SeekFilteredRow(0);
    return deleted;
}

void THLVLocalCursor::PositionAfterDelete(THLVCursorRow& ADeletedRow)
{
    // A static cursor keeps showing the rows a statement deletes through it: the next step leaves the row.
    if (FStatic)
        return;
    // Otherwise the deleted row is no longer a position: the next visible row (else the one before) becomes current.
    bool foundChanges = false;
    RowsetNavigator().GotoNumber(ADeletedRow.Number(), 1, foundChanges);
    if (foundChanges)
        CheckForChanges(false);
}

void THLVLocalCursor::Cancel(THLVCursorRow& AExistingRow)
{
    Logged(238, [&] {
        if (Pessimistic() && AExistingRow.Number() != 0)
            UnlockRowInternal(AExistingRow, false);
        AExistingRow.Values().SetModified(false);
    });
}

void THLVLocalCursor::Flush()
{
    Logged(181, [&] { FTableManager->Flush(); });
}

void THLVLocalCursor::Empty(bool AIgnoreConstraints)
{
    Logged(183, [&] {
        CheckReadOnly();
        // A view's or a query's cursor shows the part of its table that its conditions let through (filters of the
        // query, or beneath the layer the cursor's user works on): emptying would take the rest of the table too.
        for (const std::unique_ptr<THLVLocalFilter>& filter : FFilters)
            if (filter != nullptr && (filter->Query() || filter->Layer < FFilterLayer - 1))
                RaiseError(HLV_ERROR_CURSOR, HLV_MSG_CURSOR,
                           {Name(), FormatText(u"Only a cursor on the whole %s %s can empty it",
                                               {Table()->GetTypeName(), Table()->GetName()})});
        // The rights of EMPTY TABLE: DELETE on the table, and to leave the constraints unchecked an administrator
        // (a table of the session's own is the session's to empty).
        const String text = FormatText(u"EMPTY TABLE %s", {Table()->GetName()});
        FTableManager->CheckReadOnly(text);
        FTableManager->CheckPrivilege(HLV_PRIVILEGE_DELETE, text);
        THLVLocalSessionManager* session = LocalSessionOf(FTableManager);
        if (AIgnoreConstraints && session != nullptr && !session->IsSystemUser() && !Table()->TemporaryForSession())
            session->CheckAdministrator(text);
        // Every file of the table goes at once (rows, index keys, BLOBs); inside a transaction a rollback brings
        // them back. False: the constraint check was stopped and nothing changed.
        if (!FTableManager->Empty(AIgnoreConstraints))
            return;
        CheckForChanges(true);
        Resynchronize();
    });
    UpdateBoFEoF();
    SeekFilteredRow(0);
}

void THLVLocalCursor::BeginUpdate(bool APlacedByNumber)
{
    CheckReadOnly();
    FTableManager->BeginBatchUpdate();
    FPlacedByNumber = APlacedByNumber;
    CheckForChanges(false);
}

void THLVLocalCursor::FlushUpdate() { FTableManager->FlushBatchUpdate(); }

void THLVLocalCursor::EndUpdate()
{
    if (FPlacedByNumber) {
        FPlacedByNumber = false;
        PlacingByNumberEnded();
    }
    FTableManager->EndBatchUpdate();
}

void THLVLocalCursor::AbortUpdate()
{
    if (FPlacedByNumber) {
        FPlacedByNumber = false;
        PlacingByNumberEnded();
    }
    FTableManager->AbortBatchUpdate();
    CheckForChanges(false);
}

// ---- Positioning by values ----------------------------------------------------------------------------------------

void THLVLocalCursor::SetToRowValues(THLVRowValues& AValues)
{
    const int32_t rowID = AValues.Items(0)->Null() ? 0 : AValues.Items(0)->AsInteger();
    First();
    std::unique_ptr<THLVCursorRow> row = CreateRow(false);
    while (!EoF()) {
        ReadCurrentRow(*row);
        if (row->Values().Items(0)->AsInteger() == rowID)
            return;
        StepNext();
    }
}

bool THLVLocalCursor::Locate(THLVMappedCursorColumns& AColumnsToSearch, THLVValues& AColumnValues,
                             int32_t APartialLength, bool ACaseInsensitive)
{
    bool found = false;
    const int32_t start = GetRowNumber();
    Logged(218, [&] {
        CheckForChanges(false);
        std::unique_ptr<THLVCursorRow> row = CreateRow(true);
        bool foundChanges = false;
        RowsetNavigator().First(foundChanges);
        for (;;) {
            if (foundChanges) {
                CheckForChanges(false);
                RowsetNavigator().First(foundChanges);
                continue;
            }
            if (RowsetNavigator().EoF() && RowsetNavigator().Row()->Number() == 0)
                break;
            ReadCurrentRow(*row);
            bool equal = row->Number() != 0;
            for (int32_t i = 0; equal && i < AColumnsToSearch.Count() && i < AColumnValues.Count(); ++i) {
                THLVValue& value = *row->Values().Items(AColumnsToSearch.GetCursorColumn(i)->SourceColumn()->Position());
                const bool last = i == AColumnsToSearch.Count() - 1 || i == AColumnValues.Count() - 1;
                if (value.Null() != AColumnValues.Items(i)->Null())
                    equal = false;
                else if (!value.Null())
                    equal = value.Compare(*AColumnValues.Items(i), last ? APartialLength : 0, ACaseInsensitive,
                                          value.Collation()) == 0;
            }
            if (equal) {
                found = true;
                break;
            }
            if (RowsetNavigator().EoF())
                break;
            RowsetNavigator().Next(foundChanges);
            if (RowsetNavigator().EoF() && !foundChanges)
                break;
        }
        if (!found) {
            // Not found: the cursor stays where it was.
            bool again = false;
            if (start > 0)
                RowsetNavigator().GotoNumber(start, 0, again);
        }
    });
    UpdateBoFEoF();
    SeekFilteredRow(0);
    return found && CurrentRowMatches(AColumnsToSearch, AColumnValues, APartialLength, ACaseInsensitive);
}

void THLVLocalCursor::RaiseLocateError(const String& AMessage)
{
    RaiseError(HLV_ERROR_LOCATE, u"A locate error occurred (%s)", {AMessage});
}

void THLVLocalCursor::RaiseNoActiveIndex(const char16_t* AOperation)
{
    RaiseError(HLV_ERROR_CURSOR, u"An error occurred with the cursor %s (%s)",
               {Name(), FormatText(u"%s needs an active index, and this cursor reads the %s %s in physical order",
                                   {AOperation, Table()->GetTypeName(), Table()->GetName()})});
}

bool THLVLocalCursor::SetToBookmark(THLVKeyValues&) { RaiseNoActiveIndex(u"Positioning on a bookmark"); }
bool THLVLocalCursor::Find(THLVKeyValues&, bool, bool) { RaiseNoActiveIndex(u"Find"); }
void THLVLocalCursor::SetRange(THLVKeyValues&, THLVKeyValues&) { RaiseNoActiveIndex(u"A range"); }
void THLVLocalCursor::CancelRange() { RaiseNoActiveIndex(u"A range"); }
void THLVLocalCursor::SetSequenceRange(int32_t, int32_t) { RaiseNoActiveIndex(u"A sequence range"); }
void THLVLocalCursor::CancelSequenceRange() { RaiseNoActiveIndex(u"A sequence range"); }

// ---- Filters --------------------------------------------------------------------------------------------------------

bool THLVLocalCursor::CheckFilterBitmap(int32_t ARowNumber)
{
    if (!(FStatic || FActiveFilters))
        return true;
    if (!FKeyRangeFilter) [[likely]]
        return FFilterBitmap->BitSet(ARowNumber);
    // Kept out of the common path: the row is read for its key.
    const auto inRange = [this](int32_t ANumber) __attribute__((noinline)) {
        THLVRowsetNavigator& walker = *FTableManager->RowsetNavigator();
        bool foundChanges = false;
        return walker.GotoNumber(ANumber, 0, foundChanges) && !foundChanges && walker.Row()->Number() == ANumber &&
               walker.Row()->Status() != HLV_ROW_DELETED && InFilterKeyRange(walker.RowValues());
    };
    return inRange(ARowNumber);
}

void THLVLocalCursor::EndKeyRangeFilter()
{
    if (!FKeyRangeFilter)
        return;
    FKeyRangeFilter = false;
    DropFilterKeyRange();
}

THLVLocalFilter& THLVLocalCursor::FilterOf(int32_t AFilterHandle, bool AQuery)
{
    if (AFilterHandle < 1 || AFilterHandle > static_cast<int32_t>(FFilters.size()) ||
        FFilters[static_cast<size_t>(AFilterHandle - 1)] == nullptr ||
        FFilters[static_cast<size_t>(AFilterHandle - 1)]->Layer != FFilterLayer - 1 ||
        FFilters[static_cast<size_t>(AFilterHandle - 1)]->Query() != AQuery)
        RaiseFilterError(FormatText(u"The filter handle %s is not valid", {IntegerToStr(AFilterHandle)}));
    return *FFilters[static_cast<size_t>(AFilterHandle - 1)];
}

int32_t THLVLocalCursor::AddFilter(std::unique_ptr<THLVLocalFilter> AFilter)
{
    AFilter->Layer = FFilterLayer - 1;
    FFilters.push_back(std::move(AFilter));
    const auto handle = static_cast<int32_t>(FFilters.size());
    FFilters.back()->SetHandle(handle);
    return handle;
}

bool THLVLocalCursor::CheckRowFilters(THLVRowValues& ARowValues, bool ARowFiltersOnly, int32_t ABelowLayer)
{
    if (!ARowFiltersOnly && ABelowLayer == 0 && !CheckRangeFilters(ARowValues))
        return false;
    THLVLocalSessionManager* session = LocalSessionOf(FTableManager);
    // Unqualified columns (CONTAINS looks up their text index) are the table's.
    THLVLocalExprEvaluator& evaluator = session->Evaluator();
    THLVEvaluatorContext tableContext;
    if (evaluator.Context() != nullptr)
        tableContext.Assign(*evaluator.Context());
    tableContext.CurrentTable = Table();
    struct TPop {
        THLVLocalExprEvaluator& Evaluator;
        THLVEvaluatorContext* Previous;
        ~TPop() { Evaluator.PopContext(Previous); }
    } pop{evaluator, evaluator.PushContext(tableContext)};
    for (const std::unique_ptr<THLVLocalFilter>& filter : FFilters) {
        if (filter == nullptr || !filter->Active || (ARowFiltersOnly && filter->Access != u"ROWS") ||
            (ABelowLayer > 0 && filter->Layer >= ABelowLayer))
            continue;
        THLVContainedValue result(CharacterSet());
        result.SetDataType(HLV_TYPE_BOOLEAN);
        session->Evaluator().EvaluateRowExpression(filter->Tokens(), ARowValues, hlv::toVerifyRow,
                                                   &result);
        if (!Holds(result))
            return false;
    }
    return true;
}

void THLVLocalCursor::BuildFilters()
{
    const TFilterRowVisitor* visitor = std::exchange(FFilterRowVisitor, nullptr);
    // The row a step left pending is read under the filters it was stepped onto with.
    if (FRowPending)
        PlaceRowNow();
    if (!FBuildingJoinFilter)
        ForgetJoinFilters();
    FJoinRunHandle = 0;
    EndKeyRangeFilter();
    FFilterBitmap->ClearBits();
    FFilterRowCount = 0;
    FActiveFilters = false;
    bool conditions = false;
    for (const std::unique_ptr<THLVLocalFilter>& filter : FFilters)
        conditions = conditions || (filter != nullptr && filter->Active);
    const bool ranges = RangeFiltersActive();
    FActiveFilters = conditions || ranges;
    if (!FActiveFilters) {
        FiltersBuilt(false);
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    // A single range on the active index needs no bitmap: the index walks keep inside the range (not while a join
    // filter is built: its memo keeps bitmaps).
    if (!ranges && !FStatic && !FKeyRangeRefused && !FBuildingJoinFilter && UseIndexes) {
        THLVLocalFilter* only = nullptr;
        int32_t active = 0;
        for (const std::unique_ptr<THLVLocalFilter>& filter : FFilters)
            if (filter != nullptr && filter->Active && ++active == 1)
                only = filter.get();
        // (A unique key's search in the answer notes the row it stays on: the build starts before it.)
        FiltersBuilding();
        if (active == 1 && !only->ByRows && AnswerByKeyRange(only->Tokens(), FFilterRowCount, only->Access)) {
            FKeyRangeFilter = true;
            FFilterExecutionTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            FiltersBuilt(true);
            return;
        }
        FFilterRowCount = 0;
    }
    // The filters that indexes answer first; their rows are the candidates of the others.
    THLVRowsetManager& rows = *FTableManager->GetRowsetManager();
    const int32_t bitCount = rows.LastNumber() + 1;
    FFilterBitmap->SetBitCount(bitCount);
    bool candidates = false;
    bool rowsNeeded = false;
    auto indexedBits = std::make_unique<THLVSparseBitmap>(false, false);
    THLVSparseBitmap& indexed = *indexedBits;
    indexed.SetBitCount(bitCount);
    // The rows of the key ranges are the first candidates.
    if (ranges) {
        BuildRangeBitmap(indexed);
        candidates = true;
    }
    FiltersBuilding();
    for (const std::unique_ptr<THLVLocalFilter>& filter : FFilters) {
        if (filter == nullptr || !filter->Active)
            continue;
        bool answered = false;
        if (UseIndexes && !filter->ByRows) {
            THLVExprToken* top = filter->Tokens();
            FNoteIndexKeys = top != nullptr && !(top->TokenType == ttBINARY &&
                                                 (top->TokenOperator == toAND || top->TokenOperator == toOR));
            struct TStopNoting {
                bool& Flag;
                ~TStopNoting() { Flag = false; }
            } stopNoting{FNoteIndexKeys};
            // The first filter's rows are the candidates; a later filter's rows narrow them.
            if (candidates) {
                THLVSparseBitmap bitmap(false, false);
                bitmap.SetBitCount(bitCount);
                answered = IndexBitmap(top, bitmap, filter->Access);
                if (answered)
                    indexed.AndBits(bitmap);
            } else
                answered = IndexBitmap(top, indexed, filter->Access);
        }
        IndexFilterDone(answered);
        if (!answered) {
            filter->Access = u"ROWS";
            rowsNeeded = true;
            if (!candidates)
                indexed.ClearBits();
            continue;
        }
        candidates = true;
    }
    THLVRowsetNavigator& walker = *FTableManager->RowsetNavigator();
    std::vector<THLVExprToken*> rowTrees;
    if (rowsNeeded)
        for (const std::unique_ptr<THLVLocalFilter>& filter : FFilters)
            if (filter != nullptr && filter->Active && filter->Access == u"ROWS")
                rowTrees.push_back(filter->Tokens());
    TRowFilterTests rowTests(LocalSessionOf(FTableManager)->Evaluator(), Table(), walker.RowValues(), rowTrees);
    // (A walk over every row reads forward: runs of rows, not a read for each; the candidates of indexes may lie
    // far apart and are read one by one.)
    bool visiting = false;
    // (True when the row passed.)
    const auto consider = [&](int32_t ANumber, bool AEveryRow) {
        bool foundChanges = false;
        if (!(AEveryRow ? walker.GotoNumberReadingAhead(ANumber, foundChanges)
                        : walker.GotoNumber(ANumber, 0, foundChanges)) ||
            walker.Row()->Number() != ANumber ||
            walker.Row()->Status() == HLV_ROW_DELETED)
            return false;
        const THLVRowTest::TAnswer answer = rowTests.Holds(walker.RowValues());
        if (!(answer == THLVRowTest::taUnknown ? CheckRowFilters(walker.RowValues(), true)
                                               : answer == THLVRowTest::taTrue))
            return false;
        FFilterBitmap->SetBit(ANumber);
        ++FFilterRowCount;
        if (visiting && !(*visitor)(walker.RowValues()))
            visiting = false;
        return true;
    };
    // A join filter's rows are also its run (JoinRunRows) when they are found apart from a walk of every row: the
    // rows of its indexes, or of its column's key.
    const bool run = FBuildingJoinHandle > 0 && !ranges && !FStatic;
    if (candidates && !rowsNeeded) {
        // The indexes answered every filter: their rows are the visible ones (row numbers of the table, all below
        // the bit count), counted leaf by leaf.
        FFilterBitmap.swap(indexedBits);
        FFilterRowCount = FFilterBitmap->TotalBitsSet();
        if (run) {
            FJoinRun.clear();
            for (int32_t number = 0; FFilterBitmap->NextBitSet(number);)
                FJoinRun.push_back(number);
            FJoinRunHandle = FBuildingJoinHandle;
        }
    } else if (candidates) {
        FJoinRun.clear();
        int32_t number = 0;
        while (indexed.NextBitSet(number))
            if (consider(number, false) && run)
                FJoinRun.push_back(number);
        if (run)
            FJoinRunHandle = FBuildingJoinHandle;
    } else if (const std::pair<int64_t, int32_t>*first = nullptr, *last = nullptr;
               visitor == nullptr && JoinKeyCandidates(first, last)) {
        // The key's rows lie together in row-number order: those that pass are the join's run.
        FJoinRun.clear();
        for (; first != last; ++first)
            if (consider(first->second, false))
                FJoinRun.push_back(first->second);
        FJoinRunHandle = FBuildingJoinHandle;
    } else {
        // Every row the walk lets through is the armed visitor's too.
        visiting = visitor != nullptr;
        FFilterRowsVisited = visiting;
        for (int32_t number = 1; number <= rows.LastNumber(); ++number)
            consider(number, true);
    }
    FFilterExecutionTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    FiltersBuilt(conditions);
}

void THLVLocalCursor::FollowChange(bool ABehind, int32_t ARowNumber, uint8_t AStatus, THLVRowValues& AValues)
{
    // Changes of other cursors since this one last looked: the filters are built anew over the rows as they are now
    // (following only this row would leave those changes out for good, the cursor being up to date from here on).
    if (ABehind && !FStatic) {
        CheckForChanges(true);
        return;
    }
    FUpdateCounter = FTableManager->GetUpdateCounter();
    UpdateFilterRow(ARowNumber, AStatus, AValues);
}

void THLVLocalCursor::UpdateFilterRow(int32_t ARowNumber, uint8_t AStatus, THLVRowValues& AValues)
{
    if (FRowPending)
        PlaceRowNow();
    ForgetJoinFilters();
    if (!FActiveFilters && !FStatic)
        return;
    // The rows of a key range follow the index by themselves, but their count does not: from the first change on
    // the filters keep a bitmap (built now, over the rows as they are after the change).
    if (FKeyRangeFilter) {
        FKeyRangeRefused = true;
        BuildFilters();
        return;
    }
    const bool was = FFilterBitmap->BitSet(ARowNumber);
    bool now = false;
    if (AStatus != HLV_ROW_DELETED)
        // Frozen rows keep their place and rows that were not frozen in stay out; else the filters decide.
        now = FStatic ? was : CheckRowFilters(AValues);
    if (was && !now) {
        FFilterBitmap->ClearBit(ARowNumber, false);
        --FFilterRowCount;
    } else if (!was && now) {
        FFilterBitmap->SetBit(ARowNumber);
        ++FFilterRowCount;
    }
}

void THLVLocalCursor::SetStatic(bool AValue)
{
    if (AValue == FStatic)
        return;
    if (FRowPending)
        PlaceRowNow();
    ForgetJoinFilters();
    // Frozen rows need their bitmap.
    if (AValue && FKeyRangeFilter) {
        FKeyRangeRefused = true;
        BuildFilters();
    }
    if (AValue && !FActiveFilters) {
        // Every row visible now is frozen in.
        FFilterBitmap->ClearBits();
        FFilterRowCount = 0;
        THLVRowsetManager& rows = *FTableManager->GetRowsetManager();
        THLVRowsetNavigator& walker = *FTableManager->RowsetNavigator();
        for (int32_t number = 1; number <= rows.LastNumber(); ++number) {
            bool foundChanges = false;
            if (walker.GotoNumber(number, 0, foundChanges) && walker.Row()->Number() == number &&
                walker.Row()->Status() != HLV_ROW_DELETED) {
                FFilterBitmap->SetBit(number);
                ++FFilterRowCount;
            }
        }
    }
    FStatic = AValue;
    if (!FStatic)
        CheckForChanges(true);
}

int32_t THLVLocalCursor::CreateFilter(const String& AFilterExpression, bool ACaseInsensitiveMatch,
                                      bool ANoPartialMatch, bool /*AOptimizationCosts*/)
{
    int32_t handle = 0;
    Logged(222, [&] {
        auto filter = std::make_unique<THLVLocalFilter>(Table(), AFilterExpression);
        try {
            filter->Expression().Compile();
            filter->Expression().Normalize(ACaseInsensitiveMatch, ANoPartialMatch);
        } catch (const EHLVException& error) {
            RaiseFilterError(error.ErrorMsg());
        }
        if (filter->Expression().Tokens() == nullptr)
            RaiseFilterError(u"The filter condition is empty");
        handle = AddFilter(std::move(filter));
    });
    return handle;
}

int32_t THLVLocalCursor::CreateFilter(THLVTokenTree ACondition)
{
    if (ACondition == nullptr)
        RaiseFilterError(u"The filter condition is empty");
    return AddFilter(std::make_unique<THLVLocalFilter>(std::move(ACondition)));
}

THLVLocalFilter* THLVLocalCursor::CreateQueryFilter(THLVExprToken* ATokens, THLVExprToken* ATargetTableToken)
{
    if (ATokens == nullptr)
        RaiseFilterError(u"The filter condition is empty");
    if (ATargetTableToken != nullptr)
        SetupLinkedColumnsOf(ATokens, ATargetTableToken);
    const int32_t handle = AddFilter(std::make_unique<THLVLocalFilter>(ATokens));
    return FFilters[static_cast<size_t>(handle - 1)].get();
}

bool THLVLocalCursor::ActivateQueryFilter(int32_t AFilterHandle, bool /*AWantProgress*/, bool APlace)
{
    // Always evaluated again: the outer rows and parameters it reads may have moved.
    SwitchFilter(224, AFilterHandle, true, true, true, APlace);
    SeekFilteredRow(0);
    return true;
}

void THLVLocalCursor::ActivateJoinFilter(int32_t AFilterHandle)
{
    THLVLocalFilter& filter = FilterOf(AFilterHandle, true);
    String key;
    std::vector<THLVExprToken*> tokens;
    bool keyed = JoinKeyTokens(filter.Tokens(), tokens);
    THLVExprEvaluator& evaluator = Session()->Evaluator();
    for (size_t i = 0; i < tokens.size() && keyed; ++i)
        keyed = AppendJoinKeyValue(evaluator, tokens[i], key);
    if (!keyed) {
        // (Built as any filter, with its rows noted as the join's run.)
        FBuildingJoinHandle = AFilterHandle;
        struct TDone {
            int32_t& Handle;
            ~TDone() { Handle = 0; }
        } done{FBuildingJoinHandle};
        SwitchFilter(224, AFilterHandle, true, true, true, false);
        return;
    }
    if (FJoinMemo != nullptr &&
        (FJoinMemo->Handle != AFilterHandle || FJoinMemo->UpdateCounter != FTableManager->GetUpdateCounter()))
        ForgetJoinFilters();
    if (FJoinMemo != nullptr && filter.Active && FActiveFilters) {
        const auto found = FJoinMemo->Entries.find(key);
        if (found != FJoinMemo->Entries.end()) {
            Logged(224, [&] {
                FFilterBitmap->Assign(found->second.Bitmap);
                FFilterRowCount = found->second.RowCount;
                FJoinRunHandle = found->second.Run ? AFilterHandle : 0;
                if (found->second.Run)
                    FJoinRun = found->second.RunRows;
                FUpdateCounter = FJoinMemo->UpdateCounter;
                if (found->second.Bounds == nullptr || !RestoreFilterBounds(found->second.Bounds.get()))
                    FiltersBuilt(true);
            });
            UpdateBoFEoF();
            return;
        }
    }
    FBuildingJoinFilter = true;
    FBuildingJoinHandle = AFilterHandle;
    struct TDone {
        bool& Flag;
        int32_t& Handle;
        ~TDone()
        {
            Flag = false;
            Handle = 0;
        }
    } done{FBuildingJoinFilter, FBuildingJoinHandle};
    if (FJoinMemo == nullptr || FJoinMemo->Handle != AFilterHandle)
        ForgetJoinFilters();
    try {
        SwitchFilter(224, AFilterHandle, true, true, true, false);
    } catch (...) {
        ForgetJoinFilters();
        throw;
    }
    if (!filter.Active || !FActiveFilters)
        return;
    if (FJoinMemo == nullptr) {
        FJoinMemo = std::make_unique<TJoinFilterMemo>();
        FJoinMemo->Handle = AFilterHandle;
        FJoinMemo->UpdateCounter = FUpdateCounter;
    }
    if (FJoinMemo->Entries.size() >= TJoinFilterMemo::MaxEntries)
        FJoinMemo->Entries.clear();
    TJoinFilterMemo::TEntry& entry = FJoinMemo->Entries[key];
    entry.Bitmap.Assign(*FFilterBitmap);
    entry.RowCount = FFilterRowCount;
    entry.Bounds = KeepFilterBounds();
    entry.Run = FJoinRunHandle == AFilterHandle;
    if (entry.Run)
        entry.RunRows = FJoinRun;
    else
        entry.RunRows.clear();
}

bool THLVLocalCursor::JoinFilterKeyTokens(int32_t AFilterHandle, std::vector<THLVExprToken*>& ATokens,
                                          THLVExprEvaluator*& AEvaluator)
{
    AEvaluator = &Session()->Evaluator();
    ATokens.clear();
    return JoinKeyTokens(FilterOf(AFilterHandle, true).Tokens(), ATokens);
}

bool THLVLocalCursor::JoinKeyTokens(THLVExprToken* AToken, std::vector<THLVExprToken*>& ATokens)
{
    // Only conditions whose rows depend on nothing but the table and the outer values: columns, constants and
    // operators (no function, parameter or subquery).
    if (AToken == nullptr)
        return true;
    switch (AToken->TokenType) {
    case ttCONST:
    case ttCOLUMNREF: break;
    case ttLINKEDCOLUMNREF: ATokens.push_back(AToken); break;
    case ttBINARY:
    case ttUNARY: break;
    default: return false;
    }
    if (!JoinKeyTokens(AToken->LeftToken(), ATokens) || !JoinKeyTokens(AToken->RightToken(), ATokens))
        return false;
    for (int32_t i = 0; i < AToken->NumArguments(); ++i)
        if (!JoinKeyTokens(AToken->Argument(i), ATokens))
            return false;
    return true;
}

bool THLVLocalCursor::AppendJoinKeyValue(THLVExprEvaluator& AEvaluator, THLVExprToken* AToken, String& AKey)
{
    // The key holds each outer value exactly.
    AEvaluator.Evaluate(AToken);
    THLVValue* value = AToken->Value.get();
    if (value == nullptr)
        return false;
    // The outer column's value itself, found once (a reference finds it again at every read).
    if (typeid(*value) == typeid(THLVColumnReferenceValue))
        value = &static_cast<THLVColumnReferenceValue*>(value)->GetReferencedValue();
    if (value->Null()) {
        AKey += u"N;";
        return true;
    }
    const auto type = value->DataType();
    if (type == HLV_TYPE_SMALLINT || type == HLV_TYPE_INTEGER || type == HLV_TYPE_BIGINT) {
        // A whole number is '#', its type and its 64 bits as four code units (a fixed length, and no text made for
        // every outer row).
        const auto number = static_cast<uint64_t>(type == HLV_TYPE_SMALLINT  ? value->GetDataSmallInt()
                                                  : type == HLV_TYPE_INTEGER ? value->GetDataInteger()
                                                                             : value->GetDataLargeInt());
        AKey += u'#';
        AKey += static_cast<char16_t>(type);
        for (int32_t shift = 0; shift < 64; shift += 16)
            AKey += static_cast<char16_t>((number >> shift) & 0xFFFF);
        return true;
    }
    if (type != HLV_TYPE_CHAR && type != HLV_TYPE_BOOLEAN && type != HLV_TYPE_DATE)
        return false;
    const String text = value->AsString();
    AKey += IntegerToStr(value->DataType()) + u":" + IntegerToStr(static_cast<int32_t>(text.size())) + u":" + text +
            u";";
    return true;
}

void THLVLocalCursor::ForgetJoinFilters()
{
    FJoinMemo.reset();
    FJoinKeyRows.reset();
    FJoinRunHandle = 0;
}

bool THLVLocalCursor::WalkStoredColumn(int32_t APosition,
                                       const std::function<bool(THLVStaticRowValue&, int32_t)>& AEach)
{
    int32_t next = 1;
    return WalkStoredColumnFrom(APosition, next, [&AEach](THLVStaticRowValue& AValue, int32_t ANumber) {
        return AEach(AValue, ANumber) ? TColumnStep::Next : TColumnStep::Refuse;
    });
}

bool THLVLocalCursor::WalkStoredColumnFrom(int32_t APosition, int32_t& ANext,
                                           const std::function<TColumnStep(THLVStaticRowValue&, int32_t)>& AEach)
{
    THLVRowsetManager& rows = *FTableManager->GetRowsetManager();
    THLVRowsetNavigator& walker = *FTableManager->RowsetNavigator();
    while (ANext <= rows.LastNumber()) {
        const int32_t number = ANext;
        bool changes = false;
        const bool placed = walker.GotoNumberReadingAhead(number, changes);
        if (changes)
            return false;
        if (!placed || walker.Row()->Number() != number || walker.Row()->Status() == HLV_ROW_DELETED) {
            ANext = number + 1;
            continue;
        }
        THLVRowValues& values = walker.RowValues();
        THLVValue* value = APosition < values.Count() ? values.Items(APosition) : nullptr;
        if (value == nullptr || typeid(*value) != typeid(THLVStaticRowValue))
            return false;
        auto& stored = static_cast<THLVStaticRowValue&>(*value);
        if (stored.Column()->Computed())
            return false;
        // (ANext passes the row before AEach sees it: a walk resumed after AEach stopped, or raised, starts after it.)
        ANext = number + 1;
        const TColumnStep step = AEach(stored, number);
        if (step == TColumnStep::Refuse)
            return false;
        if (step == TColumnStep::Stop)
            break;
    }
    return true;
}

bool THLVLocalCursor::AddWholeNumberRow(THLVStaticRowValue& AValue, int32_t ANumber,
                                        std::vector<std::pair<int64_t, int32_t>>& ARows)
{
    if (!IsWholeNumberType(AValue.DataType()))
        return false;
    int64_t key = 0;
    if (AValue.ReadWholeNumber(key))
        ARows.emplace_back(key, ANumber);
    return true;
}

bool THLVLocalCursor::JoinKeyCandidates(const std::pair<int64_t, int32_t>*& AFirst,
                                        const std::pair<int64_t, int32_t>*& ALast)
{
    if (!FBuildingJoinFilter || FStatic || RangeFiltersActive() || FBuildingJoinHandle < 1 ||
        FBuildingJoinHandle > static_cast<int32_t>(FFilters.size()))
        return false;
    THLVLocalFilter* filter = FFilters[static_cast<size_t>(FBuildingJoinHandle - 1)].get();
    if (filter == nullptr || !filter->Active || filter->Access != u"ROWS")
        return false;
    const int32_t counter = FTableManager->GetUpdateCounter();
    const uint64_t execution = Session()->Evaluator().StatementExecution();
    if (FJoinKeyRows != nullptr &&
        (FJoinKeyRows->Handle != FBuildingJoinHandle || FJoinKeyRows->Condition != filter->Tokens() ||
         FJoinKeyRows->UpdateCounter != counter || FJoinKeyRows->Execution != execution))
        FJoinKeyRows.reset();
    if (FJoinKeyRows == nullptr) {
        auto keyed = std::make_unique<TJoinKeyRows>();
        keyed->Handle = FBuildingJoinHandle;
        keyed->Condition = filter->Tokens();
        keyed->UpdateCounter = counter;
        keyed->Execution = execution;
        THLVExprToken* column = nullptr;
        THLVExprToken* equality = nullptr;
        keyed->Refused = !PinnedJoinColumn(filter->Tokens(), column, keyed->Outer, equality);
        keyed->Text = !keyed->Refused && column->DataType() == HLV_TYPE_CHAR;
        keyed->Exact = !keyed->Refused && equality == filter->Tokens();
        if (!keyed->Refused)
            keyed->Position = column->Position;
        if (!keyed->Refused && !keyed->Text && !keyed->Exact) {
            std::vector<std::pair<THLVExprToken*, THLVExprToken*>> terms;
            keyed->Equalities = OtherWholeNumberEqualities(filter->Tokens(), equality, terms);
            for (size_t i = 0; i < terms.size() && keyed->Equalities; ++i) {
                TJoinKeyRows::TOtherEquality& other = keyed->Others.emplace_back();
                other.Position = terms[i].first->Position;
                other.Outer = terms[i].second;
                const auto size = static_cast<size_t>(FTableManager->GetRowsetManager()->LastNumber()) + 1;
                other.Numbers.assign(size, 0);
                other.Known.assign(size, 0);
            }
        }
        THLVRowValues* rowValues = &FTableManager->RowsetNavigator()->RowValues();
        if (keyed->Text)
            keyed->Collation = equality->LeftToken()->Collation;
        keyed->Ordinal = keyed->Text && OrdinalLocale(keyed->Collation);
        std::vector<std::pair<String, int32_t>> texts;
        // Every row that is not deleted, by its column's stored number or text (a NULL never equals the outer
        // value).
        if (!keyed->Refused)
            keyed->Refused = !WalkStoredColumn(column->Position, [&](THLVStaticRowValue& AValue, int32_t ANumber) {
                if (!keyed->Text) {
                    // The other terms' stored numbers of the row (a column not stored as a whole number in the row,
                    // such as a computed one, leaves the terms to the evaluator).
                    for (size_t i = 0; i < keyed->Others.size() && keyed->Equalities; ++i) {
                        TJoinKeyRows::TOtherEquality& other = keyed->Others[i];
                        THLVValue* value =
                            other.Position < rowValues->Count() ? rowValues->Items(other.Position) : nullptr;
                        keyed->Equalities = value != nullptr && typeid(*value) == typeid(THLVStaticRowValue) &&
                                            IsWholeNumberType(value->DataType()) &&
                                            !static_cast<THLVStaticRowValue*>(value)->Column()->Computed() &&
                                            static_cast<size_t>(ANumber) < other.Numbers.size();
                        int64_t number = 0;
                        if (keyed->Equalities && static_cast<THLVStaticRowValue*>(value)->ReadWholeNumber(number)) {
                            other.Numbers[static_cast<size_t>(ANumber)] = number;
                            other.Known[static_cast<size_t>(ANumber)] = 1;
                        }
                    }
                    return AddWholeNumberRow(AValue, ANumber, keyed->Rows);
                }
                // Text in Unicode: the condition then compares by CompareTextLocale whatever the outer text's
                // character set (8-bit texts on both sides would compare by their code page instead).
                if (AValue.DataType() != HLV_TYPE_CHAR || AValue.CharacterSet() != HLV_CHARSET_UNICODE)
                    return false;
                if (AValue.Null())
                    return true;
                if (!keyed->Ordinal) {
                    texts.emplace_back(AValue.AsString(), ANumber);
                    return true;
                }
                // An ordinal comparison: the row keyed by its text's hash (no text kept).
                AValue.GetDataString(keyed->RowText);
                keyed->Rows.emplace_back(keyed->HashText(keyed->RowText), ANumber);
                return true;
            });
        if (!keyed->Refused && keyed->Text && !keyed->Ordinal) {
            // Texts in the comparison's order; equal texts (by the comparison, not their spelling) share a key.
            const int32_t collation = keyed->Collation;
            std::sort(texts.begin(), texts.end(), [collation](const auto& A, const auto& B) {
                return CompareTextLocale(collation, A.first, B.first, false, 0) < 0;
            });
            keyed->Rows.reserve(texts.size());
            for (auto& [text, number] : texts) {
                if (keyed->Texts.empty() || CompareTextLocale(collation, keyed->Texts.back(), text, false, 0) != 0)
                    keyed->Texts.push_back(std::move(text));
                keyed->Rows.emplace_back(static_cast<int64_t>(keyed->Texts.size()) - 1, number);
            }
        }
        if (keyed->Refused) {
            keyed->Rows = {};
            keyed->Texts = {};
        }
        if (keyed->Refused || !keyed->Equalities) {
            keyed->Equalities = false;
            keyed->Others = {};
        }
        std::sort(keyed->Rows.begin(), keyed->Rows.end());
        FJoinKeyRows = std::move(keyed);
    }
    return KeyedJoinRun(AFirst, ALast);
}

bool THLVLocalCursor::KeyedJoinRun(const std::pair<int64_t, int32_t>*& AFirst,
                                   const std::pair<int64_t, int32_t>*& ALast)
{
    if (FJoinKeyRows->Refused)
        return false;
    // The outer value as the condition reads it: a NULL equals nothing; a value other than a whole number compares
    // by other rules, which the walk applies.
    THLVValue* value = OuterValueOf(Session()->Evaluator(), FJoinKeyRows->Outer);
    if (value == nullptr)
        return false;
    const std::vector<std::pair<int64_t, int32_t>>& keyed = FJoinKeyRows->Rows;
    if (value->Null()) {
        AFirst = ALast = keyed.data();
        return true;
    }
    const auto type = value->DataType();
    int64_t key = 0;
    if (FJoinKeyRows->Text) {
        // The class of texts equal to the outer text, as the condition compares them; none: no row.
        if (type != HLV_TYPE_CHAR)
            return false;
        const String outerText = value->AsString();
        const int32_t collation = FJoinKeyRows->Collation;
        if (FJoinKeyRows->Ordinal) {
            FJoinKeyRows->OuterText = outerText;
            key = FJoinKeyRows->HashText(outerText);
        } else {
            const std::vector<String>& texts = FJoinKeyRows->Texts;
            const auto found = std::lower_bound(texts.begin(), texts.end(), outerText,
                                                [collation](const String& A, const String& B) {
                                                    return CompareTextLocale(collation, A, B, false, 0) < 0;
                                                });
            if (found == texts.end() || CompareTextLocale(collation, *found, outerText, false, 0) != 0) {
                AFirst = ALast = keyed.data();
                return true;
            }
            key = found - texts.begin();
        }
    } else if (!IsWholeNumberType(type))
        return false;
    else
        key = WholeNumberOf(*value);
    struct TByKey {
        bool operator()(const std::pair<int64_t, int32_t>& ARow, int64_t AKey) const { return ARow.first < AKey; }
        bool operator()(int64_t AKey, const std::pair<int64_t, int32_t>& ARow) const { return AKey < ARow.first; }
    };
    const auto [lower, upper] = std::equal_range(keyed.begin(), keyed.end(), key, TByKey{});
    AFirst = keyed.data() + (lower - keyed.begin());
    ALast = keyed.data() + (upper - keyed.begin());
    return true;
}

bool THLVLocalCursor::FindJoinRun(int32_t AFilterHandle, std::vector<int32_t>& ARows)
{
    TJoinKeyRows* keyed = FJoinKeyRows.get();
    if (keyed == nullptr || keyed->Refused || keyed->Handle != AFilterHandle)
        return FindRangeJoinRun(AFilterHandle, ARows);
    if (FStatic || FBuildingJoinFilter || AFilterHandle < 1 || AFilterHandle > static_cast<int32_t>(FFilters.size()))
        return false;
    THLVLocalFilter* filter = FFilters[static_cast<size_t>(AFilterHandle - 1)].get();
    if (filter == nullptr || !filter->Active || filter->Access != u"ROWS" || keyed->Condition != filter->Tokens() ||
        keyed->UpdateCounter != FTableManager->GetUpdateCounter() ||
        keyed->Execution != Session()->Evaluator().StatementExecution())
        return false;
    for (size_t i = 0; i < FFilters.size(); ++i)
        if (FFilters[i] != nullptr && FFilters[i]->Active && static_cast<int32_t>(i) + 1 != AFilterHandle)
            return false;
    const std::pair<int64_t, int32_t>* first = nullptr;
    const std::pair<int64_t, int32_t>* last = nullptr;
    if (RangeFiltersActive() || !KeyedJoinRun(first, last))
        return false;
    ARows.clear();
    if (keyed->Exact && !keyed->Ordinal) {
        for (; first != last; ++first)
            ARows.push_back(first->second);
        return true;
    }
    // The other equalities against the outer row's numbers: a NULL there equals no row; a value of another type
    // compares by the evaluator's rules.
    bool compared = keyed->Equalities;
    for (size_t i = 0; i < keyed->Others.size() && compared; ++i) {
        TJoinKeyRows::TOtherEquality& other = keyed->Others[i];
        THLVValue* value = OuterValueOf(Session()->Evaluator(), other.Outer);
        if (value != nullptr && value->Null())
            return true;
        compared = value != nullptr && IsWholeNumberType(value->DataType());
        if (compared)
            other.OuterNumber = WholeNumberOf(*value);
    }
    if (compared) {
        for (; first != last; ++first) {
            const auto number = static_cast<size_t>(first->second);
            bool holds = true;
            for (size_t i = 0; i < keyed->Others.size() && holds; ++i) {
                const TJoinKeyRows::TOtherEquality& other = keyed->Others[i];
                holds = other.Known[number] != 0 && other.Numbers[number] == other.OuterNumber;
            }
            if (holds)
                ARows.push_back(first->second);
        }
        return true;
    }
    // A text's rows are those of its hash: each row's own text is compared with the outer one (the condition's only test when it is
    // the equality itself); the other terms of a condition are tested on each row as the build tests them.
    THLVRowsetNavigator& walker = *FTableManager->RowsetNavigator();
    for (; first != last; ++first) {
        bool changes = false;
        const bool placed = walker.GotoNumber(first->second, 0, changes);
        if (changes)
            return false;
        if (!placed || walker.Row()->Number() != first->second || walker.Row()->Status() == HLV_ROW_DELETED)
            continue;
        THLVRowValues& values = walker.RowValues();
        bool holds = false;
        if (keyed->Exact) {
            values.Items(keyed->Position)->GetDataString(keyed->RowText);
            holds = CompareTextLocale(keyed->Collation, keyed->RowText, keyed->OuterText, false, 0) == 0;
        } else
            holds = CheckRowFilters(values, true);
        if (holds)
            ARows.push_back(first->second);
    }
    return true;
}

void THLVLocalCursor::DeactivateQueryFilter(int32_t AFilterHandle)
{
    SwitchFilter(225, AFilterHandle, true, false, false);
    SeekFilteredRow(0);
}

void THLVLocalCursor::DropQueryFilter(int32_t AFilterHandle)
{
    RemoveFilter(AFilterHandle, true);
    SeekFilteredRow(0);
}

void THLVLocalCursor::DropFilter(int32_t AFilterHandle) { RemoveFilter(AFilterHandle, false); }

bool THLVLocalCursor::HoldsQueryFilter(int32_t AFilterHandle, const THLVExprToken* ATokens) const
{
    if (AFilterHandle < 1 || AFilterHandle > static_cast<int32_t>(FFilters.size()))
        return false;
    const THLVLocalFilter* filter = FFilters[static_cast<size_t>(AFilterHandle - 1)].get();
    return filter != nullptr && filter->Query() && filter->Layer == FFilterLayer - 1 && filter->Tokens() == ATokens;
}

void THLVLocalCursor::FreezeQueryFilters(const std::vector<int32_t>& AFilterHandles)
{
    Logged(224, [&] {
        for (int32_t handle : AFilterHandles)
            FilterOf(handle, true).Active = true;
        // The build sees the table as it is now, frozen or not before; frozen rows need their bitmap (no answer by
        // a key range, which SetStatic would replace by a bitmap built again).
        FStatic = false;
        FKeyRangeRefused = true;
        try {
            BuildFilters();
        } catch (...) {
            for (int32_t handle : AFilterHandles)
                FilterOf(handle, true).Active = false;
            FKeyRangeRefused = false;
            BuildFilters();
            throw;
        }
        FUpdateCounter = FTableManager->GetUpdateCounter();
    });
    SetStatic(true);
    UpdateBoFEoF();
}

void THLVLocalCursor::ThawQueryFilters(const std::vector<int32_t>& AFilterHandles)
{
    Logged(225, [&] {
        if (FRowPending)
            PlaceRowNow();
        for (int32_t handle : AFilterHandles)
            FilterOf(handle, true).Active = false;
        FKeyRangeRefused = false;
        ForgetJoinFilters();
        FStatic = false;
        // The filters still on (none for a plain statement's target) over the rows as they are now.
        CheckForChanges(true);
    });
    UpdateBoFEoF();
}

void THLVLocalCursor::RemoveFilter(int32_t AFilterHandle, bool AQuery)
{
    Logged(223, [&] {
        THLVLocalFilter& filter = FilterOf(AFilterHandle, AQuery);
        // A query's tree goes back to the query as it came.
        if (AQuery)
            SetupLinkedColumnsOf(filter.Tokens(), nullptr);
        const bool wasActive = filter.Active;
        FFilters[static_cast<size_t>(AFilterHandle - 1)].reset();
        ForgetJoinFilters();
        // The free slots at the end go (the others' handles are their positions): a statement that makes and drops
        // its filters at every execution would otherwise leave the list, and every walk of it, growing.
        while (!FFilters.empty() && FFilters.back() == nullptr)
            FFilters.pop_back();
        FKeyRangeRefused = false;
        if (wasActive) {
            BuildFilters();
            Resynchronize();
        }
    });
    UpdateBoFEoF();
}

void THLVLocalCursor::SwitchFilter(int32_t AFunctionCode, int32_t AFilterHandle, bool AQuery, bool AActive,
                                   bool AForce, bool AResynchronize)
{
    Logged(AFunctionCode, [&] {
        THLVLocalFilter& filter = FilterOf(AFilterHandle, AQuery);
        if (filter.Active == AActive && !AForce)
            return;
        filter.Active = AActive;
        FKeyRangeRefused = false;
        try {
            BuildFilters();
        } catch (...) {
            // A filter that cannot be evaluated stays off.
            if (AActive) {
                filter.Active = false;
                BuildFilters();
            }
            throw;
        }
        if (AActive)
            FUpdateCounter = FTableManager->GetUpdateCounter();
        if (AResynchronize)
            Resynchronize();
    });
    UpdateBoFEoF();
}

void THLVLocalCursor::ActivateFilter(int32_t AFilterHandle) { SwitchFilter(224, AFilterHandle, false, true, false); }

void THLVLocalCursor::DeactivateFilter(int32_t AFilterHandle)
{
    SwitchFilter(225, AFilterHandle, false, false, false);
}

// ---- A query's result cursor used again -----------------------------------------------------------------------------

bool THLVLocalCursor::StandsAsQueryLeft(int32_t AFilterCount)
{
    if (FReset || FResetting || FStatic || FConstrained || FConstraintLayers != 0 || FFilterLayer != 2 || !UseIndexes ||
        FCachedUpdates != nullptr || FJoinMemo != nullptr || FBuildingJoinFilter || OnFilterRow() ||
        FilterRow() != nullptr || RowsToRead() != 1 || FNavigator == nullptr ||
        FNavigator->RowsetManager() != FTableManager->GetRowsetManager() ||
        FFilters.size() != static_cast<size_t>(AFilterCount) || RowLocks().Count() != 0)
        return false;
    return std::all_of(FFilters.begin(), FFilters.end(), [](const std::unique_ptr<THLVLocalFilter>& AFilter) {
        return AFilter != nullptr && AFilter->Active && AFilter->Layer == 0 && AFilter->Owned() && !AFilter->ByRows;
    });
}

void THLVLocalCursor::Rest()
{
    DropPendingRow();
    // (Locks of the table's rows that name the cursor as their owner, as its close releases them.)
    FTableManager->UnlockAll(this);
    if (FNavigator != nullptr)
        FNavigator->SetRow(nullptr);
}

THLVExprToken* THLVLocalCursor::OwnedCondition(int32_t AFilterHandle) const
{
    if (AFilterHandle < 1 || AFilterHandle > static_cast<int32_t>(FFilters.size()))
        return nullptr;
    const std::unique_ptr<THLVLocalFilter>& filter = FFilters[static_cast<size_t>(AFilterHandle - 1)];
    return filter != nullptr && filter->Owned() ? filter->Tokens() : nullptr;
}

void THLVLocalCursor::RebuildFilters()
{
    Logged(224, [&] {
        FKeyRangeRefused = false;
        BuildFilters();
        FUpdateCounter = FTableManager->GetUpdateCounter();
        Resynchronize();
    });
    UpdateBoFEoF();
}

// ---- Life cycle -----------------------------------------------------------------------------------------------------

void THLVLocalCursor::KeepNavigator()
{
    DropPendingRow();
    // Only a navigator of the table's current row file is of use (a closed table has none).
    if (FNavigator != nullptr && FNavigator->RowsetManager() == FTableManager->GetRowsetManager())
        try {
            FNavigator->SetCursor(nullptr);
            FNavigator->SetRow(nullptr);
            FNavigator->SetBoF(false);
            FNavigator->SetEoF(false);
            FTableManager->KeepSpareNavigator(std::move(FNavigator));
        } catch (...) {
        }
    FNavigator.reset();
}

void THLVLocalCursor::Reset()
{
    if (FReset || FResetting)
        return;
    FResetting = true;
    // Nothing reads the row of a cursor that closes.
    DropPendingRow();
    struct TDone {
        THLVLocalCursor& Cursor;
        ~TDone()
        {
            Cursor.FReset = true;
            Cursor.FResetting = false;
        }
    } done{*this};
    struct TFree {
        THLVLocalCursor& Cursor;
        ~TFree()
        {
            Cursor.FFilters.clear();
            Cursor.FJoinRunHandle = 0;
            Cursor.EndKeyRangeFilter();
            Cursor.FFilterBitmap->ClearBits();
            Cursor.FFilterRowCount = 0;
            Cursor.FActiveFilters = false;
            Cursor.KeepNavigator();
        }
    } free{*this};
    UnlockAllRows();
}

} // namespace hlv
