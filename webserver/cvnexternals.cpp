// Registration of the server's run-time classes: the fixed rows of class and alias registrations, and the
// description of the classes in the process's reflection registry.
#include "webserver/cvnexternals.h"

#include <mutex>

#include "dbaccess/cvnrowset.h"
#include "foundation/cvnstream.h"
#include "net/cvnhttpcommon.h"
#include "net/cvnhttprequest.h"
#include "net/cvnsmtprequest.h"
#include "net/cvnsrvrequest.h"
#include "vm/cvnvaluetable.h"
#include "webserver/cvnimaging.h"
#include "webserver/cvnreflectkit.h"
#include "webserver/cvnreqmanager.h"
#include "webserver/cvnsessionmgr.h"
#include "webserver/cvnwebrequest.h"

namespace {

// One row: a class (with its declared members only, or all) under an alias, or an alias of a type that is no class.
struct TRow {
    // Null marks a row that only adds an alias. RegisterRow then uses TypeName as it stands and
    // registers no class.
    const std::type_info* Class;
    const char16_t* TypeName;
    const char16_t* Alias;
    // The rows of both tables leave this at true. Only the request manager's rows, built in
    // RegisterServerExternals, pass false so that inherited members come along too.
    bool DeclaredOnly = true;
};

// Turns one row into one or two registrar calls. The TCVNStream row registers the class with its
// declared members only and then gives it the alias TStream; the TCVNDataType row only gives the
// alias TDataType.
void RegisterRow(ICVNExternalRegistrar& ARegistrar, const TRow& ARow)
{
    if (ARow.Class) {
        ARegistrar.RegisterExternalClass(*ARow.Class, ARow.DeclaredOnly);
        // The class's own name, as its description gives it.
        const TNativeClassType* type = SharedNativeReflection().FindClassType(*ARow.Class);
        // The alias is tied to the name in the reflection registry, so that name wins if the row
        // spells it differently. The row's TypeName serves only when the class has no description
        // there.
        ARegistrar.RegisterExternalTypeAlias(type ? std::u16string_view(type->Name()) : ARow.TypeName, ARow.Alias);
    } else {
        ARegistrar.RegisterExternalTypeAlias(ARow.TypeName, ARow.Alias);
    }
}

// Rows are registered from top to bottom, so the root class comes before the plain aliases.
const TRow BaseRows[] = {
    {&typeid(TNativeObject), u"TNativeObject", u"TExternalObject"},
    {nullptr, u"TCVNValue", u"Variant"},
    {nullptr, u"TCVNDateTime", u"DateTime"},
    {nullptr, u"TCVNMethod", u"TMethod"},
};

// The order here is the order of registration, with TCVNHTTPHeaders ahead of
// TCVNHTTPContentPartHeaders, which descends from it. An alias need not follow from the class
// name: TCVNValueHashTable appears to programs as TWebServerSessionVariables.
const TRow ServerRows[] = {
    {nullptr, u"TCVNHashType", u"THashType"},
    {nullptr, u"TCVNEncryptionType", u"TEncryptionType"},
    {nullptr, u"TCVNCompressionFormat", u"TCompressionFormat"},
    {nullptr, u"TCVNStreamOrigin", u"TStreamOrigin"},
    {&typeid(TCVNStream), u"TCVNStream", u"TStream"},
    {&typeid(TCVNMemoryStream), u"TCVNMemoryStream", u"TMemoryStream"},
    {&typeid(TCVNFileStream), u"TCVNFileStream", u"TFileStream"},
    {&typeid(TCVNHTTPPathComponents), u"TCVNHTTPPathComponents", u"THTTPPathComponents"},
    {&typeid(TCVNHTTPParameters), u"TCVNHTTPParameters", u"THTTPParameters"},
    {&typeid(TCVNHTTPFormValues), u"TCVNHTTPFormValues", u"THTTPFormValues"},
    {&typeid(TCVNHTTPHeaders), u"TCVNHTTPHeaders", u"THTTPHeaders"},
    {&typeid(TCVNHTTPCookie), u"TCVNHTTPCookie", u"THTTPCookie"},
    {&typeid(TCVNHTTPCookies), u"TCVNHTTPCookies", u"THTTPCookies"},
    {&typeid(TCVNHTTPContentPartHeaders), u"TCVNHTTPContentPartHeaders", u"THTTPContentPartHeaders"},
    {&typeid(TCVNHTTPContentPart), u"TCVNHTTPContentPart", u"THTTPContentPart"},
    {&typeid(TCVNHTTPContentParts), u"TCVNHTTPContentParts", u"THTTPContentParts"},
    {&typeid(TCVNHTTPRequest), u"TCVNHTTPRequest", u"THTTPRequest"},
    {&typeid(TCVNSMTPRequest), u"TCVNSMTPRequest", u"TSMTPRequest"},
    {nullptr, u"TCVNDataType", u"TDataType"},
    {&typeid(TCVNRowSetRowStream), u"TCVNRowSetRowStream", u"TRowSetRowStream"},
    {&typeid(TCVNRowSetRow), u"TCVNRowSetRow", u"TRowSetRow"},
    {&typeid(TCVNRowSetColumn), u"TCVNRowSetColumn", u"TRowSetColumn"},
    {&typeid(TCVNRowSetColumns), u"TCVNRowSetColumns", u"TRowSetColumns"},
    {nullptr, u"TCVNSortDirection", u"TSortDirection"},
    {&typeid(TCVNRowSetSortColumns), u"TCVNRowSetSortColumns", u"TRowSetSortColumns"},
    {&typeid(TCVNRowSetSort), u"TCVNRowSetSort", u"TRowSetSort"},
    {&typeid(TCVNRowSetSorts), u"TCVNRowSetSorts", u"TRowSetSorts"},
    {nullptr, u"TCVNRowSetOperationType", u"TRowSetOperationType"},
    {&typeid(TCVNRowSetOperation), u"TCVNRowSetOperation", u"TRowSetOperation"},
    {&typeid(TCVNRowSet), u"TCVNRowSet", u"TRowSet"},
    {&typeid(TCVNTransaction), u"TCVNTransaction", u"TTransaction"},
    {&typeid(TCVNSchema), u"TCVNSchema", u"TSchema"},
    {&typeid(TCVNRasterImage), u"TCVNRasterImage", u"TRasterImage"},
    {nullptr, u"TCVNImageFormat", u"TImageFormat"},
    {nullptr, u"TCVNPixelFormat", u"TPixelFormat"},
    {nullptr, u"TCVNColorSpace", u"TColorSpace"},
    {&typeid(TCVNValueHashTable), u"TCVNValueHashTable", u"TWebServerSessionVariables"},
    {&typeid(TCVNWebServerSession), u"TCVNWebServerSession", u"TWebServerSession"},
    {&typeid(TCVNHTTPServerRequest), u"TCVNHTTPServerRequest", u"THTTPServerRequest"},
    {&typeid(TCVNWebServerRequest), u"TCVNWebServerRequest", u"TWebServerRequest"},
};

} // namespace

void DescribeServerClasses()
{
    static std::once_flag once;
    // Threads that arrive during the first run wait until it ends, so no caller goes on with
    // half-filled tables. If a step throws, the flag stays unset and the next caller runs the
    // whole block again.
    std::call_once(once, [] {
        TNativeReflection& reflection = SharedNativeReflection();
        // The root first: every other class descends from it. Free destroys what the program made itself.
        TNativeClassType& root = reflection.DefineClass<TNativeObject>(u"TNativeObject", nullptr);
        // A root that already has methods is left alone, so Free is not added to it twice.
        if (root.GetMethods(true).empty())
            cvnreflect::Method(root, u"Free", nmkProcedure, nullptr, {},
                               [](const TNativeReceiver& R, std::span<TNativeValue>) {
                                   // Free goes through FreeMade rather than a plain delete,
                                   // because an instance may also be one that a collection owns.
                                   // Getters wrap those with Lent, while constructors wrap new
                                   // objects with Made.
                                   cvnreflect::FreeMade(R.Instance);
                                   return TNativeValue();
                               });
        // Streams go first because later tables refer to them: DescribeHTTPClasses looks up
        // TCVNStream in the registry for the type of ContentStream.
        DescribeStreamClasses(reflection);
        DescribeHTTPClasses(reflection);
        DescribeOutgoingClasses(reflection);
        DescribeRowSetClasses(reflection);
        DescribeImagingClasses(reflection);
        DescribeSessionClasses(reflection);
        DescribeRequestClasses(reflection);
        DescribeRequestManagerClasses(reflection);
    });
}

void RegisterBaseExternals(ICVNExternalRegistrar& ARegistrar)
{
    // Must come before the rows, since RegisterRow looks up each class's name in the registry this
    // fills.
    DescribeServerClasses();
    for (const TRow& row : BaseRows)
        RegisterRow(ARegistrar, row);
}

void RegisterBaseExternals(TCVNApplication& AApplication)
{
    // The adapter holds only a reference to the application and is gone when this call returns, so
    // a registrar must not be kept for later use.
    TCVNApplicationRegistrar registrar(AApplication);
    RegisterBaseExternals(registrar);
}

void RegisterServerExternals(ICVNExternalRegistrar& ARegistrar, bool ADesignApplication)
{
    // Repeated here so that this function works whether or not the base externals were registered
    // first. After the first run it costs next to nothing.
    DescribeServerClasses();
    for (const TRow& row : ServerRows)
        RegisterRow(ARegistrar, row);
    // Both choices share one alias, so a program names TWebServerRequestManager in either kind of
    // application and only the class behind it differs.
    const TRow manager = ADesignApplication
                             ? TRow{&typeid(TCVNServerDesignRequestManager), u"TCVNServerDesignRequestManager",
                                    u"TWebServerRequestManager", false}
                             : TRow{&typeid(TCVNWebServerRequestManager), u"TCVNWebServerRequestManager",
                                    u"TWebServerRequestManager", false};
    RegisterRow(ARegistrar, manager);
}

void RegisterServerExternals(TCVNApplication& AApplication)
{
    TCVNApplicationRegistrar registrar(AApplication);
    const TCVNApplicationType type = AApplication.ApplicationType();
    // The two design library types get the design manager; every other application type gets
    // TCVNWebServerRequestManager.
    RegisterServerExternals(registrar, type == atClientDesignLibrary || type == atServerDesignLibrary);
}
