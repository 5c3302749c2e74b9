/* The interface between server applications and a native application module: the library's exports, the handles,
   the flat value blocks that carry values both ways, and small readers and writers for them. Plain C.

   ---- What an application module is --------------------------------------------------------------------------------

   A shared library (ELF .so; the extension is a server setting) that offers classes, properties, routines and
   variables to the Object Pascal applications of the server. A unit names it in its external declarations by a plain
   file name; the server finds the file in its module folder only and loads it by absolute path. While compiling, the
   application asks the module to bind each declared name to a handle of the module's choosing; at run time the
   application reads and writes properties and variables and runs routines through those handles.

   Calls come from all request threads at the same time and are not serialised: the library must allow concurrent
   calls. Loading and unloading happen while an application is opened, compiled or freed.

   ---- Interface version ---------------------------------------------------------------------------------------------

   CVN_NATIVE_MODULE_INTERFACE_VERSION is 201. Version 200 was the interface of 32-bit modules; 201 differs from it in
   exactly these points, everything else keeps its layout and meaning:
   - the calling convention is the platform's C convention (no stdcall on this platform);
   - Int64 sizes (AIndexesSize, AArgumentsSize) are passed as one 64-bit argument, not as two 32-bit halves;
   - handles (CVNHandle) are intptr_t, as wide as a pointer;
   - in flat value blocks, ExtClass and ExtInstance carry 8-byte native handles, and Method, Array, Class and Routine
     values travel as the type byte alone (their payload would expose addresses of the virtual machine);
   - the two-call text protocol hands the second call a buffer of length + 1 units for a terminator (below);
   - a block the module returns is read within the size it returns, and stays the module's memory only until the
     module's next call on the same thread;
   - a block shorter than its value (or a string count past its end) fails the call with the module's error; a
     result with no value (Undefined, Array, Class, ExtMethod, Method, Routine) leaves the script's target unchanged;
   - ExtClass and ExtInstance handles the module returns stay the module's: the server hands them back to this
     module only (never to another module, never to native classes inside the server), and an Instance payload is
     checked by handle and version before the script uses it;
   - the version text comes from the optional export GetCVNModuleVersionInfo (there is no version resource).
   ValidateCVNModule is called with 201; a library written for 200 must answer false to it. Server modules are asked
   the same export with their own number (104); a library answers true only for the kind it implements.

   ---- Exports (extern "C", default visibility) ----------------------------------------------------------------------

   Every export returns a CVNBool: non-zero for success (or yes). Texts passed in are NUL-terminated UTF-16. The
   "Data" handles are whatever the module stored when binding. AInstanceType is the value type of the instance
   argument: CVN_VALUE_EXTINSTANCE for a native object, CVN_VALUE_EXTCLASS for a native class.

   CVNBool ValidateCVNModule(int32_t AModuleType)                 at every load; true for 201
   CVNBool GetCVNModuleErrorMsg(CVNChar* AErrorMsg, int32_t* AErrorMsgLength)
       after any get, set or execute export answered false on this thread (two-call text)
   CVNBool BindCVNModuleClass(const CVNChar* AClassName, CVNHandle* AClassData, CVNHandle* AClassTypeData)
   CVNBool BindCVNModuleClassProperty(const CVNChar* AClassName, const CVNChar* APropertyName,
                                      CVNHandle* APropertyData)
   CVNBool BindCVNModuleClassArrayProperty(const CVNChar* AClassName, const CVNChar* APropertyName,
                                           const CVNChar* AParameters, CVNHandle* APropertyData)
   CVNBool BindCVNModuleClassRoutine(const CVNChar* AClassName, const CVNChar* ARoutineName,
                                     const CVNChar* AParameters, CVNHandle* ARoutineData)
   CVNBool BindCVNModuleVariable(const CVNChar* AVariableName, CVNHandle* AVariableData)
   CVNBool BindCVNModuleRoutine(const CVNChar* ARoutineName, const CVNChar* AParameters, CVNHandle* ARoutineData)
       false from a bind export is a normal answer: the compiler reports the name as not bound. AParameters is the
       declaration's parameter text: for each parameter "const ", "var ", "out " or nothing, its name, ": " and its
       type, joined by "; " (e.g. "const AName: String; var ACount: Integer").
   CVNBool GetCVNModuleClassName(CVNHandle AInstanceData, CVNChar* AClassName, int32_t* AClassNameLength)
       two-call text; a length of 0 in the first call means "no name" and no second call follows
   CVNBool CVNModuleInstanceOfClass(CVNHandle AInstanceData, CVNHandle AClassTypeData)     true: yes, false: no
   CVNBool GetCVNModuleClassProperty(int32_t AInstanceType, CVNHandle AInstanceData, CVNHandle APropertyData,
                                     const void** AValue, int32_t* AValueSize)
   CVNBool SetCVNModuleClassProperty(int32_t AInstanceType, CVNHandle AInstanceData, CVNHandle APropertyData,
                                     const void* AValue, int32_t AValueSize)
   CVNBool GetCVNModuleClassArrayProperty(int32_t AInstanceType, CVNHandle AInstanceData, CVNHandle APropertyData,
                                          int32_t AIndexCount, const void* AIndexes, int64_t AIndexesSize,
                                          const void** AValue, int32_t* AValueSize)
   CVNBool SetCVNModuleClassArrayProperty(int32_t AInstanceType, CVNHandle AInstanceData, CVNHandle APropertyData,
                                          int32_t AIndexCount, const void* AIndexes, int64_t AIndexesSize,
                                          const void* AValue, int32_t AValueSize)
   CVNBool ExecuteCVNModuleClassProcedure(int32_t AInstanceType, CVNHandle AInstanceData, CVNHandle ARoutineData,
                                          int32_t AArgumentCount, const void* AArguments, int64_t AArgumentsSize)
   CVNBool ExecuteCVNModuleClassFunction(... the same ..., const void** AResult, int32_t* AResultSize)
   CVNBool GetCVNModuleVariable(CVNHandle AVariableData, const void** AValue, int32_t* AValueSize)
   CVNBool SetCVNModuleVariable(CVNHandle AVariableData, const void* AValue, int32_t AValueSize)
   CVNBool ExecuteCVNModuleProcedure(CVNHandle ARoutineData, int32_t AArgumentCount, const void* AArguments,
                                     int64_t AArgumentsSize)
   CVNBool ExecuteCVNModuleFunction(... the same ..., const void** AResult, int32_t* AResultSize)
   CVNBool GenerateCVNModuleSource(const CVNChar* AUnitName, CVNChar* ASource, int32_t* ASourceLength,
                                   int32_t ATabSize)
       two-call text: the Object Pascal source of a unit that declares what the module offers
   CVNBool GetCVNModuleVersionInfo(CVNChar* AVersionInfo, int32_t* AVersionInfoLength)     optional, two-call text

   A missing export other than ValidateCVNModule and GetCVNModuleVersionInfo is reported when it is first used:
   "An error occurred with the module call <export> (OS Error: <text>)". A false answer from a get, set or execute
   export makes the server fetch GetCVNModuleErrorMsg and raise "Module execution error: <text>" in the script.

   ---- Values passed and returned ------------------------------------------------------------------------------------

   Values in (AValue of the set exports, AIndexes, AArguments) are flat value blocks that the server owns; they are
   valid during the call only. AIndexes and AArguments hold AIndexCount / AArgumentCount values one after another,
   in AIndexesSize / AArgumentsSize bytes. Values out (*AValue of the get exports, *AResult) are one flat value in a
   block of the module's memory: the module stores its address and size, the server reads at most that many bytes
   and copies what it needs before it calls the module again on this thread. A module typically keeps one result
   buffer per thread.

   Flat value block: little-endian, no alignment. A type byte (bit 7 is ignored by readers), then the payload:
     CVN_VALUE_UNDEFINED 0, ARRAY 1, CLASS 4, EXTMETHOD 8, METHOD 11, ROUTINE 12   none            size 1
     CVN_VALUE_BOOLEAN 2        1 byte, 0 or 1                                                     size 2
     CVN_VALUE_CHAR 3           one UTF-16 unit                                                    size 3
     CVN_VALUE_DOUBLE 5         8-byte IEEE double                                                 size 9
     CVN_VALUE_EXTCLASS 6       8-byte native class handle                                         size 9
     CVN_VALUE_EXTINSTANCE 7    8-byte native object handle                                        size 9
     CVN_VALUE_INSTANCE 9       Int32 handle, Int32 version of a script object                     size 9
     CVN_VALUE_INTEGER 10       Int64 (also enumerations and date-times)                           size 9
     CVN_VALUE_STRING 13        Int32 count of UTF-16 units, then the units                        size 5 + 2 x count

   ---- Two-call text protocol ----------------------------------------------------------------------------------------

   The server calls first with a NULL buffer: the module stores the text's length in units (0 or more) in *ALength.
   When that length is above 0, the server calls again with a buffer of length + 1 units and *ALength set to that
   capacity: the module copies at most capacity - 1 units, a NUL after them, and stores the number of units copied
   in *ALength. The server never reads beyond the capacity nor beyond the number returned.

   ---- Helpers -------------------------------------------------------------------------------------------------------

   CVNFlatReader reads values with bounds checks (after a read past the end, Failed is set and every further read
   gives zeros); CVNFlatWriter writes values into a caller's buffer (Failed when it is too small); CVNCopyText
   answers one step of the two-call protocol. All are static inline, so this header is all a module needs. */
#ifndef CVN_NATIVE_MODULE_H
#define CVN_NATIVE_MODULE_H

#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CVN_NATIVE_MODULE_INTERFACE_VERSION 201

#if defined(__GNUC__)
#define CVN_NATIVE_MODULE_EXPORT __attribute__((visibility("default")))
#else
#define CVN_NATIVE_MODULE_EXPORT
#endif

/* One byte: 0 false, any other value true. */
typedef uint8_t CVNBool;
/* One UTF-16 code unit. */
#ifdef __cplusplus
typedef char16_t CVNChar;
#else
typedef uint16_t CVNChar;
#endif
/* A handle of the module's choosing, as wide as a pointer. */
typedef intptr_t CVNHandle;

enum {
    CVN_VALUE_UNDEFINED = 0,
    CVN_VALUE_ARRAY = 1,
    CVN_VALUE_BOOLEAN = 2,
    CVN_VALUE_CHAR = 3,
    CVN_VALUE_CLASS = 4,
    CVN_VALUE_DOUBLE = 5,
    CVN_VALUE_EXTCLASS = 6,
    CVN_VALUE_EXTINSTANCE = 7,
    CVN_VALUE_EXTMETHOD = 8,
    CVN_VALUE_INSTANCE = 9,
    CVN_VALUE_INTEGER = 10,
    CVN_VALUE_METHOD = 11,
    CVN_VALUE_ROUTINE = 12,
    CVN_VALUE_STRING = 13
};

/* The exports as function types. */
typedef CVNBool (*CVNValidateModuleProc)(int32_t AModuleType);
typedef CVNBool (*CVNTextProc)(CVNChar* AText, int32_t* ALength);
typedef CVNBool (*CVNBindClassProc)(const CVNChar* AClassName, CVNHandle* AClassData, CVNHandle* AClassTypeData);
typedef CVNBool (*CVNBindClassPropertyProc)(const CVNChar* AClassName, const CVNChar* APropertyName,
                                            CVNHandle* APropertyData);
typedef CVNBool (*CVNBindClassArrayPropertyProc)(const CVNChar* AClassName, const CVNChar* APropertyName,
                                                 const CVNChar* AParameters, CVNHandle* APropertyData);
typedef CVNBool (*CVNBindClassRoutineProc)(const CVNChar* AClassName, const CVNChar* ARoutineName,
                                           const CVNChar* AParameters, CVNHandle* ARoutineData);
typedef CVNBool (*CVNBindVariableProc)(const CVNChar* AVariableName, CVNHandle* AVariableData);
typedef CVNBool (*CVNBindRoutineProc)(const CVNChar* ARoutineName, const CVNChar* AParameters,
                                      CVNHandle* ARoutineData);
typedef CVNBool (*CVNGetClassNameProc)(CVNHandle AInstanceData, CVNChar* AClassName, int32_t* AClassNameLength);
typedef CVNBool (*CVNInstanceOfClassProc)(CVNHandle AInstanceData, CVNHandle AClassTypeData);
typedef CVNBool (*CVNGetClassPropertyProc)(int32_t AInstanceType, CVNHandle AInstanceData, CVNHandle APropertyData,
                                           const void** AValue, int32_t* AValueSize);
typedef CVNBool (*CVNSetClassPropertyProc)(int32_t AInstanceType, CVNHandle AInstanceData, CVNHandle APropertyData,
                                           const void* AValue, int32_t AValueSize);
typedef CVNBool (*CVNGetClassArrayPropertyProc)(int32_t AInstanceType, CVNHandle AInstanceData,
                                                CVNHandle APropertyData, int32_t AIndexCount, const void* AIndexes,
                                                int64_t AIndexesSize, const void** AValue, int32_t* AValueSize);
typedef CVNBool (*CVNSetClassArrayPropertyProc)(int32_t AInstanceType, CVNHandle AInstanceData,
                                                CVNHandle APropertyData, int32_t AIndexCount, const void* AIndexes,
                                                int64_t AIndexesSize, const void* AValue, int32_t AValueSize);
typedef CVNBool (*CVNExecuteClassProcedureProc)(int32_t AInstanceType, CVNHandle AInstanceData,
                                                CVNHandle ARoutineData, int32_t AArgumentCount,
                                                const void* AArguments, int64_t AArgumentsSize);
typedef CVNBool (*CVNExecuteClassFunctionProc)(int32_t AInstanceType, CVNHandle AInstanceData, CVNHandle ARoutineData,
                                               int32_t AArgumentCount, const void* AArguments, int64_t AArgumentsSize,
                                               const void** AResult, int32_t* AResultSize);
typedef CVNBool (*CVNGetVariableProc)(CVNHandle AVariableData, const void** AValue, int32_t* AValueSize);
typedef CVNBool (*CVNSetVariableProc)(CVNHandle AVariableData, const void* AValue, int32_t AValueSize);
typedef CVNBool (*CVNExecuteProcedureProc)(CVNHandle ARoutineData, int32_t AArgumentCount, const void* AArguments,
                                           int64_t AArgumentsSize);
typedef CVNBool (*CVNExecuteFunctionProc)(CVNHandle ARoutineData, int32_t AArgumentCount, const void* AArguments,
                                          int64_t AArgumentsSize, const void** AResult, int32_t* AResultSize);
typedef CVNBool (*CVNGenerateSourceProc)(const CVNChar* AUnitName, CVNChar* ASource, int32_t* ASourceLength,
                                         int32_t ATabSize);

/* ---- Two-call text -------------------------------------------------------------------------------------------- */

/* One step of the protocol for the text of ALength units at AText: true when done. */
static inline CVNBool CVNCopyText(const CVNChar* AText, int32_t ALength, CVNChar* ABuffer, int32_t* ABufferLength)
{
    int32_t count;
    if (ABufferLength == NULL)
        return 0;
    if (ABuffer == NULL) {
        *ABufferLength = ALength;
        return 1;
    }
    if (*ABufferLength < 1)
        return 0;
    count = ALength < *ABufferLength - 1 ? ALength : *ABufferLength - 1;
    memcpy(ABuffer, AText, (size_t)count * sizeof(CVNChar));
    ABuffer[count] = 0;
    *ABufferLength = count;
    return 1;
}

/* ---- Flat value reader ---------------------------------------------------------------------------------------- */

typedef struct CVNFlatReader {
    const uint8_t* Data;
    int64_t Size;
    int64_t Position;
    int Failed;
} CVNFlatReader;

static inline void CVNFlatReaderInit(CVNFlatReader* AReader, const void* AData, int64_t ASize)
{
    AReader->Data = (const uint8_t*)AData;
    AReader->Size = AData != NULL && ASize > 0 ? ASize : 0;
    AReader->Position = 0;
    AReader->Failed = 0;
}

static inline const uint8_t* CVNFlatTake(CVNFlatReader* AReader, int64_t ACount)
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

static inline uint64_t CVNFlatReadLE(CVNFlatReader* AReader, int ABytes)
{
    const uint8_t* p = CVNFlatTake(AReader, ABytes);
    uint64_t value = 0;
    int i;
    if (p == NULL)
        return 0;
    for (i = ABytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

/* One value of any type. Type is the type byte (bit 7 cleared); the payload fields of that type are set: Integer
   (also Boolean, Char, Instance handle), Version (Instance), Double, Handle (ExtClass, ExtInstance), and for a String
   Units (unaligned UTF-16LE bytes inside the block) and Count. */
typedef struct CVNFlatValue {
    uint8_t Type;
    int64_t Integer;
    int32_t Version;
    double Double;
    CVNHandle Handle;
    const uint8_t* Units;
    int32_t Count;
} CVNFlatValue;

static inline CVNFlatValue CVNFlatRead(CVNFlatReader* AReader)
{
    CVNFlatValue v;
    uint64_t bits;
    memset(&v, 0, sizeof(v));
    v.Type = (uint8_t)(CVNFlatReadLE(AReader, 1) & 0x7F);
    switch (v.Type) {
    case CVN_VALUE_BOOLEAN:
        v.Integer = CVNFlatReadLE(AReader, 1) != 0;
        break;
    case CVN_VALUE_CHAR:
        v.Integer = (int64_t)CVNFlatReadLE(AReader, 2);
        break;
    case CVN_VALUE_DOUBLE:
        bits = CVNFlatReadLE(AReader, 8);
        memcpy(&v.Double, &bits, sizeof(v.Double));
        break;
    case CVN_VALUE_EXTCLASS:
    case CVN_VALUE_EXTINSTANCE:
        v.Handle = (CVNHandle)CVNFlatReadLE(AReader, 8);
        break;
    case CVN_VALUE_INSTANCE:
        v.Integer = (int32_t)(uint32_t)CVNFlatReadLE(AReader, 4);
        v.Version = (int32_t)(uint32_t)CVNFlatReadLE(AReader, 4);
        break;
    case CVN_VALUE_INTEGER:
        v.Integer = (int64_t)CVNFlatReadLE(AReader, 8);
        break;
    case CVN_VALUE_STRING:
        v.Count = (int32_t)(uint32_t)CVNFlatReadLE(AReader, 4);
        v.Units = CVNFlatTake(AReader, v.Count < 0 ? -1 : (int64_t)v.Count * 2);
        if (v.Units == NULL)
            v.Count = 0;
        break;
    default:
        break;
    }
    if (AReader->Failed)
        v.Type = CVN_VALUE_UNDEFINED;
    return v;
}

/* The UTF-16 unit AIndex of a String value read above. */
static inline uint16_t CVNFlatStringUnit(const CVNFlatValue* AValue, int32_t AIndex)
{
    return (uint16_t)(AValue->Units[2 * AIndex] | (AValue->Units[2 * AIndex + 1] << 8));
}

/* ---- Flat value writer ---------------------------------------------------------------------------------------- */

/* Writes into a buffer of the caller (for example a per-thread result buffer). */
typedef struct CVNFlatWriter {
    uint8_t* Data;
    int64_t Capacity;
    int64_t Size;
    int Failed;
} CVNFlatWriter;

static inline void CVNFlatWriterInit(CVNFlatWriter* AWriter, void* ABuffer, int64_t ACapacity)
{
    AWriter->Data = (uint8_t*)ABuffer;
    AWriter->Capacity = ABuffer != NULL && ACapacity > 0 ? ACapacity : 0;
    AWriter->Size = 0;
    AWriter->Failed = 0;
}

static inline void CVNFlatWriteLE(CVNFlatWriter* AWriter, uint64_t AValue, int ABytes)
{
    int i;
    if (AWriter->Failed || ABytes > AWriter->Capacity - AWriter->Size) {
        AWriter->Failed = 1;
        return;
    }
    for (i = 0; i < ABytes; ++i)
        AWriter->Data[AWriter->Size + i] = (uint8_t)(AValue >> (8 * i));
    AWriter->Size += ABytes;
}

static inline void CVNFlatWriteType(CVNFlatWriter* AWriter, uint8_t AType) { CVNFlatWriteLE(AWriter, AType, 1); }
static inline void CVNFlatWriteBoolean(CVNFlatWriter* AWriter, int AValue)
{
    CVNFlatWriteLE(AWriter, CVN_VALUE_BOOLEAN, 1);
    CVNFlatWriteLE(AWriter, AValue != 0, 1);
}
static inline void CVNFlatWriteChar(CVNFlatWriter* AWriter, CVNChar AValue)
{
    CVNFlatWriteLE(AWriter, CVN_VALUE_CHAR, 1);
    CVNFlatWriteLE(AWriter, (uint16_t)AValue, 2);
}
static inline void CVNFlatWriteDouble(CVNFlatWriter* AWriter, double AValue)
{
    uint64_t bits;
    memcpy(&bits, &AValue, sizeof(bits));
    CVNFlatWriteLE(AWriter, CVN_VALUE_DOUBLE, 1);
    CVNFlatWriteLE(AWriter, bits, 8);
}
static inline void CVNFlatWriteInteger(CVNFlatWriter* AWriter, int64_t AValue)
{
    CVNFlatWriteLE(AWriter, CVN_VALUE_INTEGER, 1);
    CVNFlatWriteLE(AWriter, (uint64_t)AValue, 8);
}
/* AType is CVN_VALUE_EXTCLASS or CVN_VALUE_EXTINSTANCE. */
static inline void CVNFlatWriteHandle(CVNFlatWriter* AWriter, uint8_t AType, CVNHandle AValue)
{
    CVNFlatWriteLE(AWriter, AType, 1);
    CVNFlatWriteLE(AWriter, (uint64_t)AValue, 8);
}
static inline void CVNFlatWriteInstance(CVNFlatWriter* AWriter, int32_t AHandle, int32_t AVersion)
{
    CVNFlatWriteLE(AWriter, CVN_VALUE_INSTANCE, 1);
    CVNFlatWriteLE(AWriter, (uint32_t)AHandle, 4);
    CVNFlatWriteLE(AWriter, (uint32_t)AVersion, 4);
}
static inline void CVNFlatWriteString(CVNFlatWriter* AWriter, const CVNChar* AUnits, int32_t ACount)
{
    int32_t i;
    CVNFlatWriteLE(AWriter, CVN_VALUE_STRING, 1);
    CVNFlatWriteLE(AWriter, (uint32_t)ACount, 4);
    for (i = 0; i < ACount; ++i)
        CVNFlatWriteLE(AWriter, (uint16_t)AUnits[i], 2);
}

#ifdef __cplusplus
}
#endif

#endif
