// Shared helpers of the virtual-machine tests: expected outcomes (a value or an error message), value equality by
// type and payload, and stand-in references for classes and routines that the tests never dereference.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "vm/cvnclassinfo.h"
#include "vm/cvninstrtables.h"
#include "vm/cvnvalue.h"

namespace vmtest {

// Limits and one-letter value builders of the instruction tables' cases.
constexpr int64_t Int64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();
inline TCVNValue I(int64_t AValue) { return TCVNValue(AValue); }
inline TCVNValue Int(int64_t AValue) { return TCVNValue(AValue); }
inline TCVNValue D(double AValue) { return TCVNValue(AValue); }
inline TCVNValue S(const char16_t* AText) { return TCVNValue(AText); }
inline TCVNValue C(char16_t AValue) { return TCVNValue(AValue); }
inline TCVNValue B(bool AValue) { return TCVNValue(AValue); }

// The instruction tables the program registered.
inline const TCVNInstructionTables& Tables() { return *InstructionTables; }

// A table entry's class name; "nil" for an empty entry.
inline std::string NameOf(const TCVNInstructionClass* AClass) { return AClass ? std::string(AClass->FName) : "nil"; }

inline std::string Utf8(const String& AText) { return StringToUTF8(AText); }

constexpr double Infinity = std::numeric_limits<double>::infinity();
constexpr double DoubleMax = std::numeric_limits<double>::max();

// The message (UTF-8) of the execution error AAction_ raises; empty when it raises none.
template <class AAction> std::string RaisedBy(AAction&& AAction_)
{
    try {
        AAction_();
    } catch (const ECVNExecutionException& e) {
        return Utf8(e.Message());
    }
    return {};
}

struct Expect {
    bool IsOk;
    TCVNValue Value;
    String Error;
};

inline Expect Ok(TCVNValue AValue) { return Expect{true, std::move(AValue), {}}; }
inline Expect Error(String AMessage) { return Expect{false, TCVNValue(), std::move(AMessage)}; }
inline Expect Conv() { return Error(u"Value conversion error"); }
inline Expect Undef() { return Error(u"Value is undefined"); }

inline TCVNClassInfo* FakeClass(uintptr_t ANumber)
{
    return reinterpret_cast<TCVNClassInfo*>(0x1000 * ANumber);
}

// A class descriptor with AMembers member slots, its own heap (heap index AHeapIndex) and an ancestor (nil for a
// root class), as the compiler makes one for a class declaration.
class TTestClass : public TCVNClassInfo {
public:
    explicit TTestClass(TCVNClassInfo* AAncestor = nullptr, int32_t AMembers = 3, int32_t AHeapIndex = 0)
    {
        FAncestorClassInfo = AAncestor;
        FLastMemberIndex = AMembers;
        FHeapIndex = AHeapIndex;
    }
};

inline std::unique_ptr<TTestClass> MakeClass(int32_t AMembers, int32_t AHeapIndex = 0)
{
    return std::make_unique<TTestClass>(nullptr, AMembers, AHeapIndex);
}
inline TCVNRoutineInstruction* FakeRoutine(uintptr_t ANumber)
{
    return reinterpret_cast<TCVNRoutineInstruction*>(0x2000 * ANumber);
}
inline TCVNMethod FakeMethod() { return TCVNMethod::ForInstance(FakeRoutine(9), TCVNInstance{1, 1}); }
inline TCVNExtMethod FakeExtMethod()
{
    return TCVNExtMethod{reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(0x20)};
}

inline std::string UTF8(const String& AText) { return StringToUTF8(AText); }

// Type and payload; Strings by text, Arrays element by element, Doubles by value (NaN equal to NaN).
inline bool SameValue(const TCVNValue& A, const TCVNValue& B)
{
    if (A.GetType() != B.GetType())
        return false;
    switch (A.GetType()) {
    case evtString:
        return A.GetStringValue() == B.GetStringValue();
    case evtArray: {
        const TCVNValueArray &a = A.GetAsArray(), &b = B.GetAsArray();
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!SameValue(a[i], b[i]))
                return false;
        return true;
    }
    case evtDouble: {
        const double a = A.GetOrdinalValue().ADouble, b = B.GetOrdinalValue().ADouble;
        return a == b || (std::isnan(a) && std::isnan(b));
    }
    default:
        return A.GetOrdinalValue().AWords[0] == B.GetOrdinalValue().AWords[0] &&
               A.GetOrdinalValue().AWords[1] == B.GetOrdinalValue().AWords[1];
    }
}

inline std::string Describe(const TCVNValue& AValue)
{
    std::string text = "type " + std::to_string(AValue.GetType());
    try {
        text += " '" + UTF8(AValue.GetAsString()) + "'";
    } catch (const Exception&) {
        text += " words " + std::to_string(AValue.GetOrdinalValue().AWords[0]) + "/" +
                std::to_string(AValue.GetOrdinalValue().AWords[1]);
    }
    return text;
}

inline void CheckOutcome(const std::function<TCVNValue()>& ACompute, const Expect& AExpect)
{
    try {
        const TCVNValue result = ACompute();
        if (!AExpect.IsOk)
            ADD_FAILURE() << "expected \"" << UTF8(AExpect.Error) << "\", got " << Describe(result);
        else
            EXPECT_TRUE(SameValue(result, AExpect.Value))
                << "got " << Describe(result) << ", expected " << Describe(AExpect.Value);
    } catch (const Exception& e) { // ECVNExecutionException, or the conversion error of integer text
        if (AExpect.IsOk)
            ADD_FAILURE() << "unexpected error \"" << e.what() << "\", expected " << Describe(AExpect.Value);
        else
            EXPECT_EQ(UTF8(e.Message()), UTF8(AExpect.Error));
    }
}

inline void ExpectError(const std::function<void()>& AAction, const String& AMessage)
{
    try {
        AAction();
        ADD_FAILURE() << "expected \"" << UTF8(AMessage) << "\", nothing raised";
    } catch (const ECVNExecutionException& e) {
        EXPECT_EQ(UTF8(e.Message()), UTF8(AMessage));
    }
}

} // namespace vmtest
