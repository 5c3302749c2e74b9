// Literal constants: parsing by token type, the type from the literal or its context (array literals element by
// element), the shared global slot, the compile-time value, the folded form and the JavaScript literal.
#include <charconv>

#include "foundation/cvnexception.h"
#include "language/syntax/cvnexprnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/source/cvnlexer.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/source/cvnsource.h"
#include "language/syntax/cvntyperef.h"

namespace {

// The shortest text that reads back as the same Double ("." as separator, whatever the locale).
String DoubleText(double AValue)
{
    // The shortest round-trip text of a double needs at most 24 characters, as in
    // -2.2250738585072014e-308, so the buffer cannot run out and the error code in the result is
    // not consulted.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), AValue);
    // std::to_chars writes no terminating zero, so the length has to come from result.ptr.
    return UTF8ToString(std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

} // namespace

// Turns an exception from TryParseInteger into False, so that Build and Evaluate have a single
// failure path for a malformed number.
bool TCVNConstantExprNode::ParseInteger(std::u16string_view AText, int64_t& AValue)
{
    try {
        return TryParseInteger(AText, AValue);
    } catch (const std::exception&) {
        return false;
    }
}

// The element list is created for every literal, not just for arrays. Other methods can therefore
// ask for its Count() without a null test; a scalar literal simply has zero elements.
TCVNConstantExprNode::TCVNConstantExprNode(TCVNNode* AResolver)
    : TCVNExprNode(AResolver), FElementExprs(std::make_unique<TCVNConstantArrayElementExprNodes>(AResolver))
{
    FElementExprs->FUpper = this;
}

TCVNConstantExprNode::~TCVNConstantExprNode()
{
    // Check enters the literal in the global list by its address, so it has to be withdrawn before
    // the object goes away.
    if (FIsGlobalExpr)
        RemoveGlobalExpr(this);
    FElementExprs.reset();
}

// Reads either a bracketed list or a single token. A list leaves the type reference without a
// name, and so do symbols that are not Boolean words; Check takes the missing name as the sign to
// derive the type from the context or the elements.
void TCVNConstantExprNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    if (ABuilder.IsChar(u'[')) {
        ABuilder.NextToken();
        // An empty list is accepted: no expression is built and the text becomes [].
        if (!ABuilder.IsChar(u']'))
            do
                FElementExprs->AddExpr(ABuilder.BuildExpression(FResolver));
            while (ABuilder.AcceptChar(u','));
        ABuilder.ExpectChar(u']');
        // The text is put together from the elements and not copied from the source, so [1,2]
        // reads [1, 2] afterwards.
        String text;
        for (int32_t i = 0; i < FElementExprs->Count(); ++i)
            text += (i ? u", " : u"") + FElementExprs->GetExpr(i)->GetText();
        FText = u"[" + text + u"]";
        return;
    }
    const TCVNSourceToken* token = ABuilder.GetToken();
    FText = ABuilder.GetTokenText();
    TCVNBaseType type = btNone;
    int64_t number = 0;
    double real = 0;
    // A missing token is handled as ttNone and ends in the default branch as an expected
    // expression.
    switch (token ? token->TokenType() : ttNone) {
    case ttSymbol:
        // Other symbols, nil among them, keep btNone here and get their type in Check.
        if (IsBoolean(FText))
            type = btBoolean;
        break;
    case ttString:
        FText = ABuilder.GetTokenValue();
        // The length decides: 'a' becomes a Char, while '' and 'ab' become Strings. FText now
        // holds the bare value; GetText puts the quotes back.
        type = FText.size() == 1 ? btChar : btString;
        break;
    case ttChar:
        // For #65 the part after the sign parses as 65 and FText becomes the single character A.
        // The range is that of one UTF-16 code unit, which keeps the cast below from cutting off
        // bits.
        if (!FText.empty() && FText[0] == u'#' && ParseInteger(std::u16string_view(FText).substr(1), number) &&
            number >= 0 && number <= 65535) {
            type = btChar;
            FText = String(1, static_cast<char16_t>(number));
        } else
            ABuilder.ExpectedError(u"character constant");
        break;
    case ttInteger:
        // The parsed number serves only as a test. FText keeps the notation of the source, $FF for
        // example, and Evaluate parses it again.
        if (ParseInteger(FText, number))
            type = btInteger;
        else
            ABuilder.ExpectedError(!FText.empty() && FText[0] == u'$' ? u"hexadecimal constant" : u"numeric constant");
        break;
    case ttFloat:
        if (TryParseFloat(FText, real))
            type = btDouble;
        else
            ABuilder.ExpectedError(u"numeric constant");
        break;
    default: ABuilder.ExpectedError(u"expression"); break;
    }
    if (type != btNone)
        FTypeReference->SetIdentifier(BaseTypeName(type));
    ABuilder.NextToken();
}

// Finds the type the surroundings ask for. An argument, source or initializer uses the expected
// type, an operand of a binary node uses the type of the operand beside it, and elsewhere there is
// none. The binary node checks its left operand first, so a literal on the right finds the left
// one already checked.
TCVNTypeDeclarationNode* TCVNConstantExprNode::GetExpectedConstantType() const
{
    if (FIsArgument || FIsSource || FIsInitializer)
        return GetExpectedType();
    if (const auto* binary = dynamic_cast<const TCVNBinaryExprNode*>(FUpper)) {
        const TCVNExprNode* other =
            binary->FLeftExpr.get() == this ? binary->FRightExpr.get() : binary->FLeftExpr.get();
        return other && other != this ? other->GetTypeDeclaration() : nullptr;
    }
    return nullptr;
}

// Settles the type, then registers the literal as global. A name set by Build or SetConstantValue
// only has to be resolved; without one, the context is asked first, then nil is recognised, and
// then the elements are examined.
void TCVNConstantExprNode::Check()
{
    if (!FTypeReference->FIdentifier.empty())
        FTypeReference->Check();
    else {
        TCVNTypeDeclarationNode* expected = GetExpectedConstantType();
        // A Variant says nothing about the literal's own type, so it is passed over. Otherwise the
        // declaration is at hand and is attached directly, with no lookup by name.
        if (expected && expected->BaseType() != btVariant) {
            FTypeReference->SetIdentifier(expected->FIdentifier);
            FTypeReference->SetDeclaration(expected);
        } else if (SameText(FText, u"nil")) {
            FTypeReference->SetIdentifier(u"nil");
            FTypeReference->Check();
        }
        TCVNTypeDeclarationNode* type = GetTypeDeclaration();
        TCVNTypeDeclarationNode* elementType = type ? type->GetElementTypeDeclaration() : nullptr;
        const bool variantElements = type && type->BaseType() == btArray && elementType &&
                                     elementType->BaseType() == btVariant;
        if (!variantElements && FElementExprs->Count() > 0) {
            for (int32_t i = 0; i < FElementExprs->Count(); ++i) {
                FElementExprs->GetExpr(i)->Check();
                TransformListExpr(*FElementExprs, i);
            }
            // A literal of a given array type holds elements of its element type; any other takes the type its
            // elements have in common.
            TCVNTypeDeclarationNode* common = type && type->BaseType() == btArray ? elementType : nullptr;
            const bool given = common != nullptr;
            // With no given type the elements are folded from left to right: for [1, 2.5] the
            // first step takes the type of 1 and the second asks it for the type it has in common
            // with that of 2.5.
            for (int32_t i = 0; i < FElementExprs->Count() && !given; ++i) {
                TCVNTypeDeclarationNode* elementExprType = FElementExprs->GetExpr(i)->GetTypeDeclaration();
                common = common ? common->GetCommonType(elementExprType) : elementExprType;
            }
            for (int32_t i = 0; i < FElementExprs->Count(); ++i)
                FElementExprs->GetExpr(i)->CheckAssignCompatible(common);
            // Only a derived type has to be built. The element name and the dimension are set
            // before MakeArrayIdentifier, which gets no arguments and relies on what the reference
            // holds. An empty list without context has no common type and stays untyped.
            if (common && !given) {
                FTypeReference->SetElementTypeIdentifier(common->FIdentifier);
                FTypeReference->SetDimensions(1);
                FTypeReference->MakeArrayIdentifier();
                FTypeReference->Check();
            }
        }
    }
    // Check can run again, as it does from SetConstantValue; the flag keeps the literal from being
    // entered twice.
    if (FIsGlobalExpr)
        return;
    FIsGlobalExpr = true;
    FGlobalExprBaseType = GetBaseType();
    AddGlobalExpr(this);
}

String TCVNConstantExprNode::GetText() const
{
    switch (GetBaseType()) {
    case btString: return QuoteString(FText, u'\'');
    case btChar:
        // Control characters are written by their code, so character 13 gives #13; from 32 upwards
        // the character is quoted.
        if (!FText.empty() && FText[0] <= 31)
            return u"#" + IntToStr(FText[0]);
        return QuoteString(FText, u'\'');
    default: return FText;
    }
}

TCVNNode* TCVNConstantExprNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    if (TCVNNode* node = TCVNExprNode::GetNodeAt(ALine, AColumn))
        return node;
    return FElementExprs->GetNodeAt(ALine, AColumn);
}

// Writes a folded value as the text that Evaluate parses for the same base type, which is why an
// enumeration is written as its ordinal. The object kinds become nil, since Evaluate builds their
// empty value from the type without reading the text. A Variant leaves the text as it was.
void TCVNConstantExprNode::SetValueText(TCVNBaseType ABaseType, const TCVNValue& AValue)
{
    if (ABaseType == btArray)
        FText = AValue.GetAsString();
    else if (ABaseType >= btInstance && ABaseType <= btRoutine)
        FText = u"nil";
    else if (ABaseType == btDouble)
        FText = DoubleText(AValue.GetAsDouble());
    else if (ABaseType == btBoolean)
        FText = BooleanToStr(AValue.GetAsBoolean());
    else if (ABaseType == btInteger || ABaseType == btDateTime || ABaseType == btEnum)
        FText = IntToStr(AValue.GetAsInteger());
    else if (ABaseType == btChar)
        FText = String(1, AValue.GetAsChar());
    else if (ABaseType != btVariant)
        FText = AValue.GetAsString();
}

// Turns this node into the literal of a folded value: type name first, then text, then Check to
// resolve and register it. Arrays and the kinds from btInstance to btRoutine have no type name set
// here and keep the reference they have.
void TCVNConstantExprNode::SetConstantValue(TCVNBaseType ABaseType, const TCVNValue& AValue,
                                            TCVNTypeDeclarationNode* AEnumType)
{
    if (ABaseType == btEnum && AEnumType) {
        // An enumeration has no predeclared name: the value keeps the type it was folded from.
        FTypeReference->SetIdentifier(AEnumType->FIdentifier);
        FTypeReference->SetDeclaration(AEnumType);
    } else if (ABaseType < btInstance || ABaseType > btRoutine)
        if (ABaseType != btArray)
            FTypeReference->SetIdentifier(BaseTypeName(ABaseType));
    SetValueText(ABaseType, AValue);
    Check();
}

bool TCVNConstantExprNode::GetGlobalLiteral(int32_t AGlobalSlot, TCVNValue& AValue)
{
    // On a mismatch AValue is left untouched, so callers have to look at the result first.
    if (GetReadLocation() != ioGlobal || GetReadStackIndex() != AGlobalSlot)
        return false;
    Evaluate(nullptr, AValue);
    return true;
}

// The value starts undefined and stays so when the text does not parse. The operator nodes read an
// undefined operand as having no compile-time value and give up folding.
void TCVNConstantExprNode::Evaluate(TCVNExecutionContextBase* AContext, TCVNValue& AValue)
{
    AValue.Undefine();
    int64_t number = 0;
    double real = 0;
    bool boolean = false;
    switch (GetBaseType()) {
    case btInteger:
    case btDateTime:
    case btEnum: // an enumeration value is its ordinal, as a member's is
        if (ParseInteger(FText, number))
            AValue.SetInteger(number);
        break;
    case btDouble:
        if (TryParseFloat(FText, real))
            AValue.SetDouble(real);
        break;
    case btString: AValue.SetString(std::u16string_view(FText)); break;
    case btChar:
        // A Char needs one character to take; an empty String, by contrast, is a proper value and
        // is set above.
        if (!FText.empty())
            AValue.SetChar(FText[0]);
        break;
    case btBoolean:
        if (TryParseBoolean(FText, boolean))
            AValue.SetBoolean(boolean);
        break;
    case btArray: {
        TCVNValueArray elements(static_cast<size_t>(FElementExprs->Count()));
        for (int32_t i = 0; i < FElementExprs->Count(); ++i)
            FElementExprs->GetExpr(i)->Evaluate(AContext, elements[static_cast<size_t>(i)]);
        AValue.SetArray(std::move(elements));
        break;
    }
    case btInstance: AValue.SetInstance(TCVNInstance{}); break;
    case btExtInstance: AValue.SetExtInstance(0); break;
    case btClass: AValue.SetClass(nullptr); break;
    case btExtClass: AValue.SetExtClass(0); break;
    case btRoutine: AValue.SetRoutine(nullptr); break;
    case btMethod: AValue.SetMethod(TCVNMethod()); break;
    case btExtMethod: AValue.SetExtMethod(TCVNExtMethod{}); break;
    case btNil: AValue.SetInstance(TCVNInstance{}); break;
    default: break;
    }
}

// Untyped nil is reported as an instance because Evaluate gives it an empty instance as its value;
// the two have to agree.
uint8_t TCVNConstantExprNode::GetValueType() const
{
    return GetBaseType() == btNil ? static_cast<uint8_t>(itInstance) : TCVNExprNode::GetValueType();
}

std::unique_ptr<TCVNExprNode> TCVNConstantExprNode::CreateEmpty() const
{
    return std::make_unique<TCVNConstantExprNode>(FResolver);
}

void TCVNConstantExprNode::Assign(const TCVNExprNode& ASource)
{
    TCVNExprNode::Assign(ASource);
    const auto* source = dynamic_cast<const TCVNConstantExprNode*>(&ASource);
    if (!source)
        return;
    // The old elements go first, because AddExpr appends. The new ones are copies, so the two
    // literals share no element nodes.
    FElementExprs->FreeNodes();
    for (int32_t i = 0; i < source->FElementExprs->Count(); ++i)
        FElementExprs->AddExpr(CopyExprNode(source->FElementExprs->GetExpr(i)));
    FText = source->FText;
}
