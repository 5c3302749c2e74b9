// The cursor stream of a local cursor: its visible rows in chunks (a header chunk with the engine signature digest
// and version, a chunk of column names, then chunks of whole rows), written by SaveCursorStream and inserted into a
// cursor's table by LoadCursorStream. The reader checks every chunk length, count and value length against the bytes
// there are: a stream that is cut short or malformed raises 1003 and inserts nothing.
#pragma once

#include <cstdint>

#include "hlv/common/hlvdigest.h"
#include "hlv/common/hlvstream.h"

namespace hlv {

class THLVLocalCursor;

constexpr int32_t HLVCursorStreamChunkSize = 65536;
// A stream naming more columns than this is not one of ours.
constexpr int32_t HLVCursorStreamMaxColumns = 4096;

// Writes the stream at ADestination's position; with AWriteSize it starts with the byte count of the chunks.
void SaveCursorStream(THLVLocalCursor& ACursor, THLVStream& ADestination, bool AWriteSize);
// Inserts the rows of the stream at ASource's position (ABytesToLoad bytes, 0: to its end) into the cursor's table.
void LoadCursorStream(THLVLocalCursor& ACursor, THLVStream& ASource, int64_t ABytesToLoad);

// The checked parts of the reader, for the fuzz target: the chunk that holds the column names gives the names
// (false when a count or length is out of range); a row's value of data type ADataType is checked to lie wholly
// within the stream before it is read (false otherwise), the stream left after it.
bool ReadCursorStreamColumns(THLVMemoryStream& AChunk, TStringArray& ANames);
bool SkipCursorStreamValue(THLVMemoryStream& AChunk, int32_t ADataType);

} // namespace hlv
