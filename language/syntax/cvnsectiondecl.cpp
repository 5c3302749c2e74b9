// Section declarations: the section grammar and check passes, constants, internal types, the built-in routine
// skeletons, the external/non-external separation and the section declarations' JavaScript names.
#include "language/syntax/cvnsectiondecl.h"

#include "foundation/cvnexception.h"
#include "language/app/cvnappfile.h"
#include "language/syntax/cvnblocknode.h"
#include "language/syntax/cvnclassdecl.h"
#include "language/syntax/cvnenumtype.h"
#include "language/syntax/cvnexprnode.h"
#include "language/js/cvnjsemitter.h"
#include "language/syntax/cvnroutinedecl.h"
#include "language/syntax/cvnroutineimpl.h"
#include "language/syntax/cvnroutinetype.h"
#include "language/syntax/cvnruntimenodes.h"
#include "language/source/cvnsourcelines.h"
#include "language/syntax/cvnstatementnode.h"
#include "language/syntax/cvnunitnode.h"

namespace {

// The expression classes every compilation starts with.
TCVNCompilerClasses DefaultCompilerClasses()
{
    // Each entry is a factory, so code that builds expressions can create nodes through the table
    // without naming their classes. Those that take a qualifier become its owner by the move.
    TCVNCompilerClasses classes;
    classes.Nodes.VariableReference = [](TCVNNode* AResolver, TCVNExprNodePtr AQualifier) -> TCVNExprNodePtr {
        return std::make_unique<TCVNVariableReferenceNode>(AResolver, std::move(AQualifier));
    };
    classes.Nodes.FunctionReference = [](TCVNNode* AResolver, TCVNExprNodePtr AQualifier) -> TCVNExprNodePtr {
        return std::make_unique<TCVNFunctionReferenceNode>(AResolver, std::move(AQualifier));
    };
    classes.Nodes.MethodFunctionReference = [](TCVNNode* AResolver, TCVNExprNodePtr AQualifier) -> TCVNExprNodePtr {
        return std::make_unique<TCVNMethodFunctionReferenceNode>(AResolver, std::move(AQualifier));
    };
    classes.Nodes.ElementExpr = [](TCVNNode* AResolver, TCVNExprNodePtr AQualifier) -> TCVNExprNodePtr {
        return std::make_unique<TCVNElementExprNode>(AResolver, std::move(AQualifier));
    };
    classes.Nodes.FunctionExpr = [](TCVNNode* AResolver, TCVNExprNodePtr AQualifier) -> TCVNExprNodePtr {
        return std::make_unique<TCVNFunctionExprNode>(AResolver, std::move(AQualifier));
    };
    classes.Nodes.ConstantExpr = [](TCVNNode* AResolver) -> TCVNExprNodePtr {
        return std::make_unique<TCVNConstantExprNode>(AResolver);
    };
    // The remaining kinds are filled in by the Register functions. A declaration kind left without
    // a factory shows up later, when AddDeclaration throws an internal error for it.
    RegisterRoutineDeclarationClasses(classes);
    RegisterRoutineImplementationClasses(classes);
    RegisterClassDeclarationClasses(classes);
    RegisterBlockClasses(classes.Nodes);
    RegisterStatementClasses(classes.Nodes);
    RegisterEnumeratedTypeClasses(classes);
    RegisterValueAndRoutineTypeClasses(classes);
    return classes;
}

} // namespace

TCVNCompilerClasses& CVNCompilerClasses()
{
    // Built on the first call and shared for the rest of the process. The reference is mutable, so
    // a replaced entry takes effect for declarations added afterwards, since AddDeclaration looks
    // its factory up on each call.
    static TCVNCompilerClasses classes = DefaultCompilerClasses();
    return classes;
}

namespace {

// Indexed by TCVNSectionDeclarationKind, so the order must match the enumeration. The array has
// dkCount places: a kind added without a name here would leave a null pointer at the end, and a
// kind inserted in the middle would shift the names after it. They are used in the internal error
// messages.
const char16_t* const KindNames[dkCount] = {u"class types",
                                            u"metaclass types",
                                            u"automatic metaclass types",
                                            u"enumerated types",
                                            u"value types",
                                            u"function types",
                                            u"procedure types",
                                            u"global variables",
                                            u"function declarations",
                                            u"procedure declarations",
                                            u"function implementations",
                                            u"procedure implementations",
                                            u"class function implementations",
                                            u"class procedure implementations",
                                            u"class constructor implementations",
                                            u"class destructor implementations"};

} // namespace

// ---- Section declaration --------------------------------------------------------------------------------------------

TCVNUnitSectionNode* TCVNSectionDeclarationNode::GetUnitSection() const
{
    // The section is recognised through the resolver; a declaration whose resolver is some other
    // node gets null and counts as not being in an implementation section.
    return dynamic_cast<TCVNUnitSectionNode*>(FResolver);
}

bool TCVNSectionDeclarationNode::IsImplementation() const
{
    const TCVNUnitSectionNode* section = GetUnitSection();
    return section && section->IsImplementationSection();
}

// Keeps external and non-external declarations from referring to each other. The error is placed
// at the reference and worded by which side is the external one.
void TCVNSectionDeclarationNode::CheckExternalReference(const TCVNReferenceNode* AReference)
{
    const auto* referenced = AReference ? dynamic_cast<const TCVNSectionDeclarationNode*>(AReference->FDeclaration)
                                        : nullptr;
    // Nothing to compare when the reference is null, is not bound, or is bound to something that
    // is not a section declaration; two declarations of the same type always agree.
    if (!referenced || referenced->FDeclarationType == FDeclarationType)
        return;
    if (referenced->FDeclarationType != dtExternal && FDeclarationType != dtExternal)
        return; // internal counts as non-external
    // Exactly one side is external by now: equal types and pairs without an external side have
    // already returned.
    if (referenced->FDeclarationType == dtExternal)
        Error(AReference, FormatMessageParams(u"The external declaration %s cannot be referenced in a non-external "
                                              u"declaration",
                                              {AReference->FIdentifier}));
    else
        Error(AReference, FormatMessageParams(u"The non-external declaration %s cannot be referenced in an external "
                                              u"declaration",
                                              {AReference->FIdentifier}));
}

void TCVNSectionDeclarationNode::CheckKeywordAllowed(const TCVNNodeBuilder& ABuilder) const
{
    // Internal declarations draw the error as well as normal ones, since the test is for anything
    // but dtExternal.
    if (FDeclarationType != dtExternal)
        ABuilder.TokenError(u"The %s keyword is not allowed with non-external declarations");
}

// ---- Declaration list -----------------------------------------------------------------------------------------------

TCVNUnitSectionNode* TCVNSectionDeclarationNodes::GetUnitSection() const
{
    return dynamic_cast<TCVNUnitSectionNode*>(FResolver);
}

bool TCVNSectionDeclarationNodes::IsImplementation() const
{
    const TCVNUnitSectionNode* section = GetUnitSection();
    return section && section->IsImplementationSection();
}

TCVNConstantDeclarationNode* TCVNSectionDeclarationNodes::AddConstant()
{
    // The new node gets the list's own resolver, not the list, so GetUnitSection finds the section
    // directly from the declaration. Constants and internal types are created here directly and do
    // not go through the factory table.
    return Append(std::make_unique<TCVNConstantDeclarationNode>(FResolver));
}

TCVNInternalTypeDeclarationNode* TCVNSectionDeclarationNodes::AddInternalType(TCVNBaseType ABaseType)
{
    return Append(std::make_unique<TCVNInternalTypeDeclarationNode>(FResolver, ABaseType));
}

TCVNSectionDeclarationNode* TCVNSectionDeclarationNodes::AddDeclaration(TCVNSectionDeclarationKind AKind,
                                                                        TCVNDeclarationType AType)
{
    // A kind nobody registered holds an empty entry. It is turned into a named internal error here
    // instead of a call through null.
    const TCVNSectionDeclarationClass factory = CVNCompilerClasses().Declarations[AKind];
    if (!factory)
        throw Exception(u"Internal error: no node class for " + String(KindNames[AKind]));
    return Append(factory(FResolver, AType));
}

void TCVNSectionDeclarationNodes::Reset()
{
    TCVNNode::Reset();
    FreeNodes();
}

// Drops the bodies together with the headings flagged FImplicit, which are made when a body has no
// declaration of its own. Declared headings stay, so the section keeps its declared routines.
void TCVNSectionDeclarationNodes::FreeRoutineImplementations()
{
    // Runs backwards because Extract closes the gap: taking out node 3 of 5 moves node 4 down to
    // 3, which has already been visited, while nodes 0 to 2 keep their indexes.
    for (int32_t i = Count() - 1; i >= 0; --i)
        if (dynamic_cast<TCVNRoutineImplementationNode*>(GetNode(i)) ||
            (dynamic_cast<TCVNRoutineHeadingNode*>(GetNode(i)) &&
             static_cast<TCVNRoutineHeadingNode*>(GetNode(i))->FImplicit)) {
            // The node is taken out of the list before it is destroyed, so the list no longer
            // holds it while its destructor runs.
            TCVNNodePtr implementation = Extract(i);
            implementation.reset();
        }
}

// Tells the const, type and var loops when to hand control back to Build. It consumes nothing, and
// it also answers true at the end of the input or of the section, so those loops need no end test
// of their own.
bool TCVNSectionDeclarationNodes::IsDeclarationStart(TCVNNodeBuilder& ABuilder)
{
    TCVNUnitSectionNode* section = GetUnitSection();
    if (!ABuilder.HasToken() || (section && section->IsSectionEnd(ABuilder)))
        return true;
    for (const char16_t* keyword : {u"const", u"type", u"var", u"function", u"procedure", u"destructor"})
        if (ABuilder.IsKeyword(keyword))
            return true;
    // In an interface section the word constructor does not end a block, while destructor in the
    // list above ends one in either section.
    return IsImplementation() && ABuilder.IsKeyword(u"constructor");
}

void TCVNSectionDeclarationNodes::BuildDeclaration(TCVNSectionDeclarationKind AKind, TCVNDeclarationType AType,
                                                   TCVNNodeBuilder& ABuilder)
{
    AddDeclaration(AKind, AType)->Build(ABuilder);
}

// Decides the kind by looking ahead from the type's name, without consuming it. Offset 0 is the
// current token, so in "TFoo = class" the equals sign is at 1 and class at 2.
void TCVNSectionDeclarationNodes::BuildTypeDeclaration(TCVNNodeBuilder& ABuilder, bool& AEndOfBlock)
{
    TCVNDeclarationType type = dtNormal;
    // Taken as a prefix only when a name follows it: in "external TFoo = class" the equals sign is
    // at offset 2. In "external = class" it is at 1, so there external is the name of the type
    // itself.
    if (ABuilder.IsKeyword(u"external") &&
        (ABuilder.PeekChar(u'=', 2) || ABuilder.PeekKeyword(u"emit", 2) || ABuilder.PeekKeyword(u"module", 2))) {
        ABuilder.ExpectKeyword(u"external");
        type = dtExternal;
    }
    if (ABuilder.PeekChar(u'=', 1)) {
        // What remains when no other form matches, such as "TFoo = TBar".
        TCVNSectionDeclarationKind kind = dkValueType;
        // The token after class separates the two: "TFoo = class of TBar" has of at offset 3 and
        // is a metaclass type, anything else is a class type.
        if (ABuilder.PeekKeyword(u"class", 2))
            kind = ABuilder.PeekKeyword(u"of", 3) ? dkMetaClassType : dkClassType;
        else if (ABuilder.PeekKeyword(u"function", 2))
            kind = dkFunctionType;
        else if (ABuilder.PeekKeyword(u"procedure", 2))
            kind = dkProcedureType;
        else if (ABuilder.PeekChar(u'(', 2))
            kind = dkEnumeratedType;
        BuildDeclaration(kind, type, ABuilder);
        return;
    }
    // Emit or module clauses may stand between the name and the equals sign; a type written that
    // way is built as a class type.
    if (ABuilder.PeekKeyword(u"emit", 1) || ABuilder.PeekKeyword(u"module", 1)) {
        BuildDeclaration(dkClassType, type, ABuilder);
        return;
    }
    // Not a type declaration. Nothing has been consumed on this path, because an accepted external
    // prefix guarantees that one of the branches above matched. The caller therefore sees the same
    // token, for example the external that begins "external function".
    AEndOfBlock = true;
}

// Loops over the section one keyword at a time. The block keywords const, type and var are
// consumed here and followed by their own inner loop; for routines the keyword is left in place
// for the routine node to read.
void TCVNSectionDeclarationNodes::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    TCVNUnitSectionNode* section = GetUnitSection();
    const bool implementation = IsImplementation();
    // Without a unit section above the list, only the end of the input stops the loop.
    const auto sectionEnd = [&] { return !ABuilder.HasToken() || (section && section->IsSectionEnd(ABuilder)); };
    const auto routineList = [] {
        String list;
        TCVNNodeBuilder::AppendListItem(list, u"function");
        TCVNNodeBuilder::AppendListItem(list, u"procedure");
        return list;
    };
    while (!sectionEnd()) {
        // Remembered so that the end of the round can tell whether anything was consumed.
        const TCVNParsePosition start(ABuilder);
        // An external that belongs to a type or a variable is dealt with inside those blocks, so
        // at this level it can only introduce a function or procedure. The word is consumed here
        // and the fact is passed on as dtExternal.
        if (ABuilder.AcceptKeyword(u"external")) {
            if (ABuilder.IsKeyword(u"function"))
                BuildDeclaration(dkFunctionDeclaration, dtExternal, ABuilder);
            else if (ABuilder.IsKeyword(u"procedure"))
                BuildDeclaration(dkProcedureDeclaration, dtExternal, ABuilder);
            else {
                // The error is reported first, while the unexpected token is still current, and
                // the token is skipped afterwards.
                ABuilder.ExpectedError(routineList());
                ABuilder.NextToken();
            }
        } else if (ABuilder.AcceptKeyword(u"const")) {
            while (!IsDeclarationStart(ABuilder)) {
                const TCVNParsePosition constant(ABuilder);
                AddConstant()->Build(ABuilder);
                // A constant that fails to parse may consume nothing; one token is skipped then,
                // or this loop would never end.
                if (constant.Same(ABuilder))
                    ABuilder.NextToken();
            }
        } else if (ABuilder.AcceptKeyword(u"type")) {
            bool endOfBlock = false;
            while (!endOfBlock && !IsDeclarationStart(ABuilder)) {
                const TCVNParsePosition type(ABuilder);
                BuildTypeDeclaration(ABuilder, endOfBlock);
                // The skip is left out when endOfBlock is set: the current token is not an error
                // then but the start of something the outer loop has to read.
                if (!endOfBlock && type.Same(ABuilder))
                    ABuilder.NextToken();
            }
        } else if (ABuilder.AcceptKeyword(u"var")) {
            const TCVNGlobalVariablesParser parser = CVNCompilerClasses().GlobalVariables;
            // After var, external is ambiguous. Before function or procedure it starts an external
            // routine and ends the block; before anything else it belongs to a variable and goes
            // to the parser.
            while (!IsDeclarationStart(ABuilder) &&
                   !(ABuilder.IsKeyword(u"external") &&
                     (ABuilder.PeekKeyword(u"function", 1) || ABuilder.PeekKeyword(u"procedure", 1)))) {
                // Checked inside the loop, so a var block without variables does not need a
                // registered parser.
                if (!parser)
                    throw Exception(u"Internal error: no node class for " + String(KindNames[dkGlobalVariable]));
                const TCVNParsePosition group(ABuilder);
                parser(*this, ABuilder);
                if (group.Same(ABuilder))
                    ABuilder.NextToken();
            }
        } else if (ABuilder.IsKeyword(u"function")) {
            // The dot tells a method body from a plain routine: in "function TFoo.Bar" offset 1 is
            // TFoo and offset 2 is the dot. In an interface section the dot is not looked at and a
            // declaration is built.
            BuildDeclaration(!implementation             ? dkFunctionDeclaration
                             : ABuilder.PeekChar(u'.', 2) ? dkClassFunctionImplementation
                                                          : dkFunctionImplementation,
                             dtNormal, ABuilder);
        } else if (ABuilder.IsKeyword(u"procedure")) {
            BuildDeclaration(!implementation             ? dkProcedureDeclaration
                             : ABuilder.PeekChar(u'.', 2) ? dkClassProcedureImplementation
                                                          : dkProcedureImplementation,
                             dtNormal, ABuilder);
        } else if (implementation && ABuilder.IsKeyword(u"class")) {
            // The class keyword is only peeked past, so the node built here still starts at class.
            // A class routine is a method implementation whether or not a dot follows its name.
            if (ABuilder.PeekKeyword(u"function", 1))
                BuildDeclaration(dkClassFunctionImplementation, dtNormal, ABuilder);
            else if (ABuilder.PeekKeyword(u"procedure", 1))
                BuildDeclaration(dkClassProcedureImplementation, dtNormal, ABuilder);
            else {
                // Steps over class first, so that the error falls on the token that stands where
                // function or procedure was expected.
                ABuilder.NextToken();
                ABuilder.ExpectedError(routineList());
                ABuilder.NextToken();
            }
        } else if (implementation && ABuilder.IsKeyword(u"constructor")) {
            // Constructors and destructors have no standalone form, so the kind is fixed without
            // looking for a dot. In an interface section both words fall through to the error
            // branch.
            BuildDeclaration(dkClassConstructorImplementation, dtNormal, ABuilder);
        } else if (implementation && ABuilder.IsKeyword(u"destructor")) {
            BuildDeclaration(dkClassDestructorImplementation, dtNormal, ABuilder);
        } else {
            // The list of expected words follows the section: class, constructor and destructor
            // are offered just where the branches above accept them.
            String list;
            for (const char16_t* keyword : {u"const", u"type", u"var", u"function", u"procedure"})
                TCVNNodeBuilder::AppendListItem(list, keyword);
            if (implementation)
                for (const char16_t* keyword : {u"class", u"constructor", u"destructor"})
                    TCVNNodeBuilder::AppendListItem(list, keyword);
            TCVNNodeBuilder::AppendListItem(list, u"external");
            ABuilder.ExpectedError(list);
            ABuilder.NextToken();
        }
        // Makes sure that each round moves on by at least one token, whatever the branch did, so
        // the loop ends even on input that no node can read.
        if (start.Same(ABuilder))
            ABuilder.NextToken();
    }
}

void TCVNSectionDeclarationNodes::Check()
{
    // Routine bodies are checked only after every declaration of the section and its members are resolved. The
    // list may grow while it is checked (inline array types, implicit routine declarations): counted each round.
    for (int32_t i = 0; i < Count(); ++i)
        if (!dynamic_cast<TCVNRoutineImplementationNode*>(GetNode(i)))
            GetNode(i)->Check();
    // Skips declarations already resolved on demand, for example by another declaration that
    // needed their members first. Runs after the loop above, so the declarations themselves have
    // been checked by now.
    for (int32_t i = 0; i < Count(); ++i)
        if (!GetSectionDeclaration(i)->FMemberDeclarationsResolved)
            GetSectionDeclaration(i)->ResolveMemberDeclarations();
    // Every body is bound to its declaration (an implicit one is made where there is none) before any body is
    // checked, so that a body may call a routine implemented after it.
    for (int32_t i = 0; i < Count(); ++i)
        if (auto* routine = dynamic_cast<TCVNRoutineImplementationNode*>(GetNode(i)))
            routine->BindDeclaration();
    for (int32_t i = 0; i < Count(); ++i)
        if (dynamic_cast<TCVNRoutineImplementationNode*>(GetNode(i)))
            GetNode(i)->Check();
}

void TCVNSectionDeclarationNodes::CheckImplementations()
{
    // The count is read on each round, so a declaration appended while the loop runs is visited
    // too.
    for (int32_t i = 0; i < Count(); ++i)
        GetSectionDeclaration(i)->CheckImplementation();
}

void TCVNSectionDeclarationNodes::CheckReferences()
{
    for (int32_t i = 0; i < Count(); ++i)
        GetSectionDeclaration(i)->CheckReferences();
}

void TCVNSectionDeclarationNodes::CheckInitializations()
{
    for (int32_t i = 0; i < Count(); ++i)
        GetSectionDeclaration(i)->CheckInitialization();
}

// Adds up the references to what the section itself defines. Routine headings add nothing, so a
// routine with both heading and body is counted once, through its body.
int32_t TCVNSectionDeclarationNodes::GetReferenceTotal() const
{
    int32_t total = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        const TCVNSectionDeclarationNode* declaration = GetSectionDeclaration(i);
        // Enumerated types are tested first and counted through GetReferenceCount whatever their
        // declaration type; the kinds below read FReferences and are left out when external.
        if (dynamic_cast<const TCVNEnumeratedTypeDeclarationNode*>(declaration))
            total += declaration->GetReferenceCount();
        else if (declaration->FDeclarationType != dtExternal &&
                 (dynamic_cast<const TCVNConstantDeclarationNode*>(declaration) ||
                  dynamic_cast<const TCVNClassTypeDeclarationNode*>(declaration) ||
                  dynamic_cast<const TCVNVariableDeclarationNode*>(declaration) ||
                  dynamic_cast<const TCVNRoutineImplementationNode*>(declaration)))
            total += declaration->FReferences->Count();
    }
    return total;
}

// ---- Constants ------------------------------------------------------------------------------------------------------

TCVNConstantDeclarationNode::~TCVNConstantDeclarationNode()
{
    // Undoes the registration made by CheckDeclaration, so the resolver is not left with a pointer
    // to a destroyed constant.
    if (FResolver)
        FResolver->RemoveGlobalDeclaration(this);
    // Released while this node is still whole, since the expression's FUpper points back to it.
    FConstantExpr.reset();
}

// Gives "Max = 10" for a constant Max with the expression 10, and just "Max =" while there is no
// expression.
String TCVNConstantDeclarationNode::GetAsString() const
{
    String text = FIdentifier + u" =";
    if (FConstantExpr)
        text += u" " + FConstantExpr->GetText();
    return text;
}

void TCVNConstantDeclarationNode::Build(TCVNNodeBuilder& ABuilder)
{
    TCVNNode::Build(ABuilder);
    ABuilder.BuildIdentifier(*this);
    ABuilder.ExpectChar(u'=');
    // The expression gets the same resolver as the constant, so its names are looked up from the
    // section; the constant itself is attached through FUpper as the node above it.
    FConstantExpr = ABuilder.BuildExpression(FResolver);
    FConstantExpr->FUpper = this;
    FConstantExpr->FIsInitializer = true;
    ABuilder.ExpectChar(u';');
}

TCVNNode* TCVNConstantDeclarationNode::GetNodeAt(int32_t ALine, int32_t AColumn)
{
    // The declaration's own position is tried first, and the expression is searched only when that
    // finds nothing.
    if (TCVNNode* node = TCVNDeclarationNode::GetNodeAt(ALine, AColumn))
        return node;
    return FConstantExpr ? FConstantExpr->GetNodeAt(ALine, AColumn) : nullptr;
}

TCVNTypeDeclarationNode* TCVNConstantDeclarationNode::GetTypeDeclaration() const
{
    // A constant has no written type: it takes its expression's, and null before an expression is
    // built.
    return FConstantExpr ? FConstantExpr->GetTypeDeclaration() : nullptr;
}

void TCVNConstantDeclarationNode::ResolveDeclaration()
{
    // The checked expression is folded (a type cast written as a call becomes a typed expression first).
    if (!FConstantExpr)
        return;
    FConstantExpr->Check();
    // Needs the types found by Check, so it comes second. It takes ownership and may return
    // another node than it was given, which is why the link to this constant is set again on the
    // next line.
    FConstantExpr = TransformExpr(std::move(FConstantExpr), false, true);
    FConstantExpr->FUpper = this;
}

void TCVNConstantDeclarationNode::CheckDeclaration()
{
    // Runs on the expression as ResolveDeclaration left it, so a value that folding has reduced to
    // a constant is judged in its folded form.
    if (FConstantExpr)
        FConstantExpr->CheckConstant();
    AddGlobalDeclaration(this);
}

uint8_t TCVNConstantDeclarationNode::GetValueType() const
{
    const TCVNTypeDeclarationNode* type = GetTypeDeclaration();
    // A constant whose type is unknown is answered with itNone, so callers need no null test.
    return type ? type->GetValueType() : static_cast<uint8_t>(itNone);
}

// ---- Internal types -------------------------------------------------------------------------------------------------

TCVNInternalTypeDeclarationNode::TCVNInternalTypeDeclarationNode(TCVNNode* AResolver, TCVNBaseType ABaseType)
    : TCVNTypeDeclarationNode(AResolver, dtInternal),
      FElementTypeReference(std::make_unique<TCVNTypeReferenceNode>(AResolver))
{
    // The type names itself after its base type, so the identifier never has to be passed in and
    // the two cannot differ.
    FBaseType = ABaseType;
    SetIdentifier(BaseTypeName(ABaseType));
}

TCVNInternalTypeDeclarationNode::~TCVNInternalTypeDeclarationNode() { FElementTypeReference.reset(); }

void TCVNInternalTypeDeclarationNode::ResolveDeclaration()
{
    TCVNTypeDeclarationNode::ResolveDeclaration();
    // A string is the one internal type with elements: its element type is found by name, as a
    // reference to the char type. For other base types the reference stays unnamed and unchecked.
    if (FBaseType == btString) {
        FElementTypeReference->SetIdentifier(BaseTypeName(btChar));
        FElementTypeReference->Check();
    }
}

TCVNTypeDeclarationNode* TCVNInternalTypeDeclarationNode::GetElementTypeDeclaration() const
{
    // The base type is tested first, so the unnamed reference of the other internal types is never
    // asked; they answer null, meaning no elements.
    return FBaseType == btString ? FElementTypeReference->GetTypeDeclaration() : nullptr;
}

// ---- Built-in routines ----------------------------------------------------------------------------------------------

// The built-in routines themselves are in cvnbuiltinroutines.cpp.

const char16_t* const CVNBuiltInRoutineNames[83] = {
    u"Abs",          u"ArcCos",           u"ArcSin",          u"ArcTan",          u"ArcTan2",
    u"Assigned",     u"Base64Decode",     u"Base64Encode",    u"Ceil",            u"Chr",
    u"ClassByName",  u"CompareStr",       u"CompareText",     u"Copy",            u"Cos",
    u"CreateActiveXObject", u"CreateArray", u"CreateMethod",  u"CreateObject",    u"Date",
    u"DateTimeToISOStr", u"DayOf",        u"Dec",             u"Defined",         u"Degrees",
    u"Delete",       u"DoubleToStr",      u"EncodeDate",      u"EncodeDateTime",  u"EncodeTime",
    u"Exp",          u"Floor",            u"HourOf",          u"Inc",             u"Insert",
    u"IntToHex",     u"IntToStr",         u"ISOStrToDateTime", u"Join",           u"Length",
    u"Ln",           u"LocaleCompareStr", u"LocaleCompareText", u"LocaleLowerCase", u"LocaleSameStr",
    u"LocaleSameText", u"LocaleUpperCase", u"LookupPropertyName", u"LowerCase",   u"Max",
    u"Min",          u"MinuteOf",         u"MonthOf",         u"MSecondOf",       u"Now",
    u"Ord",          u"Pi",               u"Pos",             u"Power",           u"PropExists",
    u"Radians",      u"Random",           u"Round",           u"RPos",            u"SameStr",
    u"SameText",     u"SecondOf",         u"SetLength",       u"Sin",             u"Split",
    u"Sqrt",         u"StrToDouble",      u"StrToInt",        u"Tan",             u"Time",
    u"TimeZoneOffset", u"UpperCase",      u"VarClear",        u"VarNull",         u"VarType",
    u"WeekDayOf",    u"WriteLn",          u"YearOf"};
