// The catalog model and the configuration root: tables with their hidden row ID and primary key, constraints,
// indexes, lock spaces, SQL text and alteration, schemas and the catalog root with its stream; databases and stores
// with the built-in objects of a configuration, lock slots and the configuration stream.
#include <gtest/gtest.h>

#include <memory>

#include "hlv/catalog/hlvcatalog.h"
#include "hlv/catalog/hlvcatexpr.h"
#include "hlv/catalog/hlvconstraint.h"
#include "hlv/catalog/hlvroutine.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsettings.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/sql/hlvexpr.h"
#include "hlv/sql/hlvparser.h"
#include "hlv/sql/hlvtypes.h"
#include "tests/hlv/hlverrortest.h"

namespace hlv {

namespace {

using hlvtest::ErrorCodeOf;

// A GoogleTest environment, whose SetUp runs once before the first test. The iteration count it
// sets is global, so it holds for the whole test program and not just for the tests below.
class TCatalogQuickHashes : public ::testing::Environment {
public:
    void SetUp() override { SetUserPasswordIterations(1000); }
};
// Registered while static objects are initialized, which is before RUN_ALL_TESTS. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const CatalogQuickHashes = ::testing::AddGlobalTestEnvironment(new TCatalogQuickHashes);

// A configuration with one database whose catalog is in memory.
struct TCatalogFixture {
    // Declared before Catalog on purpose: members are destroyed in reverse order, so the catalog,
    // which was built with a pointer to this configuration, goes first.
    THLVConfig Config;
    // A plain pointer to an object handed to Config.Databases(); the fixture never deletes it.
    THLVDatabaseContainer* Database = nullptr;
    std::unique_ptr<THLVCatalog> Catalog;

    // Links both directions by hand: the catalog gets the database as its parent, and the database
    // gets a pointer to the catalog. The database is put in the configuration's list before the
    // catalog is tied to it.
    TCatalogFixture()
    {
        Database = static_cast<THLVDatabaseContainer*>(Config.Databases().GetNewObject(Config.SystemUser()));
        Database->SetName(u"Sales");
        Config.Databases().Add(Database);
        Catalog = std::make_unique<THLVCatalog>(&Config);
        Catalog->SetParent(Database);
        // Currency counts in ten-thousandths, so 20500 is version 2.05, the one the loading test
        // below accepts.
        Catalog->SetVersion(Currency(20500));
        Database->SetCatalog(Catalog.get());
    }
    // Runs before the members are destroyed. Without it the database, which lives on in Config a
    // little longer, would keep a pointer to a catalog that is already gone.
    ~TCatalogFixture() { Database->SetCatalog(nullptr); }

    THLVSchema& Schema() { return *Catalog->DefaultSchema(); }

    // A new table with the row ID, the given Integer columns (and a VarChar(20) "Name" when asked), its lock slot
    // and, unless it has its own key, the hidden primary key; added to the default schema.
    THLVBaseTable* AddTable(const String& AName, std::initializer_list<const char16_t*> AColumns, bool AName20 = false,
                            bool AUserKey = false)
    {
        auto* table = static_cast<THLVBaseTable*>(Schema().Tables().GetNewObject(Config.SystemUser()));
        table->SetName(AName);
        // Comes before the user's columns, so the row ID takes position 0 and the first given
        // column is at position 1. The positions passed to AddKey and AddForeignKey throughout the
        // tests count on this.
        table->CreateSystemColumns();
        for (const char16_t* column : AColumns)
            AddColumn(*table, column, HLV_TYPE_INTEGER);
        // Added after the Integer columns, so its position follows theirs: with A and B at 1 and
        // 2, Name is at 3.
        if (AName20)
            AddColumn(*table, u"Name", HLV_TYPE_CHAR, 20);
        table->SetLockSlot(Catalog->GetNewVirtualTableLockSlot());
        // The user key covers the first given column, so AColumns must not be empty when AUserKey
        // is set.
        if (AUserKey)
            AddKey(*table, u"PK", HLV_CONSTRAINT_PRIMARY_KEY, {1});
        // Must follow AddKey: it adds the hidden key just when the table has no primary key yet.
        // Called earlier, it would give a keyed table the hidden key first.
        table->CheckForPrimaryKeyConstraint();
        // Added last, when the columns, lock slot and keys are complete. The schema's list takes
        // the table over, and the returned pointer is only for use by the test.
        Schema().Tables().Add(table);
        return table;
    }

    // Static, so that it also serves tables that are in no schema, such as the altered copies. A
    // length of 0 means "leave the type's own length alone", which is why Integer columns pass
    // none.
    static THLVColumn* AddColumn(THLVBaseTable& ATable, const String& AName, int32_t AType, int32_t ALength = 0)
    {
        auto* column = static_cast<THLVColumn*>(ATable.Columns().GetNewObject());
        column->SetName(AName);
        column->SetDataType(AType);
        if (ALength > 0)
            column->SetLength(ALength);
        ATable.Columns().Add(column);
        return column;
    }

    // A key constraint with its enforcing index over the columns at the positions.
    static THLVConstraint* AddKey(THLVBaseTable& ATable, const String& AName, int32_t AType,
                                  std::initializer_list<int32_t> APositions)
    {
        // Builds the constraint and its index side by side under one name. A type other than
        // primary key gives a unique index, so this helper suits key constraints and not checks or
        // foreign keys.
        auto* key = static_cast<THLVConstraint*>(ATable.Constraints().GetNewObject());
        key->SetName(AName);
        key->SetConstraintType(AType);
        ATable.Constraints().Add(key);
        auto* index = static_cast<THLVIndex*>(ATable.Indexes().GetNewObject());
        index->SetName(AName);
        index->SetIndexType(AType == HLV_CONSTRAINT_PRIMARY_KEY ? HLV_INDEX_PRIMARY_KEY : HLV_INDEX_UNIQUE);
        ATable.Indexes().Add(index);
        // The link has two ends and both have to be set: the index learns which constraint it
        // belongs to, and the constraint which index enforces it.
        index->SetOwnerConstraint(key);
        key->SetEnforcingIndex(index);
        // Each position adds one column to the constraint and one to the index, which keeps both
        // in the same order. {1, 2} on a table with A and B gives a key on (A, B) and an index on
        // (A, B).
        for (int32_t position : APositions) {
            auto* keyColumn = static_cast<THLVConstraintColumn*>(key->ConstraintColumns()->GetNewObject());
            key->ConstraintColumns()->Add(keyColumn);
            keyColumn->SetColumn(ATable.Columns().GetColumn(position));
            auto* indexColumn = static_cast<THLVIndexColumn*>(index->IndexColumns().GetNewObject());
            index->IndexColumns().Add(indexColumn);
            indexColumn->SetSourceColumn(ATable.Columns().GetColumn(position));
        }
        return key;
    }

    // A foreign key of ASource's column at APosition to ATarget's key.
    static THLVConstraint* AddForeignKey(THLVBaseTable& ASource, const String& AName, int32_t APosition,
                                         THLVBaseTable& ATarget, THLVConstraint& ATargetKey, int32_t ATargetPosition)
    {
        // Makes a key of a single column pair. The source column goes into the constraint's own
        // columns and the referenced one into its target columns; a key over several columns would
        // need the pairs added in matching order.
        auto* foreign = static_cast<THLVConstraint*>(ASource.Constraints().GetNewObject());
        foreign->SetName(AName);
        foreign->SetConstraintType(HLV_CONSTRAINT_FOREIGN_KEY);
        ASource.Constraints().Add(foreign);
        auto* column = static_cast<THLVConstraintColumn*>(foreign->ConstraintColumns()->GetNewObject());
        foreign->ConstraintColumns()->Add(column);
        column->SetColumn(ASource.Columns().GetColumn(APosition));
        foreign->SetTargetTable(&ATarget);
        auto* target = static_cast<THLVTargetTableColumn*>(foreign->TargetTableColumns()->GetNewObject());
        foreign->TargetTableColumns()->Add(target);
        target->SetTargetColumn(ATarget.Columns().GetColumn(ATargetPosition));
        foreign->SetTargetTableConstraint(&ATargetKey);
        // The referenced key is told about the foreign key as well, so the relation can be
        // followed from either side.
        ATargetKey.AddSourceConstraint(foreign);
        return foreign;
    }
};

// Writes the object to a memory stream and moves back to the start, so the caller can hand the
// result to Load at once. Without the rewind a load would begin at the end of the data.
std::unique_ptr<THLVMemoryStream> Saved(THLVConfigObject& AObject)
{
    auto stream = std::make_unique<THLVMemoryStream>(HLV_CHARSET_UNICODE);
    AObject.Save(*stream, false);
    stream->SetPosition(0);
    return stream;
}

} // namespace

// ---- Tables ---------------------------------------------------------------------------------------------------------

TEST(HLVCatalogTables, HiddenRowIDAndPrimaryKey)
{
    TCatalogFixture fixture;
    // The table has no key of its own, so both system parts appear: two columns, the row ID and A,
    // and one constraint with the index that enforces it.
    THLVBaseTable* plain = fixture.AddTable(u"Plain", {u"A"});
    ASSERT_EQ(plain->Columns().Count(), 2);
    EXPECT_TRUE(plain->Columns().GetColumn(0)->Hidden());
    EXPECT_EQ(plain->Columns().GetColumn(0)->GetName(), u"__RowID");
    EXPECT_EQ(plain->Columns().GetColumn(0)->DataType(), HLV_TYPE_INTEGER);
    ASSERT_EQ(plain->Constraints().Count(), 1);
    THLVConstraint* hidden = plain->Constraints().GetConstraint(0);
    EXPECT_TRUE(hidden->Hidden());
    EXPECT_EQ(hidden->GetName(), u"__PrimaryKey");
    ASSERT_EQ(plain->Indexes().Count(), 1);
    EXPECT_EQ(hidden->EnforcingIndex(), plain->Indexes().GetIndex(0));
    EXPECT_EQ(plain->Indexes().GetIndex(0)->IndexType(), HLV_INDEX_PRIMARY_KEY);
    EXPECT_TRUE(plain->Indexes().GetIndex(0)->UniqueKeys());
    // The hidden key stands on the row ID column itself, not on a column of the user.
    EXPECT_EQ(plain->Indexes().GetIndex(0)->IndexColumns().GetIndexColumn(0)->SourceColumn(),
              plain->Columns().GetColumn(0));
    // The hidden key writes nothing: no comma after the column list.
    EXPECT_EQ(plain->GetCreateSQL(false, false, false).find(u"),"), String::npos);

    // With the user's key present the count stays at one, which shows that
    // CheckForPrimaryKeyConstraint added nothing.
    THLVBaseTable* keyed = fixture.AddTable(u"Keyed", {u"K"}, false, true);
    EXPECT_EQ(keyed->Constraints().Count(), 1);
    EXPECT_EQ(keyed->Constraints().GetConstraint(0)->GetName(), u"PK");
    // One primary key per table: a second one (whatever its name) is refused.
    auto* second = static_cast<THLVConstraint*>(keyed->Constraints().GetNewObject());
    second->SetName(u"Other");
    second->SetConstraintType(HLV_CONSTRAINT_PRIMARY_KEY);
    // The refusal comes from Add and not from SetConstraintType. The list frees an object it
    // refuses, so the test does not delete it.
    EXPECT_EQ(ErrorCodeOf([&] { keyed->Constraints().Add(second); }), HLV_ERROR_ALREADY_EXISTS);

    // Answers false and leaves the table alone when the primary key is the user's own. For the
    // hidden key it answers true and takes the enforcing index away too, so both lists end up
    // empty.
    EXPECT_FALSE(keyed->RemoveSystemConstraint(false));
    EXPECT_TRUE(plain->RemoveSystemConstraint(false));
    EXPECT_EQ(plain->Constraints().Count(), 0);
    EXPECT_EQ(plain->Indexes().Count(), 0);
}

TEST(HLVCatalogTables, SettersValidationAndLockSpace)
{
    TCatalogFixture fixture;
    THLVBaseTable* table = fixture.AddTable(u"T", {u"A"});
    // Setters adjust a value instead of refusing it. 4100 goes up to 4104, the next multiple of 8,
    // and the two buffer sizes below are raised from 1000 to 4096 and from 4096 to 8192.
    table->SetIndexPageSize(4100);
    EXPECT_EQ(table->IndexPageSize(), 4104);
    table->SetMaxRowBufferSize(1000);
    EXPECT_EQ(table->MaxRowBufferSize(), 4096);
    table->SetMaxIndexBufferSize(4096);
    EXPECT_EQ(table->MaxIndexBufferSize(), 8192);
    // Setting a value the table already holds must not mark the catalog as modified, so the flag
    // is cleared first and 4104 is set again.
    fixture.Catalog->SetModified(false);
    table->SetIndexPageSize(4104);
    EXPECT_FALSE(fixture.Catalog->GetModified());

    // Pairs a function that spoils one setting with a part of the message expected for it. The
    // lambdas capture nothing, which lets them convert to plain function pointers.
    struct TCase {
        void (*Break)(THLVBaseTable&);
        const char16_t* Message;
    };
    const TCase cases[] = {
        {[](THLVBaseTable& T) { T.SetIndexPageSize(1024); }, u"The index page size is below the minimum of 2048"},
        {[](THLVBaseTable& T) { T.SetPublishCompression(10); }, u"The compression 10 is invalid"},
    };
    for (const TCase& c : cases) {
        // Each case works on its own copy, so the setting spoiled by one cannot trip the check of
        // the next. The setter takes the bad value; it is Validate that rejects it.
        THLVBaseTable copy(&fixture.Config, fixture.Catalog.get());
        copy.Assign(*table, true);
        copy.SetName(u"Copy");
        c.Break(copy);
        String message;
        EXPECT_EQ(ErrorCodeOf([&] { copy.Validate(); }, &message), HLV_ERROR_METADATA);
        EXPECT_NE(message.find(c.Message), String::npos) << StringToUTF8(message);
    }

    // Expected numbers for slot 1. The transaction offset is the shared one plus 2^24 (12289 +
    // 16777216 = 16789505), and the read offset is 4096 above that. The lock indexes step by 4096
    // from 3 for exclusive: 4099 for transaction and 8195 for write.
    table->SetLockSlot(1);
    EXPECT_EQ(table->GetLockSpaceOffset(ltShared), 12289);
    EXPECT_EQ(table->GetLockSpaceOffset(ltRead), 16793601);
    EXPECT_EQ(table->GetLockSpaceOffset(ltTransaction), 16789505);
    EXPECT_EQ(table->GetLockIndex(ltExclusive), 3);
    EXPECT_EQ(table->GetLockIndex(ltWrite), 8195);
    EXPECT_EQ(table->GetLockIndex(ltTransaction), 4099);
    EXPECT_EQ(table->GetLockSpaceRange(ltTransaction), 1);
}

TEST(HLVCatalogTables, CreateTextAndAlterScripts)
{
    TCatalogFixture fixture;
    THLVBaseTable* table = fixture.AddTable(u"Orders", {u"A"});
    table->SetDescription(u"It's mine");
    const String text = table->GetCreateSQL(true, false, false);
    // A position of 0 from rfind with a start of 0 means that the text begins this way; the
    // streamed text shows the whole script on failure.
    EXPECT_EQ(text.rfind(u"CREATE TABLE \"Orders\"\r\n(\r\n", 0), 0u) << StringToUTF8(text);
    EXPECT_NE(text.find(u"\r\nDESCRIPTION 'It''s mine'\r\nVERSION 1.00\r\nREADWRITE\r\nUNENCRYPTED\r\n"), String::npos);
    EXPECT_NE(text.find(u"\r\nMAX PUBLISH BUFFER SIZE 32768"), String::npos);
    // The last clause is 29 characters long, so this proves that nothing follows it, neither a
    // comma nor a line break.
    EXPECT_EQ(text.substr(text.size() - 29), u"MAX PUBLISH BUFFER SIZE 32768");

    // Identical definitions: no text at all.
    THLVBaseTable same(&fixture.Config, fixture.Catalog.get());
    same.Assign(*table, true);
    // BuildAlterSQL is called on the old definition and given the new one; the text is kept in the
    // object and read with GetAlterSQL. Mode 1 writes the changes, and mode 2, used at the end of
    // this test with a null definition, writes the drop.
    table->BuildAlterSQL(1, &same, u';');
    EXPECT_EQ(table->GetAlterSQL(), u"");

    // Only a buffer size: one statement, and nothing to rebuild.
    THLVBaseTable buffers(&fixture.Config, fixture.Catalog.get());
    buffers.Assign(*table, true);
    buffers.SetMaxRowBufferSize(65536);
    table->BuildAlterSQL(1, &buffers, u';');
    EXPECT_EQ(table->GetAlterSQL(), u"ALTER TABLE \"Orders\"\r\nMAX ROW BUFFER SIZE 65536;");
    // Asked the other way round from BuildAlterSQL: the new definition is the object and the old
    // one the argument. Zero means that no stored data has to be rebuilt, since a buffer size is
    // only a setting.
    EXPECT_EQ(buffers.GetAlterState(*table), 0u);

    // A new column and a page size: one ALTER TABLE, the clause right after the column (no comma).
    THLVBaseTable wider(&fixture.Config, fixture.Catalog.get());
    wider.Assign(*table, true);
    TCatalogFixture::AddColumn(wider, u"B", HLV_TYPE_INTEGER);
    wider.SetIndexPageSize(16384);
    table->BuildAlterSQL(1, &wider, u';');
    EXPECT_EQ(table->GetAlterSQL(),
              u"ALTER TABLE \"Orders\"\r\nADD COLUMN \"B\" INTEGER\r\nINDEX PAGE SIZE 16384;");
    // The new column asks for a rebuild of the table and the page size for one of its indexes, so
    // the state carries the bits of both changes.
    EXPECT_EQ(wider.GetAlterState(*table), AlterStates({asRebuild, asRebuildIndexes, asRebuildAllIndexes}));

    THLVBaseTable encrypted(&fixture.Config, fixture.Catalog.get());
    encrypted.Assign(*table, true);
    encrypted.SetEncrypted(true);
    encrypted.SetBlobBlockSize(2048);
    // The blob block size is changed here as well, yet only the full rebuild is reported. By
    // itself that size gives asRebuildRows, as the next case shows, so the bit for a full rebuild
    // stands in for the narrower one.
    EXPECT_EQ(encrypted.GetAlterState(*table), AlterStates({asRebuild, asRebuildAll}));
    THLVBaseTable blobs(&fixture.Config, fixture.Catalog.get());
    blobs.Assign(*table, true);
    blobs.SetBlobBlockSize(2048);
    blobs.SetPublishCompression(3);
    // Two independent changes, two bits: the blob block size asks for the rows to be rebuilt and
    // the publish compression for the updates.
    EXPECT_EQ(blobs.GetAlterState(*table), AlterStates({asRebuild, asRebuildRows, asRebuildUpdates}));

    table->BuildAlterSQL(2, nullptr, u';');
    EXPECT_EQ(table->GetAlterSQL(), u"DROP TABLE \"Orders\"");
}

TEST(HLVCatalogTables, ForeignKeysOrderBatchesAndWriteTheirText)
{
    TCatalogFixture fixture;
    THLVBaseTable* customers = fixture.AddTable(u"Customers", {u"ID"}, false, true);
    THLVBaseTable* orders = fixture.AddTable(u"Orders", {u"ID", u"Customer"}, false, true);
    THLVConstraint* key = customers->Constraints().GetConstraint(0);
    // Customer is at position 2 of Orders because the row ID has 0 and ID has 1; it refers to
    // position 1 of Customers, the column under its key.
    THLVConstraint* foreign =
        TCatalogFixture::AddForeignKey(*orders, u"OrderCustomer", 2, *customers, *key, 1);
    // Only the update action is set. The delete action keeps its default, which the definition
    // text spells out as NO ACTION.
    foreign->SetUpdateAction(HLV_ACTION_RESTRICT);
    EXPECT_EQ(foreign->GetDefinitionSQL(false),
              u"FOREIGN KEY (\"Customer\") REFERENCES \"Customers\" (\"ID\")\r\n   ON UPDATE RESTRICT ON DELETE NO ACTION");
    // A table's create text leaves foreign keys out unless asked; the post-create text adds them.
    EXPECT_EQ(orders->GetCreateSQL(false, false, false).find(u"OrderCustomer"), String::npos);
    EXPECT_NE(orders->GetCreateSQL(true, false, false).find(u"CONSTRAINT \"OrderCustomer\" FOREIGN KEY"),
              String::npos);

    // The setter takes CASCADE without complaint, and Validate refuses it. The action is put back
    // afterwards because the same constraint is used again further down.
    foreign->SetDeleteAction(HLV_ACTION_CASCADE);
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { foreign->Validate(); }, &message), HLV_ERROR_METADATA);
    EXPECT_NE(message.find(u"The constraint update or delete action is invalid or not supported"), String::npos);
    foreign->SetDeleteAction(HLV_ACTION_NO_ACTION);
    // These constraints live on the stack and are never added to a table, so Validate is tried on
    // the type alone.
    for (int32_t type : {0, 5}) {
        THLVConstraint odd(&fixture.Config, fixture.Catalog.get());
        odd.SetName(u"Odd");
        odd.SetConstraintType(type);
        EXPECT_EQ(ErrorCodeOf([&] { odd.Validate(); }, &message), HLV_ERROR_METADATA);
        EXPECT_NE(message.find(u"The constraint type is invalid"), String::npos);
    }

    // Collects the tables at the other end of foreign keys, whichever way they point: Orders lists
    // Customers, which it refers to, and Customers lists Orders, which refers to it.
    orders->SetupConstraintTables();
    ASSERT_EQ(orders->ConstraintTables().Count(), 1);
    EXPECT_EQ(orders->ConstraintTables().GetTable(0), customers);
    customers->SetupConstraintTables();
    EXPECT_TRUE(customers->IsTargetOfForeignKey());
    EXPECT_EQ(customers->ConstraintTables().GetTable(0), orders);

    // Equal batch time stamps: the referring table after the one it refers to; a self reference after all.
    THLVBaseTable* tree = fixture.AddTable(u"Tree", {u"ID", u"Parent"}, false, true);
    TCatalogFixture::AddForeignKey(*tree, u"TreeParent", 2, *tree, *tree->Constraints().GetConstraint(0), 1);
    // The tables go in as Tree, Orders, Customers, the reverse of the expected result, so a sort
    // that left equal time stamps in place would fail the checks below.
    THLVReferencedTables batch(&fixture.Config, fixture.Catalog.get());
    batch.Add(tree);
    batch.Add(orders);
    batch.Add(customers);
    batch.SortByTimeStamp();
    EXPECT_EQ(batch.GetTable(0), customers);
    EXPECT_EQ(batch.GetTable(1), orders);
    EXPECT_EQ(batch.GetTable(2), tree);
    // The dependency has one direction: the referring table depends on the one it refers to and
    // not the other way round.
    EXPECT_TRUE(orders->DependsUponTable(customers));
    EXPECT_FALSE(customers->DependsUponTable(orders));

    // A foreign key on (B, A) matches no key on (A, B).
    THLVBaseTable* pairs = fixture.AddTable(u"Pairs", {u"A", u"B"});
    TCatalogFixture::AddKey(*pairs, u"PairKey", HLV_CONSTRAINT_UNIQUE, {1, 2});
    // A list of target columns put together by hand, with an existing foreign key as its parent.
    // The positions 2 and 1 give it the order B, A.
    THLVTargetTableColumns reversed(&fixture.Config, fixture.Catalog.get());
    reversed.SetParent(foreign);
    for (int32_t position : {2, 1}) {
        auto* column = static_cast<THLVTargetTableColumn*>(reversed.GetNewObject());
        reversed.Add(column);
        column->SetTargetColumn(pairs->Columns().GetColumn(position));
    }
    // Columns are matched in order and not as a set, so the unique key on (A, B) does not serve
    // here. The message names the table and the columns in the order they were asked for.
    EXPECT_EQ(ErrorCodeOf([&] { pairs->GetConstraintForColumns(reversed); }, &message), HLV_ERROR_METADATA);
    EXPECT_NE(message.find(u"No candidate keys exist in the Pairs table for the foreign key columns [B,A]"),
              String::npos);
}

TEST(HLVCatalogTables, ConstraintAlterTextAndStates)
{
    TCatalogFixture fixture;
    THLVBaseTable* table = fixture.AddTable(u"T", {u"A", u"B"}, false, true);
    THLVConstraint* key = table->Constraints().GetConstraint(0);
    THLVConstraint renamed(&fixture.Config, fixture.Catalog.get());
    renamed.Assign(*key, true);
    renamed.SetName(u"NewKey");
    key->BuildAlterSQL(1, &renamed, u';');
    // The rename comes first and the ALTER clause after it already uses the new name, so the order
    // of the two clauses matters when the script runs. The ALTER is written although only the name
    // differs.
    EXPECT_EQ(key->GetAlterSQL(), u"RENAME CONSTRAINT \"PK\" TO \"NewKey\",\r\nALTER CONSTRAINT \"NewKey\" AS PRIMARY KEY (\"A\")");
    EXPECT_EQ(renamed.GetAlterState(*key), AlterStateBit(asConstraintsAltered));

    // Stands alone without a table. The condition is only stored as text here and never compiled,
    // so it is written back as typed, without quotes around A.
    THLVConstraint check(&fixture.Config, fixture.Catalog.get());
    check.SetName(u"Positive");
    check.SetConstraintType(HLV_CONSTRAINT_CHECK);
    check.CheckExpr()->SetExpression(u"A > 0");
    check.SetErrorCode(1234);
    check.SetErrorMessage(u"A must be positive");
    EXPECT_EQ(check.GetCreateSQL(true, false, false),
              u"CONSTRAINT \"Positive\" CHECK A > 0\r\nERROR CODE 1234 MESSAGE 'A must be positive'");
    THLVConstraint changed(&fixture.Config, fixture.Catalog.get());
    changed.Assign(check, true);
    changed.CheckExpr()->SetExpression(u"A >= 0");
    // A changed condition sets a second bit next to the general one. The renamed key above got
    // only the general bit.
    EXPECT_EQ(changed.GetAlterState(check), AlterStates({asConstraintsAltered, asCheckConstraintAltered}));
    // A constraint cannot turn into another type by being altered: a check that is asked to become
    // a unique key is refused.
    EXPECT_EQ(ErrorCodeOf([&] { changed.CheckConstraintTypeAlter(HLV_CONSTRAINT_UNIQUE); }), HLV_ERROR_METADATA);
}

// ---- Indexes --------------------------------------------------------------------------------------------------------

TEST(HLVCatalogIndexes, KeySizesAndTheIndexForAReference)
{
    TCatalogFixture fixture;
    THLVBaseTable* table = fixture.AddTable(u"T", {u"A", u"B"}, true);
    // Adds an index over pairs of column position and descending flag. Validate runs once the
    // columns are in. The table's list owns the index, so the returned pointer is good only as
    // long as the table.
    const auto addIndex = [&](const String& AName, int32_t AType, std::initializer_list<std::pair<int32_t, bool>> AColumns) {
        auto* index = static_cast<THLVIndex*>(table->Indexes().GetNewObject());
        index->SetName(AName);
        index->SetIndexType(AType);
        table->Indexes().Add(index);
        for (auto [position, descending] : AColumns) {
            auto* column = static_cast<THLVIndexColumn*>(index->IndexColumns().GetNewObject());
            index->IndexColumns().Add(column);
            column->SetSourceColumn(table->Columns().GetColumn(position));
            column->SetDescending(descending);
        }
        index->Validate();
        return index;
    };
    THLVIndex* text = addIndex(u"Words", HLV_INDEX_TEXT, {{3, false}});
    EXPECT_EQ(text->IndexColumns().KeySize(), 63);
    EXPECT_EQ(text->IndexColumns().RequiredPageSize(), 304);
    // The column was not given this flag by the test; the text index brings it along, so words are
    // matched without regard to case.
    EXPECT_NE(text->IndexColumns().GetIndexColumn(0)->Collation() & HLV_COLLATION_IGNORE_CASE, 0);
    EXPECT_EQ(text->GetCreateSQL(true, false, false),
              u"CREATE TEXT INDEX \"Words\" ON \"T\" (\"Name\" COLLATE \"\")\r\nINDEXED WORD LENGTH 30\r\n"
              u"WORD GENERATOR \"Default\"");
    // Look-ups answer with an index number and not a pointer, so the positions are taken from
    // IndexOf instead of being written as constants that would shift when an index is added.
    const int32_t abc = table->Indexes().IndexOf(addIndex(u"ABName", HLV_INDEX_PLAIN, {{1, false}, {2, false}, {3, false}}));
    const int32_t ab = table->Indexes().IndexOf(addIndex(u"AB", HLV_INDEX_PLAIN, {{1, false}, {2, false}}));
    addIndex(u"ADescB", HLV_INDEX_PLAIN, {{1, true}, {2, false}});
    THLVIndex* unique = addIndex(u"BUnique", HLV_INDEX_UNIQUE, {{2, false}});
    // The index has the unique type, but no constraint owns it, since it was added directly. It
    // does not count as having unique keys and writes no create text of its own.
    EXPECT_FALSE(unique->UniqueKeys());
    EXPECT_EQ(unique->GetCreateSQL(true, false, false), u"");

    // The token is named in small letters while the column is A, so the look-up has to ignore
    // case.
    THLVExprToken a(ttCOLUMNREF, toNONE);
    a.Name = u"a";
    // The smallest key serving A: the primary key on the row ID does not start with A; AB is smaller than ABName.
    EXPECT_EQ(table->Indexes().GetIndexNumberForToken(&a), ab);
    auto* rowValue = new THLVExprToken(ttROWVALUE, toNONE);
    std::unique_ptr<THLVExprToken> owner(rowValue);
    // The arguments are not owned by the row value.
    auto first = std::make_unique<THLVExprToken>(ttCOLUMNREF, toNONE);
    first->Name = u"A";
    auto second = std::make_unique<THLVExprToken>(ttCOLUMNREF, toNONE);
    second->Name = u"B";
    rowValue->AddArgument(first.get());
    rowValue->AddArgument(second.get());
    // For the row value (A, B) both columns must lead the index in this order. ADescB covers the
    // same columns but has A descending, and the plain AB is the one expected.
    EXPECT_EQ(table->Indexes().GetIndexNumberForToken(rowValue), ab);
    THLVExprToken name(ttCOLUMNREF, toNONE);
    name.Name = u"Name";
    // The text index is found only when the token's collation fits, so it is copied from the
    // column. With the collation 5 the same token gets -1, the answer for "no index".
    name.Collation = table->Columns().GetColumn(3)->Collation();
    EXPECT_EQ(table->Indexes().GetTextIndexNumberForToken(&name), table->Indexes().IndexOf(text));
    name.Collation = 5;
    EXPECT_EQ(table->Indexes().GetTextIndexNumberForToken(&name), -1);
    (void)abc;

    // An index that belongs to a constraint changes only through it.
    EXPECT_EQ(ErrorCodeOf([&] { table->Indexes().GetIndex(0)->CheckSystemObject(); }), HLV_ERROR_SYSTEM_OBJECT);
}

// ---- Schemas and the catalog ----------------------------------------------------------------------------------------

TEST(HLVCatalogRoot, NewCatalogIDsSlotsAndLookUps)
{
    THLVConfig config;
    THLVCatalog catalog(&config);
    // The catalog object takes ID 1 itself, before its two schemas draw theirs.
    EXPECT_EQ(catalog.ID(), 1);
    // The two schemas draw IDs 3 and 4, so no later object can share theirs.
    EXPECT_EQ(catalog.LastID(), 4);
    EXPECT_EQ(catalog.DefaultSchema()->ID(), 4);
    ASSERT_EQ(catalog.Schemas().Count(), 2);
    EXPECT_TRUE(catalog.InformationSchema()->SystemObject());
    EXPECT_EQ(catalog.InformationSchema()->GetName(), u"Information");
    EXPECT_EQ(catalog.DefaultSchema()->GetName(), u"Default");
    EXPECT_FALSE(catalog.GetModified());
    // A default Currency is the version a new catalog already has, so setting it is no change and
    // the modified flag stays off.
    catalog.SetVersion(Currency());
    EXPECT_FALSE(catalog.GetModified());
    EXPECT_EQ(catalog.GetLockSpaceOffset(ltRead), 8193);
    EXPECT_EQ(catalog.GetLockSpaceOffset(ltTransaction), 8192);
    // For a shared lock the catalog answers offset 0 and index -1, unlike the tables, which have a
    // place for each kind of lock tested above.
    EXPECT_EQ(catalog.GetLockSpaceOffset(ltShared), 0);
    EXPECT_EQ(catalog.GetLockIndex(ltShared), -1);

    TCatalogFixture fixture;
    // Taken relative to LastID, because the number of IDs used up by the fixture is of no interest
    // here.
    const int32_t next = fixture.Catalog->LastID() + 1;
    EXPECT_EQ(fixture.Catalog->GetNextID(), next);
    EXPECT_EQ(fixture.Catalog->GetNewVirtualTableLockSlot(), 1);
    // AddTable has already drawn a slot, which is overwritten to leave a gap. With 1, 2 and 4
    // taken the next answer is 3, so the lowest free slot is reused and not simply the highest
    // plus one.
    fixture.AddTable(u"A", {u"X"})->SetLockSlot(1);
    fixture.AddTable(u"B", {u"X"})->SetLockSlot(2);
    fixture.AddTable(u"D", {u"X"})->SetLockSlot(4);
    EXPECT_EQ(fixture.Catalog->GetNewVirtualTableLockSlot(), 3);

    // A temporary table is found before a permanent one of the same name when asked.
    auto* temporary = static_cast<THLVBaseTable*>(fixture.Schema().TemporaryTables().GetNewObject());
    temporary->SetName(u"Scratch");
    temporary->SetTemporary(true);
    temporary->CreateSystemColumns();
    fixture.Schema().TemporaryTables().Add(temporary);
    // The last argument decides whether temporary tables are searched, and the one before it
    // whether a failed search is an error or a null answer. The name is matched without regard to
    // case.
    EXPECT_EQ(fixture.Catalog->FindVirtualTable(nullptr, u"scratch", nullptr, false, true), temporary);
    EXPECT_EQ(fixture.Catalog->FindVirtualTable(nullptr, u"scratch", nullptr, false, false), nullptr);
    EXPECT_EQ(fixture.Catalog->FindTable(nullptr, u"a", nullptr, false, false)->GetName(), u"A");
    String message;
    // The message speaks of a "table or view" because this look-up covers both kinds.
    EXPECT_EQ(ErrorCodeOf([&] { fixture.Catalog->FindVirtualTable(nullptr, u"Nope", nullptr, true, false); }, &message),
              HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_NE(message.find(u"table or view"), String::npos);
    // Names are unique across tables and temporary tables.
    auto* clash = static_cast<THLVBaseTable*>(fixture.Schema().Tables().GetNewObject());
    clash->SetName(u"SCRATCH");
    // The clash differs from the temporary table only in letter case, which is enough for the name
    // to be taken.
    EXPECT_EQ(ErrorCodeOf([&] { fixture.Schema().Tables().Add(clash); }), HLV_ERROR_ALREADY_EXISTS);
    // Counts A, B and D. Neither the temporary table nor the refused one is in the combined list.
    EXPECT_EQ(fixture.Schema().VirtualTables().Count(), 3);
}

// Look-ups asked again answer from what the last ones found while no definition changed: every change in between
// is seen at once.
TEST(HLVCatalogRoot, RepeatedLookUpsFollowRenamesTemporaryTablesAndRights)
{
    TCatalogFixture fixture;
    THLVCatalog& catalog = *fixture.Catalog;
    THLVBaseTable* orders = fixture.AddTable(u"Orders", {u"X"});
    // The second round repeats look-ups that were already answered, so a remembered answer has to
    // be right as well. A blank after the name does not matter.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(catalog.FindVirtualTable(nullptr, u"orders", nullptr, true, true), orders);
        EXPECT_EQ(catalog.FindVirtualTable(nullptr, u"ORDERS ", nullptr, false, false), orders);
    }
    // A rename: the old name is gone and the new one found.
    orders->SetName(u"Sales");
    EXPECT_EQ(catalog.FindVirtualTable(nullptr, u"orders", nullptr, false, true), nullptr);
    EXPECT_EQ(ErrorCodeOf([&] { catalog.FindVirtualTable(nullptr, u"orders", nullptr, true, true); }),
              HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(catalog.FindVirtualTable(nullptr, u"SALES", nullptr, true, true), orders);

    // A temporary table is found while it is in the list, and not once it is taken out.
    auto* temporary = static_cast<THLVBaseTable*>(fixture.Schema().TemporaryTables().GetNewObject());
    temporary->SetName(u"Scratch");
    temporary->SetTemporary(true);
    temporary->CreateSystemColumns();
    // Asked before the table is added, so that "not found" is the last answer given. The look-up
    // after Add fails if that answer is kept.
    EXPECT_EQ(catalog.FindVirtualTable(nullptr, u"scratch", nullptr, false, true), nullptr);
    fixture.Schema().TemporaryTables().Add(temporary);
    EXPECT_EQ(catalog.FindVirtualTable(nullptr, u"scratch", nullptr, false, true), temporary);
    EXPECT_EQ(catalog.FindVirtualTable(nullptr, u"scratch", nullptr, false, false), nullptr);
    // Extract takes the table out of the list without freeing it. The test owns it again and
    // deletes it after the last look-up.
    fixture.Schema().TemporaryTables().Extract(fixture.Schema().TemporaryTables().IndexOf(temporary));
    EXPECT_EQ(catalog.FindVirtualTable(nullptr, u"scratch", nullptr, false, true), nullptr);
    delete temporary;

    // Rights: a user without SELECT is told the table does not exist (a look-up without the error finds it all the
    // same); a grant and a revoke are seen at the next look-up.
    auto user = std::make_unique<THLVUser>(&fixture.Config);
    // Held by a unique_ptr until the list takes it over through release. The plain pointer ivy
    // stays usable because the user remains in the configuration.
    user->SetName(u"Ivy");
    user->SetLockSlot(fixture.Config.GetNewUserLockSlot());
    THLVUser* ivy = user.get();
    fixture.Config.Users().Add(user.release());
    // The fourth argument makes the difference: with it a user without SELECT gets the error, and
    // without it the table is returned. A caller that passes false therefore gets no check of the
    // right from this call.
    EXPECT_EQ(ErrorCodeOf([&] { catalog.FindVirtualTable(nullptr, u"Sales", ivy, true, true); }),
              HLV_ERROR_DOES_NOT_EXIST);
    EXPECT_EQ(catalog.FindVirtualTable(nullptr, u"Sales", ivy, false, true), orders);
    orders->GrantPrivilege(fixture.Config.SystemUser(), ivy, HLV_PRIVILEGE_SELECT);
    // Asked twice after the grant, so that the repeated answer is tested before the right is taken
    // away again.
    EXPECT_EQ(catalog.FindVirtualTable(nullptr, u"Sales", ivy, true, true), orders);
    EXPECT_EQ(catalog.FindVirtualTable(nullptr, u"Sales", ivy, true, true), orders);
    orders->RevokePrivilege(ivy, HLV_PRIVILEGE_SELECT);
    EXPECT_EQ(ErrorCodeOf([&] { catalog.FindVirtualTable(nullptr, u"Sales", ivy, true, true); }),
              HLV_ERROR_DOES_NOT_EXIST);
}

TEST(HLVCatalogRoot, WholeCatalogSavedLoadedAndCompared)
{
    TCatalogFixture fixture;
    THLVBaseTable* customers = fixture.AddTable(u"Customers", {u"ID"}, true, true);
    THLVBaseTable* orders = fixture.AddTable(u"Orders", {u"ID", u"Customer"}, false, true);
    TCatalogFixture::AddForeignKey(*orders, u"OrderCustomer", 2, *customers, *customers->Constraints().GetConstraint(0),
                                   1);
    customers->SetDescription(u"Who buys");
    // The checksum is set before saving, so the loaded table has a value to be compared with at
    // the end of this block.
    customers->SetCheckSum();
    std::unique_ptr<THLVMemoryStream> saved = Saved(*fixture.Catalog);
    THLVMemoryStream& stream = *saved;
    // Saving clears the modified flag of the catalog that was saved.
    EXPECT_FALSE(fixture.Catalog->GetModified());

    THLVCatalog copy(&fixture.Config);
    // The parent is set before Load. The database keeps pointing to the fixture's catalog, so the
    // copy can go away at the end of the test without leaving a link behind.
    copy.SetParent(fixture.Database);
    copy.Load(stream);
    EXPECT_FALSE(copy.GetModified());
    EXPECT_EQ(copy.LastID(), fixture.Catalog->LastID());
    ASSERT_EQ(copy.DefaultSchema()->Tables().Count(), 2);
    EXPECT_TRUE(copy.Compare(*fixture.Catalog, true));
    THLVBaseTable* loaded = copy.DefaultSchema()->Tables().GetTable(1);
    // Constraint 0 is the user's primary key and 1 the foreign key. That its target table answers
    // with a name shows that the reference was tied to a table again after loading.
    EXPECT_EQ(loaded->Constraints().GetConstraint(1)->TargetTable()->GetName(), u"Customers");
    EXPECT_EQ(copy.DefaultSchema()->Tables().GetTable(0)->CheckSum(), customers->CheckSum());
    EXPECT_EQ(copy.DefaultSchema()->Tables().GetTable(0)->CRC32(), customers->CRC32());

    // 2.05 loads, 2.0501 is refused.
    for (int64_t version : {20500, 20501}) {
        // The version stands at the very start of the stream, so it can be overwritten in place
        // while the rest stays as saved. The second rewind is needed because writing moved the
        // position.
        THLVMemoryStream raw(HLV_CHARSET_UNICODE);
        fixture.Catalog->Save(raw, false);
        raw.SetPosition(0);
        raw.WriteCurrency(Currency(version));
        raw.SetPosition(0);
        THLVCatalog target(&fixture.Config);
        target.SetParent(fixture.Database);
        // ErrorCodeOf answers 0 when nothing was thrown, so one line covers both the version that
        // loads and the one that is refused.
        EXPECT_EQ(ErrorCodeOf([&] { target.Load(raw); }), version == 20500 ? 0 : HLV_ERROR_METADATA);
    }

    // Two catalogs compared into a difference script: one column added, one table dropped, one created.
    copy.DefaultSchema()->Tables().GetTable(0)->SetName(u"Clients");
    TCatalogFixture::AddColumn(*copy.DefaultSchema()->Tables().GetTable(1), u"Total", HLV_TYPE_INTEGER);
    THLVSchemaDifference& difference = fixture.Schema().SchemaDifference();
    // The first list is the present state and the second the wanted one; the script leads from the
    // first to the second. Swapping them would turn the added column into a dropped one.
    difference.Build(fixture.Schema().SchemaObjects(), copy.DefaultSchema()->SchemaObjects(), u';');
    const String script = difference.GetDifferenceSQL(u';');
    EXPECT_NE(script.find(u"CREATE TABLE \"Clients\""), String::npos) << StringToUTF8(script);
    // The comma in front shows that ADD COLUMN is not the first clause of its ALTER TABLE. The
    // match also checks the order: the altered table comes before the created one.
    EXPECT_NE(script.find(u",\r\nADD COLUMN \"Total\" INTEGER;\r\n\r\nCREATE TABLE \"Clients\""), String::npos)
        << StringToUTF8(script);
    EXPECT_NE(script.find(u"DROP TABLE \"Customers\""), String::npos) << StringToUTF8(script);
}

// ---- Configuration root ---------------------------------------------------------------------------------------------

TEST(HLVConfigRoot, BuiltInObjectsSurviveSaveAndLoad)
{
    THLVConfig config;
    ASSERT_EQ(config.Databases().Count(), 2);
    EXPECT_EQ(config.ConfigDatabase()->GetName(), u"Configuration");
    EXPECT_TRUE(config.ConfigDatabase()->ReadOnly());
    EXPECT_TRUE(config.ConfigDatabase()->SessionIsolation());
    EXPECT_EQ(config.CacheDatabase()->GetName(), u"__Cursor__Cache");
    ASSERT_EQ(config.Stores().Count(), 1);
    EXPECT_TRUE(config.TemporaryStore()->Temporary());
    // Nobody granted this right in the test; the administrator has it from the start.
    EXPECT_TRUE(config.ConfigDatabase()->CheckPrivilege(config.AdminUser(), HLV_PRIVILEGE_SELECT));
    EXPECT_EQ(config.Users().Count(), 2);
    EXPECT_EQ(config.Roles().Count(), 2);
    // The word generator's ID comes first: System is 4.
    EXPECT_EQ(config.SystemUser()->ID(), 4);

    // The store belongs to the administrator. Its lock slot is the first one handed out and is
    // expected to be 1 after loading.
    auto* store = static_cast<THLVStore*>(config.Stores().GetNewObject(config.AdminUser()));
    store->SetName(u"Remote");
    store->SetStoreType(2);
    store->SetUserName(u"Backup");
    store->SetPassword(u"Top Secret");
    store->SetLockSlot(config.GetNewStoreLockSlot());
    config.Stores().Add(store);
    auto* database = static_cast<THLVDatabaseContainer*>(config.Databases().GetNewObject(config.AdminUser()));
    database->SetName(u"Sales");
    database->SetPath(u"/data/sales");
    config.Databases().Add(database);
    config.SetVersion(Currency(20500));
    std::unique_ptr<THLVMemoryStream> saved = Saved(config);
    THLVMemoryStream& stream = *saved;
    // The store's password is not in the stream as text.
    const String raw(reinterpret_cast<const char16_t*>(stream.Memory()), static_cast<size_t>(stream.Size() / 2));
    const std::u16string_view secret(u"Top Secret");
    // The search runs over bytes and not over UTF-16 characters, so the password would be found at
    // an odd offset as well. The ten characters make a pattern of 20 bytes.
    const std::string bytes(reinterpret_cast<const char*>(stream.Memory()), static_cast<size_t>(stream.Size()));
    const std::string secretBytes(reinterpret_cast<const char*>(secret.data()), secret.size() * 2);
    EXPECT_EQ(bytes.find(secretBytes), std::string::npos);
    (void)raw;

    THLVConfig other;
    // Loads into a configuration that already has its own built-in objects. They are not doubled:
    // users and roles stay at two each, while databases grow from 2 to 3 and stores from 1 to 2.
    other.Load(stream);
    EXPECT_EQ(other.Users().Count(), 2);
    EXPECT_EQ(other.Roles().Count(), 2);
    ASSERT_EQ(other.Databases().Count(), 3);
    ASSERT_EQ(other.Stores().Count(), 2);
    auto* loadedStore = static_cast<THLVStore*>(other.Stores().FindByName(u"remote", true));
    // Both configurations use the key they were created with, so the password can be read back.
    EXPECT_EQ(loadedStore->Password(), u"Top Secret");
    EXPECT_EQ(loadedStore->LockSlot(), 1);
    EXPECT_EQ(static_cast<THLVDatabaseContainer*>(other.Databases().FindByName(u"Sales", true))->Path(),
              u"/data/sales");
    // Two users and two roles, each counted once.
    EXPECT_EQ(other.Authorizations().Count(), 4);

    // A key other than the configuration's cannot read the secret back.
    THLVConfig wrongKey;
    // The key is derived from a different password and set before Load, since the secrets in the
    // stream are read with it.
    THLVDigest key;
    THLVEngineManagerSettings::ComputeDigest(key, u"another password", HLV_CHARSET_UNICODE);
    wrongKey.SetSecretDigest(key);
    stream.SetPosition(0);
    // Either outcome passes: Load may fail with an error code of its own, or it may succeed with a
    // password that is not the original. Only the original text raises code 1, the one value that
    // is not accepted.
    EXPECT_NE(ErrorCodeOf([&] {
                  wrongKey.Load(stream);
                  if (static_cast<THLVStore*>(wrongKey.Stores().FindByName(u"Remote", true))->Password() ==
                      u"Top Secret")
                      throw EHLVException(1, u"read with the wrong key");
              }),
              1);
}

TEST(HLVConfigRoot, StoreAndDatabaseText)
{
    THLVConfig config;
    THLVStore store(&config, config.AdminUser());
    store.SetName(u"Far");
    store.SetStoreType(2);
    store.SetUserName(u"Bob");
    store.SetPassword(u"pw");
    store.SetRemoteStore(u"Backups");
    // The address and port are defaults, as the test sets neither. The password is written as the
    // placeholder '<Password>' and not as its value, so the script cannot recreate the store
    // without being edited.
    EXPECT_EQ(store.GetCreateSQL(false, false, false),
              u"CREATE STORE \"Far\" AS\r\nREMOTE ADDRESS '127.0.0.1'\r\nPORT 12010\r\nUSER \"Bob\"\r\n"
              u"PASSWORD '<Password>'\r\nSTORE \"Backups\"");
    // A port of 0 with a service name gives a SERVICE clause instead of PORT, and an empty address
    // with a host name gives HOST instead of ADDRESS.
    store.SetPort(0);
    store.SetService(u"hlv");
    store.SetAddress(u"");
    store.SetHostName(u"backup.example");
    store.SetPing(false);
    store.SetPingInterval(60);
    const String text = store.GetCreateSQL(false, false, false);
    EXPECT_NE(text.find(u"REMOTE HOST 'backup.example'\r\nSERVICE 'hlv'"), String::npos);
    // The interval of 60 is set, but with ping turned off none of the ping clauses are written.
    EXPECT_EQ(text.find(u"PING"), String::npos);
    store.SetModified(false);
    config.SetModified(false);
    // A password differing only in letter case is a real change and is taken. For the user name
    // the same kind of difference is none, so Bob stays as first written.
    store.SetPassword(u"PW");
    EXPECT_EQ(store.Password(), u"PW");
    store.SetUserName(u"BOB");
    EXPECT_EQ(store.UserName(), u"Bob");
    store.SetLockSlot(2);
    // Written as a sum to show that the slot is multiplied by 4096: for slot 2 this is 8192 +
    // 33562626 = 33570818.
    EXPECT_EQ(store.GetLockSpaceOffset(ltShared), 2 * 4096 + 33562626);
    EXPECT_EQ(store.GetLockIndex(ltShared), 8197);

    THLVDatabaseContainer database(&config, config.AdminUser());
    database.SetName(u"Sales");
    database.SetPath(u"/srv/sales");
    // With the last argument true the path is written empty, although /srv/sales is set.
    EXPECT_EQ(database.GetCreateSQL(false, false, true), u"CREATE DATABASE \"Sales\"\r\nPATH ''\r\nUNENCRYPTED CATALOG");
    database.SetInMemory(true);
    database.SetEncryptedCatalog(true);
    // A database in memory gets no PATH clause, whatever path is still stored in it.
    EXPECT_EQ(database.GetCreateSQL(false, false, false),
              u"CREATE DATABASE \"Sales\"\r\nIN MEMORY\r\nENCRYPTED CATALOG");
    // No slot was set for this database. The numbers equal those expected above for a table in
    // slot 1.
    EXPECT_EQ(database.GetLockSpaceOffset(ltRead), 16793601);
    EXPECT_EQ(database.GetLockIndex(ltTransaction), 4099);
}

TEST(HLVConfigRoot, LockSlotsRunOutWithAnError)
{
    THLVConfig config;
    // Takes slots 3 to 4096, which are 4094 stores, with the number in each name to keep the names
    // unique. Slots 1 and 2 are left out for the steps below.
    for (int32_t slot = 3; slot <= 4096; ++slot) {
        auto* store = static_cast<THLVStore*>(config.Stores().GetNewObject(config.AdminUser()));
        store->SetName(u"S" + IntegerToStr(slot));
        store->SetLockSlot(slot);
        config.Stores().Add(store);
    }
    EXPECT_EQ(config.GetNewStoreLockSlot(), 1);
    // 4096 stores in all, the built-in one in slot 2.
    auto* store = static_cast<THLVStore*>(config.Stores().GetNewObject(config.AdminUser()));
    store->SetName(u"Low");
    store->SetLockSlot(1);
    config.Stores().Add(store);
    // Set explicitly, so that the built-in store surely holds the last open slot. With 1 and 3 to
    // 4096 taken as well, no number up to 4096 is free and the next request must fail.
    config.TemporaryStore()->SetLockSlot(2);
    EXPECT_EQ(ErrorCodeOf([&] { config.GetNewStoreLockSlot(); }), HLV_ERROR_MAXIMUM);
}

} // namespace hlv

namespace hlv {

// ---- Catalog expressions --------------------------------------------------------------------------------------------

TEST(HLVCatalogExpressions, CheckConditionsCompileAgainstTheirTable)
{
    TCatalogFixture fixture;
    THLVBaseTable* table = fixture.AddTable(u"T", {u"A", u"B"});
    auto* check = static_cast<THLVConstraint*>(table->Constraints().GetNewObject());
    check->SetName(u"Positive");
    check->SetConstraintType(HLV_CONSTRAINT_CHECK);
    // Added to the table before it is compiled, because the names A and B are looked up in the
    // table the constraint belongs to.
    table->Constraints().Add(check);
    check->CheckExpr()->SetExpression(u"A > B");
    check->Compile();
    EXPECT_TRUE(check->CheckExpr()->Compiled());
    // A renamed column is renamed in the condition too.
    check->RenameReference(table->Columns().GetColumn(1), u"Amount");
    EXPECT_EQ(check->CheckExpr()->Expression(), u"Amount > B");

    check->CheckExpr()->SetExpression(u"Nope > 0");
    String message;
    // The condition compiled before, so this also checks that a new text that fails does not leave
    // the old Compiled state behind. The message names the constraint, which tells the user which
    // one of a table is wrong.
    EXPECT_EQ(ErrorCodeOf([&] { check->Compile(); }, &message), HLV_ERROR_COMPILE);
    EXPECT_NE(message.find(u"Positive check constraint expression"), String::npos) << StringToUTF8(message);
    EXPECT_FALSE(check->CheckExpr()->Compiled());
}

TEST(HLVCatalogExpressions, StarSkipsTheRowIDAndTablesMustExist)
{
    TCatalogFixture fixture;
    // The visible columns are A, B and Name. The row ID at position 0 must not show up in the
    // star, so three columns are expected and not four.
    fixture.AddTable(u"T", {u"A", u"B"}, true);
    THLVCatalogStatement statement;
    statement.SetCatalog(fixture.Catalog.get());
    statement.SetExpression(u"SELECT * FROM T");
    statement.Compile();
    THLVExprToken* select = statement.Tokens()->Argument(HLV_QUERY_SLOT_SELECT);
    ASSERT_NE(select, nullptr);
    ASSERT_EQ(select->NumArguments(), 3);
    // Each argument of the SELECT token wraps one result column, and its own first argument is the
    // column reference.
    EXPECT_EQ(select->Argument(0)->Argument(0)->Name, u"A");
    EXPECT_EQ(select->Argument(2)->Argument(0)->Name, u"Name");
    EXPECT_EQ(select->Argument(2)->Argument(0)->DataType(), HLV_TYPE_CHAR);
    // The position counts the hidden row ID as 0, so A is 1 although it is the first column of the
    // result.
    EXPECT_EQ(select->Argument(0)->Argument(0)->Position, 1);

    THLVCatalogStatement missing;
    missing.SetCatalog(fixture.Catalog.get());
    missing.SetExpression(u"SELECT * FROM Elsewhere");
    EXPECT_EQ(ErrorCodeOf([&] { missing.Compile(); }), HLV_ERROR_COMPILE);
}

} // namespace hlv

namespace hlv {

// ---- Query result tables --------------------------------------------------------------------------------------------

namespace {

// A query compiled against the fixture's catalog.
struct TCompiledQuery {
    // Owns the token tree. Query() hands out a pointer into it, so the TCompiledQuery has to
    // outlive each use of that token.
    THLVCatalogStatement Statement;
    TCompiledQuery(TCatalogFixture& AFixture, const String& AText)
    {
        Statement.SetCatalog(AFixture.Catalog.get());
        // The catalog is set before Compile, which resolves the tables and columns through it. A
        // text that does not compile throws out of the constructor.
        Statement.SetExpression(AText);
        Statement.Compile();
    }
    THLVExprToken* Query() const { return Statement.Tokens(); }
};

} // namespace

TEST(HLVCatalogResults, ShapesOfQueries)
{
    TCatalogFixture fixture;
    THLVBaseTable* table = fixture.AddTable(u"T", {u"A", u"B"}, false, true);
    THLVCatalog& catalog = *fixture.Catalog;

    TCompiledQuery count(fixture, u"SELECT COUNT(*) FROM T");
    EXPECT_TRUE(catalog.ReturnsFunctionResult(count.Query()));
    EXPECT_TRUE(catalog.ReturnsSingleRowResult(count.Query()));
    // The difference between the next two queries is the index: A carries the primary key, so its
    // highest value counts as a function result, while B has no index and does not.
    TCompiledQuery maxKey(fixture, u"SELECT MAX(A) FROM T");
    EXPECT_TRUE(catalog.ReturnsFunctionResult(maxKey.Query()));
    TCompiledQuery maxOther(fixture, u"SELECT MAX(B) FROM T");
    EXPECT_FALSE(catalog.ReturnsFunctionResult(maxOther.Query()));

    TCompiledQuery noTable(fixture, u"SELECT 1");
    // An output argument: when the result is live it receives the number of the index that gives
    // the row order, here the one of the primary key.
    int32_t live = 0;
    EXPECT_TRUE(catalog.ReturnsNoTableResult(noTable.Query()));
    EXPECT_FALSE(catalog.ReturnsLiveResult(noTable.Query(), live));
    EXPECT_FALSE(catalog.ReturnsFunctionResult(noTable.Query()));

    TCompiledQuery plain(fixture, u"SELECT B, A FROM T");
    EXPECT_TRUE(catalog.ReturnsLiveResult(plain.Query(), live));
    EXPECT_EQ(live, table->Indexes().GetIndexNumberForType(HLV_INDEX_PRIMARY_KEY));
    // DISTINCT over the key removes nothing, since no two rows share a value of A, so the result
    // can still be live. B may hold duplicates, and DISTINCT B is not live.
    TCompiledQuery distinctKey(fixture, u"SELECT DISTINCT A FROM T");
    EXPECT_TRUE(catalog.ReturnsLiveResult(distinctKey.Query(), live));
    EXPECT_TRUE(catalog.ReturnsDistinctResult(distinctKey.Query()));
    TCompiledQuery distinctOther(fixture, u"SELECT DISTINCT B FROM T");
    EXPECT_FALSE(catalog.ReturnsLiveResult(distinctOther.Query(), live));
    // No index of T starts with B, so this order cannot come from the table itself: the result is
    // ordered but not live.
    TCompiledQuery orderedByB(fixture, u"SELECT A, B FROM T ORDER BY B");
    EXPECT_FALSE(catalog.ReturnsLiveResult(orderedByB.Query(), live));
    EXPECT_TRUE(catalog.ReturnsOrderedResult(orderedByB.Query()));

    TCompiledQuery unionAll(fixture, u"SELECT A FROM T UNION ALL SELECT B FROM T");
    EXPECT_TRUE(catalog.ReturnsMergedResult(unionAll.Query()));
    EXPECT_FALSE(catalog.ReturnsDistinctResult(unionAll.Query()));
    // UNION without ALL removes duplicates and so counts as distinct, while the UNION ALL above is
    // only merged.
    TCompiledQuery unionDistinct(fixture, u"SELECT A FROM T UNION SELECT B FROM T");
    EXPECT_TRUE(catalog.ReturnsDistinctResult(unionDistinct.Query()));
}

TEST(HLVCatalogResults, ResultTablesGetTheirHiddenIndexes)
{
    TCatalogFixture fixture;
    fixture.AddTable(u"T", {u"A", u"B"}, false, true);
    THLVCatalog& catalog = *fixture.Catalog;

    TCompiledQuery other(fixture, u"SELECT B FROM T");
    THLVBaseTable byRowID(&fixture.Config, fixture.Catalog.get());
    byRowID.SetName(u"Result");
    catalog.BuildResultTable(other.Query(), &byRowID, true, true);
    // The hidden row ID and B. B is not a key, which is why the order index checked below stands
    // on the row ID at position 0.
    ASSERT_EQ(byRowID.Columns().Count(), 2);
    EXPECT_EQ(byRowID.Columns().GetColumn(1)->GetName(), u"B");
    EXPECT_EQ(byRowID.Columns().GetColumn(1)->Origin(), u"T.B");
    // FindByName with true raises an error if the name is absent, so the pointer can be used
    // unchecked. The calls with false below answer null instead.
    THLVIndex* order = static_cast<THLVIndex*>(byRowID.Indexes().FindByName(u"__OrderBy", true));
    EXPECT_TRUE(order->ResultSetIndex());
    EXPECT_EQ(order->IndexColumns().GetIndexColumn(0)->SourceColumn(), byRowID.Columns().GetColumn(0));
    EXPECT_EQ(byRowID.Constraints().Count(), 1);

    TCompiledQuery merged(fixture, u"SELECT A FROM T UNION SELECT B FROM T");
    THLVBaseTable distinct(&fixture.Config, fixture.Catalog.get());
    distinct.SetName(u"Result");
    catalog.BuildResultTable(merged.Query(), &distinct, false, false);
    // Removing duplicates of a UNION is the task of this hidden index. UNION ALL keeps them, so
    // its table must not have it.
    EXPECT_NE(distinct.Indexes().FindByName(u"__Distinct", false), nullptr);
    TCompiledQuery mergedAll(fixture, u"SELECT A FROM T UNION ALL SELECT B FROM T");
    THLVBaseTable all(&fixture.Config, fixture.Catalog.get());
    all.SetName(u"Result");
    catalog.BuildResultTable(mergedAll.Query(), &all, false, false);
    EXPECT_EQ(all.Indexes().FindByName(u"__Distinct", false), nullptr);

    TCompiledQuery withRowID(fixture, u"SELECT __RowID, A FROM T");
    THLVBaseTable liveTable(&fixture.Config, fixture.Catalog.get());
    liveTable.SetName(u"Result");
    catalog.BuildLiveResultTable(withRowID.Query(), &liveTable);
    // The query names __RowID itself, and the table still has two columns: the selected row ID
    // takes the place of the hidden one and is not added a second time.
    ASSERT_EQ(liveTable.Columns().Count(), 2);
    EXPECT_EQ(liveTable.Columns().GetColumn(1)->GetName(), u"A");

    THLVBaseTable updates(&fixture.Config, fixture.Catalog.get());
    updates.SetName(u"Result");
    // Built without a query: the columns and indexes of an updates table are always these, so the
    // test pins the counts and two of the names.
    catalog.BuildUpdatesTable(&updates);
    ASSERT_EQ(updates.Columns().Count(), 7);
    EXPECT_EQ(updates.Columns().GetColumn(4)->GetName(), u"Manifest");
    EXPECT_EQ(updates.Indexes().Count(), 4);
    EXPECT_EQ(updates.Indexes().GetIndex(3)->GetName(), u"UpdateTimeStamp");
}

} // namespace hlv

namespace hlv {

TEST(HLVCatalogResults, ResultColumnsKnowTheKeysOfTheirOrigins)
{
    TCatalogFixture fixture;
    THLVBaseTable* table = fixture.AddTable(u"T", {u"A", u"B", u"C"}, false, true);
    // A is the primary key, B unique, C in no key.
    TCatalogFixture::AddKey(*table, u"UB", HLV_CONSTRAINT_UNIQUE, {2});
    THLVCatalog& catalog = *fixture.Catalog;

    TCompiledQuery query(fixture, u"SELECT A, B, C FROM T");
    THLVBaseTable result(&fixture.Config, fixture.Catalog.get());
    result.SetName(u"Result");
    catalog.BuildResultTable(query.Query(), &result, false, true);
    ASSERT_EQ(result.Columns().Count(), 4);
    // Reads the two origin flags as a pair, key first and unique second. The primary key column
    // gives (true, false), so a primary key is not reported as unique as well.
    const auto flags = [&](int32_t APosition) {
        THLVColumn* column = result.Columns().GetColumn(APosition);
        return std::make_pair(column->OriginKey(), column->OriginUnique());
    };
    EXPECT_EQ(flags(1), std::make_pair(true, false));
    EXPECT_EQ(flags(2), std::make_pair(false, true));
    EXPECT_EQ(flags(3), std::make_pair(false, false));
    // Follows the origin of a result column back to the very column object of the table, not to a
    // copy.
    EXPECT_EQ(catalog.GetBaseColumn(result.Columns().GetColumn(2)), table->Columns().GetColumn(2));

    THLVBaseTable live(&fixture.Config, fixture.Catalog.get());
    live.SetName(u"Live");
    TCompiledQuery liveQuery(fixture, u"SELECT __RowID, A FROM T");
    catalog.BuildLiveResultTable(liveQuery.Query(), &live);
    EXPECT_TRUE(live.Columns().GetColumn(1)->OriginKey());

    // An origin that names a table or database that is not there is error 401.
    THLVColumn* column = result.Columns().GetColumn(3);
    // The origin is a dotted text that is resolved at each call, so it can be spoiled by hand. The
    // first form is table and column; the second puts a database and a schema in front.
    column->SetOrigin(u"Missing.C");
    EXPECT_EQ(ErrorCodeOf([&] { catalog.SetOriginConstraintInfo(column, &result); }), HLV_ERROR_DOES_NOT_EXIST);
    column->SetOrigin(u"Elsewhere.Default.T.C");
    EXPECT_EQ(ErrorCodeOf([&] { catalog.GetBaseColumn(column); }), HLV_ERROR_DOES_NOT_EXIST);
}

TEST(HLVConfigRoot, AssignCopiesVersionAndIDsButNoLists)
{
    THLVConfig from;
    from.SetVersion(Currency(20500));
    // Draws some IDs first, so that LastID differs from that of a new configuration and the
    // comparison proves that it was copied.
    for (int i = 0; i < 5; ++i)
        from.GetNextID();
    THLVConfig to;
    // Cleared so that the flag checked below can only come from Assign.
    to.SetModified(false);
    to.Assign(from, false);
    EXPECT_EQ(to.Version(), Currency(20500));
    EXPECT_EQ(to.LastID(), from.LastID());
    EXPECT_TRUE(to.GetModified());
    // The counts agree because each configuration makes its own built-in users. The two checks
    // that follow show that the objects are still separate and point to their own configuration.
    EXPECT_EQ(to.Users().Count(), from.Users().Count());
    EXPECT_NE(to.AdminUser(), from.AdminUser());
    EXPECT_EQ(to.AdminUser()->Config(), &to);
}

TEST(HLVCatalogTables, InformationTablesAreCreatedOnDemand)
{
    TCatalogFixture fixture;
    THLVSchema& information = *fixture.Catalog->InformationSchema();
    auto* table = static_cast<THLVBaseTable*>(information.Tables().GetNewObject(fixture.Config.SystemUser()));
    table->SetName(u"Indexes");
    table->SetTableLoadClass(u"Indexes");
    // Marks the table as one that is filled in later. Until then it has no columns at all, not
    // even the row ID.
    table->SetDynamicCreation(true);
    information.Tables().Add(table);
    EXPECT_EQ(table->Columns().Count(), 0);
    // The first look by a user builds it: row ID, hidden key, the definition's columns and indexes, Select for all.
    EXPECT_TRUE(table->ObjectVisible(fixture.Config.AdminUser()));
    EXPECT_TRUE(table->DynamicallyCreated());
    EXPECT_EQ(table->Columns().Count(), 11);
    EXPECT_EQ(table->Indexes().Count(), 4);
    EXPECT_EQ(table->Constraints().Count(), 1);
}

} // namespace hlv

namespace hlv {

TEST(HLVCatalogExpressions, OtherDatabasesAreHeldOpenWhileNamed)
{
    TCatalogFixture fixture;
    auto* archive = static_cast<THLVDatabaseContainer*>(fixture.Config.Databases().GetNewObject(nullptr));
    archive->SetName(u"Archive");
    fixture.Config.Databases().Add(archive);
    int32_t opened = 0;
    // Adds the result of the comparison, so it counts only calls for Archive. The closing hook
    // subtracts in the same way, which makes the variable the number of opens not yet closed.
    fixture.Config.OnBeginReadCatalog = [&](THLVDatabaseContainer* ADatabase) { opened += ADatabase == archive; };
    fixture.Config.OnEndReadCatalog = [&](THLVDatabaseContainer* ADatabase) { opened -= ADatabase == archive; };
    THLVCatalogStatement statement;
    statement.SetCatalog(fixture.Catalog.get());
    THLVExprToken own(ttTABLEREF, toNONE);
    own.DatabaseName = u"Sales";
    statement.OpenTokenDatabase(&own);
    // Sales is the database the statement's own catalog belongs to, so there is nothing to hold
    // open and the token is not marked.
    EXPECT_FALSE(own.DatabaseOpen);
    THLVExprToken other(ttTABLEREF, toNONE);
    other.DatabaseName = u"archive";
    statement.OpenTokenDatabase(&other);
    EXPECT_EQ(opened, 1);
    statement.CloseTokenDatabase(&other);
    // The second close must do nothing. If it called the hook again, the counter would end at -1
    // and not at 0.
    statement.CloseTokenDatabase(&other);
    EXPECT_EQ(opened, 0);
    THLVExprToken missing(ttTABLEREF, toNONE);
    missing.DatabaseName = u"Nowhere";
    // A name that is in no list is an error at opening and is not left for a later look-up.
    EXPECT_EQ(ErrorCodeOf([&] { statement.OpenTokenDatabase(&missing); }), HLV_ERROR_DOES_NOT_EXIST);
}

} // namespace hlv

// ---- Routines -------------------------------------------------------------------------------------------------------

namespace hlv {

namespace {

// Sets the parameter up completely before adding it to the list. The order of the calls is the
// order of the parameters, which GetParam and the written header follow.
THLVRoutineParam* AddRoutineParam(THLVRoutineParams& AParams, const String& AName, int32_t AMode, int32_t AType,
                                  int32_t ALength = 0)
{
    auto* param = static_cast<THLVRoutineParam*>(AParams.GetNewObject());
    param->SetParamType(AMode);
    param->SetName(AName);
    param->SetDataType(AType);
    if (ALength > 0)
        param->SetLength(ALength);
    AParams.Add(param);
    return param;
}

} // namespace

TEST(HLVCatalogRoutines, StoredWithTheSchemaAndWrittenAsSQL)
{
    TCatalogFixture fixture;
    THLVSchema& schema = fixture.Schema();
    auto* procedure = static_cast<THLVRoutine*>(schema.Procedures().GetNewObject(fixture.Config.SystemUser()));
    // GetNewObject returns a general type, so the cast checks that the procedure list really makes
    // THLVProcedure objects before the static casts below rely on it.
    ASSERT_NE(dynamic_cast<THLVProcedure*>(procedure), nullptr);
    procedure->SetName(u"Touch");
    // The stored definition is the whole statement, header included. The word begin is in small
    // letters on purpose, since finding the start of the body must not depend on case.
    procedure->Definition().SetExpression(u"CREATE PROCEDURE Touch(IN A INTEGER, INOUT B VARCHAR(20))\r\n"
                                          u"begin SET B = B + 'x'; END");
    AddRoutineParam(procedure->Params(), u"A", HLV_PARAM_IN, HLV_TYPE_INTEGER);
    AddRoutineParam(procedure->Params(), u"B", HLV_PARAM_INOUT, HLV_TYPE_CHAR, 20);
    procedure->SetDescription(u"Adds an x");
    schema.Procedures().Add(procedure);
    auto* function = static_cast<THLVRoutine*>(schema.Functions().GetNewObject(fixture.Config.SystemUser()));
    function->SetName(u"Twice");
    function->Definition().SetExpression(u"CREATE FUNCTION Twice(IN V INTEGER) RETURNS INTEGER BEGIN RETURN V*2; END");
    AddRoutineParam(function->Params(), u"V", HLV_PARAM_IN, HLV_TYPE_INTEGER);
    // The result is a parameter object of its own and not part of Params, so it has to be set up
    // separately.
    function->ResultParam().SetParamType(HLV_PARAM_RESULT);
    function->ResultParam().SetName(u"Result");
    function->ResultParam().SetDataType(HLV_TYPE_INTEGER);
    schema.Functions().Add(function);

    // Procedures and functions share one name space (the list frees a refused object) and one combined list.
    auto* clash = static_cast<THLVRoutine*>(schema.Procedures().GetNewObject(fixture.Config.SystemUser()));
    clash->SetName(u"twice");
    EXPECT_NE(ErrorCodeOf([&] { schema.Procedures().Add(clash); }), 0);
    EXPECT_EQ(schema.Routines().Count(), 2);

    // An INOUT parameter counts on both sides: A and B make two inputs, and B alone is the one
    // output.
    EXPECT_EQ(procedure->NumInputParams(), 2);
    EXPECT_EQ(procedure->NumOutputParams(), 1);
    EXPECT_EQ(procedure->GetBodyText(), u"begin SET B = B + 'x'; END");
    // The header is written anew from the parameter objects with quoted names, while the body is
    // taken from the stored text as it was typed. Changing a parameter therefore changes this text
    // without touching the definition.
    EXPECT_EQ(procedure->GetCreateSQL(false, false, false),
              u"CREATE PROCEDURE \"Touch\" (IN \"A\" INTEGER, INOUT \"B\" VARCHAR(20))\r\n"
              u"begin SET B = B + 'x'; END\r\nDESCRIPTION 'Adds an x'\r\nVERSION 1.00");
    EXPECT_EQ(function->GetDefinitionSQL(false),
              u"FUNCTION \"Twice\" (IN \"V\" INTEGER)\r\nRETURNS INTEGER\r\nBEGIN RETURN V*2; END");
    EXPECT_EQ(function->GetDropSQL(false, false), u"DROP FUNCTION \"Twice\"");

    // The whole catalog reads back with both routines, their owners, parameters and texts.
    std::unique_ptr<THLVMemoryStream> saved = Saved(*fixture.Catalog);
    THLVCatalog copy(&fixture.Config);
    copy.SetParent(fixture.Database);
    copy.Load(*saved);
    THLVSchema& loaded = *copy.DefaultSchema();
    ASSERT_EQ(loaded.Procedures().Count(), 1);
    ASSERT_EQ(loaded.Functions().Count(), 1);
    EXPECT_EQ(loaded.Routines().Count(), 2);
    auto* touch = static_cast<THLVRoutine*>(loaded.Procedures().Objects(0));
    EXPECT_EQ(touch->Definition().Expression(), procedure->Definition().Expression());
    EXPECT_EQ(touch->OwnerName(), procedure->OwnerName());
    EXPECT_EQ(touch->Params().GetParam(1)->Length(), 20);
    EXPECT_EQ(static_cast<THLVRoutine*>(loaded.Functions().Objects(0))->ResultParam().ParamType(), HLV_PARAM_RESULT);
    EXPECT_TRUE(copy.Compare(*fixture.Catalog, true));

    // Bodies that differ only before BEGIN or in letter case compare equal; another body does not.
    THLVProcedure other(&fixture.Config, fixture.Config.SystemUser(), fixture.Catalog.get());
    other.Assign(*procedure, false);
    // The same body as the procedure's in other letter case, with a blank instead of a line break
    // before it. The literal 'x' is the same in both texts.
    other.Definition().SetExpression(u"CREATE PROCEDURE Touch(IN A INTEGER, INOUT B VARCHAR(20)) "
                                     u"BEGIN set b = b + 'x'; end");
    EXPECT_TRUE(other.Compare(*procedure, false));
    // The parameters still agree, so only the empty body can make the comparison fail.
    other.Definition().SetExpression(u"CREATE PROCEDURE Touch(IN A INTEGER, INOUT B VARCHAR(20)) BEGIN END");
    EXPECT_FALSE(other.Compare(*procedure, false));
}

} // namespace hlv
