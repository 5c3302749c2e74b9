// Catalog constraints enforced by the table manager: primary and unique keys with their own error messages, foreign
// keys to another open table and to the table itself (missing keys, referred keys, NULL parts, tables under
// alteration), the lock on a referenced row, check constraints, and the check of every stored row.
#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/storage/hlvindexnav.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

using namespace hlv;
using namespace hlvtest;

namespace {

THLVIndex* AddIndex(THLVBaseTable& ATable, const String& AName, int32_t AType, int32_t APosition)
{
    auto* index = new THLVIndex();
    index->SetName(AName);
    index->SetID(ATable.Indexes().Count() + 1);
    index->SetIndexType(AType);
    ATable.Indexes().Add(index);
    auto* column = new THLVIndexColumn();
    index->IndexColumns().Add(column);
    column->SetSourceColumn(ATable.Columns().GetColumn(APosition));
    return index;
}

// A one-column constraint; key and foreign-key constraints get their enforcing index of the given type.
THLVConstraint* AddConstraint(THLVBaseTable& ATable, const String& AName, int32_t AType, int32_t APosition,
                              int32_t AIndexType = -1)
{
    auto* constraint = new THLVConstraint();
    constraint->SetName(AName);
    constraint->SetID(ATable.Constraints().Count() + 1);
    constraint->SetConstraintType(AType);
    ATable.Constraints().Add(constraint);
    if (constraint->ConstraintColumns() != nullptr) {
        auto* column = new THLVConstraintColumn();
        constraint->ConstraintColumns()->Add(column);
        column->SetColumn(ATable.Columns().GetColumn(APosition));
    }
    if (AIndexType >= 0)
        constraint->SetEnforcingIndex(AddIndex(ATable, AName, AIndexType, APosition));
    return constraint;
}

void AddForeignKey(THLVConstraint& AForeignKey, THLVBaseTable& ATarget, THLVConstraint& ATargetKey)
{
    AForeignKey.SetTargetTable(&ATarget);
    AForeignKey.SetTargetTableConstraint(&ATargetKey);
    ATargetKey.AddSourceConstraint(&AForeignKey);
}

// "Parts": __RowID, Code INTEGER NOT NULL (primary key PartsKey), Name VARCHAR(12) (unique PartsName, with its own
// error). "Orders": __RowID, Number INTEGER NOT NULL (primary key OrdersKey), Part INTEGER (foreign key OrderPart
// to Parts), Parent INTEGER (foreign key OrderParent to Orders itself), Amount INTEGER (check PositiveAmount).
struct TSchema {
    std::unique_ptr<THLVBaseTable> Parts = std::make_unique<THLVBaseTable>();
    std::unique_ptr<THLVBaseTable> Orders = std::make_unique<THLVBaseTable>();

    TSchema()
    {
        Setup(*Parts, u"Parts", {u"Code", u"Name"});
        Parts->Columns().GetColumn(2)->SetDataType(HLV_TYPE_CHAR);
        Parts->Columns().GetColumn(2)->SetLength(12);
        Parts->LayOutRows();
        THLVConstraint* partsKey = AddConstraint(*Parts, u"PartsKey", HLV_CONSTRAINT_PRIMARY_KEY, 1,
                                                 HLV_INDEX_PRIMARY_KEY);
        THLVConstraint* names = AddConstraint(*Parts, u"PartsName", HLV_CONSTRAINT_UNIQUE, 2, HLV_INDEX_UNIQUE);
        names->SetErrorCode(20001);
        names->SetErrorMessage(u"Part names are unique");

        Setup(*Orders, u"Orders", {u"Number", u"Part", u"Parent", u"Amount"});
        Orders->LayOutRows();
        THLVConstraint* ordersKey = AddConstraint(*Orders, u"OrdersKey", HLV_CONSTRAINT_PRIMARY_KEY, 1,
                                                  HLV_INDEX_PRIMARY_KEY);
        AddForeignKey(*AddConstraint(*Orders, u"OrderPart", HLV_CONSTRAINT_FOREIGN_KEY, 2, HLV_INDEX_FOREIGN_KEY),
                      *Parts, *partsKey);
        AddForeignKey(*AddConstraint(*Orders, u"OrderParent", HLV_CONSTRAINT_FOREIGN_KEY, 3, HLV_INDEX_FOREIGN_KEY),
                      *Orders, *ordersKey);
        AddConstraint(*Orders, u"PositiveAmount", HLV_CONSTRAINT_CHECK, 4);
    }

    static void Setup(THLVBaseTable& ATable, const String& AName, std::initializer_list<const char16_t*> AColumns)
    {
        ATable.SetName(AName);
        ATable.SetInternalName(AName);
        ATable.Columns().SetCatalogCharacterSet(HLV_CHARSET_UNICODE);
        AddRowIDColumn(ATable.Columns());
        for (const char16_t* name : AColumns)
            AddColumn(ATable.Columns(), name, HLV_TYPE_INTEGER);
        ATable.Columns().GetColumn(1)->SetRequired(true);
        ATable.SetIndexPageSize(512);
        ATable.SetCheckSum(0x5EED5EED);
    }
};

// Checks "Amount >= 0" (NULL when Amount is NULL).
class TKeysManager : public TTestTableManager {
public:
    using TTestTableManager::TTestTableManager;
    void EvaluateCheckExpression(THLVRowValues& ARowValues, THLVConstraint* /*AConstraint*/,
                                 THLVValue& AResult) override
    {
        THLVValue& amount = *ARowValues.Items(4);
        if (!amount.Null())
            AResult.SetAsBoolean(amount.AsInteger() >= 0);
    }
};

// One open table with row values for changes; every column but the row ID is an Integer except Parts.Name.
struct TOpen {
    TOpen(TTableEnvironment& AEnvironment, THLVBaseTable& ATable)
    {
        AEnvironment.Engine.Settings().SetCharacterSet(HLV_CHARSET_UNICODE);
        Manager = std::make_unique<TKeysManager>(AEnvironment.Database.get(), &ATable);
        Manager->CreateFileManagers();
        Manager->CreateAndOpenFiles();
        Manager->CreateNavigators();
        Row = Manager->GetRowsetManager()->CreateNewRow();
        Values = std::make_unique<THLVRowsetRowValues>(Manager->GetRowsetManager(), false);
        Values->SetRow(Row.get());
    }

    using TCells = std::map<int32_t, std::optional<int32_t>>;

    static void Put(THLVRowValues& AValues, const TCells& ACells)
    {
        for (const auto& [position, value] : ACells) {
            if (value)
                AValues.Items(position)->SetAsInteger(*value);
            else
                AValues.Items(position)->SetNull(true);
        }
    }

    int32_t Insert(const TCells& ACells, const std::optional<String>& AName = std::nullopt)
    {
        Values->Clear();
        Put(*Values, ACells);
        if (AName)
            Values->Items(2)->SetAsString(*AName);
        int32_t number = 0, version = 0, counter = 0;
        Manager->InsertRow(*Values, number, version, counter, false);
        return number;
    }

    THLVRowsetRowValues& Load(int32_t ARowNumber)
    {
        bool changes = false;
        Manager->RowsetNavigator()->GotoNumber(ARowNumber, 0, changes);
        Row->Assign(*Manager->RowsetNavigator()->Row());
        Values->SetRow(Row.get());
        return *Values;
    }

    void Update(int32_t ARowNumber, const TCells& ACells)
    {
        THLVRowsetRowValues& values = Load(ARowNumber);
        Put(values, ACells);
        int32_t counter = Row->UpdateCounter();
        Manager->UpdateRow(values, ARowNumber, Row->Version(), counter);
    }

    void Delete(int32_t ARowNumber)
    {
        THLVRowsetRowValues& values = Load(ARowNumber);
        int32_t counter = Row->UpdateCounter();
        Manager->DeleteRow(values, ARowNumber, Row->Version(), counter);
    }

    std::unique_ptr<TKeysManager> Manager;
    std::unique_ptr<THLVRowsetRow> Row;
    std::unique_ptr<THLVRowsetRowValues> Values;
};

// Both tables open in one session, each manager finding the other.
struct TKeysFixture {
    TTempDir Dir;
    TTableEnvironment Environment{Dir.Path()};
    TSchema Schema;
    TOpen Parts{Environment, *Schema.Parts};
    TOpen Orders{Environment, *Schema.Orders};
    bool PartsOpen = true;

    TKeysFixture()
    {
        for (THLVTableManager* manager : {static_cast<THLVTableManager*>(Parts.Manager.get()),
                                          static_cast<THLVTableManager*>(Orders.Manager.get())})
            manager->OnGetTableManager = [this](THLVBaseTable* ATable) -> THLVTableManager* {
                if (ATable == Schema.Parts.get())
                    return PartsOpen ? Parts.Manager.get() : nullptr;
                return ATable == Schema.Orders.get() ? Orders.Manager.get() : nullptr;
            };
    }
};

const char* const PartsReferred = "1004 The foreign key constraint OrderPart for the table Orders has been violated "
                                  "(Foreign keys exist which refer to the primary or unique key 10 in the table Parts)";

} // namespace

TEST(HLVTableKeys, ForeignKeysChecksAndOwnMessages)
{
    TKeysFixture fixture;
    TOpen& parts = fixture.Parts;
    TOpen& orders = fixture.Orders;
    EXPECT_EQ(parts.Insert({{1, 10}}, u"bolt"), 1);
    EXPECT_EQ(parts.Insert({{1, 20}}, u"nut"), 2);
    EXPECT_EQ(EngineErrorOf([&] { parts.Insert({{1, 30}}, u"bolt"); }), "20001 Part names are unique");
    EXPECT_EQ(EngineErrorOf([&] { parts.Insert({{1, 10}}, u"gear"); }),
              "1004 The primary key constraint PartsKey for the table Parts has been violated (Duplicate key 10 "
              "found)");

    // Orders 1..5: a part that exists, a NULL part (never checked), rows referring to themselves and to order 1.
    EXPECT_EQ(orders.Insert({{1, 1}, {2, 10}, {4, 5}}), 1);
    EXPECT_EQ(orders.Insert({{1, 2}, {2, std::nullopt}}), 2);
    EXPECT_EQ(orders.Insert({{1, 3}, {2, 10}, {3, 3}}), 3);
    EXPECT_EQ(orders.Insert({{1, 4}, {3, 1}}), 4);
    EXPECT_EQ(orders.Insert({{1, 5}, {3, 5}, {4, std::nullopt}}), 5);
    const struct {
        TOpen::TCells Cells;
        const char* Error;
    } refused[] = {
        {{{1, 6}, {2, 99}},
         "1004 The foreign key constraint OrderPart for the table Orders has been violated (The foreign key 99 does "
         "not match any existing primary or unique key in the table Parts)"},
        {{{1, 6}, {3, 77}},
         "1004 The foreign key constraint OrderParent for the table Orders has been violated (The foreign key 77 does "
         "not match any existing primary or unique key in the table Orders)"},
        {{{1, 6}, {4, -1}},
         "1004 The check constraint PositiveAmount for the table Orders has been violated (Check expression "
         "evaluated to False)"},
    };
    for (const auto& item : refused)
        EXPECT_EQ(EngineErrorOf([&] { orders.Insert(item.Cells); }), item.Error);

    // A referred key can be neither deleted nor changed; other changes of the row are free.
    EXPECT_EQ(EngineErrorOf([&] { parts.Delete(1); }), PartsReferred);
    EXPECT_EQ(EngineErrorOf([&] { parts.Update(1, {{1, 11}}); }), PartsReferred);
    parts.Update(1, {});
    parts.Update(2, {{1, 25}});
    parts.Delete(2);
    EXPECT_EQ(EngineErrorOf([&] { orders.Delete(1); }),
              "1004 The foreign key constraint OrderParent for the table Orders has been violated (Foreign keys exist "
              "which refer to the primary or unique key 1 in the table Orders)");
    // A row that refers only to itself can go, but its key cannot change under it.
    EXPECT_EQ(EngineErrorOf([&] { orders.Update(5, {{1, 50}}); }).substr(0, 49),
              "1004 The foreign key constraint OrderParent for t");
    orders.Delete(5);
    // Order 3 is the only one referring to part 10 besides order 1; pointing both elsewhere frees the part.
    orders.Update(3, {{2, std::nullopt}});
    orders.Delete(4);
    orders.Update(1, {{2, std::nullopt}});
    parts.Delete(1);

    // A foreign key to a table that is not open in the session fails; to a table under alteration it is left for
    // the alteration's own check of every row.
    parts.Insert({{1, 10}}, u"bolt");
    fixture.PartsOpen = false;
    EXPECT_EQ(EngineErrorOf([&] { orders.Insert({{1, 7}, {2, 10}}); }),
              "402 The table Parts must be open in order to perform this operation (CHECK CONSTRAINT)");
    orders.Insert({{1, 7}, {2, std::nullopt}});
    fixture.PartsOpen = true;
    fixture.Schema.Parts->SetMaintenance(true);
    orders.Insert({{1, 8}, {2, 99}});
    EXPECT_TRUE(fixture.Schema.Orders->DelayedConstraintCheck());
    fixture.Schema.Parts->SetMaintenance(false);
    EXPECT_EQ(EngineErrorOf([&] {
                  orders.Manager->CheckAllRows(0, u"Checking constraints", u"The row %s could not be kept (%s)");
              }).substr(0, 48),
              "1004 The foreign key constraint OrderPart for th");
    ASSERT_FALSE(fixture.Environment.Session.Logs.empty());
    EXPECT_EQ(StringToUTF8(fixture.Environment.Session.Logs.back()).substr(0, 42),
              "The row 8 could not be kept (The foreign k");
    orders.Update(orders.Manager->GetRowsetManager()->LastNumber(), {{2, 10}});
    EXPECT_TRUE(orders.Manager->CheckAllRows(0, u"Checking constraints", u"The row %s could not be kept (%s)"));
}

TEST(HLVTableKeys, ReferencedRowsStayLockedUntilTheTransactionEnds)
{
    TKeysFixture fixture;
    TOpen& parts = fixture.Parts;
    TOpen& orders = fixture.Orders;
    parts.Insert({{1, 10}}, u"bolt");
    parts.Insert({{1, 20}}, u"nut");
    orders.Insert({{1, 1}, {2, 10}});
    EXPECT_FALSE(parts.Manager->IsRowLocked(1, true));

    THLVTableManagers list;
    list.Add(parts.Manager.get());
    list.Add(orders.Manager.get());
    list.StartTransaction();
    orders.Insert({{1, 2}, {2, 20}});
    EXPECT_TRUE(parts.Manager->IsRowLocked(2, true));
    EXPECT_FALSE(parts.Manager->IsRowLocked(1, true));
    list.Commit(false);
    EXPECT_FALSE(parts.Manager->IsRowLocked(2, true));

    list.StartTransaction();
    orders.Insert({{1, 3}, {2, 10}});
    EXPECT_TRUE(parts.Manager->IsRowLocked(1, true));
    list.Rollback();
    EXPECT_FALSE(parts.Manager->IsRowLocked(1, true));
    EXPECT_EQ(orders.Manager->GetRowsetManager()->RowCount(), 2);
}
