// Catalog constraints enforced by the table manager: primary and unique keys with their own error messages, foreign
// keys to another open table and to the table itself (missing keys, referred keys, NULL parts, tables under
// alteration), the lock on a referenced row, check constraints, and the check of every stored row. Then the
// table's triggers around row changes: BEFORE aborts, AFTER, ERROR swallowing and retrying, UPDATE OF columns and
// the old rows of nested changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>

#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvtrigger.h"
#include "hlv/common/hlverror.h"
#include "hlv/storage/hlvindexnav.h"
#include "tests/hlv/hlvstoragetest.h"
#include "tests/hlv/hlvtabletest.h"

using namespace hlv;
using namespace hlvtest;

namespace {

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

// The definition of an open table changed in place (as a reloaded catalog or an alteration changes it) between two
// row changes of the same manager: the next row is checked against the new definition, never against what the
// manager worked out before.
TEST(HLVTableKeys, RowChecksFollowInPlaceDefinitionChanges)
{
    TKeysFixture fixture;
    TOpen& parts = fixture.Parts;
    TOpen& orders = fixture.Orders;
    THLVBaseTable& table = *fixture.Schema.Orders;
    parts.Insert({{1, 10}}, u"bolt");
    orders.Insert({{1, 1}, {4, 5}});
    const std::string positive = "1004 The check constraint PositiveAmount for the table Orders has been violated "
                                 "(Check expression evaluated to False)";

    THLVColumn* amount = table.Columns().GetColumn(4);
    amount->SetRequired(true);
    EXPECT_EQ(EngineErrorOf([&] { orders.Insert({{1, 2}}); }),
              "1004 The column Amount in the table Orders cannot be NULL");
    amount->SetRequired(false);
    orders.Insert({{1, 2}});

    auto* check = static_cast<THLVConstraint*>(table.Constraints().FindByName(u"PositiveAmount", true));
    check->SetHidden(true);
    orders.Insert({{1, 3}, {4, -1}});
    check->SetHidden(false);
    EXPECT_EQ(EngineErrorOf([&] { orders.Insert({{1, 4}, {4, -1}}); }), positive);

    // Out of the list and back: not checked while out.
    const int32_t at = table.Constraints().IndexOf(check);
    table.Constraints().Extract(at);
    orders.Insert({{1, 4}, {4, -2}});
    table.Constraints().Insert(at, check);
    EXPECT_EQ(EngineErrorOf([&] { orders.Insert({{1, 5}, {4, -2}}); }), positive);

    // A hidden unique constraint checks nothing, its index included; shown again it refuses a repeated name.
    auto* names = static_cast<THLVConstraint*>(fixture.Schema.Parts->Constraints().FindByName(u"PartsName", true));
    names->SetHidden(true);
    parts.Insert({{1, 20}}, u"bolt");
    names->SetHidden(false);
    EXPECT_EQ(EngineErrorOf([&] { parts.Insert({{1, 30}}, u"bolt"); }), "20001 Part names are unique");
    // A primary-key column no longer required: its NULL is the key's own error.
    fixture.Schema.Parts->Columns().GetColumn(1)->SetRequired(false);
    EXPECT_EQ(EngineErrorOf([&] { parts.Insert({{1, std::nullopt}}, u"gear"); }),
              "1004 The primary key constraint PartsKey for the table Parts has been violated (NULL values are not "
              "allowed in a primary key)");
    fixture.Schema.Parts->Columns().GetColumn(1)->SetRequired(true);
    EXPECT_EQ(EngineErrorOf([&] { parts.Insert({{1, std::nullopt}}, u"gear"); }),
              "1004 The column Code in the table Parts cannot be NULL");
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

namespace {

THLVTrigger* AddTrigger(THLVBaseTable& ATable, const String& AName, int32_t ATime, int32_t AType,
                        std::initializer_list<int32_t> AColumns = {}, const String& ACondition = String())
{
    auto* trigger = new THLVTrigger();
    trigger->SetName(AName);
    trigger->SetID(ATable.Triggers().Count() + 1);
    trigger->SetActionTime(ATime);
    trigger->SetActionType(AType);
    trigger->SetEnabled(true);
    ATable.Triggers().Add(trigger);
    for (int32_t position : AColumns) {
        auto* column = new THLVTriggerColumn();
        trigger->TriggerColumns().Add(column);
        column->SetColumn(ATable.Columns().GetColumn(position));
    }
    trigger->ConditionExpr().SetExpression(ACondition);
    ATable.Triggers().SetupTriggerInformation();
    return trigger;
}

// Statement-level changes of Orders through the trigger-running operations, with a log of the triggers that ran.
struct TTriggerFixture : TKeysFixture {
    std::vector<std::string> Ran;
    std::function<void(THLVTableManager::THLVTriggerCall&)> Body;
    std::function<bool(THLVTableManager::THLVTriggerCall&)> Condition;
    int UserSwitches = 0;

    TTriggerFixture()
    {
        TKeysManager& manager = *Orders.Manager;
        manager.OnExecuteTrigger = [this](THLVTableManager::THLVTriggerCall& ACall) {
            Ran.push_back(StringToUTF8(ACall.Trigger->GetName()));
            if (Body)
                Body(ACall);
        };
        manager.OnTriggerCondition = [this](THLVTableManager::THLVTriggerCall& ACall) {
            return !Condition || Condition(ACall);
        };
        manager.OnPushTriggerUser = [this](THLVUser*) { ++UserSwitches; };
        manager.OnPopTriggerUser = [this] { --UserSwitches; };
    }

    bool Insert(const TOpen::TCells& ACells)
    {
        Orders.Values->Clear();
        TOpen::Put(*Orders.Values, ACells);
        int32_t number = 0, version = 0, counter = 0;
        return Orders.Manager->Insert(*Orders.Values, number, version, counter, false);
    }

    bool Update(int32_t ARowNumber, const TOpen::TCells& ACells)
    {
        THLVRowsetRowValues& values = Orders.Load(ARowNumber);
        TOpen::Put(values, ACells);
        int32_t counter = Orders.Row->UpdateCounter();
        return Orders.Manager->Update(Orders.Manager.get(), values, ARowNumber, Orders.Row->Version(), counter);
    }

    bool Delete(int32_t ARowNumber)
    {
        THLVRowsetRowValues& values = Orders.Load(ARowNumber);
        int32_t counter = Orders.Row->UpdateCounter();
        return Orders.Manager->Delete(Orders.Manager.get(), values, ARowNumber, Orders.Row->Version(), counter);
    }

    int32_t Rows() { return Orders.Manager->GetRowsetManager()->RowCount(); }
};

} // namespace

TEST(HLVTableTriggers, BeforeAbortsAfterFollowsAndErrorSwallowsOrRetries)
{
    TTriggerFixture fixture;
    THLVBaseTable& orders = *fixture.Schema.Orders;
    AddTrigger(orders, u"Guard", HLV_TRIGGER_BEFORE, HLV_TRIGGER_INSERT);
    AddTrigger(orders, u"Audit", HLV_TRIGGER_BEFORE, HLV_TRIGGER_ALL);
    AddTrigger(orders, u"Done", HLV_TRIGGER_AFTER, HLV_TRIGGER_INSERT);
    AddTrigger(orders, u"Mend", HLV_TRIGGER_ERROR, HLV_TRIGGER_INSERT, {}, u"ERRORCODE() = 1004");
    fixture.Body = [&](THLVTableManager::THLVTriggerCall& ACall) {
        if (ACall.Trigger->GetName() == u"Guard")
            ACall.Aborted = ACall.NewRowValues->Items(4)->AsInteger() == 13;
        if (ACall.Trigger->GetName() == u"Done") {
            EXPECT_EQ(fixture.Rows(), 1); // the row is stored when AFTER triggers run
        }
    };

    // A BEFORE trigger that aborts: no row, no later trigger, no error.
    EXPECT_FALSE(fixture.Insert({{1, 1}, {4, 13}}));
    EXPECT_EQ(fixture.Ran, (std::vector<std::string>{"Guard"}));
    EXPECT_EQ(fixture.Rows(), 0);
    fixture.Ran.clear();
    EXPECT_TRUE(fixture.Insert({{1, 1}, {4, 5}}));
    EXPECT_EQ(fixture.Ran, (std::vector<std::string>{"Guard", "Audit", "Done"}));
    EXPECT_EQ(fixture.UserSwitches, 0); // every switch to the owner was undone

    // A duplicate key: the ERROR trigger's condition false lets the error through; true swallows it (nothing
    // stored); true with a retry tries the whole change again (here with a mended key).
    fixture.Condition = [](THLVTableManager::THLVTriggerCall& ACall) {
        return ACall.Error != nullptr && ACall.Error->ErrorCode() == 20000;
    };
    EXPECT_EQ(EngineErrorOf([&] { fixture.Insert({{1, 1}, {4, 6}}); }).substr(0, 4), "1004");
    fixture.Condition = [](THLVTableManager::THLVTriggerCall& ACall) {
        return ACall.Error != nullptr && ACall.Error->ErrorCode() == HLV_ERROR_CONSTRAINT;
    };
    fixture.Ran.clear();
    EXPECT_FALSE(fixture.Insert({{1, 1}, {4, 6}}));
    EXPECT_EQ(fixture.Ran, (std::vector<std::string>{"Guard", "Audit", "Mend"}));
    EXPECT_EQ(fixture.Rows(), 1);
    fixture.Body = [](THLVTableManager::THLVTriggerCall& ACall) {
        if (ACall.Trigger->GetName() == u"Mend") {
            ACall.NewRowValues->Items(1)->SetAsInteger(2);
            ACall.Retry = true;
        }
    };
    EXPECT_TRUE(fixture.Insert({{1, 1}, {4, 6}}));
    EXPECT_EQ(fixture.Rows(), 2);
    // A trigger that always asks again is stopped after the limit, with the error.
    fixture.Body = [](THLVTableManager::THLVTriggerCall& ACall) { ACall.Retry = ACall.Trigger->GetName() == u"Mend"; };
    fixture.Orders.Manager->SetMaxTriggerRetries(3);
    fixture.Ran.clear();
    EXPECT_EQ(EngineErrorOf([&] { fixture.Insert({{1, 1}, {4, 6}}); }).substr(0, 4), "1004");
    EXPECT_EQ(std::count(fixture.Ran.begin(), fixture.Ran.end(), "Mend"), 3);
    EXPECT_EQ(fixture.UserSwitches, 0);
}

TEST(HLVTableTriggers, UpdateOfColumnsAndNestedOldRows)
{
    TTriggerFixture fixture;
    THLVBaseTable& orders = *fixture.Schema.Orders;
    fixture.Insert({{1, 1}, {4, 10}});
    fixture.Insert({{1, 2}, {4, 20}});
    AddTrigger(orders, u"AmountChanged", HLV_TRIGGER_BEFORE, HLV_TRIGGER_UPDATE, {4});
    AddTrigger(orders, u"AmountFailed", HLV_TRIGGER_ERROR, HLV_TRIGGER_UPDATE, {4});
    AddTrigger(orders, u"Cascade", HLV_TRIGGER_AFTER, HLV_TRIGGER_UPDATE);
    AddTrigger(orders, u"Gone", HLV_TRIGGER_BEFORE, HLV_TRIGGER_DELETE);

    // Nothing assigned: nothing done, no trigger.
    EXPECT_FALSE(fixture.Update(1, {}));
    EXPECT_TRUE(fixture.Ran.empty());
    // The same value assigned again: UPDATE OF (Amount) does not fire, the other AFTER trigger does.
    EXPECT_TRUE(fixture.Update(1, {{4, 10}, {2, std::nullopt}}));
    EXPECT_EQ(fixture.Ran, (std::vector<std::string>{"Cascade"}));

    // The AFTER trigger of row 1 updates row 2 of the same table: the inner change sees row 2's old values, and the
    // outer one finds row 1's again afterwards.
    std::vector<int32_t> oldAmounts;
    fixture.Body = [&](THLVTableManager::THLVTriggerCall& ACall) {
        oldAmounts.push_back(ACall.OldRowValues->Items(4)->AsInteger());
        if (ACall.Trigger->GetName() != u"Cascade" || ACall.OldRowValues->Items(1)->AsInteger() != 1)
            return;
        auto row = fixture.Orders.Manager->GetRowsetManager()->CreateNewRow();
        THLVRowsetRowValues values(fixture.Orders.Manager->GetRowsetManager(), false);
        bool changes = false;
        fixture.Orders.Manager->RowsetNavigator()->GotoNumber(2, 0, changes);
        row->Assign(*fixture.Orders.Manager->RowsetNavigator()->Row());
        values.SetRow(row.get());
        values.Items(4)->SetAsInteger(21);
        int32_t counter = row->UpdateCounter();
        EXPECT_TRUE(fixture.Orders.Manager->Update(nullptr, values, 2, row->Version(), counter));
        oldAmounts.push_back(fixture.Orders.Manager->TriggerOldRowValues()->Items(4)->AsInteger());
    };
    fixture.Ran.clear();
    EXPECT_TRUE(fixture.Update(1, {{4, 11}}));
    EXPECT_EQ(fixture.Ran,
              (std::vector<std::string>{"AmountChanged", "Cascade", "AmountChanged", "Cascade"}));
    // Outer BEFORE (10), outer AFTER (10), inner BEFORE (20), inner AFTER (20), outer again (10).
    EXPECT_EQ(oldAmounts, (std::vector<int32_t>{10, 10, 20, 20, 10}));
    EXPECT_EQ(fixture.Orders.Load(2).Items(4)->AsInteger(), 21);
    EXPECT_EQ(fixture.Orders.Manager->TriggerOldRowValues(), nullptr);

    // An engine error in an update: the ERROR UPDATE OF trigger never fires, so the error passes on.
    fixture.Body = nullptr;
    fixture.Ran.clear();
    EXPECT_EQ(EngineErrorOf([&] { fixture.Update(1, {{4, -1}}); }).substr(0, 4), "1004");
    EXPECT_EQ(fixture.Ran, (std::vector<std::string>{"AmountChanged"}));

    // A BEFORE DELETE trigger that aborts keeps the row; the row lock is gone either way.
    fixture.Body = [](THLVTableManager::THLVTriggerCall& ACall) { ACall.Aborted = true; };
    EXPECT_FALSE(fixture.Delete(2));
    EXPECT_EQ(fixture.Rows(), 2);
    EXPECT_FALSE(fixture.Orders.Manager->IsRowLocked(2, true));
    fixture.Body = nullptr;
    EXPECT_TRUE(fixture.Delete(2));
    EXPECT_EQ(fixture.Rows(), 1);
}

TEST(HLVTableKeys, EmptyIsRefusedWhileOtherTablesReferToTheRows)
{
    TKeysFixture fixture;
    TOpen& parts = fixture.Parts;
    TOpen& orders = fixture.Orders;
    parts.Insert({{1, 10}}, u"bolt");
    parts.Insert({{1, 20}}, u"nut");
    orders.Insert({{1, 1}, {2, std::nullopt}});
    orders.Insert({{1, 2}, {2, 20}, {3, 1}});
    EXPECT_EQ(EngineErrorOf([&] { parts.Manager->Empty(false); }),
              "1004 The foreign key constraint OrderPart for the table Orders has been violated (Foreign keys exist "
              "which refer to the primary or unique key of every row in the table Parts)");
    EXPECT_EQ(parts.Manager->GetRowsetManager()->RowCount(), 2);
    // Rows that refer only to the table itself go with it.
    EXPECT_TRUE(orders.Manager->Empty(false));
    EXPECT_EQ(orders.Manager->GetRowsetManager()->RowCount(), 0);
    EXPECT_TRUE(parts.Manager->Empty(false));
    EXPECT_EQ(parts.Manager->GetRowsetManager()->RowCount(), 0);
    // The emptied tables take new rows with the same keys, and another session sees them empty.
    EXPECT_EQ(parts.Insert({{1, 10}}, u"bolt"), 1);
    orders.Insert({{1, 1}, {2, 10}});
    EXPECT_EQ(EngineErrorOf([&] { parts.Manager->Empty(false); }).substr(0, 4), "1004");
    EXPECT_TRUE(parts.Manager->Empty(true)); // the caller asked for no checks
    TTableEnvironment other(fixture.Dir.Path());
    TSchema schema;
    auto reader = std::make_unique<TKeysManager>(other.Database.get(), schema.Parts.get());
    reader->CreateFileManagers();
    reader->OpenFiles();
    EXPECT_EQ(reader->GetRowsetManager()->RowCount(), 0);
}
