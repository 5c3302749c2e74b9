// The JavaScript of classes for browser applications: the constructor function, the prototype wired to the
// ancestor's with the class-level run-time type information, the instance initializer, and the fixed support code of
// the root classes TObject and Exception; the JavaScript names of classes and methods.
#include "language/syntax/cvnclassdecl.h"

#include "foundation/cvnjson.h"
#include "language/app/cvnappfile.h"
#include "language/syntax/cvnexprnode.h"
#include "language/js/cvnjsemitter.h"

namespace {

// Turns a class declaration into a constructor function and a prototype, reached as $p, on which
// methods, class variables and run-time type information are set. TObject comes from fixed
// templates; other classes are written line by line, with Exception getting extra functions at the
// end. The tables $ci, $cm and $cv are built from the member declarations and read at run time by
// the lookups $pi, $mi and $vi of TObject. Declarations, calls and tables take their names from
// GetFullJavaScriptIdentifier, so they agree as long as the identifiers are assigned before
// anything is written.
struct TRootTemplate {
    // The mark <CN> takes the class's JavaScript name and <PCN> its declared name, which is why
    // $cn can hold the spelling of the source.
    const char16_t* Text;
    bool BlankLine; // one more new line after it
};

// TObject: the root of the scheme, written once.
const TRootTemplate ObjectTemplates[] = {
    {u"function <CN>()<CRLF>{<CRLF><INDENT>this.$n();<CRLF>};", true},
    {u"<CN>.$p<WS>=<WS><CN>.prototype;", false},
    {u"<CN>.$p.constructor<WS>=<WS><CN>;", true},
    {u"<CN>.$p.$c<WS>=<WS><CN>;", false},
    {u"<CN>.$p.$ct<WS>=<WS><CN>.$p;", false},
    {u"<CN>.$p.$ci<WS>=<WS>null;", false},
    {u"<CN>.$p.$cm<WS>=<WS>null;", false},
    {u"<CN>.$p.$cv<WS>=<WS>null;", false},
    {u"<CN>.$p.$cn<WS>=<WS>\"<PCN>\";", false},
    {u"<CN>.$p.$cp<WS>=<WS>null;", false},
    {u"<CN>.$p.$pi<WS>=<WS>function($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>this.$ct;<CRLF><INDENT>while<WS>($1)<CRLF><INDENT>{<CRLF><INDENT><INDENT>var $2<WS>=<WS>$1.$ci;<CRLF><INDENT><INDENT>if<WS>($2)<CRLF><INDENT><INDENT>{<CRLF><INDENT><INDENT><INDENT>var $3<WS>=<WS>$2[$0.toLowerCase()];<CRLF><INDENT><INDENT><INDENT>if<WS>($3)<CRLF><INDENT><INDENT><INDENT><INDENT>return $3;<CRLF><INDENT><INDENT>};<CRLF><INDENT><INDENT>$1<WS>=<WS>$1.$cp<CRLF><INDENT>};<CRLF>};", true},
    {u"<CN>.$p.$mi<WS>=<WS>function($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>this.$ct.$cm;<CRLF><INDENT>if<WS>($1)<CRLF><INDENT><INDENT>return $1[$0.toLowerCase()];<CRLF>};", true},
    {u"<CN>.$p.$vi<WS>=<WS>function($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>this.$ct.$cv;<CRLF><INDENT>if<WS>($1)<CRLF><INDENT><INDENT>return $1[$0.toLowerCase()];<CRLF>};", true},
    {u"<CN>.$p.$n<WS>=<WS>function()<WS>{};", true},
};

// TObject's members, each written when the class has it.
const struct {
    // Looked up in the class's own declarations; an entry whose name is not found there is
    // skipped.
    const char16_t* Member;
    // The mark <MN> takes the JavaScript name of the member found, so the template follows
    // whatever name the declaration was given.
    const char16_t* Text;
} ObjectMemberTemplates[] = {
    {u"Create", u"<CN>.$p.<MN><WS>=<WS>function()<CRLF>{<CRLF><INDENT>return this;<CRLF>};"},
    {u"ClassType", u"<CN>.$p.<MN><WS>=<WS>function()<CRLF>{<CRLF><INDENT>return this.$ct;<CRLF>};"},
    {u"ClassName", u"<CN>.$p.<MN><WS>=<WS>function()<CRLF>{<CRLF><INDENT>return this.$cn;<CRLF>};"},
    {u"ClassParent", u"<CN>.$p.<MN><WS>=<WS>function()<CRLF>{<CRLF><INDENT>return this.$cp;<CRLF>};"},
    {u"PropertyCount", u"<CN>.$p.<MN><WS>=<WS>function()<CRLF>{<CRLF><INDENT>var $0<WS>=<WS>this.$ct,<WS>$1<WS>=<WS>0;<CRLF><INDENT>while<WS>($0)<CRLF><INDENT>{<CRLF><INDENT><INDENT>var $2<WS>=<WS>$0.$ci;<CRLF><INDENT><INDENT>if<WS>($2)<CRLF><INDENT><INDENT><INDENT>$1<WS>+=<WS>Object.keys($2).length;<CRLF><INDENT><INDENT>$0<WS>=<WS>$0.$cp<CRLF><INDENT>};<CRLF>return $1;<CRLF>};"},
    {u"PropertyName", u"<CN>.$p.<MN><WS>=<WS>function($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>this.$ct,<WS>$2<WS>=<WS>0;<CRLF><INDENT>while<WS>($1)<CRLF><INDENT>{<CRLF><INDENT><INDENT>var $3<WS>=<WS>$1.$ci;<CRLF><INDENT><INDENT>if<WS>($3)<CRLF><INDENT><INDENT>{<CRLF><INDENT><INDENT><INDENT>for<WS>(var $4 in $3)<CRLF><INDENT><INDENT><INDENT>{<CRLF><INDENT><INDENT><INDENT><INDENT>if<WS>($2<WS>==<WS>$0)<CRLF><INDENT><INDENT><INDENT><INDENT><INDENT>return $4;<CRLF><INDENT><INDENT><INDENT><INDENT>else<CRLF><INDENT><INDENT><INDENT><INDENT><INDENT>$2++;<CRLF><INDENT><INDENT><INDENT>}<CRLF><INDENT><INDENT>}<CRLF><INDENT><INDENT>$1<WS>=<WS>$1.$cp<CRLF><INDENT>};<CRLF>return \"\";<CRLF>};"},
    {u"PropertyType", u"<CN>.$p.<MN><WS>=<WS>function($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>this.$pi($0);<CRLF><INDENT>if<WS>($1)<CRLF><INDENT><INDENT>return $1[\"$pt\"];<CRLF><INDENT>else<CRLF><INDENT><INDENT>return 0;<CRLF>};"},
    {u"GetProperty", u"<CN>.$p.<MN><WS>=<WS>function($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>this.$pi($0);<CRLF><INDENT>if<WS>($1)<CRLF><INDENT>{<CRLF><INDENT><INDENT>if<WS>($1[\"$pgt\"])<CRLF><INDENT><INDENT><INDENT>return this[$1[\"$pg\"]]();<CRLF><INDENT><INDENT>else<CRLF><INDENT><INDENT><INDENT>return this[$1[\"$pg\"]];<CRLF><INDENT>};<CRLF>};"},
    {u"SetProperty", u"<CN>.$p.<MN><WS>=<WS>function($0,<WS>$1)<CRLF>{<CRLF><INDENT>var $2<WS>=<WS>this.$pi($0);<CRLF><INDENT>if<WS>($2)<CRLF><INDENT>{<CRLF><INDENT><INDENT>if<WS>($2[\"$ps\"])<CRLF><INDENT><INDENT>{<CRLF><INDENT><INDENT><INDENT>if<WS>($2[\"$pst\"])<CRLF><INDENT><INDENT><INDENT><INDENT>this[$2[\"$ps\"]]($1);<CRLF><INDENT><INDENT><INDENT>else<CRLF><INDENT><INDENT><INDENT><INDENT>this[$2[\"$ps\"]]<WS>=<WS>$1;<CRLF><INDENT><INDENT>};<CRLF><INDENT>};<CRLF>};"},
    // The method found is bound to the object, as every method value ("<FN>": the CreateMethod function).
    {u"GetMethod", u"<CN>.$p.<MN><WS>=<WS>function($0)<CRLF>{<CRLF><INDENT>var $1<WS>=<WS>this.$mi($0);<CRLF><INDENT>if<WS>($1)<CRLF><INDENT><INDENT>return <FN>(this,<WS>this[$1]);<CRLF>};"},
    {u"SetInstance", u"<CN>.$p.<MN><WS>=<WS>function($0,<WS>$1,<WS>$2)<CRLF>{<CRLF><INDENT>var $3<WS>=<WS>this.$vi($0);<CRLF><INDENT>if<WS>($3)<CRLF><INDENT>{<CRLF><INDENT><INDENT>if<WS>(!$2)<CRLF><INDENT><INDENT><INDENT>this[$3]<WS>=<WS>$1;<CRLF><INDENT><INDENT>else<CRLF><INDENT><INDENT><INDENT>window[$3]<WS>=<WS>$1;<CRLF><INDENT>};<CRLF>};"},
    {u"Destroy", u"<CN>.$p.<MN><WS>=<WS>function()<WS>{};"},
};

// Here <MN> is Free and <FN> is Destroy. The object arrives as $0 and not as "this", so null can
// be passed. Destroy is called on the object itself, which reaches an override, and must run
// before $n, because $n puts the fields back to their initial values.
const char16_t* const FreeTemplate =
    u"<CN>.$p.<MN><WS>=<WS>function($0)<CRLF>{<CRLF><INDENT>if<WS>($0)<CRLF><INDENT>{<CRLF><INDENT><INDENT>$0.<FN>();"
    u"<CRLF><INDENT><INDENT>$0.$n();<CRLF><INDENT>}<CRLF><INDENT>return null;<CRLF>};";
// Here <MN> is Create and <FN> the field FMessage. It returns "this" because a constructor is
// called with .call on a new object, and the result of that call is the value of the expression.
const char16_t* const ExceptionCreateTemplate =
    u"<CN>.$p.<MN><WS>=<WS>function($0)<CRLF>{<CRLF><INDENT>this.<FN><WS>=<WS>$0;<CRLF><INDENT>return this;<CRLF>};";
// With <FN> as FMessage, an exception turned into text by JavaScript shows its message.
const char16_t* const ExceptionToStringTemplate =
    u"<CN>.$p.toString<WS>=<WS>function()<CRLF>{<CRLF><INDENT>return this.<FN>;<CRLF>};";
// What a catch clause caught as an exception of the language: its own exceptions as they are (so that on options
// test their classes and read their fields), anything else (a JavaScript error) wrapped with its text.
const char16_t* const ExceptionWrapTemplate =
    u"function $we($0)<CRLF>{<CRLF><INDENT>if<WS>($0 instanceof <CN>)<CRLF><INDENT><INDENT>return $0;<CRLF>"
    u"<INDENT>return <CN>.$p.<MN>.call(new <CN>(),<WS>$0.toString());<CRLF>};";

// The tables of properties, methods and variables share this test, so the three list members of
// the same two scopes.
bool IsRTTIScope(TCVNClassMemberScope AScope) { return AScope == msAutoPublic || AScope == msPublished; }

// A property is listed when it is a plain instance property of a value type the reflection can carry.
bool IsRTTIProperty(const TCVNPropertyDeclarationNode& AProperty)
{
    // A property with parameters cannot be listed because GetProperty calls the read method
    // without arguments and SetProperty passes just the value.
    if (AProperty.FMemberType != mtInstance || !IsRTTIScope(AProperty.FScope) || AProperty.FParameters->Count() > 0)
        return false;
    // A property whose type is not resolved is left out, since the table needs its base type for
    // $pt.
    const TCVNTypeDeclarationNode* type = AProperty.GetTypeDeclaration();
    if (!type)
        return false;
    // Base types not named here are listed, so a new base type becomes visible to the reflection
    // unless it is added to these cases.
    switch (type->BaseType()) {
    case btVariant:
    case btArray:
    case btExtInstance:
    case btClass:
    case btExtClass:
    case btRoutine: return false;
    default: return true;
    }
}

// One RTTI table of the class's own members (after ALead, an entry that is no member, when given): "null" when the
// class has no RTTI or nothing is listed.
template <class TWrite>
String RTTITable(const TCVNClassDeclarationNode& AClass, bool ACompressed, TWrite AWrite,
                 const TCVNDeclarationNode* ALead = nullptr)
{
    // The word null goes into the script as the value of the table, and the lookups of TObject
    // test for it before they index.
    if (!AClass.FIncludeRTTI)
        return u"null";
    TCVNJSONWriter writer(dtfRaw, 3, false);
    writer.SetCompressed(ACompressed);
    // The result is used as an object literal in a script, where the names need no quotes.
    writer.SetQuotedPropertyNames(false);
    writer.Initialize();
    bool any = false;
    // Opens the object at the first entry and starts a new line at later ones. A writer must call
    // it after its own filters and before its first property; otherwise a skipped member would
    // leave an empty object where null is expected.
    const auto entry = [&] {
        if (!any) {
            writer.BeginObject();
            writer.IncIndent();
            any = true;
        } else
            writer.BeginNewLine();
    };
    // The leading entry goes through the same opening step, so a table with nothing but this entry
    // is still an object and not null.
    if (ALead) {
        entry();
        writer.StringProperty(LowerCase(ALead->FIdentifier), ALead->GetFullJavaScriptIdentifier());
    }
    // AWrite sees the members in declaration order, whatever their kind, and picks its own kind by
    // a cast.
    for (int32_t i = 0; i < AClass.FMemberDeclarations->Count(); ++i)
        AWrite(writer, AClass.FMemberDeclarations->GetMemberDeclaration(i), entry);
    // EndObject may be reached only after an entry has opened the object.
    if (!any)
        return u"null";
    writer.EndObject();
    return writer.Output();
}

// Gives a property an object with its type $pt, its reader $pg and its writer $ps. For example, a
// property Count that reads a private field and has no writer becomes an entry "count" holding
// $pt, $pg with the field's full name, and $pgt 0.
String PropertiesTable(const TCVNClassDeclarationNode& AClass, bool ACompressed)
{
    return RTTITable(AClass, ACompressed, [](TCVNJSONWriter& AWriter, TCVNDeclarationNode* AMember, const auto& AEntry) {
        auto* property = dynamic_cast<TCVNPropertyDeclarationNode*>(AMember);
        if (!property || !IsRTTIProperty(*property))
            return;
        AEntry();
        const TCVNTypeDeclarationNode* type = property->GetTypeDeclaration();
        // The key is in lower case because $pi lowers the name it is asked for, which keeps the
        // lookup independent of case as in the language.
        AWriter.ObjectProperty(LowerCase(property->FIdentifier));
        AWriter.BeginObject();
        AWriter.IntegerProperty(u"$pt", BaseTypeToPropertyType(type->BaseType(), property->GetIsReference()));
        // Writes the accessor's name and its kind: 0 for a class variable or field, 1 for anything
        // else. GetProperty and SetProperty read or assign the member for 0 and call it for 1. An
        // accessor that is missing or not resolved leaves out both keys.
        const auto member = [&](TCVNClassMemberRole ARole, const char16_t* AName, const char16_t* AKind) {
            const TCVNClassMemberReferenceNode* reference = property->GetMemberReference(ARole);
            const TCVNDeclarationNode* declaration = reference ? reference->FDeclaration : nullptr;
            if (!declaration)
                return;
            AWriter.StringProperty(AName, declaration->GetFullJavaScriptIdentifier());
            AWriter.IntegerProperty(AKind, dynamic_cast<const TCVNClassVariableDeclarationNode*>(declaration) ? 0 : 1);
        };
        member(mrRead, u"$pg", u"$pgt");
        // Without $ps, SetProperty finds the property but leaves the object as it is.
        if (!property->FIsReadOnly)
            member(mrWrite, u"$ps", u"$pst");
        AWriter.EndObject();
    });
}

// Maps the lowered method name to its full JavaScript name. The full name is needed because it may
// carry a class prefix, an overload number or the name of the overridden method, none of which the
// caller of GetMethod knows.
String MethodsTable(const TCVNClassDeclarationNode& AClass, bool ACompressed)
{
    return RTTITable(AClass, ACompressed, [](TCVNJSONWriter& AWriter, TCVNDeclarationNode* AMember, const auto& AEntry) {
        auto* method = dynamic_cast<TCVNClassMethodDeclarationNode*>(AMember);
        if (!method || !IsRTTIScope(method->FScope))
            return;
        // Called after the scope test, so a class with just private methods still answers null.
        AEntry();
        AWriter.StringProperty(LowerCase(method->FIdentifier), method->GetFullJavaScriptIdentifier());
    });
}

// The designer instance variable of the class's unit comes first (unless it is external), then the fields.
String VariablesTable(const TCVNClassDeclarationNode& AClass, bool ACompressed)
{
    // The unit may be absent, and then there is no designer variable to look for.
    TCVNApplicationUnit* unit = AClass.GetSourceUnit();
    const auto* designer = dynamic_cast<const TCVNSectionDeclarationNode*>(
        unit ? unit->FindDesignerInstanceVariable(AClass.FIdentifier) : nullptr);
    // An external variable is declared outside the generated script, so it gets no entry.
    if (designer && designer->FDeclarationType == dtExternal)
        designer = nullptr;
    // SetInstance uses this table in two ways: with its third argument set it assigns the name on
    // window, which suits the designer variable, and otherwise on the object, which suits the
    // fields.
    return RTTITable(
        AClass, ACompressed,
        [](TCVNJSONWriter& AWriter, TCVNDeclarationNode* AMember, const auto& AEntry) {
            auto* field = dynamic_cast<TCVNFieldDeclarationNode*>(AMember);
            if (!field || !IsRTTIScope(field->FScope))
                return;
            AEntry();
            AWriter.StringProperty(LowerCase(field->FIdentifier), field->GetFullJavaScriptIdentifier());
        },
        designer);
}

// A blank that compressed output leaves out (any other piece is written as it stands).
constexpr std::u16string_view Blank = u"<blank>";

void EmitLine(TCVNJavaScriptEmitter& AEmitter, std::initializer_list<std::u16string_view> APieces)
{
    // Writes one indented line. The pieces are compared by value with the blank mark, so a piece
    // with exactly that text comes out as a space.
    AEmitter.EmitIndentation();
    for (std::u16string_view piece : APieces)
        if (piece == Blank)
            AEmitter.EmitSpace();
        else
            AEmitter.Emit(piece);
    AEmitter.EmitNewLine();
}

} // namespace

// An object keeps the fields of its class and its ancestors side by side in one JavaScript object.
// A private field therefore gets its class in front, so that a descendant may declare the same
// name: class "tbase" and field "fx" give "tbase_fx", while a field of another scope stays "fx".
String TCVNFieldDeclarationNode::GetFullJavaScriptIdentifier() const
{
    const TCVNClassDeclarationNode* owner = dynamic_cast<const TCVNClassDeclarationNode*>(FResolver);
    if (FScope == msPrivate && owner)
        return owner->FJavaScriptIdentifier + u"_" + FJavaScriptIdentifier;
    return FJavaScriptIdentifier;
}

// A field of an external class names a real JavaScript member, and JavaScript tells upper from
// lower case, so the declared spelling is kept.
void TCVNFieldDeclarationNode::AssignJavaScriptIdentifier(bool ACompress)
{
    const TCVNClassDeclarationNode* owner = dynamic_cast<const TCVNClassDeclarationNode*>(FResolver);
    if (owner && owner->FDeclarationType == dtExternal)
        SetJavaScriptIdentifier(FIdentifier);
    else
        TCVNClassVariableDeclarationNode::AssignJavaScriptIdentifier(ACompress);
}

// Writes "$t.name = value;" for an instance field, or "C.$p.name = value;" for a class field. The
// first form is valid just inside $n, where $t is declared; the second stands at the top level of
// the script.
void TCVNFieldDeclarationNode::EmitInitializer(TCVNJavaScriptEmitter& AEmitter, const String& AClassName)
{
    // The caller repeats these tests to learn whether something was written, so a change here has
    // to be made there too.
    if (!IsEmitted() || !FDefaultExpr)
        return;
    AEmitter.EmitIndentation();
    AEmitter.Emit(FMemberType == mtClass ? AClassName + u".$p" : String(u"$t"));
    AEmitter.Emit(u".");
    AEmitter.Emit(GetFullJavaScriptIdentifier());
    AEmitter.EmitSpace();
    AEmitter.Emit(u"=");
    AEmitter.EmitSpace();
    FDefaultExpr->EmitJavaScript(AEmitter);
    AEmitter.Emit(u";");
    AEmitter.EmitNewLine();
}

// Writes the class in an order that the script needs when it loads: the function, its prototype,
// the type information, the initializer $n, and then the class variables. The methods of ordinary
// classes are not written here but by their implementations.
void TCVNClassDeclarationNode::EmitJavaScript(TCVNJavaScriptEmitter& AEmitter)
{
    // An external class already exists where the script runs, so it is just referred to by name.
    if (FDeclarationType == dtExternal)
        return;
    if (!AEmitter.Compressed()) {
        AEmitter.Emit(u"// " + FIdentifier + u" Class Declarations");
        AEmitter.EmitNewLine();
        AEmitter.EmitNewLine();
    }
    // Among the internal classes, TObject has its own templates because there is no ancestor to
    // derive a prototype from, Exception takes the general path below, and the others stop here
    // without code.
    if (FDeclarationType == dtInternal) {
        if (SameText(FIdentifier, u"TObject")) {
            EmitObjectSupport(AEmitter);
            return;
        }
        if (!SameText(FIdentifier, u"Exception"))
            return;
    }
    const String name = GetFullJavaScriptIdentifier();
    const TCVNClassTypeDeclarationNode* ancestor = FAncestorClassTypeDeclaration;
    // Stays empty without an ancestor.
    const String ancestorName = ancestor ? ancestor->GetFullJavaScriptIdentifier() : String();
    // The constructor function.
    const String root = GetProgramJavaScriptIdentifier(u"TObject");
    EmitLine(AEmitter, {u"function ", name, u"(", u")"});
    AEmitter.Emit(u"{");
    AEmitter.EmitNewLine();
    AEmitter.Indent();
    // TObject's function calls this.$n(), which finds the $n of the class being created. For B
    // derived from A, new B() runs B's $n, which first runs A's, which first runs TObject's empty
    // one; A's fields are then set before B's. One call to the root is thus enough for the whole
    // chain. With no TObject name in the program the body stays empty.
    if (!root.empty())
        EmitLine(AEmitter, {root, u".", u"call", u"(", u"this", u")", u";"});
    AEmitter.Outdent();
    EmitLine(AEmitter, {u"}", u";"});
    AEmitter.EmitNewLine();
    // The prototype.
    const bool compressed = AEmitter.Compressed();
    // The prototype is replaced as a whole, so this line must come before anything is set on it.
    // The ancestor's name is read while the script loads, so the ancestor's code has to stand
    // earlier in the output.
    EmitLine(AEmitter, {name, u".", u"prototype", Blank, u"=", Blank, u"$i", u"(", ancestorName, u")", u";"});
    // Must follow the replacement above, or $p would still name the old prototype.
    EmitLine(AEmitter, {name, u".", u"$p", Blank, u"=", Blank, name, u".", u"prototype", u";"});
    // The new prototype has lost the constructor link that JavaScript gives to a function's first
    // prototype, so it is set again.
    EmitLine(AEmitter, {name, u".", u"$p", u".", u"constructor", Blank, u"=", Blank, name, u";"});
    AEmitter.EmitNewLine();
    // Leads from a class value, which is a prototype, back to the function that "new" and
    // "instanceof" need.
    EmitLine(AEmitter, {name, u".", u"$p", u".", u"$c", Blank, u"=", Blank, name, u";"});
    // Objects find their own class through $ct, since a name read on an object goes up the
    // prototype chain to the nearest class that sets it.
    EmitLine(AEmitter, {name, u".", u"$p", u".", u"$ct", Blank, u"=", Blank, name, u".", u"$p", u";"});
    // The table is set even when it is null. If the line were left out, reading $ci would fall
    // through to the ancestor's table, and PropertyCount, which also walks up by $cp, would count
    // those properties twice. The temporary text lives until the call ends, so the view of it in
    // the list stays valid.
    EmitLine(AEmitter, {name, u".", u"$p", u".", u"$ci", Blank, u"=", Blank, PropertiesTable(*this, compressed), u";"});
    EmitLine(AEmitter, {name, u".", u"$p", u".", u"$cm", Blank, u"=", Blank, MethodsTable(*this, compressed), u";"});
    EmitLine(AEmitter, {name, u".", u"$p", u".", u"$cv", Blank, u"=", Blank, VariablesTable(*this, compressed), u";"});
    EmitLine(AEmitter, {name, u".", u"$p", u".", u"$cn", Blank, u"=", Blank, u"\"", FIdentifier, u"\"", u";"});
    // The loops in $pi, PropertyCount and PropertyName climb by this link and stop at TObject,
    // whose $cp is null.
    EmitLine(AEmitter, {name, u".", u"$p", u".", u"$cp", Blank, u"=", Blank, ancestorName, u".", u"$p", u";"});
    AEmitter.EmitNewLine();
    // The initializer of the instance variables, then the class variables.
    EmitLine(AEmitter, {name, u".", u"$p", u".", u"$n", Blank, u"=", Blank, u"function", u"(", u")"});
    AEmitter.Emit(u"{");
    AEmitter.EmitNewLine();
    AEmitter.Indent();
    // The field initializers are written against $t, as are inherited calls and a bare Free
    // elsewhere in the generated code.
    EmitLine(AEmitter, {u"var $t", Blank, u"=", Blank, u"this", u";"});
    // The ancestor's fields come first, so a default set in this class is the one that remains if
    // both assign the same name. $t is handed over so that the ancestor works on this object.
    EmitLine(AEmitter, {ancestorName, u".", u"$p", u".", u"$n", u".", u"call", u"(", u"$t", u")", u";"});
    // Goes through the fields in declaration order for one member type and tells whether a line
    // was written, which decides about the empty lines after the class variables.
    const auto initializers = [&](TCVNClassMemberType AType) {
        bool any = false;
        for (int32_t i = 0; i < FMemberDeclarations->Count(); ++i) {
            auto* field = dynamic_cast<TCVNFieldDeclarationNode*>(FMemberDeclarations->GetMemberDeclaration(i));
            // Same conditions as in EmitInitializer, so that a field that writes nothing does not
            // count.
            if (field && field->FMemberType == AType && field->IsEmitted() && field->FDefaultExpr) {
                field->EmitInitializer(AEmitter, name);
                any = true;
            }
        }
        return any;
    };
    initializers(mtInstance);
    AEmitter.Outdent();
    EmitLine(AEmitter, {u"}", u";"});
    AEmitter.EmitNewLine();
    // Class variables are set once, while the script loads and outside $n; inside it, creating
    // another object would reset them for the whole class.
    if (initializers(mtClass)) {
        AEmitter.EmitNewLine();
        AEmitter.EmitNewLine();
    }
    // Comes last because its functions are set on $p, which must exist by then.
    if (SameText(FIdentifier, u"Exception") && FDeclarationType == dtInternal)
        EmitExceptionSupport(AEmitter);
}

// Writes the fixed part first and then the members that the declaration has. The table order
// matters: the second template sets $p, and the ones after it use it.
void TCVNClassDeclarationNode::EmitObjectSupport(TCVNJavaScriptEmitter& AEmitter)
{
    for (const TRootTemplate& entry : ObjectTemplates) {
        AEmitter.EmitTemplate(entry.Text, FJavaScriptIdentifier, FIdentifier);
        AEmitter.EmitNewLine();
        if (entry.BlankLine)
            AEmitter.EmitNewLine();
    }
    // Gives null for a name that is not declared, which the callers take as a reason to write
    // nothing for it.
    const auto member = [&](const char16_t* AName) -> TCVNDeclarationNode* {
        return FDeclarationsTable->FindFirstDeclaration(AName);
    };
    const String createMethod = GetProgramJavaScriptIdentifier(u"CreateMethod");
    for (const auto& entry : ObjectMemberTemplates)
        if (TCVNDeclarationNode* found = member(entry.Member)) {
            // Without a CreateMethod function to call (the class written without its program) GetMethod answers
            // the bare member.
            const String text = createMethod.empty() ? ReplaceAll(entry.Text, u"<FN>(this,<WS>this[$1])", u"this[$1]")
                                                     : String(entry.Text);
            // The arguments fill <CN>, <PCN>, <MN> and <FN> in this order. Except for GetMethod,
            // the member templates have no <FN>, so an empty last argument does not affect them.
            AEmitter.EmitTemplate(text, FJavaScriptIdentifier, FIdentifier, found->GetFullJavaScriptIdentifier(),
                                  createMethod);
            AEmitter.EmitNewLine();
            AEmitter.EmitNewLine();
        }
    TCVNDeclarationNode* free = member(u"Free");
    TCVNDeclarationNode* destroy = member(u"Destroy");
    // The body of Free calls Destroy by name, so Free can be written just when both are declared.
    if (free && destroy) {
        AEmitter.EmitTemplate(FreeTemplate, FJavaScriptIdentifier, FIdentifier, free->GetFullJavaScriptIdentifier(),
                              destroy->GetFullJavaScriptIdentifier());
        AEmitter.EmitNewLine();
        AEmitter.EmitNewLine();
    }
}

// Adds the constructor, toString and the wrapper $we, which is a plain function and no member.
void TCVNClassDeclarationNode::EmitExceptionSupport(TCVNJavaScriptEmitter& AEmitter)
{
    const String name = GetFullJavaScriptIdentifier();
    TCVNDeclarationNode* create = FDeclarationsTable->FindFirstDeclaration(u"Create");
    TCVNDeclarationNode* message = FDeclarationsTable->FindFirstDeclaration(u"FMessage");
    // The constructor stores its argument in FMessage and toString returns it, so both need the
    // field's name.
    if (create && message) {
        AEmitter.EmitTemplate(ExceptionCreateTemplate, name, FIdentifier, create->GetFullJavaScriptIdentifier(),
                              message->GetFullJavaScriptIdentifier());
        AEmitter.EmitNewLine();
        AEmitter.EmitNewLine();
        AEmitter.EmitTemplate(ExceptionToStringTemplate, name, FIdentifier, {}, message->GetFullJavaScriptIdentifier());
        AEmitter.EmitNewLine();
        AEmitter.EmitNewLine();
    }
    // The wrapper needs the constructor's name alone. It makes the object with "new" and passes it
    // by .call, the same form that a constructor call in the program gets.
    if (create) {
        AEmitter.EmitTemplate(ExceptionWrapTemplate, name, FIdentifier, create->GetFullJavaScriptIdentifier());
        AEmitter.EmitNewLine();
        AEmitter.EmitNewLine();
    }
}

// A class reference has no JavaScript name of its own and goes by that of its class; without a
// class the name is empty.
String TCVNAutoMetaClassTypeDeclarationNode::GetFullJavaScriptIdentifier() const
{
    return FClassTypeDeclaration ? FClassTypeDeclaration->GetFullJavaScriptIdentifier() : String();
}

// Internal classes are written even when the program does not refer to them, because generated
// code relies on TObject by itself, for instance in the constructor functions.
bool TCVNClassDeclarationNode::IsEmitted() const
{
    return FDeclarationType == dtInternal || TCVNClassTypeDeclarationNode::IsEmitted();
}

// The members get their bare identifiers here; the class prefix of private ones is joined on
// later, when the full name is asked for.
void TCVNClassDeclarationNode::AssignJavaScriptIdentifier(bool ACompress)
{
    TCVNClassTypeDeclarationNode::AssignJavaScriptIdentifier(ACompress);
    for (int32_t i = 0; i < FMemberDeclarations->Count(); ++i)
        FMemberDeclarations->GetMemberDeclaration(i)->AssignJavaScriptIdentifier(ACompress);
}

// An override may have no reference of its own: if the program calls Paint through a variable of
// the ancestor's type, just the ancestor's Paint is marked. The override must still be written, or
// an object of the descendant would run the ancestor's code.
bool TCVNClassMethodDeclarationNode::IsEmitted() const
{
    if (FReferenced)
        return true;
    const TCVNClassMethodDeclarationNode* ancestor = FIsOverride ? GetAncestorRoutine() : nullptr;
    // The comparison with this keeps a method that is its own ancestor from calling itself without
    // end.
    return ancestor && ancestor != this && ancestor->IsEmitted();
}

// Gives overloads separate names, since a JavaScript object holds one member per name. The number
// is stored apart and added by GetFullJavaScriptIdentifier.
void TCVNClassMethodDeclarationNode::AssignJavaScriptIdentifier(bool ACompress)
{
    const auto* owner = dynamic_cast<const TCVNClassDeclarationNode*>(FResolver);
    // Methods of an external class keep their exact spelling and get no overload number, because
    // the name must match an existing JavaScript member.
    if (owner && owner->FDeclarationType == dtExternal) {
        SetJavaScriptIdentifier(FIdentifier);
        return;
    }
    TCVNClassRoutineDeclarationNode::AssignJavaScriptIdentifier(ACompress);
    // Set after the inherited assignment, so the lowered name is the one that stays, with or
    // without compression.
    SetJavaScriptIdentifier(LowerCase(FIdentifier));
    if (owner) {
        // The first overload has ordinal 1 and gets index 0, which adds no suffix; ordinals 2 and
        // 3 get 1 and 2. Three overloads of Add are thus named add, add_1 and add_2.
        const int32_t ordinal = owner->GetOverloadOrdinal(this);
        FJavaScriptIdentifierIndex = ordinal > 1 ? ordinal - 1 : 0;
    }
}

// An override takes the full name of the method it overrides, up to the first declaration.
// JavaScript finds methods by name along the prototype chain, so sharing the name is what makes
// the call virtual.
String TCVNClassMethodDeclarationNode::GetFullJavaScriptIdentifier() const
{
    if (FIsOverride)
        if (const TCVNClassMethodDeclarationNode* ancestor = GetAncestorRoutine(); ancestor && ancestor != this)
            return ancestor->GetFullJavaScriptIdentifier();
    // The class prefix is put on before the overload number: the second overload of a private
    // method "run" in class "tfoo" becomes "tfoo_run_1".
    String identifier = FJavaScriptIdentifier;
    if (FScope == msPrivate)
        if (const auto* owner = dynamic_cast<const TCVNClassDeclarationNode*>(FResolver))
            identifier = owner->FJavaScriptIdentifier + u"_" + identifier;
    if (FJavaScriptIdentifierIndex > 0)
        identifier += u"_" + IntToStr(FJavaScriptIdentifierIndex);
    return identifier;
}

// Writes "C.$p.name = function". The name is the same one that calls use, so an override lands on
// its own class's prototype under the ancestor's method name.
void TCVNClassRoutineImplementationNode::EmitJavaScriptHeading(TCVNJavaScriptEmitter& AEmitter)
{
    if (const TCVNClassTypeDeclarationNode* classType = GetClassTypeDeclaration())
        AEmitter.Emit(classType->GetFullJavaScriptIdentifier());
    AEmitter.Emit(u".$p.");
    AEmitter.Emit(GetFullJavaScriptIdentifier());
    AEmitter.EmitSpace();
    AEmitter.Emit(u"=");
    AEmitter.EmitSpace();
    AEmitter.Emit(u"function");
}

// The heading began an assignment, so the function's closing brace has to be followed by a
// semicolon.
void TCVNClassRoutineImplementationNode::EmitJavaScriptEnd(TCVNJavaScriptEmitter& AEmitter) { AEmitter.Emit(u";"); }
