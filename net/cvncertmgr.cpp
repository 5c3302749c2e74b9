// Certificate store (create, find, remove certificates and their keys) and the certificate manager that turns a
// stored certificate into TLS credentials for a listener or an outgoing connection.
#include "net/cvncertmgr.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <utility>

#include "foundation/cvnexception.h"
#include "foundation/cvncrypto.h"
#include "foundation/cvnos.h"

namespace {

// Store name used in two places: AddTrustedCertificates reads its certificates as trust anchors,
// and CreateSignCertificate looks there for a root missing from its own store.
constexpr char16_t RootStoreName[] = u"Root";
constexpr int KeyBits = 2048;
// An even byte count matters less than the range FillCertificate keeps: its first byte always ends
// up between 0x01 and 0x7F.
constexpr int SerialNumberBytes = 16;

// The placeholders are filled by position. MsgOpen and MsgNames take store type, store name and
// reason; the templates that name a certificate take the certificate name first, which is the
// order Fail passes.
constexpr char16_t MsgOpen[] = u"Error opening the %s certificate store %s (OS Error: %s)";
constexpr char16_t MsgNames[] = u"Error retrieving the certificate name in the %s certificate store %s (OS Error: %s)";
constexpr char16_t MsgNotFound[] = u"Cannot find the the %s certificate in the %s certificate store %s (OS Error: %s)";
constexpr char16_t MsgEncodeName[] =
    u"Error encoding the %s certificate data in the %s certificate store %s (OS Error: %s)";
constexpr char16_t MsgEncodeExtensions[] =
    u"Error encoding the %s certificate extensions in the %s certificate store %s (OS Error: %s)";
constexpr char16_t MsgSelfSign[] =
    u"Error creating the self-signed %s certificate in the %s certificate store %s (OS Error: %s)";
constexpr char16_t MsgSign[] = u"Error signing the %s certificate in the %s certificate store %s (OS Error: %s)";
constexpr char16_t MsgAdd[] = u"Error adding the %s certificate to the %s certificate store %s (OS Error: %s)";
constexpr char16_t MsgKeyInfo[] =
    u"Error setting key information for the %s certificate in the %s certificate store %s (OS Error: %s)";
constexpr char16_t MsgDelete[] = u"Error deleting the %s certificate from the %s certificate store %s (OS Error: %s)";
// From here on the templates have a single placeholder for the reason, so they go straight to
// Exception and not through Fail.
constexpr char16_t MsgContext[] = u"Internal error during crypto context initialization (Error: %s)";
constexpr char16_t MsgKeyPair[] = u"Internal error generating private/public key pair (Error: %s)";
constexpr char16_t MsgPublicKey[] = u"Internal error retrieving public key (Error: %s)";
constexpr char16_t MsgRandom[] = u"Internal error generating random data (Error: %s)";
constexpr char16_t MsgCredentials[] = u"Internal error loading the credentials (Error: %s)";

// These deleters let unique_ptr free OpenSSL objects on every exit, including the exceptions that
// ThrowBuild and FailCredentials raise halfway through a function.
struct TBNDeleter {
    void operator()(BIGNUM* AValue) const { BN_free(AValue); }
};
struct TNameDeleter {
    void operator()(X509_NAME* AValue) const { X509_NAME_free(AValue); }
};
struct TGeneralNamesDeleter {
    void operator()(GENERAL_NAMES* AValue) const { GENERAL_NAMES_free(AValue); }
};
struct TExtensionDeleter {
    void operator()(X509_EXTENSION* AValue) const { X509_EXTENSION_free(AValue); }
};
struct TSSLDeleter {
    void operator()(SSL* AValue) const { SSL_free(AValue); }
};
struct TOctetStringDeleter {
    void operator()(ASN1_OCTET_STRING* AValue) const { ASN1_OCTET_STRING_free(AValue); }
};

// A failure inside certificate building: the message's template and the reason for its last placeholder.
struct TBuildError {
    // Points at one of the constant templates above, so it stays valid while the error travels up
    // to the catch block.
    const char16_t* Template;
    String Reason;
};

// For a failed OpenSSL call. The reason is fetched at the throw, before the unwinding deleters
// make further OpenSSL calls. The certificate and store names are unknown here; the Create methods
// catch the error and add them through Fail.
[[noreturn]] void ThrowBuild(const char16_t* ATemplate)
{
    throw TBuildError{ATemplate, GetCryptoErrorMessage()};
}

// For a failure found by our own check, with an errno value as the reason. The OpenSSL queue is
// emptied so that an older entry isn't reported later as the cause of something else.
[[noreturn]] void ThrowBuild(const char16_t* ATemplate, int AErrorCode)
{
    ERR_clear_error();
    throw TBuildError{ATemplate, GetOSErrorMessage(AErrorCode)};
}

// The saSHA256 case leaves the switch for the shared return, so a value outside the enumeration
// also gets SHA-256. Keep the choices in step with CertificateSignatureAlgorithmOID.
const EVP_MD* SignatureDigest(TCVNCertificateSignatureAlgorithm AAlgorithm)
{
    switch (AAlgorithm) {
    case saSHA1:
        return EVP_sha1();
    case saSHA384:
        return EVP_sha384();
    case saSHA512:
        return EVP_sha512();
    case saSHA256:
        break;
    }
    return EVP_sha256();
}

// A new RSA key of KeyBits.
TEVPKeyPtr GenerateKey()
{
    // EVP_RSA_gen seeds and runs the whole generation in one call and returns null on failure. The
    // error is thrown as Exception, not TBuildError, so it reaches the caller with its own
    // message.
    TEVPKeyPtr key(EVP_RSA_gen(KeyBits));
    if (!key)
        throw Exception(MsgKeyPair, {GetCryptoErrorMessage()});
    return key;
}

// The text of a name part as a subject entry; an empty value adds nothing.
void AddNamePart(X509_NAME* AName, const char* AField, std::u16string_view AValue)
{
    if (AValue.empty())
        return;
    // The length passed below counts UTF-8 bytes, not characters. Location -1 appends the entry
    // and set 0 gives it a relative name of its own. OpenSSL also applies the size limits of known
    // fields: a "C" value of three letters, for example, fails here.
    const std::string value = StringToUTF8(AValue);
    if (X509_NAME_add_entry_by_txt(AName, AField, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, 0) != 1)
        ThrowBuild(MsgEncodeName);
}

// Each part is its own entry, so no value can add or change another part.
std::unique_ptr<X509_NAME, TNameDeleter> BuildSubjectName(std::u16string_view ACommonName,
                                                          std::initializer_list<std::pair<const char*, String>> AParts)
{
    std::unique_ptr<X509_NAME, TNameDeleter> name(X509_NAME_new());
    if (!name)
        ThrowBuild(MsgEncodeName);
    // The common name goes first, then the parts in the order given. That order is part of the
    // encoded name, and an issuer must match its root's subject, so the name is always copied from
    // the certificate rather than rebuilt.
    AddNamePart(name.get(), "CN", ACommonName);
    for (const auto& part : AParts)
        AddNamePart(name.get(), part.first, part.second);
    return name;
}

// Version 3, a random positive serial number of 16 bytes, validity, subject and public key.
void FillCertificate(X509* ACertificate, const X509_NAME* ASubject, EVP_PKEY* AKey, int64_t ANotBefore,
                     int64_t ANotAfter)
{
    // Filled from the random generator, then adjusted in the first byte only. For example, a first
    // byte of 0x80 becomes 0x00 after the mask and then 0x01, while 0xFF simply becomes 0x7F.
    unsigned char serial[SerialNumberBytes];
    if (RAND_bytes(serial, sizeof(serial)) != 1)
        throw Exception(MsgRandom, {GetCryptoErrorMessage()});
    serial[0] &= 0x7F; // positive
    if (serial[0] == 0)
        serial[0] = 0x01; // and still 16 bytes long once encoded
    std::unique_ptr<BIGNUM, TBNDeleter> number(BN_bin2bn(serial, sizeof(serial), nullptr));
    // The checks run left to right and stop at the first failure, so all of these steps share one
    // error message. The times arrive in milliseconds since 1970 and lose their fraction: 1999
    // becomes second 1. X509_set_subject_name stores a copy, so the caller still owns ASubject.
    if (!number || X509_set_version(ACertificate, X509_VERSION_3) != 1 ||
        !BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(ACertificate)) ||
        !ASN1_TIME_set(X509_getm_notBefore(ACertificate), static_cast<time_t>(ANotBefore / 1000)) ||
        !ASN1_TIME_set(X509_getm_notAfter(ACertificate), static_cast<time_t>(ANotAfter / 1000)) ||
        X509_set_subject_name(ACertificate, ASubject) != 1)
        ThrowBuild(MsgEncodeName);
    // Only the public half goes into the certificate. This must come before the subject key
    // identifier is added, because that extension is a hash of this key.
    if (X509_set_pubkey(ACertificate, AKey) != 1)
        throw Exception(MsgPublicKey, {GetCryptoErrorMessage()});
}

// An extension from a fixed configuration value (never from outside text).
void AddConfiguredExtension(X509* ACertificate, X509V3_CTX* AContext, int ANID, const char* AValue)
{
    // The context supplies the subject and issuer certificates for values such as "hash" and
    // "keyid". X509_add_ext stores a copy, so the extension built here is still ours to free.
    std::unique_ptr<X509_EXTENSION, TExtensionDeleter> extension(
        X509V3_EXT_nconf_nid(nullptr, AContext, ANID, AValue));
    if (!extension || X509_add_ext(ACertificate, extension.get(), -1) != 1)
        ThrowBuild(MsgEncodeExtensions);
}

// The subject alternative name: the name as DNS name and, when it is an IPv4 or IPv6 address, as IP address too.
// Built entry by entry, so a name holding "," or ":" cannot add entries of its own. A name that cannot be a DNS
// name fails for a server certificate (AWithAddress) and leaves a root without the extension (a root needs none).
void AddSubjectAlternativeName(X509* ACertificate, std::u16string_view AName, bool AWithAddress)
{
    const std::string name = StringToUTF8(AName);
    // Bytes from 0x21 to 0x7E pass, which also shuts out the space (0x20). A root called "My Root"
    // therefore gets no extension, while a server certificate with that name fails with EINVAL.
    for (const char c : name) {
        // A DNS name is IA5 (ASCII) text; international names must come in their ASCII (punycode) form.
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E) {
            if (!AWithAddress)
                return;
            ThrowBuild(MsgEncodeExtensions, EINVAL);
        }
    }
    std::unique_ptr<GENERAL_NAMES, TGeneralNamesDeleter> names(sk_GENERAL_NAME_new_null());
    if (!names)
        ThrowBuild(MsgEncodeExtensions);

    // Ownership moves in two steps: the text goes to the entry, then the entry goes to the list.
    // Until each step is done, the error paths have to free the pieces by hand; both free
    // functions accept null.
    GENERAL_NAME* dns = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (dns == nullptr || text == nullptr || ASN1_STRING_set(text, name.data(), static_cast<int>(name.size())) != 1) {
        GENERAL_NAME_free(dns);
        ASN1_IA5STRING_free(text);
        ThrowBuild(MsgEncodeExtensions);
    }
    // From here the entry owns the text, so a failed push frees the entry alone. Freeing the text
    // as well would be a double free.
    GENERAL_NAME_set0_value(dns, GEN_DNS, text);
    if (sk_GENERAL_NAME_push(names.get(), dns) <= 0) {
        GENERAL_NAME_free(dns);
        ThrowBuild(MsgEncodeExtensions);
    }

    if (AWithAddress) {
        if (ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str())) {
            GENERAL_NAME* ip = GENERAL_NAME_new();
            if (ip == nullptr) {
                ASN1_OCTET_STRING_free(address);
                ThrowBuild(MsgEncodeExtensions);
            }
            // The address now belongs to the entry, as with the DNS text above.
            GENERAL_NAME_set0_value(ip, GEN_IPADD, address);
            if (sk_GENERAL_NAME_push(names.get(), ip) <= 0) {
                GENERAL_NAME_free(ip);
                ThrowBuild(MsgEncodeExtensions);
            }
        } else {
            ERR_clear_error(); // not an address
        }
    }
    // The list is encoded into a new, non-critical extension, so it stays ours and is freed on
    // return. An extension of the same kind already present would be replaced.
    if (X509_add1_ext_i2d(ACertificate, NID_subject_alt_name, names.get(), 0, X509V3_ADD_REPLACE) != 1)
        ThrowBuild(MsgEncodeExtensions);
}

// UTC midnight of the instant's day.
int64_t StartOfDay(int64_t AMilliseconds)
{
    // Integer division rounds towards zero, which is the wrong way before 1970. For -1 the
    // quotient is 0 and the remainder -1, so the day becomes -1 and the result is the midnight
    // before, not the one after.
    const int64_t day = AMilliseconds / MillisecondsPerDay - (AMilliseconds % MillisecondsPerDay < 0 ? 1 : 0);
    return day * MillisecondsPerDay;
}

[[noreturn]] void FailCredentials()
{
    // The code is read before the queue is cleared, since clearing would lose it. If OpenSSL has
    // queued nothing, the code is 0 and the message shows that.
    const unsigned long code = ERR_peek_last_error();
    ERR_clear_error();
    throw Exception(MsgCredentials, {Int32ToHex(static_cast<int32_t>(static_cast<uint32_t>(code)))});
}

void AddTrustedCertificates(X509_STORE* AStore, TCVNCertificateStoreType AStoreType)
{
    // Opened read-only. An exception from opening or listing is passed on, so the client context
    // isn't created at all rather than with part of its roots.
    TCertStoreFolder folder(CertificateStoreTypeToStr(AStoreType), RootStoreName, true);
    folder.Open();
    for (const TCertStoreEntry& entry : folder.List()) {
        // The store takes its own reference, so the certificate outlives the listed entry. The
        // queue is cleared on failure so that the leftover error can't be taken for that of a
        // later TLS call.
        if (X509_STORE_add_cert(AStore, entry.Certificate.get()) != 1)
            ERR_clear_error(); // the same certificate twice
    }
}

TSSLContextPtr NewContext(const SSL_METHOD* AMethod)
{
    // TLS 1.2 is the lower bound for listeners and clients alike. The upper bound stays at the
    // library's default.
    TSSLContextPtr context(SSL_CTX_new(AMethod));
    if (!context || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1)
        FailCredentials();
    return context;
}

void UseCertificate(SSL_CTX* AContext, X509* ACertificate, EVP_PKEY* AKey)
{
    // The last check fails both for a key that doesn't match and for no key at all, so a
    // certificate loaded without its private key is refused here. The context takes its own
    // references; the caller keeps its certificate and key.
    if (SSL_CTX_use_certificate(AContext, ACertificate) != 1 ||
        (AKey != nullptr && SSL_CTX_use_PrivateKey(AContext, AKey) != 1) || SSL_CTX_check_private_key(AContext) != 1)
        FailCredentials();
}

} // namespace

// ---- Store types and algorithms -------------------------------------------------------------------------------------

TCVNCertificateStoreType StrToCertificateStoreType(std::u16string_view AText)
{
    // The inverse of CertificateStoreTypeToStr. Text that matches neither name throws instead of
    // falling back to a default store.
    if (CompareTextASCII(AText, u"CURRENT_USER") == 0)
        return stCurrentUser;
    if (CompareTextASCII(AText, u"LOCAL_MACHINE") == 0)
        return stLocalMachine;
    throw Exception(u"Invalid certificate store name %s specified", {String(AText)});
}

String CertificateStoreTypeToStr(TCVNCertificateStoreType AStoreType)
{
    // The result is also the folder argument for TCertStoreFolder, not just message text, so
    // changing these strings changes which store is opened.
    return AStoreType == stLocalMachine ? u"LOCAL_MACHINE" : u"CURRENT_USER";
}

// Object identifiers of RSA signatures with the given digest. As in SignatureDigest, SHA-256 is
// the result for any value without a case of its own.
String CertificateSignatureAlgorithmOID(TCVNCertificateSignatureAlgorithm AAlgorithm)
{
    switch (AAlgorithm) {
    case saSHA1:
        return u"1.2.840.113549.1.1.5";
    case saSHA384:
        return u"1.2.840.113549.1.1.12";
    case saSHA512:
        return u"1.2.840.113549.1.1.13";
    case saSHA256:
        break;
    }
    return u"1.2.840.113549.1.1.11";
}

// ---- TCVNCertificateStore -------------------------------------------------------------------------------------------

TCVNCertificateStore::TCVNCertificateStore(std::u16string_view AName, TCVNCertificateStoreType AStoreType,
                                           bool AReadOnly)
    : FName(AName.empty() ? String(u"My") : String(AName)), FStoreType(AStoreType), FReadOnly(AReadOnly)
{
}

TCVNCertificateStore::~TCVNCertificateStore()
{
    Close();
}

// Does nothing when the store is already open. FHandle is set only after the folder has opened, so
// a failed attempt leaves the store closed and the next call tries again.
void TCVNCertificateStore::Open()
{
    if (FHandle)
        return;
    auto folder = std::make_unique<TCertStoreFolder>(CertificateStoreTypeToStr(FStoreType), FName, FReadOnly);
    try {
        folder->Open();
    } catch (const Exception& e) {
        throw Exception(MsgOpen, {CertificateStoreTypeToStr(FStoreType), FName, e.Message()});
    }
    FHandle = std::move(folder);
}

// Invalidates every reference obtained from Folder(). The object itself stays usable, because the
// next access opens the store again.
void TCVNCertificateStore::Close()
{
    FHandle.reset();
}

// Opens the store on first use, which is why callers needn't call Open themselves. The reference
// holds until Close or destruction.
TCertStoreFolder& TCVNCertificateStore::Folder()
{
    Open();
    return *FHandle;
}

// Supplies the four values in the order of the templates: certificate, store type, store name,
// reason. Templates with fewer placeholders must not come through here.
void TCVNCertificateStore::Fail(std::u16string_view ATemplate, std::u16string_view ACertificateName,
                                std::u16string_view AReason) const
{
    throw Exception(ATemplate,
                    {String(ACertificateName), CertificateStoreTypeToStr(FStoreType), FName, String(AReason)});
}

void TCVNCertificateStore::FailCrypto(std::u16string_view ATemplate, std::u16string_view ACertificateName) const
{
    // Must be called directly after the failed OpenSSL call, as the reason is taken from the error
    // queue.
    Fail(ATemplate, ACertificateName, GetCryptoErrorMessage());
}

void TCVNCertificateStore::FailNotFound(std::u16string_view ACertificateName) const
{
    Fail(MsgNotFound, ACertificateName, GetOSErrorMessage(ENOENT));
}

void TCVNCertificateStore::GetCertificateNames(TStringArray& ACertificateNames)
{
    // Cleared before the store is opened, so a failed open leaves an empty list and not the names
    // from an earlier call. The open is outside the try block and keeps its own message.
    ACertificateNames.clear();
    TCertStoreFolder& folder = Folder();
    try {
        for (const TCertStoreEntry& entry : folder.List()) {
            // Entries without a name are left out; they couldn't be requested by name anyway.
            if (!entry.Name.empty())
                ACertificateNames.push_back(entry.Name);
        }
    } catch (const Exception& e) {
        throw Exception(MsgNames, {CertificateStoreTypeToStr(FStoreType), FName, e.Message()});
    }
}

bool TCVNCertificateStore::CertificateExists(std::u16string_view ACertificateName)
{
    // Goes through the list of names, not through Find, so it reads no single certificate. As
    // unnamed entries aren't listed, an empty name gives false.
    TStringArray names;
    GetCertificateNames(names);
    for (const String& name : names) {
        if (SameText(name, ACertificateName))
            return true;
    }
    return false;
}

TX509Ptr TCVNCertificateStore::LoadCertificate(std::u16string_view ACertificateName)
{
    // A missing certificate is an exception here, never a null result. LoadPrivateKey differs: its
    // callers have to check for null, which means there is no key.
    TX509Ptr certificate = Folder().Find(ACertificateName);
    if (!certificate)
        FailNotFound(ACertificateName);
    return certificate;
}

TEVPKeyPtr TCVNCertificateStore::LoadPrivateKey(std::u16string_view ACertificateName)
{
    return Folder().LoadKey(ACertificateName);
}

String TCVNCertificateStore::CertificateFileName(std::u16string_view ACertificateName)
{
    String fileName;
    // Only the file name is wanted; the certificate that Find returns is freed at once. With no
    // match the name stays as Find leaves it.
    Folder().Find(ACertificateName, &fileName);
    return fileName;
}

String TCVNCertificateStore::PrivateKeyFileName(std::u16string_view ACertificateName)
{
    return Folder().KeyFileName(ACertificateName);
}

// Stores a new key under the certificate's name, which is how LoadKey finds it later. Generation
// is outside the try block and reports MsgKeyPair, while a failed save is reported as MsgContext.
void TCVNCertificateStore::CreateSelfSignedKeyPair(std::u16string_view ACertificateName, bool /*AExportable*/)
{
    TCertStoreFolder& folder = Folder();
    TEVPKeyPtr key = GenerateKey();
    try {
        folder.SaveKey(ACertificateName, key.get());
    } catch (const Exception& e) {
        throw Exception(MsgContext, {e.Message()});
    }
}

void TCVNCertificateStore::CreateSelfSignedCertificate(
    std::u16string_view ACertificateName, TCVNDateTime AExpiration,
    TCVNCertificateSignatureAlgorithm ASignatureAlgorithm, const String& AOrganizationName,
    const String& AOrganizationUnitName, const String& AFirstName, const String& AInitials, const String& ALastName,
    const String& ATitle, const String& AStreetAddress, const String& ALocality, const String& AStateProvince,
    const String& ACountryName)
{
    TCertStoreFolder& folder = Folder();
    // An existing key under this name is reused. Renewing a root this way keeps its key, so
    // signatures it made earlier can still be checked against the new certificate.
    TEVPKeyPtr key = folder.LoadKey(ACertificateName);
    if (!key) {
        CreateSelfSignedKeyPair(ACertificateName, false);
        // Read back from the store instead of being passed along, so the certificate is built with
        // the key as it was stored.
        key = folder.LoadKey(ACertificateName);
        if (!key)
            Fail(MsgSelfSign, ACertificateName, GetOSErrorMessage(ENOENT));
    }

    TX509Ptr certificate;
    try {
        const auto subject = BuildSubjectName(ACertificateName, {{"O", AOrganizationName},
                                                                 {"OU", AOrganizationUnitName},
                                                                 {"title", ATitle},
                                                                 {"GN", AFirstName},
                                                                 {"initials", AInitials},
                                                                 {"SN", ALastName},
                                                                 {"street", AStreetAddress},
                                                                 {"L", ALocality},
                                                                 {"ST", AStateProvince},
                                                                 {"C", ACountryName}});
        certificate.reset(X509_new());
        if (!certificate)
            ThrowBuild(MsgSelfSign);
        // Valid from this moment on, unlike the certificates from CreateSignCertificate, which are
        // dated back.
        FillCertificate(certificate.get(), subject.get(), key.get(), NowMilliseconds(), AExpiration);
        // Issuer equal to subject is what marks the certificate as self-signed; the signature
        // below is made with the certificate's own key to match.
        if (X509_set_issuer_name(certificate.get(), subject.get()) != 1)
            ThrowBuild(MsgEncodeName);

        X509V3_CTX context;
        // Issuer and subject are the same certificate here.
        X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
        // These two extensions make it a root: it may issue certificates and sign revocation
        // lists. Verifiers reject a chain whose issuer lacks CA:TRUE.
        AddConfiguredExtension(certificate.get(), &context, NID_basic_constraints, "critical,CA:TRUE");
        AddConfiguredExtension(certificate.get(), &context, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddConfiguredExtension(certificate.get(), &context, NID_subject_key_identifier, "hash");
        // With false, a name that can't be a DNS name is accepted and just gets no such extension.
        AddSubjectAlternativeName(certificate.get(), ACertificateName, false);

        // Signing comes last because the signature covers everything set above; a later change
        // would invalidate it. X509_sign returns the signature's size, so zero or less means
        // failure.
        if (X509_sign(certificate.get(), key.get(), SignatureDigest(ASignatureAlgorithm)) <= 0)
            ThrowBuild(MsgSelfSign);
    } catch (const TBuildError& e) {
        // Only TBuildError is completed here. The Exception objects from FillCertificate for
        // random data and the public key pass through with their own messages.
        Fail(e.Template, ACertificateName, e.Reason);
    }

    try {
        folder.Add(ACertificateName, certificate.get());
    } catch (const Exception& e) {
        Fail(MsgAdd, ACertificateName, e.Message());
    }
}

void TCVNCertificateStore::CreateSignCertificate(
    std::u16string_view ARootCertificateName, std::u16string_view ACertificateName, TCVNDateTime AExpiration,
    TCVNCertificateSignatureAlgorithm ASignatureAlgorithm, const String& AOrganizationName,
    const String& /*AOrganizationUnitName*/, const String& /*AFirstName*/, const String& /*AInitials*/,
    const String& /*ALastName*/, const String& /*ATitle*/, const String& /*AStreetAddress*/,
    const String& /*ALocality*/, const String& /*AStateProvince*/, const String& /*ACountryName*/)
{
    // The root and its key are settled before anything is generated, so a missing or mismatched
    // root fails without touching the store.
    TCertStoreFolder& folder = Folder();

    // The root with its key: in this store, else in the "Root" store of the same type.
    TX509Ptr root = folder.Find(ARootCertificateName);
    // The fallback depends on the certificate, not the key. A root found in this store without its
    // key isn't searched for in "Root"; it ends in the MsgSign error below.
    TEVPKeyPtr rootKey = root ? folder.LoadKey(ARootCertificateName) : nullptr;
    if (!root) {
        // A temporary read-only store. The certificate and key taken from it are owned by root and
        // rootKey, so they remain after it is closed.
        TCVNCertificateStore rootStore(RootStoreName, FStoreType, true);
        root = rootStore.Folder().Find(ARootCertificateName);
        if (!root)
            rootStore.FailNotFound(ARootCertificateName);
        rootKey = rootStore.Folder().LoadKey(ARootCertificateName);
    }
    if (!rootKey)
        Fail(MsgSign, ACertificateName, GetOSErrorMessage(ENOENT));
    // A key that doesn't belong to the root would still produce a signature, but one that no
    // verifier accepts, so the pair is checked first.
    if (X509_check_private_key(root.get(), rootKey.get()) != 1)
        FailCrypto(MsgSign, ACertificateName);

    // Always a new key, unlike for a self-signed certificate. It stays in memory until the
    // certificate has been added, so a failure while building leaves any stored key as it was.
    TEVPKeyPtr key = GenerateKey();
    TX509Ptr certificate;
    try {
        const auto subject = BuildSubjectName(ACertificateName, {{"O", AOrganizationName}});
        certificate.reset(X509_new());
        if (!certificate)
            ThrowBuild(MsgSign);
        const int64_t now = NowMilliseconds();
        // Starts at midnight UTC 365 days back. At 14:30 UTC, that is today's 00:00 minus 365
        // days, so this certificate isn't "not yet valid" for a peer whose clock runs late.
        FillCertificate(certificate.get(), subject.get(), key.get(), StartOfDay(now) - 365 * MillisecondsPerDay,
                        AExpiration);
        // The issuer is the root's whole subject, so that the chain can be built and verified.
        if (X509_set_issuer_name(certificate.get(), X509_get_subject_name(root.get())) != 1)
            ThrowBuild(MsgEncodeName);

        X509V3_CTX context;
        // The root is the issuer and the new certificate the subject, so "keyid" below is read
        // from the root and "hash" from the new key.
        X509V3_set_ctx(&context, root.get(), certificate.get(), nullptr, nullptr, 0);
        AddConfiguredExtension(certificate.get(), &context, NID_basic_constraints, "CA:FALSE");
        AddConfiguredExtension(certificate.get(), &context, NID_key_usage,
                               "critical,digitalSignature,keyEncipherment");
        // Both purposes are listed because LoadCredentials can use the same certificate for a
        // listener or an outgoing connection.
        AddConfiguredExtension(certificate.get(), &context, NID_ext_key_usage, "serverAuth,clientAuth");
        AddConfiguredExtension(certificate.get(), &context, NID_subject_key_identifier, "hash");
        // Points to the root through its subject key identifier; if the root has none, its issuer
        // name and serial number are used instead.
        AddConfiguredExtension(certificate.get(), &context, NID_authority_key_identifier, "keyid,issuer");
        // With true, a name that can't be a DNS name stops the creation, since clients check this
        // extension against the host they connect to.
        AddSubjectAlternativeName(certificate.get(), ACertificateName, true);

        // Signed with the root's key, whereas the public key inside the certificate is the new
        // one.
        if (X509_sign(certificate.get(), rootKey.get(), SignatureDigest(ASignatureAlgorithm)) <= 0)
            ThrowBuild(MsgSign);
    } catch (const TBuildError& e) {
        Fail(e.Template, ACertificateName, e.Reason);
    }

    try {
        folder.Add(ACertificateName, certificate.get());
    } catch (const Exception& e) {
        Fail(MsgAdd, ACertificateName, e.Message());
    }
    try {
        // Saved under the certificate's name so that LoadPrivateKey finds the pair. A failure here
        // has its own template, which tells it apart from a failed Add.
        folder.SaveKey(ACertificateName, key.get());
    } catch (const Exception& e) {
        Fail(MsgKeyInfo, ACertificateName, e.Message());
    }
}

void TCVNCertificateStore::RemoveCertificate(std::u16string_view ACertificateName)
{
    TCertStoreFolder& folder = Folder();
    // Checked first so that an unknown name is reported as not found and not as a failed deletion.
    if (!folder.Find(ACertificateName))
        FailNotFound(ACertificateName);
    try {
        // The certificate goes before the key: if its removal fails, the pair is still complete.
        // For a root, losing the key also means that it can sign no further certificates.
        folder.Remove(ACertificateName);
        // The key served only this certificate; it is not left behind on disk.
        folder.RemoveKey(ACertificateName);
    } catch (const Exception& e) {
        Fail(MsgDelete, ACertificateName, e.Message());
    }
}

// ---- Credentials ----------------------------------------------------------------------------------------------------

void TSSLContextDeleter::operator()(SSL_CTX* AValue) const
{
    // Drops one reference. The context itself goes away only when the handles and connections that
    // share it have dropped theirs.
    SSL_CTX_free(AValue);
}

// Takes over the caller's reference; the pointer passed in is empty afterwards.
TCVNCredentialsHandle::TCVNCredentialsHandle(TSSLContextPtr AContext, bool AInbound, bool AUseSNI)
    : FContext(AContext.release()), FInbound(AInbound), FUseSNI(AUseSNI)
{
}

TCVNCredentialsHandle::TCVNCredentialsHandle(const TCVNCredentialsHandle& AOther)
    : FContext(AOther.FContext), FInbound(AOther.FInbound), FUseSNI(AOther.FUseSNI)
{
    // Copies share one context. The extra reference balances the SSL_CTX_free that each copy
    // performs in Clear.
    if (FContext != nullptr)
        SSL_CTX_up_ref(FContext);
}

TCVNCredentialsHandle::TCVNCredentialsHandle(TCVNCredentialsHandle&& AOther) noexcept
    : FContext(std::exchange(AOther.FContext, nullptr)), FInbound(AOther.FInbound), FUseSNI(AOther.FUseSNI)
{
}

// The by-value parameter covers copy and move assignment, and self-assignment too. After the swaps
// it holds the old context, which its destructor releases.
TCVNCredentialsHandle& TCVNCredentialsHandle::operator=(TCVNCredentialsHandle AOther) noexcept
{
    std::swap(FContext, AOther.FContext);
    std::swap(FInbound, AOther.FInbound);
    std::swap(FUseSNI, AOther.FUseSNI);
    return *this;
}

TCVNCredentialsHandle::~TCVNCredentialsHandle()
{
    Clear();
}

void TCVNCredentialsHandle::Clear()
{
    // The member is set to null before the release, so calling Clear again, as the destructor
    // does, frees nothing twice.
    SSL_CTX_free(std::exchange(FContext, nullptr));
    FInbound = false;
    FUseSNI = false;
}

// Returns a connection that the caller owns and must free. It holds its own reference to the
// context, so it outlives this handle. No data is exchanged yet; only the role and, for outgoing
// connections, the expected peer name are set.
SSL* TCVNCredentialsHandle::NewConnection(std::u16string_view AHostName) const
{
    if (FContext == nullptr)
        FailCredentials();
    std::unique_ptr<SSL, TSSLDeleter> connection(SSL_new(FContext));
    if (!connection)
        FailCredentials();
    // A listener doesn't verify a host name, so AHostName is ignored for inbound connections.
    if (FInbound) {
        SSL_set_accept_state(connection.get());
        return connection.release();
    }
    // Without a name, any certificate with a valid chain would be accepted, whichever host it was
    // issued to.
    if (AHostName.empty())
        throw Exception(u"A host name is required to verify the server's certificate");
    const std::string name = StringToUTF8(AHostName);
    // An address is compared with the certificate's IP address entries and a name with its DNS
    // names. No server name is sent for an address, even with FUseSNI, because SNI allows host
    // names only.
    if (ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str())) {
        std::unique_ptr<ASN1_OCTET_STRING, TOctetStringDeleter> owner(address);
        if (X509_VERIFY_PARAM_set1_ip(SSL_get0_param(connection.get()), ASN1_STRING_get0_data(address),
                                      static_cast<size_t>(ASN1_STRING_length(address))) != 1)
            FailCredentials();
    } else {
        ERR_clear_error();
        // A wildcard has to be the whole first label: "*.example.com" can match, "w*.example.com"
        // can't.
        SSL_set_hostflags(connection.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(connection.get(), name.c_str()) != 1 ||
            (FUseSNI && SSL_set_tlsext_host_name(connection.get(), name.c_str()) != 1))
            FailCredentials();
    }
    SSL_set_connect_state(connection.get());
    return connection.release();
}

TSSLContextPtr CreateClientTLSContext(TCVNCertificateStoreType AStoreType, X509* ACertificate, EVP_PKEY* AKey)
{
    TSSLContextPtr context = NewContext(TLS_client_method());
    // With no callback, OpenSSL's own verdict stands: a server whose chain fails verification ends
    // the handshake.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    // The system's bundle; a system without one still trusts the stores' roots.
    if (SSL_CTX_set_default_verify_paths(context.get()) != 1)
        ERR_clear_error();
    // Borrowed from the context, which frees it; certificates added here affect every connection
    // made from this context.
    X509_STORE* trust = SSL_CTX_get_cert_store(context.get());
    // The current user's view of the roots includes the machine's, as on the system these stores come from.
    AddTrustedCertificates(trust, stLocalMachine);
    // A current-user client trusts both root stores, a local-machine client only the machine's.
    if (AStoreType != stLocalMachine)
        AddTrustedCertificates(trust, stCurrentUser);
    // A client certificate is optional; without one the context can still connect and verify
    // servers.
    if (ACertificate != nullptr)
        UseCertificate(context.get(), ACertificate, AKey);
    return context;
}

TSSLContextPtr CreateServerTLSContext(X509* ACertificate, EVP_PKEY* AKey)
{
    // The verify mode stays at its default, so clients aren't asked for a certificate.
    TSSLContextPtr context = NewContext(TLS_server_method());
    if (ACertificate != nullptr)
        UseCertificate(context.get(), ACertificate, AKey);
    return context;
}

// ---- TCVNCertificateManager -----------------------------------------------------------------------------------------

TCVNCertificateManager::~TCVNCertificateManager()
{
    UnloadCredentials();
    UnloadCertificate();
}

void TCVNCertificateManager::LoadCertificate(std::u16string_view ACertificateName,
                                             std::u16string_view ACertificateStoreName,
                                             TCVNCertificateStoreType ACertificateStoreType, bool AReadOnly)
{
    // Credentials built from the previous certificate are dropped as well, so LoadCredentials has
    // to be called after this method, not before.
    UnloadCredentials();
    UnloadCertificate();
    FCertificateStore = std::make_unique<TCVNCertificateStore>(ACertificateStoreName, ACertificateStoreType, AReadOnly);
    try {
        FCertificateContext = FCertificateStore->LoadCertificate(ACertificateName);
        // A null key isn't an error at this point. It becomes one in LoadCredentials, where
        // UseCertificate requires a matching key.
        FPrivateKey = FCertificateStore->LoadPrivateKey(ACertificateName);
        FCertificateFileName = FCertificateStore->CertificateFileName(ACertificateName);
        FPrivateKeyFileName = FPrivateKey ? FCertificateStore->PrivateKeyFileName(ACertificateName) : String();
    } catch (...) {
        // All or nothing: after a failure no half-loaded state remains, and the original exception
        // goes on to the caller.
        UnloadCertificate();
        throw;
    }
}

void TCVNCertificateManager::UnloadCertificate()
{
    // Credentials already loaded keep working, because their context holds its own references to
    // the certificate and key.
    FCertificateContext.reset();
    FPrivateKey.reset();
    FCertificateFileName.clear();
    FPrivateKeyFileName.clear();
    FCertificateStore.reset();
}

void TCVNCertificateManager::LoadCredentials(bool AInbound, bool AUseSNI)
{
    // Released before the new context is built, so a failure leaves the handle empty and not with
    // outdated credentials.
    UnloadCredentials();
    TSSLContextPtr context;
    if (AInbound) {
        context = CreateServerTLSContext(FCertificateContext.get(), FPrivateKey.get());
    } else {
        // Outgoing credentials work without a loaded certificate; the store type then defaults to
        // the current user, which brings in both root stores as trust.
        const TCVNCertificateStoreType storeType = FCertificateStore ? FCertificateStore->StoreType() : stCurrentUser;
        context = CreateClientTLSContext(storeType, FCertificateContext.get(), FPrivateKey.get());
    }
    FCredentialsHandle = TCVNCredentialsHandle(std::move(context), AInbound, AUseSNI);
}

void TCVNCertificateManager::UnloadCredentials()
{
    // Connections already created from the handle keep the context alive and aren't interrupted.
    FCredentialsHandle.Clear();
}
