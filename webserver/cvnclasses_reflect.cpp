// Descriptions of the server's run-time classes whose member tables are still empty: streams, HTTP collections and
// requests, row sets, raster images, sessions and the web server's request. Each class has its place in the class
// tree, so that declarations of its alias compile and `is` tests follow the tree.
#include "dbaccess/cvnrowset.h"
#include "foundation/cvnstream.h"
#include "net/cvnhttpcommon.h"
#include "net/cvnhttprequest.h"
#include "net/cvnsmtprequest.h"
#include "net/cvnsrvrequest.h"
#include "vm/cvnvaluetable.h"
#include "webserver/cvnexternals.h"
#include "webserver/cvnimaging.h"
#include "webserver/cvnsessionmgr.h"
#include "webserver/cvnwebrequest.h"

namespace {

template <class T> void Define(TNativeReflection& AReflection, std::u16string_view AName)
{
    AReflection.DefineClass<T>(AName, &typeid(TNativeObject));
}

template <class T, class P> void DefineUnder(TNativeReflection& AReflection, std::u16string_view AName)
{
    AReflection.DefineClass<T>(AName, &typeid(P));
}

} // namespace

void DescribeStreamClasses(TNativeReflection& AReflection)
{
    Define<TCVNStream>(AReflection, u"TCVNStream");
    DefineUnder<TCVNMemoryStream, TCVNStream>(AReflection, u"TCVNMemoryStream");
    DefineUnder<TCVNFileStream, TCVNStream>(AReflection, u"TCVNFileStream");
}

void DescribeHTTPClasses(TNativeReflection& AReflection)
{
    Define<TCVNHTTPPathComponents>(AReflection, u"TCVNHTTPPathComponents");
    Define<TCVNHTTPParameters>(AReflection, u"TCVNHTTPParameters");
    Define<TCVNHTTPFormValues>(AReflection, u"TCVNHTTPFormValues");
    Define<TCVNHTTPHeaders>(AReflection, u"TCVNHTTPHeaders");
    Define<TCVNHTTPCookie>(AReflection, u"TCVNHTTPCookie");
    Define<TCVNHTTPCookies>(AReflection, u"TCVNHTTPCookies");
    DefineUnder<TCVNHTTPContentPartHeaders, TCVNHTTPHeaders>(AReflection, u"TCVNHTTPContentPartHeaders");
    Define<TCVNHTTPContentPart>(AReflection, u"TCVNHTTPContentPart");
    Define<TCVNHTTPContentParts>(AReflection, u"TCVNHTTPContentParts");
    Define<TCVNHTTPRequest>(AReflection, u"TCVNHTTPRequest");
    Define<TCVNSMTPRequest>(AReflection, u"TCVNSMTPRequest");
}

void DescribeRowSetClasses(TNativeReflection& AReflection)
{
    DefineUnder<TCVNRowSetRowStream, TCVNMemoryStream>(AReflection, u"TCVNRowSetRowStream");
    Define<TCVNRowSetRow>(AReflection, u"TCVNRowSetRow");
    Define<TCVNRowSetColumn>(AReflection, u"TCVNRowSetColumn");
    Define<TCVNRowSetColumns>(AReflection, u"TCVNRowSetColumns");
    DefineUnder<TCVNRowSetSortColumns, TCVNRowSetColumns>(AReflection, u"TCVNRowSetSortColumns");
    Define<TCVNRowSetSort>(AReflection, u"TCVNRowSetSort");
    Define<TCVNRowSetSorts>(AReflection, u"TCVNRowSetSorts");
    Define<TCVNRowSetOperation>(AReflection, u"TCVNRowSetOperation");
    Define<TCVNRowSet>(AReflection, u"TCVNRowSet");
    Define<TCVNTransaction>(AReflection, u"TCVNTransaction");
    Define<TCVNSchema>(AReflection, u"TCVNSchema");
}

void DescribeImagingClasses(TNativeReflection& AReflection)
{
    Define<TCVNRasterImage>(AReflection, u"TCVNRasterImage");
}

void DescribeSessionClasses(TNativeReflection& AReflection)
{
    DescribeSessionValueClass(AReflection);
    Define<TCVNWebServerSession>(AReflection, u"TCVNWebServerSession");
}

void DescribeRequestClasses(TNativeReflection& AReflection)
{
    Define<TCVNHTTPServerRequest>(AReflection, u"TCVNHTTPServerRequest");
    DefineUnder<TCVNWebServerRequest, TCVNHTTPServerRequest>(AReflection, u"TCVNWebServerRequest");
}
