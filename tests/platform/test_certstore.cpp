// Certificate store folders: locations, name encoding, certificates found without regard to case, keys kept private.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "foundation/cvnos.h"
#include "platform/certstore.h"

namespace {

namespace fs = std::filesystem;

// Each call makes a different key. An elliptic curve key is used because it is generated far
// faster than an RSA key.
TEVPKeyPtr NewKey()
{
    return TEVPKeyPtr(EVP_EC_gen("P-256"));
}

// A minimal self-signed certificate whose subject is CN = ACommonName.
TX509Ptr NewCertificate(const std::string& ACommonName)
{
    // The private key lives only in this function, so a test that needs a matching key cannot get
    // it from here.
    TEVPKeyPtr key = NewKey();
    TX509Ptr certificate(X509_new());
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(ACommonName.data()),
                               static_cast<int>(ACommonName.size()), -1, 0);
    // Using the subject as issuer and signing with the certificate's own key makes it self-signed.
    X509_set_issuer_name(certificate.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    // Valid for 3600 seconds, one hour from now.
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    // Signing comes last because the signature covers all the fields set above.
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    return certificate;
}

mode_t ModeOf(const fs::path& APath)
{
    struct stat info {};
    // On failure the zeroed structure makes the function return mode 0, which no expectation here
    // accepts.
    EXPECT_EQ(::stat(APath.c_str(), &info), 0) << APath;
    // The mask drops the file type bits, so folders and files compare directly with octal modes.
    return info.st_mode & 07777;
}

// A fresh store base folder per test.
class CertStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = fs::temp_directory_path().string() + "/cvncertstore.XXXXXX";
        // mkdtemp writes the final name over the X characters, so the string must be modifiable
        // and is copied to FBase only afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FBase = pattern;
        SetCertStoreBaseDir(UTF8ToString(FBase.string()));
    }
    void TearDown() override
    {
        // The base folder is a setting for the whole process. It is cleared before the folder
        // goes, so that no later test points to a deleted place.
        SetCertStoreBaseDir(u"");
        fs::remove_all(FBase);
    }

    // Every file below the base folder, relative to it.
    std::vector<std::string> AllFiles() const
    {
        std::vector<std::string> result;
        for (const auto& entry : fs::recursive_directory_iterator(FBase)) {
            if (entry.is_regular_file())
                result.push_back(fs::relative(entry.path(), FBase).string());
        }
        // Directory iteration has no fixed order; sorting makes the lists comparable.
        std::sort(result.begin(), result.end());
        return result;
    }

    fs::path FBase;
};

} // namespace

TEST_F(CertStore, LocationsComeFromSetterEnvironmentOrAppData)
{
    EXPECT_EQ(GetCertStoreTypeDir(u"CURRENT_USER"), UTF8ToString(FBase.string()) + u"/CURRENT_USER");
    // The type is matched without regard to case, and the trailing slash is dropped.
    SetCertStoreTypeDir(u"local_machine", u"/srv/machine-certs/");
    EXPECT_EQ(GetCertStoreTypeDir(u"LOCAL_MACHINE"), u"/srv/machine-certs");
    // An empty path removes the override, and the folder comes from the base again.
    SetCertStoreTypeDir(u"LOCAL_MACHINE", u"");
    EXPECT_EQ(GetCertStoreTypeDir(u"LOCAL_MACHINE"), UTF8ToString(FBase.string()) + u"/LOCAL_MACHINE");

    // With no base set, the environment decides. Each variable is tried alone: the first names the
    // folder itself, the second a parent to which a fixed subfolder is added.
    SetCertStoreBaseDir(u"");
    ::setenv("CVN_CERTIFICATE_STORE", "/srv/certs/", 1);
    EXPECT_EQ(GetCertStoreBaseDir(), u"/srv/certs");
    ::unsetenv("CVN_CERTIFICATE_STORE");
    ::setenv("CVN_COMMON_APPDATA", "/srv/appdata", 1);
    EXPECT_EQ(GetCertStoreBaseDir(), u"/srv/appdata/cvnsrvr/certificates");
    ::unsetenv("CVN_COMMON_APPDATA");
}

TEST(CertStoreNames, EncodingIsOneSafeFileNamePerName)
{
    // Only a leading dot is escaped, so ".." becomes "%2E." and can no longer mean the parent
    // folder. Other characters are escaped per UTF-8 byte, which turns ü into two escapes.
    struct {
        String Name;
        String Encoded;
    } cases[] = {
        {u"web01.example.com", u"web01.example.com"},
        {u"CVNRootCA", u"CVNRootCA"},
        {u"..", u"%2E."},
        {u".hidden", u"%2Ehidden"},
        {u"../../etc/passwd", u"%2E.%2F..%2Fetc%2Fpasswd"},
        {u"a\\b c%", u"a%5Cb%20c%25"},
        {u"\u00FC", u"%C3%BC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeCertStoreName(c.Name), c.Encoded);
        String decoded;
        EXPECT_TRUE(DecodeCertStoreName(c.Encoded, decoded));
        EXPECT_EQ(decoded, c.Name);
    }
    // Texts the encoder never makes: another spelling of a name, separators, dot-files, bad escapes.
    for (const String text : {u"%41", u"%2e.", u"a/b", u".x", u"", u"%", u"%4", u"%ZZ", u"%C3"}) {
        String decoded;
        // "%41" would decode to A, but the encoder writes A as itself. Accepting it would let two
        // files stand for one name. "%C3" is only half of a UTF-8 character.
        EXPECT_FALSE(DecodeCertStoreName(text, decoded)) << StringToUTF8(text);
    }
}

TEST_F(CertStore, AddFindAndRemoveIgnoreCase)
{
    TCertStoreFolder store(u"CURRENT_USER", u"My", false);
    store.Add(u"Web01.Example.test", NewCertificate("Web01.Example.test").get());
    store.Add(u"other", NewCertificate("other").get());

    String fileName;
    TX509Ptr found = store.Find(u"WEB01.example.TEST", &fileName);
    ASSERT_TRUE(found);
    // The stored spelling comes back, not the one used for the search.
    EXPECT_EQ(GetCertificateDisplayName(found.get()), u"Web01.Example.test");
    EXPECT_EQ(fileName, UTF8ToString(FBase.string()) + u"/CURRENT_USER/My/Web01.Example.test.pem");
    EXPECT_FALSE(store.Find(u"Web01")) << "whole names only";

    // Adding the same name in another case replaces the certificate instead of adding a second one.
    store.Add(u"WEB01.EXAMPLE.TEST", NewCertificate("WEB01.EXAMPLE.TEST").get());
    // The old file is gone and the new one has the new spelling. Capitals sort before small
    // letters here, so "WEB01" precedes "other".
    EXPECT_EQ(AllFiles(),
              (std::vector<std::string>{"CURRENT_USER/My/WEB01.EXAMPLE.TEST.pem", "CURRENT_USER/My/other.pem"}));

    // Another store object sees the same folder, whatever the case of the store name.
    TCertStoreFolder reader(u"CURRENT_USER", u"my", true);
    std::vector<TCertStoreEntry> entries = reader.List();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Name, u"WEB01.EXAMPLE.TEST");
    EXPECT_EQ(entries[1].Name, u"other");

    // The result tells whether there was anything to remove, so the second call returns false.
    EXPECT_TRUE(store.Remove(u"web01.example.test"));
    EXPECT_FALSE(store.Find(u"web01.example.test"));
    EXPECT_FALSE(store.Remove(u"web01.example.test"));
    EXPECT_EQ(AllFiles(), std::vector<std::string>{"CURRENT_USER/My/other.pem"});
}

TEST_F(CertStore, NamesCannotLeaveTheirFolder)
{
    const String names[] = {u"../../escaped", u"a/b", u"..", u".", u"/etc/evil", u"..\\x"};
    for (const String& name : names) {
        TCertStoreFolder store(u"CURRENT_USER", name, false); // a hostile store name as well
        store.Add(name, NewCertificate(StringToUTF8(name)).get());
        store.SaveKey(name, NewKey().get());
        // The raw name still finds its entry, because lookups go through the same encoding as
        // writing.
        ASSERT_TRUE(store.Find(name)) << StringToUTF8(name);
        ASSERT_TRUE(store.LoadKey(name)) << StringToUTF8(name);
        // The store is one folder directly under the type's folder, the files directly in it (or in keys/).
        const fs::path dir(StringToUTF8(store.Directory()));
        EXPECT_EQ(dir.parent_path(), FBase / "CURRENT_USER");
        EXPECT_NE(dir.filename().string()[0], '.');
    }
    for (const std::string& file : AllFiles()) {
        const fs::path path(file);
        // Path parts are counted: type, store and file make 3, and the keys folder adds a fourth.
        EXPECT_EQ(std::distance(path.begin(), path.end()), path.parent_path().filename() == "keys" ? 4 : 3) << file;
        EXPECT_NE(path.filename().string()[0], '.') << file;
    }
    EXPECT_FALSE(fs::exists(FBase.parent_path() / "escaped.pem"));
}

TEST_F(CertStore, KeysAreReadableByTheOwnerOnly)
{
    // The umask belongs to the whole process, so it is put back right after the key is written.
    const mode_t mask = ::umask(0); // the widest umask must not widen the key files
    TCertStoreFolder store(u"LOCAL_MACHINE", u"My", false);
    TEVPKeyPtr key = NewKey();
    store.SaveKey(u"web01", key.get());
    ::umask(mask);

    const fs::path keys = FBase / "LOCAL_MACHINE" / "My" / "keys";
    EXPECT_EQ(ModeOf(keys), 0700u);
    EXPECT_EQ(ModeOf(keys / "web01.key"), 0600u);
    // The existing file is found in any case, so the path keeps the spelling it was saved with.
    EXPECT_EQ(store.KeyFileName(u"WEB01"), UTF8ToString((keys / "web01.key").string()));

    TEVPKeyPtr loaded = store.LoadKey(u"Web01");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(EVP_PKEY_eq(loaded.get(), key.get()), 1);

    // A key folder made too open by someone else is closed again when a key is written.
    ASSERT_EQ(::chmod(keys.c_str(), 0755), 0);
    // Saving under another spelling replaces the old key file, so one file remains, and the folder
    // mode is set again.
    store.SaveKey(u"WEB01", NewKey().get());
    EXPECT_EQ(ModeOf(keys), 0700u);
    EXPECT_EQ(AllFiles(), std::vector<std::string>{"LOCAL_MACHINE/My/keys/WEB01.key"});

    EXPECT_TRUE(store.RemoveKey(u"web01"));
    EXPECT_FALSE(store.LoadKey(u"web01"));
    EXPECT_FALSE(store.RemoveKey(u"web01"));
}

TEST_F(CertStore, ReadOnlyStoreNeitherCreatesNorChanges)
{
    TCertStoreFolder store(u"CURRENT_USER", u"Root", true);
    // Opening succeeds without the folder; the store just looks empty, and the check below shows
    // that reading created nothing.
    store.Open();
    EXPECT_TRUE(store.Opened());
    EXPECT_TRUE(store.List().empty());
    EXPECT_FALSE(store.Find(u"CVNRootCA"));
    EXPECT_FALSE(fs::exists(FBase / "CURRENT_USER"));
    try {
        store.Add(u"CVNRootCA", NewCertificate("CVNRootCA").get());
        FAIL() << "a read-only store was changed";
    } catch (const EOSError& e) {
        // The refusal carries the system's permission code, so callers can treat it like a failed
        // file operation.
        EXPECT_EQ(e.Code(), EACCES);
    }
    EXPECT_THROW(store.SaveKey(u"CVNRootCA", NewKey().get()), EOSError);
    EXPECT_FALSE(fs::exists(FBase / "CURRENT_USER"));
}

TEST_F(CertStore, FilesWithoutACertificateAreSkipped)
{
    TCertStoreFolder store(u"CURRENT_USER", u"Root", false);
    store.Add(u"good", NewCertificate("good").get());
    const fs::path dir(StringToUTF8(store.Directory()));
    // This file has the right extension but no readable certificate, and the next has another
    // extension. List must pass over both without throwing.
    std::ofstream(dir / "broken.pem") << "-----BEGIN CERTIFICATE-----\nnot base64\n";
    std::ofstream(dir / "notes.txt") << "hello";
    const std::vector<TCertStoreEntry> entries = store.List();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Name, u"good");
}
