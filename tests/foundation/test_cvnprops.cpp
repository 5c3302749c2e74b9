// Property bags: notifications, stream and JSON forms, secret masking.
#include <gtest/gtest.h>

#include "foundation/cvnprops.h"
#include "foundation/cvnsecret.h"

namespace {

// Without AMask the text is the stored form, with secrets readable; with it, the form that may be
// shown. SaveToJSON only feeds the writer, so the text is taken from Output once the bag is
// written.
String ToJSON(const TCVNObjectProperties& AProps, bool AMask = false)
{
    TCVNJSONWriter writer(dtfRaw, 3, true);
    writer.Initialize();
    AProps.SaveToJSON(writer, AMask);
    return writer.Output();
}

// Loads into the caller's bag and lets a parse exception through, so a test can still look at what
// the bag held when reading stopped.
void FromJSON(TCVNObjectProperties& AProps, const String& AText)
{
    TCVNJSONReader reader;
    reader.Initialize(AText);
    AProps.LoadFromJSON(reader);
}

} // namespace

TEST(CVNObjectProperties, NotificationsAndAssign)
{
    TCVNObjectProperties a(64), b(64);
    int changes = 0;
    a.SetOnChanged([&](TCVNObjectProperties&) { ++changes; });
    a.SetValue(u"Host", Variant(u"db"));
    a.SetValue(u"Port", Variant(5432));
    EXPECT_EQ(changes, 2);
    // Names match whatever their case: "HOST" here and "Host" in the other bag must count as one
    // property for Equal to hold.
    b.SetValue(u"HOST", Variant(u"db"));
    b.SetValue(u"port", Variant(5432));
    EXPECT_TRUE(a.Equal(b));
    a.Assign(b); // equal bags: nothing changes, nothing notifies
    EXPECT_EQ(changes, 2);
    b.SetValue(u"Port", Variant(5433));
    // One value differs now, 5433 against 5432, so the count goes from 2 to 3.
    a.Assign(b);
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(a.GetValue(u"port").AsInteger(), 5433);
    // The second argument comes back when the name is not in the bag.
    EXPECT_EQ(a.GetValue(u"Missing", Variant(7)).AsInteger(), 7);
    a.SetValue(u"Host", Variant::Null()); // Null removes
    EXPECT_FALSE(a.ValueExists(u"host"));
}

TEST(CVNObjectProperties, StreamRoundTripKeepsEveryTypeCode)
{
    TCVNObjectProperties props(16);
    props.SetValue(u"i16", Variant(int16_t(-7)));
    props.SetValue(u"i32", Variant(int32_t(123456)));
    props.SetValue(u"single", Variant(1.5f));
    props.SetValue(u"double", Variant(2.25));
    props.SetValue(u"currency", Variant(Currency(15000)));
    props.SetValue(u"date", Variant::FromDateTime(45000.5));
    props.SetValue(u"ole", Variant::FromOleStr(u"ole text"));
    props.SetValue(u"bool", Variant(true));
    props.SetValue(u"i8", Variant(int8_t(-3)));
    // The unsigned values lie above the signed range of their width, so a mix-up of sign shows:
    // 250 read as int8_t would be -6, and 65000 as int16_t would be -536.
    props.SetValue(u"u8", Variant(uint8_t(250)));
    props.SetValue(u"u16", Variant(uint16_t(65000)));
    props.SetValue(u"u32", Variant(uint32_t(4000000000u)));
    props.SetValue(u"i64", Variant(static_cast<long long>(-9000000000LL)));
    props.SetValue(u"u64", Variant(static_cast<unsigned long long>(18000000000000000000ULL)));
    props.SetValue(u"ansi", Variant::FromAnsiString("caf\xE9"));
    props.SetValue(u"text", Variant(u"\u20AC uni"));

    TCVNMemoryStream stream(1024);
    props.SaveToStream(stream);
    // Saving leaves the position behind the last byte written, so loading needs it set back to the
    // start.
    stream.SetPosition(0);
    TCVNObjectProperties copy(16);
    copy.LoadFromStream(stream);
    // Bytes left over would mean that saving and loading disagree about the size of some value.
    EXPECT_EQ(stream.Position(), stream.Size());
    ASSERT_EQ(copy.Count(), props.Count());
    for (const String& key : props.GetKeys()) {
        // The type code is checked apart from the value: a number that came back in a wider type
        // could still compare equal.
        EXPECT_EQ(copy.GetValue(key).VarType(), props.GetValue(key).VarType()) << StringToUTF8(key);
        EXPECT_TRUE(copy.GetValue(key) == props.GetValue(key)) << StringToUTF8(key);
    }
    EXPECT_EQ(copy.GetValue(u"currency").AsCurrency(), Currency(15000));
}

TEST(CVNObjectProperties, StreamGoldenBytes)
{
    TCVNObjectProperties props(4);
    props.SetValue(u"a", Variant(int32_t(5)));
    props.SetValue(u"b", Variant(true));
    TCVNMemoryStream stream(64);
    props.SaveToStream(stream);
    // Integers are little-endian. After the four-byte count, each entry has its name's length in
    // characters (1, though 'a', 0 takes two bytes), the UTF-16 name, a four-byte type code and
    // the value in its own width. That makes 4 + 14 + 11 = 29 bytes. Bags already saved depend on
    // this layout.
    const uint8_t expected[] = {2, 0, 0, 0,                         // two keys
                                1, 0, 0, 0, 'a', 0, 3, 0, 0, 0, 5, 0, 0, 0, // "a", varInteger, 5
                                1, 0, 0, 0, 'b', 0, 11, 0, 0, 0, 1};       // "b", varBoolean, true
    ASSERT_EQ(stream.Size(), static_cast<int64_t>(sizeof(expected)));
    stream.SetPosition(0);
    TBytes bytes(sizeof(expected));
    stream.ReadBytes(bytes, 0, 0);
    EXPECT_EQ(bytes, TBytes(expected, expected + sizeof(expected)));
}

TEST(CVNObjectProperties, JSONForm)
{
    TCVNObjectProperties props(8);
    int changes = 0;
    props.SetOnChanged([&](TCVNObjectProperties&) { ++changes; });
    // Seven names come in and four stay: the null, the array and the object are skipped without an
    // error. The whole read notifies once, not once a value.
    FromJSON(props, u"{\"a\": \"x\", \"b\": 5, \"c\": 1.5, \"d\": true, \"e\": null, \"f\": [1, 2], \"g\": {\"h\": 1}}");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(props.Count(), 4);
    // JSON carries no type codes, so even a small number like 5 arrives as varInt64, unlike in the
    // stream form.
    EXPECT_EQ(props.GetValue(u"b").VarType(), varInt64);
    EXPECT_EQ(ToJSON(props), u"{\"a\":\"x\",\"b\":5,\"c\":1.5,\"d\":true}");

    // A failed read still notifies once and keeps what was read.
    changes = 0;
    // The colon after "b" is missing, so reading fails when "a" has already been set to "y".
    EXPECT_THROW(FromJSON(props, u"{\"a\": \"y\", \"b\" 5}"), Exception);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(props.GetValue(u"a").AsString(), u"y");
}

TEST(CVNObjectProperties, SecretsMaskedAndKeptOnUpdate)
{
    TCVNObjectProperties stored(8);
    stored.SetValue(u"LoginPassword", Variant(u"s3cret"));
    // This name is not secret itself; only the PWD part inside its value is masked, while
    // LoginPassword is masked as a whole.
    stored.SetValue(u"ConnectionString", Variant(u"DSN=x;UID=u;PWD=p;"));
    stored.SetValue(u"User", Variant(u"u"));
    const String shown = ToJSON(stored, true);
    EXPECT_EQ(shown.find(u"s3cret"), String::npos);
    EXPECT_EQ(shown.find(u"PWD=p"), String::npos);
    EXPECT_NE(shown.find(u"\"User\":\"u\""), String::npos);
    EXPECT_NE(ToJSON(stored).find(u"s3cret"), String::npos); // the stored form keeps the secret

    // The client sends back what it was shown, changing only the user.
    TCVNObjectProperties update(8);
    String edited = shown;
    // 10 is the length of "User":"u" with its quotes and colon; the masked values around it stay
    // as they were shown.
    edited.replace(edited.find(u"\"User\":\"u\""), 10, u"\"User\":\"v\"");
    FromJSON(update, edited);
    // True tells that masks were found and replaced from the stored bag. The connection string
    // gets only its PWD part back.
    EXPECT_TRUE(update.RestoreMaskedSecrets(stored));
    EXPECT_EQ(update.GetValue(u"LoginPassword").AsString(), u"s3cret");
    EXPECT_EQ(update.GetValue(u"ConnectionString").AsString(), u"DSN=x;UID=u;PWD=p;");
    EXPECT_EQ(update.GetValue(u"User").AsString(), u"v");
    EXPECT_FALSE(update.EqualApartFromSecrets(stored)) << "the user changed";

    // A new password replaces the stored one; the rest is the same apart from the secrets.
    TCVNObjectProperties change(8);
    FromJSON(change, u"{\"LoginPassword\": \"new\", \"ConnectionString\": \"DSN=x;UID=u;PWD=q;\", \"User\": \"u\"}");
    // No mask came in, so nothing is restored and the new secrets stand.
    EXPECT_FALSE(change.RestoreMaskedSecrets(stored));
    EXPECT_EQ(change.GetValue(u"LoginPassword").AsString(), u"new");
    // LoginPassword and the PWD part both differ from the stored ones, yet DSN, UID and User
    // agree, and only those count here.
    EXPECT_TRUE(change.EqualApartFromSecrets(stored));
    // A number is not its digits as text.
    TCVNObjectProperties number(8), text(8);
    number.SetValue(u"Port", Variant(5432LL));
    text.SetValue(u"Port", Variant(u"5432"));
    EXPECT_FALSE(number.EqualApartFromSecrets(text));
    // A property named PWD is a secret wherever it stands.
    TCVNObjectProperties pwd(8);
    pwd.SetValue(u"PWD", Variant(u"hidden"));
    EXPECT_EQ(ToJSON(pwd, true).find(u"hidden"), String::npos);
}
