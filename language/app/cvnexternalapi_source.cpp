// The external-interface unit: Object Pascal declarations of everything registered with the native class binding.
#include <ctime>
#include <vector>

#include "language/app/cvnexternalapi.h"

namespace {

// A threshold, not a maximum width: the column is tested after an item has been appended, so an
// item of 25 units that starts at column 70 ends at 95 and only then closes the line.
constexpr int32_t WrapColumn = 80;

// Each member loop of this unit filters through this test. Published members pass like public
// ones, and the class section writes both under its single "public" heading.
bool Visible(TNativeVisibility AVisibility)
{
    return AVisibility == nvPublic || AVisibility == nvPublished;
}

// Any other kind gives null, so a caller must test the result or narrow the kind before turning it
// into a String. The class section does the first, the global section the second.
const char16_t* MethodKindText(TNativeMethodKind AKind)
{
    switch (AKind) {
    case nmkProcedure:
        return u"procedure";
    case nmkFunction:
        return u"function";
    case nmkConstructor:
        return u"constructor";
    case nmkDestructor:
        return u"destructor";
    case nmkClassProcedure:
        return u"class procedure";
    case nmkClassFunction:
        return u"class function";
    default:
        return nullptr;
    }
}

// The local date and time in the short date and long time form of the C locale.
String GeneratedOnText()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    // The reentrant form fills the local structure instead of a buffer shared by the whole
    // process, so calls on other threads cannot change the result.
    localtime_r(&now, &local);
    char text[64];
    // strftime returns 0 when the text does not fit. The view below then has length 0 and the
    // unspecified buffer contents are not read.
    const size_t length = std::strftime(text, sizeof(text), "%x %X", &local);
    return UTF8ToString(std::string_view(text, length));
}

} // namespace

void TCVNExternalAPIManager::AddSourceLine(std::u16string_view ALine)
{
    // An empty line gets no indentation, which keeps trailing blanks out of the unit. Other lines
    // take the indentation in force at this moment; later Indent or Outdent calls do not move
    // them.
    if (ALine.empty())
        FSourceLines.emplace_back();
    else
        FSourceLines.push_back(String(static_cast<size_t>(FSourceIndentation), u' ') + String(ALine));
}

void TCVNExternalAPIManager::Indent()
{
    ++FSourceIndentationLevel;
    FSourceIndentation += FSourceTabSize;
}

void TCVNExternalAPIManager::Outdent()
{
    // The guard ignores a surplus Outdent. Without it the indentation could go negative, and
    // AddSourceLine would cast that to a huge size_t. The level is counted separately because with
    // a tab size of 0 the indentation alone cannot tell whether a level is open.
    if (FSourceIndentationLevel > 0) {
        --FSourceIndentationLevel;
        FSourceIndentation -= FSourceTabSize;
    }
}

// A head ending in "(", then the items, wrapped after a separator once the column reaches 80 and continued at the
// column just after the head; a last item never wraps. ATail closes the line.
void TCVNExternalAPIManager::AddWrappedList(String AHead, const TStringArray& AItems, std::u16string_view ASeparator,
                                            std::u16string_view ATail)
{
    // AddSourceLine reads its padding from the field, so continuation lines are placed by changing
    // FSourceIndentation for a while. It has to be restored below, or the lines after the list
    // would start at the continuation column.
    const int32_t savedIndentation = FSourceIndentation;
    String line = std::move(AHead);
    // With an indentation of 2 and a head of 19 units, the first item and each continuation line
    // start at column 21.
    int32_t column = FSourceIndentation + static_cast<int32_t>(line.size());
    const int32_t continuation = column;
    for (size_t i = 0; i < AItems.size(); ++i) {
        const bool last = i + 1 == AItems.size();
        line += AItems[i];
        column += static_cast<int32_t>(AItems[i].size());
        if (last)
            break;
        if (column < WrapColumn) {
            line += ASeparator;
            // The count assumes a separator of two units, which holds for the ", " and "; " passed
            // in this unit. A separator of another length would shift the wrap point.
            column += 2;
        } else {
            // Only the first unit of the separator is written at a break, so the line ends in ","
            // or ";" without a trailing blank. The separator must therefore not be empty.
            AddSourceLine(line + ASeparator[0]);
            line.clear();
            // This comes after the line was added, so the line holding the head keeps the original
            // indentation.
            FSourceIndentation = continuation;
            column = continuation;
        }
    }
    AddSourceLine(line + String(ATail));
    FSourceIndentation = savedIndentation;
}

String TCVNExternalAPIManager::DispatchDirective(const TNativeClassType* AClass, const TNativeMethod* AMethod) const
{
    if (AMethod->Dispatch == ndkStatic)
        return {};
    // Two lists match when flags, names and type texts agree position by position. A renamed
    // parameter is enough to make them differ; result types play no part.
    auto sameParameters = [this](const TNativeMethod* A, const TNativeMethod* B) {
        if (A->Parameters.size() != B->Parameters.size())
            return false;
        for (size_t i = 0; i < A->Parameters.size(); ++i) {
            const TNativeParameter& a = A->Parameters[i];
            const TNativeParameter& b = B->Parameters[i];
            if (a.Flags != b.Flags || !SameText(a.Name, b.Name) ||
                !SameText(NativeTypeName(a.Type.get()), NativeTypeName(b.Type.get())))
                return false;
        }
        return true;
    };
    // The pointer comparison keeps the method from matching itself. Another non-static method with
    // the same name and parameters makes this one an override, whichever of the two dynamic kinds
    // it has.
    for (const TNativeMethod* other : AClass->GetMethods(false))
        if (other != AMethod && other->Dispatch != ndkStatic && SameText(other->Name, AMethod->Name) &&
            sameParameters(other, AMethod))
            return u"; override";
    return AMethod->Dispatch == ndkVirtual ? u"; virtual" : u"; dynamic";
}

void TCVNExternalAPIManager::AddEnumerations()
{
    // Types are collected before anything is written, so the heading can be left out when there
    // are none. They come out in the order of first use.
    std::vector<const TNativeType*> types;
    // Accepts null, because a method without a result has no result type. Booleans are dropped
    // although their kind is enumeration, and the first type seen under a name stands for later
    // ones of that name.
    auto use = [&types](const TNativeType* AType) {
        if (AType == nullptr || AType->Kind != ntkEnumeration || AType->IsBoolean)
            return;
        for (const TNativeType* known : types)
            if (SameText(known->Name, AType->Name))
                return;
        types.push_back(AType);
    };
    for (const auto& item : FClasses) {
        const TNativeClassType* type = item->ClassData();
        for (const TNativeProperty* property : type->GetProperties(true))
            if (Visible(property->Visibility))
                use(property->Type.get());
        for (const TNativeIndexedProperty* property : type->GetIndexedProperties(true))
            if (Visible(property->Visibility)) {
                use(property->Type.get());
                for (const TNativeParameter& parameter : property->ReadParameters)
                    use(parameter.Type.get());
            }
        for (const TNativeMethod* method : type->GetMethods(true))
            if (Visible(method->Visibility)) {
                use(method->ResultType.get());
                for (const TNativeParameter& parameter : method->Parameters)
                    use(parameter.Type.get());
            }
    }
    if (types.empty())
        return;
    AddSourceLine(u"{ Enumerated Types }");
    AddSourceLine(u"");
    // The tail carries the closing bracket, so the last value and the module clause stay on one
    // line, as in "external TAlign = (alLeft, alRight) module gfx;".
    const String tail = FSourceModuleName.empty() ? String(u");") : u") module " + FSourceModuleName + u";";
    for (const TNativeType* type : types)
        AddWrappedList(u"external " + NativeTypeName(type) + u" = (", type->EnumNames, u", ", tail);
}

void TCVNExternalAPIManager::AddClassSection(const TCVNExternalClass* AClass)
{
    const TNativeClassType* type = AClass->ClassData();
    const String typeName = NativeTypeName(type->Type().get());
    // Returning here, before the first Indent, leaves the indentation balanced for the next class.
    if (SameText(typeName, FGlobalAlias) || SameText(typeName, u"TExternalObject"))
        return;
    // The parent written is the nearest registered ancestor (or the root, TExternalObject): a program knows no other
    // class. A class registered with its inherited members declares those of the unregistered ancestors in between
    // itself (the binding finds them on the class), its own first; a member declared again under the same text is
    // written once.
    std::vector<const TNativeClassType*> sources{type};
    const TNativeClassType* parent = type->Parent();
    // Suppose TButton descends from TControl, which is not registered, and that from TComponent,
    // which is. The walk stops at TComponent, the header names it as parent, and TControl joins
    // the sources unless only declared members are wanted.
    while (parent != nullptr && GetClass(parent->Name()) == nullptr &&
           !SameText(NativeTypeName(parent->Type().get()), u"TExternalObject")) {
        if (!AClass->DeclaredMembersOnly())
            sources.push_back(parent);
        parent = parent->Parent();
    }
    Indent();
    AddSourceLine(u"{ " + typeName + u" }");
    AddSourceLine(u"");
    String header = u"external " + typeName;
    if (!FSourceModuleName.empty())
        header += u" module " + FSourceModuleName;
    header += u" = class";
    if (parent != nullptr)
        header += u"(" + NativeTypeName(parent->Type().get()) + u")";
    AddSourceLine(header);
    Indent();
    AddSourceLine(u"public");
    Indent();

    std::vector<String> written;
    // Returns true the first time a text is seen and records it. The list serves all three groups
    // of this class, and since the class itself is the first source, its own declaration wins over
    // an ancestor's.
    const auto once = [&written](String AText) {
        for (const String& line : written)
            if (SameText(line, AText))
                return false;
        written.push_back(std::move(AText));
        return true;
    };
    // Each group of members is written under its heading, once the group has its first member.
    const auto writeHeading = [this](bool& AWritten, const char16_t* AHeading) {
        if (!AWritten)
            AddSourceLine(AHeading);
        AWritten = true;
    };
    bool heading = false;
    for (const TNativeClassType* source : sources)
        for (const TNativeProperty* property : source->GetProperties(true)) {
            if (!Visible(property->Visibility))
                continue;
            const String line = u"property " + property->Name + u": " + NativeTypeName(property->Type.get()) +
                                (property->Writable() ? u" read write;" : u" read;");
            if (!once(line))
                continue;
            writeHeading(heading, u"{ Properties }");
            AddSourceLine(line);
        }
    // The flag is reused by the next group and must be cleared, or that group would get no
    // heading.
    heading = false;
    for (const TNativeClassType* source : sources)
        for (const TNativeIndexedProperty* property : source->GetIndexedProperties(true)) {
            if (!Visible(property->Visibility))
                continue;
            String indexes;
            for (size_t i = 0; i < property->ReadParameters.size(); ++i) {
                if (i > 0)
                    indexes += u", ";
                indexes += ParameterText(property->ReadParameters[i]);
            }
            const String line = u"property " + property->Name + u"[" + indexes + u"]: " +
                                NativeTypeName(property->Type.get()) +
                                (property->Writable() ? u" read write;" : u" read;");
            if (!once(line))
                continue;
            writeHeading(heading, u"{ Indexed Properties }");
            AddSourceLine(line);
        }
    heading = false;
    for (const TNativeClassType* source : sources)
        for (const TNativeMethod* method : source->GetMethods(true)) {
            if (!Visible(method->Visibility))
                continue;
            const char16_t* kind = MethodKindText(method->Kind);
            // The key leaves out the result type and the directive, so an ancestor's version of an
            // overridden method counts as a duplicate. The null test comes first, because a null
            // kind must not be converted to a String.
            if (kind != nullptr && !once(String(kind) + u" " + method->Name + u"(" +
                                         SignatureText(method->Parameters) + u")"))
                continue;
            writeHeading(heading, u"{ Methods }");
            if (kind == nullptr)
                continue;
            String tail;
            // The opening bracket is added only with parameters, so the closing one must follow
            // the same condition: a method without any is written as "procedure Clear;".
            if (!method->Parameters.empty())
                tail = u")";
            // A constructor is declared without a result, even when the binding holds a result
            // type for it.
            if (method->ResultType != nullptr && method->Kind != nmkConstructor)
                tail += u": " + NativeTypeName(method->ResultType.get());
            // The class being written is passed, not the source, so a method taken over from an
            // ancestor is also judged against this class's methods.
            tail += DispatchDirective(type, method) + u";";
            const String head = String(kind) + u" " + method->Name;
            if (method->Parameters.empty()) {
                AddSourceLine(head + tail);
            } else {
                TStringArray parameters;
                for (const TNativeParameter& parameter : method->Parameters)
                    parameters.push_back(ParameterText(parameter));
                AddWrappedList(head + u"(", parameters, u"; ", tail);
            }
        }

    // Three levels are open here. With a tab size of 2 the header stands at 2, "public" at 4 and
    // the members at 6; "end;" returns to 4, and the last two calls close the rest.
    Outdent();
    AddSourceLine(u"end;");
    AddSourceLine(u"");
    Outdent();
    Outdent();
}

// Turns the methods of the global class into free routines and its properties into variables, with
// no class declaration around them. Without a global class nothing is written.
void TCVNExternalAPIManager::AddGlobalSection()
{
    if (FGlobalClass == nullptr)
        return;
    const TNativeClassType* type = FGlobalClass->ClassData();
    const String module = FSourceModuleName.empty() ? String() : u" module " + FSourceModuleName;
    Indent();
    bool heading = false;
    for (const TNativeMethod* method : type->GetMethods(true)) {
        // Constructors, destructors and class methods have no form as free routines. The filter
        // also guarantees that MethodKindText below does not return null.
        if (!Visible(method->Visibility) || (method->Kind != nmkProcedure && method->Kind != nmkFunction))
            continue;
        if (!heading) {
            AddSourceLine(u"{ Routines }");
            AddSourceLine(u"");
            heading = true;
        }
        String tail;
        if (!method->Parameters.empty())
            tail = u")";
        if (method->ResultType != nullptr)
            tail += u": " + NativeTypeName(method->ResultType.get());
        // The module clause follows the result type, and no dispatch directive is written:
        // "external function Count: Integer module gfx;".
        tail += module + u";";
        const String head = u"external " + String(MethodKindText(method->Kind)) + u" " + method->Name;
        if (method->Parameters.empty()) {
            AddSourceLine(head + tail);
        } else {
            TStringArray parameters;
            for (const TNativeParameter& parameter : method->Parameters)
                parameters.push_back(ParameterText(parameter));
            AddWrappedList(head + u"(", parameters, u"; ", tail);
        }
    }
    AddSourceLine(u"");
    bool variables = false;
    for (const TNativeProperty* property : type->GetProperties(true)) {
        if (!Visible(property->Visibility))
            continue;
        // "var" and its extra level are opened with the first visible property only. The same flag
        // decides below whether that level is closed, which keeps Indent and Outdent paired.
        if (!variables) {
            AddSourceLine(u"{ Variables }");
            AddSourceLine(u"");
            AddSourceLine(u"var");
            Indent();
            variables = true;
        }
        AddSourceLine(u"external " + property->Name + u": " + NativeTypeName(property->Type.get()) + module + u";");
    }
    if (variables) {
        Outdent();
        AddSourceLine(u"");
    }
    Outdent();
}

// Builds the whole unit in FSourceLines, then joins it into FSource, where the caller finds the
// result. The working state lives in members, so two calls on one object must not overlap.
void TCVNExternalAPIManager::GenerateSource(std::u16string_view AUnitName, std::u16string_view AModuleName,
                                            int32_t ATabSize)
{
    FSourceLines.clear();
    // A negative tab size counts as 0, which writes the nested lines flush left while the levels
    // are still counted.
    FSourceTabSize = ATabSize < 0 ? 0 : ATabSize;
    FSourceIndentation = 0;
    FSourceIndentationLevel = 0;
    // Set before any section is written, since the enumeration, class and global sections all read
    // it. An empty name drops the module clause from the declarations.
    FSourceModuleName = String(AModuleName);

    AddSourceLine(u"{************************************************************");
    AddSourceLine(u"*  Auto-Generated External Interface Unit");
    AddSourceLine(u"*  Generated On: " + GeneratedOnText());
    AddSourceLine(u"************************************************************}");
    AddSourceLine(u"unit " + String(AUnitName) + u";");
    AddSourceLine(u"");
    AddSourceLine(u"interface");
    AddSourceLine(u"");
    AddSourceLine(u"type");
    AddSourceLine(u"");
    Indent();
    // Enumerations come ahead of the classes because Object Pascal needs a type declared before a
    // member uses it.
    AddEnumerations();
    Outdent();
    AddSourceLine(u"");
    for (const auto& item : FClasses)
        AddClassSection(item.get());
    AddGlobalSection();
    AddSourceLine(u"implementation");
    AddSourceLine(u"end.");

    // Replaces the source of an earlier call. Each line, the last included, ends in CR LF.
    FSource.clear();
    for (const String& line : FSourceLines) {
        FSource += line;
        FSource += u"\r\n";
    }
}
