// Columns and triggers: the row layout, validation messages, identity, default, generated and computed columns with
// their expressions, the stream form across catalog versions, definition and alter text, alter states; triggers'
// stream form, SQL text and the twelve firing lists.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "hlv/catalog/hlvtrigger.h"
#include "hlv/common/hlverror.h"
#include "tests/hlv/hlverrortest.h"
#include "hlv/sql/hlvcatalogobj.h"
#include "hlv/sql/hlvcolexpr.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

using hlvtest::ErrorCodeOf;

namespace {

// A table stand-in that is also its catalog root (IDs, version, character set, modified flag): owns a column list
// whose parent it is, so messages name "table Orders".
class TTable : public THLVConfigObject {
public:
    // The base members Columns and Triggers are built with `this` in their initialisers, but they
    // are wired together in the body, once all members have their values. The table becomes the
    // parent of both lists, and the triggers get the column list so that their column names can be
    // looked up in this table.
    explicit TTable(int32_t ACharacterSet = 1, const String& AName = u"Orders") : FCharacterSet(ACharacterSet)
    {
        SetName(AName);
        Columns.SetParent(this);
        Triggers.SetParent(this);
        Triggers.SetTableColumns(&Columns);
    }
    String GetTypeName() const override { return u"table"; }
    // Increments before it answers, so the first ID is 1 and LastID is the ID given out most
    // recently. CatalogBinding relies on that when it compares a new column's ID with LastID.
    int32_t GetNextID() override { return ++LastID; }
    int32_t GetConfigCharacterSet() const override { return FCharacterSet; }
    // Answers the public Version field as it is at the moment of the call, so a test can change
    // the field between two saves and get another stream form from the same columns.
    Currency GetConfigVersion() const override { return Version; }
    bool GetModified() const override { return FModified; }
    void SetModified(bool AValue) override { FModified = AValue; }
    // Builds a column, hands it to the list and answers a borrowed pointer: the list owns the
    // column from then on, so the caller must not delete it, and the pointer is good while the
    // column stays in the table.
    THLVColumn* Add(const String& AName, int32_t ADataType, int32_t ALength = 0)
    {
        auto column = std::make_unique<THLVColumn>(this, this);
        column->SetParent(&Columns); // the type rules use the list's character set
        column->SetName(AName);
        column->SetDataType(ADataType);
        // A length of 0 means that none was given, and the column keeps what the data type set. A
        // test that wants a real length of 0 has to call SetLength itself, as ValidationMessages
        // does.
        if (ALength != 0)
            column->SetLength(ALength);
        THLVColumn* result = column.get();
        Columns.Add(column.release());
        return result;
    }
    int32_t LastID = 0;
    Currency Version{20500};
    // Declared before Triggers, which holds a pointer to it: members are destroyed in reverse
    // order, so the triggers go first while the columns still exist.
    THLVColumns Columns{this, this};
    THLVTriggers Triggers{this, this};

private:
    int32_t FCharacterSet;
    bool FModified = false;
};

} // namespace

// Follows the offsets by hand. The first column starts at 17 and an INTEGER takes 5 bytes, so Name
// is at 22. Name has a Size of 12 for its length of 10 and takes one byte more, 13 in all, which
// puts the next column at 35. The computed column takes no room, so Notes is at 35 as well, and
// its 9 bytes end the row at 44.
TEST(HLVColumns, RowLayout)
{
    TTable table(HLV_CHARSET_ANSI);
    table.Add(u"__RowID", HLV_TYPE_INTEGER);
    THLVColumn* name = table.Add(u"Name", HLV_TYPE_CHAR, 10);
    THLVColumn* twice = table.Add(u"Twice", HLV_TYPE_INTEGER);
    twice->SetComputed(true);
    THLVColumn* notes = table.Add(u"Notes", HLV_TYPE_BLOB);
    // Twice became computed after it was added, so the lists and offsets are worked out here, with
    // every flag in its final state.
    table.Columns.BuildColumnLists();
    EXPECT_EQ(name->Size(), 12);
    EXPECT_EQ(table.Columns.GetColumn(0)->RowOffset(), 17);
    EXPECT_EQ(name->RowOffset(), 22);
    EXPECT_EQ(twice->RowOffset(), 35);
    EXPECT_EQ(notes->RowOffset(), 35);
    EXPECT_EQ(table.Columns.RowsetRowSize(), 44);
    EXPECT_EQ(table.Columns.GetComputedColumns().Count(), 1);
    EXPECT_EQ(table.Columns.GetBlobColumns().Count(), 1);
    EXPECT_TRUE(twice->ReadOnly());
}

// Table-driven: each case sets up a fresh column, and Validate must either pass (a null Message)
// or fail with exactly the given reason inside the common frame text. The limits are tried on both
// sides: length 1024 passes and 1025 fails, BLOB compression 9 passes and 10 fails.
TEST(HLVColumns, ValidationMessages)
{
    TTable table;
    const struct {
        std::function<void(THLVColumn&)> Setup;
        const char16_t* Message;
    } cases[] = {
        {[](THLVColumn& C) { C.SetDataType(HLV_TYPE_CHAR); C.SetLength(1024); }, nullptr},
        {[](THLVColumn& C) { C.SetDataType(HLV_TYPE_CHAR); C.SetLength(1025); }, u"The size is above the maximum of 1024"},
        {[](THLVColumn& C) { C.SetDataType(HLV_TYPE_CHAR); C.SetLength(0); }, u"The size is below the minimum of 1"},
        {[](THLVColumn& C) {
             C.SetDataType(HLV_TYPE_CHAR);
             C.SetSubType(HLV_SUBTYPE_FIXED);
             C.SetLength(1025);
         },
         u"The size is above the maximum of 1024"},
        {[](THLVColumn& C) { C.SetDataType(0); }, u"The data type Unknown is invalid"},
        {[](THLVColumn& C) { C.SetDataType(HLV_TYPE_INTEGER); C.SetBlobCompression(3); }, u"The compression 3 is invalid"},
        {[](THLVColumn& C) { C.SetDataType(HLV_TYPE_BLOB); C.SetBlobCompression(9); }, nullptr},
        {[](THLVColumn& C) { C.SetDataType(HLV_TYPE_BLOB); C.SetBlobCompression(10); }, u"The compression 10 is invalid"},
        {[](THLVColumn& C) { C.SetDataType(HLV_TYPE_BIGINT); C.SetIdentity(true); },
         u"The data type BigInt is invalid for an identity column"},
        {[](THLVColumn& C) {
             // The setters accept the contradiction between identity and default; it is Validate
             // that reports it. The same holds for the generated case below.
             C.SetDataType(HLV_TYPE_INTEGER);
             C.SetIdentity(true);
             C.SetDefaulted(true);
         },
         u"Default expressions cannot be specified for identity columns"},
        {[](THLVColumn& C) {
             C.SetDataType(HLV_TYPE_INTEGER);
             C.SetGenerated(true);
             C.SetDefaulted(true);
         },
         u"Default expressions cannot be specified for generated columns"},
    };
    for (const auto& c : cases) {
        THLVColumn column(&table, &table);
        column.SetName(u"Amount");
        // The parent is needed for two reasons: the message takes "the table Orders" from it, and
        // the length rules use the character set of the list. The column itself is not added to
        // the list, so it can live on the stack and the table stays empty from case to case.
        column.SetParent(&table.Columns);
        // Runs outside ErrorCodeOf, so a setter that threw would fail the test: each expected
        // error has to come from Validate.
        c.Setup(column);
        String message;
        const int32_t code = ErrorCodeOf([&] { column.Validate(); }, &message);
        // No message expected means a valid column, for which ErrorCodeOf answers 0. The text is
        // printed just to explain a failure.
        if (c.Message == nullptr) {
            EXPECT_EQ(code, 0) << StringToUTF8(message);
            continue;
        }
        EXPECT_EQ(code, HLV_ERROR_METADATA);
        EXPECT_EQ(message, u"There is an error in the metadata for the column Amount in the table Orders (" +
                               String(c.Message) + u")");
    }

    // A scale outside 0..4 given through the setter is ignored; one read from a stream fails validation.
    THLVColumn decimal(&table, &table);
    decimal.SetName(u"Price");
    decimal.SetDataType(HLV_TYPE_DECIMAL);
    decimal.SetScale(2);
    decimal.SetScale(7);
    EXPECT_EQ(decimal.Scale(), 2);

    // Only identity columns restart; "__RowID" is the system column in any letter case.
    THLVColumn plain(&table, &table);
    plain.SetName(u"Plain");
    plain.SetParent(&table.Columns);
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { plain.SetAlterRestartIdentity(true); }, &message), HLV_ERROR_METADATA);
    EXPECT_NE(message.find(u"Only identity columns can have their sequence restarted"), String::npos);
    EXPECT_EQ(ErrorCodeOf([&] { plain.CheckRowIDColumn(); }), 0);
    // The flag makes no difference to the check, which still passes for Plain. The column below
    // has no such flag and is refused for its name alone.
    plain.SetSystemObject(true);
    EXPECT_EQ(ErrorCodeOf([&] { plain.CheckRowIDColumn(); }), 0);
    THLVColumn rowID(&table, &table);
    rowID.SetName(u"__rowid");
    EXPECT_EQ(ErrorCodeOf([&] { rowID.CheckRowIDColumn(); }), HLV_ERROR_SYSTEM_OBJECT);

    // The 2049th column is refused.
    TTable wide;
    // Fills the list exactly to MaximumCount, so the Add after the loop is the first one over the
    // limit. It fails at once with HLV_ERROR_MAXIMUM, without waiting for a Validate.
    for (int32_t i = 0; i < THLVColumns::MaximumCount; ++i)
        wide.Add(u"C" + IntegerToStr(i), HLV_TYPE_INTEGER);
    EXPECT_EQ(ErrorCodeOf([&] { wide.Add(u"Extra", HLV_TYPE_INTEGER); }), HLV_ERROR_MAXIMUM);
}

// Checks the links that compiling sets up in both directions. Total uses Price and Quantity, so it
// has 2 referenced columns; Price is used by Total and Shown, so it has 2 referencing columns, and
// Quantity has 1.
TEST(HLVColumns, ExpressionsCompileAgainstTheirColumns)
{
    TTable table;
    THLVColumn* price = table.Add(u"Price", HLV_TYPE_INTEGER);
    THLVColumn* quantity = table.Add(u"Quantity", HLV_TYPE_INTEGER);
    THLVColumn* total = table.Add(u"Total", HLV_TYPE_INTEGER);
    // The flag comes before the expression: GenerateExpr belongs to a generated column and is null
    // once the column is of another kind, as the end of this test shows.
    total->SetGenerated(true);
    total->GenerateExpr()->SetExpression(u"Price * Quantity");
    THLVColumn* shown = table.Add(u"Shown", HLV_TYPE_INTEGER);
    shown->SetComputed(true);
    // A column may be qualified with the name of its own table. It counts as a reference to Price
    // just as the bare name does.
    shown->ComputeExpr()->SetExpression(u"Orders.Price + 1");
    THLVColumn* stamp = table.Add(u"Note", HLV_TYPE_CHAR, 20);
    stamp->SetDefaulted(true);
    stamp->DefaultExpr()->SetExpression(u"'none'");
    table.Columns.Compile();
    ASSERT_TRUE(total->GenerateExpr()->Compiled());
    EXPECT_NE(total->GetGenerateTokens(), nullptr);
    EXPECT_EQ(total->ReferencedColumns()->Count(), 2);
    ASSERT_TRUE(price->GetHasReferencingColumns());
    EXPECT_EQ(price->GetReferencingColumns().Count(), 2);
    EXPECT_EQ(quantity->GetReferencingColumns().Count(), 1);
    EXPECT_NE(shown->GetComputeTokens(), nullptr);
    EXPECT_TRUE(stamp->DefaultExpr()->Compiled());

    // Decompiling the generated column takes it out of the referencing lists.
    total->Decompile();
    // Quantity was used by Total alone and drops from 1 to 0. Price drops from 2 to 1, because
    // Shown is still compiled and still uses it.
    EXPECT_EQ(quantity->GetReferencingColumns().Count(), 0);
    EXPECT_EQ(price->GetReferencingColumns().Count(), 1);

    // A reference to a missing column is a compile error naming the expression.
    THLVColumn* broken = table.Add(u"Broken", HLV_TYPE_INTEGER);
    // Compiles this one column instead of the whole list, so the error can be tied to it. The
    // message names the column and the kind of its expression.
    broken->SetComputed(true);
    broken->ComputeExpr()->SetExpression(u"Missing + 1");
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { broken->Compile(); }, &message), HLV_ERROR_COMPILE);
    EXPECT_NE(message.find(u"Broken column expression"), String::npos);

    // Computed after generated: one kind at a time, one pair of reference lists.
    total->SetComputed(true);
    EXPECT_FALSE(total->Generated());
    EXPECT_EQ(total->GenerateExpr(), nullptr);
    EXPECT_NE(total->ComputeExpr(), nullptr);
    EXPECT_NE(total->ReferencedColumns(), nullptr);
    total->SetComputed(false);
    EXPECT_EQ(total->ReferencedColumns(), nullptr);
}

TEST(HLVColumns, DefinitionAndAlterText)
{
    TTable table;
    // Answers the definition text of a column that belongs to no list. The text starts at the data
    // type: the name X does not appear in any of the expected results.
    const auto definition = [&](const std::function<void(THLVColumn&)>& ASetup) {
        THLVColumn column(&table, &table);
        column.SetName(u"X");
        ASetup(column);
        return column.GetDefinitionSQL(true);
    };
    EXPECT_EQ(definition([](THLVColumn& C) {
                  C.SetDataType(HLV_TYPE_INTEGER);
                  C.SetIdentity(true);
                  C.SetDefaultIdentity(true);
                  C.SetSeedValue(100);
                  C.SetIncrementValue(5);
              }),
              u"INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH 100, INCREMENT BY 5)");
    // Without a seed, an increment or the by-default flag the text still spells out the values in
    // force: ALWAYS, a start of 0 and an increment of 1.
    EXPECT_EQ(definition([](THLVColumn& C) {
                  C.SetDataType(HLV_TYPE_INTEGER);
                  C.SetIdentity(true);
              }),
              u"INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1)");
    EXPECT_EQ(definition([](THLVColumn& C) {
                  C.SetDataType(HLV_TYPE_INTEGER);
                  C.SetRequired(true);
                  C.SetErrorCode(77);
                  // The text has to survive as an SQL literal: the single quote is doubled, and
                  // the line break and blanks at the end are cut off. The computed expression
                  // further down is trimmed at its end in the same way.
                  C.SetErrorMessage(u"Give one's number\r\n  ");
                  C.SetDescription(u"The number");
              }),
              u"INTEGER NOT NULL ERROR CODE 77 MESSAGE 'Give one''s number' DESCRIPTION 'The number'");
    EXPECT_EQ(definition([](THLVColumn& C) {
                  C.SetDataType(HLV_TYPE_BLOB);
                  C.SetBlobCompression(6);
              }),
              u"BLOB COMPRESSION 6");
    EXPECT_EQ(definition([](THLVColumn& C) {
                  C.SetDataType(HLV_TYPE_INTEGER);
                  C.SetComputed(true);
                  C.ComputeExpr()->SetExpression(u"A + 1\r\n  ");
              }),
              u"INTEGER COMPUTED ALWAYS AS A + 1");
    EXPECT_EQ(definition([](THLVColumn& C) {
                  C.SetDataType(HLV_TYPE_INTEGER);
                  C.SetDefaulted(true);
                  C.DefaultExpr()->SetExpression(u"42");
              }),
              u"INTEGER DEFAULT 42");
    // Character columns name their collation (empty without a configuration that knows it).
    const String text = definition([](THLVColumn& C) {
        C.SetDataType(HLV_TYPE_CHAR);
        C.SetLength(20);
    });
    EXPECT_NE(text.find(u"COLLATE \"\""), String::npos) << StringToUTF8(text);

    THLVColumn* old = table.Add(u"Qty", HLV_TYPE_INTEGER);
    auto wanted = std::make_unique<THLVColumn>(&table, &table);
    wanted->SetName(u"Qty");
    wanted->SetDataType(HLV_TYPE_BIGINT);
    // The first argument chooses the statement: 1 alters the column into the wanted one, 0 adds it
    // and 2 drops it, the last two without a wanted column. Each call replaces the text that
    // GetAlterSQL answers, and equal definitions leave it empty, which means there is nothing to
    // do.
    old->BuildAlterSQL(1, wanted.get(), u';');
    // The alter text writes the description even when it is empty, while the ADD COLUMN text below
    // leaves an empty one out.
    EXPECT_EQ(old->GetAlterSQL(), u"ALTER COLUMN \"Qty\" AS BIGINT DESCRIPTION ''");
    wanted->SetDataType(HLV_TYPE_INTEGER);
    old->BuildAlterSQL(1, wanted.get(), u';');
    EXPECT_EQ(old->GetAlterSQL(), u"");
    old->BuildAlterSQL(0, nullptr, u';');
    EXPECT_EQ(old->GetAlterSQL(), u"ADD COLUMN \"Qty\" INTEGER");
    old->BuildAlterSQL(2, nullptr, u';');
    EXPECT_EQ(old->GetAlterSQL(), u"DROP COLUMN \"Qty\"");
}

// GetAlterState is asked of the new definition, with the old one as its argument, and answers the
// set of work that the change calls for.
TEST(HLVColumns, AlterStates)
{
    TTable table;
    THLVColumn* old = table.Add(u"Name", HLV_TYPE_CHAR, 20);
    THLVColumn copy(&table, &table);
    copy.Assign(*old, false);
    // An unchanged copy already yields these two states, so they do not show by themselves that
    // something differs. What matters in the cases below is what is added to them.
    EXPECT_EQ(copy.GetAlterState(*old), AlterStates({asColumnsAltered, asColumnAltered}));
    copy.SetRequired(true);
    EXPECT_EQ(copy.GetAlterState(*old),
              AlterStates({asColumnsAltered, asColumnAltered, asConstraintsAltered, asCheckConstraintAltered}));
    // Taken back so that the length is the sole difference in the next check. Going from 20 to 30
    // calls for a rebuild of the rows, while the required flag just touched the constraints.
    copy.SetRequired(false);
    copy.SetLength(30);
    EXPECT_EQ(copy.GetAlterState(*old), AlterStates({asColumnsAltered, asColumnAltered, asRebuild, asRebuildRows}));
}

// Writes the same four columns in the form of several catalog versions and reads each back. Fields
// that a version does not know are lost without an error and load as their defaults: at 10000
// column B is no longer generated, the origin key needs 10700, and the error code and message need
// 20400.
TEST(HLVColumns, StreamFormAcrossCatalogVersions)
{
    TTable table;
    table.Version = Currency(20500);
    THLVColumn* a = table.Add(u"A", HLV_TYPE_INTEGER);
    a->SetRequired(true);
    a->SetErrorCode(12);
    a->SetErrorMessage(u"A is needed");
    THLVColumn* b = table.Add(u"B", HLV_TYPE_INTEGER);
    b->SetGenerated(true);
    b->GenerateExpr()->SetExpression(u"A * 2");
    THLVColumn* c = table.Add(u"C", HLV_TYPE_CHAR, 8);
    c->SetDefaulted(true);
    c->DefaultExpr()->SetExpression(u"'x'");
    c->SetOrigin(u"Db.Default.T.C");
    c->SetOriginKey(true);
    THLVColumn* d = table.Add(u"D", HLV_TYPE_INTEGER);
    d->SetIdentity(true);
    d->SetSeedValue(10);
    for (const int64_t version : {10000, 10700, 20300, 20400, 20500}) {
        SCOPED_TRACE(version);
        // The version decides which fields are written and which are expected, so the reading
        // table must be given the same one before Load; otherwise the fields would not line up.
        table.Version = Currency(version);
        THLVMemoryStream stream(1);
        table.Columns.Save(stream, false);
        TTable copy;
        copy.Version = Currency(version);
        stream.SetPosition(0);
        copy.Columns.Load(stream);
        // Nothing may be left over: this shows that Load consumed exactly the fields that Save
        // wrote for this version.
        EXPECT_EQ(stream.Available(), 0);
        ASSERT_EQ(copy.Columns.Count(), 4);
        THLVColumn* a2 = copy.Columns.GetColumn(0);
        EXPECT_EQ(a2->ErrorCode(), version >= 20400 ? 12 : 0);
        EXPECT_EQ(a2->ErrorMessage(), version >= 20400 ? u"A is needed" : u"");
        THLVColumn* b2 = copy.Columns.GetColumn(1);
        EXPECT_EQ(b2->Generated(), version > 10000);
        if (version > 10000) {
            EXPECT_EQ(b2->GenerateExpr()->Expression(), u"A * 2");
        }
        THLVColumn* c2 = copy.Columns.GetColumn(2);
        EXPECT_EQ(c2->DefaultExpr()->Expression(), u"'x'");
        EXPECT_EQ(c2->Origin(), u"Db.Default.T.C");
        EXPECT_EQ(c2->OriginKey(), version >= 10700);
        EXPECT_EQ(copy.Columns.GetColumn(3)->SeedValue(), 10);
        // Load has also filed the columns into their lists, with no call to BuildColumnLists here:
        // C is the one with a default and D the identity column.
        EXPECT_EQ(copy.Columns.GetDefaultColumns().Count(), 1);
        EXPECT_EQ(copy.Columns.GetIdentityColumns().Count(), 1);
        // Below 20400 the copy cannot equal the source, because the error code 12 and the message
        // of column A were not stored.
        if (version >= 20400) {
            EXPECT_TRUE(copy.Columns.Compare(table.Columns, true));
        }
    }
    // A stored scale above 4 loads and then fails validation.
    THLVColumn decimal(&table, &table);
    decimal.SetName(u"Price");
    decimal.SetDataType(HLV_TYPE_DECIMAL);
    decimal.SetParent(&table.Columns);
    THLVMemoryStream stream(1);
    decimal.Save(stream, false);
    // The scale is the fifth Integer after the base fields (ID, name, description, two flags).
    const int64_t scaleAt = 4 + (4 + 10) + 4 + 2 + 16;
    // The offset is 40: 4 for the ID, 4 for the length of the name and 10 for the five two-byte
    // characters of "Price", 4 for the empty description, 2 for the flags and 16 for the four
    // Integers before the scale. It has to be changed when the name or the order of the stored
    // fields changes.
    stream.SetPosition(scaleAt);
    // Overwrites the value in place, so the stream keeps its size and the later fields stay where
    // they were. The setter could not be used for this, since it ignores a scale of 7.
    stream.WriteInteger(7);
    stream.SetPosition(0);
    THLVColumn loaded(&table, &table);
    loaded.SetParent(&table.Columns);
    loaded.Load(stream);
    EXPECT_EQ(loaded.Scale(), 7);
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { loaded.Validate(); }, &message), HLV_ERROR_METADATA);
    EXPECT_NE(message.find(u"The scale is above the maximum of 4"), String::npos);
    // Cut anywhere, a column stream is refused with error 100.
    stream.SetPosition(0);
    // Tries each length from 0 to one byte short of the whole. The scale of 7 still in the stream
    // is not what fails here, because the complete stream loaded above; the error comes from the
    // missing bytes.
    for (int64_t cut = 0; cut < stream.Size(); ++cut) {
        THLVMemoryStream part(1);
        stream.SetPosition(0);
        part.CopyFromStream(stream, cut);
        part.SetPosition(0);
        THLVColumn target(&table, &table);
        target.SetParent(&table.Columns);
        EXPECT_EQ(ErrorCodeOf([&] { target.Load(part); }), HLV_ERROR_METADATA) << cut;
    }
}

// ---- Triggers -------------------------------------------------------------------------------------------------------

namespace {

// Builds a trigger with an empty body and hands it to the table's list, which owns it; the answer
// is a borrowed pointer. The time and type are set before Add because they decide which firing
// lists the trigger goes into.
THLVTrigger* AddTrigger(TTable& ATable, const String& AName, int32_t ATime, int32_t AType)
{
    auto trigger = std::make_unique<THLVTrigger>(&ATable, &ATable);
    trigger->SetName(AName);
    trigger->SetActionTime(ATime);
    trigger->SetActionType(AType);
    // The definition holds just the name and the body. GetCreateSQL puts the time, the type, the
    // columns, the table and the condition between the two.
    trigger->Definition().SetExpression(u"TRIGGER \"" + AName + u"\"\r\nBEGIN\r\nEND");
    THLVTrigger* result = trigger.get();
    ATable.Triggers.Add(trigger.release());
    return result;
}

// Answers the names in list order, so the comparisons check the firing order as well as the
// members.
TStringArray Names(THLVReferencedTriggers& AList)
{
    TStringArray names;
    for (int32_t i = 0; i < AList.Count(); ++i)
        names.push_back(AList.GetTrigger(i)->GetName());
    return names;
}

} // namespace

// Three times (before, after, error) by four operations (insert, update, delete, load) give the
// twelve lists. A trigger for all operations is in the four lists of its time, and within a list
// the triggers keep the order in which they were added: BI comes before BAll.
TEST(HLVTriggers, TwelveFiringLists)
{
    TTable table;
    AddTrigger(table, u"BI", HLV_TRIGGER_BEFORE, HLV_TRIGGER_INSERT);
    AddTrigger(table, u"AU", HLV_TRIGGER_AFTER, HLV_TRIGGER_UPDATE);
    AddTrigger(table, u"ED", HLV_TRIGGER_ERROR, HLV_TRIGGER_DELETE);
    AddTrigger(table, u"BAll", HLV_TRIGGER_BEFORE, HLV_TRIGGER_ALL);
    // A load-update trigger is filed under load and not under update: AL is in the after-load
    // list, while the after-update list holds just AU.
    AddTrigger(table, u"AL", HLV_TRIGGER_AFTER, HLV_TRIGGER_LOAD_UPDATE);
    // An instead-of trigger belongs to none of the twelve lists, so IO must not turn up in any of
    // the results below.
    AddTrigger(table, u"IO", HLV_TRIGGER_INSTEAD_OF, HLV_TRIGGER_INSERT);
    AddTrigger(table, u"EAll", HLV_TRIGGER_ERROR, HLV_TRIGGER_ALL);
    THLVTriggers& t = table.Triggers;
    EXPECT_EQ(Names(t.BeforeInsertTriggers()), (TStringArray{u"BI", u"BAll"}));
    EXPECT_EQ(Names(t.BeforeUpdateTriggers()), (TStringArray{u"BAll"}));
    EXPECT_EQ(Names(t.BeforeDeleteTriggers()), (TStringArray{u"BAll"}));
    EXPECT_EQ(Names(t.BeforeLoadTriggers()), (TStringArray{u"BAll"}));
    EXPECT_EQ(Names(t.AfterInsertTriggers()), TStringArray{});
    EXPECT_EQ(Names(t.AfterUpdateTriggers()), (TStringArray{u"AU"}));
    EXPECT_EQ(Names(t.AfterDeleteTriggers()), TStringArray{});
    EXPECT_EQ(Names(t.AfterLoadTriggers()), (TStringArray{u"AL"}));
    EXPECT_EQ(Names(t.ErrorInsertTriggers()), (TStringArray{u"EAll"}));
    EXPECT_EQ(Names(t.ErrorUpdateTriggers()), (TStringArray{u"EAll"}));
    EXPECT_EQ(Names(t.ErrorDeleteTriggers()), (TStringArray{u"ED", u"EAll"}));
    EXPECT_EQ(Names(t.ErrorLoadTriggers()), (TStringArray{u"EAll"}));
    // Removing a trigger files them again.
    std::unique_ptr<THLVConfigObject> removed(t.FindByName(u"BAll", true));
    // Remove takes the trigger out of the list without deleting it, so ownership passes to the
    // unique_ptr. Without this call both the pointer and the table would free it.
    t.Remove(removed.get());
    EXPECT_EQ(Names(t.BeforeInsertTriggers()), (TStringArray{u"BI"}));
}

TEST(HLVTriggers, StreamTextAndValidation)
{
    TTable table;
    THLVColumn* price = table.Add(u"Price", HLV_TYPE_INTEGER);
    table.Add(u"Qty", HLV_TYPE_INTEGER);
    THLVTrigger* update = AddTrigger(table, u"Audit", HLV_TRIGGER_BEFORE, HLV_TRIGGER_UPDATE);
    auto column = std::make_unique<THLVTriggerColumn>(&table, &table);
    column->SetColumn(price);
    update->TriggerColumns().Add(column.release());
    // The trailing line break and blanks are cut off in the created text, where the condition
    // stands on a WHEN line of its own.
    update->ConditionExpr().SetExpression(u"NEWROW.Price > 10\r\n  ");
    update->SetDescription(u"Watch prices");
    EXPECT_EQ(update->GetCreateSQL(false, false, false),
              u"CREATE TRIGGER \"Audit\" BEFORE UPDATE OF \"Price\" ON \"Orders\"\r\nWHEN NEWROW.Price > "
              u"10\r\nBEGIN\r\nEND\r\nDESCRIPTION 'Watch prices'");
    EXPECT_EQ(update->GetDropSQL(false, false), u"DROP TRIGGER \"Audit\" FROM \"Orders\"");
    THLVTrigger* instead = AddTrigger(table, u"Swap", HLV_TRIGGER_INSTEAD_OF, HLV_TRIGGER_LOAD_UPDATE);
    EXPECT_EQ(instead->GetCreateSQL(false, false, false),
              u"CREATE TRIGGER \"Swap\" INSTEAD OF LOAD UPDATE ON \"Orders\"\r\nBEGIN\r\nEND");
    // Columns of an insert trigger are not stored.
    THLVTrigger* insert = AddTrigger(table, u"Fill", HLV_TRIGGER_AFTER, HLV_TRIGGER_INSERT);
    auto stray = std::make_unique<THLVTriggerColumn>(&table, &table);
    stray->SetColumn(price);
    insert->TriggerColumns().Add(stray.release());
    // Switched off so that the loaded copy, which comes back enabled, shows that the state does
    // not travel with the stream.
    insert->SetEnabled(false);

    table.Version = Currency(20500);
    THLVMemoryStream stream(1);
    table.Triggers.Save(stream, false);
    TTable copy;
    // The stream holds the triggers but not the columns, so the column that Audit names has to be
    // in the copy before Load. Qty can be left out, because no trigger names it.
    copy.Add(u"Price", HLV_TYPE_INTEGER);
    copy.Version = Currency(20500);
    stream.SetPosition(0);
    copy.Triggers.Load(stream);
    // The triggers come back in the order in which they were added: Audit at 0, Swap at 1 and Fill
    // at 2. The checks below go by these positions.
    ASSERT_EQ(copy.Triggers.Count(), 3);
    EXPECT_EQ(copy.Triggers.GetTrigger(0)->GetCreateSQL(false, false, false),
              update->GetCreateSQL(false, false, false));
    EXPECT_EQ(copy.Triggers.GetTrigger(2)->TriggerColumns().Count(), 0);
    EXPECT_TRUE(copy.Triggers.GetTrigger(2)->Enabled()); // Enabled is not stored
    EXPECT_EQ(Names(copy.Triggers.AfterInsertTriggers()), (TStringArray{u"Fill"}));
    EXPECT_EQ(copy.Triggers.GetTrigger(1)->ActionTimeName(), u"Instead Of");

    // A changed body alters; an equal one does not.
    THLVTrigger wanted(&copy, &copy);
    // After Assign the two definitions are equal although they belong to different tables, so the
    // alter text is empty until the body is changed below.
    wanted.Assign(*update, false);
    update->BuildAlterSQL(1, &wanted, u';');
    EXPECT_EQ(update->GetAlterSQL(), u"");
    wanted.Definition().SetExpression(u"TRIGGER \"Audit\"\r\nBEGIN\r\n  SET x = 1;\r\nEND");
    update->BuildAlterSQL(1, &wanted, u';');
    // Compares the first 40 characters, which end with the quote that opens the column name. That
    // is enough to show that an alteration repeats the whole header and not just the changed body.
    EXPECT_EQ(update->GetAlterSQL().substr(0, 40), u"ALTER TRIGGER \"Audit\" BEFORE UPDATE OF \"");

    THLVTrigger bad(&table, &table);
    bad.SetName(u"Bad");
    bad.SetActionTime(5);
    bad.SetActionType(1);
    String message;
    EXPECT_EQ(ErrorCodeOf([&] { bad.Validate(); }, &message), HLV_ERROR_METADATA);
    EXPECT_NE(message.find(u"The trigger action time is invalid"), String::npos);
    // The time is made valid first, so that the wrong type is the one thing left for Validate to
    // report.
    bad.SetActionTime(1);
    bad.SetActionType(6);
    EXPECT_EQ(ErrorCodeOf([&] { bad.Validate(); }, &message), HLV_ERROR_METADATA);
    EXPECT_NE(message.find(u"The trigger action type is invalid"), String::npos);
}

} // namespace hlv

namespace hlv {

TEST(HLVCatalogObjects, CatalogBinding)
{
    // Without a catalog: never modified, version 0, no ID.
    THLVColumn loose;
    // With no catalog to ask for a number, the call does nothing harmful and the ID stays 0.
    loose.AssignID();
    EXPECT_EQ(loose.ID(), 0);
    EXPECT_EQ(loose.GetConfigVersion().Scaled, 0);
    EXPECT_FALSE(loose.GetModified());
    THLVColumns list;
    // A list without a catalog answers the version and character set it was given by hand. The
    // list of the catalog below is given neither and answers the version of its catalog.
    list.SetCatalogVersion(Currency(20300));
    list.SetCatalogCharacterSet(0);
    EXPECT_EQ(list.CatalogVersion().Scaled, 20300);
    EXPECT_EQ(list.CatalogCharacterSet(), 0);

    // With one: IDs, version and the modified flag are the catalog's; only a stored member with a parent marks it.
    TTable catalog;
    catalog.Version = Currency(20400);
    THLVColumn* column = catalog.Add(u"A", HLV_TYPE_INTEGER);
    EXPECT_EQ(column->ID(), catalog.LastID);
    EXPECT_EQ(column->GetConfigVersion().Scaled, 20400);
    EXPECT_EQ(catalog.Columns.CatalogVersion().Scaled, 20400);
    // Adding the column may have set the flag already, so it is cleared to make the change of the
    // description the one thing that is observed.
    catalog.SetModified(false);
    column->SetDescription(u"changed");
    EXPECT_TRUE(column->GetModified());
    // Answers whether changing a description marks the catalog. The flag is cleared after ASetup,
    // because the setup calls might mark the catalog themselves.
    const auto marks = [&](const std::function<void(THLVColumn&)>& ASetup) {
        THLVColumn other(&catalog, &catalog);
        ASetup(other);
        catalog.SetModified(false);
        other.SetDescription(u"x");
        return catalog.GetModified();
    };
    // The column knows its catalog but has no parent, so it is not part of it yet and its changes
    // must not mark it. The next three have a parent and are left out because they are system or
    // temporary objects.
    EXPECT_FALSE(marks([](THLVColumn&) {}));
    EXPECT_FALSE(marks([&](THLVColumn& C) {
        C.SetParent(&catalog.Columns);
        C.SetSystemObject(true);
    }));
    EXPECT_FALSE(marks([&](THLVColumn& C) {
        C.SetParent(&catalog.Columns);
        C.SetTemporary(true);
    }));
    EXPECT_FALSE(marks([&](THLVColumn& C) {
        C.SetParent(&catalog.Columns);
        C.SetTemporaryForSession(true);
    }));
    EXPECT_TRUE(marks([&](THLVColumn& C) { C.SetParent(&catalog.Columns); }));
}

} // namespace hlv

#include "hlv/catalog/hlvinfotable.h"

namespace hlv {

// Compares the built-in table definitions with fixed counts, so adding a column or an index to one
// of them means changing its numbers here too.
TEST(HLVInformationTables, Definitions)
{
    const struct {
        const char16_t* Name;
        int32_t Columns;
        int32_t Indexes;
    } cases[] = {{u"ConfigObjects", 8, 4}, {u"ConfigDifference", 5, 4}, {u"Dependencies", 8, 8},
                 {u"DataTypes", 3, 1},     {u"Collations", 2, 1},      {u"TableColumns", 24, 2},
                 {u"Triggers", 11, 2},     {u"TriggerColumns", 4, 3},  {u"Tables", 23, 1},
                 {u"TemporaryTables", 12, 1}, {u"TablePrivileges", 4, 2}, {u"Schema", 2, 1},
                 {u"Indexes", 10, 3},      {u"IndexColumns", 6, 3},    {u"Constraints", 14, 4},
                 {u"ConstraintColumns", 4, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(StringToUTF8(c.Name));
        THLVBaseTable table;
        table.SetName(c.Name);
        ASSERT_TRUE(BuildInformationTable(c.Name, HLV_CHARSET_UNICODE, table));
        EXPECT_EQ(table.Columns().Count(), c.Columns);
        EXPECT_EQ(table.Indexes().Count(), c.Indexes);
        EXPECT_EQ(table.BlobBlockSize(), MinBlobBlockSize(HLV_CHARSET_UNICODE));
        EXPECT_EQ(table.MaxIndexBufferSize(), 8192);
        for (int32_t i = 0; i < table.Indexes().Count(); ++i) {
            // Each index covers a single column and bears the name of that column.
            THLVIndex* index = table.Indexes().GetIndex(i);
            ASSERT_EQ(index->IndexColumns().Count(), 1);
            EXPECT_EQ(index->IndexColumns().GetIndexColumn(0)->SourceColumn()->GetName(), index->GetName());
        }
        // The built-in definitions must pass the same column rules as those that
        // ValidationMessages tries.
        EXPECT_NO_THROW(table.Columns().Validate());
    }
    THLVBaseTable dependencies;
    BuildInformationTable(u"Dependencies", HLV_CHARSET_ANSI, dependencies);
    EXPECT_EQ(dependencies.Columns().GetColumn(7)->Length(), 40);
    EXPECT_EQ(dependencies.Columns().GetColumn(3)->Length(), 15);
    EXPECT_TRUE(dependencies.Columns().GetColumn(0)->IgnoreCase());
    THLVBaseTable types;
    BuildInformationTable(u"DataTypes", HLV_CHARSET_ANSI, types);
    EXPECT_FALSE(types.Columns().GetColumn(1)->IgnoreCase()); // Description keeps case
    EXPECT_EQ(types.Columns().GetColumn(1)->SubType(), HLV_SUBTYPE_CLOB);
    // Users: the name compares without case, the password column with case.
    THLVBaseTable users;
    ASSERT_TRUE(BuildInformationTable(u"Users", HLV_CHARSET_UNICODE, users));
    EXPECT_TRUE(users.Columns().GetColumn(0)->IgnoreCase());
    EXPECT_FALSE(users.Columns().GetColumn(1)->IgnoreCase());
    EXPECT_EQ(users.BlobBlockSize(), 128);
    THLVBaseTable none;
    // An unknown name is answered with false, not with an error, and the table passed in is left
    // without columns.
    EXPECT_FALSE(BuildInformationTable(u"NoSuchTable", HLV_CHARSET_ANSI, none));
    EXPECT_EQ(none.Columns().Count(), 0);
}

} // namespace hlv

namespace hlv {

TEST(HLVColumns, ReferencesFollowRenames)
{
    TTable table;
    THLVColumn* price = table.Add(u"Price", HLV_TYPE_INTEGER);
    table.Add(u"Qty", HLV_TYPE_INTEGER);
    THLVColumn* total = table.Add(u"Total", HLV_TYPE_INTEGER);
    total->SetGenerated(true);
    total->GenerateExpr()->SetExpression(u"Price * Qty");
    THLVColumn* fallback = table.Add(u"Fallback", HLV_TYPE_INTEGER);
    fallback->SetDefaulted(true);
    fallback->DefaultExpr()->SetExpression(u"price + 1");
    // Every column is asked, Price itself and Qty included, but just those whose expressions use
    // Price enter themselves, in the order of the columns. Fallback writes the name in lower case
    // and is found all the same.
    for (int32_t i = 0; i < table.Columns.Count(); ++i)
        table.Columns.GetColumn(i)->AddDependentTo(price);
    ASSERT_EQ(price->Dependencies().size(), 2u);
    EXPECT_EQ(price->Dependencies()[0], total);
    EXPECT_EQ(price->Dependencies()[1], fallback);

    // Cleared so that the check further down shows that rewriting the expressions marks the table
    // as modified.
    table.SetModified(false);
    // The expressions are rewritten while the column still has its old name, which is what the
    // texts refer to; the column gets its new name afterwards.
    for (int32_t i = 0; i < table.Columns.Count(); ++i)
        table.Columns.GetColumn(i)->RenameReference(price, u"Cost");
    price->SetName(u"Cost");
    // Just the name is replaced and the rest of the text stays as it was. The lower-case "price"
    // in Fallback also takes the spelling of the new name.
    EXPECT_EQ(total->GenerateExpr()->Expression(), u"Cost * Qty");
    EXPECT_EQ(fallback->DefaultExpr()->Expression(), u"Cost + 1");
    EXPECT_TRUE(table.GetModified());
    // The renamed texts compile against the renamed column.
    total->Decompile();
    fallback->Decompile();
    EXPECT_NO_THROW(table.Columns.Compile());
}

} // namespace hlv
