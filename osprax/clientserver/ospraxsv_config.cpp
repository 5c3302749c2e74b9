/*
 * Holds the settings, accounts, databases, procedures and events of a server in memory, and
 * answers who may log in and reach what. ReadFromFile fills the collections from the configuration
 * file, or from defaults when it is absent or unreadable. Administrative changes pass through
 * Changed, which marks the state dirty and saves it at once through WriteToFile, BuildFile and
 * BuildBody. All this state is shared under FSection, a recursive mutex, because public methods
 * call each other while holding it. The encryption password has to be set before the file is read.
 */
#include "osprax/clientserver/ospraxsv_config.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "foundation/cvnstring.h"
#include "osprax/lib/ospraxlb.h"

namespace osprax {

namespace fs = std::filesystem;

namespace {

// Used for new hashes only. Each stored hash carries its own count, so changing this leaves
// existing passwords verifiable. The literal string in LoginUser repeats the value and has to
// follow it, or unknown users would cost a different amount of work than known ones.
constexpr int PasswordIterations = 20000;
constexpr size_t PasswordSaltBytes = 16;
// Equals the 32-byte output of SHA-256. VerifyServerPassword rejects a stored hash of another
// length, so changing this invalidates the passwords already saved.
constexpr size_t PasswordHashBytes = 32;
inline constexpr std::string_view PasswordHashPrefix = "$pbkdf2-sha256$";

std::string ToHex(const std::vector<uint8_t>& ABytes)
{
    return StringToUTF8(BytesToHex(ABytes.data(), ABytes.size()));
}

// Decodes into a local buffer first, so AOut keeps its former content when the text is not valid
// hex.
bool FromHex(std::string_view AText, std::vector<uint8_t>& AOut)
{
    TBytes bytes;
    if (!HexToBytes(UTF8ToString(AText), bytes))
        return false;
    AOut.assign(bytes.begin(), bytes.end());
    return true;
}

// Runs PBKDF2 with HMAC-SHA256. The same password, salt and count give the same 32 bytes, which is
// what lets VerifyServerPassword recompute a stored hash. The run time grows in step with
// AIterations.
std::vector<uint8_t> Derive(std::string_view APassword, const std::vector<uint8_t>& ASalt, int AIterations)
{
    std::vector<uint8_t> result(PasswordHashBytes);
    if (PKCS5_PBKDF2_HMAC(APassword.data(), static_cast<int>(APassword.size()), ASalt.data(),
                          static_cast<int>(ASalt.size()), AIterations, EVP_sha256(), PasswordHashBytes,
                          result.data()) != 1)
        throw std::runtime_error("The server password could not be hashed");
    return result;
}

// The body of a configuration file, read with every length checked (a cut or forged body fails as a whole).
class TBodyReader {
public:
    explicit TBodyReader(const std::vector<uint8_t>& ABody) : FBody(ABody) {}
    void Read(void* ADest, size_t ACount)
    {
        // Written as a subtraction because FPos never passes the size, so it cannot wrap, while
        // FPos + ACount could. With 10 bytes in the body and FPos at 8, a request for 3 is over
        // the 2 left and throws before anything is copied.
        if (ACount > FBody.size() - FPos)
            throw std::runtime_error("The configuration file is cut short");
        std::memcpy(ADest, FBody.data() + FPos, ACount);
        FPos += ACount;
    }
    // Copies the raw bytes, so the value may lie at an odd offset and is taken in the machine's
    // own byte order. T has to be a plain type whose size matches what TBodyWriter::Put wrote.
    template <typename T> T Get()
    {
        T value{};
        Read(&value, sizeof(T));
        return value;
    }
    std::string String()
    {
        const int32_t count = Get<int32_t>();
        // Checked before the cast to size_t, where -1 would turn into an enormous length.
        if (count < 0)
            throw std::runtime_error("The configuration file holds a negative length");
        std::string result(size_t(count), '\0');
        Read(result.data(), result.size());
        return result;
    }
    // A short string of the old form, unscrambled.
    std::string ShortString()
    {
        // The length is a single byte, so such a string holds at most 255 characters.
        std::string result(Get<uint8_t>(), '\0');
        Read(result.data(), result.size());
        ScrambleBuffer(result.data(), int32_t(result.size()), OSPRAXConfigScrambleUp, OSPRAXConfigScrambleDown);
        return result;
    }
    // Reads the number of entries that starts a list. With 4 bytes left after the count itself, a
    // count of 5 is refused, which bounds the loops of the parsers by the size of the body.
    int32_t Count()
    {
        const int32_t count = Get<int32_t>();
        // Every entry takes at least one byte, so a count over the bytes left is a forged one.
        if (count < 0 || size_t(count) > FBody.size() - FPos)
            throw std::runtime_error("The configuration file holds a bad count");
        return count;
    }

private:
    // Only a reference is kept: the vector handed to the constructor has to outlive the reader and
    // stay unchanged while it is read.
    const std::vector<uint8_t>& FBody;
    size_t FPos = 0;
};

// Counterpart of TBodyReader: appends raw values and length-prefixed strings to Body, with no
// field names, tags or padding. The order and width of the writes are therefore the whole format,
// and the reader has to repeat them exactly.
class TBodyWriter {
public:
    void Write(const void* AData, size_t ACount)
    {
        const auto* bytes = static_cast<const uint8_t*>(AData);
        Body.insert(Body.end(), bytes, bytes + ACount);
    }
    // Callers name T explicitly so that the width in the file is fixed by the call and does not
    // shift if the type of a field changes.
    template <typename T> void Put(T AValue) { Write(&AValue, sizeof(T)); }
    void String(const std::string& AValue)
    {
        Put<int32_t>(static_cast<int32_t>(AValue.size()));
        Write(AValue.data(), AValue.size());
    }
    std::vector<uint8_t> Body;
};

// Appending an empty path component leaves a trailing separator, matching the fallback, so both
// results end the same way. The error_code overload keeps a missing temporary directory from
// throwing.
std::string SystemTempDirectory()
{
    std::error_code error;
    fs::path path = fs::temp_directory_path(error);
    return error ? std::string("/tmp/") : (path / "").string();
}

} // namespace

// Returns prefix, iteration count, salt and hash as one text separated by dollar signs, the form
// VerifyServerPassword takes apart. A fresh random salt is drawn on each call, so hashing the same
// password twice gives different texts; stored hashes can't be compared with each other to test
// for equality.
std::string HashServerPassword(std::string_view APassword)
{
    std::vector<uint8_t> salt(PasswordSaltBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        throw std::runtime_error("No random bytes for a password salt");
    const std::vector<uint8_t> hash = Derive(APassword, salt, PasswordIterations);
    return std::string(PasswordHashPrefix) + std::to_string(PasswordIterations) + "$" +
           ToHex(salt) + "$" + ToHex(hash);
}

// Splits the stored text, derives a hash from the given password with the stored salt and count,
// and compares the two. Text that isn't in the expected form answers false; only a failure inside
// the derivation throws.
bool VerifyServerPassword(std::string_view APassword, std::string_view AStored)
{
    if (AStored.substr(0, PasswordHashPrefix.size()) != PasswordHashPrefix)
        return false;
    std::string_view rest = AStored.substr(PasswordHashPrefix.size());
    // After the prefix, a text made with count 20000 reads as 5 digits, a dollar sign, 32 hex
    // digits, a dollar sign and 64 hex digits. So first is 5, second is 38, the salt length is 38
    // - 5 - 1 = 32 and the hash starts at 39.
    const size_t first = rest.find('$');
    const size_t second = first == std::string_view::npos ? first : rest.find('$', first + 1);
    if (second == std::string_view::npos)
        return false;
    int iterations = 0;
    // The limit is tested before each multiplication, so the value can reach at most 10000000 * 10
    // + 9 = 100000009, which fits an int. An empty count runs no pass, leaves 0 and is refused
    // below.
    for (char c : rest.substr(0, first)) {
        if (c < '0' || c > '9' || iterations > 10000000)
            return false;
        iterations = iterations * 10 + (c - '0');
    }
    std::vector<uint8_t> salt, hash;
    if (iterations <= 0 || !FromHex(rest.substr(first + 1, second - first - 1), salt) ||
        !FromHex(rest.substr(second + 1), hash) || hash.size() != PasswordHashBytes)
        return false;
    const std::vector<uint8_t> computed = Derive(APassword, salt, iterations);
    // The comparison takes the same time wherever the bytes differ. It reads PasswordHashBytes
    // from both buffers, which is why the length of the decoded hash is checked beforehand.
    return CRYPTO_memcmp(computed.data(), hash.data(), PasswordHashBytes) == 0;
}

// Orders names without regard to letter case. A map sorted by it treats two names that differ only
// in case as one key.
bool TOSPRAXServerConfiguration::TNoCase::operator()(const std::string& A, const std::string& B) const
{
    return CompareTextNoCase(A, B) < 0;
}

// Derives a key at once from the initial value of FPassword, so FKey is ready for BuildFile and
// ReadFromFile even if SetPassword is never called. AEngine is used again by later calls and has
// to outlive this object.
TOSPRAXServerConfiguration::TOSPRAXServerConfiguration(TOSPRAXEngineManager& AEngine, TLogEvent ALog)
    : FEngine(AEngine), FLog(std::move(ALog)), FTemporaryDirectory(SystemTempDirectory())
{
    const TMD5Digest digest = MD5DigestOfString(FPassword);
    FEngine.CryptoInit(digest.Bytes, 16, FKey, FKeySize);
}

// Replaces the key that encrypts the configuration file; it has nothing to do with user passwords.
// Call it before ReadFromFile, since a file written under another password can't be read back. It
// neither marks the state dirty nor saves, so an existing file keeps its old key until the next
// save.
void TOSPRAXServerConfiguration::SetPassword(const std::string& AValue)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    // Compared exactly: a password that differs only in letter case is another key.
    if (AValue == FPassword)
        return;
    FPassword = AValue;
    const TMD5Digest digest = MD5DigestOfString(FPassword);
    FKey.reset();
    FEngine.CryptoInit(digest.Bytes, 16, FKey, FKeySize);
}

// Stores the values without touching FUsers. The account itself is created when SetDefault runs,
// so this belongs before ReadFromFile to affect the defaults.
void TOSPRAXServerConfiguration::SetDefaultAdmin(const std::string& AUser, const std::string& APassword)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    FDefaultAdminUser = AUser;
    FDefaultAdminPassword = APassword;
}

// Empties the collections but leaves the scalar settings, which SetDefault or a parser overwrites.
// FEventRuns is left alone too, so a run in progress stays marked across a reload. Takes no lock
// itself; ReadFromFile calls it with FSection held.
void TOSPRAXServerConfiguration::Clear()
{
    FAuthorizedAddresses.clear();
    FBlockedAddresses.clear();
    FUsers.clear();
    FDatabases.clear();
    FProcedures.clear();
    FEvents.clear();
}

// Expects empty collections: it appends the address pattern and adds one account without clearing
// anything, so ReadFromFile calls Clear first. It does not mark the state dirty, and the defaults
// reach the disk only with a later change.
void TOSPRAXServerConfiguration::SetDefault()
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    // CheckIPAddress refuses every address while the authorized list is empty, so the default
    // needs this catch-all pattern.
    FAuthorizedAddresses.push_back("*");
    FDenyLogins = false;
    FMaxConnections = 100;
    FTimeout = 300;
    FDeadSessionInterval = 30;
    // These limits are saved as 16-bit values, so none of them may exceed 65535.
    FDeadSessionExpires = 43200;
    FMaxDeadSessions = 64;
    FTemporaryDirectory = SystemTempDirectory();
    TUser admin;
    admin.FullName = "Server Administrator";
    admin.Password = HashServerPassword(FDefaultAdminPassword);
    admin.Description = "Default Administrator - For security reasons please remove after establishing existing "
                        "users and administrators";
    admin.Administrator = true;
    FUsers[FDefaultAdminUser] = admin;
}

// Looks up the configured default account name but tests it against the constant
// OSPRAXDefaultAdminPassword, not FDefaultAdminPassword. It answers false once the account is
// deleted or its password differs from that constant.
bool TOSPRAXServerConfiguration::DefaultAdminInUse()
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto it = FUsers.find(FDefaultAdminUser);
    return it != FUsers.end() && VerifyServerPassword(OSPRAXDefaultAdminPassword, it->second.Password);
}

// Creates the directory with its parents if needed and falls back to the system one when that
// fails. The fallback is not marked dirty, so by itself it is not saved over the configured path.
void TOSPRAXServerConfiguration::CheckTemporaryDirectory()
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    std::error_code error;
    if (!fs::is_directory(FTemporaryDirectory, error) && !fs::create_directories(FTemporaryDirectory, error))
        FTemporaryDirectory = SystemTempDirectory();
}

// ---- File ---------------------------------------------------------------------------------------------------------

std::vector<uint8_t> TOSPRAXServerConfiguration::BuildBody(int64_t AVersion)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    TBodyWriter w;
    // A list is a 32-bit count followed by its strings, which ParseBody reads back with Count and
    // String.
    auto strings = [&](const std::vector<std::string>& AList) {
        w.Put<int32_t>(static_cast<int32_t>(AList.size()));
        for (const std::string& item : AList)
            w.String(item);
    };
    strings(FAuthorizedAddresses);
    strings(FBlockedAddresses);
    w.Put<uint8_t>(FDenyLogins ? 1 : 0);
    w.Put<uint16_t>(FMaxConnections);
    w.Put<uint16_t>(FTimeout);
    w.Put<uint16_t>(FDeadSessionInterval);
    w.Put<uint16_t>(FDeadSessionExpires);
    w.Put<uint16_t>(FMaxDeadSessions);
    w.String(FTemporaryDirectory);
    w.Put<int32_t>(static_cast<int32_t>(FUsers.size()));
    // The count of current connections is runtime state and is not written.
    for (const auto& [name, user] : FUsers) {
        w.String(name);
        w.String(user.FullName);
        w.String(user.Password);
        w.String(user.Description);
        w.Put<uint8_t>(user.Administrator ? 1 : 0);
        // The version tests here and below match those in ParseBody one for one. A field written
        // under one condition and read under another would shift everything after it.
        if (AVersion >= 40900)
            w.Put<uint16_t>(user.MaxConnections);
    }
    // Rights go out as 32-bit values, whereas ParseOldBody reads a single byte for each.
    auto rights = [&](const TRights& AUsers) {
        w.Put<int32_t>(static_cast<int32_t>(AUsers.size()));
        for (const auto& [pattern, value] : AUsers) {
            w.String(pattern);
            w.Put<int32_t>(value);
        }
    };
    w.Put<int32_t>(static_cast<int32_t>(FDatabases.size()));
    for (const auto& [name, database] : FDatabases) {
        w.String(name);
        if (AVersion >= 42200)
            w.String(database.Description);
        w.String(database.Path);
        rights(database.Users);
    }
    // Strictly greater, unlike the other tests: a body of version 40400 itself has no procedure
    // section at all, not even a count.
    if (AVersion > 40400) {
        w.Put<int32_t>(static_cast<int32_t>(FProcedures.size()));
        for (const auto& [name, procedure] : FProcedures) {
            w.String(name);
            if (AVersion >= 42300)
                w.String(procedure.Description);
            rights(procedure.Users);
        }
    }
    w.Put<int32_t>(static_cast<int32_t>(FEvents.size()));
    for (const auto& [name, event] : FEvents) {
        w.String(name);
        w.String(event.Description);
        w.Put<uint8_t>(event.RunType);
        w.Put<double>(event.StartDate);
        w.Put<double>(event.EndDate);
        w.Put<double>(event.StartTime);
        w.Put<double>(event.EndTime);
        w.Put<uint16_t>(event.Interval);
        // The first two day flags go out twice, here and again in the loop. ParseBody skips this
        // pair with one two-byte read, so both bytes have to stay.
        w.Put<uint8_t>(event.Days[0] ? 1 : 0);
        w.Put<uint8_t>(event.Days[1] ? 1 : 0);
        for (bool day : event.Days)
            w.Put<uint8_t>(day ? 1 : 0);
        w.Put<uint8_t>(event.DayOfMonth);
        w.Put<uint8_t>(event.DayOfWeek);
        for (bool month : event.Months)
            w.Put<uint8_t>(month ? 1 : 0);
        w.Put<double>(event.LastRun);
    }
    // The move is needed because Body is a member of a local object; a plain return would copy the
    // whole buffer.
    return std::move(w.Body);
}

// Produces the complete file image: 8 bytes of version, then the body compressed and encrypted.
// Compression has to come first, since encrypted bytes hardly compress, and ReadFromFile undoes
// the two steps in reverse.
std::vector<uint8_t> TOSPRAXServerConfiguration::BuildFile(int64_t AVersion)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const std::vector<uint8_t> body = BuildBody(AVersion);
    std::vector<uint8_t> packed;
    FEngine.Compress(body.data(), static_cast<int32_t>(body.size()), 9, packed);
    // Works in place on the packed bytes, so the buffer size taken below still holds.
    FEngine.Encrypt(FKey.get(), packed.data(), static_cast<int32_t>(packed.size()));
    std::vector<uint8_t> file(8 + packed.size());
    // The version stays outside the encryption because ReadFromFile needs it to choose the layout
    // before it decrypts anything.
    std::memcpy(file.data(), &AVersion, 8);
    if (!packed.empty())
        std::memcpy(file.data() + 8, packed.data(), packed.size());
    return file;
}

// Reads the fields in exactly the order BuildBody writes them. It appends to the members, so they
// have to be cleared first, and it takes no lock of its own. A short or malformed body throws
// midway with some members already filled; ReadFromFile catches that and starts over from the
// defaults.
void TOSPRAXServerConfiguration::ParseBody(const std::vector<uint8_t>& ABody, int64_t AVersion)
{
    TBodyReader r(ABody);
    for (auto* list : {&FAuthorizedAddresses, &FBlockedAddresses}) {
        const int32_t n = r.Count();
        for (int32_t i = 0; i < n; ++i)
            list->push_back(r.String());
    }
    FDenyLogins = r.Get<uint8_t>() != 0;
    FMaxConnections = r.Get<uint16_t>();
    FTimeout = r.Get<uint16_t>();
    FDeadSessionInterval = r.Get<uint16_t>();
    FDeadSessionExpires = r.Get<uint16_t>();
    FMaxDeadSessions = r.Get<uint16_t>();
    FTemporaryDirectory = r.String();
    int32_t n = r.Count();
    for (int32_t i = 0; i < n; ++i) {
        const std::string name = r.String();
        TUser user;
        user.FullName = r.String();
        const std::string password = r.String();
        // Files before 4.51 hold the password as entered: it is hashed on reading, and the next save stores the hash.
        user.Password = AVersion >= OSPRAXConfigVersionHashed ? password : HashServerPassword(password);
        user.Description = r.String();
        user.Administrator = r.Get<uint8_t>() != 0;
        if (AVersion >= 40900)
            user.MaxConnections = r.Get<uint16_t>();
        // On a repeated name the first entry stays and the later one is dropped, though its bytes
        // have still been read. The same holds for the other collections.
        FUsers.emplace(name, user);
    }
    auto rights = [&](TRights& AUsers) {
        const int32_t m = r.Count();
        for (int32_t j = 0; j < m; ++j) {
            // Read in a statement of its own because the order in which function arguments are
            // evaluated is not fixed; two reads inside one call could swap pattern and value.
            const std::string pattern = r.String();
            AUsers.emplace(pattern, r.Get<int32_t>());
        }
    };
    n = r.Count();
    for (int32_t i = 0; i < n; ++i) {
        const std::string name = r.String();
        TDatabase database;
        if (AVersion >= 42200)
            database.Description = r.String();
        database.Path = r.String();
        rights(database.Users);
        FDatabases.emplace(name, std::move(database));
    }
    if (AVersion > 40400) {
        n = r.Count();
        for (int32_t i = 0; i < n; ++i) {
            const std::string name = r.String();
            TProcedure procedure;
            if (AVersion >= 42300)
                procedure.Description = r.String();
            rights(procedure.Users);
            FProcedures.emplace(name, std::move(procedure));
        }
    }
    n = r.Count();
    for (int32_t i = 0; i < n; ++i) {
        const std::string name = r.String();
        TOSPRAXServerEvent event;
        event.Description = r.String();
        event.RunType = r.Get<uint8_t>();
        event.StartDate = r.Get<double>();
        event.EndDate = r.Get<double>();
        event.StartTime = r.Get<double>();
        event.EndTime = r.Get<double>();
        event.Interval = r.Get<uint16_t>();
        r.Get<uint16_t>(); // copies of the first two day flags
        for (bool& day : event.Days)
            day = r.Get<uint8_t>() != 0;
        event.DayOfMonth = r.Get<uint8_t>();
        event.DayOfWeek = r.Get<uint8_t>();
        for (bool& month : event.Months)
            month = r.Get<uint8_t>() != 0;
        event.LastRun = r.Get<double>();
        FEvents.emplace(name, event);
    }
}

// Reads the layout of versions below 40000, which is neither compressed nor encrypted but has each
// string scrambled. It has no procedures, no events, no database descriptions and no connection
// limit per user; those keep their initial values. Like ParseBody it needs cleared members and
// leaves partial content when it throws.
void TOSPRAXServerConfiguration::ParseOldBody(const std::vector<uint8_t>& ABody)
{
    TBodyReader r(ABody);
    for (auto* list : {&FAuthorizedAddresses, &FBlockedAddresses}) {
        const int32_t n = r.Count();
        for (int32_t i = 0; i < n; ++i)
            list->push_back(r.ShortString());
    }
    FDenyLogins = r.Get<uint8_t>() != 0;
    FMaxConnections = r.Get<uint16_t>();
    FTimeout = r.Get<uint16_t>();
    FDeadSessionInterval = r.Get<uint16_t>();
    FDeadSessionExpires = r.Get<uint16_t>();
    FMaxDeadSessions = r.Get<uint16_t>();
    FTemporaryDirectory = r.ShortString();
    int32_t n = r.Count();
    for (int32_t i = 0; i < n; ++i) {
        const std::string name = r.ShortString();
        TUser user;
        user.FullName = r.ShortString();
        // This layout holds the password itself, so it is hashed before it reaches FUsers, where
        // LoginUser expects the hashed form.
        user.Password = HashServerPassword(r.ShortString());
        user.Description = r.ShortString();
        user.Administrator = r.Get<uint8_t>() != 0;
        FUsers.emplace(name, user);
    }
    n = r.Count();
    for (int32_t i = 0; i < n; ++i) {
        const std::string name = r.ShortString();
        TDatabase database;
        database.Path = r.ShortString();
        const int32_t m = r.Count();
        for (int32_t j = 0; j < m; ++j) {
            const std::string pattern = r.ShortString();
            // Rights take one byte here and widen to the 32-bit value used in memory.
            database.Users.emplace(pattern, r.Get<uint8_t>());
        }
        FDatabases.emplace(name, std::move(database));
    }
}

// Replaces the whole state from FFileName. A missing file or an empty name gives the defaults
// silently, while an unreadable file gives them with a log entry; neither case throws to the
// caller for a bad file. FLoadedVersion stays 0 in both and otherwise holds the version found.
void TOSPRAXServerConfiguration::ReadFromFile()
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    Clear();
    FLoadedVersion = 0;
    std::error_code error;
    if (FFileName.empty() || !fs::exists(FFileName, error)) {
        SetDefault();
        FIsDirty = false;
        return;
    }
    try {
        std::ifstream file(FFileName, std::ios::binary);
        if (!file)
            throw std::runtime_error("The configuration file cannot be opened");
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (data.size() < 8)
            throw std::runtime_error("The configuration file is cut short");
        int64_t version = 0;
        std::memcpy(&version, data.data(), 8);
        // The version is dropped from the buffer so that decryption and both parsers start at the
        // first byte of the body.
        std::vector<uint8_t> body(data.begin() + 8, data.end());
        if (version < 40000) {
            ParseOldBody(body);
        } else {
            FEngine.Decrypt(FKey.get(), body.data(), static_cast<int32_t>(body.size()));
            std::vector<uint8_t> plain;
            FEngine.Decompress(body.data(), static_cast<int32_t>(body.size()), plain, 64 * 1024 * 1024);
            ParseBody(plain, version);
        }
        // Set only after parsing has succeeded, so a failed load does not leave a version behind.
        FLoadedVersion = version;
    } catch (const std::exception&) {
        if (FLog)
            FLog(lcError, leConfiguration,
                 "Configuration file corrupted or invalid, server starting using default settings");
        // A parser may have filled some collections before it threw. Without this, SetDefault
        // would add its entries to those remains.
        Clear();
        SetDefault();
    }
    // Loading alone never triggers a save. A file in an older layout, or one that could not be
    // read, therefore stays on disk untouched until the first change.
    FIsDirty = false;
}

// Does nothing unless a change is pending and a file name is set. Failures are logged and not
// thrown, and FIsDirty then stays true, so the next call tries again. FSection is held throughout,
// so other threads wait while the file is written.
void TOSPRAXServerConfiguration::WriteToFile()
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    if (!FIsDirty || FFileName.empty())
        return;
    try {
        // Saves use this version whatever was loaded, so the first change after reading an older
        // file converts it.
        const std::vector<uint8_t> image = BuildFile(OSPRAXConfigVersionHashed);
        std::error_code error;
        if (fs::exists(FFileName, error)) {
            fs::path backup(FFileName);
            // An .scf extension is exchanged and any other name is extended: server.scf is backed
            // up as server.scb, but server.cfg as server.cfg.scb. The backup holds one generation,
            // since each save overwrites it.
            if (CompareTextNoCase(backup.extension().string(), ".scf") == 0)
                backup.replace_extension(".scb");
            else
                backup += ".scb";
            // Throws on failure, which abandons the save before the current file is touched.
            fs::copy_file(FFileName, backup, fs::copy_options::overwrite_existing);
        }
        // Written beside the file and renamed over it, so a failed save never leaves half a configuration.
        const std::string temporary = FFileName + ".tmp";
        {
            std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
            file.flush();
            // Checked after the flush, because errors of buffered writes may only show there. The
            // enclosing block then closes the stream before the rename.
            if (!file)
                throw std::runtime_error("The configuration file could not be written");
        }
        // Set before the rename, which carries the permissions over, so the new file has them from
        // the moment it takes the final name.
        fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
        fs::rename(temporary, FFileName);
        FIsDirty = false;
    } catch (const std::exception& e) {
        if (FLog)
            FLog(lcError, leConfiguration, std::string("Server could not save configuration file to disk - ") + e.what());
    }
}

// ---- Questions --------------------------------------------------------------------------------------------------

int32_t TOSPRAXServerConfiguration::Authorize(const TRights& AUsers, const std::string& AUser)
{
    for (const auto& [pattern, rights] : AUsers)
        if (WildcardMatch(AUser, pattern, false, false, 0))
            return rights;
    return 0;
}

// An address has to match an authorized pattern and no blocked one, so a block wins over a
// permission. With "*" authorized, the blocked list alone decides; with nothing authorized, every
// address is refused.
bool TOSPRAXServerConfiguration::CheckIPAddress(const std::string& AAddress)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    bool allowed = false;
    for (const std::string& pattern : FAuthorizedAddresses)
        if (WildcardMatch(AAddress, pattern, false, false, 0)) {
            allowed = true;
            break;
        }
    if (!allowed)
        return false;
    for (const std::string& pattern : FBlockedAddresses)
        if (WildcardMatch(AAddress, pattern, false, false, 0))
            return false;
    return true;
}

// Checks name and password only. Denied logins, address lists and connection limits are separate
// questions that the caller has to ask through the other methods.
bool TOSPRAXServerConfiguration::LoginUser(const std::string& AUser, const std::string& APassword)
{
    // The hash is copied out under the lock and verified after its release, so the slow derivation
    // does not hold up other threads.
    std::string stored;
    {
        std::lock_guard<std::recursive_mutex> guard(FSection);
        const auto it = FUsers.find(AUser);
        if (it != FUsers.end())
            stored = it->second.Password;
    }
    // An unknown user costs the same work as a known one.
    if (stored.empty()) {
        VerifyServerPassword(APassword, "$pbkdf2-sha256$20000$00000000000000000000000000000000$"
                                        "0000000000000000000000000000000000000000000000000000000000000000");
        return false;
    }
    return VerifyServerPassword(APassword, stored);
}

bool TOSPRAXServerConfiguration::CheckForAdministrator(const std::string& AUser)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto it = FUsers.find(AUser);
    return it != FUsers.end() && it->second.Administrator;
}

// Tests and claims a connection in one locked step, so two simultaneous logins can't both take the
// last place. With a limit of 2 and 1 in use, 1 + 1 is not over 2 and the login passes; the next
// sees 2 + 1 and is refused. A limit of 0 refuses everyone. Each true answer needs one
// DisconnectUser later, or the place stays taken.
bool TOSPRAXServerConfiguration::CheckUserMaxConnections(const std::string& AUser)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto it = FUsers.find(AUser);
    if (it == FUsers.end() || it->second.CurConnections + 1 > it->second.MaxConnections)
        return false;
    ++it->second.CurConnections;
    return true;
}

// Gives back a place claimed by CheckUserMaxConnections. The user may have been deleted in the
// meantime, and the test above zero keeps an unmatched call from driving the count negative.
void TOSPRAXServerConfiguration::DisconnectUser(const std::string& AUser)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto it = FUsers.find(AUser);
    if (it != FUsers.end() && it->second.CurConnections > 0)
        --it->second.CurConnections;
}

// The administrator test comes first, so an administrator gets full rights even for a database
// name that does not exist; others get 0 for one.
int32_t TOSPRAXServerConfiguration::GetDatabaseRights(const std::string& AUser, const std::string& ADatabase)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    if (CheckForAdministrator(AUser))
        return OSPRAXAdminRights;
    const auto it = FDatabases.find(ADatabase);
    return it == FDatabases.end() ? 0 : Authorize(it->second.Users, AUser);
}

// Sets APath only when access is granted. An unknown database and a refused user both answer
// false, so the caller can't tell them apart.
bool TOSPRAXServerConfiguration::CheckForDatabase(const std::string& AUser, const std::string& ADatabase,
                                                  std::string& APath)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto it = FDatabases.find(ADatabase);
    if (it == FDatabases.end())
        return false;
    // Access hangs on the lowest bit of the rights: a value of 3 passes, while 6 is refused
    // although other bits are set.
    if (!CheckForAdministrator(AUser) && (Authorize(it->second.Users, AUser) & 1) == 0)
        return false;
    // The stored path may use backslashes. They are turned in a copy, so the configuration keeps
    // the text as it was entered.
    std::string path = it->second.Path;
    for (char& c : path)
        if (c == '\\')
            c = '/';
    std::error_code error;
    APath = fs::absolute(path, error).string();
    return true;
}

// Unlike GetDatabaseRights, this looks for the object first, so even an administrator gets false
// for an unknown procedure.
bool TOSPRAXServerConfiguration::CheckForProcedure(const std::string& AUser, const std::string& AProcedure)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto it = FProcedures.find(AProcedure);
    return it != FProcedures.end() && (CheckForAdministrator(AUser) || (Authorize(it->second.Users, AUser) & 1));
}

void TOSPRAXServerConfiguration::GetDatabaseList(const std::string& AUser, bool ACheckForAdmin,
                                                 std::vector<std::string>& AList)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    // With ACheckForAdmin false, all names are listed and AUser is not examined. Otherwise a user
    // who is no administrator sees just the databases whose rights include the lowest bit, the
    // same rule CheckForDatabase applies.
    const bool all = !ACheckForAdmin || CheckForAdministrator(AUser);
    for (const auto& [name, database] : FDatabases)
        if (all || (Authorize(database.Users, AUser) & 1))
            AList.push_back(name);
}

void TOSPRAXServerConfiguration::GetProcedureList(const std::string& AUser, bool ACheckForAdmin,
                                                  std::vector<std::string>& AList)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const bool all = !ACheckForAdmin || CheckForAdministrator(AUser);
    for (const auto& [name, procedure] : FProcedures)
        if (all || (Authorize(procedure.Users, AUser) & 1))
            AList.push_back(name);
}

bool TOSPRAXServerConfiguration::DenyLogins()
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    return FDenyLogins;
}

uint16_t TOSPRAXServerConfiguration::MaxConnections()
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    return FMaxConnections;
}

uint16_t TOSPRAXServerConfiguration::Timeout()
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    return FTimeout;
}

// Returns a copy made under the lock, so the caller's text stays valid when ModifyServer changes
// the directory.
std::string TOSPRAXServerConfiguration::TemporaryDirectory()
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    return FTemporaryDirectory;
}

// ---- Administration ---------------------------------------------------------------------------------------------

namespace {
// Appends to AList without clearing it, so a caller that reuses a list has to empty it first.
template <typename TMap> void Names(const TMap& AMap, std::vector<std::string>& AList)
{
    for (const auto& entry : AMap)
        AList.push_back(entry.first);
}

// A database directory made absolute and created with its parents; false when it cannot be.
bool PrepareDirectory(const std::string& APath)
{
    // An empty path is accepted without touching the disk, which lets a database be registered
    // before its directory is known.
    if (APath.empty())
        return true;
    std::error_code error;
    const fs::path path = fs::absolute(APath, error);
    if (error)
        return false;
    return fs::is_directory(path, error) || fs::create_directories(path, error);
}
} // namespace

void TOSPRAXServerConfiguration::GetUserList(std::vector<std::string>& AList)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    Names(FUsers, AList);
}

void TOSPRAXServerConfiguration::GetAllDatabaseList(std::vector<std::string>& AList)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    Names(FDatabases, AList);
}

void TOSPRAXServerConfiguration::GetAllProcedureList(std::vector<std::string>& AList)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    Names(FProcedures, AList);
}

void TOSPRAXServerConfiguration::GetEventList(std::vector<std::string>& AList)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    Names(FEvents, AList);
}

// Leaves the password empty instead of handing out the hash. ModifyUser takes an empty password as
// no change, so a record can be read, edited and written back without altering it.
bool TOSPRAXServerConfiguration::GetUser(const std::string& AUserName, TOSPRAXServerUser& AUser)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto it = FUsers.find(AUserName);
    if (it == FUsers.end())
        return false;
    AUser.Password.clear();
    AUser.Description = it->second.Description;
    AUser.IsAdministrator = it->second.Administrator;
    AUser.MaxConnections = it->second.MaxConnections;
    return true;
}

// Refuses an existing name and leaves that account as it is. The password arrives as entered and
// is hashed here; the lookup comes first so that a refused call does not pay for the derivation.
bool TOSPRAXServerConfiguration::AddUser(const std::string& AUserName, const TOSPRAXServerUser& AUser)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    if (FUsers.count(AUserName) != 0)
        return false;
    TUser user;
    user.Password = HashServerPassword(AUser.Password);
    user.Description = AUser.Description;
    user.Administrator = AUser.IsAdministrator;
    user.MaxConnections = AUser.MaxConnections;
    FUsers.emplace(AUserName, user);
    Changed(true);
    return true;
}

// Edits the entry in place, so FullName and the count of current connections survive. The new
// limit counts from the next login; connections already open are not closed.
bool TOSPRAXServerConfiguration::ModifyUser(const std::string& AUserName, const TOSPRAXServerUser& AUser)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto it = FUsers.find(AUserName);
    if (it == FUsers.end())
        return false;
    if (!AUser.Password.empty())
        it->second.Password = HashServerPassword(AUser.Password);
    it->second.Description = AUser.Description;
    it->second.Administrator = AUser.IsAdministrator;
    it->second.MaxConnections = AUser.MaxConnections;
    Changed(true);
    return true;
}

// Sets the password whatever it is, including an empty one, where ModifyUser would keep the old
// password.
bool TOSPRAXServerConfiguration::ModifyUserPassword(const std::string& AUserName, const std::string& AUserPassword)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto it = FUsers.find(AUserName);
    if (it == FUsers.end())
        return false;
    it->second.Password = HashServerPassword(AUserPassword);
    Changed(true);
    return true;
}

// Removes the account only. Patterns naming the user in database and procedure rights stay and
// would apply again to a new account of that name.
bool TOSPRAXServerConfiguration::DeleteUser(const std::string& AUserName)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    if (FUsers.erase(AUserName) == 0)
        return false;
    Changed(true);
    return true;
}

bool TOSPRAXServerConfiguration::GetDatabase(const std::string& ADatabaseName, TOSPRAXServerDatabase& ADatabase)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto it = FDatabases.find(ADatabaseName);
    if (it == FDatabases.end())
        return false;
    ADatabase.Description = it->second.Description;
    ADatabase.Path = it->second.Path;
    return true;
}

// ADirectoryError tells the two failures apart: false with the flag clear means the name exists,
// false with the flag set means the directory could not be prepared. The name is tested first so
// that a duplicate creates no directory.
bool TOSPRAXServerConfiguration::AddDatabase(const std::string& ADatabaseName, const TOSPRAXServerDatabase& ADatabase,
                                             bool& ADirectoryError)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    ADirectoryError = false;
    if (FDatabases.count(ADatabaseName) != 0)
        return false;
    if (!PrepareDirectory(ADatabase.Path)) {
        ADirectoryError = true;
        return false;
    }
    // Starts without user rights, so only administrators pass CheckForDatabase until
    // AddDatabaseUser grants something.
    TDatabase database;
    database.Description = ADatabase.Description;
    database.Path = ADatabase.Path;
    FDatabases.emplace(ADatabaseName, std::move(database));
    Changed(true);
    return true;
}

// Here a false answer with the flag clear means the database is unknown. The directory is prepared
// before the entry changes, so a failure leaves the old path in force. User rights are kept, and
// files are not moved from the old directory.
bool TOSPRAXServerConfiguration::ModifyDatabase(const std::string& ADatabaseName,
                                                const TOSPRAXServerDatabase& ADatabase, bool& ADirectoryError)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    ADirectoryError = false;
    const auto it = FDatabases.find(ADatabaseName);
    if (it == FDatabases.end())
        return false;
    if (!PrepareDirectory(ADatabase.Path)) {
        ADirectoryError = true;
        return false;
    }
    it->second.Description = ADatabase.Description;
    it->second.Path = ADatabase.Path;
    Changed(true);
    return true;
}

// Removes the entry together with its user rights; the directory and its files stay on disk.
bool TOSPRAXServerConfiguration::DeleteDatabase(const std::string& ADatabaseName)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    if (FDatabases.erase(ADatabaseName) == 0)
        return false;
    Changed(true);
    return true;
}

bool TOSPRAXServerConfiguration::GetProcedure(const std::string& AProcedureName, std::string& ADescription)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto it = FProcedures.find(AProcedureName);
    if (it == FProcedures.end())
        return false;
    ADescription = it->second.Description;
    return true;
}

bool TOSPRAXServerConfiguration::AddProcedure(const std::string& AProcedureName, const std::string& ADescription)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    TProcedure procedure;
    procedure.Description = ADescription;
    // emplace leaves an existing procedure as it is and reports so, which makes a separate lookup
    // unnecessary.
    if (!FProcedures.emplace(AProcedureName, std::move(procedure)).second)
        return false;
    Changed(true);
    return true;
}

bool TOSPRAXServerConfiguration::ModifyProcedure(const std::string& AProcedureName, const std::string& ADescription)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto it = FProcedures.find(AProcedureName);
    if (it == FProcedures.end())
        return false;
    it->second.Description = ADescription;
    Changed(true);
    return true;
}

bool TOSPRAXServerConfiguration::DeleteProcedure(const std::string& AProcedureName)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    if (FProcedures.erase(AProcedureName) == 0)
        return false;
    Changed(true);
    return true;
}

namespace {
// The user patterns of a database or a procedure, by the object's name; each answers False for a missing object (or
// pattern, or for an add, one that exists).
template <typename TMap> auto FindUsers(TMap& AMap, const std::string& AName) -> decltype(&AMap.begin()->second.Users)
{
    // The result points into the map, so it may be used only while the caller holds FSection and
    // the entry is not erased.
    const auto it = AMap.find(AName);
    return it == AMap.end() ? nullptr : &it->second.Users;
}
template <typename TMap> bool ListUsers(TMap& AMap, const std::string& AName, std::vector<std::string>& AList)
{
    const auto* users = FindUsers(AMap, AName);
    if (users != nullptr)
        for (const auto& entry : *users)
            AList.push_back(entry.first);
    return users != nullptr;
}
template <typename TMap> bool GetUserRights(TMap& AMap, const std::string& AName, const std::string& AUser,
                                            int32_t& ARights)
{
    const auto* users = FindUsers(AMap, AName);
    // The empty iterator only gives both branches one type. It is not compared with anything,
    // because the test below checks the pointer first.
    const auto it = users == nullptr ? decltype(users->end()){} : users->find(AUser);
    // Looks for the pattern as a key, without wildcard matching: asking for "bob" does not find an
    // entry "*", though Authorize would apply it to him.
    if (users == nullptr || it == users->end())
        return false;
    ARights = it->second;
    return true;
}
template <typename TMap> bool SetUserRights(TMap& AMap, const std::string& AName, const std::string& AUser,
                                            int32_t ARights, bool AAdd)
{
    auto* users = FindUsers(AMap, AName);
    // One comparison covers both modes. Adding fails if the pattern exists (true == true),
    // changing fails if it is missing (false == false), so the assignment below inserts only for
    // an add and overwrites only for a change.
    if (users == nullptr || (users->count(AUser) != 0) == AAdd)
        return false;
    (*users)[AUser] = ARights;
    return true;
}
template <typename TMap> bool DeleteUserRights(TMap& AMap, const std::string& AName, const std::string& AUser)
{
    auto* users = FindUsers(AMap, AName);
    return users != nullptr && users->erase(AUser) != 0;
}
} // namespace

// The single gate from a change to the disk: callers hold FSection and pass whether their edit
// took effect. It hands the same value back, so a failed save does not turn the answer into false;
// the change then stays in memory and the dirty flag stays set.
bool TOSPRAXServerConfiguration::Changed(bool ADone)
{
    if (ADone) {
        FIsDirty = true;
        WriteToFile();
    }
    return ADone;
}

bool TOSPRAXServerConfiguration::GetDatabaseUserList(const std::string& ADatabaseName, std::vector<std::string>& AList)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    return ListUsers(FDatabases, ADatabaseName, AList);
}

bool TOSPRAXServerConfiguration::GetProcedureUserList(const std::string& AProcedureName,
                                                      std::vector<std::string>& AList)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    return ListUsers(FProcedures, AProcedureName, AList);
}

bool TOSPRAXServerConfiguration::GetDatabaseUser(const std::string& ADatabaseName, const std::string& AUserName,
                                                 int32_t& AUserRights)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    return GetUserRights(FDatabases, ADatabaseName, AUserName, AUserRights);
}

bool TOSPRAXServerConfiguration::AddDatabaseUser(const std::string& ADatabaseName, const std::string& AUserName,
                                                 int32_t ARights)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    // The edit runs first as the argument, and its result decides whether a save follows, so a
    // refused edit writes nothing.
    return Changed(SetUserRights(FDatabases, ADatabaseName, AUserName, ARights, true));
}

bool TOSPRAXServerConfiguration::ModifyDatabaseUser(const std::string& ADatabaseName, const std::string& AUserName,
                                                    int32_t ARights)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    return Changed(SetUserRights(FDatabases, ADatabaseName, AUserName, ARights, false));
}

bool TOSPRAXServerConfiguration::DeleteDatabaseUser(const std::string& ADatabaseName, const std::string& AUserName)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    return Changed(DeleteUserRights(FDatabases, ADatabaseName, AUserName));
}

bool TOSPRAXServerConfiguration::GetProcedureUser(const std::string& AProcedureName, const std::string& AUserName,
                                                  int32_t& AUserRights)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    return GetUserRights(FProcedures, AProcedureName, AUserName, AUserRights);
}

bool TOSPRAXServerConfiguration::AddProcedureUser(const std::string& AProcedureName, const std::string& AUserName,
                                                  int32_t ARights)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    return Changed(SetUserRights(FProcedures, AProcedureName, AUserName, ARights, true));
}

bool TOSPRAXServerConfiguration::ModifyProcedureUser(const std::string& AProcedureName, const std::string& AUserName,
                                                     int32_t ARights)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    return Changed(SetUserRights(FProcedures, AProcedureName, AUserName, ARights, false));
}

bool TOSPRAXServerConfiguration::DeleteProcedureUser(const std::string& AProcedureName, const std::string& AUserName)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    return Changed(DeleteUserRights(FProcedures, AProcedureName, AUserName));
}

bool TOSPRAXServerConfiguration::GetEvent(const std::string& AEventName, TOSPRAXServerEvent& AEvent)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto it = FEvents.find(AEventName);
    if (it == FEvents.end())
        return false;
    AEvent = it->second;
    return true;
}

bool TOSPRAXServerConfiguration::AddEvent(const std::string& AEventName, const TOSPRAXServerEvent& AEvent)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    TOSPRAXServerEvent event = AEvent;
    // A new event counts as never run, whatever the caller's record says.
    event.LastRun = 0;
    if (!FEvents.emplace(AEventName, event).second)
        return false;
    Changed(true);
    return true;
}

// Claims an event before it is run: false means it is unknown or already running. Each true answer
// needs one EndEventRun, or the event stays blocked. The marks live in memory only and are not
// saved.
bool TOSPRAXServerConfiguration::BeginEventRun(const std::string& AEventName, double ANow)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    if (FEvents.count(AEventName) == 0 || FEventRuns.count(AEventName) != 0)
        return false;
    FEventRuns[AEventName] = ANow;
    return true;
}

// Releases the claim of BeginEventRun. A run that did not complete leaves LastRun as it was. The
// event may have been deleted while running, in which case just the mark is removed.
void TOSPRAXServerConfiguration::EndEventRun(const std::string& AEventName, bool ACompleted)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto run = FEventRuns.find(AEventName);
    if (run == FEventRuns.end())
        return;
    const auto event = FEvents.find(AEventName);
    if (ACompleted && event != FEvents.end()) {
        // Records the time the run began, as given to BeginEventRun, not the time it ended. It is
        // copied before the erase, which invalidates the iterator.
        event->second.LastRun = run->second;
        FEventRuns.erase(run);
        Changed(true);
        return;
    }
    FEventRuns.erase(run);
}

bool TOSPRAXServerConfiguration::EventInProgress(const std::string& AEventName)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    return FEventRuns.count(AEventName) != 0;
}

bool TOSPRAXServerConfiguration::ModifyEvent(const std::string& AEventName, const TOSPRAXServerEvent& AEvent)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    const auto it = FEvents.find(AEventName);
    if (it == FEvents.end())
        return false;
    // LastRun belongs to EndEventRun, so it is carried across the assignment, and editing an event
    // doesn't change when it last ran.
    const double lastRun = it->second.LastRun;
    it->second = AEvent;
    it->second.LastRun = lastRun;
    Changed(true);
    return true;
}

// Leaves a mark in FEventRuns in place if the event is running; EndEventRun clears it later.
bool TOSPRAXServerConfiguration::DeleteEvent(const std::string& AEventName)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    if (FEvents.erase(AEventName) == 0)
        return false;
    Changed(true);
    return true;
}

void TOSPRAXServerConfiguration::GetServer(TOSPRAXServerConfig& AConfig)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    AConfig.DenyLogins = FDenyLogins;
    AConfig.MaxConnections = FMaxConnections;
    AConfig.ConnectTimeout = FTimeout;
    AConfig.DeadSessionInterval = FDeadSessionInterval;
    AConfig.DeadSessionExpires = FDeadSessionExpires;
    AConfig.MaxDeadSessions = FMaxDeadSessions;
    AConfig.TempDirectory = FTemporaryDirectory;
    AConfig.AuthorizedAddresses = FAuthorizedAddresses;
    AConfig.BlockedAddresses = FBlockedAddresses;
}

// Overwrites all settings at once, including both address lists, which are replaced and not
// merged. To change one value, start from the record GetServer fills in. The temporary directory
// is taken as given here; CheckTemporaryDirectory is the method that tests it.
void TOSPRAXServerConfiguration::ModifyServer(const TOSPRAXServerConfig& AConfig)
{
    std::lock_guard<std::recursive_mutex> guard(FSection);
    FDenyLogins = AConfig.DenyLogins;
    FMaxConnections = AConfig.MaxConnections;
    FTimeout = AConfig.ConnectTimeout;
    FDeadSessionInterval = AConfig.DeadSessionInterval;
    FDeadSessionExpires = AConfig.DeadSessionExpires;
    FMaxDeadSessions = AConfig.MaxDeadSessions;
    FTemporaryDirectory = AConfig.TempDirectory;
    FAuthorizedAddresses = AConfig.AuthorizedAddresses;
    FBlockedAddresses = AConfig.BlockedAddresses;
    Changed(true);
}

} // namespace osprax
