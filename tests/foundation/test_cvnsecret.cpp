// The secrets rule: secret names, masking of connection strings and restoring stored secrets from the mask.
#include <gtest/gtest.h>

#include "tests/cvntestutil.h"

#include "foundation/cvnsecret.h"

namespace {
using cvntest::U8;
} // namespace

TEST(CVNSecret, SecretNames)
{
    struct Case {
        const char16_t* name;
        bool secret;
    } cases[] = {
        {u"Password", true},        {u"password", true},    {u"PASSWORD", true},        {u"DatabasePassword", true},
        {u"TablePasswords", true},  {u"tablepasswords", true}, {u"UserPasswordHash", true}, {u"UserName", false},
        {u"Pass", false},           {u"PWD", true},         {u"pwd", true},               {u"PWDX", false},
        {u"ConnectionString", false}, {u"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSecretPropertyName(c.name), c.secret) << U8(c.name);
    EXPECT_TRUE(IsConnectionStringPropertyName(u"connectionstring"));
    EXPECT_FALSE(IsConnectionStringPropertyName(u"Connection"));
}

TEST(CVNSecret, MaskConnectionStringAndRestoreIt)
{
    struct Case {
        const char16_t* text;
        const char16_t* masked;
    } cases[] = {
        {u"DSN=x;UID=u;PWD=secret", u"DSN=x;UID=u;PWD=********"},
        {u"Driver={SQLite3};Database=/tmp/a.db;pwd=abc;", u"Driver={SQLite3};Database=/tmp/a.db;pwd=********;"},
        {u"Password=abc;User ID=u", u"Password=********;User ID=u"},
        {u"PaSsWoRd = abc ; X=1", u"PaSsWoRd = ******** ; X=1"},
        {u"Pwd={a;b}}c;d};UID=u", u"Pwd=********;UID=u"},          // ODBC braces, "}}" inside
        {u"PWD=\"a;b\"\"c\";UID=u", u"PWD=********;UID=u"},        // OLE DB quotes, doubled inside
        {u"PWD='x;y';UID=u", u"PWD=********;UID=u"},
        {u"PWD={unterminated;UID=u", u"PWD=********"},              // an open brace runs to the end
        {u"UID={PWD=x};Server=s", u"UID={PWD=********};Server=s"},  // a nested pair is masked as well
        {u"PWD=;UID=u", u"PWD=;UID=u"},                             // empty stays empty
        {u"Jet OLEDB:Database Password=x;Data Source=a.mdb", u"Jet OLEDB:Database Password=********;Data Source=a.mdb"},
        {u"Provider=MSDASQL;Extended Properties=\"DSN=d;UID=u;PWD=p;\"",
         u"Provider=MSDASQL;Extended Properties=\"DSN=d;UID=u;PWD=********;\""},
        {u"Provider=MSDASQL;Extended Properties={DSN=d;PWD=p}", u"Provider=MSDASQL;Extended Properties={DSN=d;PWD=********}"},
        {u"Database={a}};PWD=b};PWD=c", u"Database={a}};PWD=********};PWD=********"},
        {u"Data Source=srv;Initial Catalog=db", u"Data Source=srv;Initial Catalog=db"},
        {u"PWD", u"PWD"},
        {u"", u""},
        {u";;PWD=a;;", u";;PWD=********;;"},
    };
    for (const Case& c : cases) {
        const String masked = MaskConnectionString(c.text);
        EXPECT_EQ(U8(masked), U8(c.masked)) << U8(c.text);
        EXPECT_EQ(U8(MaskSecretProperty(u"ConnectionString", c.text)), U8(c.masked));
        // Sent back unchanged, the masked text gives the stored one again.
        EXPECT_EQ(U8(UnmaskConnectionString(c.text, masked)), U8(c.text)) << U8(c.text);
        EXPECT_EQ(U8(UnmaskSecretProperty(u"connectionString", c.text, masked)), U8(c.text)) << U8(c.text);
    }
}

TEST(CVNSecret, IncomingValuesAgainstStoredOnes)
{
    struct Case {
        const char16_t* stored;
        const char16_t* incoming;
        const char16_t* result;
    } cases[] = {
        // Other pairs changed, the secret sent back masked: the stored secret stays.
        {u"DSN=x;PWD=secret", u"DSN=y;PWD=********", u"DSN=y;PWD=secret"},
        {u"Pwd={a;b}}c};DSN=x", u"DSN=z;pwd=********", u"DSN=z;pwd={a;b}}c}"},
        {u"DSN=x;PWD=secret", u"DSN=x;PWD={********}", u"DSN=x;PWD=secret"},
        // A new secret replaces the stored one; an emptied one is emptied.
        {u"DSN=x;PWD=secret", u"DSN=x;PWD=new", u"DSN=x;PWD=new"},
        {u"DSN=x;PWD=secret", u"DSN=x;PWD=", u"DSN=x;PWD="},
        // No stored counterpart: the text stays as it came; keys are matched by name, not by kind.
        {u"DSN=x", u"DSN=x;PWD=********", u"DSN=x;PWD=********"},
        {u"Password=a", u"PWD=********", u"PWD=********"},
        // Several secrets.
        {u"PWD=a;Jet OLEDB:Database Password=b", u"Jet OLEDB:Database Password=********;PWD=********;X=1",
         u"Jet OLEDB:Database Password=b;PWD=a;X=1"},
        // A nested connection string.
        {u"Provider=MSDASQL;Extended Properties=\"DSN=d;PWD=p\"\"q;\"",
         u"Provider=MSDASQL;Extended Properties=\"DSN=e;PWD=********;\"",
         u"Provider=MSDASQL;Extended Properties=\"DSN=e;PWD=p\"\"q;\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(U8(UnmaskConnectionString(c.stored, c.incoming)), U8(c.result))
            << U8(c.stored) << " <- " << U8(c.incoming);

    EXPECT_EQ(UnmaskSecretValue(u"old", SecretMask), u"old");
    EXPECT_EQ(UnmaskSecretValue(u"old", u"new"), u"new");
    EXPECT_EQ(UnmaskSecretValue(u"old", u""), u"");
    EXPECT_EQ(UnmaskSecretProperty(u"TablePasswords", u"t1=x", SecretMask), u"t1=x");
    EXPECT_EQ(UnmaskSecretProperty(u"Password", u"old", u"********x"), u"********x");
    EXPECT_EQ(UnmaskSecretProperty(u"UserName", u"old", SecretMask), String(SecretMask));

    EXPECT_EQ(MaskSecretProperty(u"Password", u"pw"), String(SecretMask));
    EXPECT_EQ(MaskSecretProperty(u"TablePasswords", u"t1=x"), String(SecretMask));
    EXPECT_EQ(MaskSecretProperty(u"Password", u""), u"");
    EXPECT_EQ(MaskSecretProperty(u"UserName", u"pw"), u"pw");
}
