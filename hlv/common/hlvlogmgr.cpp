// The engine log: events, the ring file, its append and read protocol, and the request-code names.
#include "hlv/common/hlvlogmgr.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "hlv/common/hlverror.h"
#include "hlv/common/hlvstring.h"

namespace hlv {

// ---- Request codes --------------------------------------------------------------------------------------------------

namespace {

// Pairs a request code with its display name. The names are string literals, so the table built
// from this type is a compile-time constant and RequestCodeToName copies a name only when it
// returns one.
struct TRequestCodeName {
    int32_t Code;
    const char16_t* Name;
};

// The entries must stay in ascending order of Code, because RequestCodeToName finds them by binary
// search; a new code placed out of order could make its own lookup or a neighbour's fail. Gaps
// such as 9 or 37 are allowed and come out as "None".
constexpr TRequestCodeName RequestCodeNames[] = {
    {0, u"None"},
    {1, u"Open Session"},
    {2, u"Connect Session"},
    {3, u"Login to Session"},
    {4, u"Logout from Session"},
    {5, u"Reconnect Session"},
    {6, u"Disconnect Session"},
    {7, u"Close Session"},
    {8, u"Set Session Row Locking Parameters"},
    {10, u"Set Information Collate"},
    {20, u"Create Module"},
    {21, u"Alter Module"},
    {22, u"Drop Module"},
    {23, u"Rename Module"},
    {30, u"Create Database"},
    {31, u"Alter Database"},
    {32, u"Drop Database"},
    {33, u"Open Database"},
    {34, u"Close Database"},
    {35, u"Rename Database"},
    {36, u"Compare Database"},
    {38, u"Open Store"},
    {39, u"Close Store"},
    {40, u"Start Transaction"},
    {41, u"Commit Transaction"},
    {42, u"Rollback Transaction"},
    {50, u"Set Migrator"},
    {51, u"Backup Database"},
    {52, u"Set Backups Store"},
    {53, u"Restore Database"},
    {54, u"Migrate Database"},
    {55, u"Publish Database"},
    {56, u"Unpublish Database"},
    {57, u"Save Database Updates"},
    {58, u"Set Updates Store"},
    {59, u"Load Database Updates"},
    {60, u"Create User"},
    {61, u"Alter User"},
    {62, u"Drop User"},
    {63, u"Rename User"},
    {70, u"Create Role"},
    {71, u"Alter Role"},
    {72, u"Drop Role"},
    {73, u"Rename Role"},
    {80, u"Grant Privilege(s)"},
    {81, u"Revoke Privilege(s)"},
    {82, u"Grant Role(s)"},
    {83, u"Revoke Role(s)"},
    {90, u"Create Job"},
    {91, u"Alter Job"},
    {92, u"Drop Job"},
    {93, u"Prepare Job"},
    {94, u"Execute Job"},
    {95, u"Rename Job"},
    {96, u"Enable Job"},
    {97, u"Disable Job"},
    {98, u"Reset Job"},
    {100, u"Create Text Filter"},
    {101, u"Alter Text Filter"},
    {102, u"Drop Text Filter"},
    {103, u"Rename Text Filter"},
    {110, u"Create Word Generator"},
    {111, u"Alter Word Generator"},
    {112, u"Drop Word Generator"},
    {113, u"Rename Word Generator"},
    {114, u"Create Migrator"},
    {115, u"Alter Migrator"},
    {116, u"Drop Migrator"},
    {117, u"Rename Migrator"},
    {119, u"Verify Table"},
    {120, u"Create Table"},
    {121, u"Alter Table"},
    {122, u"Drop Table"},
    {123, u"Open Table"},
    {124, u"Repair Table"},
    {125, u"Optimize Table"},
    {126, u"Import Table from File"},
    {127, u"Export Table to File"},
    {128, u"Rename Table"},
    {130, u"Create View"},
    {131, u"Alter View"},
    {132, u"Drop View"},
    {133, u"Open View"},
    {134, u"Rename View"},
    {140, u"Create Index"},
    {141, u"Alter Index"},
    {142, u"Drop Index"},
    {143, u"Rename Index"},
    {150, u"Create Trigger"},
    {151, u"Alter Trigger"},
    {152, u"Drop Trigger"},
    {153, u"Execute Trigger"},
    {154, u"Rename Trigger"},
    {155, u"Enable Trigger"},
    {156, u"Disable Trigger"},
    {160, u"Create Function"},
    {161, u"Alter Function"},
    {162, u"Drop Function"},
    {163, u"Rename Function"},
    {170, u"Create Procedure"},
    {171, u"Alter Procedure"},
    {172, u"Drop Procedure"},
    {173, u"Rename Procedure"},
    {180, u"Refresh Cursor"},
    {181, u"Flush Cursor"},
    {182, u"Copy Cursor"},
    {183, u"Empty Cursor"},
    {184, u"Free Cursor"},
    {190, u"Read BLOB"},
    {191, u"Write BLOB"},
    {200, u"Set Active Index"},
    {210, u"First Row"},
    {211, u"Last Row"},
    {212, u"Next Row"},
    {213, u"Prior Row"},
    {214, u"Set to Sequence #"},
    {215, u"Set to Row #"},
    {216, u"Set to Row Values"},
    {217, u"Set to Row Bookmark"},
    {218, u"Locate Row"},
    {219, u"Find Row by Key"},
    {220, u"Set Range"},
    {221, u"Cancel Range"},
    {222, u"Create Filter"},
    {223, u"Drop Filter"},
    {224, u"Activate Filter"},
    {225, u"Deactivate Filter"},
    {226, u"Set Sequence Range"},
    {227, u"Cancel Sequence Range"},
    {230, u"Lock Row"},
    {231, u"Unlock Row"},
    {232, u"Unlock All Rows"},
    {233, u"Initialize Row"},
    {234, u"Get Current Row"},
    {235, u"Insert Row"},
    {236, u"Update Row"},
    {237, u"Delete Row"},
    {238, u"Cancel Row"},
    {240, u"Load From Stream"},
    {241, u"Save To Stream"},
    {242, u"Start Cached Updates"},
    {243, u"Apply Cached Updates"},
    {244, u"Cancel Cached Updates"},
    {245, u"Import From File"},
    {246, u"Export To File"},
    {247, u"Apply Cached Updates Once"},
    {250, u"Prepare Statement"},
    {251, u"Execute Statement"},
    {252, u"Free Statement"},
    {253, u"Free Cached Statements"},
    {260, u"Prepare Procedure"},
    {261, u"Execute Procedure"},
    {262, u"Free Procedure"},
    {263, u"Free Cached Procedures"},
    {270, u"Enable Defaults"},
    {271, u"Disable Defaults"},
    {272, u"Enable Generated"},
    {273, u"Disable Generated"},
    {300, u"Get Server Name"},
    {301, u"Get Server Description"},
    {303, u"Get Server Date/Time"},
    {304, u"Get Server UTC Date/Time"},
    {305, u"Start Server"},
    {306, u"Stop Server"},
    {307, u"Check for Dead Server Sessions"},
    {308, u"Check for Jobs to Run"},
    {360, u"Prepare Script"},
    {361, u"Execute Script"},
    {362, u"Free Script"},
    {363, u"Debug Script"},
    {364, u"Get Script Cursor"},
    {365, u"Set Script Breakpoint"},
    {366, u"Script Breakpoint"},
    {367, u"Remove Script Breakpoint"},
    {368, u"Pause Script"},
    {369, u"Step Over Script"},
    {370, u"Step Into Script"},
    {371, u"Resume Script"},
    {372, u"Stop Script"},
    {373, u"Get Script Variable Names"},
    {374, u"Get Script Variable Data"},
    {400, u"Set Files Store"},
    {401, u"List Store Files"},
    {402, u"Begin Reading File from Store"},
    {403, u"Read File from Store"},
    {404, u"Cancel Reading File from Store"},
    {405, u"End Reading File from Store"},
    {406, u"Begin Writing File to Store"},
    {407, u"Write File to Store"},
    {408, u"Cancel Writing File to Store"},
    {409, u"End Writing File to Store"},
    {410, u"Copy File in Store"},
    {411, u"Rename File in Store"},
    {412, u"Delete File in Store"},
    {413, u"Save File in Store to Stream"},
    {414, u"Save Stream to File in Store"},
    {420, u"Create Store"},
    {421, u"Alter Store"},
    {422, u"Drop Store"},
    {423, u"Rename Store"},
    {500, u"Logged Event"},
    {510, u"Enable Statement Logging"},
    {511, u"Disable Statement Logging"},
    {800, u"Ping Server"},
    {9998, u"Login Callback Response"},
    {9999, u"General Callback Response"},
};

} // namespace

String RequestCodeToName(int32_t ACode)
{
    // These codes never reach the table: 10005 gives "User Function [10005]".
    if (ACode >= 10000)
        return u"User Function [" + IntegerToStr(ACode) + u"]";
    const auto end = std::end(RequestCodeNames);
    // Finds the first entry whose code is not less than ACode. For a code in a gap this is the
    // next higher entry, so 9 stops at 10, and a negative code stops at 0.
    const auto it = std::lower_bound(std::begin(RequestCodeNames), end, ACode,
        [](const TRequestCodeName& AEntry, int32_t AValue) { return AEntry.Code < AValue; });
    // The position alone proves nothing, so the code is compared again; for 9 the entry found is
    // 10, and the answer is "None". The test against the end has to come first, since that
    // position must not be dereferenced.
    return it != end && it->Code == ACode ? String(it->Name) : String(u"None");
}

// ---- Event ----------------------------------------------------------------------------------------------------------

namespace {

// Fixed bytes of a record: three Integers, DateTime and Version (8 each), Build, ThreadID and SessionID, the
// Boolean and seven string counts: 3 x 4 + 8 + 8 + 4 + 4 + 4 + 1 + 7 x 4.
constexpr int32_t RecordFixedBytes = 69;

// Cuts a copy and leaves the argument alone, so saving an event does not shorten the texts it
// holds in memory.
String Capped(const String& AText, size_t ACap) { return AText.size() > ACap ? AText.substr(0, ACap) : AText; }

} // namespace

String THLVLogEvent::CategoryName() const
{
    // The field is a plain integer that Load fills from the file unchecked, so values outside the
    // three categories are possible and fall through to the empty string.
    switch (FCategory) {
    case lcInformation:
        return u"Information";
    case lcWarning:
        return u"Warning";
    case lcError:
        return u"Error";
    }
    return String();
}

// The log manager pointer is not copied: the target stays with its own manager, whose record size
// its Save and Load use.
void THLVLogEvent::Assign(const THLVLogEvent& AFromEvent)
{
    FCategory = AFromEvent.FCategory;
    FFunctionCode = AFromEvent.FFunctionCode;
    FErrorCode = AFromEvent.FErrorCode;
    FDescription = AFromEvent.FDescription;
    FDateTime = AFromEvent.FDateTime;
    FVersion = AFromEvent.FVersion;
    FBuild = AFromEvent.FBuild;
    FProductType = AFromEvent.FProductType;
    FUserName = AFromEvent.FUserName;
    FProcessName = AFromEvent.FProcessName;
    FThreadID = AFromEvent.FThreadID;
    FSessionID = AFromEvent.FSessionID;
    FSessionName = AFromEvent.FSessionName;
    FSessionDescription = AFromEvent.FSessionDescription;
    FAddress = AFromEvent.FAddress;
    FEncrypted = AFromEvent.FEncrypted;
}

// The log manager is left out of the comparison. Texts are compared at full length, without the
// caps Save applies, so an event with a 400-character description does not equal the same event
// read back from the log.
bool THLVLogEvent::Compare(const THLVLogEvent& AEventToCompare) const
{
    const THLVLogEvent& other = AEventToCompare;
    return FCategory == other.FCategory && FFunctionCode == other.FFunctionCode && FErrorCode == other.FErrorCode &&
           SameText(FDescription, other.FDescription) && FDateTime == other.FDateTime &&
           FVersion.Scaled == other.FVersion.Scaled && FBuild == other.FBuild &&
           SameText(FProductType, other.FProductType) && SameText(FUserName, other.FUserName) &&
           SameText(FProcessName, other.FProcessName) && FThreadID == other.FThreadID &&
           FSessionID == other.FSessionID && SameText(FSessionName, other.FSessionName) &&
           SameText(FSessionDescription, other.FSessionDescription) && SameText(FAddress, other.FAddress) &&
           FEncrypted == other.FEncrypted;
}

// Builds the record from capped copies, measures what was really written, and repeats with a
// shorter description until the record fits its slot. The position on entry is taken as the start
// of the slot; FLogManager must be set, as it gives the slot size.
void THLVLogEvent::Save(THLVMemoryStream& AStream)
{
    const int32_t recordSize = FLogManager->RecordSize();
    const int64_t start = AStream.Position();
    const String productType = Capped(FProductType, 10);
    const String userName = Capped(FUserName, 30);
    const String processName = Capped(FProcessName, 30);
    const String sessionName = Capped(FSessionName, 30);
    const String sessionDescription = Capped(FSessionDescription, 60);
    const String address = Capped(FAddress, 16);
    String description = Capped(FDescription, 300);
    // With every text at its cap an ANSI record needs 545 bytes of its 512: the description gives way.
    const int32_t charSize = AStream.CharacterSet() == 0 ? 1 : 2;
    const int64_t others = static_cast<int64_t>(productType.size() + userName.size() + processName.size() +
                                                sessionName.size() + sessionDescription.size() + address.size());
    // Room is counted in characters. With the other texts at their caps (176 characters), ANSI
    // leaves (512 - 69) / 1 - 176 = 267 for the description, while Unicode leaves (1024 - 69) / 2
    // - 176 = 301, so there the full 300 fit.
    const int64_t room = (recordSize - RecordFixedBytes) / charSize - others;
    // The lower bound of 0 matters because a negative room cast to size_t would become a huge
    // length.
    if (static_cast<int64_t>(description.size()) > room)
        description.resize(static_cast<size_t>(std::max<int64_t>(room, 0)));
    for (;;) {
        // Each pass starts again at the slot's first byte, so a shortened attempt overwrites the
        // one before it.
        AStream.SetMemoryPosition(start);
        // The order and types of these writes are the file format. Load reads the same sequence,
        // and other processes share the file, so a change here must be matched there and makes
        // existing logs unreadable.
        AStream.WriteInteger(FCategory);
        AStream.WriteInteger(FFunctionCode);
        AStream.WriteInteger(FErrorCode);
        AStream.WriteString(description);
        AStream.WriteLargeInt(FDateTime);
        AStream.WriteCurrency(FVersion);
        AStream.WriteInteger(FBuild);
        AStream.WriteString(productType);
        AStream.WriteString(userName);
        AStream.WriteString(processName);
        AStream.WriteInteger(FThreadID);
        AStream.WriteInteger(FSessionID);
        AStream.WriteString(sessionName);
        AStream.WriteString(sessionDescription);
        AStream.WriteString(address);
        AStream.WriteBoolean(FEncrypted);
        const int64_t used = AStream.Position() - start;
        // A text whose characters take more room in the code page than counted (none in the engine's code pages)
        // shortens the description once more.
        if (used <= recordSize || description.empty())
            break;
        // The excess bytes are rounded up to whole characters: 5 bytes too many at 2 bytes each
        // remove (5 + 1) / 2 = 3. At least one character goes in each pass, so the loop ends at
        // the latest when the description is empty.
        description.resize(static_cast<size_t>(std::max<int64_t>(
            static_cast<int64_t>(description.size()) - (used - recordSize + charSize - 1) / charSize, 0)));
    }
    const int64_t end = start + recordSize;
    // Only grows the stream, so a stream that already holds later slots is not cut.
    if (AStream.Size() < end)
        AStream.SetSize(end);
    // The log manager reuses one write stream for all its events, so without this a short event
    // would carry the tail of an earlier, longer one into the file.
    if (end > AStream.Position())
        AStream.Clear(static_cast<int32_t>(end - AStream.Position()));
    AStream.SetPosition(end);
}

// Reads the fields in the order Save writes them. The stream must use the character set the record
// was written with, since that decides the size of each text; the manager creates both its streams
// with the same one.
void THLVLogEvent::Load(THLVMemoryStream& AStream)
{
    const int64_t start = AStream.Position();
    FCategory = AStream.ReadInteger();
    FFunctionCode = AStream.ReadInteger();
    FErrorCode = AStream.ReadInteger();
    AStream.ReadString(FDescription);
    FDateTime = AStream.ReadLargeInt();
    FVersion = AStream.ReadCurrency();
    FBuild = AStream.ReadInteger();
    AStream.ReadString(FProductType);
    AStream.ReadString(FUserName);
    AStream.ReadString(FProcessName);
    FThreadID = AStream.ReadInteger();
    FSessionID = AStream.ReadInteger();
    AStream.ReadString(FSessionName);
    AStream.ReadString(FSessionDescription);
    AStream.ReadString(FAddress);
    FEncrypted = AStream.ReadBoolean();
    // The texts vary in length, so reading stops somewhere inside the slot; the next record is
    // found from the slot size, not from where the last field ended.
    AStream.SetPosition(start + FLogManager->RecordSize());
}

// ---- Log manager ----------------------------------------------------------------------------------------------------

namespace {

// Reduces the configuration's character set to two cases: 0 stays 0, and every other value becomes
// 1. Record size and stream character set both derive from this result and so agree with each
// other.
int32_t LogCharacterSet(THLVLockManager* ALockManager)
{
    return ALockManager->ConfigObject()->GetConfigCharacterSet() == 0 ? 0 : 1;
}

} // namespace

// Members are initialised in the order of their declaration, and FRecordSize comes before
// FCharacterSet. That is why the character set is worked out again for the record size instead of
// being read from the member, which has no value yet at that point. The streams are declared later
// and can use it.
THLVLogManager::THLVLogManager(THLVLog* ALogToManage, THLVLockManager* ALockManagerToUse,
                               THLVFileManager* AFileManagerToUse)
    : FRecordSize(LogCharacterSet(ALockManagerToUse) == 0 ? 512 : 1024),
      FCharacterSet(LogCharacterSet(ALockManagerToUse)),
      FLog(ALogToManage),
      FLockManager(ALockManagerToUse),
      FFileManager(AFileManagerToUse),
      FReadStream(FCharacterSet),
      FWriteStream(FCharacterSet)
{
    // Rounds down to whole records: 63 x 512 = 32,256 bytes for ANSI, 31 x 1,024 = 31,744 for
    // Unicode. ReadBlock asks for no more than this at once.
    FReadStream.SetCapacity((ReadBufferSize - FRecordSize) / FRecordSize * FRecordSize);
    // Holds exactly one record, the amount LogEvent writes to the file in a single call.
    FWriteStream.SetSize(FRecordSize);
}

// During destruction a virtual call reaches only this class's CloseLogFile. A derived class that
// overrides it has to call Close in its own destructor.
THLVLogManager::~THLVLogManager() { Close(); }

// The header, append and block-reading methods reach the file through here, so using them before
// Open or after Close raises an error instead of following a null pointer. The reference is valid
// only until the file is closed.
THLVFileStream& THLVLogManager::Stream()
{
    if (!FFileStream)
        RaiseError(HLV_ERROR_NOT_OPEN, HLV_MSG_NOT_OPEN, {FLog->GetTypeName(), FLog->GetName(), u"engine log"});
    return *FFileStream;
}

// Declared as not returning, so an override must also end by throwing; LogEvent relies on this to
// stop before it touches the file.
void THLVLogManager::RaiseReadOnlyError()
{
    RaiseError(HLV_ERROR_UPDATE, HLV_MSG_UPDATE, {FLog->GetTypeName(), FLog->GetName(), u"The file is read-only"});
}

void THLVLogManager::OpenLogFile()
{
    const String name = GetFullFileName();
    // Sessions of other processes open the same log: the check and the creation happen under the log's transaction
    // lock, so a log that another session has just created and begun to append to is opened, never truncated.
    THLVObjectLockGuard transaction(*FLockManager, FLog, ltTransaction);
    if (FFileManager->FileExists(name)) {
        FFileStream = FFileManager->OpenFile(name, 0);
        // A file that could only be opened for reading marks the log object itself, so LogEvent
        // refuses an append before it takes locks or writes.
        if (!FLog->ReadOnly() && FileOptionIncluded(FFileStream->Options(), foReadOnly))
            FLog->SetReadOnly(true);
    } else {
        // The new file stays empty, without a header, until the first append; ReadHeader treats
        // that state as next event number 1.
        FFileStream = FFileManager->CreateFile(name, 0);
    }
}

void THLVLogManager::CloseLogFile() { FFileStream.reset(); }

void THLVLogManager::Open()
{
    if (FOpened)
        return;
    OpenLogFile();
    // Set only after the file is open: if OpenLogFile raises, the manager still counts as closed
    // and Open can be tried again.
    FOpened = true;
}

void THLVLogManager::Close()
{
    if (!FOpened)
        return;
    // Cleared before the file is closed, so a repeated Close, such as the one from the destructor,
    // does nothing.
    FOpened = false;
    CloseLogFile();
}

void THLVLogManager::Drop()
{
    // The manager's own stream is let go before the delete. Close does nothing on a log that is
    // not open, so Drop works in both states.
    Close();
    FFileManager->DeleteFile(GetFullFileName());
}

// Returns a number from 1 to one past the last whole record, whatever the header holds, so that
// callers can compute a slot position from it. It changes no member; the callers decide whether to
// adopt the result.
int32_t THLVLogManager::ReadHeader()
{
    THLVFileStream& stream = Stream();
    const int64_t size = stream.Size();
    if (size < 4)
        return 1;
    int32_t next = 0;
    stream.SetPosition(0);
    if (stream.Read(&next, 4) != 4)
        FFileManager->RaiseError(u"Cannot read the header of the file " + stream.FileName());
    // A number outside the file points at the slot after its last whole record.
    const int64_t records = (size - 4) / FRecordSize;
    // A file of 5,124 bytes with 512-byte records holds (5124 - 4) / 512 = 10 of them. A header of
    // 11 is then accepted, as the slot just after the last, while 0 or 12 is replaced by 11.
    if (next < 1 || next - 1 > records)
        next = static_cast<int32_t>(std::min<int64_t>(records + 1, INT32_MAX));
    return next;
}

// Stores FNextEventNumber as it stands, so LogEvent calls it only after the slot is written and
// the number advanced. Until then the file still names the slot being filled as the next one.
void THLVLogManager::WriteHeader()
{
    THLVFileStream& stream = Stream();
    stream.SetPosition(0);
    if (stream.Write(&FNextEventNumber, 4) != 4)
        FFileManager->RaiseError(u"Cannot write the header of the file " + stream.FileName());
    stream.Flush();
}

void THLVLogManager::LogEvent(THLVLogEvent& ALogEvent)
{
    if (FLog->ReadOnly())
        RaiseReadOnlyError();
    THLVFileStream& stream = Stream();
    // The outermost append holds the transaction lock; an append under way (from an event handler) only writes.
    std::optional<THLVObjectLockGuard> transaction;
    // Nesting is recognised by FUpdating, which is set while an append of this manager runs. The
    // optional stays empty in a nested call, and the later steps use that to tell the two cases
    // apart.
    if (!FUpdating)
        transaction.emplace(*FLockManager, FLog, ltTransaction);
    // Puts the flag back on every way out, exceptions included. A nested append restores true, so
    // the outer one still counts as under way.
    struct TUpdating {
        bool& Flag;
        bool Previous;
        ~TUpdating() { Flag = Previous; }
    } updating{FUpdating, FUpdating};
    FUpdating = true;
    // Other sessions may have appended since, so the outermost call takes the number from the
    // file. A nested call must not: the outer append has advanced the number in memory but not yet
    // written the header, and rereading would give the slot just filled.
    if (transaction)
        FNextEventNumber = ReadHeader();
    FWriteStream.SetPosition(0);
    ALogEvent.Save(FWriteStream);
    // Taken only after the record is built in memory, so readers are kept out just for the file
    // writes.
    THLVObjectLockGuard write(*FLockManager, FLog, ltWrite);
    // Tests where the next slot would end. With the default 16,777,216 bytes and 512-byte records,
    // slot 32,768 would end at 16,777,220, so the last slot used is 32,767. The product is formed
    // in 64 bits to avoid overflow.
    if (static_cast<int64_t>(FNextEventNumber) * FRecordSize + 4 > FMaximumFileSize) {
        // Readers recognise the end of the ring by the end of the file, so nothing may remain
        // behind the newest record. Slots can remain there when the maximum size was lowered while
        // the file was longer; their events are dropped.
        stream.SetSize(static_cast<int64_t>(FNextEventNumber - 1) * FRecordSize + 4);
        FNextEventNumber = 1;
    }
    stream.SetPosition(4 + static_cast<int64_t>(FNextEventNumber - 1) * FRecordSize);
    if (stream.Write(FWriteStream.Memory(), FRecordSize) != FRecordSize)
        FFileManager->RaiseError(u"Cannot write an event to the file " + stream.FileName());
    FNextEventNumber = FNextEventNumber == INT32_MAX ? 1 : FNextEventNumber + 1;
    // Called after the slot is written and the number advanced, but before the header. An append
    // made by the handler therefore takes the following slot, and the outer WriteHeader then
    // stores the number that both have moved.
    if (FLogEventsChanged)
        FLogEventsChanged(FLog);
    WriteHeader();
    // The locks go back in the reverse of the order in which they were taken.
    write.Release();
    if (transaction)
        transaction->Release();
}

bool THLVLogManager::CheckForChanges()
{
    const int32_t next = ReadHeader();
    if (next == FNextEventNumber)
        return false;
    // Adopted before the handler is called, so a handler that asks for NextEventNumber sees the
    // new value.
    FNextEventNumber = next;
    if (FLogEventsChanged)
        FLogEventsChanged(FLog);
    return true;
}

void THLVLogManager::BeginRead()
{
    // Nested readers are only counted. They neither lock nor reread the header, so the number that
    // bounds the reading is not refreshed in the middle of an outer read.
    if (FReadLockCounter > 0) {
        ++FReadLockCounter;
        return;
    }
    // The first reader reads the header also when no lock was needed (a read-only log, or one this session
    // already holds more strongly), so that reading starts from the current slot.
    FReadLocked = FLockManager->LockObject(FLog, ltRead);
    // Counted before the header is read, because CheckForChanges can call the handler; a BeginRead
    // made there is then treated as nested and does not lock again.
    ++FReadLockCounter;
    try {
        CheckForChanges();
    } catch (...) {
        // Undoes the count and the lock, so a BeginRead that raises must not be followed by
        // EndRead.
        --FReadLockCounter;
        if (FReadLocked) {
            FReadLocked = false;
            FLockManager->UnlockObject(FLog, ltRead);
        }
        throw;
    }
}

void THLVLogManager::EndRead()
{
    // An EndRead without a matching BeginRead is ignored and cannot drive the counter below zero.
    if (FReadLockCounter <= 0)
        return;
    // The decrement happens on every call; the lock is released only by the last reader, and only
    // if BeginRead really obtained one.
    if (--FReadLockCounter == 0 && FReadLocked) {
        FReadLocked = false;
        FLockManager->UnlockObject(FLog, ltRead);
    }
}

// Delivers the ring oldest first in two stages: from the next event slot to the end of the file,
// then from slot 1 up to the slot before the next event. With 10 records and next number 4, it
// reads slots 4 to 10, then 1 to 3. If the ring has never wrapped, the first stage finds nothing
// and the second reads everything.
bool THLVLogManager::ReadBlock()
{
    THLVFileStream& stream = Stream();
    const int32_t capacityRecords = (ReadBufferSize - FRecordSize) / FRecordSize;
    for (;;) {
        int32_t wanted = capacityRecords;
        if (!FLoopedOnce) {
            // The previous block was short, which showed the end of the file, so this call moves
            // to slot 1 without another read there.
            if (FWrapPending) {
                FWrapPending = false;
                FLoopedOnce = true;
                FNextEventReadNumber = 1;
                continue;
            }
        } else {
            // The second stage stops before the next event slot; the slots from there on were
            // already delivered in the first stage. In the example above, next number 4 and read
            // number 1 allow 3 records.
            wanted = std::min(capacityRecords, FNextEventNumber - FNextEventReadNumber);
            if (wanted <= 0)
                return false;
        }
        FReadStream.SetSize(static_cast<int64_t>(wanted) * FRecordSize);
        stream.SetPosition(4 + static_cast<int64_t>(FNextEventReadNumber - 1) * FRecordSize);
        // A negative result from the read is treated as nothing read, and the division below drops
        // an incomplete record at the end of the file.
        const int64_t got = std::max<int64_t>(stream.Read(FReadStream.Memory(), FReadStream.Size()), 0);
        const int32_t records = static_cast<int32_t>(got / FRecordSize);
        if (!FLoopedOnce) {
            // Also reached when the last block ended exactly at the end of the file: it was full,
            // so no wrap was noted, and only this empty read shows that the first stage is over.
            if (records == 0) {
                // The end of the file: the rest of the ring lies from slot 1 up to the newest record.
                FLoopedOnce = true;
                FNextEventReadNumber = 1;
                continue;
            }
            // The records before the end are delivered first; the ring wraps at the next block.
            if (records < wanted)
                FWrapPending = true;
        } else if (records == 0) {
            // The file holds fewer records than the next number implies; reading ends here instead
            // of asking for the same slot for ever.
            return false;
        }
        FNextEventReadNumber += records;
        FBlockRecords = records;
        FBlockIndex = 0;
        return true;
    }
}

// The caller makes sure that FBlockIndex is below FBlockRecords. The position is computed from the
// index, so each record is found without relying on where the last load stopped.
void THLVLogManager::LoadCurrent(THLVLogEvent& ALogEvent)
{
    FReadStream.SetPosition(static_cast<int64_t>(FBlockIndex) * FRecordSize);
    ALogEvent.Load(FReadStream);
    ++FBlockIndex;
}

// Starts from the next event number held in memory, so it belongs between BeginRead and EndRead,
// which refresh that number and keep it steady. In an empty log both stages find nothing and the
// result is false.
bool THLVLogManager::First(THLVLogEvent& ALogEvent)
{
    FNextEventReadNumber = FNextEventNumber;
    FLoopedOnce = false;
    FWrapPending = false;
    FBlockRecords = 0;
    FBlockIndex = 0;
    if (!ReadBlock())
        return false;
    LoadCurrent(ALogEvent);
    return true;
}

bool THLVLogManager::Next(THLVLogEvent& ALogEvent)
{
    // A new block is read only when the current one is used up. After the last event the index
    // stays at the end of the block, so further calls ask ReadBlock again and get false while the
    // next event number is unchanged.
    if (FBlockIndex >= FBlockRecords && !ReadBlock())
        return false;
    LoadCurrent(ALogEvent);
    return true;
}

} // namespace hlv
