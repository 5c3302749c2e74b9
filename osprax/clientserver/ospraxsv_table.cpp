// The main listener's table, index, BLOB and filter requests, all through a cursor of the session. Maintenance
// checks the database right of its kind before the cursor is called (11288); files named by a client stay inside
// the database's directory or the transfer folder; definition counts are bounded (at most 1024 fields and 30
// indexes). Progress, log, data-lost and stream-load errors go to the client when it asks for them (TCursorRelay).
#include "osprax/clientserver/ospraxsv_requests.h"
#include "osprax/cursor/ospraxcu_filters.h"
#include "osprax/lib/ospraxlb_expr.h"

namespace osprax {

namespace {

// Upper bound for the stop-word count a client may announce. settings() applies it together with a
// bound taken from the bytes left in the request, so the smaller of the two decides.
constexpr int32_t MaxStopWords = 100000;

// The table structure received with a create or alter request. It is filled by structure() and
// passed piece by piece to the cursor, which wants the fields, the index count and the index array
// as separate arguments.
struct TStructure {
    TOSPRAXFieldDefinitions Fields;
    // Counts the secondary indexes only, so slot 0 is filled as well even when this is 0. With a
    // count of 2, slots 0, 1 and 2 hold received definitions.
    uint8_t IndexCount = 0;
    // Value-initialized, so the slots between the last received index and the final slot keep
    // their default state.
    TOSPRAXIndexDefinitions Indexes{};
};

} // namespace

// Each case takes its fields from FCodec strictly in wire order, calls the cursor and then packs
// one reply, so moving an Unpack call shifts the meaning of everything after it. Replies are begun
// only after the cursor call, so an exception there leaves no half-packed answer. The result tells
// whether the code was handled. Codes unknown here go on to HandleStatement, whose false means
// that neither method knows them.
bool TCursorRequests::HandleTable(uint16_t ACode)
{
    // A maintenance request names its table: exclusive and writable from now on.
    // The server's databases keep their tables open: a table named for a request that opens it exclusively is
    // closed first when no cursor uses it.
    auto nameTable = [&](TOSPRAXCursor* ACursor, const std::string& AName) {
        ACursor->DatabaseManager()->ReleaseKeptTable(AName);
        ACursor->SetTableName(AName);
        ACursor->SetExclusive(true);
        ACursor->SetReadOnly(false);
    };
    // Checks the count before the vector is sized, so a large count in a short request cannot
    // cause a large allocation. Each definition is taken to need its image plus 4 bytes: if that
    // sum were 100 and 250 bytes remained, a count of 3 would be refused because 250 / 100 is 2.
    auto fieldDefinitions = [&](int32_t ACount) {
        if (ACount < 0 || ACount > MaxFieldCount || ACount > FCodec.Remaining() / (FieldDefinitionSize + 4))
            Bad();
        TOSPRAXFieldDefinitions fields(static_cast<size_t>(ACount));
        std::vector<uint8_t> image(FieldDefinitionSize, 0);
        for (TOSPRAXFieldDefinition& field : fields) {
            // A short read is refused, because the image buffer is reused for every field and
            // would otherwise still hold bytes of the previous definition.
            if (FCodec.Unpack(image.data(), FieldDefinitionSize) != FieldDefinitionSize)
                Bad();
            FieldDefinitionFromBytes(image.data(), field, false);
        }
        return fields;
    };
    // Fills a slot owned by the caller, so structure() can write straight into its array, and the
    // two add-index requests can use the same code for a single definition.
    auto indexDefinition = [&](TOSPRAXIndexDefinition& AIndex) {
        std::vector<uint8_t> image(IndexDefinitionSize, 0);
        if (FCodec.Unpack(image.data(), IndexDefinitionSize) != IndexDefinitionSize)
            Bad();
        AIndex.FromBytes(image.data());
    };
    // Reads the word-sized field count, the fields, the byte-sized index count, the index
    // definitions and one more definition for the last slot. The order is that of the wire.
    auto structure = [&] {
        TStructure result;
        result.Fields = fieldDefinitions(FCodec.UnpackWord());
        const uint8_t indexes = FCodec.UnpackByte();
        if (indexes > MaxSecondaryIndexes)
            Bad();
        result.IndexCount = indexes;
        // The loop includes its upper bound because slot 0 comes on top of the counted indexes. A
        // count of 3 reads four definitions into slots 0 to 3, and a count of 0 still reads one.
        for (int pos = 0; pos <= indexes; ++pos)
            indexDefinition(result.Indexes[size_t(pos)]);
        // One further definition follows the counted ones whatever the count is, and it belongs in
        // the array's last slot, not in the next free one. Leaving this read out would leave its
        // bytes in the request.
        indexDefinition(result.Indexes[IndexDefinitionSlots - 1]);
        return result;
    };
    // Shared by create and alter, which send the same block of settings. It must consume the block
    // completely, since both requests have further flags and the table structure behind it.
    auto settings = [&] {
        TOSPRAXNewTableSettings result;
        result.LocaleID = FCodec.UnpackInt32();
        result.UserMajorVersion = FCodec.UnpackWord();
        result.UserMinorVersion = FCodec.UnpackWord();
        result.Encrypted = FCodec.UnpackBool();
        result.Password = FCodec.UnpackString();
        result.Description = FCodec.UnpackString();
        result.IndexPageSize = FCodec.UnpackInt32();
        result.BlobBlockSize = FCodec.UnpackInt32();
        result.LastAutoIncID = FCodec.UnpackInt32();
        // Text-index parameters: a stop-word count of -1 keeps the engine's default words.
        const int32_t words = FCodec.UnpackInt32();
        // Each word is taken to need at least 4 bytes, so 40 remaining bytes allow at most 10
        // words. The value -1 passes all three tests, while -2 and below are refused.
        if (words < -1 || words > MaxStopWords || words > FCodec.Remaining() / 4)
            Bad();
        // A count of 0 differs from -1: it creates an empty list, meaning explicitly no stop
        // words, while -1 leaves the optional unset.
        if (words >= 0) {
            result.TextStopWords.emplace();
            for (int32_t i = 0; i < words; ++i)
                result.TextStopWords->push_back(FCodec.UnpackString());
        }
        StrToCharSet(FCodec.UnpackString(), result.TextSpaceChars);
        StrToCharSet(FCodec.UnpackString(), result.TextIncludeChars);
        return result;
    };
    // Import and export must open the path returned here, not the name the client sent. The cursor
    // is needed because the permitted directory depends on its database.
    auto serverFile = [&](TOSPRAXCursor* ACursor, const std::string& AName) {
        return ConfineServerPath(FEngine, FSession.UserName, ACursor->DatabaseManager(), AName, FTransferDirectory);
    };
    // Guards the BLOB requests before the cursor gets the field number. A number without a field,
    // or a field of a type other than 3, is refused. The physical flag selects which field
    // numbering applies, so callers must have read it from the request first.
    auto blobField = [&](TOSPRAXCursor* ACursor, uint16_t AFieldNum, bool APhysical) {
        const TOSPRAXFieldDefinition* field = APhysical ? ACursor->GetPhysicalFieldDefinitionByNumber(AFieldNum)
                                                        : ACursor->GetFieldDefinitionByNumber(AFieldNum);
        if (field == nullptr || field->DataType != 3)
            Bad();
    };

    switch (ACode) {
    case REQUEST_TABLESIZE: {
        TOSPRAXCursor* cursor = Cursor();
        FCodec.BeginPack();
        FCodec.PackInt64(cursor->GetTableSize());
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_CREATETABLE: {
        TOSPRAXCursor* cursor = Cursor();
        // The right is checked before nameTable, which releases the kept table and changes the
        // cursor. A refused user thus leaves both as they were. The other requests that name a
        // table keep the same order.
        CheckRight(cursor, OSPRAXRight::Create);
        nameTable(cursor, FCodec.UnpackString());
        cursor->SetTemporary(FCodec.UnpackBool());
        const TOSPRAXNewTableSettings tableSettings = settings();
        const bool overwrite = FCodec.UnpackBool();
        TStructure definitions = structure();
        cursor->CreateTable(tableSettings, overwrite, definitions.Fields, definitions.IndexCount, definitions.Indexes,
                            false);
        ReplyEmpty();
        return true;
    }
    case REQUEST_ALTERTABLE: {
        TOSPRAXCursor* cursor = Cursor();
        CheckRight(cursor, OSPRAXRight::Alter);
        nameTable(cursor, FCodec.UnpackString());
        const TOSPRAXNewTableSettings tableSettings = settings();
        const bool suppressBackups = FCodec.UnpackBool();
        const bool sendProgress = FCodec.UnpackBool();
        const bool sendDataLost = FCodec.UnpackBool();
        TStructure definitions = structure();
        // The relay must be a named local that outlives the cursor call; an unnamed temporary
        // would be destroyed at the end of its own statement. It is built after the structure is
        // read, so a malformed request never gets this far.
        TCursorRelay relay(FSession, cursor, sendProgress, false, sendDataLost);
        cursor->AlterTable(tableSettings, suppressBackups, sendProgress, sendDataLost, definitions.Fields,
                           definitions.IndexCount, definitions.Indexes);
        ReplyEmpty();
        return true;
    }
    case REQUEST_REPAIRTABLE: {
        TOSPRAXCursor* cursor = Cursor();
        CheckRight(cursor, OSPRAXRight::Maintain);
        nameTable(cursor, FCodec.UnpackString());
        const bool verifyOnly = FCodec.UnpackBool();
        const bool fixSignatures = FCodec.UnpackBool();
        const bool sendProgress = FCodec.UnpackBool();
        const bool sendLog = FCodec.UnpackBool();
        const bool forceRebuild = FCodec.UnpackBool();
        TCursorRelay relay(FSession, cursor, sendProgress, sendLog);
        // The outcome of the check is an ordinary result: a table that is not sound still gives a
        // successful reply, carrying false.
        const bool sound = cursor->RepairTable(verifyOnly, fixSignatures, sendProgress, sendLog, forceRebuild, false);
        FCodec.BeginPack();
        FCodec.PackBool(sound);
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_UPGRADETABLE: {
        TOSPRAXCursor* cursor = Cursor();
        CheckRight(cursor, OSPRAXRight::Maintain);
        nameTable(cursor, FCodec.UnpackString());
        // Both flags are optional at the end of the request, and each is tested separately. A
        // request that stops after the progress flag gets no log, and one that stops after the
        // name gets neither.
        const bool sendProgress = FCodec.Remaining() > 0 ? FCodec.UnpackBool() : false;
        const bool sendLog = FCodec.Remaining() > 0 ? FCodec.UnpackBool() : false;
        TCursorRelay relay(FSession, cursor, sendProgress, sendLog);
        cursor->UpgradeTable(sendProgress, sendLog);
        ReplyEmpty();
        return true;
    }
    case REQUEST_EMPTYTABLE: {
        TOSPRAXCursor* cursor = Cursor();
        CheckRight(cursor, OSPRAXRight::Delete);
        // Unlike the delete request, this one names no table and works on the cursor as it stands.
        // The cursor stays in use, so the reply carries its information.
        cursor->EmptyTable();
        ReplyInfo(cursor);
        return true;
    }
    case REQUEST_DELETETABLE: {
        TOSPRAXCursor* cursor = Cursor();
        CheckRight(cursor, OSPRAXRight::Drop);
        nameTable(cursor, FCodec.UnpackString());
        cursor->DeleteTable();
        ReplyEmpty();
        return true;
    }
    case REQUEST_RENAMETABLE: {
        TOSPRAXCursor* cursor = Cursor();
        CheckRight(cursor, OSPRAXRight::Rename);
        nameTable(cursor, FCodec.UnpackString());
        // The request holds two names, the current one first, which nameTable has consumed above,
        // and then the new one. Swapping the two reads would try to rename the wrong table.
        cursor->RenameTable(FCodec.UnpackString());
        ReplyEmpty();
        return true;
    }
    case REQUEST_OPTIMIZETABLE: {
        TOSPRAXCursor* cursor = Cursor();
        CheckRight(cursor, OSPRAXRight::Maintain);
        nameTable(cursor, FCodec.UnpackString());
        const std::string index = FCodec.UnpackString();
        const bool suppressBackups = FCodec.UnpackBool();
        const bool sendProgress = FCodec.Remaining() > 0 ? FCodec.UnpackBool() : false;
        TCursorRelay relay(FSession, cursor, sendProgress, false);
        const int32_t written = cursor->OptimizeTable(index, suppressBackups, sendProgress);
        FCodec.BeginPack();
        FCodec.PackInt32(written);
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_COPYTABLE: {
        // The destination database goes through the configuration with this user's rights (the engine's server
        // session asks its path and rights hooks and checks the create right there).
        TOSPRAXCursor* cursor = Cursor();
        CheckRight(cursor, OSPRAXRight::Create);
        const std::string database = FCodec.UnpackString();
        const std::string table = FCodec.UnpackString();
        const bool copyIndexes = FCodec.UnpackBool();
        const bool sendProgress = FCodec.UnpackBool();
        // Peers below 43500, and newer ones that leave the flag out, get a copy with data. The
        // default is true here, unlike the optional progress flags, because without the flag a
        // copy means the whole table.
        const bool copyData = FCodec.PeerVersion() >= 43500 && FCodec.Remaining() > 0 ? FCodec.UnpackBool() : true;
        TCursorRelay relay(FSession, cursor, sendProgress, false);
        cursor->CopyTable(database, table, copyIndexes, sendProgress, copyData);
        ReplyInfo(cursor);
        return true;
    }
    case REQUEST_IMPORTTABLE:
    case REQUEST_EXPORTTABLE: {
        TOSPRAXCursor* cursor = Cursor();
        // Export reads the table: the read right, like every other way of reading it.
        CheckRight(cursor, ACode == REQUEST_IMPORTTABLE ? OSPRAXRight::Insert : OSPRAXRight::Read);
        VerifyPosition(cursor);
        const std::string file = serverFile(cursor, FCodec.UnpackString());
        // Delimiter and separator travel as one raw character each, not as strings. The arrays
        // start zeroed, so a field that delivers no byte gives the character 0 and not an
        // undefined value.
        std::array<char, 1> delimiter{};
        FCodec.Unpack(delimiter.data(), 1);
        TOSPRAXFieldDefinitions fields = fieldDefinitions(FCodec.UnpackWord());
        const std::string dateFormat = FCodec.UnpackString();
        const std::string timeFormat = FCodec.UnpackString();
        std::array<char, 1> separator{};
        FCodec.Unpack(separator.data(), 1);
        const bool headers = FCodec.UnpackBool();
        const bool sendProgress = FCodec.UnpackBool();
        TCursorRelay relay(FSession, cursor, sendProgress, false);
        // Both directions share one request layout, so everything up to here is common; only the
        // required right and this call differ.
        if (ACode == REQUEST_IMPORTTABLE)
            cursor->ImportTable(file, delimiter[0], fields, dateFormat, timeFormat, separator[0], headers,
                                sendProgress);
        else
            cursor->ExportTable(file, delimiter[0], fields, dateFormat, timeFormat, separator[0], headers,
                                sendProgress);
        ReplyInfo(cursor);
        return true;
    }
    case REQUEST_LOADFROMSTREAM: {
        TOSPRAXCursor* cursor = Cursor();
        CheckRight(cursor, OSPRAXRight::Insert);
        VerifyPosition(cursor);
        const int32_t size = FCodec.UnpackInt32();
        // The size is tested against the bytes left before the buffer is allocated, and the read
        // must then deliver exactly that many. A size of 0 is accepted and passes an empty stream
        // to the cursor.
        if (size < 0 || size > FCodec.Remaining())
            Bad();
        std::vector<uint8_t> stream(size_t(size), 0);
        if (FCodec.Unpack(stream.data(), size) != size)
            Bad();
        // Peers below 41700 send no mode byte. Reading one anyway would take the progress flag
        // that follows as the mode, so they get mode 0.
        const uint8_t mode = FCodec.PeerVersion() >= 41700 ? FCodec.UnpackByte() : 0;
        const bool sendProgress = FCodec.UnpackBool();
        const bool sendErrors = FCodec.PeerVersion() >= 41700 && FCodec.Remaining() > 0 ? FCodec.UnpackBool() : false;
        // Mode 2 also changes and deletes rows (cached updates applied): those rights too.
        if (mode == 2) {
            CheckRight(cursor, OSPRAXRight::Update);
            CheckRight(cursor, OSPRAXRight::Delete);
        }
        TCursorRelay relay(FSession, cursor, sendProgress, false, false, sendErrors);
        cursor->LoadFromStream(stream.data(), stream.size(), mode, sendProgress, sendErrors);
        ReplyInfo(cursor);
        return true;
    }
    case REQUEST_SAVETOSTREAM: {
        TOSPRAXCursor* cursor = Cursor();
        VerifyPosition(cursor);
        const uint8_t mode = FCodec.PeerVersion() >= 41700 ? FCodec.UnpackByte() : 0;
        const bool sendProgress = FCodec.Remaining() > 0 ? FCodec.UnpackBool() : false;
        std::vector<uint8_t> stream;
        TCursorRelay relay(FSession, cursor, sendProgress, false);
        cursor->SaveToStream(stream, mode, sendProgress);
        FCodec.BeginPack();
        // The length goes out ahead of the bytes so the receiver can size its buffer, and the
        // cursor information follows the stream.
        FCodec.PackInt32(int32_t(stream.size()));
        FCodec.Pack(stream.data(), int32_t(stream.size()));
        PackInfo(cursor);
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_ADDPRIMARYINDEX:
    case REQUEST_ADDSECONDARYINDEX: {
        TOSPRAXCursor* cursor = Cursor();
        CheckRight(cursor, OSPRAXRight::Create);
        VerifyPosition(cursor);
        TOSPRAXIndexDefinition index;
        indexDefinition(index);
        const bool sendProgress = FCodec.Remaining() > 0 ? FCodec.UnpackBool() : false;
        const bool sendDataLost = FCodec.Remaining() > 0 ? FCodec.UnpackBool() : false;
        TCursorRelay relay(FSession, cursor, sendProgress, false, sendDataLost);
        if (ACode == REQUEST_ADDPRIMARYINDEX)
            cursor->AddPrimaryIndex(index, false, sendProgress, sendDataLost);
        else
            cursor->AddSecondaryIndex(index, false, sendProgress, sendDataLost);
        ReplyIndexesChanged(cursor);
        return true;
    }
    case REQUEST_DELETEINDEX:
    case REQUEST_DELETEALLINDEXES: {
        TOSPRAXCursor* cursor = Cursor();
        CheckRight(cursor, OSPRAXRight::Drop);
        VerifyPosition(cursor);
        if (ACode == REQUEST_DELETEINDEX)
            cursor->DeleteIndex(FCodec.UnpackString());
        else
            cursor->DeleteAllIndexes();
        ReplyIndexesChanged(cursor);
        return true;
    }
    case REQUEST_OPENBLOB: {
        TOSPRAXCursor* cursor = Cursor();
        const uint16_t fieldNum = FCodec.UnpackWord();
        std::vector<uint8_t> record = Record(cursor);
        const uint8_t mode = FCodec.UnpackByte();
        const bool physical = FCodec.UnpackBool();
        blobField(cursor, fieldNum, physical);
        int32_t size = 0;
        // Opening reports the BLOB's length in size, which the full read below relies on. The
        // whole content then goes back in this one reply, so a client needs no separate read
        // request after opening.
        cursor->OpenBlob(fieldNum, record.data(), mode, physical, false, size, true);
        // A negative size is treated as 0. In that case GetBlob is skipped, read stays 0, and the
        // reply holds the record, a zero length and no content.
        std::vector<uint8_t> bytes(size_t(std::max(size, 0)), 0);
        int32_t read = 0;
        if (size > 0)
            cursor->GetBlob(fieldNum, record.data(), 0, bytes.data(), size, read, physical);
        FCodec.BeginPack();
        // The record is returned because the cursor received it as a writable buffer, so the
        // client continues with the server's state of it. Put and truncate do the same, while the
        // two read-only requests return just their result.
        FCodec.Pack(record.data(), int32_t(record.size()));
        FCodec.PackInt32(read);
        FCodec.Pack(bytes.data(), read);
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_FREEBLOB: {
        TOSPRAXCursor* cursor = Cursor();
        const uint16_t fieldNum = FCodec.UnpackWord();
        std::vector<uint8_t> record = Record(cursor);
        const bool physical = FCodec.UnpackBool();
        blobField(cursor, fieldNum, physical);
        cursor->FreeBlob(fieldNum, record.data(), physical, false);
        ReplyEmpty();
        return true;
    }
    case REQUEST_FREEALLBLOBS:
        // The object expression is evaluated before the arguments since C++17, so whatever
        // Cursor() takes from the request is read before the flag.
        Cursor()->FreeAllBlobs(FCodec.UnpackBool(), true);
        ReplyEmpty();
        return true;
    case REQUEST_GETBLOB:
    case REQUEST_PUTBLOB:
    case REQUEST_TRUNCATEBLOB:
    case REQUEST_GETBLOBSIZE: {
        TOSPRAXCursor* cursor = Cursor();
        const uint16_t fieldNum = FCodec.UnpackWord();
        std::vector<uint8_t> record = Record(cursor);
        if (ACode == REQUEST_GETBLOB) {
            const int32_t offset = FCodec.UnpackInt32();
            const int32_t count = FCodec.UnpackInt32();
            const bool physical = FCodec.UnpackBool();
            blobField(cursor, fieldNum, physical);
            int32_t size = 0;
            cursor->GetBlobSize(fieldNum, record.data(), size, physical);
            // Never more than the BLOB holds past the offset.
            if (offset < 0 || count < 0)
                Bad();
            // With a size of 100, an offset of 90 and a count of 50, the buffer gets 10 bytes. An
            // offset of 120 gives -20, clamped to 0, so GetBlob is not called and the reply says 0
            // bytes. The negative check above must come first, since std::clamp requires that
            // count is not below 0.
            std::vector<uint8_t> bytes(size_t(std::clamp(size - offset, 0, count)), 0);
            int32_t read = 0;
            if (!bytes.empty())
                cursor->GetBlob(fieldNum, record.data(), offset, bytes.data(), int32_t(bytes.size()), read, physical);
            FCodec.BeginPack();
            FCodec.PackInt32(read);
            FCodec.Pack(bytes.data(), read);
        } else if (ACode == REQUEST_PUTBLOB) {
            const int32_t offset = FCodec.UnpackInt32();
            const int32_t count = FCodec.UnpackInt32();
            // The count is bounded by what the request still holds before it sizes the buffer. The
            // physical flag comes after the content on the wire, so the field can be checked only
            // once the bytes are read.
            if (count < 0 || count > FCodec.Remaining())
                Bad();
            std::vector<uint8_t> bytes(size_t(count), 0);
            if (FCodec.Unpack(bytes.data(), count) != count)
                Bad();
            const bool physical = FCodec.UnpackBool();
            blobField(cursor, fieldNum, physical);
            cursor->PutBlob(fieldNum, record.data(), offset, bytes.data(), count, physical);
            FCodec.BeginPack();
            FCodec.Pack(record.data(), int32_t(record.size()));
        } else if (ACode == REQUEST_TRUNCATEBLOB) {
            const int32_t size = FCodec.UnpackInt32();
            const bool physical = FCodec.UnpackBool();
            blobField(cursor, fieldNum, physical);
            cursor->TruncateBlob(fieldNum, record.data(), size, physical);
            FCodec.BeginPack();
            FCodec.Pack(record.data(), int32_t(record.size()));
        } else {
            const bool physical = FCodec.UnpackBool();
            blobField(cursor, fieldNum, physical);
            int32_t size = 0;
            cursor->GetBlobSize(fieldNum, record.data(), size, physical);
            FCodec.BeginPack();
            FCodec.PackInt32(size);
        }
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_TEXTINDEXPARAMS: {
        TOSPRAXCursor* cursor = Cursor();
        // Must run before the lists are read, since it has the cursor fetch the parameters that
        // the accessors below return. The reply uses the order settings() reads: count, words,
        // space characters, include characters. The count here is the real number of words, never
        // -1.
        cursor->GetTextIndexParams();
        const TOSPRAXLocaleStringList& words = cursor->TextStopWords();
        FCodec.BeginPack();
        FCodec.PackInt32(words.Count());
        for (int i = 0; i < words.Count(); ++i)
            FCodec.PackString(words.Strings(i));
        FCodec.PackString(CharSetToStr(cursor->TextSpaceChars()));
        FCodec.PackString(CharSetToStr(cursor->TextIncludeChars()));
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_ADDEXPRFILTER: {
        TOSPRAXCursor* cursor = Cursor();
        const int32_t size = FCodec.UnpackInt32();
        if (size < 0 || size > FCodec.Remaining())
            Bad();
        std::vector<uint8_t> packed(size_t(size), 0);
        if (FCodec.Unpack(packed.data(), size) != size)
            Bad();
        // Read although its value is unused, because the fields behind it would otherwise be read
        // one position too early.
        const bool freeTokens = FCodec.UnpackBool();
        (void)freeTokens; // the server's tree always belongs to the filter
        const bool useExisting = FCodec.UnpackBool();
        // Peers older than 41100 send one more flag at this place; it is consumed and dropped to
        // stay in step with their layout.
        if (FCodec.PeerVersion() < 41100)
            FCodec.UnpackBool();
        const bool calculateCosts = FCodec.UnpackBool();
        TOSPRAXExprToken* tokens = nullptr;
        UnpackExpression(packed.data(), size, tokens);
        // Peers up to this version number their token types differently, so the unpacked tree is
        // converted before the cursor sees it. The filter would otherwise be built from wrongly
        // typed tokens.
        if (FCodec.PeerVersion() <= OldTokenTypesVersion)
            ConvertTokenTypesAfterUnpacking(tokens);
        const int32_t handle = cursor->AddFilter({}, tokens, true, {}, useExisting, calculateCosts, false, false);
        FCodec.BeginPack();
        FCodec.PackInt32(handle);
        FCodec.PackByte(uint8_t(cursor->FindFilter(handle)->OptimizeLevel()));
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_ADDCALLBACKFILTER: {
        // Each row the filter tests goes to the client as a callback of type 1 (cursor handle, filter handle, record
        // number, record); the client's answer says whether it passes. The connection serving the session's current
        // request carries the callback.
        TOSPRAXCursor* cursor = Cursor();
        const bool useExisting = FCodec.UnpackBool();
        const bool calculateCosts = FCodec.UnpackBool();
        TOSPRAXServerSession* session = &FSession;
        const int32_t cursorHandle = cursor->RemoteID();
        // The handler has to be passed to AddFilter before the handle it must report exists. Both
        // sides therefore share this integer: the handler reads it at call time, and the
        // assignment after AddFilter fills it in. A plain copy captured by the lambda would stay
        // 0.
        auto filterHandle = std::make_shared<int32_t>(0);
        // The handler outlives this request, so it captures the session pointer, the cursor's
        // handle and the shared integer by value. A reference to a local of this case would dangle
        // as soon as the reply is sent.
        TOSPRAXFilterEvent handler = [session, cursorHandle, filterHandle](TOSPRAXCursor*, int32_t ARecordSize,
                                                                            const uint8_t* ARecordBuffer,
                                                                            int32_t ARecordNum) {
            // Looked up anew for every row, since the session may be served by another connection
            // than the one that added the filter. Without a connection nobody can be asked, and
            // the row passes.
            TOSPRAXServerConnection* connection = session->Connection;
            if (connection == nullptr)
                return true;
            bool passes = true;
            TOSPRAXFrameCodec* codec = nullptr;
            connection->Callback(
                *session, 1,
                [&] {
                    // The codec is remembered while the question is packed, so the answer is
                    // unpacked from the same one.
                    codec = &connection->Codec();
                    codec->PackInt32(cursorHandle);
                    codec->PackInt32(*filterHandle);
                    codec->PackInt32(ARecordNum);
                    codec->Pack(ARecordBuffer, ARecordSize);
                },
                [&] { passes = codec->UnpackBool(); });
            return passes;
        };
        *filterHandle = cursor->AddFilter({}, nullptr, false, handler, useExisting, calculateCosts, false, false);
        FCodec.BeginPack();
        FCodec.PackInt32(*filterHandle);
        FCodec.PackByte(uint8_t(cursor->FindFilter(*filterHandle)->OptimizeLevel()));
        FCodec.EndPack(0);
        return true;
    }
    case REQUEST_DROPFILTER:
    case REQUEST_ACTIVATEFILTER:
    case REQUEST_DEACTIVATEFILTER: {
        TOSPRAXCursor* cursor = Cursor();
        VerifyPosition(cursor);
        const int32_t handle = FCodec.UnpackInt32();
        if (ACode == REQUEST_DROPFILTER)
            cursor->DropFilter(handle);
        else if (ACode == REQUEST_ACTIVATEFILTER)
            cursor->ActivateFilter(handle);
        else
            cursor->DeactivateFilter(handle);
        FCodec.BeginPack();
        // Only activation reports an execution time, and only to peers from 40600 on. It stands
        // before the cursor information, so an older peer finds that information at the start of
        // its reply.
        if (ACode == REQUEST_ACTIVATEFILTER && FCodec.PeerVersion() >= 40600)
            FCodec.PackDouble(cursor->FilterExecutionTime());
        PackInfo(cursor);
        FCodec.EndPack(0);
        return true;
    }
    default:
        return HandleStatement(ACode);
    }
}

} // namespace osprax
