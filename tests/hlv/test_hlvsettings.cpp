// Engine settings: defaults, digests in both character sets, the closed-engine rule, the buffered-file settings and
// the default-password warnings.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/md5.h>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvenginemgr.h"
#include "tests/hlv/hlvstoragetest.h"

namespace hlv {

namespace {

// An engine manager whose open state the test sets, recording what the statement-list hooks receive.
class TTestEngine : public THLVEngineManager {
public:
    void SetOpen(bool AValue) { SetOpened(AValue); }
    void ClearLoggedStatements(uint32_t AMinExecutionTime) override { Cleared = AMinExecutionTime; }
    void SetMaxLoggedStatements(int32_t AMaxCount) override { MaxCount = AMaxCount; }
    uint32_t Cleared = 0;
    int32_t MaxCount = 0;
};

// MD5 of raw bytes, as hexadecimal in upper case (OpenSSL as the independent oracle).
String MD5Hex(const std::string& ABytes)
{
    unsigned char digest[MD5_DIGEST_LENGTH];
    EVP_Digest(ABytes.data(), ABytes.size(), digest, nullptr, EVP_md5(), nullptr);
    String text;
    const char* hex = "0123456789ABCDEF";
    for (unsigned char byte : digest) {
        text += static_cast<char16_t>(hex[byte >> 4]);
        text += static_cast<char16_t>(hex[byte & 15]);
    }
    return text;
}

std::string UTF16LE(const std::string& AAscii)
{
    std::string bytes;
    for (char c : AAscii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}


} // namespace

TEST(HLVEngineSettings, DefaultsAndDigests)
{
    TTestEngine engine;
    THLVEngineManagerSettings& settings = engine.Settings();
    EXPECT_EQ(settings.CharacterSet(), 1);
    EXPECT_EQ(settings.ConfigName(), u"HLVConfig");
    EXPECT_EQ(settings.ConfigExtension(), u".HLVCfg");
    EXPECT_EQ(settings.LockExtension(), u".HLVLck");
    EXPECT_EQ(settings.LogExtension(), u".HLVLog");
    EXPECT_EQ(settings.CatalogName(), u"HLVDatabase");
    EXPECT_EQ(settings.CopyExtension(), u".Old");
    EXPECT_EQ(settings.MaximumLogFileSize(), 16777216);
    EXPECT_EQ(settings.LogCategories(), 7);
    EXPECT_FALSE(settings.ShowPasswords());
    EXPECT_EQ(settings.Signature().size(), 13u);
    EXPECT_EQ(settings.BufferedFileIOFlushInterval(), 60);
    EXPECT_FALSE(settings.TempTablesPath().empty());

    // Digests over UTF-16LE in Unicode, over the ANSI bytes in ANSI; switching back gives the same digests.
    EXPECT_EQ(settings.EncryptionPasswordDigest().AsString(), MD5Hex(UTF16LE("vidoverevev")));
    const String unicodeSignature = settings.SignatureDigest().AsString();
    EXPECT_EQ(unicodeSignature, MD5Hex(UTF16LE(StringToUTF8(HLVDefaultSignature))));
    settings.SetCharacterSet(0);
    EXPECT_EQ(settings.EncryptionPasswordDigest().AsString(), MD5Hex("vidoverevev"));
    EXPECT_EQ(settings.CommsEncryptionPasswordDigest().AsString(), MD5Hex("vidoverevev"));
    settings.SetCharacterSet(1);
    EXPECT_EQ(settings.SignatureDigest().AsString(), unicodeSignature);

    // A file stamped by the default signature is accepted whatever the engine's own signature.
    THLVDigest defaultDigest;
    defaultDigest.Assign(settings.SignatureDigest());
    settings.SetSignature(u"Another Engine");
    EXPECT_NE(settings.SignatureDigest().AsString(), unicodeSignature);
    EXPECT_TRUE(settings.ValidateSignature(defaultDigest));
    EXPECT_TRUE(settings.ValidateSignature(settings.SignatureDigest()));
    THLVDigest foreign;
    foreign.SetAsString(u"Third Engine!");
    EXPECT_FALSE(settings.ValidateSignature(foreign));

    settings.SetMaximumLogFileSize(1000);
    EXPECT_EQ(settings.MaximumLogFileSize(), 262144);
}

TEST(HLVEngineSettings, ClosedEngineRule)
{
    TTestEngine engine;
    THLVEngineManagerSettings& settings = engine.Settings();
    engine.SetOpen(true);
    // Equal values (names without case) change nothing and raise nothing.
    settings.SetConfigName(u"hlvconfig");
    EXPECT_EQ(settings.ConfigName(), u"HLVConfig");
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { settings.SetConfigName(u"Other"); }),
              "408 The Halvex engine cannot be open when performing this operation (MODIFY ENGINE)");
    EXPECT_EQ(settings.ConfigName(), u"HLVConfig");
    EXPECT_NE(hlvtest::EngineErrorOf([&] { settings.SetEncryptionPassword(u"VIDOVEREVEV"); }),
        "no error"); // passwords with case
    EXPECT_NE(
        hlvtest::EngineErrorOf([&] { settings.BufferedFileIOSettings().Add(u"*", 4, 8, 60, false); }), "no error");
    TTestEngine other;
    EXPECT_EQ(hlvtest::EngineErrorOf([&] { settings.Assign(&other.Settings()); }),
              "408 The Halvex engine cannot be open when performing this operation (MODIFY ENGINE)");
    // The statement-logging limits follow while the engine is open; 0 is ignored.
    settings.SetMinStatementExecutionTime(0);
    settings.SetMaxLoggedStatements(0);
    EXPECT_EQ(settings.MinStatementExecutionTime(), 30000u);
    EXPECT_EQ(settings.MaxLoggedStatements(), 128);
    settings.SetMinStatementExecutionTime(8000);
    settings.SetMaxLoggedStatements(3);
    EXPECT_EQ(engine.Cleared, 8000u);
    EXPECT_EQ(engine.MaxCount, 3);
    settings.SetStatementLogging(true);
    EXPECT_TRUE(settings.StatementLogging());
    engine.SetOpen(false);

    // Assign copies everything, digests and the buffered-file list included.
    settings.SetEncryptionPassword(u"secret");
    settings.BufferedFileIOSettings().Add(u"*.HLVIdx", 8, 16, 30, true);
    TTestEngine copy;
    copy.Settings().Assign(&settings);
    EXPECT_TRUE(copy.Settings().EncryptionPasswordDigest().Compare(settings.EncryptionPasswordDigest()));
    ASSERT_EQ(copy.Settings().BufferedFileIOSettings().Count(), 1);
    EXPECT_EQ(copy.Settings().BufferedFileIOSettings().FileSettings(0)->MaximumFileBufferSize(), 16);
    copy.Settings().Assign(nullptr);
}

TEST(HLVEngineSettings, BufferedFileSettingsAndWarnings)
{
    TTestEngine engine;
    THLVBufferedFileIOSettings& list = engine.Settings().BufferedFileIOSettings();
    list.Add(u"*.HLVIdx", 4, 8, 60, false);
    list.Add(u"/data/*.HLVIdx", 8, 16, 30, true);
    list.Add(u"*.hlvidx", 2, 4, 10, false); // the first entry again (name without case): updated in place
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.FileSettings(0)->FileBufferBlockSize(), 2);
    EXPECT_EQ(list.Find(u"/data/t.HLVIdx")->FileBufferBlockSize(), 8); // the last match wins
    EXPECT_EQ(list.Find(u"/other/t.HLVIdx")->FileBufferBlockSize(), 2);
    EXPECT_EQ(list.Find(u"/other/t.HLVTbl"), nullptr);
    EXPECT_TRUE(list.Remove(u"/DATA/*.hlvidx"));
    EXPECT_FALSE(list.Remove(u"/DATA/*.hlvidx"));
    list.Clear();
    EXPECT_EQ(list.Count(), 0);

    // Both passwords keep the built-in default until set; the warnings never show a password.
    THLVEngineManagerSettings& settings = engine.Settings();
    EXPECT_TRUE(settings.EncryptionPasswordIsDefault());
    TStringArray warnings = settings.DefaultPasswordWarnings();
    ASSERT_EQ(warnings.size(), 2u);
    for (const String& warning : warnings)
        EXPECT_EQ(warning.find(u"vidoverevev"), String::npos);
    settings.SetEncryptionPassword(u"files");
    settings.SetCommsEncryptionPassword(u"traffic");
    EXPECT_TRUE(settings.DefaultPasswordWarnings().empty());
}

} // namespace hlv
