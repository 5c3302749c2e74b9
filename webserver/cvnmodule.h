/* The interface between the web server and a server module: the library's exports, the response callback, the
   request's parameter block and the response block, with small readers and writers for both blocks. Plain C.

   ---- What a server module is ------------------------------------------------------------------------------------

   A shared library (ELF .so) that answers the requests of the modules resource (/modules/<name>/...). An
   administrator copies it into the module folder and installs it under a name ("installmodule" with the file name
   "/Modules/<file>"). The server loads it at its first request and keeps it loaded; when the file's last-write time
   (or the path it resolves to) changes, the next request loads the new file as a new version while requests that
   already run finish on the old one, which is unloaded after its last request.

   Each loaded version is mapped from a private copy of the file, so the file may be replaced at any time (copy the new
   file over it, or rename a new file onto it). A file that is not a complete ELF library (for instance one that is
   still being written) is refused and tried again at the next request.

   Requests run in parallel on the server's connection threads: the library must allow concurrent calls with
   different handles. All the calls of one request (open, execute, error message, close, and the callback) happen on
   that request's thread.

   ---- Interface version ---------------------------------------------------------------------------------------------

   CVN_MODULE_INTERFACE_VERSION is 104. Version 103 was the interface of 32-bit modules; 104 differs from it in
   exactly these points, everything else keeps its layout:
   - the request handle is a 32-bit ID from the server's table of live requests (not an object address); the callback
     refuses (returns false) an ID that is not a request running on the calling thread;
   - field 13 of the parameter block, the raw content address, is 64 bits wide (UInt64);
   - the content stream of response kinds 6 and 7 is the small C struct CVNContentStream, not a COM stream;
   - the calling convention is the platform's C convention (no stdcall on this platform).
   ValidateCVNModule is called with 104; a library written for 103 must answer false to it.

   ---- Exports (extern "C", default visibility) ----------------------------------------------------------------------

   CVNBool ValidateCVNModule(int32_t AVersion)
       True when the library supports that interface version. Called each time a request takes the module.
   CVNBool SetCVNModuleCallbackFunction(CVNModuleResponseCallback ACallback)
       Stores the response callback; true on success. Called once after loading (optional export).
   CVNBool OpenCVNModule(CVNModuleHandle* AHandle)
       Starts one request: stores a handle of the library's choosing (0 means "no handle"). Once per request.
   CVNBool CVNExecute(CVNModuleHandle AHandle, const void* AParams, int32_t AParamsSize)
       Runs the request described by the parameter block (NULL when empty; the block is valid during the call only).
       It answers by calling the response callback once. False reports a failure: the server then asks
       GetCVNModuleErrorMsg for the text (only when the handle is not 0) and answers 500 with it.
   CVNBool GetCVNModuleErrorMsg(CVNModuleHandle AHandle, CVNChar* ABuffer, int32_t* ALength)
       Called first with ABuffer NULL: store the message's length in characters in *ALength. Then called with a
       buffer of *ALength characters: copy the message (UTF-16, no terminator needed). True on success. Messages
       longer than CVN_MODULE_MAX_ERROR_LENGTH characters are refused.
   CVNBool CloseCVNModule(CVNModuleHandle AHandle)
       Ends the request of a handle that is not 0; true on success.

   A missing ValidateCVNModule makes the library "not a valid web server module". The server's errors read
   "An error occurred with the web server module <name> (<reason>)"; a missing export or a false result of an export
   reads "An error occurred with the web server module call <export> (OS Error: <errno text>)", with the text of the
   errno value the call left (the server clears errno before each call).

   ---- Response callback ---------------------------------------------------------------------------------------------

   CVNBool callback(CVNRequestID ARequest, int32_t AKind, const CVNContentStream* AContentStream,
                    const void* AData, const int32_t* ADataSize)
   ARequest is field 1 of the parameter block. AData and *ADataSize are the response block (below). AContentStream is
   used by kinds 6 and 7 (required there, may be NULL otherwise): the server reads it to its end during the call
   and never after it returns. Result: true when the response was sent; false when anything failed (an unknown
   request, a malformed block, a header or cookie that may not be sent, a status code outside 100..999, a second
   response for the same request), and nothing was sent then. Must be called on the request's thread, inside
   CVNExecute. A request whose CVNExecute returns true without a response is answered 500 by the server.

   ---- Encoding of both blocks ---------------------------------------------------------------------------------------

   Little-endian, no alignment, no padding. Int32/UInt32 4 bytes, Int64/UInt64 8 bytes, Boolean 1 byte.
   String: Int32 count of UTF-16 code units, then the units (UTF-16LE). AnsiString: Int32 byte count, then the bytes.
   String list: Int32 count, then each string.
   Cookies: Int32 count, then each cookie as String Name, String Value, Int64 Expires (Unix seconds, 0 none),
   Int64 MaxAge (seconds, 0 none), String Domain, String Path, Boolean Secure, Boolean HTTPOnly.
   Content parts: Int32 count, then each part as a string list of its header lines ("Name: value"), then an
   AnsiString of its bytes.

   Parameter block (AParams of CVNExecute), in this order:
     1  request ID          UInt32      pass it back as ARequest
     2  host                String      the Host header
     3  method              String      upper case: "GET", "POST", ...
     4  URL                 String      the decoded request target
     5  URL path            String      the part before "?"
     6  URL parameters      String      the part after "?"
     7  path components     String list
     8  parameters          String list "name=value"; includes "CVNSessionID" and "CVNUserName"
     9  form values         String list "name=value"
     10 content parts       Content parts
     11 request cookies     Cookies
     12 request headers     String list "Name: value"
     13 raw content address UInt64      address of the raw body bytes in the server (valid during CVNExecute)
     14 raw content length  Int64       number of bytes at that address
     15 content             String      the body as text
     16 content type        String
     17 content length      Int64
     18 client address      String
     19 user name           String      the session's user

   Response block (AData of the callback): the fields of the kind, then for every kind the same three items: the
   response headers (string list "Name: value"), the response cookies and the response session cookies (Cookies).
     kind 1  String Content, Int32 StatusCode, String StatusMessage           text/html with that status
     kind 2  String Content, ContentType, ContentEncoding, ContentDisposition status 200
     kind 3  AnsiString Content (bytes as given), String ContentType, ContentEncoding, ContentDisposition
     kind 4  String NewLocationURL, String Content, Int32 StatusCode, String StatusMessage     a redirect
     kind 5  Int32 StatusCode, String StatusMessage, String Content          an error
     kind 6  Int32 StatusCode, String StatusMessage; body from AContentStream
     kind 7  String ContentType, ContentEncoding, ContentDisposition; body from AContentStream, status 200
     kind 8  Int32 StatusCode, String StatusMessage                          empty text/html body
     kind 9  String ContentType, ContentEncoding, ContentDisposition         empty body, status 200
     other   nothing is read or sent; the callback answers true

   ---- Version information --------------------------------------------------------------------------------------

   A module declares its file version with the version section of foundation/cvnversionsection.h (included below):
     CVN_VERSION_INFO("Echo module", "1.2.0.0", "Example Ltd", "Echo", "(c) 2026 Example Ltd");
   at file scope of one of its sources.

   ---- Helpers -------------------------------------------------------------------------------------------------------

   CVNBlockReader reads a block with bounds checks: after any read past the end, Failed is set and every further read
   gives zeros. CVNBlockWriter builds a block in memory obtained with realloc (free Data when done); Failed is set
   when memory ran out. Both are static inline functions, so the header is all a module needs. */
#ifndef CVN_MODULE_H
#define CVN_MODULE_H

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/cvnversionsection.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CVN_MODULE_INTERFACE_VERSION 104
#define CVN_MODULE_MAX_ERROR_LENGTH 1048576

#if defined(__GNUC__)
#define CVN_MODULE_EXPORT __attribute__((visibility("default")))
#else
#define CVN_MODULE_EXPORT
#endif

/* One byte: 0 false, any other value true. */
typedef uint8_t CVNBool;
/* One UTF-16 code unit. */
#ifdef __cplusplus
typedef char16_t CVNChar;
#else
typedef uint16_t CVNChar;
#endif
/* A request's ID in the server's table of live requests (never 0). */
typedef uint32_t CVNRequestID;
/* A handle of the library's choosing, one per request; 0 means none. */
typedef uint32_t CVNModuleHandle;

/* The body of response kinds 6 and 7, owned by the module. Read copies up to ACount bytes into ABuffer and returns
   the number copied, 0 at the end, or -1 for a failure (which fails the callback). */
typedef struct CVNContentStream {
    void* Context;
    int64_t (*Read)(void* AContext, void* ABuffer, int64_t ACount);
} CVNContentStream;

typedef CVNBool (*CVNModuleResponseCallback)(CVNRequestID ARequest, int32_t AKind,
                                             const CVNContentStream* AContentStream, const void* AData,
                                             const int32_t* ADataSize);

/* The exports as function types, for the server's look-ups and for a module's own declarations. */
typedef CVNBool (*CVNValidateModuleFunction)(int32_t AVersion);
typedef CVNBool (*CVNSetModuleCallbackFunction)(CVNModuleResponseCallback ACallback);
typedef CVNBool (*CVNOpenModuleFunction)(CVNModuleHandle* AHandle);
typedef CVNBool (*CVNExecuteFunction)(CVNModuleHandle AHandle, const void* AParams, int32_t AParamsSize);
typedef CVNBool (*CVNGetModuleErrorMsgFunction)(CVNModuleHandle AHandle, CVNChar* ABuffer, int32_t* ALength);
typedef CVNBool (*CVNCloseModuleFunction)(CVNModuleHandle AHandle);

/* Response kinds. */
enum {
    CVN_RESPONSE_CONTENT = 1,
    CVN_RESPONSE_CUSTOM_CONTENT = 2,
    CVN_RESPONSE_CUSTOM_ANSI_CONTENT = 3,
    CVN_RESPONSE_REDIRECT = 4,
    CVN_RESPONSE_ERROR = 5,
    CVN_RESPONSE_CONTENT_STREAM = 6,
    CVN_RESPONSE_CUSTOM_CONTENT_STREAM = 7,
    CVN_RESPONSE_EMPTY_CONTENT = 8,
    CVN_RESPONSE_EMPTY_CUSTOM_CONTENT = 9
};

/* ---- Block reader ---------------------------------------------------------------------------------------------- */

typedef struct CVNBlockReader {
    const uint8_t* Data;
    int64_t Size;
    int64_t Position;
    int Failed;
} CVNBlockReader;

/* A string of a block: Count UTF-16LE units starting at Units (unaligned bytes inside the block). */
typedef struct CVNBlockString {
    const uint8_t* Units;
    int32_t Count;
} CVNBlockString;

static inline void CVNBlockReaderInit(CVNBlockReader* AReader, const void* AData, int64_t ASize)
{
    AReader->Data = (const uint8_t*)AData;
    AReader->Size = AData != NULL && ASize > 0 ? ASize : 0;
    AReader->Position = 0;
    AReader->Failed = 0;
}

/* The address of the next ACount bytes, or NULL (and Failed) when fewer are left. */
static inline const uint8_t* CVNBlockTake(CVNBlockReader* AReader, int64_t ACount)
{
    const uint8_t* p;
    if (AReader->Failed || ACount < 0 || ACount > AReader->Size - AReader->Position) {
        AReader->Failed = 1;
        return NULL;
    }
    p = AReader->Data + AReader->Position;
    AReader->Position += ACount;
    return p;
}

static inline uint64_t CVNBlockReadLE(CVNBlockReader* AReader, int ABytes)
{
    const uint8_t* p = CVNBlockTake(AReader, ABytes);
    uint64_t value = 0;
    int i;
    if (p == NULL)
        return 0;
    for (i = ABytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

static inline uint8_t CVNReadBoolean(CVNBlockReader* AReader) { return (uint8_t)(CVNBlockReadLE(AReader, 1) != 0); }
static inline int32_t CVNReadInt32(CVNBlockReader* AReader) { return (int32_t)(uint32_t)CVNBlockReadLE(AReader, 4); }
static inline uint32_t CVNReadUInt32(CVNBlockReader* AReader) { return (uint32_t)CVNBlockReadLE(AReader, 4); }
static inline int64_t CVNReadInt64(CVNBlockReader* AReader) { return (int64_t)CVNBlockReadLE(AReader, 8); }
static inline uint64_t CVNReadUInt64(CVNBlockReader* AReader) { return CVNBlockReadLE(AReader, 8); }

static inline CVNBlockString CVNReadString(CVNBlockReader* AReader)
{
    CVNBlockString s;
    s.Count = CVNReadInt32(AReader);
    s.Units = CVNBlockTake(AReader, s.Count < 0 ? -1 : (int64_t)s.Count * 2);
    if (s.Units == NULL)
        s.Count = 0;
    return s;
}

/* The bytes of an AnsiString: *ACount bytes at the result (NULL and 0 on failure). */
static inline const uint8_t* CVNReadAnsiString(CVNBlockReader* AReader, int32_t* ACount)
{
    int32_t count = CVNReadInt32(AReader);
    const uint8_t* p = CVNBlockTake(AReader, count < 0 ? -1 : count);
    *ACount = p == NULL ? 0 : count;
    return p;
}

/* The UTF-16 unit AIndex of a block string. */
static inline uint16_t CVNBlockStringUnit(CVNBlockString AString, int32_t AIndex)
{
    return (uint16_t)(AString.Units[2 * AIndex] | (AString.Units[2 * AIndex + 1] << 8));
}

/* ---- Block writer ---------------------------------------------------------------------------------------------- */

typedef struct CVNBlockWriter {
    uint8_t* Data;
    int64_t Size;
    int64_t Capacity;
    int Failed;
} CVNBlockWriter;

static inline void CVNBlockWriterInit(CVNBlockWriter* AWriter)
{
    AWriter->Data = NULL;
    AWriter->Size = 0;
    AWriter->Capacity = 0;
    AWriter->Failed = 0;
}

static inline void CVNBlockWrite(CVNBlockWriter* AWriter, const void* ABytes, int64_t ACount)
{
    if (AWriter->Failed || ACount <= 0)
        return;
    if (ACount > INT32_MAX - AWriter->Size) {
        AWriter->Failed = 1;
        return;
    }
    if (AWriter->Size + ACount > AWriter->Capacity) {
        int64_t capacity = AWriter->Capacity < 256 ? 256 : AWriter->Capacity;
        uint8_t* data;
        while (capacity < AWriter->Size + ACount)
            capacity *= 2;
        data = (uint8_t*)realloc(AWriter->Data, (size_t)capacity);
        if (data == NULL) {
            AWriter->Failed = 1;
            return;
        }
        AWriter->Data = data;
        AWriter->Capacity = capacity;
    }
    memcpy(AWriter->Data + AWriter->Size, ABytes, (size_t)ACount);
    AWriter->Size += ACount;
}

static inline void CVNBlockWriteLE(CVNBlockWriter* AWriter, uint64_t AValue, int ABytes)
{
    uint8_t bytes[8];
    int i;
    for (i = 0; i < ABytes; ++i)
        bytes[i] = (uint8_t)(AValue >> (8 * i));
    CVNBlockWrite(AWriter, bytes, ABytes);
}

static inline void CVNWriteBoolean(CVNBlockWriter* AWriter, int AValue) { CVNBlockWriteLE(AWriter, AValue != 0, 1); }
static inline void CVNWriteInt32(CVNBlockWriter* AWriter, int32_t AValue)
{
    CVNBlockWriteLE(AWriter, (uint32_t)AValue, 4);
}
static inline void CVNWriteInt64(CVNBlockWriter* AWriter, int64_t AValue)
{
    CVNBlockWriteLE(AWriter, (uint64_t)AValue, 8);
}

/* A String from UTF-16 units. */
static inline void CVNWriteString16(CVNBlockWriter* AWriter, const CVNChar* AUnits, int32_t ACount)
{
    int32_t i;
    CVNWriteInt32(AWriter, ACount);
    for (i = 0; i < ACount; ++i)
        CVNBlockWriteLE(AWriter, (uint16_t)AUnits[i], 2);
}

/* A String from NUL-terminated UTF-8 text (invalid sequences become U+FFFD). */
static inline void CVNWriteString(CVNBlockWriter* AWriter, const char* AText)
{
    const uint8_t* p = (const uint8_t*)(AText != NULL ? AText : "");
    int64_t countPosition = AWriter->Size;
    int32_t count = 0;
    CVNWriteInt32(AWriter, 0);
    while (*p != 0) {
        uint32_t c = *p++;
        int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : c < 0x80 ? 0 : -1;
        int i;
        if (extra < 0) {
            c = 0xFFFD;
        } else if (extra > 0) {
            c &= 0x3F >> extra;
            for (i = 0; i < extra; ++i) {
                if ((*p & 0xC0) != 0x80) {
                    c = 0xFFFD;
                    break;
                }
                c = (c << 6) | (*p++ & 0x3F);
            }
            if (c != 0xFFFD && ((extra == 2 && (c < 0x800 || (c >= 0xD800 && c < 0xE000))) ||
                                (extra == 3 && (c < 0x10000 || c > 0x10FFFF))))
                c = 0xFFFD;
        }
        if (c >= 0x10000) {
            CVNBlockWriteLE(AWriter, 0xD800 + ((c - 0x10000) >> 10), 2);
            CVNBlockWriteLE(AWriter, 0xDC00 + ((c - 0x10000) & 0x3FF), 2);
            count += 2;
        } else {
            CVNBlockWriteLE(AWriter, c, 2);
            count += 1;
        }
    }
    if (!AWriter->Failed) {
        uint32_t n = (uint32_t)count;
        int i;
        for (i = 0; i < 4; ++i)
            AWriter->Data[countPosition + i] = (uint8_t)(n >> (8 * i));
    }
}

static inline void CVNWriteAnsiString(CVNBlockWriter* AWriter, const void* ABytes, int32_t ACount)
{
    CVNWriteInt32(AWriter, ACount);
    CVNBlockWrite(AWriter, ABytes, ACount);
}

#ifdef __cplusplus
}
#endif

#endif
