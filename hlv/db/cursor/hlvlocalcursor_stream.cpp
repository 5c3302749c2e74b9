// Cursor streams: saving a cursor's rows in chunks and loading them into a table, every length checked.
#include "hlv/db/cursor/hlvlocalcursor_stream.h"

#include <algorithm>
#include <cstring>

#include "hlv/catalog/hlvtable.h"
#include "hlv/common/hlverror.h"
#include "hlv/common/hlvsessionmgr.h"
#include "hlv/common/hlvsettings.h"
#include "hlv/common/hlvstring.h"
#include "hlv/common/hlvstring_sql.h"
#include "hlv/db/cursor/hlvlocalcursor.h"
#include "hlv/sql/hlvcursor.h"
#include "hlv/sql/hlvrow.h"
#include "hlv/sql/hlvtypes.h"
#include "hlv/sql/hlvvalue.h"
#include "hlv/storage/hlvpublishlog.h"
#include "hlv/storage/hlvtablemgr.h"

namespace hlv {

namespace {

// Moves rows between a local cursor and a byte stream made of chunks, each a four-byte length
// followed by that many bytes. Writer and reader agree on the order: a 24-byte header that begins
// with the engine's signature digest, the column names, then whole rows with their values in the
// order of those names. Names travel but data types do not, so the reader takes each type from its
// own table's column of that name. Both directions build or parse a chunk in one memory stream
// that is reused for the next.
[[noreturn]] void RaiseStreamError(const String& ADetail)
{
    RaiseError(HLV_ERROR_CURSOR_STREAM, u"An error occurred in the cursor stream (%s)", {ADetail});
}

[[noreturn]] void RaiseInvalid() { RaiseStreamError(u"The stream data is truncated or invalid"); }

// The table's columns that a stream carries: every column but the row ID (column 0).
std::vector<THLVColumn*> StreamColumns(THLVLocalCursor& ACursor)
{
    std::vector<THLVColumn*> columns;
    THLVColumns& all = ACursor.Table()->Columns();
    for (int32_t i = 1; i < all.Count(); ++i)
        columns.push_back(all.GetColumn(i));
    return columns;
}

THLVEngineManagerSettings& SettingsOf(THLVLocalCursor& ACursor)
{
    return ACursor.TableManager()->SessionManager()->EngineSettings();
}

} // namespace

bool SkipCursorStreamValue(THLVMemoryStream& AChunk, int32_t ADataType) { return SkipStoredValue(AChunk, ADataType); }

bool ReadCursorStreamColumns(THLVMemoryStream& AChunk, TStringArray& ANames)
{
    int32_t count = 0;
    // A count of 0 has to be refused as well: with no columns, the row loop of LoadCursorStream
    // would take no bytes from a chunk and never end.
    if (!ReadStoredInteger(AChunk, count) || count < 1 || count > HLVCursorStreamMaxColumns)
        return false;
    ANames.clear();
    for (int32_t i = 0; i < count; ++i) {
        String name;
        if (!ReadStoredText(AChunk, name))
            return false;
        ANames.push_back(name);
    }
    return true;
}

void SaveCursorStream(THLVLocalCursor& ACursor, THLVStream& ADestination, bool AWriteSize)
{
    THLVMemoryStream payload(ACursor.CharacterSet());
    payload.SetCapacity(HLVCursorStreamChunkSize);
    const int64_t start = ADestination.Position();
    int64_t total = 0;
    // Holds the place of the byte count, which is known only at the end. LoadCursorStream does not
    // expect this number: a caller must read it off first and can then pass it as ABytesToLoad,
    // since it counts the chunks but not itself.
    if (AWriteSize && ADestination.WriteInteger(0) != 4)
        RaiseStreamError(u"The stream data could not be written");
    const auto writeChunk = [&] {
        const auto size = static_cast<int32_t>(payload.Size());
        if (ADestination.WriteInteger(size) != 4 || ADestination.Write(payload.Memory(), size) != size)
            RaiseStreamError(u"The stream data could not be written");
        // The length field counts too, so the 24-byte header chunk adds 28.
        total += 4 + static_cast<int64_t>(size);
        payload.SetSize(0);
        payload.SetPosition(0);
    };
    SettingsOf(ACursor).SignatureDigest().Save(payload);
    payload.WriteCurrency(Currency(23600));
    writeChunk();
    const std::vector<THLVColumn*> columns = StreamColumns(ACursor);
    payload.WriteInteger(static_cast<int32_t>(columns.size()));
    for (THLVColumn* column : columns)
        payload.WriteString(column->GetName());
    writeChunk();
    std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(true);
    ACursor.First();
    while (!ACursor.EoF()) {
        // The size is tested before a row and not within it, so a row is never split and a chunk
        // can pass the limit by its last row. A payload of exactly 65536 bytes still takes one
        // more. An empty cursor writes no row chunk.
        while (payload.Size() <= HLVCursorStreamChunkSize && !ACursor.EoF()) {
            ACursor.GetCurrentRow(*row, false);
            for (THLVColumn* column : columns)
                row->Values().Items(column->Position())->Save(payload);
            ACursor.Next();
        }
        writeChunk();
    }
    if (AWriteSize) {
        const int64_t end = ADestination.Position();
        ADestination.SetPosition(start);
        const bool written = ADestination.WriteInteger(static_cast<int32_t>(total)) == 4;
        // Back to the end before the result is tested, so the stream stands after the data in
        // either case.
        ADestination.SetPosition(end);
        if (!written)
            RaiseStreamError(u"The stream data could not be written");
    }
}

void LoadCursorStream(THLVLocalCursor& ACursor, THLVStream& ASource, int64_t ABytesToLoad)
{
    const int64_t limit = ABytesToLoad > 0 ? ABytesToLoad : ASource.Size() - ASource.Position();
    int64_t read = 0;
    THLVMemoryStream chunk(ACursor.CharacterSet());
    // A chunk whole within what is left to load; false at the end.
    const auto readChunk = [&]() -> bool {
        if (read >= limit)
            return false;
        int32_t size = 0;
        // The length is checked before it sizes the buffer. With 100 bytes to load and 28 read, 72
        // are left, so the next chunk may hold at most 68.
        if (limit - read < 4 || ASource.ReadInteger(size) != 4 || size < 0 || size > limit - read - 4)
            RaiseInvalid();
        chunk.SetSize(size);
        chunk.SetPosition(0);
        if (ASource.Read(chunk.Memory(), size) != size)
            RaiseInvalid();
        read += 4 + static_cast<int64_t>(size);
        return true;
    };
    ACursor.CheckReadOnly();
    // The header and the columns are checked before any row is inserted.
    if (!readChunk() || chunk.Size() != 24)
        RaiseInvalid();
    THLVDigest digest;
    digest.Read(chunk.Memory());
    THLVEngineManagerSettings& settings = SettingsOf(ACursor);
    if (!digest.Compare(settings.SignatureDigest()) && !digest.Compare(settings.DefaultSignatureDigest()))
        RaiseStreamError(u"The stream signature is invalid");
    if (!readChunk())
        RaiseInvalid();
    TStringArray names;
    if (!ReadCursorStreamColumns(chunk, names))
        RaiseStreamError(u"The stream column count is invalid");
    std::vector<THLVColumn*> columns;
    THLVColumns& all = ACursor.Table()->Columns();
    for (const String& name : names) {
        auto* column = static_cast<THLVColumn*>(all.FindByName(name, false));
        // The row ID is refused like an unknown name. The list keeps the stream's order, so the
        // table may have its columns in another order than the source.
        if (column == nullptr || column->Position() == 0)
            RaiseError(HLV_ERROR_DOES_NOT_EXIST, HLV_MSG_DOES_NOT_EXIST, {u"column", name});
        columns.push_back(column);
    }
    std::unique_ptr<THLVCursorRow> row = ACursor.CreateRow(true);
    ACursor.BeginUpdate();
    try {
        while (readChunk()) {
            while (chunk.Available() > 0) {
                // The row object is reused: without this, columns the stream does not name would
                // keep the values of the row before.
                ACursor.InitializeRow(*row);
                for (THLVColumn* column : columns) {
                    const int64_t at = chunk.Position();
                    // This call only measures the value against the end of the chunk. The position
                    // then goes back and Load reads the same bytes, so Load meets whole values
                    // only.
                    if (!SkipCursorStreamValue(chunk, column->DataType()))
                        RaiseInvalid();
                    chunk.SetPosition(at);
                    THLVValue& value = *row->Values().Items(column->Position());
                    value.Load(chunk);
                }
                ACursor.Insert(*row);
            }
        }
        ACursor.EndUpdate();
    } catch (...) {
        ACursor.AbortUpdate();
        throw;
    }
    ACursor.Resynchronize();
}

} // namespace hlv
