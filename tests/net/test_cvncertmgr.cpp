// Certificate store and manager: store types, the root and signed certificates it makes, look-up by whole name, and
// TLS credentials that trust the store's roots, checked by handshakes over memory BIOs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "foundation/cvnexception.h"
#include "foundation/cvntime.h"
#include "net/cvncertmgr.h"
#include "tests/cvntestutil.h"

namespace {

using cvntest::ErrorOf;

namespace fs = std::filesystem;

constexpr char16_t RootName[] = u"CVNRootCA";
constexpr char16_t Organization[] = u"Vantrel Software Inc";

TCVNDateTime InDays(int ADays)
{
    return NowMilliseconds() + static_cast<int64_t>(ADays) * MillisecondsPerDay;
}

std::string SubjectText(X509* ACertificate)
{
    char buffer[512];
    X509_NAME_oneline(X509_get_subject_name(ACertificate), buffer, sizeof(buffer));
    return buffer;
}

bool IsCritical(X509* ACertificate, int ANID)
{
    const int index = X509_get_ext_by_NID(ACertificate, ANID, -1);
    return index >= 0 && X509_EXTENSION_get_critical(X509_get_ext(ACertificate, index)) == 1;
}

int64_t TimeOf(const ASN1_TIME* ATime)
{
    std::tm tm {};
    EXPECT_EQ(ASN1_TIME_to_tm(ATime, &tm), 1);
    return static_cast<int64_t>(timegm(&tm)) * 1000;
}

// Moves what one side wrote to the other side's input.
void Pump(BIO* AFrom, BIO* ATo)
{
    char buffer[4096];
    int n;
    while ((n = BIO_read(AFrom, buffer, sizeof(buffer))) > 0)
        BIO_write(ATo, buffer, n);
}

// A TLS handshake between a client and a server connection over memory BIOs; true when both sides finished.
bool Handshake(SSL* AClient, SSL* AServer)
{
    BIO* clientIn = BIO_new(BIO_s_mem());
    BIO* clientOut = BIO_new(BIO_s_mem());
    BIO* serverIn = BIO_new(BIO_s_mem());
    BIO* serverOut = BIO_new(BIO_s_mem());
    SSL_set_bio(AClient, clientIn, clientOut);
    SSL_set_bio(AServer, serverIn, serverOut);
    // The error of each call is read at once, before the other side or the pumping touches the BIOs.
    for (int round = 0; round < 20; ++round) {
        const int client = SSL_do_handshake(AClient);
        const int clientError = client == 1 ? SSL_ERROR_NONE : SSL_get_error(AClient, client);
        Pump(clientOut, serverIn);
        const int server = SSL_do_handshake(AServer);
        const int serverError = server == 1 ? SSL_ERROR_NONE : SSL_get_error(AServer, server);
        Pump(serverOut, clientIn);
        if (client == 1 && server == 1)
            return true;
        for (const int error : {clientError, serverError}) {
            if (error != SSL_ERROR_NONE && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                ERR_clear_error();
                return false;
            }
        }
    }
    return false;
}

struct TSSLDeleter {
    void operator()(SSL* AValue) const { SSL_free(AValue); }
};
using TSSLPtr = std::unique_ptr<SSL, TSSLDeleter>;

// One store base for the suite, with the root and two server certificates made once (RSA keys take a while).
class CertificateStore : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string pattern = fs::temp_directory_path().string() + "/cvncertmgr.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        FBase = new fs::path(pattern);
        SetCertStoreBaseDir(UTF8ToString(pattern));

        TCVNCertificateStore root(u"Root", stCurrentUser, false);
        root.CreateSelfSignedKeyPair(RootName, false);
        root.CreateSelfSignedCertificate(RootName, InDays(3650), saSHA256, Organization);
        TCVNCertificateStore my(u"My", stCurrentUser, false);
        my.CreateSignCertificate(RootName, u"web01.test", InDays(3650), saSHA256, Organization);
        my.CreateSignCertificate(RootName, u"127.0.0.1", InDays(3650), saSHA256, Organization);
    }
    static void TearDownTestSuite()
    {
        SetCertStoreBaseDir(u"");
        fs::remove_all(*FBase);
        delete FBase;
        FBase = nullptr;
    }

    static TX509Ptr Load(std::u16string_view AStore, std::u16string_view AName)
    {
        TCVNCertificateStore store(AStore, stCurrentUser, true);
        return store.LoadCertificate(AName);
    }

    static fs::path* FBase;
};

fs::path* CertificateStore::FBase = nullptr;

} // namespace

TEST(CertificateStoreTypes, TextFormsAndAlgorithms)
{
    EXPECT_EQ(StrToCertificateStoreType(u"local_machine"), stLocalMachine);
    EXPECT_EQ(StrToCertificateStoreType(u"Current_User"), stCurrentUser);
    EXPECT_EQ(CertificateStoreTypeToStr(stLocalMachine), u"LOCAL_MACHINE");
    EXPECT_EQ(CertificateStoreTypeToStr(stCurrentUser), u"CURRENT_USER");
    EXPECT_EQ(ErrorOf([] { StrToCertificateStoreType(u"MACHINE"); }),
              "Invalid certificate store name MACHINE specified");
    EXPECT_EQ(CertificateSignatureAlgorithmOID(saSHA1), u"1.2.840.113549.1.1.5");
    EXPECT_EQ(CertificateSignatureAlgorithmOID(saSHA256), u"1.2.840.113549.1.1.11");
    EXPECT_EQ(CertificateSignatureAlgorithmOID(saSHA384), u"1.2.840.113549.1.1.12");
    EXPECT_EQ(CertificateSignatureAlgorithmOID(saSHA512), u"1.2.840.113549.1.1.13");
    EXPECT_EQ(TCVNCertificateStore(u"", stCurrentUser, true).Name(), u"My");
}

TEST_F(CertificateStore, RootAndSignedCertificateFormAVerifiableChain)
{
    TX509Ptr root = Load(u"Root", RootName);
    TX509Ptr server = Load(u"My", u"web01.test");

    // The root: a CA whose basic constraints are critical, allowed to sign certificates and CRLs.
    EXPECT_EQ(SubjectText(root.get()), "/CN=CVNRootCA/O=Vantrel Software Inc");
    EXPECT_EQ(X509_check_ca(root.get()), 1);
    EXPECT_TRUE(IsCritical(root.get(), NID_basic_constraints));
    EXPECT_EQ(X509_get_key_usage(root.get()) & (KU_KEY_CERT_SIGN | KU_CRL_SIGN), KU_KEY_CERT_SIGN | KU_CRL_SIGN);

    // The server certificate: issued by the root's whole subject, for server authentication, under its names.
    EXPECT_EQ(SubjectText(server.get()), "/CN=web01.test/O=Vantrel Software Inc");
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(server.get()), X509_get_subject_name(root.get())), 0);
    EXPECT_EQ(X509_check_issued(root.get(), server.get()), X509_V_OK);
    EXPECT_EQ(X509_check_ca(server.get()), 0);
    EXPECT_TRUE(X509_get_extended_key_usage(server.get()) & XKU_SSL_SERVER);
    EXPECT_EQ(X509_check_host(server.get(), "WEB01.test", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_get_signature_nid(server.get()), NID_sha256WithRSAEncryption);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(server.get())), 2048);
    EXPECT_EQ(EVP_PKEY_get_bits(X509_get0_pubkey(root.get())), 2048);

    // A positive serial number of 16 bytes.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(server.get());
    EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);
    EXPECT_EQ(ASN1_STRING_length(serial), 16);

    // Valid from today's date less 365 days.
    const int64_t today = NowMilliseconds() / MillisecondsPerDay * MillisecondsPerDay;
    EXPECT_EQ(TimeOf(X509_get0_notBefore(server.get())), today - 365 * MillisecondsPerDay);

    // The chain verifies for a TLS server.
    X509_STORE* trust = X509_STORE_new();
    X509_STORE_add_cert(trust, root.get());
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, trust, server.get(), nullptr);
    X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
    EXPECT_EQ(X509_verify_cert(context), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
    X509_STORE_CTX_free(context);
    X509_STORE_free(trust);

    // A name that is an address is also an IP address in the alternative names.
    TX509Ptr address = Load(u"My", u"127.0.0.1");
    EXPECT_EQ(X509_check_ip_asc(address.get(), "127.0.0.1", 0), 1);
}

TEST_F(CertificateStore, SubjectPartsAreEntriesInTheirOrder)
{
    TCVNCertificateStore store(u"Parts", stCurrentUser, false);
    store.CreateSelfSignedCertificate(u"parts", InDays(30), saSHA384, u"Acme, CN=evil", u"Unit", u"Ann", u"A",
                                      u"Smith", u"Dr", u"1 Main St", u"Town", u"State", u"DE");
    TX509Ptr certificate = store.LoadCertificate(u"parts");
    EXPECT_EQ(SubjectText(certificate.get()), "/CN=parts/O=Acme, CN=evil/OU=Unit/title=Dr/GN=Ann/initials=A/SN=Smith/"
                                              "street=1 Main St/L=Town/ST=State/C=DE");
    EXPECT_EQ(X509_NAME_entry_count(X509_get_subject_name(certificate.get())), 11);
    EXPECT_EQ(X509_get_signature_nid(certificate.get()), NID_sha384WithRSAEncryption);
    EXPECT_TRUE(store.LoadPrivateKey(u"parts")); // made with the certificate, no key pair created beforehand

    // Signed by this root (found in the same store): the issuer is the root's whole subject, not just CN and O, and
    // a name that looks like more alternative names stays one DNS name.
    store.CreateSignCertificate(u"parts", u"evil,IP:10.0.0.1", InDays(30), saSHA256, u"Acme");
    TX509Ptr issued = store.LoadCertificate(u"evil,IP:10.0.0.1");
    EXPECT_EQ(X509_check_issued(certificate.get(), issued.get()), X509_V_OK);
    EXPECT_EQ(X509_check_ip_asc(issued.get(), "10.0.0.1", 0), 0);
    EXPECT_EQ(X509_check_host(issued.get(), "evil,IP:10.0.0.1", 0, 0, nullptr), 1);

    const std::string message = ErrorOf([&] {
        store.CreateSelfSignedCertificate(u"bad", InDays(30), saSHA256, {}, {}, {}, {}, {}, {}, {}, {}, {}, u"Germany");
    });
    EXPECT_EQ(message.rfind("Error encoding the bad certificate data in the CURRENT_USER certificate store Parts "
                            "(OS Error: ",
                            0),
              0u)
        << message;
    EXPECT_FALSE(store.CertificateExists(u"bad"));
}

TEST_F(CertificateStore, CertificatesAreFoundByWholeName)
{
    TCVNCertificateStore store(u"my", stCurrentUser, false);
    TStringArray names;
    store.GetCertificateNames(names);
    EXPECT_EQ(names, (TStringArray{u"127.0.0.1", u"web01.test"}));
    EXPECT_TRUE(store.CertificateExists(u"WEB01.TEST"));
    EXPECT_FALSE(store.CertificateExists(u"web01"));

    // A part of a name finds nothing, so removing "web01" cannot delete "web01.test".
    const std::string notFound =
        "Cannot find the the web01 certificate in the CURRENT_USER certificate store my (OS Error: No such file or "
        "directory)";
    EXPECT_EQ(ErrorOf([&] { store.LoadCertificate(u"web01"); }), notFound);
    EXPECT_EQ(ErrorOf([&] { store.RemoveCertificate(u"web01"); }), notFound);
    EXPECT_TRUE(store.CertificateExists(u"web01.test"));

    // Removing a certificate takes its key with it.
    store.CreateSignCertificate(RootName, u"short-lived", InDays(1), saSHA256, Organization);
    const String keyFile = store.PrivateKeyFileName(u"short-lived");
    ASSERT_FALSE(keyFile.empty());
    store.RemoveCertificate(u"SHORT-LIVED");
    EXPECT_FALSE(store.CertificateExists(u"short-lived"));
    EXPECT_FALSE(fs::exists(StringToUTF8(keyFile)));
}

TEST_F(CertificateStore, SigningNeedsTheRoot)
{
    TCVNCertificateStore store(u"My", stLocalMachine, false);
    EXPECT_EQ(ErrorOf([&] { store.CreateSignCertificate(RootName, u"web02", InDays(1), saSHA256, Organization); }),
              "Cannot find the the CVNRootCA certificate in the LOCAL_MACHINE certificate store Root (OS Error: No "
              "such file or directory)");
    EXPECT_FALSE(store.CertificateExists(u"web02"));
}

TEST_F(CertificateStore, ManagerLoadsCertificateWithKeyAndCredentials)
{
    TCVNCertificateManager manager;
    EXPECT_EQ(ErrorOf([&] { manager.LoadCertificate(u"missing", u"My", stCurrentUser, true); }).rfind(
                  "Cannot find the the missing certificate", 0),
              0u);
    EXPECT_EQ(manager.CertificateStore(), nullptr);
    EXPECT_FALSE(manager.CertificateLoaded());

    manager.LoadCertificate(u"Web01.Test", u"My", stCurrentUser, true);
    ASSERT_TRUE(manager.CertificateLoaded());
    ASSERT_NE(manager.PrivateKey(), nullptr);
    EXPECT_EQ(X509_check_private_key(manager.Certificate(), manager.PrivateKey()), 1);
    EXPECT_TRUE(fs::exists(StringToUTF8(manager.CertificateFileName())));
    EXPECT_TRUE(fs::exists(StringToUTF8(manager.PrivateKeyFileName())));

    manager.LoadCredentials(true, false);
    ASSERT_TRUE(manager.CredentialsLoaded());
    EXPECT_TRUE(manager.CredentialsHandle().Inbound());

    // A copy held by a connection outlives the manager's own credentials.
    const TCVNCredentialsHandle copy = manager.CredentialsHandle();
    manager.UnloadCredentials();
    manager.UnloadCertificate();
    EXPECT_FALSE(manager.CredentialsLoaded());
    ASSERT_TRUE(copy.Loaded());
    TSSLPtr connection(copy.NewConnection(u""));
    EXPECT_TRUE(connection);
}

TEST_F(CertificateStore, RootNameWithBlanksHasNoAlternativeName)
{
    // A root may be named freely: it carries no DNS name that would have to be valid.
    TCVNCertificateStore store(u"Root", stCurrentUser, false);
    store.CreateSelfSignedCertificate(u"My Test Root", InDays(30), saSHA256);
    EXPECT_TRUE(store.CertificateExists(u"my test root"));
}

TEST_F(CertificateStore, CredentialsErrors)
{
    // A listener needs the certificate's key.
    TCVNCertificateStore store(u"NoKey", stCurrentUser, false);
    store.CreateSelfSignedCertificate(u"nokey", InDays(1), saSHA256);
    fs::remove(StringToUTF8(store.PrivateKeyFileName(u"nokey")));
    TCVNCertificateManager manager;
    manager.LoadCertificate(u"nokey", u"NoKey", stCurrentUser, true);
    EXPECT_EQ(manager.PrivateKey(), nullptr);
    const std::string message = ErrorOf([&] { manager.LoadCredentials(true, false); });
    const std::string prefix = "Internal error loading the credentials (Error: ";
    ASSERT_EQ(message.size(), prefix.size() + 9) << message;
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_EQ(message.find_first_not_of("0123456789ABCDEF", prefix.size()), message.size() - 1) << message;
    EXPECT_EQ(message.back(), ')');
    EXPECT_FALSE(manager.CredentialsLoaded());

    // Outbound credentials need no certificate, but every connection needs the name it verifies.
    TCVNCertificateManager client;
    client.LoadCredentials(false, true);
    ASSERT_TRUE(client.CredentialsLoaded());
    EXPECT_FALSE(client.CredentialsHandle().Inbound());
    EXPECT_THROW(client.CredentialsHandle().NewConnection(u""), Exception);
}

TEST_F(CertificateStore, ClientTrustsTheStoresRootAndChecksTheName)
{
    struct {
        const char16_t* Certificate;
        const char16_t* Host;
        bool Succeeds;
        long VerifyResult;
    } cases[] = {
        {u"web01.test", u"web01.test", true, X509_V_OK},
        {u"web01.test", u"WEB01.TEST", true, X509_V_OK},
        {u"web01.test", u"other.test", false, X509_V_ERR_HOSTNAME_MISMATCH},
        {u"127.0.0.1", u"127.0.0.1", true, X509_V_OK},
        {u"127.0.0.1", u"127.0.0.2", false, X509_V_ERR_IP_ADDRESS_MISMATCH},
    };
    TCVNCertificateManager client;
    client.LoadCredentials(false, true); // no certificate: the current user's view of the roots
    for (const auto& c : cases) {
        SCOPED_TRACE(StringToUTF8(c.Host));
        TCVNCertificateManager server;
        server.LoadCertificate(c.Certificate, u"My", stCurrentUser, true);
        server.LoadCredentials(true, false);
        TSSLPtr serverConnection(server.CredentialsHandle().NewConnection(u""));
        TSSLPtr clientConnection(client.CredentialsHandle().NewConnection(c.Host));
        EXPECT_EQ(Handshake(clientConnection.get(), serverConnection.get()), c.Succeeds);
        EXPECT_EQ(SSL_get_verify_result(clientConnection.get()), c.VerifyResult);
        if (c.Succeeds && c.Host[0] != u'1') {
            // The name went to the server as server name indication.
            const char* sni = SSL_get_servername(serverConnection.get(), TLSEXT_NAMETYPE_host_name);
            EXPECT_EQ(std::string(sni != nullptr ? sni : ""), StringToUTF8(c.Host));
        }
    }
}

TEST_F(CertificateStore, ClientRefusesARootItDoesNotTrust)
{
    // The machine's view leaves out the current user's "Root" store, which holds the only copy of CVNRootCA.
    TCVNCredentialsHandle client(CreateClientTLSContext(stLocalMachine), false, true);
    TCVNCertificateManager server;
    server.LoadCertificate(u"web01.test", u"My", stCurrentUser, true);
    server.LoadCredentials(true, false);
    TSSLPtr serverConnection(server.CredentialsHandle().NewConnection(u""));
    TSSLPtr clientConnection(client.NewConnection(u"web01.test"));
    EXPECT_FALSE(Handshake(clientConnection.get(), serverConnection.get()));
    EXPECT_EQ(SSL_get_verify_result(clientConnection.get()), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}
