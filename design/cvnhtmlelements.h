// The design elements that stand for the browser's HTML elements (they keep the element's properties for the
// library's code, while browser behaviour such as navigation, submission, playback and editing does nothing at
// design time), and the non-visual element: the icon and name that the designer shows for a component without a
// visual element of its own.
#pragma once

#include <cstdint>
#include <memory>

#include "design/cvndesignelement.h"

class TCVNDesigner;

enum THTMLFormEncoding : uint8_t { feMultiPartFormData, feURLEncoded, feTextPlain };
enum THTMLFormMethod : uint8_t { fmGet, fmPost, fmHead, fmPut, fmDelete };
enum TAutoCompleteType : uint8_t { acDefault, acOn, acOff };
enum TTextInputType : uint8_t { tiNone, tiEmail, tiNumber, tiURL };
enum TMediaNetworkState : uint8_t { mnsEmpty, mnsIdle, mnsLoading, mnsNoSource };
enum TMediaPreload : uint8_t { mplNone, mplMetaData, mplAuto };
enum TMediaReadyState : uint8_t { mrsNothing, mrsMetadata, mrsCurrentData, mrsFutureData, mrsEnoughData };
enum TCanPlayMedia : uint8_t { cpmCannot, cpmMaybe, cpmProbably };

// Every class has a public constructor (ADesigner, AParent) that joins AParent's children when the object is
// complete; classes that others derive from also have a protected one that leaves joining to the most derived.

class TCVNDivElement : public TCVNVisualDesignElement {
public:
    TCVNDivElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
};

class TCVNBodyElement : public TCVNVisualDesignElement {
public:
    TCVNBodyElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
};

class TCVNCanvasElement : public TCVNVisualDesignElement {
public:
    TCVNCanvasElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
};

class TCVNLinkElement : public TCVNVisualDesignElement {
public:
    TCVNLinkElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
    bool NewWindow() const { return FNewWindow; }
    void SetNewWindow(bool AValue) { FNewWindow = AValue; }
    const String& URL() const { return FURL; }
    void SetURL(std::u16string_view AValue) { FURL = String(AValue); }
    void OpenURL() {}

private:
    bool FNewWindow = true;
    String FURL;
};

class TCVNFormElement : public TCVNVisualDesignElement {
public:
    TCVNFormElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
    const String& Action() const { return FAction; }
    void SetAction(std::u16string_view AValue) { FAction = String(AValue); }
    THTMLFormEncoding Encoding() const { return FEncoding; }
    void SetEncoding(THTMLFormEncoding AValue) { FEncoding = AValue; }
    THTMLFormMethod Method() const { return FMethod; }
    void SetMethod(THTMLFormMethod AValue) { FMethod = AValue; }
    const String& Target() const { return FTarget; }
    void SetTarget(std::u16string_view AValue) { FTarget = String(AValue); }
    void Reset() {}
    void Submit() {}

private:
    String FAction;
    THTMLFormEncoding FEncoding = feMultiPartFormData;
    THTMLFormMethod FMethod = fmPost;
    String FTarget;
};

// ---- Input elements -------------------------------------------------------------------------------------------------

// An input shows its value in an internal child element (not selectable, nothing inserted into it, sized to its
// text). Content written to the input becomes its InputValue.
class TCVNInputElement : public TCVNVisualDesignElement {
public:
    TCVNInputElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);

    TAutoCompleteType AutoComplete() const { return FAutoComplete; }
    void SetAutoComplete(TAutoCompleteType AValue) { FAutoComplete = AValue; }
    const String& FieldName() const { return FFieldName; }
    void SetFieldName(std::u16string_view AValue) { FFieldName = String(AValue); }
    const String& InputValue() const { return FInputValue; }
    // A changed value is shown by the internal element.
    void SetInputValue(std::u16string_view AValue);
    int32_t MaxLength() const { return FMaxLength; }
    void SetMaxLength(int32_t AValue) { FMaxLength = AValue; }
    const String& Placeholder() const { return FPlaceholder; }
    void SetPlaceholder(std::u16string_view AValue) { FPlaceholder = String(AValue); }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    int32_t SelectionStart() const { return FSelectionStart; }
    void SetSelectionStart(int32_t AValue) { FSelectionStart = AValue; }
    int32_t SelectionEnd() const { return FSelectionEnd; }
    void SetSelectionEnd(int32_t AValue) { FSelectionEnd = AValue; }
    bool SpellCheck() const { return FSpellCheck; }
    void SetSpellCheck(bool AValue) { FSpellCheck = AValue; }
    void SelectAll() {}
    void SelectNone() {}
    TCVNVisualDesignElement* InternalElement() const { return FInternalElement; }

    // The internal element takes the input's format and is placed by its alignment.
    virtual void UpdateInternalFormat();
    // The internal element shows the value.
    virtual void UpdateInternalContent();

    void Changed(TCVNElementStateChange ACode) override;
    // The scroll extent is the internal element's size.
    int32_t GetChildrenWidth() const override;
    int32_t GetChildrenHeight() const override;

protected:
    TCVNInputElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent, TDeferAttach);
    // The most derived constructor's part after joining the parent: the internal element.
    void CreateInternalElement();
    // The text that the internal element shows.
    virtual String DisplayValue() const { return FInputValue; }
    // The internal element while it is still one of the children.
    TCVNVisualDesignElement* Internal() const;

private:
    TAutoCompleteType FAutoComplete = acDefault;
    String FFieldName;
    String FInputValue;
    int32_t FMaxLength = 0;
    String FPlaceholder;
    bool FReadOnly = false;
    int32_t FSelectionStart = 0;
    int32_t FSelectionEnd = 0;
    bool FSpellCheck = false;
    TCVNVisualDesignElement* FInternalElement = nullptr; // a child, owned through the child list
};

class TCVNHiddenInputElement : public TCVNInputElement {
public:
    TCVNHiddenInputElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
};

class TCVNCustomInputElement : public TCVNInputElement {
public:
    TCVNCustomInputElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
};

class TCVNTextInputElement : public TCVNInputElement {
public:
    TCVNTextInputElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
    TTextInputType InputType() const { return FInputType; }
    void SetInputType(TTextInputType AValue) { FInputType = AValue; }

private:
    TTextInputType FInputType = tiNone;
};

// Shows one "●" per character of the value.
class TCVNPasswordInputElement : public TCVNInputElement {
public:
    TCVNPasswordInputElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);

protected:
    String DisplayValue() const override;
};

class TCVNFileInputElement : public TCVNInputElement {
public:
    TCVNFileInputElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
    const String& AcceptTypes() const { return FAcceptTypes; }
    void SetAcceptTypes(std::u16string_view AValue) { FAcceptTypes = String(AValue); }
    void Click() {}

private:
    String FAcceptTypes;
};

// The value is laid out from the top left and wraps with the format.
class TCVNTextAreaElement : public TCVNInputElement {
public:
    TCVNTextAreaElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
    void UpdateInternalFormat() override;
};

// ---- Web elements ---------------------------------------------------------------------------------------------------

class TCVNWebElement : public TCVNVisualDesignElement {
public:
    TCVNWebElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
    const String& URL() const { return FURL; }
    // A different URL sends code 50.
    void SetURL(std::u16string_view AValue);
    bool Loaded() const { return FLoaded; }
    void Refresh() {}
    // The hooks of a document loaded and unloaded: they set and clear Loaded.
    virtual void DoLoaded();
    virtual void DoUnloaded();

protected:
    TCVNWebElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent, TDeferAttach);

private:
    String FURL;
    bool FLoaded = false;
};

class TCVNImageElement : public TCVNWebElement {
public:
    TCVNImageElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
    // The parent's client size (0 without parent).
    int32_t ActualWidth() const;
    int32_t ActualHeight() const;
    int32_t MeasureContentWidth(int32_t AAvailableWidth) override;
    int32_t MeasureContentHeight(int32_t AWidth, int32_t AAvailableHeight) override;
    // Both send code 12 first.
    void DoLoaded() override;
    void DoUnloaded() override;
};

// Keeps a string list of the library for its parameters (when the designer can create one).
class TCVNObjectElement : public TCVNWebElement {
public:
    TCVNObjectElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
    ~TCVNObjectElement() override;
    const String& MIMEType() const { return FMIMEType; }
    void SetMIMEType(std::u16string_view AValue) { FMIMEType = String(AValue); }
    const std::shared_ptr<TCVNDesignInstance>& Params() const { return FParams; }

private:
    String FMIMEType;
    std::shared_ptr<TCVNDesignInstance> FParams;
};

// DocumentText and URL exclude each other: writing one clears the other.
class TCVNFrameElement : public TCVNWebElement {
public:
    TCVNFrameElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
    const String& DocumentText() const { return FDocumentText; }
    void SetDocumentText(std::u16string_view AValue);
    bool Scrolling() const { return FScrolling; }
    void SetScrolling(bool AValue) { FScrolling = AValue; }
    const String& TargetName() const { return FTargetName; }
    void SetTargetName(std::u16string_view AValue) { FTargetName = String(AValue); }
    void Print() {}
    // Code 50 (URL) is handled here and not passed on.
    void Changed(TCVNElementStateChange ACode) override;

private:
    String FDocumentText;
    bool FScrolling = true;
    String FTargetName;
};

// ---- Media elements -------------------------------------------------------------------------------------------------

class TCVNMediaElement : public TCVNVisualDesignElement {
public:
    TCVNMediaElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);

    bool AutoPlay() const { return FAutoPlay; }
    void SetAutoPlay(bool AValue) { FAutoPlay = AValue; }
    bool Loop() const { return FLoop; }
    void SetLoop(bool AValue) { FLoop = AValue; }
    bool Muted() const { return FMuted; }
    void SetMuted(bool AValue) { FMuted = AValue; }
    bool ShowControls() const { return FShowControls; }
    void SetShowControls(bool AValue) { FShowControls = AValue; }
    const String& Source() const { return FSource; }
    void SetSource(std::u16string_view AValue) { FSource = String(AValue); }
    int32_t Volume() const { return FVolume; }
    void SetVolume(int32_t AValue) { FVolume = AValue; }
    double DefaultPlaybackRate() const { return FDefaultPlaybackRate; }
    void SetDefaultPlaybackRate(double AValue) { FDefaultPlaybackRate = AValue; }
    double PlaybackRate() const { return FPlaybackRate; }
    void SetPlaybackRate(double AValue) { FPlaybackRate = AValue; }
    TMediaPreload Preload() const { return FPreload; }
    void SetPreload(TMediaPreload AValue) { FPreload = AValue; }
    // Nothing plays at design time: the read-only state stays at its zero values.
    const String& CurrentSource() const { return FCurrentSource; }
    double CurrentTime() const { return 0; }
    double Duration() const { return 0; }
    bool Ended() const { return false; }
    bool Paused() const { return false; }
    bool Seeking() const { return false; }
    TMediaNetworkState NetworkState() const { return mnsEmpty; }
    TMediaReadyState ReadyState() const { return mrsNothing; }
    TCanPlayMedia CanPlayMedia(std::u16string_view /*AMIMEType*/) const { return cpmCannot; }
    void Play() {}
    void Pause() {}

protected:
    TCVNMediaElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent, TDeferAttach);

private:
    bool FAutoPlay = false;
    bool FLoop = false;
    bool FMuted = false;
    bool FShowControls = false;
    String FSource;
    int32_t FVolume = 0;
    double FDefaultPlaybackRate = 1.0;
    double FPlaybackRate = 1.0;
    TMediaPreload FPreload = mplAuto;
    String FCurrentSource;
};

class TCVNAudioElement : public TCVNMediaElement {
public:
    TCVNAudioElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
};

class TCVNVideoElement : public TCVNMediaElement {
public:
    TCVNVideoElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);
    const String& PosterURL() const { return FPosterURL; }
    void SetPosterURL(std::u16string_view AValue) { FPosterURL = String(AValue); }
    int32_t VideoWidth() const { return 0; }
    int32_t VideoHeight() const { return 0; }

private:
    String FPosterURL;
};

// ---- HTML editor ----------------------------------------------------------------------------------------------------

// Keeps the editor's settings for the library; editing does nothing at design time.
class TCVNHTMLEditorElement : public TCVNVisualDesignElement {
public:
    TCVNHTMLEditorElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);

    // Colours of the host's colour type.
    int32_t BackgroundColor() const { return FBackgroundColor; }
    void SetBackgroundColor(int32_t AValue) { FBackgroundColor = AValue; }
    int32_t ForeColor() const { return FForeColor; }
    void SetForeColor(int32_t AValue) { FForeColor = AValue; }
    const String& BlockFormat() const { return FBlockFormat; }
    void SetBlockFormat(std::u16string_view AValue) { FBlockFormat = String(AValue); }
    bool Bold() const { return FBold; }
    void SetBold(bool AValue) { FBold = AValue; }
    bool CenterJustify() const { return FCenterJustify; }
    void SetCenterJustify(bool AValue) { FCenterJustify = AValue; }
    bool FullJustify() const { return FFullJustify; }
    void SetFullJustify(bool AValue) { FFullJustify = AValue; }
    bool Italic() const { return FItalic; }
    void SetItalic(bool AValue) { FItalic = AValue; }
    bool LeftJustify() const { return FLeftJustify; }
    void SetLeftJustify(bool AValue) { FLeftJustify = AValue; }
    bool RightJustify() const { return FRightJustify; }
    void SetRightJustify(bool AValue) { FRightJustify = AValue; }
    bool SpellCheck() const { return FSpellCheck; }
    void SetSpellCheck(bool AValue) { FSpellCheck = AValue; }
    bool Strikethrough() const { return FStrikethrough; }
    void SetStrikethrough(bool AValue) { FStrikethrough = AValue; }
    bool Subscript() const { return FSubscript; }
    void SetSubscript(bool AValue) { FSubscript = AValue; }
    bool Superscript() const { return FSuperscript; }
    void SetSuperscript(bool AValue) { FSuperscript = AValue; }
    bool Underline() const { return FUnderline; }
    void SetUnderline(bool AValue) { FUnderline = AValue; }
    const String& FontName() const { return FFontName; }
    void SetFontName(std::u16string_view AValue) { FFontName = String(AValue); }
    int32_t FontSize() const { return FFontSize; }
    void SetFontSize(int32_t AValue) { FFontSize = AValue; }
    const String& Source() const { return FSource; }
    void SetSource(std::u16string_view AValue) { FSource = String(AValue); }
    bool HasSelection() const { return false; }

    void SaveSelection() {}
    void RestoreSelection() {}
    void InsertContent(std::u16string_view /*Value*/) {}
    void RemoveSelection() {}
    void ReplaceSelection(std::u16string_view /*Value*/) {}
    void Character(char16_t /*AChar*/) {}
    void LineBreak(bool /*ASoft*/) {}
    void SelectAll() {}
    void SelectNone() {}
    void Copy() {}
    void Cut() {}
    void Delete() {}
    void Paste() {}
    void Indent() {}
    void UnIndent() {}
    void FormatBold() {}
    void FormatLink(std::u16string_view /*AURL*/) {}
    void FormatHorizontalRule() {}
    void FormatImage(std::u16string_view /*AURL*/) {}
    void FormatOrderedList() {}
    void FormatUnOrderedList() {}
    void FormatParagraph() {}
    void RemoveFormat() {}
    void RemoveLink() {}
    void Redo() {}
    void Undo() {}

private:
    int32_t FBackgroundColor = 0;
    int32_t FForeColor = 0;
    String FBlockFormat;
    bool FBold = false;
    bool FCenterJustify = false;
    bool FFullJustify = false;
    bool FItalic = false;
    bool FLeftJustify = false;
    bool FRightJustify = false;
    bool FSpellCheck = false;
    bool FStrikethrough = false;
    bool FSubscript = false;
    bool FSuperscript = false;
    bool FUnderline = false;
    String FFontName;
    int32_t FFontSize = 0;
    String FSource;
};

// ---- Non-visual element ---------------------------------------------------------------------------------------------

// The box of a component without a visual element: its palette icon with the component's name under it, sized to
// both. It answers every controller dispatch with true without asking the controller and takes no part in the
// controller's element-changed calls.
class TCVNNonVisualDesignElement : public TCVNVisualDesignElement {
public:
    TCVNNonVisualDesignElement(TCVNDesigner* ADesigner, TCVNInterfaceElement* AParent);

    // The "Icon" element showing the bitmap (when given) and the "Label" element, created through the designer.
    void BuildElements(const IGPBitmap& AIcon);
    TCVNVisualDesignElement* ImageElement() const { return FImageElement; }
    TCVNVisualDesignElement* LabelElement() const { return FLabelElement; }
    // The label shows the controller's name; then the size follows.
    void UpdateControllerName() override;
    // Width: the larger of the icon's and the label's width + 8; height: icon + label + 12 (constraints too).
    void UpdateSize();

    bool IsNonVisual() const override { return true; }
    void BringToFront() override {}
    void SendToBack() override {}

private:
    TCVNVisualDesignElement* FImageElement = nullptr; // children, owned through the child list
    TCVNVisualDesignElement* FLabelElement = nullptr;
    IGPBitmap FIcon;
};
