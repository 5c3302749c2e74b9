// Certificate store (create, find, remove certificates and their keys) and the certificate manager that turns a
// stored certificate into TLS credentials for a listener or an outgoing connection.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string_view>

#include "foundation/cvnobject.h"
#include "foundation/cvnstring.h"
#include "foundation/cvntime.h"
#include "platform/certstore.h"

enum TCVNCertificateStoreType { stCurrentUser, stLocalMachine };

enum TCVNCertificateSignatureAlgorithm { saSHA1, saSHA256, saSHA384, saSHA512 };

// "CURRENT_USER" or "LOCAL_MACHINE" (ASCII case ignored); anything else raises
// "Invalid certificate store name %s specified".
TCVNCertificateStoreType StrToCertificateStoreType(std::u16string_view AText);
String CertificateStoreTypeToStr(TCVNCertificateStoreType AStoreType);
// The object identifier of the RSA signature with that digest, e.g. "1.2.840.113549.1.1.11" for saSHA256.
String CertificateSignatureAlgorithmOID(TCVNCertificateSignatureAlgorithm AAlgorithm);

// One certificate store: the store name's folder in the root folder of the store type (platform/certstore.h).
// Certificates are found by their whole name (the subject's common name) without regard to case. Each certificate
// made here has its private key in the same store, under the certificate's name. Every failure raises Exception with
// one of the store's messages: certificate name (where there are four placeholders), store type text, store name,
// then the system's or the crypto library's message.
class TCVNCertificateStore : public TCVNObject {
public:
    // An empty AName means "My". The store opens on first use.
    TCVNCertificateStore(std::u16string_view AName, TCVNCertificateStoreType AStoreType, bool AReadOnly);
    ~TCVNCertificateStore() override;

    const String& Name() const { return FName; }
    TCVNCertificateStoreType StoreType() const { return FStoreType; }
    bool ReadOnly() const { return FReadOnly; }
    // The open store; null while closed.
    TCertStoreFolder* Handle() const { return FHandle.get(); }
    bool Opened() const { return FHandle != nullptr; }

    void Open();
    void Close();

    // Replaces the list by the names of every certificate in the store that has one.
    void GetCertificateNames(TStringArray& ACertificateNames);
    bool CertificateExists(std::u16string_view ACertificateName);
    // The certificate of that name; raises "Cannot find the the %s certificate ..." when there is none.
    TX509Ptr LoadCertificate(std::u16string_view ACertificateName);
    // The private key kept with that certificate; null when the store has none.
    TEVPKeyPtr LoadPrivateKey(std::u16string_view ACertificateName);
    // The PEM files of a certificate and of its key, for code that wants paths; empty when there is none.
    String CertificateFileName(std::u16string_view ACertificateName);
    String PrivateKeyFileName(std::u16string_view ACertificateName);

    // A new 2048-bit RSA key kept under the certificate name (replacing the one there). Keys are files readable by
    // their owner only; AExportable is accepted for the callers' sake and changes nothing.
    void CreateSelfSignedKeyPair(std::u16string_view ACertificateName, bool AExportable);
    // The root: a self-signed certificate with the key kept under its name (made when missing), subject CN =
    // ACertificateName, O, OU, title, given name, initials, surname, street, L, ST, C (empty parts left out; the
    // country must have two letters), valid from now until AExpiration (UTC), with basic constraints CA:TRUE
    // (critical), key usage keyCertSign and cRLSign (critical), a subject key identifier and the name as DNS
    // subject alternative name. Replaces a certificate of the same name.
    void CreateSelfSignedCertificate(std::u16string_view ACertificateName, TCVNDateTime AExpiration,
                                     TCVNCertificateSignatureAlgorithm ASignatureAlgorithm,
                                     const String& AOrganizationName = {}, const String& AOrganizationUnitName = {},
                                     const String& AFirstName = {}, const String& AInitials = {},
                                     const String& ALastName = {}, const String& ATitle = {},
                                     const String& AStreetAddress = {}, const String& ALocality = {},
                                     const String& AStateProvince = {}, const String& ACountryName = {});
    // A certificate signed by the root ARootCertificateName (found in this store, else in the store "Root" of the
    // same type, with its key): a new 2048-bit RSA key, a random positive 16-byte serial number, the root's subject
    // as issuer, subject CN = ACertificateName and O = the organisation (the other parts are not used), valid from
    // today's date less 365 days until AExpiration (UTC), extended key usage serverAuth and clientAuth, the name as
    // DNS subject alternative name (and as IP address when it is one), and key identifiers. Replaces a certificate
    // of the same name.
    void CreateSignCertificate(std::u16string_view ARootCertificateName, std::u16string_view ACertificateName,
                               TCVNDateTime AExpiration, TCVNCertificateSignatureAlgorithm ASignatureAlgorithm,
                               const String& AOrganizationName = {}, const String& AOrganizationUnitName = {},
                               const String& AFirstName = {}, const String& AInitials = {},
                               const String& ALastName = {}, const String& ATitle = {},
                               const String& AStreetAddress = {}, const String& ALocality = {},
                               const String& AStateProvince = {}, const String& ACountryName = {});
    // Deletes the certificate of that name and its key.
    void RemoveCertificate(std::u16string_view ACertificateName);

private:
    String FName;
    TCVNCertificateStoreType FStoreType;
    bool FReadOnly;
    std::unique_ptr<TCertStoreFolder> FHandle;

    TCertStoreFolder& Folder();
    [[noreturn]] void Fail(std::u16string_view ATemplate, std::u16string_view ACertificateName,
                           std::u16string_view AReason) const;
    [[noreturn]] void FailCrypto(std::u16string_view ATemplate, std::u16string_view ACertificateName) const;
    [[noreturn]] void FailNotFound(std::u16string_view ACertificateName) const;
};

// ---- TLS credentials ------------------------------------------------------------------------------------------------
//
// TCVNCredentialsHandle is what the socket and TLS layers copy: a counted reference to an OpenSSL SSL_CTX that is
// ready for one side of a connection, so a copy stays valid after the manager that made it unloads. The TLS layer
// makes each connection's SSL object with NewConnection and attaches its BIOs to it:
//   - inbound (listener): the server certificate and its private key, TLS 1.2 or later; no client certificate asked.
//   - outbound (client): TLS 1.2 or later; the peer's chain verified against the system's trusted certificates plus
//     the certificates of the "Root" stores (CreateClientTLSContext); the peer must carry the host name (or address)
//     given to NewConnection, which is also sent as server name indication; a loaded certificate with its key is
//     offered as client certificate.

struct TSSLContextDeleter {
    void operator()(SSL_CTX* AValue) const;
};
using TSSLContextPtr = std::unique_ptr<SSL_CTX, TSSLContextDeleter>;

class TCVNCredentialsHandle {
public:
    TCVNCredentialsHandle() = default;
    // Takes over the context reference.
    TCVNCredentialsHandle(TSSLContextPtr AContext, bool AInbound, bool AUseSNI);
    TCVNCredentialsHandle(const TCVNCredentialsHandle& AOther);
    TCVNCredentialsHandle(TCVNCredentialsHandle&& AOther) noexcept;
    TCVNCredentialsHandle& operator=(TCVNCredentialsHandle AOther) noexcept;
    ~TCVNCredentialsHandle();

    bool Loaded() const { return FContext != nullptr; }
    SSL_CTX* Context() const { return FContext; }
    bool Inbound() const { return FInbound; }
    bool UseSNI() const { return FUseSNI; }
    void Clear();

    // A new connection object on these credentials, in accept state when inbound, else in connect state with the
    // peer's name set: AHostName is the host name or address the peer's certificate must carry (required outbound;
    // sent as server name indication when UseSNI and it is not an address). The caller frees it with SSL_free.
    // Raises "Internal error loading the credentials (Error: %s)" when the credentials are not loaded or the name is
    // missing.
    SSL* NewConnection(std::u16string_view AHostName) const;

private:
    SSL_CTX* FContext = nullptr;
    bool FInbound = false;
    bool FUseSNI = false;
};

// A client context: TLS 1.2 or later, peer verification on, trusting the system's certificates and those of the
// "Root" store of the machine and, unless AStoreType is stLocalMachine, of the current user; ACertificate with AKey
// (both or neither) is offered as client certificate. Failures raise the credentials message.
TSSLContextPtr CreateClientTLSContext(TCVNCertificateStoreType AStoreType, X509* ACertificate = nullptr,
                                      EVP_PKEY* AKey = nullptr);
// A server context with the certificate and key (a context without them when ACertificate is null).
TSSLContextPtr CreateServerTLSContext(X509* ACertificate, EVP_PKEY* AKey);

// Loads one certificate (with its key) from a store and makes TLS credentials with it.
class TCVNCertificateManager : public TCVNObject {
public:
    TCVNCertificateManager() = default;
    ~TCVNCertificateManager() override;

    // Drops earlier credentials and certificate, then loads the named certificate and its key (when the store has
    // one). On failure nothing stays loaded and the error passes through.
    void LoadCertificate(std::u16string_view ACertificateName, std::u16string_view ACertificateStoreName,
                         TCVNCertificateStoreType ACertificateStoreType, bool AReadOnly);
    void UnloadCertificate();
    // Makes the credentials: inbound for a listener (needs the certificate's key), else outbound. Without a
    // loaded certificate, inbound credentials have no certificate and outbound ones trust the current user's view.
    // Failures raise "Internal error loading the credentials (Error: %s)" with the crypto library's error code as
    // eight upper-case hexadecimal digits.
    void LoadCredentials(bool AInbound, bool AUseSNI);
    void UnloadCredentials();

    TCVNCertificateStore* CertificateStore() const { return FCertificateStore.get(); }
    bool CertificateLoaded() const { return FCertificateContext != nullptr; }
    // The loaded certificate and its key (borrowed; null when not loaded), and their PEM files.
    X509* Certificate() const { return FCertificateContext.get(); }
    EVP_PKEY* PrivateKey() const { return FPrivateKey.get(); }
    const String& CertificateFileName() const { return FCertificateFileName; }
    const String& PrivateKeyFileName() const { return FPrivateKeyFileName; }

    const TCVNCredentialsHandle& CredentialsHandle() const { return FCredentialsHandle; }
    bool CredentialsLoaded() const { return FCredentialsHandle.Loaded(); }

private:
    std::unique_ptr<TCVNCertificateStore> FCertificateStore;
    TX509Ptr FCertificateContext;
    TEVPKeyPtr FPrivateKey;
    String FCertificateFileName;
    String FPrivateKeyFileName;
    TCVNCredentialsHandle FCredentialsHandle;
};
