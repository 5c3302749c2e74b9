// The certificate store of this system: folders of PEM files, one root folder per store type and one folder per store
// name in it, each private key in the store's keys/ folder readable by its owner only.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnstring.h"

// Owning OpenSSL references.
struct TX509Deleter {
    void operator()(X509* AValue) const;
};
struct TEVPKeyDeleter {
    void operator()(EVP_PKEY* AValue) const;
};
using TX509Ptr = std::unique_ptr<X509, TX509Deleter>;
using TEVPKeyPtr = std::unique_ptr<EVP_PKEY, TEVPKeyDeleter>;

// ---- Where the stores live ------------------------------------------------------------------------------------------
//
//   <base>/<store type>/<store name>/<encoded certificate name>.pem      certificates (mode 0644)
//   <base>/<store type>/<store name>/keys/<encoded certificate name>.key private keys (folder 0700, files 0600)
//
// The base is, in this order: the folder given to SetCertStoreBaseDir, $CVN_CERTIFICATE_STORE, or
// GetCommonAppDataDir() + "/cvnsrvr/certificates". One store type's root may be moved on its own with
// SetCertStoreTypeDir. Store and certificate names are looked up without regard to case.

String GetCertStoreBaseDir();
// An empty folder goes back to the default.
void SetCertStoreBaseDir(std::u16string_view ADir);
// The root folder of one store type (its text form, e.g. "CURRENT_USER").
String GetCertStoreTypeDir(std::u16string_view AStoreType);
// An empty folder goes back to <base>/<store type>.
void SetCertStoreTypeDir(std::u16string_view AStoreType, std::u16string_view ADir);

// The folder of the store AStoreName of the type AStoreType: the existing one (its name compared without regard to
// case), else the one that a writable store would create.
String GetCertStoreFolder(std::u16string_view AStoreType, std::u16string_view AStoreName);
// For the message of a failed change: the folder that the change has to write and the process may not, i.e. the
// store's folder or its keys/ folder when they exist, else the nearest existing folder above the store's; empty when
// the process may write there (the change failed for another reason).
String FindUnwritableCertStoreFolder(std::u16string_view AStoreType, std::u16string_view AStoreName);

// A name as one file-name component: the UTF-8 bytes with every byte other than A-Z, a-z, 0-9, "-", "_" and "." as
// "%" and two upper-case hexadecimal digits, and a leading "." as "%2E", so that no name gives a path separator, a
// dot-file, "." or "..". An empty name gives an empty text.
String EncodeCertStoreName(std::u16string_view AName);
// The reverse; false for a text that EncodeCertStoreName does not produce (so every name has one file name only).
bool DecodeCertStoreName(std::u16string_view AEncoded, String& AName);

// The name a certificate is known by: its subject's common name, else its organisational unit, else its
// organisation; empty when the subject has none of them.
String GetCertificateDisplayName(const X509* ACertificate);

// One certificate of a store folder.
struct TCertStoreEntry {
    String FileName; // full path of its PEM file
    String Name;     // GetCertificateDisplayName
    TX509Ptr Certificate;
};

// One store: the folder of a store name within the root folder of a store type. Failures of the file system raise
// EOSError with the system's message; changing a read-only store raises EOSError(EACCES).
class TCertStoreFolder {
public:
    TCertStoreFolder(String AStoreType, String AStoreName, bool AReadOnly);
    TCertStoreFolder(const TCertStoreFolder&) = delete;
    TCertStoreFolder& operator=(const TCertStoreFolder&) = delete;

    const String& StoreType() const { return FStoreType; }
    const String& StoreName() const { return FStoreName; }
    bool ReadOnly() const { return FReadOnly; }

    // Finds the store's folder (the store name compared without regard to case). A writable store creates it, and
    // the folders above it, when missing; a read-only store whose folder does not exist opens empty.
    void Open();
    void Close() { FOpened = false; }
    bool Opened() const { return FOpened; }
    // The store's folder; empty while closed or when a read-only store has none.
    const String& Directory() const { return FDirectory; }

    // The reading operations open the store when it is not open; the changing ones open it too.
    // Every certificate, in the order of the file names; files that hold no readable certificate are skipped.
    std::vector<TCertStoreEntry> List();
    // The first certificate whose display name equals AName without regard to case; null when there is none.
    TX509Ptr Find(std::u16string_view AName, String* AFileName = nullptr);
    // Writes the certificate as <encoded AName>.pem (replaced atomically) and deletes every other file of the store
    // that holds a certificate of that name.
    void Add(std::u16string_view AName, X509* ACertificate);
    // Deletes the first certificate of that name; false when there is none.
    bool Remove(std::u16string_view AName);

    // The private key kept for the certificate name (file name compared without regard to case); null when none.
    TEVPKeyPtr LoadKey(std::u16string_view AName);
    // The path of that key's file; empty when there is none.
    String KeyFileName(std::u16string_view AName);
    // Writes the key, unencrypted PEM, as keys/<encoded AName>.key with mode 0600 (replaced atomically; keys/ made
    // with mode 0700), replacing any key of that name.
    void SaveKey(std::u16string_view AName, EVP_PKEY* AKey);
    // Deletes the key of that name; false when there is none.
    bool RemoveKey(std::u16string_view AName);

private:
    String FStoreType;
    String FStoreName;
    bool FReadOnly;
    bool FOpened = false;
    String FDirectory;

    void CheckWritable() const;
    String KeysDirectory() const;
};
