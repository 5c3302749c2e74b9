// The SQL engine's base: its root object, its exceptions, and the class-less arithmetic, rounding, interlocked and
// byte-buffer helpers that every layer of the engine calls. All engine code lives in namespace hlv, so the engine's
// free routines keep their own names beside the foundation's.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/cvnexception.h"
#include "foundation/cvnos.h"
#include "foundation/cvnstring.h"

namespace hlv {

// Root of nearly every engine class. Objects are created and freed by their owners; they are not copied.
class THLVBaseObject {
public:
    THLVBaseObject() = default;
    THLVBaseObject(const THLVBaseObject&) = delete;
    THLVBaseObject& operator=(const THLVBaseObject&) = delete;
    virtual ~THLVBaseObject() = default;
};

// A handler bound to an object, called with the sender.
using THLVNotifyEvent = std::function<void(THLVBaseObject* ASender)>;

// ---- Exceptions -------------------------------------------------------------------------------------------------

// A numbered engine failure. The displayed message is "Halvex Error #<code> " followed by ErrorMsg for codes 1 to
// 9999; other codes (0, negative, and 10000 and above, where user-raised codes lie) show ErrorMsg alone.
class EHLVException : public Exception {
public:
    EHLVException(int32_t ACode, const String& AMsg);
    // An SQL failure with its 1-based line and column.
    EHLVException(int32_t ACode, const String& AMsg, int32_t ALine, int32_t AColumn);

    int32_t ErrorCode() const { return FErrorCode; }
    const String& ErrorMsg() const { return FErrorMsg; }
    int32_t ErrorLine() const { return FErrorLine; }
    int32_t ErrorColumn() const { return FErrorColumn; }

    // The displayed message for a code and a message.
    static String DisplayMessage(int32_t ACode, const String& AMsg);

private:
    int32_t FErrorCode;
    String FErrorMsg;
    int32_t FErrorLine = 0;
    int32_t FErrorColumn = 0;
};

// Abandons an operation with a message; the engine's dataset components turn it into a silent abort.
class EHLVAbortException : public Exception {
public:
    using Exception::Exception;
};

// A floating-point operation whose result is undefined ("Invalid floating point operation") or a division by zero
// ("Floating point division by zero"); the SQL functions decide what it means to them.
class EHLVMathError : public Exception {
public:
    using Exception::Exception;
};

[[noreturn]] void RaiseAbort(const String& AMsg);
// Raises EHLVException with ACode and ATemplate filled by FormatText with AArgs.
[[noreturn]] void RaiseError(int32_t ACode, std::u16string_view ATemplate, const TStringArray& AArgs);
// An interface operation that a concrete class must supply was called on one that does not (a programming error).
[[noreturn]] void RaiseAbstractError(const char16_t* AOperation);

// ---- Objects ----------------------------------------------------------------------------------------------------

// Clears the reference first, then frees the object it held (nothing for a null reference).
template <typename T>
void ClearAndFreeObject(T*& AReference)
{
    ::FreeAndNilObject(AReference);
}
template <typename T>
void ClearAndFreeObject(std::unique_ptr<T>& AReference)
{
    ::FreeAndNilObject(AReference);
}
using ::FreeAndNilObject;

// ---- Numbers ----------------------------------------------------------------------------------------------------

inline int32_t MinInteger(int32_t A, int32_t B) { return A < B ? A : B; }
inline int32_t MaxInteger(int32_t A, int32_t B) { return A > B ? A : B; }
inline int64_t MinLargeInt(int64_t A, int64_t B) { return A < B ? A : B; }
inline int64_t MaxLargeInt(int64_t A, int64_t B) { return A > B ? A : B; }

// Counter at 2147483647 becomes ADelta, otherwise ADelta is added (ADelta >= 0); the new value. Not atomic: the
// caller holds its own lock.
int32_t WrapIncrement(int32_t& ACounter, int32_t ADelta);
// Atomically: the successor of the counter (ARestartValue after 2147483647), stored by compare-and-swap; the thread
// yields the processor after every attempt. The value stored.
int32_t InterlockedWrapIncrement(std::atomic<int32_t>& ACounter, int32_t ARestartValue);
// The value ATarget held before; ANewValue is stored when it equalled AComparand.
int32_t InterlockedCompareExchange(std::atomic<int32_t>& ATarget, int32_t ANewValue, int32_t AComparand);
void InterlockedIncrementValue(std::atomic<int32_t>& ACounter);
void InterlockedDecrementValue(std::atomic<int32_t>& ACounter);

// Extended-precision functions. Arguments outside their domain raise EHLVMathError.
long double ArcCosValue(long double X);
long double ArcSinValue(long double X);
long double TanValue(long double X);
long double CotValue(long double X); // a tangent of 0 raises the division error
long double Log10Value(long double X);
long double ArcTan2Value(long double Y, long double X);
long double PowerValue(long double ABase, long double AExponent);
long double RadiansToDegrees(long double X);
long double DegreesToRadians(long double X);
// Ceiling and floor as whole numbers; values beyond the 64-bit range raise EHLVMathError.
int64_t CeilValue(long double X);
int64_t FloorValue(long double X);

// Truncation toward zero with a relative nudge of 1e-16 (so 0.29 stored as 0.28999... gives 0.29), and rounding half
// away from zero of the value's shortest decimal form (so 2.345 gives 2.35). ADecimals is capped at 20.
double TruncFloat(int32_t ADecimals, double X);
double RoundFloat(int32_t ADecimals, double X);
// The same on currency values (64-bit integers scaled by 10,000); 4 or more decimals leave the value unchanged.
Currency TruncCurrency(int32_t ADecimals, Currency C);
Currency RoundCurrency(int32_t ADecimals, Currency C);

// AValue when it is a multiple of AMultiple, else the next multiple above it (toward zero division first, as the
// engine's file formats expect). A multiple of 0 or less leaves the value unchanged.
int32_t RoundUpToMultiple(int32_t AValue, int32_t AMultiple);

// ---- Bytes and arrays -------------------------------------------------------------------------------------------

inline int32_t ByteArrayLength(const TBytes& ABytes) { return static_cast<int32_t>(ABytes.size()); }
// The first min(ALength, BLength) bytes as unsigned values, then the longer buffer is the greater: -1, 0 or 1.
int CompareByteBuffers(const void* A, int64_t ALength, const void* B, int64_t BLength);
using ::CompareByteArrays;
// ACount bytes from ASource + ASourceOffset to ADest + ADestOffset; nothing when ACount <= 0 or ADest is empty; a
// range outside either array raises "Range check error".
void CopyBytes(const TBytes& ASource, int64_t ASourceOffset, TBytes& ADest, int64_t ACount, int64_t ADestOffset);
using ::ZeroBytes;
using ::ZeroWords;
inline void ZeroLongWords(std::vector<uint32_t>& AArray, int64_t AIndex, int64_t ACount)
{
    ::ZeroLongs(AArray, AIndex, ACount);
}
// Zero-fills ACount elements of AElementSize bytes from element AIndex of raw memory.
void ZeroArrayElements(void* AArray, int64_t AIndex, int64_t ACount, int64_t AElementSize);
// Moves ACount elements of AElementSize bytes from element ASourceIndex of ASource to element ADestIndex of ADest;
// overlapping ranges move as by memmove; nothing when ACount <= 0.
void MoveArrayElements(const void* ASource, int64_t ASourceIndex, void* ADest, int64_t AElementSize, int64_t ACount,
                       int64_t ADestIndex);

// -1, 0 or 1 as A is below, equal to or above B.
template <typename T>
constexpr int32_t OrderOf(T A, T B)
{
    return A < B ? -1 : B < A ? 1 : 0;
}

// Sets a field for the life of the object and gives it back its value at the end of the scope.
template <typename T>
class THLVRestore {
public:
    THLVRestore(T& AField, T AValue) : FField(AField), FSaved(AField) { FField = AValue; }
    ~THLVRestore() { FField = FSaved; }
    THLVRestore(const THLVRestore&) = delete;
    THLVRestore& operator=(const THLVRestore&) = delete;

private:
    T& FField;
    T FSaved;
};

} // namespace hlv
