// Databases and stores of a configuration.
#include "hlv/config/hlvdatabase.h"

#include "foundation/cvncrypto.h"
#include "hlv/catalog/hlvcatalog.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsettings.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/config/hlvconfig.h"
#include "hlv/sql/hlvtypes.h"

namespace hlv {

namespace {

// Implements the databases and stores of a configuration: setters that mark changes, streaming,
// lock places, grants, and the SQL text that creates or drops each object. A database also passes
// locks, transactions and changed references on to the default schema of its catalog, which the
// root's events let it read or update. A store describes a local or remote place, and its two
// passwords go into the stream encrypted under the root's digest. Save and Load are matched field
// by field in each class, so both must change together.
constexpr const char16_t* CRLF = u"\r\n";
// DecryptStreamSecret tells encrypted text from plain text by this prefix alone, so stored secrets
// depend on its staying the same.
constexpr const char16_t* SecretMark = u"$hlvsecret$";
// Already carries its own quotes, so it goes into the SQL text directly and not through Literal.
constexpr const char16_t* PasswordPlaceholder = u"'<Password>'";

// Setting a field to the value it already has leaves the modified flag alone, so only real changes
// count.
template <typename T>
void StoreChanged(THLVConfigObject& AObject, T& AField, const T& AValue)
{
    if (AField != AValue) {
        AField = AValue;
        AObject.SetModified(true);
    }
}

// Texts compared ignoring case: a value that differs only in letter case is not stored.
void StoreTextNoCase(THLVConfigObject& AObject, String& AField, const String& AValue)
{
    // The length test also stores a value that compares as equal but has a different number of
    // characters.
    if (!SameTextNoCase(AField, AValue) || AField.size() != AValue.size()) {
        AField = AValue;
        AObject.SetModified(true);
    }
}

String Quoted(const String& AName) { return QuoteString(AName, u'"'); }
String Literal(const String& AText) { return QuoteString(AText, u'\''); }

// Gives a whole clause with its leading line break, or nothing when the text is blank after
// trimming, so callers can append the result without testing it. The keyword must bring its own
// trailing space.
String OptionalLiteral(const char16_t* AKeyword, const String& AText)
{
    const String text = THLVConfigObject::TrimSQL(AText);
    return text.empty() ? String() : CRLF + (String(AKeyword) + Literal(text));
}

const THLVDigest& SecretKeyOf(const THLVConfigObject* AObject)
{
    // Objects outside a configuration use the key of the default encryption password.
    static const THLVDigest* fallback = [] {
        // Built on the first call and never deleted, so the reference returned below stays valid
        // for as long as the process runs.
        auto* digest = new THLVDigest();
        THLVEngineManagerSettings::ComputeDigest(*digest, HLVDefaultEncryptionPassword, HLV_CHARSET_UNICODE);
        return digest;
    }();
    THLVConfig* root = ConfigRootOf(AObject);
    // This refers to the digest inside the root, so a later SetSecretDigest changes what the
    // caller sees.
    return root != nullptr ? root->SecretDigest() : *fallback;
}

} // namespace

// ---- Secrets in streams ---------------------------------------------------------------------------------------------

String EncryptStreamSecret(const String& APlain, const THLVDigest& AKey)
{
    // An empty secret is stored as empty text without the mark, and DecryptStreamSecret hands it
    // back unchanged.
    if (APlain.empty())
        return {};
    // The layout is 8 random bytes, a 4-byte character count and the characters at two bytes each,
    // filled up to a multiple of 8. A secret of 3 characters takes 8 + 4 + 6 = 18 bytes, padded to
    // 24, and becomes 48 hex digits after the mark.
    THLVMemoryStream stream(HLV_CHARSET_UNICODE);
    // The random head makes two encryptions of the same secret come out as different texts, so
    // stored forms cannot be compared to see whether a password changed.
    const TBytes head = GenerateRandomBytes(8);
    stream.Write(head.data(), 8);
    stream.WriteInteger(static_cast<int32_t>(APlain.size()));
    stream.Write(APlain.data(), static_cast<int64_t>(APlain.size() * 2));
    // Rounds up to the next multiple of 8: 18 becomes 25 / 8 * 8 = 24, while 24 stays 24.
    const int64_t padded = (stream.Size() + 7) / 8 * 8;
    stream.SetSize(padded);
    stream.SetPosition(0);
    stream.InitEncryption(AKey);
    stream.Encrypt(0);
    return String(SecretMark) + BytesToHex(stream.Memory(), static_cast<size_t>(stream.Size()));
}

// Undoes EncryptStreamSecret and needs the same key. Text without the mark is taken as plain and
// returned as it stands, which also covers the empty secret.
String DecryptStreamSecret(const String& AStored, const THLVDigest& AKey)
{
    const std::u16string_view mark(SecretMark);
    if (AStored.size() < mark.size() || std::u16string_view(AStored).substr(0, mark.size()) != mark)
        return AStored;
    TBytes bytes;
    // The shortest possible secret, one character, takes 8 + 4 + 2 = 14 bytes and is padded to 16,
    // so anything shorter, or not a multiple of 8, cannot have come from EncryptStreamSecret.
    if (!HexToBytes(std::u16string_view(AStored).substr(mark.size()), bytes) || bytes.size() < 16 ||
        bytes.size() % 8 != 0)
        RaiseError(HLV_ERROR_METADATA, HLV_MSG_GENERAL, {u"A stored secret is damaged"});
    THLVMemoryStream stream(HLV_CHARSET_UNICODE);
    stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    stream.InitEncryption(AKey);
    stream.Decrypt(0);
    // Skips the random head; the character count follows it.
    stream.SetPosition(8);
    const int32_t length = stream.ReadInteger();
    // Decrypting with another key usually shows up here, as a count that does not fit. The count
    // is widened to 64 bits before doubling so that a large value cannot overflow and slip past
    // the test.
    if (length < 0 || static_cast<int64_t>(length) * 2 > stream.Available())
        RaiseError(HLV_ERROR_METADATA, HLV_MSG_GENERAL, {u"A stored secret is damaged"});
    String plain(static_cast<size_t>(length), u'\0');
    stream.Read(plain.data(), static_cast<int64_t>(length) * 2);
    return plain;
}

// ---- Databases ------------------------------------------------------------------------------------------------------

THLVDatabaseContainer::THLVDatabaseContainer(THLVConfigObject* AOwnerConfig, THLVUser* AOwnerUser)
    : THLVPrivilegedConfigObject(AOwnerConfig, AOwnerUser)
{
}

void THLVDatabaseContainer::SetPath(const String& AValue) { StoreChanged(*this, FPath, AValue); }
void THLVDatabaseContainer::SetInMemory(bool AValue) { StoreChanged(*this, FInMemory, AValue); }
void THLVDatabaseContainer::SetEncryptedCatalog(bool AValue) { StoreChanged(*this, FEncryptedCatalog, AValue); }
void THLVDatabaseContainer::SetDefaultCollation(int32_t AValue) { StoreChanged(*this, FDefaultCollation, AValue); }
void THLVDatabaseContainer::SetMaxSessionCount(int32_t AValue) { StoreChanged(*this, FMaxSessionCount, AValue); }

// Shared by the two ways into the catalog: in AddDependentTo the error reaches the caller, while
// UpdateCatalog catches it and cancels the update.
void THLVDatabaseContainer::CatalogNotReadError()
{
    THLVConfigObject::MetadataError(u"The catalog was not read properly", 0, 0);
}

std::unique_ptr<THLVPrivileges> THLVDatabaseContainer::CreatePrivileges()
{
    return std::make_unique<THLVDatabasePrivileges>(Config());
}

// Copies the fields directly and not through the setters, so nothing at this level marks the
// object modified. The catalog is not taken over, and a source of another type gives only its base
// fields.
void THLVDatabaseContainer::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVPrivilegedConfigObject::Assign(AFromObject, ACopyReferences);
    if (const auto* from = dynamic_cast<const THLVDatabaseContainer*>(&AFromObject); from != nullptr) {
        FPath = from->FPath;
        FInMemory = from->FInMemory;
        FEncryptedCatalog = from->FEncryptedCatalog;
        FMaxSessionCount = from->FMaxSessionCount;
        FDefaultCollation = from->FDefaultCollation;
    }
}

void THLVDatabaseContainer::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVPrivilegedConfigObject::Save(AStream, ACRCOnly);
    AStream.WriteString(FPath);
    AStream.WriteBoolean(FInMemory);
    AStream.WriteBoolean(FEncryptedCatalog);
    AStream.WriteInteger(FMaxSessionCount);
    AStream.WriteInteger(FDefaultCollation);
}

void THLVDatabaseContainer::Load(THLVMemoryStream& AStream)
{
    THLVPrivilegedConfigObject::Load(AStream);
    // Fields were added over time, so the version decides which are present: the catalog
    // encryption flag only above 1.06, the default collation from 2.04. A 2.03 stream (20300)
    // holds the flag but no collation. A field that is absent keeps the value the object already
    // has.
    const int64_t version = GetConfigVersion().Scaled;
    FPath = ReadStreamString(*this, AStream);
    FInMemory = ReadStreamBoolean(*this, AStream);
    if (version > 10600)
        FEncryptedCatalog = ReadStreamBoolean(*this, AStream);
    FMaxSessionCount = ReadStreamInteger(*this, AStream);
    if (version >= 20400)
        FDefaultCollation = ReadStreamInteger(*this, AStream);
}

// Null while no catalog is held. The lock and transaction methods below then act on the container
// alone.
THLVSchema* THLVDatabaseContainer::DefaultSchema() const
{
    return FCatalog != nullptr ? FCatalog->DefaultSchema() : nullptr;
}

// The container is locked before its schema, and Unlock goes the other way round. Both look the
// schema up afresh, so the catalog must stay the same between the two calls or one half of the
// pair misses it.
void THLVDatabaseContainer::Lock(THLVLockType ALockType)
{
    THLVPrivilegedConfigObject::Lock(ALockType);
    if (THLVSchema* schema = DefaultSchema(); schema != nullptr)
        schema->Lock(ALockType);
}

void THLVDatabaseContainer::Unlock(THLVLockType ALockType)
{
    if (THLVSchema* schema = DefaultSchema(); schema != nullptr)
        schema->Unlock(ALockType);
    THLVPrivilegedConfigObject::Unlock(ALockType);
}

// Paired with DecTransactionLockCount in the same outside-in, inside-out order, so that the
// schema's count never outlives the container's.
void THLVDatabaseContainer::IncTransactionLockCount()
{
    THLVPrivilegedConfigObject::IncTransactionLockCount();
    if (THLVSchema* schema = DefaultSchema(); schema != nullptr)
        schema->IncTransactionLockCount();
}

void THLVDatabaseContainer::DecTransactionLockCount()
{
    if (THLVSchema* schema = DefaultSchema(); schema != nullptr)
        schema->DecTransactionLockCount();
    THLVPrivilegedConfigObject::DecTransactionLockCount();
}

void THLVDatabaseContainer::StartTransaction()
{
    THLVPrivilegedConfigObject::StartTransaction();
    if (THLVSchema* schema = DefaultSchema(); schema != nullptr)
        schema->StartTransaction();
}

// The schema ends its transaction first, while the container's is still open, mirroring
// StartTransaction.
void THLVDatabaseContainer::EndTransaction()
{
    if (THLVSchema* schema = DefaultSchema(); schema != nullptr)
        schema->EndTransaction();
    THLVPrivilegedConfigObject::EndTransaction();
}

// Transaction locks start at 16789505 and span 4096 places, so they end right where the read and
// write locks begin: 16789505 + 4096 = 16793601. Changing a range in GetLockSpaceRange therefore
// means checking the offsets here as well.
int32_t THLVDatabaseContainer::GetLockSpaceOffset(THLVLockType ALockType) const
{
    switch (ALockType) {
    case ltShared:
    case ltExclusive:
        return 4096;
    case ltRead:
    case ltWrite:
        return 16793601;
    case ltTransaction:
        return 16789505;
    default:
        return 0;
    }
}

int32_t THLVDatabaseContainer::GetLockSpaceRange(THLVLockType ALockType) const
{
    switch (ALockType) {
    case ltShared:
    case ltExclusive:
    case ltTransaction:
        return 4096;
    case ltRead:
    case ltWrite:
        return 16777216;
    default:
        return 0;
    }
}

// The index -1 marks a lock type without a place of its own, matching the range 0 above. Shared
// and exclusive locks use one index because they compete for the same places, and so do read and
// write locks.
int32_t THLVDatabaseContainer::GetLockIndex(THLVLockType ALockType) const
{
    switch (ALockType) {
    case ltShared:
    case ltExclusive:
        return 0;
    case ltRead:
    case ltWrite:
        return 8195;
    case ltTransaction:
        return 4099;
    default:
        return -1;
    }
}

// Covers the seven privileges of a database; stores have a shorter set of their own. The root's
// constructor uses this to open the cursor cache to the Public role.
void THLVDatabaseContainer::GrantAllPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo)
{
    for (int32_t privilege : {HLV_PRIVILEGE_SELECT, HLV_PRIVILEGE_CREATE, HLV_PRIVILEGE_ALTER, HLV_PRIVILEGE_DROP,
                              HLV_PRIVILEGE_MAINTAIN, HLV_PRIVILEGE_BACKUP, HLV_PRIVILEGE_RESTORE})
        GrantPrivilege(AEffectiveUser, AGrantTo, privilege);
}

void THLVDatabaseContainer::GrantRestrictedPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo)
{
    GrantPrivilege(AEffectiveUser, AGrantTo, HLV_PRIVILEGE_SELECT);
}

void THLVDatabaseContainer::AddDependentTo(THLVConfigObject* AReferencedObject)
{
    THLVPrivilegedConfigObject::AddDependentTo(AReferencedObject);
    THLVConfig* root = ConfigRootOf(this);
    // Without a session layer to read catalogs (no handler) and no catalog in hand, there is nothing to pass on.
    if (root == nullptr || (!root->OnBeginReadCatalog && FCatalog == nullptr))
        return;
    // Stands outside the try block, so a begin that fails is not followed by an end. Once it has
    // succeeded, both paths below call DoEndReadCatalog exactly once.
    root->DoBeginReadCatalog(this);
    try {
        THLVSchema* schema = DefaultSchema();
        // The handler may have returned without supplying a catalog, so its result is tested
        // before the schema is used.
        if (schema == nullptr)
            CatalogNotReadError();
        schema->Tables().AddDependentTo(AReferencedObject);
        schema->Views().AddDependentTo(AReferencedObject);
        schema->Procedures().AddDependentTo(AReferencedObject);
        schema->Functions().AddDependentTo(AReferencedObject);
    } catch (...) {
        root->DoEndReadCatalog(this);
        // A bare throw passes the original exception on with its type intact, after the read has
        // been ended.
        throw;
    }
    root->DoEndReadCatalog(this);
}

namespace {

// Passes a rename or drop on to the catalog under its update events; a failure cancels the catalog update and
// leaves the configuration change to go on.
template <typename TAction>
void UpdateCatalog(THLVDatabaseContainer& ADatabase, TAction AAction)
{
    // A database outside a configuration has no root to fire events on, so its catalog is left
    // alone.
    THLVConfig* root = ConfigRootOf(&ADatabase);
    if (root == nullptr)
        return;
    try {
        // Stands inside the try block, unlike the begin in AddDependentTo: if it fails, the cancel
        // event still fires, so a cancel handler must cope with an update that never started.
        root->DoBeginUpdateCatalog(&ADatabase);
        THLVCatalog* catalog = ADatabase.Catalog();
        // With neither a handler nor a catalog in hand this raises the error, which is caught
        // below and ends in a cancel with nothing changed.
        if (catalog == nullptr || catalog->DefaultSchema() == nullptr)
            ADatabase.CatalogNotReadError();
        THLVSchema* schema = catalog->DefaultSchema();
        for (THLVConfigObjects* list : std::initializer_list<THLVConfigObjects*>{
                 &schema->Tables(), &schema->Views(), &schema->Procedures(), &schema->Functions()})
            AAction(*list);
        // Finishing is part of the guarded block as well, so an update that fails while being
        // completed is also cancelled.
        root->DoEndUpdateCatalog(&ADatabase);
    } catch (const std::exception&) {
        root->DoCancelUpdateCatalog(&ADatabase);
    }
}

} // namespace

// The container's own references, such as those in its grants, are handled by the base class
// first, and the catalog's objects follow. A failure in the catalog does not undo the first part.
void THLVDatabaseContainer::RenameReference(THLVConfigObject* AReferencedObject, const String& ANewName)
{
    THLVPrivilegedConfigObject::RenameReference(AReferencedObject, ANewName);
    UpdateCatalog(*this,
                  [&](THLVConfigObjects& AList) { AList.RenameReference(AReferencedObject, ANewName); });
}

void THLVDatabaseContainer::DropReference(THLVConfigObject* AReferencedObject)
{
    THLVPrivilegedConfigObject::DropReference(AReferencedObject);
    UpdateCatalog(*this, [&](THLVConfigObjects& AList) { AList.DropReference(AReferencedObject); });
}

String THLVDatabaseContainer::GetCreateSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/,
                                           bool ARestricted)
{
    // The restricted form keeps the PATH clause but leaves its text empty, so the statement has
    // the same shape without showing the folder. A database in memory has no PATH clause at all.
    String result = u"CREATE DATABASE " + Quoted(GetName());
    if (FInMemory)
        result += CRLF + String(u"IN MEMORY");
    else
        result += CRLF + (u"PATH " + Literal(ARestricted ? String() : FPath));
    // Written for both states, whereas description and attributes appear only when they are not
    // blank.
    result += CRLF + String(FEncryptedCatalog ? u"ENCRYPTED CATALOG" : u"UNENCRYPTED CATALOG");
    result += OptionalLiteral(u"DESCRIPTION ", Description());
    result += OptionalLiteral(u"ATTRIBUTES ", Attributes());
    return result;
}

String THLVDatabaseContainer::GetDropSQL(bool, bool) { return u"DROP DATABASE " + Quoted(GetName()); }

// ---- Stores ---------------------------------------------------------------------------------------------------------

THLVStore::THLVStore(THLVConfigObject* AOwnerConfig, THLVUser* AOwnerUser)
    : THLVPrivilegedConfigObject(AOwnerConfig, AOwnerUser), FAddress(u"127.0.0.1"), FSignature(HLVDefaultSignature),
      FEncryptionPassword(HLVDefaultEncryptionPassword)
{
}

std::unique_ptr<THLVPrivileges> THLVStore::CreatePrivileges() { return std::make_unique<THLVStorePrivileges>(Config()); }

void THLVStore::SetStoreType(int32_t AValue) { StoreChanged(*this, FStoreType, AValue); }
void THLVStore::SetPath(const String& AValue) { StoreChanged(*this, FPath, AValue); }
void THLVStore::SetInMemory(bool AValue) { StoreChanged(*this, FInMemory, AValue); }
void THLVStore::SetAddress(const String& AValue) { StoreTextNoCase(*this, FAddress, AValue); }
void THLVStore::SetHostName(const String& AValue) { StoreTextNoCase(*this, FHostName, AValue); }
void THLVStore::SetPort(int32_t AValue) { StoreChanged(*this, FPort, AValue); }
void THLVStore::SetService(const String& AValue) { StoreTextNoCase(*this, FService, AValue); }
void THLVStore::SetSignature(const String& AValue) { StoreTextNoCase(*this, FSignature, AValue); }
void THLVStore::SetEncrypted(bool AValue) { StoreChanged(*this, FEncrypted, AValue); }
// Passwords compare with case.
void THLVStore::SetEncryptionPassword(const String& AValue) { StoreChanged(*this, FEncryptionPassword, AValue); }
void THLVStore::SetCompression(int32_t AValue) { StoreChanged(*this, FCompression, AValue); }
void THLVStore::SetTimeout(int32_t AValue) { StoreChanged(*this, FTimeout, AValue); }
void THLVStore::SetPing(bool AValue) { StoreChanged(*this, FPing, AValue); }
void THLVStore::SetPingInterval(int32_t AValue) { StoreChanged(*this, FPingInterval, AValue); }
void THLVStore::SetUserName(const String& AValue) { StoreTextNoCase(*this, FUserName, AValue); }
void THLVStore::SetPassword(const String& AValue) { StoreChanged(*this, FPassword, AValue); }
void THLVStore::SetRemoteStore(const String& AValue) { StoreTextNoCase(*this, FRemoteStore, AValue); }
void THLVStore::SetLockSlot(int32_t AValue) { StoreChanged(*this, FLockSlot, AValue); }

// The lock slot is not copied: a copy that shared it would get the same lock places as its source,
// and the two stores would block each other.
void THLVStore::Assign(const THLVConfigObject& AFromObject, bool ACopyReferences)
{
    THLVPrivilegedConfigObject::Assign(AFromObject, ACopyReferences);
    const auto* from = dynamic_cast<const THLVStore*>(&AFromObject);
    if (from == nullptr)
        return;
    FStoreType = from->FStoreType;
    FPath = from->FPath;
    FInMemory = from->FInMemory;
    FAddress = from->FAddress;
    FHostName = from->FHostName;
    FPort = from->FPort;
    FService = from->FService;
    FSignature = from->FSignature;
    FEncrypted = from->FEncrypted;
    FEncryptionPassword = from->FEncryptionPassword;
    FCompression = from->FCompression;
    FTimeout = from->FTimeout;
    FPing = from->FPing;
    FPingInterval = from->FPingInterval;
    FUserName = from->FUserName;
    FPassword = from->FPassword;
    FRemoteStore = from->FRemoteStore;
}

void THLVStore::Save(THLVMemoryStream& AStream, bool ACRCOnly)
{
    THLVPrivilegedConfigObject::Save(AStream, ACRCOnly);
    // The key comes from the root the store belongs to, so Load can read the passwords back only
    // under a root with the same digest.
    const THLVDigest& key = SecretKeyOf(this);
    AStream.WriteInteger(FStoreType);
    AStream.WriteString(FPath);
    AStream.WriteBoolean(FInMemory);
    AStream.WriteString(FAddress);
    AStream.WriteString(FHostName);
    AStream.WriteInteger(FPort);
    AStream.WriteString(FService);
    AStream.WriteString(FSignature);
    AStream.WriteBoolean(FEncrypted);
    // The CRC-only form must not change with the random block of an encrypted secret.
    AStream.WriteString(ACRCOnly ? FEncryptionPassword : EncryptStreamSecret(FEncryptionPassword, key));
    AStream.WriteInteger(FCompression);
    AStream.WriteInteger(FTimeout);
    AStream.WriteBoolean(FPing);
    AStream.WriteInteger(FPingInterval);
    AStream.WriteString(FUserName);
    AStream.WriteString(ACRCOnly ? FPassword : EncryptStreamSecret(FPassword, key));
    AStream.WriteString(FRemoteStore);
    // Storing the slot keeps the store's lock places the same after every load.
    AStream.WriteInteger(FLockSlot);
}

void THLVStore::Load(THLVMemoryStream& AStream)
{
    // No field depends on the version here, because the root reads stores only from streams of
    // version 2.00 and later.
    THLVPrivilegedConfigObject::Load(AStream);
    const THLVDigest& key = SecretKeyOf(this);
    FStoreType = ReadStreamInteger(*this, AStream);
    FPath = ReadStreamString(*this, AStream);
    FInMemory = ReadStreamBoolean(*this, AStream);
    FAddress = ReadStreamString(*this, AStream);
    FHostName = ReadStreamString(*this, AStream);
    FPort = ReadStreamInteger(*this, AStream);
    FService = ReadStreamString(*this, AStream);
    FSignature = ReadStreamString(*this, AStream);
    FEncrypted = ReadStreamBoolean(*this, AStream);
    // Accepts both the encrypted form and plain text, and raises an error when marked text is
    // damaged. The root's digest must be set before loading starts.
    FEncryptionPassword = DecryptStreamSecret(ReadStreamString(*this, AStream), key);
    FCompression = ReadStreamInteger(*this, AStream);
    FTimeout = ReadStreamInteger(*this, AStream);
    FPing = ReadStreamBoolean(*this, AStream);
    FPingInterval = ReadStreamInteger(*this, AStream);
    FUserName = ReadStreamString(*this, AStream);
    FPassword = DecryptStreamSecret(ReadStreamString(*this, AStream), key);
    FRemoteStore = ReadStreamString(*this, AStream);
    FLockSlot = ReadStreamInteger(*this, AStream);
}

// Each slot has its own block of 4096 places: slot 1 starts at 33566722 and slot 2 at 33570818,
// exactly where slot 1 ends. The highest slot, 4096, gives 50339842, which still fits in 32 bits.
int32_t THLVStore::GetLockSpaceOffset(THLVLockType ALockType) const
{
    return ALockType == ltShared || ALockType == ltExclusive ? FLockSlot * 4096 + 33562626 : 0;
}

// Must equal the factor in GetLockSpaceOffset; a larger range would run into the next slot's
// block.
int32_t THLVStore::GetLockSpaceRange(THLVLockType ALockType) const
{
    return ALockType == ltShared || ALockType == ltExclusive ? 4096 : 0;
}

// Slot 1 gives index 8196, one past the database's read and write index. Types other than shared
// and exclusive have no place in a store.
int32_t THLVStore::GetLockIndex(THLVLockType ALockType) const
{
    return ALockType == ltShared || ALockType == ltExclusive ? FLockSlot + 8195 : -1;
}

void THLVStore::GrantAllPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo)
{
    for (int32_t privilege : {HLV_PRIVILEGE_SELECT, HLV_PRIVILEGE_CREATE, HLV_PRIVILEGE_ALTER, HLV_PRIVILEGE_DROP})
        GrantPrivilege(AEffectiveUser, AGrantTo, privilege);
}

// System stores such as the temporary one are passed over, so the restricted grant gives nothing
// on them.
void THLVStore::GrantRestrictedPrivileges(THLVUser* AEffectiveUser, THLVAuthorization* AGrantTo)
{
    if (!SystemObject())
        GrantPrivilege(AEffectiveUser, AGrantTo, HLV_PRIVILEGE_SELECT);
}

String THLVStore::GetCreateSQL(bool /*AIncludeDependentObjects*/, bool /*ADependentObjectsOnly*/, bool ARestricted)
{
    // In the restricted form these two replace a value with empty text but keep its quotes, so
    // each clause still appears and only its content is withheld.
    const auto literal = [ARestricted](const String& AText) { return Literal(ARestricted ? String() : AText); };
    const auto identifier = [ARestricted](const String& AText) { return Quoted(ARestricted ? String() : AText); };
    String result = u"CREATE STORE " + Quoted(GetName()) + u" AS";
    // Type 1 is a local store and type 2 a remote one. Any other type gives only the first line
    // plus description and attributes.
    if (FStoreType == 1)
        result += CRLF + (u"LOCAL PATH " + literal(FPath));
    else if (FStoreType == 2) {
        // The address takes precedence over the host name. As the constructor fills in an address,
        // the host name appears only after the address has been set to empty.
        if (!FAddress.empty())
            result += CRLF + (u"REMOTE ADDRESS " + literal(FAddress));
        else
            result += CRLF + (u"REMOTE HOST " + literal(FHostName));
        // A port other than 0 takes precedence over the service name; the restricted form writes 0
        // in its place.
        if (FPort != 0)
            result += CRLF + (u"PORT " + IntegerToStr(ARestricted ? 0 : FPort));
        else
            result += CRLF + (u"SERVICE " + literal(FService));
        // The password is never written, even in the unrestricted form, so the placeholder must be
        // replaced before the statement can recreate a working store.
        result += CRLF + (u"USER " + identifier(FUserName)) + CRLF + u"PASSWORD " + PasswordPlaceholder + CRLF +
                  u"STORE " + identifier(FRemoteStore);
        // From here on a clause appears only where the setting differs from its default: a timeout
        // of 180 writes nothing, while 60 writes TIMEOUT 60. The numbers compared with must stay
        // equal to the defaults that reading the statement applies.
        if (!FSignature.empty() && !SameTextNoCase(FSignature, HLVDefaultSignature))
            result += CRLF + (u"SIGNATURE " + literal(FSignature));
        if (FEncrypted)
            result += CRLF + String(u"ENCRYPTED");
        if (!FEncryptionPassword.empty() && !SameTextNoCase(FEncryptionPassword, HLVDefaultEncryptionPassword))
            result += CRLF + (String(u"ENCRYPTION PASSWORD ") + PasswordPlaceholder);
        if (FCompression != 6)
            result += CRLF + (u"COMPRESSION " + IntegerToStr(FCompression));
        if (FTimeout != 180)
            result += CRLF + (u"TIMEOUT " + IntegerToStr(FTimeout));
        if (FPing && FPingInterval != 30)
            result += CRLF + (u"PING " + IntegerToStr(FPingInterval));
    }
    result += OptionalLiteral(u"DESCRIPTION ", Description());
    result += OptionalLiteral(u"ATTRIBUTES ", Attributes());
    return result;
}

String THLVStore::GetDropSQL(bool, bool) { return u"DROP STORE " + Quoted(GetName()); }

} // namespace hlv
