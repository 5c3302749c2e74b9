// Operator expressions: the operator typing rules of the base types, the checks of unary and binary nodes, their
// compile-time values (on the virtual machine's own arithmetic, so a folded value is the value the instruction
// would compute), their texts and their JavaScript.
#include "foundation/cvnexception.h"
#include "language/syntax/cvndeclnode.h"
#include "language/syntax/cvnexprnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvntyperef.h"
#include "vm/cvnarith.h"

// ---- Operator typing ------------------------------------------------------------------------------------------------

namespace {

// Used where equality accepts everything: on its left side, and on the right of a Variant.
constexpr TCVNBaseTypes AllTypes = BaseTypeSet({btInteger, btDouble, btString, btChar, btBoolean, btDateTime, btEnum,
                                                btVariant, btArray, btInstance, btExtInstance, btClass, btExtClass,
                                                btMethod, btExtMethod, btRoutine, btNil});
// The kinds that may be compared with nil. btVariant and btNil are left out and added by the
// callers where they apply.
constexpr TCVNBaseTypes ObjectTypes = BaseTypeSet({btArray, btInstance, btExtInstance, btClass, btExtClass, btMethod,
                                                   btExtMethod, btRoutine});

// DateTime and Enum do not count as numeric, although their values are held as integers; the
// typing rules give them cases of their own.
bool IsNumericBase(TCVNBaseType AType) { return AType == btInteger || AType == btDouble; }

// Integer .. Routine: every value type.
bool IsValueBase(TCVNBaseType AType) { return AType >= btInteger && AType <= btRoutine; }

} // namespace

// The types an operation accepts on its left, or as the sole operand of a unary one. An operation
// not listed gives the empty set, so nothing is accepted.
TCVNBaseTypes TCVNTypeDeclarationNode::GetLeftOperandTypes(TCVNExprOperation AOperation) const
{
    switch (AOperation) {
    case eoNOT:
    case eoAND:
    case eoOR:
    case eoXOR: return BaseTypeSet({btInteger, btBoolean, btVariant});
    case eoPOS:
    case eoNEG:
    case eoMUL:
    case eoDIV: return BaseTypeSet({btInteger, btDouble, btVariant});
    case eoADD:
    case eoGE:
    case eoGT:
    case eoLE:
    case eoLT: return BaseTypeSet({btInteger, btDouble, btString, btChar, btDateTime, btEnum, btVariant});
    case eoSUB: return BaseTypeSet({btInteger, btDouble, btDateTime, btVariant});
    case eoEQ:
    case eoNE: return AllTypes;
    case eoIS: return BaseTypeSet({btVariant, btInstance, btExtInstance});
    case eoINTDIV:
    case eoMOD:
    case eoSHL:
    case eoSHR: return BaseTypeSet({btInteger, btVariant});
    default: return 0;
    }
}

// Called on the type of the left operand, it gives the types accepted on the right.
// GetLeftOperandTypes, this table and GetResultBaseType describe the same operations and have to
// be changed together: a pair admitted here needs a result type there and a way to be computed in
// Evaluate.
TCVNBaseTypes TCVNTypeDeclarationNode::GetRightOperandTypes(TCVNExprOperation AOperation) const
{
    const TCVNBaseType left = BaseType();
    const TCVNBaseTypes same = BaseTypeSet({left});
    switch (AOperation) {
    case eoADD:
        switch (left) {
        // Addition is not symmetric in its table: Integer accepts Double and DateTime, while
        // DateTime accepts Integer but neither Double nor another DateTime.
        case btInteger: return BaseTypeSet({btInteger, btDouble, btDateTime, btVariant});
        case btDouble: return BaseTypeSet({btInteger, btDouble, btVariant});
        case btString:
        case btChar: return BaseTypeSet({btString, btChar, btVariant});
        case btDateTime: return BaseTypeSet({btInteger, btVariant});
        case btVariant: return BaseTypeSet({btInteger, btDouble, btString, btChar, btDateTime, btVariant});
        default: return 0;
        }
    case eoSUB:
        switch (left) {
        case btInteger:
        case btDouble: return BaseTypeSet({btInteger, btDouble, btVariant});
        // A date may be taken from a date, but not from a number: btDateTime is missing from the
        // Integer and Double case above.
        case btDateTime: return BaseTypeSet({btInteger, btDateTime, btVariant});
        case btVariant: return BaseTypeSet({btInteger, btDouble, btDateTime, btVariant});
        default: return 0;
        }
    case eoMUL:
    case eoDIV:
        return left == btInteger || left == btDouble || left == btVariant
                   ? BaseTypeSet({btInteger, btDouble, btVariant})
                   : 0;
    case eoAND:
    case eoOR:
    case eoXOR:
        switch (left) {
        case btInteger: return BaseTypeSet({btInteger, btVariant});
        case btBoolean: return BaseTypeSet({btBoolean, btVariant});
        case btVariant: return BaseTypeSet({btInteger, btBoolean, btVariant});
        default: return 0;
        }
    case eoEQ:
    case eoNE:
        switch (left) {
        // Integer and Boolean accept each other for equality, but Double and Boolean do not.
        case btInteger: return BaseTypeSet({btInteger, btDouble, btBoolean, btVariant});
        case btDouble: return BaseTypeSet({btInteger, btDouble, btVariant});
        case btString:
        case btChar: return BaseTypeSet({btString, btChar, btVariant});
        case btBoolean: return BaseTypeSet({btInteger, btBoolean, btVariant});
        case btDateTime:
        // The set holds base types only, so it cannot tell two enumerations apart; here an Enum on
        // the right is just an Enum.
        case btEnum: return same | BaseTypeSet({btVariant});
        case btVariant: return AllTypes;
        // The set for nil on the left has no btNil in it. An object kind on the left accepts its
        // own kind, a Variant or nil, so an instance cannot be compared with a class.
        case btNil: return ObjectTypes | BaseTypeSet({btVariant});
        default: return BaseTypeIn(left, ObjectTypes) ? same | BaseTypeSet({btVariant, btNil}) : 0;
        }
    case eoGE:
    case eoGT:
    case eoLE:
    case eoLT:
        switch (left) {
        case btInteger:
        case btDouble: return BaseTypeSet({btInteger, btDouble, btVariant});
        case btString:
        case btChar: return BaseTypeSet({btString, btChar, btVariant});
        case btDateTime:
        case btEnum: return same | BaseTypeSet({btVariant});
        case btVariant: return BaseTypeSet({btInteger, btDouble, btString, btChar, btDateTime, btEnum, btVariant});
        default: return 0;
        }
    case eoIS:
        switch (left) {
        // The kind of class has to match the kind of object: btClass for btInstance and btExtClass
        // for btExtInstance. Only a Variant on the left leaves both open.
        case btInstance: return BaseTypeSet({btClass, btVariant});
        case btExtInstance: return BaseTypeSet({btExtClass, btVariant});
        case btVariant: return BaseTypeSet({btClass, btExtClass, btVariant});
        default: return 0;
        }
    case eoINTDIV:
    case eoMOD:
    case eoSHL:
    case eoSHR: return left == btInteger || left == btVariant ? BaseTypeSet({btInteger, btVariant}) : 0;
    default: return 0;
    }
}

// Gives the result type for a left operand of this type. For a unary operation ARight is not an
// operand but the type expected by the context, as TCVNUnaryExprNode::Check passes it. A Variant
// on the left takes its result from ARight where that settles it and otherwise stays Variant;
// btNone means there is no result.
TCVNBaseType TCVNTypeDeclarationNode::GetResultBaseType(TCVNExprOperation AOperation, TCVNBaseType ARight) const
{
    const TCVNBaseType left = BaseType();
    switch (AOperation) {
    case eoNOT:
    case eoAND:
    case eoOR:
    case eoXOR:
        // A typed left operand decides alone, so Integer and Variant gives Integer.
        if (left == btInteger || left == btBoolean)
            return left;
        if (left == btVariant)
            return ARight == btInteger || ARight == btBoolean ? ARight : btVariant;
        return btNone;
    case eoPOS:
    case eoNEG:
        if (IsNumericBase(left))
            return left;
        // Here the context helps: negating a Variant where a Double is expected gives Double, and
        // with no numeric expectation it stays Variant.
        if (left == btVariant)
            return IsNumericBase(ARight) ? ARight : btVariant;
        return btNone;
    case eoADD:
        switch (left) {
        // 1 + 2.5 is a Double and 1 plus a DateTime is a DateTime. Whatever else is on the right,
        // a Variant included, gives Integer.
        case btInteger: return ARight == btDouble ? btDouble : ARight == btDateTime ? btDateTime : btInteger;
        case btDouble: return btDouble;
        case btDateTime: return btDateTime;
        case btString:
        // Two Chars also give a String, since the sum holds two characters.
        case btChar: return btString;
        case btVariant:
            if (IsNumericBase(ARight) || ARight == btDateTime)
                return ARight;
            return ARight == btString || ARight == btChar ? btString : btVariant;
        default: return btNone;
        }
    case eoSUB:
        switch (left) {
        case btInteger: return ARight == btDouble ? btDouble : btInteger;
        case btDouble: return btDouble;
        // The difference of two dates is a plain Integer; a date less an Integer is again a date.
        case btDateTime: return ARight == btDateTime ? btInteger : btDateTime;
        case btVariant: return IsNumericBase(ARight) || ARight == btDateTime ? ARight : btVariant;
        default: return btNone;
        }
    case eoMUL:
        switch (left) {
        case btInteger: return ARight == btDouble ? btDouble : btInteger;
        case btDouble: return btDouble;
        case btVariant: return IsNumericBase(ARight) ? ARight : btVariant;
        default: return btNone;
        }
    case eoDIV:
        // Division gives a Double even for two Integers, so 6 / 3 is not an Integer; eoINTDIV is
        // the operation that keeps the type.
        if (IsNumericBase(left))
            return btDouble;
        if (left == btVariant)
            return IsNumericBase(ARight) ? btDouble : btVariant;
        return btNone;
    case eoEQ:
    case eoNE:
        // Two Variants leave the result Variant. The upper bound is btNil and not btRoutine, so
        // that comparing a Variant with nil gives Boolean.
        if (left == btVariant)
            return ARight >= btInteger && ARight <= btNil && ARight != btVariant ? btBoolean : btVariant;
        if (left == btNil)
            return IsValueBase(ARight) ? btBoolean : btNone;
        return IsValueBase(left) ? btBoolean : btNone;
    case eoGE:
    case eoGT:
    case eoLE:
    case eoLT:
        switch (left) {
        case btInteger:
        case btDouble:
        case btString:
        case btChar:
        case btDateTime:
        case btEnum: return btBoolean;
        case btVariant:
            return BaseTypeIn(ARight, BaseTypeSet({btInteger, btDouble, btString, btChar, btDateTime, btEnum}))
                       ? btBoolean
                       : btVariant;
        default: return btNone;
        }
    case eoIS:
        if (left == btInstance || left == btExtInstance)
            return btBoolean;
        if (left == btVariant)
            return ARight == btClass || ARight == btExtClass ? btBoolean : btVariant;
        return btNone;
    case eoINTDIV:
    case eoMOD:
    case eoSHL:
    case eoSHR:
        if (left == btInteger)
            return btInteger;
        if (left == btVariant)
            return ARight == btInteger ? btInteger : btVariant;
        return btNone;
    default: return btNone;
    }
}

// ---- Checks ---------------------------------------------------------------------------------------------------------

namespace {

// Checks an operand and puts its rewritten form in its place.
void CheckOperand(TCVNExprNodePtr& AOperand, TCVNNode* AUpper)
{
    if (!AOperand)
        return;
    // The check comes before the rewriting, so TransformExpr receives a node that has been
    // checked.
    AOperand->Check();
    AOperand = TransformExpr(std::move(AOperand));
    // TransformExpr takes over the operand and may hand back a different node, so the link to the
    // upper node is set again on whatever came back.
    if (AOperand)
        AOperand->FUpper = AUpper;
}

// Stores the result type by its predeclared name and resolves it at once, so that
// GetTypeDeclaration can serve the nodes above.
void SetResultType(TCVNExprNode& ANode, TCVNBaseType AType)
{
    ANode.FTypeReference->SetIdentifier(BaseTypeName(AType));
    ANode.FTypeReference->Check();
}

} // namespace

// The operand is the right expression, yet it is tested against the left operand types, because
// the tables keep the rules for unary operations there.
void TCVNUnaryExprNode::Check()
{
    CheckOperand(FRightExpr, this);
    if (FRightExpr)
        if (const TCVNTypeDeclarationNode* type = FRightExpr->GetTypeDeclaration()) {
            if (!type->IsLeftOperandAllowed(FOperation))
                FRightExpr->ReportInvalidTypes(type->GetLeftOperandTypes(FOperation));
            const TCVNTypeDeclarationNode* expected = GetExpectedType();
            SetResultType(*this, type->GetResultBaseType(FOperation, expected ? expected->BaseType() : btNone));
        }
    // Runs after the result type has been set, and also when the operand is missing or has no
    // type.
    AllocateTemporary();
}

// The left operand is checked first, and its type then governs both the types allowed on the right
// and the result. The order also matters to an untyped literal on the right, which asks its
// neighbour for a type in GetExpectedConstantType.
void TCVNBinaryExprNode::Check()
{
    CheckOperand(FLeftExpr, this);
    CheckOperand(FRightExpr, this);
    if (FLeftExpr && FRightExpr)
        if (const TCVNTypeDeclarationNode* type = FLeftExpr->GetTypeDeclaration()) {
            // A left operand that is not allowed accepts nothing on the right: that is not reported again.
            if (!type->IsLeftOperandAllowed(FOperation))
                FLeftExpr->ReportInvalidTypes(type->GetLeftOperandTypes(FOperation));
            else if (!type->IsRightOperandAllowed(FOperation, FRightExpr->GetBaseType()))
                FRightExpr->ReportInvalidTypes(type->GetRightOperandTypes(FOperation));
            // The whole declaration of the right operand is passed on, not just its base type as
            // in the test above.
            SetResultType(*this, type->GetResultBaseTypeFor(FOperation, FRightExpr->GetTypeDeclaration()));
        }
    AllocateTemporary();
}

// ---- Compile-time values --------------------------------------------------------------------------------------------

namespace {

// A missing declaration belongs to no set, so callers need no null test of their own.
bool TypeIn(const TCVNTypeDeclarationNode* AType, TCVNBaseTypes ASet)
{
    return AType && BaseTypeIn(AType->BaseType(), ASet);
}

// The type two operands are compared as: Double for Integer with Double, String for Char with String, else the
// left one's (the right one's for a Variant on the left). The comparison instructions are chosen the same way.
TCVNBaseType ComparisonType(TCVNBaseType ALeft, TCVNBaseType ARight)
{
    // With a Variant on both sides this gives btVariant, which Evaluate takes as not foldable.
    if (ALeft == btVariant)
        return ARight;
    if (IsNumericBase(ALeft) && IsNumericBase(ARight))
        return ALeft == btDouble || ARight == btDouble ? btDouble : btInteger;
    if ((ALeft == btChar || ALeft == btString) && (ARight == btChar || ARight == btString))
        return ALeft == btString || ARight == btString ? btString : btChar;
    // The left side decides for mixed pairs: an Integer with a Boolean is compared as Integers, a
    // Boolean with an Integer as Booleans.
    return ALeft;
}

// -1, 0 or 1; AOrdered False when the type has no order here.
int CompareAs(TCVNBaseType AType, const TCVNValue& ALeft, const TCVNValue& ARight, bool& AOrdered)
{
    AOrdered = true;
    switch (AType) {
    case btInteger:
    case btDateTime:
    case btEnum: {
        const int64_t left = ALeft.GetAsInteger(), right = ARight.GetAsInteger();
        // Compared and not subtracted, because the difference of two 64-bit values can overflow
        // and come out with the wrong sign.
        return left < right ? -1 : left > right ? 1 : 0;
    }
    case btDouble: {
        const double left = ALeft.GetAsDouble(), right = ARight.GetAsDouble();
        // With a NaN neither < nor > holds, so the line below would give 0 and read as equal. The
        // pair therefore goes through CVNCheckOrdered first.
        CVNCheckOrdered(left, right);
        return left < right ? -1 : left > right ? 1 : 0;
    }
    case btString: {
        const String left = ALeft.GetAsString(), right = ARight.GetAsString();
        return left < right ? -1 : left > right ? 1 : 0;
    }
    case btChar: {
        // Compared by character code: Z (90) comes before a (97).
        const char16_t left = ALeft.GetAsChar(), right = ARight.GetAsChar();
        return left < right ? -1 : left > right ? 1 : 0;
    }
    case btBoolean: {
        const bool left = ALeft.GetAsBoolean(), right = ARight.GetAsBoolean();
        // False comes before True here, but Evaluate uses the result for equality only and leaves
        // an ordering of Booleans without a value.
        return left == right ? 0 : left ? 1 : -1;
    }
    default: AOrdered = false; return 0;
    }
}

} // namespace

// Folds bottom-up: the operand is evaluated first, and if it has no compile-time value neither has
// this node. The type set by Check selects the arithmetic, so Check has to run before.
void TCVNUnaryExprNode::Evaluate(TCVNExecutionContextBase* AContext, TCVNValue& AValue)
{
    AValue.Undefine();
    if (!FRightExpr)
        return;
    TCVNValue operand;
    FRightExpr->Evaluate(AContext, operand);
    if (operand.IsUndefined())
        return;
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    const bool ordinal = type && type->IsOrdinal();
    switch (FOperation) {
    case eoNOT:
        // The same operation is logical for a Boolean and bitwise for an Integer: not True is
        // False, while not 5 is -6.
        if (type && type->IsBoolean())
            AValue.SetBoolean(!operand.GetAsBoolean());
        else
            AValue.SetInteger(~operand.GetAsInteger());
        break;
    case eoPOS:
        if (ordinal)
            AValue.SetInteger(operand.GetAsInteger());
        else
            AValue.SetDouble(operand.GetAsDouble());
        break;
    case eoNEG:
        // The lowest 64-bit integer has no positive counterpart, and negating it directly is
        // undefined in C++; that is why the wrapping helper is used.
        if (ordinal)
            AValue.SetInteger(CVNWrapNeg(operand.GetAsInteger()));
        else
            AValue.SetDouble(-operand.GetAsDouble());
        break;
    default: break;
    }
}

// Folds both operands and combines them by the result type that Check stored. AValue stays
// undefined when an operand is missing or has no compile-time value, or when the comparison cannot
// be decided here.
void TCVNBinaryExprNode::Evaluate(TCVNExecutionContextBase* AContext, TCVNValue& AValue)
{
    AValue.Undefine();
    if (!FLeftExpr || !FRightExpr)
        return;
    TCVNValue left, right;
    FLeftExpr->Evaluate(AContext, left);
    // Without a left value the right operand is not evaluated at all. With one it always is: even
    // for and and or the left value does not cut the evaluation short.
    if (left.IsUndefined())
        return;
    FRightExpr->Evaluate(AContext, right);
    if (right.IsUndefined())
        return;
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    const bool ordinal = type && type->IsOrdinal();
    // Dates are added and subtracted as integers but are not an operand type of multiplication, so
    // this flag is consulted by eoADD and eoSUB alone.
    const bool dateTime = TypeIn(type, BaseTypeSet({btDateTime}));
    switch (FOperation) {
    case eoADD:
        // Both sides are read as text, so the Chars 'a' and 'b' give the String 'ab'.
        if (type && type->IsText()) {
            String text = left.GetAsString();
            text += right.GetAsString();
            AValue.SetString(std::move(text));
        } else if (ordinal || dateTime)
            AValue.SetInteger(CVNWrapAdd(left.GetAsInteger(), right.GetAsInteger()));
        else
            AValue.SetDouble(CVNFloatAdd(left.GetAsDouble(), right.GetAsDouble()));
        break;
    case eoSUB:
        // Date less date has the type Integer and date less Integer has the type DateTime; both
        // flags lead to the same integer subtraction.
        if (ordinal || dateTime)
            AValue.SetInteger(CVNWrapSub(left.GetAsInteger(), right.GetAsInteger()));
        else
            AValue.SetDouble(CVNFloatSub(left.GetAsDouble(), right.GetAsDouble()));
        break;
    case eoMUL:
        if (ordinal)
            AValue.SetInteger(CVNWrapMul(left.GetAsInteger(), right.GetAsInteger()));
        else
            AValue.SetDouble(CVNFloatMul(left.GetAsDouble(), right.GetAsDouble()));
        break;
    case eoDIV: {
        // The value record's division: the zero test first, two Integers divided exactly.
        TCVNValue quotient;
        TCVNValue::Division(left, right, quotient);
        // The result type of a division is Double, so the quotient is stored as one even when it
        // comes out whole: 6 / 3 folds to the Double 2.
        AValue.SetDouble(quotient.GetAsDouble());
        break;
    }
    case eoINTDIV:
    case eoMOD: {
        const int64_t dividend = left.GetAsInteger(), divisor = right.GetAsInteger();
        // A zero divisor raises an error during folding; it does not merely leave the value
        // undefined. The test has to come before the helpers are called.
        if (divisor == 0)
            RaiseIntegerDivideByZero();
        AValue.SetInteger(FOperation == eoINTDIV ? CVNIntegerQuotient(dividend, divisor)
                                                 : CVNIntegerRemainder(dividend, divisor));
        break;
    }
    case eoAND:
    case eoOR:
    case eoXOR:
        // Integers are combined bit by bit, so 6 and 3 is 2, 6 or 3 is 7 and 6 xor 3 is 5. For
        // Booleans, xor is the same as being different.
        if (ordinal) {
            const int64_t a = left.GetAsInteger(), b = right.GetAsInteger();
            AValue.SetInteger(FOperation == eoAND  ? CVNBitAnd(a, b)
                              : FOperation == eoOR ? CVNBitOr(a, b)
                                                   : CVNBitXor(a, b));
        } else {
            const bool a = left.GetAsBoolean(), b = right.GetAsBoolean();
            AValue.SetBoolean(FOperation == eoAND ? a && b : FOperation == eoOR ? a || b : a != b);
        }
        break;
    // The mask keeps the low 32 bits of the count, so the helper gets no negative one: -1 becomes
    // 4294967295, and 4294967297 becomes 1.
    case eoSHL: AValue.SetInteger(CVNShiftLeft(left.GetAsInteger(), right.GetAsInteger() & 0xFFFFFFFF)); break;
    case eoSHR: AValue.SetInteger(CVNShiftRight(left.GetAsInteger(), right.GetAsInteger() & 0xFFFFFFFF)); break;
    case eoEQ:
    case eoNE:
    case eoGE:
    case eoGT:
    case eoLE:
    case eoLT: {
        // The type to compare in comes from the operands, since the type of this node is that of
        // the result and not of what is compared.
        const TCVNBaseType compared = ComparisonType(FLeftExpr->GetBaseType(), FRightExpr->GetBaseType());
        if (compared == btVariant || compared == btNone)
            return;
        bool ordered = false;
        const int order = CompareAs(compared, left, right, ordered);
        // Objects, arrays and nil have no order, so only equality can be folded for them, and it
        // is left to the value record.
        if (!ordered) {
            if (FOperation != eoEQ && FOperation != eoNE)
                return;
            const bool equal = TCVNValue::Equality(left, right);
            AValue.SetBoolean(FOperation == eoEQ ? equal : !equal);
            return;
        }
        // CompareAs does order Booleans, but the operand tables admit no such comparison, so the
        // value stays undefined.
        if (compared == btBoolean && FOperation != eoEQ && FOperation != eoNE)
            return;
        bool result = false;
        switch (FOperation) {
        case eoEQ: result = order == 0; break;
        case eoNE: result = order != 0; break;
        case eoGE: result = order >= 0; break;
        case eoGT: result = order > 0; break;
        case eoLE: result = order <= 0; break;
        // Only eoLT is left at this point. As an example, 3 < 5 gives the order -1 and so True,
        // while 3 >= 5 gives False.
        default: result = order < 0; break;
        }
        AValue.SetBoolean(result);
        break;
    }
    default: break; // "is" needs the objects of a run
    }
}

// ---- Texts, positions and copies ------------------------------------------------------------------------------------

String TCVNUnaryExprNode::GetText() const
{
    return OperationText(FOperation) + (FRightExpr ? FRightExpr->GetText() : String());
}

TCVNNode* TCVNUnaryExprNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    // The position of the operator itself is not matched: the node found is one inside the
    // operand, or none.
    return FRightExpr ? FRightExpr->GetNodeAt(ALine, AColumn) : nullptr;
}

// The operation goes in through the constructor, since Assign of this class copies just the
// operand.
std::unique_ptr<TCVNExprNode> TCVNUnaryExprNode::CreateEmpty() const
{
    return std::make_unique<TCVNUnaryExprNode>(FResolver, FOperation);
}

void TCVNUnaryExprNode::Assign(const TCVNExprNode& ASource)
{
    TCVNExprNode::Assign(ASource);
    // The operand is copied with its subtree, so the copy can be checked and rewritten without
    // touching the source. A source of another node class contributes only what the base class
    // copies.
    if (const auto* source = dynamic_cast<const TCVNUnaryExprNode*>(&ASource))
        SetRightExpr(CopyExprNode(source->FRightExpr.get()));
}

String TCVNBinaryExprNode::GetText() const
{
    return (FLeftExpr ? FLeftExpr->GetText() : String()) + OperationText(FOperation) +
           (FRightExpr ? FRightExpr->GetText() : String());
}

// Errors are placed at the start of the expression: for a + b + c, grouped from the left, the
// search goes down the left operands to a.
const TCVNNode* TCVNBinaryExprNode::GetReportNode() const
{
    return FLeftExpr ? FLeftExpr->GetReportNode() : this;
}

TCVNNode* TCVNBinaryExprNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    // The left operand has precedence; the right one is asked only if nothing was found there.
    if (FLeftExpr)
        if (TCVNNode* node = FLeftExpr->GetNodeAt(ALine, AColumn))
            return node;
    return FRightExpr ? FRightExpr->GetNodeAt(ALine, AColumn) : nullptr;
}

std::unique_ptr<TCVNExprNode> TCVNBinaryExprNode::CreateEmpty() const
{
    return std::make_unique<TCVNBinaryExprNode>(FResolver, FOperation);
}

void TCVNBinaryExprNode::Assign(const TCVNExprNode& ASource)
{
    TCVNExprNode::Assign(ASource);
    if (const auto* source = dynamic_cast<const TCVNBinaryExprNode*>(&ASource)) {
        // Both operands go in as separate copies through the setters, one for each side, and the
        // source keeps its own.
        SetLeftExpr(CopyExprNode(source->FLeftExpr.get()));
        SetRightExpr(CopyExprNode(source->FRightExpr.get()));
    }
}

// ---- JavaScript -----------------------------------------------------------------------------------------------------
