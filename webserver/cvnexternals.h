// Registration of the server's run-time classes into server applications: the type aliases every application gets
// and the server's native classes under the names programs use, each class described with its members in the
// process's reflection registry (the *_reflect.cpp files next to the classes).
#pragma once

#include <string_view>
#include <typeinfo>

#include "language/app/cvnapplication.h"

// What the registration calls on an application model; an application is adapted by TCVNApplicationRegistrar.
class ICVNExternalRegistrar {
public:
    virtual ~ICVNExternalRegistrar() = default;
    virtual void RegisterExternalClass(const std::type_info& AClass, bool ADeclaredMembersOnly) = 0;
    virtual void RegisterExternalTypeAlias(std::u16string_view ATypeName, std::u16string_view ATypeAlias) = 0;
};

class TCVNApplicationRegistrar final : public ICVNExternalRegistrar {
public:
    explicit TCVNApplicationRegistrar(TCVNApplication& AApplication) : FApplication(AApplication) {}
    void RegisterExternalClass(const std::type_info& AClass, bool ADeclaredMembersOnly) override
    {
        FApplication.RegisterExternalClass(AClass, ADeclaredMembersOnly);
    }
    void RegisterExternalTypeAlias(std::u16string_view ATypeName, std::u16string_view ATypeAlias) override
    {
        FApplication.RegisterExternalTypeAlias(ATypeName, ATypeAlias);
    }

private:
    TCVNApplication& FApplication;
};

// Describes every run-time class in SharedNativeReflection (once; any thread).
void DescribeServerClasses();

// The root object class as "TExternalObject", then the aliases "Variant", "DateTime" and "TMethod".
void RegisterBaseExternals(ICVNExternalRegistrar& ARegistrar);
void RegisterBaseExternals(TCVNApplication& AApplication);
// The server's run-time classes in their fixed order, each class with its declared members only, then the request
// manager with all its members under "TWebServerRequestManager": the design stand-in for a design application (a
// client or server design library), else TCVNWebServerRequestManager.
void RegisterServerExternals(ICVNExternalRegistrar& ARegistrar, bool ADesignApplication);
void RegisterServerExternals(TCVNApplication& AApplication);

// The member tables, one per group of classes (called by DescribeServerClasses in parent-first order).
void DescribeStreamClasses(TNativeReflection& AReflection);
void DescribeHTTPClasses(TNativeReflection& AReflection);
void DescribeOutgoingClasses(TNativeReflection& AReflection);
void DescribeRowSetClasses(TNativeReflection& AReflection);
void DescribeImagingClasses(TNativeReflection& AReflection);
void DescribeSessionClasses(TNativeReflection& AReflection);
void DescribeSessionValueClass(TNativeReflection& AReflection);
void DescribeRequestClasses(TNativeReflection& AReflection);
void DescribeRequestManagerClasses(TNativeReflection& AReflection);
