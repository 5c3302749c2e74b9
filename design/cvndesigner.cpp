// The designer: settings, the surface with invalidation and painting, the root element, element creation by class
// name, unique names, text measuring, the library's timers and the change notifications.
#include "design/cvndesigner.h"

#include <algorithm>
#include <cmath>

#include "design/cvndesignenvironment.h"
#include "design/cvndpi.h"
#include "design/cvnhtmlelements.h"
#include "design/cvninterface.h"

namespace {

constexpr int32_t DesignerTimerHandles = 256;

// A name base as the designer forms it: without a leading "T" for a class name, with "_" in front when it does not
// start like an identifier.
String NameBase(std::u16string_view ABaseName, bool AIsClass)
{
    // The name stays without a number here; UniqueName and UniqueInstanceName add one.
    String base(ABaseName);
    // The size test keeps a lone "T" as it is, since stripping it would leave nothing.
    if (AIsClass && base.size() > 1 && (base[0] == u'T' || base[0] == u't'))
        base.erase(0, 1);
    // Tested after the prefix has gone, so that what is left is checked: class "T3Grid" gives
    // "3Grid" and then "_3Grid". An empty base gives "_".
    if (base.empty() || !IsIdentifierStartChar(base[0]))
        base.insert(0, u"_");
    return base;
}

// The smallest rectangle that holds both, including any gap between them: {0, 0, 10, 10} and {20,
// 5, 10, 10} give {0, 0, 30, 15}. An empty rectangle would still stretch the result, so
// InvalidateRect rejects empty areas first.
TGPRectF UnionRectF(const TGPRectF& A, const TGPRectF& B)
{
    const float left = std::min(A.Left(), B.Left());
    const float top = std::min(A.Top(), B.Top());
    return {left, top, std::max(A.Right(), B.Right()) - left, std::max(A.Bottom(), B.Bottom()) - top};
}

// Every controller name in a tree.
void CollectInstanceNames(const TCVNInterfaceElement* AElement, std::vector<String>& ANames)
{
    // An element of another type adds no name, but its children are still walked. AElement must
    // not be nullptr; the callers test the root before they start.
    if (const auto* element = dynamic_cast<const TCVNVisualDesignElement*>(AElement)) {
        if (!element->ControllerName().empty())
            ANames.push_back(element->ControllerName());
    }
    if (const TCVNInterfaceElements* children = AElement->ChildList()) {
        for (const TCVNInterfaceElement* child : *children)
            CollectInstanceNames(child, ANames);
    }
}

// Rounds up, so that a measured or scaled extent is not cut short: 10.2 gives 11.
int32_t CeilToInt32(double AValue)
{
    const double value = std::ceil(AValue);
    // Written as a negated comparison so that NaN, which fails every ordering test, gives 0 along
    // with zero and negative values.
    if (!(value > 0))
        return 0;
    // Clamped before the cast, because converting a double beyond the range of int32_t is
    // undefined behaviour.
    return value >= double(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(value);
}

} // namespace

// The order of FElementClasses. The constructor sorts by it and FindElementClass searches with the
// same CompareText, so the two must change together.
int CompareElementClassInfoNames(const TCVNVisualDesignElementClassInfo& A, const TCVNVisualDesignElementClassInfo& B)
{
    return CompareText(A.ElementClassName(), B.ElementClassName());
}

// ---- Construction ---------------------------------------------------------------------------------------------------

TCVNDesigner::TCVNDesigner()
{
    FUndoDesignChangesList = std::make_unique<TCVNDesignChangesList>();
    FRedoDesignChangesList = std::make_unique<TCVNDesignChangesList>();
    FTimers = std::make_unique<TCVNHandleObjects>(DesignerTimerHandles, false, true);
    FSelectedElements = std::make_unique<TCVNSelectedVisualDesignElements>(this);
    AddHTMLElementClasses(FElementClasses);
    // FindElementClass does a binary search and needs this order. The stable sort keeps entries of
    // equal name in the order they were added, so the search finds the earliest of them.
    std::stable_sort(FElementClasses.begin(), FElementClasses.end(), [](const auto& A, const auto& B) {
        return CompareElementClassInfoNames(*A, *B) < 0;
    });
    const int dpi = GetScreenPixelsPerInch();
    // The two factors are reciprocal: at 144 pixels per inch they are 1.5 and about 0.67, at 96
    // both are 1.
    FScaleFactor = dpi / 96.0;
    FMouseScaleFactor = 96.0 / dpi;
}

TCVNDesigner::~TCVNDesigner()
{
    // Set before the root goes, because InvalidateRect, FreeTimer, DesignChanged and the
    // notification in ElementDestroying all test it and stay quiet during the teardown.
    FDestroying = true;
    FDrawState = ddsNone;
    FDrawElement = nullptr;
    try {
        FreeRootElement();
    } catch (...) {
        // The remaining parts are freed whatever the root did.
    }
    FRootElement = nullptr;
    // Resetting sets the pointer to null before the selection is deleted, so a call of
    // ElementDestroying from then on skips it.
    FSelectedElements.reset();
}

// ---- Settings -------------------------------------------------------------------------------------------------------

void TCVNDesigner::SetBackgroundColor(TCVNColor AValue)
{
    if (AValue == FBackgroundColor)
        return;
    FBackgroundColor = AValue;
    Invalidate();
}

void TCVNDesigner::SetMargin(int32_t AValue)
{
    // A negative margin is ignored, not clamped, and the old one stays.
    if (AValue == FMargin || AValue < 0)
        return;
    FMargin = AValue;
    // The margin is part of the surface's size, so a shown root needs a new surface. Without a
    // root the value waits for the next InstallRootElement.
    if (FRootElement)
        ResizeSurface(FRootElement->OutsetRect());
}

// ---- Surface --------------------------------------------------------------------------------------------------------

TGPRectF TCVNDesigner::ScaledRect(const TCVNRect& ARect) const
{
    return {Scaled(static_cast<float>(ARect.Left)), Scaled(static_cast<float>(ARect.Top)),
            Scaled(static_cast<float>(ARect.Width())), Scaled(static_cast<float>(ARect.Height()))};
}

void TCVNDesigner::ResizeSurface(const TCVNRect& ARect)
{
    // The margin lies on both sides and is scaled with the content: a width of 200 with a margin
    // of 10 at factor 1.5 gives (200 + 20) * 1.5 = 330 pixels.
    const double margins = 2.0 * FMargin;
    MakeSurface(CeilToInt32((ARect.Width() + margins) * FScaleFactor),
                CeilToInt32((ARect.Height() + margins) * FScaleFactor));
}

void TCVNDesigner::MakeSurface(int32_t AWidth, int32_t AHeight)
{
    // The graphics object draws on the bitmap, so it is let go first.
    FGraphics.reset();
    FBitmap.reset();
    // A pending area refers to the old bitmap; if it were kept, InvalidateRect would join it to
    // areas of the new one.
    FNeedsPainting = false;
    FPaintRect = {};
    // An empty size leaves the designer without a bitmap, a state in which Paint and Invalidate do
    // nothing.
    if (AWidth <= 0 || AHeight <= 0)
        return;
    LimitDesignSurfaceSize(AWidth, AHeight);
    FBitmap = std::make_shared<TGPBitmap>(AWidth, AHeight);
    FGraphics = std::make_shared<TGPGraphics>(FBitmap);
    FGraphics->SetSmoothingMode(SmoothingModeAntiAlias);
    FGraphics->SetTextRenderingHint(TextRenderingHintAntiAlias);
    // Announced before the invalidation, so that DoInvalidate reports an area of a surface whose
    // new size is already known.
    DoSurfaceResized(AWidth, AHeight);
    Invalidate();
}

void TCVNDesigner::InvalidateRect(const TGPRectF& ARect)
{
    if (FDestroying || ARect.IsEmptyArea())
        return;
    // Pending areas are kept as one rectangle that grows until Paint takes it, so two distant
    // changes also repaint what lies between them.
    if (FNeedsPainting) {
        FPaintRect = UnionRectF(FPaintRect, ARect);
    } else {
        FPaintRect = ARect;
        FNeedsPainting = true;
    }
    // Edges are rounded outwards so that partly covered pixels are included: 10.3 to 20.2 becomes
    // 10 to 21.
    const auto down = [](float AValue) { return SaturateInt32(static_cast<int64_t>(std::floor(AValue))); };
    const auto up = [](float AValue) { return SaturateInt32(static_cast<int64_t>(std::ceil(AValue))); };
    // Passes on just the newly added area, not the union collected for Paint.
    DoInvalidate({down(ARect.Left()), down(ARect.Top()), up(ARect.Right()), up(ARect.Bottom())});
}

void TCVNDesigner::Invalidate()
{
    if (FBitmap)
        InvalidateRect({0, 0, static_cast<float>(FBitmap->Width()), static_cast<float>(FBitmap->Height())});
}

void TCVNDesigner::Paint()
{
    if (!FBitmap || !FNeedsPainting)
        return;
    // The pending area is taken and cleared before any drawing, so an invalidation raised while
    // the elements paint is kept for the next call instead of being wiped at the end.
    const TGPRectF area = FPaintRect;
    FNeedsPainting = false;
    FPaintRect = {};
    // The clip set below must not outlast this call, so the state is restored on both the normal
    // and the exception path.
    const TGPGraphicsState state = FGraphics->Save();
    try {
        FGraphics->SetClip(area, CombineModeReplace);
        // The area is set to the background colour (not blended), so that painting it again gives the same picture.
        FGraphics->Clear(FBackgroundColor);
        if (FRootElement)
            FRootElement->Paint(area);
    } catch (...) {
        FGraphics->Restore(state);
        throw;
    }
    FGraphics->Restore(state);
}

// ---- Root and elements ----------------------------------------------------------------------------------------------

void TCVNDesigner::InstallRootElement(TCVNVisualDesignElement* AElement, bool AOwned)
{
    // Installing the current root again must not delete it, and a root that the designer does not
    // own is replaced without being freed.
    if (FRootElement && FRootElement != AElement && FFreeRootElement)
        FreeRootElement();
    FRootElement = AElement;
    // Ownership is recorded only together with an element, so nullptr leaves the flag false.
    FFreeRootElement = AOwned && AElement;
    if (!AElement) {
        Invalidate();
        return;
    }
    FSelectedElements->ClearExcept(AElement);
    FSelectedElements->SetVisible(true);
    AElement->AddLockModes(dlmNoDelete | dlmNoCopy);
    // Changes made while the tree was not shown are handled now that it is.
    AElement->ProcessChanges();
    // Measured after ProcessChanges, so that the surface fits the tree once the waiting changes
    // are handled. For a size above zero MakeSurface also invalidates the whole surface.
    ResizeSurface(AElement->OutsetRect());
}

TCVNVisualDesignElement* TCVNDesigner::CreateRootElement(std::u16string_view AName)
{
    FreeRootElement();
    // Held by a unique_ptr while it is set up, so an exception from SetName frees it. After the
    // release, FFreeRootElement records that the designer must delete it.
    auto root = std::make_unique<TCVNVisualDesignElement>(this, nullptr);
    root->SetName(AName);
    TCVNVisualDesignElement* element = root.release();
    InstallRootElement(element, true);
    return element;
}

TCVNVisualDesignElement* TCVNDesigner::AssignRootElement(const TCVNInterfaceElement* AElement)
{
    FreeRootElement();
    auto root = std::make_unique<TCVNVisualDesignElement>(this, nullptr);
    // With nullptr the new root stays as constructed, and is still installed and owned.
    if (AElement)
        root->Assign(AElement);
    TCVNVisualDesignElement* element = root.release();
    InstallRootElement(element, true);
    return element;
}

TCVNVisualDesignElement* TCVNDesigner::CreateVisualElement(TCVNVisualDesignElement* AParent)
{
    auto* element = new TCVNVisualDesignElement(this, AParent);
    try {
        InsideUpdate(*element, [&] {
            // The number is looked up in the current tree: the first free one of "Element1",
            // "Element2" and so on.
            element->SetName(UniqueName(u"Element", false));
            // The new element takes the place of the parent's selection rectangle; without a
            // parent it starts from an empty rectangle at 0, 0.
            const TCVNRect band = AParent ? AParent->SelectionRect()->Rect() : TCVNRect{};
            element->SetLeft(band.Left);
            element->SetTop(band.Top);
            // Width and height fall back to 10 independently, so a band of 40 by 0 gives an
            // element of 40 by 10.
            element->SetWidth(band.Width() == 0 ? 10 : band.Width());
            element->SetHeight(band.Height() == 0 ? 10 : band.Height());
        });
    } catch (...) {
        delete element;
        throw;
    }
    return element;
}

// The element stays the caller's: FreeRootElement and a later installation forget it without
// deleting it.
void TCVNDesigner::SetRootElement(TCVNVisualDesignElement* AElement) { InstallRootElement(AElement, false); }

void TCVNDesigner::FreeRootElement()
{
    // The fields are cleared before the delete, so that code which runs while the tree is
    // destroyed sees a designer without a root instead of a half-destroyed one.
    TCVNVisualDesignElement* root = FRootElement;
    const bool owned = FFreeRootElement;
    FRootElement = nullptr;
    FFreeRootElement = false;
    if (owned)
        delete root;
    Invalidate();
}

const TCVNVisualDesignElementClassInfo* TCVNDesigner::FindElementClass(std::u16string_view AClassName) const
{
    // Relies on the sorted order set up in the constructor; a class added later at the end would
    // break the search.
    const auto found = std::lower_bound(FElementClasses.begin(), FElementClasses.end(), AClassName,
                                        [](const std::unique_ptr<TCVNVisualDesignElementClassInfo>& AInfo,
                                           std::u16string_view AName) {
                                            return CompareText(AInfo->ElementClassName(), AName) < 0;
                                        });
    // The search stops at the first name not less than the wanted one, which may be a different
    // class, so equality still has to be checked. An unknown name gives nullptr.
    if (found == FElementClasses.end() || CompareText((*found)->ElementClassName(), AClassName) != 0)
        return nullptr;
    return found->get();
}

const TCVNVisualDesignElementClassInfo* TCVNDesigner::GetElementClass(int AIndex) const
{
    if (AIndex < 0 || AIndex >= ElementClassCount())
        RaiseListIndexError(AIndex);
    return FElementClasses[static_cast<size_t>(AIndex)].get();
}

TCVNVisualDesignElement* TCVNDesigner::CreateElement(std::u16string_view AName, TCVNInterfaceElement* AParent,
                                                     std::u16string_view AClassName, bool AContainer, bool AEvents,
                                                     bool ADynamic)
{
    const TCVNVisualDesignElementClassInfo* info = FindElementClass(AClassName);
    if (!info)
        throw Exception(FormatMessageParams(
            u"Cannot find registered element class information for the %s class in the component library",
            {String(AClassName)}));
    TCVNVisualDesignElement* element = info->ElementClass()(this, AParent);
    try {
        element->SetName(AName);
        element->SetTagName(info->TagName());
        // The first element made while there is no root becomes the root, not owned by the
        // designer; later ones are locked against selection.
        if (!FRootElement)
            SetRootElement(element);
        else
            element->AddLockModes(dlmNoSelect);
        if (AContainer) {
            TCVNDesignGrid* grid = element->Grid();
            grid->SetColor(FGridColor);
            grid->SetXStep(FGridXStep);
            grid->SetYStep(FGridYStep);
            // The grid shows only on the client element of the root. A container that has just
            // become the root, and has no dlmNoInsertInto lock, is its own client element and so
            // qualifies.
            grid->SetVisible(FGridVisible && FRootElement && element == GetClientElement(FRootElement));
        } else {
            // GetClientElement reads this lock to pass over elements that cannot take children.
            element->AddLockModes(dlmNoInsertInto);
        }
        element->SetFireEvents(AEvents);
        element->SetDynamicController(ADynamic);
    } catch (...) {
        delete element;
        throw;
    }
    return element;
}

TCVNNonVisualDesignElement* TCVNDesigner::CreateNonVisualElement(std::u16string_view AName,
                                                                 std::u16string_view ATagName)
{
    // The box goes into the client element when the root has one, else into the root itself, and
    // has no parent when there is no root.
    TCVNVisualDesignElement* parent = FRootElement ? GetClientElement(FRootElement) : nullptr;
    if (!parent)
        parent = FRootElement;
    auto* element = new TCVNNonVisualDesignElement(this, parent);
    try {
        element->SetName(AName);
        element->AddLockModes(dlmNoResize | dlmNoInsertInto);
        element->SetTagName(ATagName);
        element->SetAlwaysOnTop(true);
    } catch (...) {
        delete element;
        throw;
    }
    return element;
}

TCVNVisualDesignElement* TCVNDesigner::GetClientElement(TCVNVisualDesignElement* AElement) const
{
    // An element that accepts children is its own client element, and nullptr is handed back as
    // nullptr.
    if (!AElement || !AElement->HasLockMode(dlmNoInsertInto))
        return AElement;
    TCVNElementNames names;
    AElement->GetElementNames(names, true, false, false, u"");
    for (const auto& entry : names) {
        // Takes the first visual element in the list without the lock; entries of other types are
        // skipped, and if none fits the result is nullptr.
        auto* element = dynamic_cast<TCVNVisualDesignElement*>(entry.second);
        if (element && !element->HasLockMode(dlmNoInsertInto))
            return element;
    }
    return nullptr;
}

void TCVNDesigner::ElementDestroying(TCVNVisualDesignElement* AElement)
{
    // From here to the event manager, each place that holds the raw pointer lets go of it. This
    // runs in every phase, before the early return below, because a pointer left behind would
    // dangle.
    if (FRootElement == AElement) {
        FRootElement = nullptr;
        FFreeRootElement = false;
    }
    if (FMouseElement == AElement)
        FMouseElement = nullptr;
    if (FDrawElement == AElement) {
        FDrawElement = nullptr;
        FDrawState = ddsNone;
    }
    if (FPasteParentElement == AElement)
        FPasteParentElement = nullptr;
    // The locks are keyed by address, so a leftover entry could match a new element allocated at
    // the same place.
    std::erase_if(FReadOnlyLocks, [AElement](const auto& AEntry) { return AEntry.first == AElement; });
    // A member that goes leaves the selection in every phase (its handles go with it).
    if (FSelectedElements)
        FSelectedElements->Extract(AElement);
    if (FEventManager)
        FEventManager->ForgetElement(AElement);
    if (FDestroyingInstance || FDestroying)
        return;
    const TCVNVisualDesignElement* controllerElement = AElement->ControllerElement();
    // Outside component design each removal is announced; while components are designed, only that
    // of an element whose controller element has a name.
    if (!FDesigningComponents || (controllerElement && !controllerElement->ControllerName().empty()))
        DoElementRemoved(AElement);
}

// ---- Names ----------------------------------------------------------------------------------------------------------

bool TCVNDesigner::IsUniqueName(std::u16string_view AName) const
{
    return !FRootElement || !FRootElement->FindByName(AName);
}

String TCVNDesigner::UniqueName(std::u16string_view BaseName, bool IsClass) const
{
    const String base = NameBase(BaseName, IsClass);
    // A number is always added, even when the bare base is free: "TButton" as a class gives
    // "Button1", or "Button2" when that is taken. Without a root the first candidate wins.
    for (int64_t number = 1;; ++number) {
        String name = base + IntToStr(number);
        if (IsUniqueName(name))
            return name;
    }
}

bool TCVNDesigner::IsUniqueInstanceName(std::u16string_view AName) const
{
    if (!FRootElement)
        return true;
    std::vector<String> names;
    CollectInstanceNames(FRootElement, names);
    return std::none_of(names.begin(), names.end(), [AName](const String& AUsed) { return SameText(AUsed, AName); });
}

String TCVNDesigner::UniqueInstanceName(std::u16string_view BaseName, bool IsClass) const
{
    String base = NameBase(BaseName, IsClass);
    if (!IsClass) {
        // Unlike a class name, a given name is returned without a number when it is free.
        if (IsUniqueInstanceName(base))
            return base;
        // A taken name is numbered afresh from its stem.
        size_t length = base.size();
        // With "Edit12" taken the stem is "Edit" and the search starts at "Edit1". The first
        // character is kept in any case, so the stem is never empty.
        while (length > 1 && IsDigitChar(base[length - 1]))
            --length;
        base.resize(length);
    }
    // Collected once for the whole loop; calling IsUniqueInstanceName for each number would walk
    // the tree every time.
    std::vector<String> names;
    if (FRootElement)
        CollectInstanceNames(FRootElement, names);
    for (int64_t number = 1;; ++number) {
        String name = base + IntToStr(number);
        if (std::none_of(names.begin(), names.end(), [&name](const String& AUsed) { return SameText(AUsed, name); }))
            return name;
    }
}

// ---- Text measuring -------------------------------------------------------------------------------------------------

bool TCVNDesigner::EnsureMeasurement()
{
    // Made on first use and then kept. It is separate from the surface's graphics, so text can be
    // measured when there is no root or bitmap.
    if (FMeasurementGraphics)
        return true;
    FMeasurementBitmap = std::make_shared<TGPBitmap>(10, 10);
    FMeasurementGraphics = std::make_shared<TGPGraphics>(FMeasurementBitmap);
    FMeasurementGraphics->SetPixelOffsetMode(PixelOffsetModeHalf);
    FMeasurementGraphics->SetSmoothingMode(SmoothingModeAntiAlias);
    FMeasurementGraphics->SetTextRenderingHint(TextRenderingHintAntiAlias);
    return true;
}

int32_t TCVNDesigner::MeasureText(const TCVNFont& AFont, std::u16string_view AContent,
                                  TCVNContentAlignment AAlignment, TCVNContentDirection ADirection, bool AWrap,
                                  int32_t AWrapWidth, bool AHeight)
{
    // Empty text and a font size below 1 measure as 0 in both directions.
    if (AContent.empty() || AFont.Size() < 1 || !EnsureMeasurement())
        return 0;
    const int32_t style = AFont.Style()->StyleBits();
    // One font is cached, the last one used, and each attribute compared here must also be stored
    // below, or a stale font would be measured. Calls that alternate between two fonts rebuild it
    // every time.
    if (!FMeasurementFont || !SameText(FMeasurementFontName, AFont.Name()) ||
        FMeasurementFontFamily != AFont.GenericFamily() || FMeasurementFontSize != AFont.Size() ||
        FMeasurementFontStyle != style) {
        // Created at the plain font size without FScaleFactor, so the results do not depend on the
        // screen's resolution setting through that factor.
        FMeasurementFont = CreateDrawingFont(AFont, AFont.Size());
        FMeasurementFontName = AFont.Name();
        FMeasurementFontFamily = AFont.GenericFamily();
        FMeasurementFontSize = AFont.Size();
        FMeasurementFontStyle = style;
    }
    if (!FMeasurementFormat || FMeasurementWrap != AWrap || FMeasurementAlignment != AAlignment ||
        FMeasurementDirection != ADirection) {
        FMeasurementFormat = CreateDrawingStringFormat(AAlignment, ADirection, AWrap);
        FMeasurementWrap = AWrap;
        FMeasurementAlignment = AAlignment;
        FMeasurementDirection = ADirection;
    }
    if (!AHeight) {
        // Wrapped text fills the width it is given, so that width is returned unmeasured.
        if (AWrap)
            return AWrapWidth;
        const TGPRectF size = FMeasurementGraphics->MeasureString(AContent, *FMeasurementFont, {}, *FMeasurementFormat);
        return CeilToInt32(size.Width);
    }
    // Only wrapped text gets a width to break at, and a negative AWrapWidth counts as 0.
    const TGPRectF layout{0, 0, AWrap ? static_cast<float>(std::max(AWrapWidth, 0)) : 0.0f, 0};
    const TGPRectF size = FMeasurementGraphics->MeasureString(AContent, *FMeasurementFont, layout, *FMeasurementFormat);
    return CeilToInt32(size.Height);
}

// The unnamed flag has no influence on the result, here or in ContentHeight.
int32_t TCVNDesigner::ContentWidth(const TCVNFont& AFont, std::u16string_view AContent, bool,
                                   TCVNContentAlignment AAlignment, TCVNContentDirection ADirection, bool AWrap,
                                   int32_t AWrapWidth)
{
    return MeasureText(AFont, AContent, AAlignment, ADirection, AWrap, AWrapWidth, false);
}

int32_t TCVNDesigner::ContentHeight(const TCVNFont& AFont, std::u16string_view AContent, bool,
                                    TCVNContentAlignment AAlignment, TCVNContentDirection ADirection, bool AWrap,
                                    int32_t AWrapWidth)
{
    return MeasureText(AFont, AContent, AAlignment, ADirection, AWrap, AWrapWidth, true);
}

// ---- Timers ---------------------------------------------------------------------------------------------------------

int32_t TCVNDesigner::CreateTimer(TCVNTimerHandler AHandler, int32_t AInterval)
{
    // The unique_ptr frees the timer if AddObject throws, and gives it up only after the table has
    // taken it.
    auto timer = std::make_unique<TCVNTimer>(this, std::move(AHandler), AInterval);
    const int32_t handle = FTimers->AddObject(timer.get(), false);
    timer.release(); // the table owns it now
    // Ensures a single entry per handle, so a timer given a handle used before starts at 0 elapsed
    // instead of inheriting an old count.
    std::erase_if(FTimerElapsed, [handle](const auto& AEntry) { return AEntry.first == handle; });
    FTimerElapsed.emplace_back(handle, 0);
    return handle;
}

void TCVNDesigner::FreeTimer(int32_t AID)
{
    // Ignored during teardown, when the table that owns the timers is about to go as a whole.
    if (FDestroying)
        return;
    TCVNHandleObject* timer = FTimers->FindObject(AID);
    // The timer is deleted here only once the table has let go of it, so it is not freed twice. An
    // unknown handle does nothing.
    if (timer && FTimers->RemoveObject(timer, false)) {
        std::erase_if(FTimerElapsed, [AID](const auto& AEntry) { return AEntry.first == AID; });
        delete timer;
    }
}

// The cast holds because CreateTimer puts only TCVNTimer objects into the table; for an unknown
// handle nullptr stays nullptr.
TCVNTimer* TCVNDesigner::FindTimer(int32_t AID) const { return static_cast<TCVNTimer*>(FTimers->FindObject(AID)); }

// ---- Interfaces of controls and kept instances --------------------------------------------------------------------

std::vector<String> TCVNDesigner::GetInterfaceStateNames(std::u16string_view AClassName)
{
    // Must come first, since FEnvironment is used below without a test.
    RequireEnvironment();
    std::vector<String> names;
    TCVNInterfaces* interfaces = FEnvironment->DesignInterfaces();
    // A missing interface list and an unknown class both give an empty result, not an error.
    if (const TCVNInterface* found = interfaces ? interfaces->FindInterfaceByClassName(AClassName) : nullptr) {
        for (int i = 0; i < found->States()->Count(); ++i)
            names.push_back(found->States()->GetState(i)->Name());
    }
    return names;
}

bool TCVNDesigner::ApplyInterface(TCVNVisualDesignElement* AElement, std::u16string_view AClassName,
                                  std::u16string_view AState, bool Initializing, bool Resetting)
{
    RequireEnvironment();
    if (AClassName.empty() || !AElement)
        return false;
    TCVNInterfaces* interfaces = FEnvironment->DesignInterfaces();
    const TCVNInterface* found = interfaces ? interfaces->FindInterfaceByClassName(AClassName) : nullptr;
    // An unknown class is reported as a debug message, whereas an unknown state, or one without a
    // root element, just returns false below.
    if (!found) {
        DebugMessage(u"Warning: interface class \"" + String(AClassName) + u"\" not found and not applied");
        return false;
    }
    const TCVNInterfaceState* state = found->States()->FindState(AState);
    if (!state || !state->RootElement())
        return false;
    // A first or a resetting application sets every property; a change of state only what the masks select. Only
    // the first also sets what the designer's user gives an instance (position, size, content).
    bool applied = false;
    // The two flags passed are true, false for a first application; true, true for a reset; and
    // false, true for a change of state.
    InsideUpdate(*AElement, [&] { applied = AElement->ApplyState(state, Initializing || Resetting, !Initializing); });
    return applied;
}

std::shared_ptr<TCVNDesignInstance> TCVNDesigner::CreateClassInstance(std::u16string_view AClassName)
{
    // Without an environment this gives nullptr, unlike the interface methods above, which require
    // one.
    return FEnvironment ? FEnvironment->CreateClassInstance(AClassName) : nullptr;
}

void TCVNDesigner::FreeClassInstance(const std::shared_ptr<TCVNDesignInstance>& AInstance)
{
    if (FEnvironment && AInstance)
        FEnvironment->FreeClassInstance(AInstance);
}

// ---- Notifications --------------------------------------------------------------------------------------------------

void TCVNDesigner::DesignChanged(bool AForce)
{
    // AForce does not override these phases: changes made while an instance is created, loaded or
    // destroyed are not reported as modifications.
    if (FCreatingInstance || FLoadingInstance || FDestroyingInstance || FDestroying)
        return;
    // Changes that arise while the design mouse, timer or selection flag is set count only when
    // the caller forces them.
    if (!AForce && (FDesignMouse || FDesignTimer || FDesignSelect))
        return;
    DoModified();
}
