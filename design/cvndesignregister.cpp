// The table of design classes and the names under which programs of a design application see them.
#include "design/cvndesignregister.h"

#include "foundation/cvnexception.h"
#include "language/app/cvnapplication.h"
#include "language/app/cvnexternalapi.h"
#include "vm/cvnexeccontext.h"
#include "webserver/cvnexternals.h"

namespace {

// The application model as the registration's target: class names become the C++ classes they describe.
class TCVNDesignApplicationRegistrar final : public TCVNDesignExternalsRegistrar {
public:
    // Keeps only a reference, so the application has to outlive the registrar; the caller below
    // creates the registrar on its stack for one pass of registrations.
    explicit TCVNDesignApplicationRegistrar(TCVNApplication& AApplication) : FApplication(AApplication) {}
    // Translates a native name into C++ type information before handing it on, because the
    // application registers classes by std::type_info and the table holds only text. The design
    // classes therefore have to be described before the first call.
    void RegisterExternalClass(std::u16string_view AClassName, bool ADeclaredMembersOnly) override
    {
        const std::type_info* type = FindDesignClass(AClassName);
        // Table rows with RegisterClass false never get here, so a null result means that a name
        // meant to be registered has no described class. The exception ends the whole pass, while
        // rows already handled stay passed on to the application.
        if (type == nullptr)
            throw Exception(u"Internal error retrieving type name " + String(AClassName));
        FApplication.RegisterExternalClass(*type, ADeclaredMembersOnly);
    }
    // Aliases go through as plain text without a class lookup, which lets a row such as
    // TCVNContentAlignment receive its program name although the table registers no class for it.
    void RegisterExternalTypeAlias(std::u16string_view ATypeName, std::u16string_view ATypeAlias) override
    {
        FApplication.RegisterExternalTypeAlias(ATypeName, ATypeAlias);
    }

private:
    TCVNApplication& FApplication;
};

} // namespace

const std::vector<TCVNDesignExternal>& GetDesignExternals()
{
    // Each row reads native name, alias, RegisterClass, DeclaredMembersOnly.
    // TCVNVisualDesignElement has two rows: the first registers the class with its inherited
    // members, the second has RegisterClass false and only adds the alias TElement. The vector is
    // built on the first call and shared afterwards; its string views point to literals, so they
    // stay valid for the life of the process.
    static const std::vector<TCVNDesignExternal> externals = {
        {u"TCVNElementAttribute", u"TElementAttribute", true, true},
        {u"TCVNBoundingAttribute", u"TBoundingAttribute", true, true},
        {u"TCVNAutoSize", u"TAutoSize", true, true},
        {u"TCVNMargins", u"TMargins", true, true},
        {u"TCVNBorderSide", u"TBorderSide", true, true},
        {u"TCVNCorner", u"TCorner", true, true},
        {u"TCVNBorder", u"TBorder", true, true},
        {u"TCVNConstraint", u"TConstraint", true, true},
        {u"TCVNConstraints", u"TConstraints", true, true},
        {u"TCVNCorners", u"TCorners", true, true},
        {u"TCVNContentAlignment", u"TContentAlignment", false, true},
        {u"TCVNContentDirection", u"TContentDirection", false, true},
        {u"TCVNFormat", u"TFormat", true, true},
        {u"TCVNFontStyle", u"TFontStyle", true, true},
        {u"TCVNFont", u"TFont", true, true},
        {u"TCVNLayout", u"TLayout", true, true},
        {u"TCVNPadding", u"TPadding", true, true},
        {u"TCVNGradientColorStop", u"TGradientColorStop", true, true},
        {u"TCVNGradientColorStops", u"TGradientColorStops", true, true},
        {u"TCVNGradient", u"TGradient", true, true},
        {u"TCVNBackgroundImage", u"TBackgroundImage", true, true},
        {u"TCVNFill", u"TFill", true, true},
        {u"TCVNBackground", u"TBackground", true, true},
        {u"TCVNShadow", u"TShadow", true, true},
        {u"TCVNInsetShadow", u"TInsetShadow", true, true},
        {u"TCVNOutsetShadow", u"TOutsetShadow", true, true},
        {u"TCVNAnimation", u"TAnimation", true, true},
        {u"TCVNLeftAnimation", u"TLeftAnimation", true, true},
        {u"TCVNTopAnimation", u"TTopAnimation", true, true},
        {u"TCVNWidthAnimation", u"TWidthAnimation", true, true},
        {u"TCVNHeightAnimation", u"THeightAnimation", true, true},
        {u"TCVNOpacityAnimation", u"TOpacityAnimation", true, true},
        {u"TCVNVisibleAnimation", u"TVisibleAnimation", true, true},
        {u"TCVNFontSizeAnimation", u"TFontSizeAnimation", true, true},
        {u"TCVNAnimations", u"TAnimations", true, true},
        {u"TCVNInterfaceElements", u"TElements", true, false},
        {u"TCVNElementProperties", u"TElementProperties", true, true},
        // Programs see both the interface element and the visual design element as TElement; the interface
        // element is not registered as a class of its own.
        {u"TCVNVisualDesignElement", u"", true, false},
        {u"TCVNInterfaceElement", u"TElement", false, true},
        {u"TCVNVisualDesignElement", u"TElement", false, true},
        {u"TCVNDivElement", u"TDivElement", true, true},
        {u"TCVNBodyElement", u"TBodyElement", true, true},
        {u"TCVNLinkElement", u"TLinkElement", true, true},
        {u"TCVNFormElement", u"TFormElement", true, true},
        {u"TCVNInputElement", u"TInputElement", true, true},
        {u"TCVNHiddenInputElement", u"THiddenInputElement", true, true},
        {u"TCVNCustomInputElement", u"TCustomInputElement", true, true},
        {u"TCVNTextInputElement", u"TTextInputElement", true, true},
        {u"TCVNPasswordInputElement", u"TPasswordInputElement", true, true},
        {u"TCVNFileInputElement", u"TFileInputElement", true, true},
        {u"TCVNTextAreaElement", u"TTextAreaElement", true, true},
        {u"TCVNWebElement", u"TWebElement", true, true},
        {u"TCVNImageElement", u"TImageElement", true, true},
        {u"TCVNObjectElement", u"TObjectElement", true, true},
        {u"TCVNFrameElement", u"TFrameElement", true, true},
        {u"TCVNCanvasElement", u"TCanvasElement", true, true},
        {u"TCVNMediaElement", u"TMediaElement", true, true},
        {u"TCVNAudioElement", u"TAudioElement", true, true},
        {u"TCVNVideoElement", u"TVideoElement", true, true},
        {u"TCVNHTMLEditorElement", u"THTMLEditorElement", true, true},
        // A controller class reference is, at design time, a class declaration of the compiled library.
        {u"TCVNClassTypeDeclarationNode", u"TInterfaceControllerClass", false, true},
        {u"TCVNDesigner", u"TInterfaceManager", true, true},
    };
    return externals;
}

// Walks the table through the abstract registrar, so the order of rows is the order of calls on
// any implementation.
void RegisterDesignExternals(TCVNDesignExternalsRegistrar& AApplication)
{
    for (const TCVNDesignExternal& item : GetDesignExternals()) {
        // Within a row the class goes before its alias. DeclaredMembersOnly matters only in this
        // branch: the row for TCVNContentDirection carries true there, yet produces just the alias
        // call for TContentDirection.
        if (item.RegisterClass)
            AApplication.RegisterExternalClass(item.NativeName, item.DeclaredMembersOnly);
        if (!item.Alias.empty())
            AApplication.RegisterExternalTypeAlias(item.NativeName, item.Alias);
    }
}

void RegisterDesignExternals(TCVNApplication& AApplication)
{
    // Both descriptions come before any registration because the registrar looks classes up by
    // name, and the server's classes come first because the design descriptions require them.
    DescribeServerClasses();
    DescribeDesignClasses();
    TCVNDesignApplicationRegistrar registrar(AApplication);
    // The argument is a registrar, so this selects the table-walking overload and does not call
    // this function again.
    RegisterDesignExternals(registrar);
    // Beyond the table: the class of the environment's global EventManager, whose state library code reads.
    registrar.RegisterExternalClass(u"TCVNEventManager", true);
}

// Installs a callback that returns true when there is nothing to report and false with AError
// filled when the method failed.
void SetDesignerLibraryCaller(TCVNDesigner& ADesigner, TCVNExecutionContext& AContext)
{
    // The callback captures this pointer and not a copy of the context, so the context has to stay
    // alive for as long as the designer may run methods through it.
    TCVNExecutionContext* context = &AContext;
    SetDesignerMethodCaller(ADesigner, [context](const TNativeValue& AMethod, String& AError) {
        const TCVNValue* carried = NativeToCVNValue(AMethod);
        // A value that carries no language value, or one that is not a method, counts as success:
        // nothing runs and AError stays untouched.
        if (carried == nullptr || carried->GetType() != evtMethod)
            return true;
        // The carried value is const, so the call works on a local copy.
        TCVNValue method = *carried;
        TCVNValue result;
        // The method runs with an empty argument list, and whatever it returns is dropped with the
        // local result.
        if (context->CallRoutineReference(&method, {}, &result))
            return true;
        // The message comes from the same context that ran the method, read right after the failed
        // call.
        AError = context->GetExceptionMessage();
        return false;
    });
}
