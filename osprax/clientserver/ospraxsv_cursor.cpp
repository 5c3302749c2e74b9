// The main listener's cursor and record requests: a server cursor of the session mirrors the client's cursor. After
// most requests the reply carries the cursor information block, from which the client cursor updates itself.
// Counts and sizes sent by a client are checked before anything is allocated for them (15002); writes check the
// database right of their kind (11288) before the cursor is touched.
#include "osprax/clientserver/ospraxsv_requests.h"

namespace osprax {

// Picks the cursor call by request code. Each case unpacks its values in the order the client sent
// them, and has taken the last one before a reply is begun, because request and reply share
// FCodec. Keep that order when adding a value: reading one too few or too many shifts all that
// follow. A handled code returns true; for the rest the answer of HandleTable is passed on.
bool TCursorRequests::Handle(uint16_t ACode)
{
    switch (ACode) {
    case REQUEST_CREATECURSOR: {
        const int32_t dbHandle = FCodec.UnpackInt32();
        auto* database = FSession.Engine->DatabaseManagers().FindObjectAs<TOSPRAXDatabaseManager>(dbHandle);
        // The database handle comes from the client and may match nothing, so it is tested before
        // a cursor is built on the result.
        if (database == nullptr)
            Unknown();
        // The session keeps the new cursor under this handle, which the client sends with its
        // later requests. The object lives until the delete in the free branch below.
        const int32_t handle = AddCursor(new TOSPRAXCursor(database));
        FCodec.BeginPack();
        FCodec.PackInt32(handle);
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_OPENCURSOR: {
        TOSPRAXCursor* cursor = Cursor();
        // The right is checked before the table name and the open modes are set, so a refused
        // request leaves the cursor as it was.
        CheckRight(cursor, OSPRAXRight::Read);
        cursor->SetTableName(FCodec.UnpackString());
        cursor->SetExclusive(FCodec.UnpackBool());
        cursor->SetReadOnly(FCodec.UnpackBool());
        cursor->OpenCursor(true);
        FCodec.BeginPack();
        // The use count is read after the open, so 1 means this open is the sole use. With a
        // higher count the description is left out and the reply starts directly with the
        // information block.
        if (cursor->TableManager()->ClientUseCount() == 1)
            PackTableDescription(cursor);
        PackInfo(cursor);
        FCodec.PackByte(cursor->IndexPos());
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_CLOSECURSOR:
    case REQUEST_FREECURSOR: {
        const int32_t handle = FCodec.UnpackInt32();
        TOSPRAXCursor* cursor = Cursor(handle);
        // A close keeps an ordinary cursor in the session under its handle, so that it can be
        // opened again. A temporary cursor is freed even when the client asked for a close.
        if (ACode == REQUEST_CLOSECURSOR && !cursor->Temporary()) {
            cursor->CloseCursor(true);
        } else {
            // The entry leaves the session's map before the object is deleted, so the map does not
            // hold a dangling pointer.
            FSession.Cursors.erase(handle);
            delete cursor;
        }
        ReplyEmpty();
        return true;
    }
    case REQUEST_SETINDEXNAME:
    case REQUEST_SETTOBEGIN:
    case REQUEST_SETTOEND:
    case REQUEST_SETTORECNO:
    case REQUEST_REFRESH:
    case REQUEST_RESETRANGE:
    case REQUEST_LOCKTABLE: {
        // Setting the index, refreshing and resetting the range call VerifyPosition first. Moves
        // to the beginning, the end or a record number name their target outright and do without
        // it, as does the table lock.
        TOSPRAXCursor* cursor = Cursor();
        if (ACode == REQUEST_SETINDEXNAME) {
            VerifyPosition(cursor);
            const std::string name = FCodec.UnpackString();
            // The physical order has no name: a client asks for it with its position after the empty name.
            if (FCodec.Remaining() > 0 && FCodec.UnpackByte() == PhysicalOrderPos)
                cursor->SetIndexPos(PhysicalOrderPos);
            else
                cursor->SetIndexName(name);
        } else if (ACode == REQUEST_SETTOBEGIN) {
            cursor->SetToBegin();
        } else if (ACode == REQUEST_SETTOEND) {
            cursor->SetToEnd();
        } else if (ACode == REQUEST_SETTORECNO) {
            cursor->SetToRecordNumber(FCodec.UnpackInt32());
        } else if (ACode == REQUEST_REFRESH) {
            VerifyPosition(cursor);
            cursor->Refresh();
        } else if (ACode == REQUEST_RESETRANGE) {
            VerifyPosition(cursor);
            cursor->ResetRange();
        } else {
            // This last branch stands for REQUEST_LOCKTABLE. A code added to the labels above
            // without a branch of its own would end up here and lock the table.
            cursor->LockTable();
        }
        ReplyInfo(cursor);
        return true;
    }
    case REQUEST_SETTOCURSOR: {
        TOSPRAXCursor* cursor = Cursor();
        VerifyPosition(cursor);
        // The request names two cursors, first the one to move and then the one to follow, so the
        // two Cursor() calls cannot change places.
        TOSPRAXCursor* source = Cursor();
        // The flag is cleared before VerifyPosition, so that the source is verified as a cursor
        // not in step with the client.
        source->SetServerSynched(false);
        VerifyPosition(source);
        cursor->SetToCursor(source);
        ReplyInfo(cursor);
        return true;
    }
    case REQUEST_GETCURRECORD:
    case REQUEST_CLONECURRECORD: {
        TOSPRAXCursor* cursor = Cursor();
        VerifyPosition(cursor);
        std::vector<uint8_t> record(cursor->RecordSize(), 0);
        uint16_t result;
        if (ACode == REQUEST_GETCURRECORD) {
            // Here the client sends its own record image, which replaces the zeroed buffer; the
            // flag for the call follows it in the request. The clone branch has no such input and
            // starts from zeros.
            record = Record(cursor);
            result = cursor->GetCurrentRecord(record.data(), FCodec.UnpackBool());
        } else {
            result = cursor->CloneCurrentRecord(record.data());
        }
        FCodec.BeginPack();
        // The result goes first and the record follows even when the result is not zero, so the
        // reply has the same layout either way.
        FCodec.PackWord(result);
        PackInfo(cursor);
        FCodec.Pack(record.data(), int32_t(record.size()));
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_GETNEXTRECORD:
    case REQUEST_GETPRIORRECORD: {
        TOSPRAXCursor* cursor = Cursor();
        VerifyPosition(cursor);
        const int32_t count = Count(FCodec.UnpackInt32(), MaxRecordsPerRequest);
        if (count > 1)
            cursor->SetServerSynched(false);
        std::vector<uint8_t> record(cursor->RecordSize(), 0);
        // The reply is begun before the reads so that each record can be packed as it arrives,
        // with one buffer serving all of them.
        FCodec.BeginPack();
        for (int32_t i = 0; i < count; ++i) {
            const uint16_t result =
                ACode == REQUEST_GETNEXTRECORD ? cursor->GetNextRecord(record.data()) : cursor->GetPriorRecord(record.data());
            FCodec.PackWord(result);
            PackInfo(cursor);
            FCodec.Pack(record.data(), int32_t(record.size()));
            // The failed read is packed too, and its result tells the client where the groups end.
            // With a count of 5 and a third read that fails, the reply holds three groups of
            // result, information block and record, the last with a result other than zero.
            if (result != 0)
                break;
        }
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_APPENDRECORD:
    case REQUEST_MODIFYRECORD:
    case REQUEST_DELETERECORD: {
        TOSPRAXCursor* cursor = Cursor();
        // Insert, update and delete each need their own right, tested before the position is
        // verified and the record unpacked.
        CheckRight(cursor, ACode == REQUEST_APPENDRECORD   ? OSPRAXRight::Insert
                           : ACode == REQUEST_MODIFYRECORD ? OSPRAXRight::Update
                                                           : OSPRAXRight::Delete);
        VerifyPosition(cursor);
        std::vector<uint8_t> record = Record(cursor);
        if (ACode == REQUEST_APPENDRECORD) {
            cursor->AppendRecord(record.data(), FCodec.UnpackBool());
        } else if (ACode == REQUEST_MODIFYRECORD) {
            // The first flag goes into a local because C++ does not fix the order in which
            // arguments are evaluated. Two UnpackBool calls in one argument list could swap the
            // flags.
            const bool unlock = FCodec.UnpackBool();
            cursor->ModifyRecord(record.data(), unlock, FCodec.UnpackBool());
        } else {
            cursor->DeleteRecord(record.data(), FCodec.UnpackBool());
        }
        ReplyInfo(cursor);
        return true;
    }
    case REQUEST_CANCELRECORD:
        Cursor()->CancelRecord();
        ReplyEmpty();
        return true;
    case REQUEST_FLUSHBUFFERS: {
        TOSPRAXCursor* cursor = Cursor();
        std::array<bool, 5> flags{};
        // The loop reads the five flags in the order sent, which five UnpackBool calls in the
        // argument list would not guarantee.
        for (bool& flag : flags)
            flag = FCodec.UnpackBool();
        cursor->FlushBuffers(flags[0], flags[1], flags[2], flags[3], flags[4]);
        ReplyEmpty();
        return true;
    }
    case REQUEST_FLUSHOSBUFFERS:
        Cursor()->FlushOSBuffers();
        ReplyEmpty();
        return true;
    case REQUEST_SETTOBOOKMARK: {
        TOSPRAXCursor* cursor = Cursor();
        std::vector<uint8_t> bookmark(TOSPRAXCursor::BookmarkBufferSize, 0);
        // At least 4 bytes are taken, even when the cursor reports a smaller bookmark: a size of 0
        // reads 4 bytes, a size of 12 reads 12. The rest of the buffer stays zero.
        FCodec.Unpack(bookmark.data(), std::max<int32_t>(cursor->GetBookmarkSize(), 4));
        const bool nearSet = FCodec.UnpackBool();
        const bool found = cursor->SetToBookmark(bookmark.data(), nearSet, FCodec.UnpackBool());
        FCodec.BeginPack();
        FCodec.PackBool(found);
        PackInfo(cursor);
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_FIND:
    case REQUEST_LOCATE: {
        TOSPRAXCursor* cursor = Cursor();
        VerifyPosition(cursor);
        std::vector<uint8_t> record(cursor->RecordSize(), 0);
        bool found;
        bool wantRecord;
        if (ACode == REQUEST_FIND) {
            // The buffer has room for the largest key, but KeySize bytes are read into it; the
            // rest stays zero. KeySize must not exceed MaxKeySize.
            std::vector<uint8_t> key(MaxKeySize, 0);
            FCodec.Unpack(key.data(), cursor->KeySize());
            const int32_t fields = Count(FCodec.UnpackInt32(), MaxKeyFields);
            const bool soft = FCodec.UnpackBool();
            const uint16_t partial = FCodec.UnpackWord();
            wantRecord = FCodec.UnpackBool();
            found = cursor->Find(true, key.data(), fields, soft, partial, record.data());
        } else {
            const uint16_t fields = uint16_t(Count(FCodec.UnpackWord(), MaxKeyFields));
            // All 256 bytes are read however many fields are used, so the values after them start
            // at a fixed place. At two bytes a number there is room for 128 fields, which
            // MaxKeyFields must not exceed.
            std::array<uint8_t, 256> numbers{};
            FCodec.Unpack(numbers.data(), int32_t(numbers.size()));
            TOSPRAXKeyFields keyFields{};
            for (uint16_t i = 0; i < fields; ++i) {
                // The numbers arrive low byte first: the bytes 44 and 1 give 44 + 256 = 300.
                keyFields[i] = uint16_t(numbers[2 * i] | (numbers[2 * i + 1] << 8));
                // Field numbers start at 1, so 0 is refused as well as a number above the field
                // count, before Locate gets to use them.
                if (keyFields[i] == 0 || keyFields[i] > cursor->FieldCount())
                    Bad();
            }
            const std::vector<uint8_t> values = Record(cursor);
            const bool caseInsensitive = FCodec.UnpackBool();
            const uint16_t partial = FCodec.UnpackWord();
            wantRecord = FCodec.UnpackBool();
            found = cursor->Locate(fields, keyFields, values.data(), caseInsensitive, partial, record.data());
        }
        FCodec.BeginPack();
        FCodec.PackBool(found);
        PackInfo(cursor);
        // The flag affects the reply alone, as both searches get the record buffer regardless. A
        // wanted record is sent even when nothing was found, so the client has to look at the
        // found flag first.
        if (wantRecord)
            FCodec.Pack(record.data(), int32_t(record.size()));
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_SETRANGE: {
        TOSPRAXCursor* cursor = Cursor();
        VerifyPosition(cursor);
        std::vector<uint8_t> begin(MaxKeySize, 0);
        std::vector<uint8_t> end(MaxKeySize, 0);
        // Each key is followed directly by its number of fields, first for the beginning and then
        // for the end of the range.
        FCodec.Unpack(begin.data(), cursor->KeySize());
        const int32_t beginFields = Count(FCodec.UnpackInt32(), MaxKeyFields);
        FCodec.Unpack(end.data(), cursor->KeySize());
        const int32_t endFields = Count(FCodec.UnpackInt32(), MaxKeyFields);
        cursor->SetRange(true, begin.data(), beginFields, end.data(), endFields);
        ReplyInfo(cursor);
        return true;
    }
    case REQUEST_UNLOCKTABLE:
        Cursor()->UnlockTable();
        ReplyEmpty();
        return true;
    case REQUEST_UNLOCKRECORD: {
        TOSPRAXCursor* cursor = Cursor();
        VerifyPosition(cursor);
        cursor->UnlockRecord(FCodec.UnpackInt32());
        ReplyEmpty();
        return true;
    }
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE: {
        TOSPRAXCursor* cursor = Cursor();
        const int32_t semaphore = FCodec.UnpackInt32();
        const bool done =
            ACode == REQUEST_LOCKSEMAPHORE ? cursor->LockSemaphore(semaphore) : cursor->UnlockSemaphore(semaphore);
        FCodec.BeginPack();
        FCodec.PackBool(done);
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_GETDATAHEADER: {
        TOSPRAXCursor* cursor = Cursor();
        cursor->SetTableName(FCodec.UnpackString());
        TOSPRAXDataHeader header;
        std::string password;
        cursor->GetDataHeader(header, password);
        // The password only to a reader (and GetDataHeader answers it only when the session holds it).
        if ((cursor->DatabaseManager()->ServerRights() & (1 << OSPRAXRight::Read)) == 0)
            password.clear();
        // ToBytes gets no size, so the image must have room for the whole header. It is zeroed
        // first, and the reply carries all 512 bytes.
        std::array<uint8_t, 512> image{};
        header.ToBytes(image.data());
        FCodec.BeginPack();
        FCodec.Pack(image.data(), int32_t(image.size()));
        FCodec.PackString(password);
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_READNEXTRECORDBLOCK:
    case REQUEST_READPRIORRECORDBLOCK:
    case REQUEST_READFIRSTRECORDBLOCK:
    case REQUEST_READLASTRECORDBLOCK:
    case REQUEST_READABSOLUTERECORDBLOCK:
    case REQUEST_READBOOKMARKRECORDBLOCK: {
        TOSPRAXCursor* cursor = Cursor();
        int32_t offset = 0;
        std::vector<uint8_t> bookmark(TOSPRAXCursor::BookmarkBufferSize, 0);
        bool resetPosition = false;
        // The optional values come before the count: an absolute read sends an offset, a bookmark
        // read an offset, a bookmark and a flag. The other four kinds start with the count.
        if (ACode == REQUEST_READABSOLUTERECORDBLOCK || ACode == REQUEST_READBOOKMARKRECORDBLOCK)
            offset = FCodec.UnpackInt32();
        if (ACode == REQUEST_READBOOKMARKRECORDBLOCK) {
            FCodec.Unpack(bookmark.data(), std::max<int32_t>(cursor->GetBookmarkSize(), 4));
            resetPosition = FCodec.UnpackBool();
        }
        int32_t count = Count(FCodec.UnpackInt32(), MaxRecordsPerRequest);
        std::vector<uint8_t> records;
        std::vector<uint8_t> bookmarks;
        // The buffers are prepared for the count asked for, before the read that fills them.
        BlockBuffers(cursor, count, records, bookmarks);
        uint16_t result = 0;
        switch (ACode) {
        case REQUEST_READNEXTRECORDBLOCK:
            result = cursor->ReadNextRecordBlock(count, records.data(), bookmarks.data());
            break;
        case REQUEST_READPRIORRECORDBLOCK:
            result = cursor->ReadPriorRecordBlock(count, records.data(), bookmarks.data());
            break;
        case REQUEST_READFIRSTRECORDBLOCK:
            result = cursor->ReadFirstRecordBlock(count, records.data(), bookmarks.data());
            break;
        case REQUEST_READLASTRECORDBLOCK:
            result = cursor->ReadLastRecordBlock(count, records.data(), bookmarks.data());
            break;
        case REQUEST_READABSOLUTERECORDBLOCK:
            result = cursor->ReadAbsoluteRecordBlock(offset, count, records.data(), bookmarks.data());
            break;
        // The default is the bookmark read, the one code of this group without a label here. A new
        // block code needs its own label or it would be read by bookmark.
        default:
            result = cursor->ReadBookmarkRecordBlock(offset, bookmark.data(), resetPosition, count, records.data(),
                                                     bookmarks.data());
            break;
        }
        FCodec.BeginPack();
        FCodec.PackWord(result);
        PackInfo(cursor);
        // The count is packed as it stands after the read, and it sets the length of both blocks.
        // If it stands at 3 with records of 100 bytes, 300 bytes of records are sent, whatever the
        // size of the buffers.
        FCodec.PackInt32(count);
        FCodec.Pack(records.data(), count * cursor->RecordSize());
        FCodec.Pack(bookmarks.data(), count * cursor->GetBookmarkSize());
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_REFRESHRECORDBLOCK: {
        TOSPRAXCursor* cursor = Cursor();
        const int32_t count = Count(FCodec.UnpackInt32(), MaxRecordsPerRequest);
        std::vector<uint8_t> records;
        std::vector<uint8_t> bookmarks;
        UnpackBlock(cursor, count, records, bookmarks);
        cursor->RefreshRecordBlock(count, records.data(), bookmarks.data());
        FCodec.BeginPack();
        PackInfo(cursor);
        // No count is packed: the client knows how many records it sent, and both buffers go back
        // whole.
        FCodec.Pack(records.data(), int32_t(records.size()));
        FCodec.Pack(bookmarks.data(), int32_t(bookmarks.size()));
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_ADDRECORDBLOCK:
    case REQUEST_UPDATERECORDBLOCK: {
        TOSPRAXCursor* cursor = Cursor();
        CheckRight(cursor, ACode == REQUEST_ADDRECORDBLOCK ? OSPRAXRight::Insert : OSPRAXRight::Update);
        std::vector<uint8_t> record = Record(cursor);
        std::vector<uint8_t> bookmark(TOSPRAXCursor::BookmarkBufferSize, 0);
        FCodec.Unpack(bookmark.data(), std::max<int32_t>(cursor->GetBookmarkSize(), 4));
        if (cursor->FieldCount() > 1024)
            Bad();
        // The blobs are declared outside UnpackFieldValues so that they outlive the block call, as
        // the parameters may refer to them. A deque leaves its elements in place when more are
        // added at the end.
        std::deque<std::vector<uint8_t>> blobs;
        const std::vector<uint8_t> params = UnpackFieldValues(cursor, blobs);
        int32_t done = 0;
        if (ACode == REQUEST_ADDRECORDBLOCK)
            cursor->AddRecordBlock(done, params.data(), record.data(), bookmark.data());
        else
            cursor->UpdateRecordBlock(done, params.data(), record.data(), bookmark.data());
        FCodec.BeginPack();
        PackInfo(cursor);
        FCodec.PackInt32(done);
        FCodec.Pack(record.data(), int32_t(record.size()));
        // The exact bookmark size is sent back, without the minimum of 4 used when reading: with a
        // size of 0 the request carries 4 bytes and the reply none.
        FCodec.Pack(bookmark.data(), cursor->GetBookmarkSize());
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_DELETERECORDBLOCK: {
        TOSPRAXCursor* cursor = Cursor();
        CheckRight(cursor, OSPRAXRight::Delete);
        const int32_t count = Count(FCodec.UnpackInt32(), MaxRecordsPerRequest);
        std::vector<uint8_t> records;
        std::vector<uint8_t> bookmarks;
        UnpackBlock(cursor, count, records, bookmarks);
        // The number deleted is reported apart from the count asked for. The records go back with
        // it, but the bookmarks do not.
        int32_t deleted = 0;
        cursor->DeleteRecordBlock(count, deleted, records.data(), bookmarks.data());
        FCodec.BeginPack();
        PackInfo(cursor);
        FCodec.PackInt32(deleted);
        FCodec.Pack(records.data(), int32_t(records.size()));
        FCodec.EndPack(0);
        return true;
    }
    default:
        return HandleTable(ACode);
    }
}

bool TOSPRAXServerConnection::DispatchCursor(TOSPRAXServerSession& ASession, uint16_t ACode)
{
    // The handler is built anew for each request and shares the connection's codec. Whatever must
    // last until the next request, such as the open cursors, belongs in the session.
    TCursorRequests requests(FCodec, FManager, ASession);
    return requests.Handle(ACode);
}

} // namespace osprax
