// The binding of external classes and their methods and properties to the native classes an application module or
// the server's registry provides.
#include "language/syntax/cvnclassdecl.h"

#include "language/app/cvnapplication.h"

void TCVNClassDeclarationNode::BindExternal()
{
    if (FDeclarationType != dtExternal || FPredeclared)
        return;
    BindExternalDeclaration(*this, u"class type", FExternalData, FExternalMember,
                [&](TCVNApplication& AApplication, TCVNApplicationUnit* AUnit, TCVNExternalBinding& ABinding) {
                    const bool bound =
                        AApplication.BindExternalClass(FModuleName, FIdentifier, AUnit, FLine, FColumn, ABinding);
                    // The class's constant names the module's class type, or the registry's class description.
                    FExternalTypeData = ABinding.Module ? ABinding.TypeData
                                                        : reinterpret_cast<intptr_t>(ABinding.ClassType);
                    return bound;
                });
}

void TCVNClassMethodDeclarationNode::BindExternal()
{
    const auto* owner = dynamic_cast<const TCVNClassDeclarationNode*>(FResolver);
    if (!owner || owner->FDeclarationType != dtExternal ||
        dynamic_cast<TCVNExternalClassFunctionDeclarationNode*>(this) ||
        dynamic_cast<TCVNExternalClassProcedureDeclarationNode*>(this))
        return;
    const String parameters = FParameters->GetAsString(false, true);
    // The root's methods (TExternalObject's Free) bind to the registered root class's where the application has one
    // (the server's Free destroys an object the program made); elsewhere they stay unbound.
    BindExternalDeclaration(
        *this, u"method", FExternalData, FExternalMember,
        [&](TCVNApplication& AApplication, TCVNApplicationUnit* AUnit, TCVNExternalBinding& ABinding) {
            return AApplication.BindExternalClassRoutine(owner->FModuleName, owner->FIdentifier, FIdentifier,
                                                         parameters, AUnit, FLine, FColumn, ABinding);
        },
        owner->FPredeclared);
}

void TCVNPropertyDeclarationNode::BindExternal()
{
    const TCVNClassDeclarationNode* owner = GetOwnerClass();
    if (!owner || owner->FDeclarationType != dtExternal || owner->FPredeclared)
        return;
    const String parameters = FParameters->GetAsString(false, true);
    BindExternalDeclaration(*this, u"property", FExternalData, FExternalMember,
                [&](TCVNApplication& AApplication, TCVNApplicationUnit* AUnit, TCVNExternalBinding& ABinding) {
                    if (FParameters->Count() == 0)
                        return AApplication.BindExternalClassProperty(owner->FModuleName, owner->FIdentifier,
                                                                      FIdentifier, AUnit, FLine, FColumn, ABinding);
                    return AApplication.BindExternalClassArrayProperty(owner->FModuleName, owner->FIdentifier,
                                                                       FIdentifier, parameters, AUnit, FLine,
                                                                       FColumn, ABinding);
                });
}
