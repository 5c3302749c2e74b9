// What the comparison families are made of: how each comparison type reads an operand, the six predicates, and the
// policies that read both operands, compare and store the Boolean. Included only by the comparison units and their
// tests.
//
// Every policy reads the left operand completely (conversion or error) before it looks at the right one, computes
// the answer, and only then touches the target: the Boolean rule of SetBoolean (a target of another defined type is
// cleared first; an Undefined or Boolean target only gets its type and byte written).
#pragma once

#include "vm/cvnarith.h"
#include "vm/cvnbinarykit.h"

// ---- Predicates -----------------------------------------------------------------------------------------------------

// Each operation computes its own predicate: NotEqual is not Equal negated, GreaterEqual not LessThan negated.
template <TCVNExprOperation AOperation, class T> inline bool CVNComparePredicate(const T& ALeft, const T& ARight)
{
    if constexpr (AOperation == eoEQ)
        return ALeft == ARight;
    else if constexpr (AOperation == eoNE)
        return ALeft != ARight;
    else if constexpr (AOperation == eoGE)
        return ALeft >= ARight;
    else if constexpr (AOperation == eoGT)
        return ALeft > ARight;
    else if constexpr (AOperation == eoLE)
        return ALeft <= ARight;
    else {
        static_assert(AOperation == eoLT, "not a comparison");
        return ALeft < ARight;
    }
}

// ---- Operand readers ------------------------------------------------------------------------------------------------
// Read(value): the operand as the comparison type (the payload in place when the value has that type, else the
// conversion, which raises the conversion error where there is none). Check(left, right): what must hold of the two
// read operands before they are compared.

struct TCVNOrderedComparand {
    template <class T> static void Check(const T&, const T&) {}
};

// Signed 64-bit order; Boolean, Char and integer text convert, a Double does not.
struct TCVNIntegerComparand : TCVNOrderedComparand {
    static int64_t Read(const TCVNValue& AValue) { return AValue.GetAsInteger(); }
};

// IEEE order; Integers and number text convert (an Integer rounded to the nearest Double). A NaN raises.
struct TCVNDoubleComparand {
    static double Read(const TCVNValue& AValue) { return AValue.GetAsDouble(); }
    static void Check(double ALeft, double ARight) { CVNCheckOrdered(ALeft, ARight); }
};

// Unsigned 16-bit code units; only an Integer converts (its low 16 bits).
struct TCVNCharComparand : TCVNOrderedComparand {
    static char16_t Read(const TCVNValue& AValue) { return AValue.GetAsChar(); }
};

// The Boolean bytes as stored; Integers and "true"/"false" text convert.
struct TCVNBooleanComparand : TCVNOrderedComparand {
    static bool Read(const TCVNValue& AValue) { return AValue.GetAsBoolean(); }
};

// The identity types take a value of exactly their type and nothing else. Nothing behind the identity is looked up:
// a reference to a freed instance compares like any other.
template <TCVNValueType AType> inline const TCVNOrdinalValue& ExactPayload(const TCVNValue& AValue)
{
    if (AValue.GetType() != AType) [[unlikely]]
        AValue.RaiseConversionError();
    return AValue.GetOrdinalValue();
}

// The one word of a native instance, class, native class or routine reference.
template <TCVNValueType AType> struct TCVNWordComparand : TCVNOrderedComparand {
    static uint64_t Read(const TCVNValue& AValue) { return ExactPayload<AType>(AValue).AWords[0]; }
};

// Handle and Version.
struct TCVNInstanceComparand : TCVNOrderedComparand {
    static TCVNInstance Read(const TCVNValue& AValue) { return ExactPayload<evtInstance>(AValue).AInstance; }
};

// The routine and the bound instance or class.
struct TCVNMethodComparand : TCVNOrderedComparand {
    static TCVNMethod Read(const TCVNValue& AValue)
    {
        ExactPayload<evtMethod>(AValue);
        return AValue.GetAsMethod();
    }
};

// The element storage: values that share it are equal, arrays built apart are not, two empty arrays are.
struct TCVNArrayComparand : TCVNOrderedComparand {
    static const TCVNArrayRep* Read(const TCVNValue& AValue)
    {
        const TCVNArrayRep* rep = ExactPayload<evtArray>(AValue).AArray;
        return rep && !rep->FElements.empty() ? rep : nullptr;
    }
};

// ---- Policies -------------------------------------------------------------------------------------------------------

template <TCVNExprOperation AOperation, class AComparand> struct TCVNCompareOperation {
    static constexpr TCVNExprOperation Operation = AOperation;
    template <class AGetTarget>
    static void Apply(const TCVNValue& ALeft, const TCVNValue& ARight, const AGetTarget& ATarget)
    {
        const auto left = AComparand::Read(ALeft);
        const auto right = AComparand::Read(ARight);
        AComparand::Check(left, right);
        const bool result = CVNComparePredicate<AOperation>(left, right);
        ATarget().SetBoolean(result);
    }
};

// Texts, ordinal: equal when of one length with the same code units; ordered by the first code unit that differs as
// an unsigned number, a proper prefix first. An operand that is not a String takes part as its text
// (TCVNValue::TextOf); the texts are released on every way out.
bool CVNSameTexts(const TCVNValue& ALeft, const TCVNValue& ARight);
// Below 0, 0 or above 0 as the left text is less than, equal to or greater than the right one.
int CVNCompareTexts(const TCVNValue& ALeft, const TCVNValue& ARight);

template <TCVNExprOperation AOperation> struct TCVNStringCompareOperation {
    static constexpr TCVNExprOperation Operation = AOperation;
    template <class AGetTarget>
    static void Apply(const TCVNValue& ALeft, const TCVNValue& ARight, const AGetTarget& ATarget)
    {
        bool result;
        if constexpr (AOperation == eoEQ || AOperation == eoNE)
            result = CVNSameTexts(ALeft, ARight) == (AOperation == eoEQ);
        else
            result = CVNComparePredicate<AOperation>(CVNCompareTexts(ALeft, ARight), 0);
        ATarget().SetBoolean(result);
    }
};

// Variant: the value record's operator of the operation decides from the operands' own types.
template <TCVNExprOperation AOperation, bool (*AOperator)(const TCVNValue&, const TCVNValue&)>
struct TCVNVariantCompareOperation {
    static constexpr TCVNExprOperation Operation = AOperation;
    template <class AGetTarget>
    static void Apply(const TCVNValue& ALeft, const TCVNValue& ARight, const AGetTarget& ATarget)
    {
        const bool result = AOperator(ALeft, ARight);
        ATarget().SetBoolean(result);
    }
};
