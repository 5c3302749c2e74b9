// The JavaScript of expressions: references, locations, expression lists, literal constants, operators, element
// access and calls through routine and method values.
#include "language/syntax/cvnexprnode.h"
#include <functional>
#include "foundation/cvnexception.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvndeclnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnnodebuilder.h"
#include "language/syntax/cvnparamdecl.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/syntax/cvnsectiondecl.h"
#include "language/syntax/cvntyperef.h"
#include <charconv>
#include "language/source/cvnlexer.h"
#include "language/source/cvnsource.h"

namespace {

// The node is an operand of an "is" test.
bool IsOperandOfIs(const TCVNExprNode& ANode)
{
    // True for either side of the test, since just the parent node is looked at.
    const auto* binary = dynamic_cast<const TCVNBinaryExprNode*>(ANode.FUpper);
    return binary && binary->FOperation == eoIS;
}

// A constructor called through a class makes its object first: "C.$p.create.call(new C(), ...)" (an external class:
// "new C(...)"). AArguments writes the arguments, after a comma when given true. A constructor called on the
// prototype alone ("C.$p.create()") would give no new object and run no field initializer.
void EmitMetaClassConstructorCall(TCVNReferenceExprNode& AReference, TCVNJavaScriptEmitter& AEmitter,
                                  const std::function<void(bool)>& AArguments)
{
    // The cast is unchecked, so a caller must first have asked IsMetaClassConstructorCall.
    auto* metaClass = static_cast<TCVNMetaClassTypeDeclarationNode*>(AReference.GetResolveScope());
    TCVNClassTypeDeclarationNode* classType = metaClass->FClassTypeDeclaration;
    // An external class has its own JavaScript constructor, so the name of the constructor in the
    // source is not written.
    if (classType && classType->FDeclarationType == dtExternal) {
        AEmitter.Emit(u"new ");
        AEmitter.Emit(classType->GetFullJavaScriptIdentifier());
        AEmitter.Emit(u"(");
        AArguments(false);
        AEmitter.Emit(u")");
        return;
    }
    // The call names the base class explicitly. A virtual call would enter the override that led
    // here and recurse without end.
    AReference.TCVNReferenceExprNode::EmitJavaScript(AEmitter);
    AEmitter.Emit(u".call(new ");
    const auto* autoMeta = classType ? classType->GetAutoMetaClassTypeDeclaration() : nullptr;
    // When the class is named directly, or no qualifier is given, its function is written by name.
    // Otherwise the qualifier is a class value known at run time, and its function is taken from
    // it: for a variable ref, the object is made by "new ref.$c".
    if (autoMeta == metaClass || !AReference.FQualifierExpr) {
        AEmitter.Emit(autoMeta ? autoMeta->GetFullJavaScriptIdentifier() : metaClass->GetFullJavaScriptIdentifier());
        AEmitter.Emit(u"()");
    } else {
        AReference.FQualifierExpr->EmitJavaScript(AEmitter);
        AEmitter.Emit(u".$c");
    }
    // The new object is already the first argument of .call, so further arguments need a comma
    // before them: ".call(new C(), 5)".
    AArguments(true);
    AEmitter.Emit(u")");
}

// The root class's Free is written once on its prototype and takes the instance as its argument, so that it does
// nothing for nil as in the VM: o.Free is written TObject.$p.free(o), a bare Free in a method frees Self ($t).
bool EmitRootFreeCall(TCVNReferenceExprNode& AReference, TCVNJavaScriptEmitter& AEmitter)
{
    const auto* method = dynamic_cast<const TCVNClassRoutineDeclarationNode*>(AReference.FDeclaration);
    // These tests come before the first output. When the function returns false nothing has been
    // written, and the caller can go on with the ordinary form.
    if (!method || !CVNIsInternalMethod(*method) || !SameText(method->FIdentifier, u"Free"))
        return false;
    TCVNExprNode* qualifier = AReference.FQualifierExpr.get();
    // Inside a with statement the object has no name of its own here: the member form stays.
    if (dynamic_cast<const TCVNWithExprReferenceNode*>(qualifier))
        return false;
    AEmitter.Emit(method->FClassTypeDeclaration->GetFullJavaScriptIdentifier());
    AEmitter.Emit(u".$p.");
    AEmitter.Emit(method->GetFullJavaScriptIdentifier());
    AEmitter.Emit(u"(");
    if (qualifier)
        qualifier->EmitJavaScript(AEmitter);
    else
        AEmitter.Emit(u"$t");
    AEmitter.Emit(u")");
    return true;
}

} // namespace

// The separator is asked for even without a qualifier, so EmitQualifierSeparator has to decide by
// itself whether something is needed.
void TCVNQualifiedExprNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    if (FQualifierExpr)
        FQualifierExpr->EmitJavaScript(AEmitter);
    EmitQualifierSeparator(AEmitter);
}

void TCVNReferenceExprNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    TCVNQualifiedExprNode::EmitJavaScript(AEmitter);
    // A property rewritten to its accessor (a browser build keeps only accessors of its own classes) names the
    // accessor: the field it reads or the method that reads or writes it. The property itself is no JavaScript member.
    const TCVNDeclarationNode* declaration =
        FTransformedPropertyDeclaration && FDeclaration ? FDeclaration : GetEffectiveDeclaration();
    // With no declaration bound, the name goes out as it stands in the source.
    AEmitter.Emit(declaration ? declaration->GetFullJavaScriptIdentifier() : FIdentifier);
}

// Tries the special forms in turn: a method taken as a value, the root's Free, a constructor
// called through a class. Each closes the parenthesis opened at the top before it returns. What is
// left is a plain reference, which may need a suffix.
void TCVNVariableReferenceNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    if (FParentheses)
        AEmitter.Emit(u"(");
    // A method named as a value is bound to its object (a bare member would lose it: "this" is the caller's).
    if (const auto* method = dynamic_cast<const TCVNClassRoutineDeclarationNode*>(FDeclaration);
        method && FIsRoutineReference && !IsDefinedArgument()) {
        EmitMethodValue(*this, *method, CVNIsExternalMethod(*method), AEmitter);
        if (FParentheses)
            AEmitter.Emit(u")");
        return;
    }
    if (EmitRootFreeCall(*this, AEmitter)) {
        if (FParentheses)
            AEmitter.Emit(u")");
        return;
    }
    if (!FIsRoutineReference && IsMetaClassConstructorCall()) {
        // The argument writer is empty because this node stands for a call without an argument
        // list.
        EmitMetaClassConstructorCall(*this, AEmitter, [](bool) {});
        if (FParentheses)
            AEmitter.Emit(u")");
        return;
    }
    TCVNReferenceExprNode::EmitJavaScript(AEmitter);
    const bool routine = dynamic_cast<TCVNRoutineDeclarationNode*>(FDeclaration) ||
                         dynamic_cast<TCVNBuiltInRoutineDeclarationNode*>(FDeclaration);
    // The language lets a routine be called by its bare name, while JavaScript would yield the
    // function itself, so the parentheses are added unless the routine is meant as a value.
    if (routine && !FIsRoutineReference)
        AEmitter.Emit(u"()");
    else if (auto* classType = dynamic_cast<TCVNClassTypeDeclarationNode*>(FDeclaration)) {
        // A class used as a value is its prototype, on which class members and type information
        // live. In an "is" test the bare function stays, because instanceof takes a function: "o
        // instanceof C". An external class is known by its function alone.
        if (classType->FDeclarationType != dtExternal && !IsOperandOfIs(*this))
            AEmitter.Emit(u".$p");
    } else if (IsOperandOfIs(*this)) {
        // A class reference held in a variable is a prototype too, so an "is" test gets the
        // function from it, as in "o instanceof ref.$c". External classes do not have $c, and the
        // standard constructor property is used instead.
        if (auto* metaClass = dynamic_cast<TCVNMetaClassTypeDeclarationNode*>(GetTypeDeclaration()))
            AEmitter.Emit(metaClass->FClassTypeDeclaration &&
                                  metaClass->FClassTypeDeclaration->FDeclarationType == dtExternal
                              ? u".constructor"
                              : u".$c");
    }
    if (FParentheses)
        AEmitter.Emit(u")");
}

void TCVNDefaultPropertyReferenceNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    // For an external object the default property has no JavaScript name: the object itself is
    // indexed. Just the qualifier is written, without a separator or a property name.
    const auto* scope = dynamic_cast<const TCVNSectionDeclarationNode*>(GetResolveScope());
    if (scope && scope->FDeclarationType == dtExternal) {
        if (FQualifierExpr)
            FQualifierExpr->EmitJavaScript(AEmitter);
        return;
    }
    TCVNReferenceExprNode::EmitJavaScript(AEmitter);
}

// Some built-in routines change their argument or have an operator in JavaScript, so they are
// written out in place. The other calls are a constructor through a class, the root's Free, or
// name and arguments.
void TCVNRoutineReferenceNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    if (FParentheses)
        AEmitter.Emit(u"(");
    const int32_t count = FArgumentExprs->Count();
    const auto argument = [&](int32_t AIndex) { FArgumentExprs->GetExpr(AIndex)->EmitJavaScript(AEmitter); };
    // Inc(i) becomes "i++" and Inc(i, 5) becomes "i += 5"; Dec does the same with a minus sign.
    if ((IsBuiltIn(u"Inc") || IsBuiltIn(u"Dec")) && count > 0) {
        const char16_t* sign = IsBuiltIn(u"Inc") ? u"+" : u"-";
        argument(0);
        if (count == 2) {
            AEmitter.EmitSpace();
            AEmitter.Emit(sign);
            AEmitter.Emit(u"=");
            AEmitter.EmitSpace();
            argument(1);
        } else {
            AEmitter.Emit(sign);
            AEmitter.Emit(sign);
        }
    } else if (IsBuiltIn(u"SetLength") && count == 2 && FArgumentExprs->GetExpr(0)->GetBaseType() == btString) {
        // Texts cannot change their length: the variable takes the cut text, padded with blanks as in the VM.
        argument(0);
        AEmitter.EmitSpace();
        AEmitter.Emit(u"=");
        AEmitter.EmitSpace();
        // The length goes in as a parameter because the body uses it twice; the expression is then
        // evaluated once.
        AEmitter.Emit(u"(function($0,");
        AEmitter.EmitSpace();
        AEmitter.Emit(u"$1)");
        AEmitter.EmitSpace();
        // One of the two steps has no effect: for "abc", length 2 cuts to "ab" and padEnd adds
        // nothing, while length 5 cuts nothing and padEnd adds two blanks.
        AEmitter.Emit(u"{ return $0.substring(0,");
        AEmitter.EmitSpace();
        AEmitter.Emit(u"$1).padEnd($1,");
        AEmitter.EmitSpace();
        AEmitter.Emit(u"\" \"); })(");
        argument(0);
        AEmitter.Emit(u",");
        AEmitter.EmitSpace();
        argument(1);
        AEmitter.Emit(u")");
    } else if (IsBuiltIn(u"SetLength") && count == 2) {
        // An array variable may still hold null, which has no length to set, so an empty array is
        // assigned first. An existing array passes the test even when it is empty, because arrays
        // count as true in JavaScript.
        AEmitter.Emit(u"if");
        AEmitter.EmitSpace();
        AEmitter.Emit(u"(!");
        argument(0);
        AEmitter.Emit(u")");
        AEmitter.EmitNewLine();
        AEmitter.Indent();
        AEmitter.EmitIndentation();
        argument(0);
        AEmitter.EmitSpace();
        AEmitter.Emit(u"=");
        AEmitter.EmitSpace();
        AEmitter.Emit(u"[];");
        AEmitter.EmitNewLine();
        AEmitter.Outdent();
        AEmitter.EmitIndentation();
        argument(0);
        // Assigning the length cuts a JavaScript array or extends it, and keeps the elements below
        // the new length.
        AEmitter.Emit(u".length");
        AEmitter.EmitSpace();
        AEmitter.Emit(u"=");
        AEmitter.EmitSpace();
        argument(1);
    } else if (IsBuiltIn(u"VarClear") && count == 1) {
        argument(0);
        AEmitter.EmitSpace();
        AEmitter.Emit(u"=");
        AEmitter.EmitSpace();
        AEmitter.Emit(u"undefined");
    } else if (IsMetaClassConstructorCall()) {
        EmitMetaClassConstructorCall(*this, AEmitter,
                                     [&](bool ALeadingComma) { EmitArguments(AEmitter, ALeadingComma); });
    } else if (!EmitRootFreeCall(*this, AEmitter)) {
        // Reached after EmitRootFreeCall has returned false, and so has written nothing. The base
        // form writes qualifier and name, and the argument list follows.
        TCVNReferenceExprNode::EmitJavaScript(AEmitter);
        AEmitter.Emit(u"(");
        EmitArguments(AEmitter, false);
        AEmitter.Emit(u")");
    }
    if (FParentheses)
        AEmitter.Emit(u")");
}

// An inherited call must reach the ancestor's function and not the override of the current object,
// which would call itself again. It is therefore taken from the ancestor's prototype and run on
// $t: inherited Create(5) becomes "A.$p.create.call($t, 5)".
void TCVNMethodReferenceNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    if (!FIsInherited) {
        TCVNRoutineReferenceNode::EmitJavaScript(AEmitter);
        return;
    }
    if (FParentheses)
        AEmitter.Emit(u"(");
    // For an inherited call the scope in which the name was resolved is the ancestor.
    if (auto* ancestor = dynamic_cast<TCVNDeclarationNode*>(GetResolveScope()))
        AEmitter.Emit(ancestor->GetFullJavaScriptIdentifier());
    AEmitter.Emit(u".$p.");
    if (FDeclaration)
        AEmitter.Emit(FDeclaration->GetFullJavaScriptIdentifier());
    AEmitter.Emit(u".call($t");
    // $t is already the first argument, so the others begin with a comma.
    EmitArguments(AEmitter, true);
    AEmitter.Emit(u")");
    if (FParentheses)
        AEmitter.Emit(u")");
}

void TCVNUnaryExprNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    if (FParentheses)
        AEmitter.Emit(u"(");
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    switch (FOperation) {
    // The type of the expression chooses between the two meanings of not: the bitwise one for
    // ordinals, where not 5 gives -6, and the logical one otherwise.
    case eoNOT: AEmitter.Emit(type && type->IsOrdinal() ? u"~" : u"!"); break;
    case eoPOS: AEmitter.Emit(u"+"); break;
    case eoNEG: AEmitter.Emit(u"-"); break;
    default: break;
    }
    if (FRightExpr)
        FRightExpr->EmitJavaScript(AEmitter);
    if (FParentheses)
        AEmitter.Emit(u")");
}

void TCVNBinaryExprNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    if (FParentheses)
        AEmitter.Emit(u"(");
    // div truncates toward zero, as the virtual machine's integer division does.
    if (FOperation == eoINTDIV)
        AEmitter.Emit(u"Math.trunc(");
    if (FLeftExpr)
        FLeftExpr->EmitJavaScript(AEmitter);
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    // Decides for and and or below: with an ordinal result 6 and 3 is "6 & 3", which is 2;
    // otherwise the logical operators are used, which skip the right side when the left one
    // settles the result.
    const bool ordinal = type && type->IsOrdinal();
    const char16_t* text = u"";
    switch (FOperation) {
    case eoADD: text = u"+"; break;
    case eoSUB: text = u"-"; break;
    case eoMUL: text = u"*"; break;
    case eoDIV:
    case eoINTDIV: text = u"/"; break;
    case eoMOD: text = u"%"; break;
    case eoAND: text = ordinal ? u"&" : u"&&"; break;
    case eoOR: text = ordinal ? u"|" : u"||"; break;
    case eoXOR: text = u"^"; break;
    // The loose comparison treats undefined and null as equal, so a variable emptied by VarClear
    // compares equal to nil, which is written as null.
    case eoEQ: text = u"=="; break;
    case eoNE: text = u"!="; break;
    case eoGE: text = u">="; break;
    case eoGT: text = u">"; break;
    case eoLE: text = u"<="; break;
    case eoLT: text = u"<"; break;
    case eoIS: text = u"instanceof"; break;
    case eoSHL: text = u"<<"; break;
    // The shift fills with zeros from the left, also for negative numbers: -1 shr 28 gives 15,
    // where ">>" would give -1.
    case eoSHR: text = u">>>"; break;
    default: break;
    }
    // A word operator needs its blanks even in compressed output, where EmitSpace would leave them
    // out and the operands would run into the word.
    if (FOperation == eoIS && AEmitter.Compressed())
        AEmitter.Emit(u" instanceof ");
    else {
        AEmitter.EmitSpace();
        AEmitter.Emit(text);
        AEmitter.EmitSpace();
    }
    if (FRightExpr)
        FRightExpr->EmitJavaScript(AEmitter);
    // Closes the call opened before the left operand: -7 div 2 becomes "Math.trunc((-7) / 2)",
    // which is -3, where rounding down would give -4.
    if (FOperation == eoINTDIV)
        AEmitter.Emit(u")");
    if (FParentheses)
        AEmitter.Emit(u")");
}

void TCVNConstantExprNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    if (FParentheses)
        AEmitter.Emit(u"(");
    int64_t number = 0;
    switch (GetBaseType()) {
    case btInteger:
        if (ParseInteger(FText, number)) {
            // A negative literal keeps its own parentheses: "a - -1" must not become "a--1" when compressed.
            const String text = IntToStr(number);
            AEmitter.Emit(number < 0 && !FParentheses ? u"(" + text + u")" : text);
        }
        break;
    case btString:
    // The text is escaped because it is put between double quotes.
    case btChar: AEmitter.Emit(u"\"" + EscapeJSString(FText) + u"\""); break;
    // JavaScript knows the two values in lower case only, whatever the spelling in the source.
    case btBoolean: AEmitter.Emit(LowerCase(FText)); break;
    case btArray:
        AEmitter.Emit(u"[");
        for (int32_t i = 0; i < FElementExprs->Count(); ++i) {
            if (i) {
                AEmitter.Emit(u",");
                AEmitter.EmitSpace();
            }
            // The elements are constant expressions that write themselves, so nested arrays come
            // out as nested brackets.
            FElementExprs->GetExpr(i)->EmitJavaScript(AEmitter);
        }
        AEmitter.Emit(u"]");
        break;
    case btVariant:
    case btInstance:
    case btExtInstance:
    case btClass:
    case btExtClass:
    case btMethod:
    case btExtMethod:
    case btRoutine:
    // A constant of these types has no literal of its own in the script and is written as null.
    case btNil: AEmitter.Emit(u"null"); break;
    default:
        // The remaining types are written as in the source, with the same care for a minus sign as
        // above: -1.5 becomes "(-1.5)" unless the node has parentheses already.
        AEmitter.Emit(!FText.empty() && FText[0] == u'-' && !FParentheses ? u"(" + FText + u")" : FText);
        break;
    }
    if (FParentheses)
        AEmitter.Emit(u")");
}

// Writes the list without brackets; those come from the element access that holds it.
void TCVNArrayElementExprNodes::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    for (int32_t i = 0; i < Count(); ++i) {
        if (i > 0) {
            AEmitter.Emit(u",");
            AEmitter.EmitSpace();
        }
        GetExpr(i)->EmitJavaScript(AEmitter);
    }
}

void TCVNElementExprNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    if (FParentheses)
        AEmitter.Emit(u"(");
    if (FQualifierExpr)
        FQualifierExpr->EmitJavaScript(AEmitter);
    AEmitter.Emit(u"[");
    const TCVNTypeDeclarationNode* type = FQualifierExpr ? FQualifierExpr->GetTypeDeclaration() : nullptr;
    // Characters of a text are counted from 1 in the language and from 0 in JavaScript, so the
    // index of a text is lowered by one. Arrays and other indexed values keep theirs.
    if (IsArrayIndexing() && type && type->IsText() && FElementExprs->Count() > 0) {
        TCVNExprNode* index = FElementExprs->GetExpr(0);
        if (auto* constant = dynamic_cast<TCVNConstantExprNode*>(index)) {
            TCVNValue value;
            // A constant index is lowered while the code is written: s[1] becomes "s[0]" and not
            // "s[1 - 1]".
            constant->Evaluate(nullptr, value);
            AEmitter.Emit(IntToStr(value.GetAsInteger() - 1));
        } else {
            // Other indexes are known at run time only, so the subtraction goes into the script:
            // s[i] becomes "s[i - 1]".
            index->EmitJavaScript(AEmitter);
            AEmitter.EmitSpace();
            AEmitter.Emit(u"-");
            AEmitter.EmitSpace();
            AEmitter.Emit(u"1");
        }
    } else
        FElementExprs->EmitJavaScript(AEmitter);
    AEmitter.Emit(u"]");
    if (FParentheses)
        AEmitter.Emit(u")");
}

// Calls the function that the qualifier yields. A method value was bound to its object when it was
// taken, so no object has to be passed here, and the parentheses are written even without
// arguments, since they make it a call.
void TCVNRoutineExprNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    if (FParentheses)
        AEmitter.Emit(u"(");
    if (FQualifierExpr)
        FQualifierExpr->EmitJavaScript(AEmitter);
    AEmitter.Emit(u"(");
    for (int32_t i = 0; i < FArgumentExprs->Count(); ++i) {
        if (i > 0) {
            AEmitter.Emit(u",");
            AEmitter.EmitSpace();
        }
        FArgumentExprs->GetExpr(i)->EmitJavaScript(AEmitter);
    }
    AEmitter.Emit(u")");
    if (FParentheses)
        AEmitter.Emit(u")");
}
