// The design-only attributes of a visual design element: the dot grid, the selection handles and the rubber-band
// rectangle that the designer draws and hit-tests. They report every change to their element with the codes 71 to
// 75 and are never part of the element's published style.
#pragma once

#include <array>
#include <cstdint>

#include "design/cvnattributes.h"
#include "design/cvnelement.h"
#include "platform/input.h"

// ---- Grid -----------------------------------------------------------------------------------------------------------

// A pattern of dots at the grid steps, shifted by the offsets (the owner's scroll position). Every change sends
// code 75 and drops the cached tile.
class TCVNDesignGrid : public TCVNElementAttribute {
public:
    explicit TCVNDesignGrid(TCVNInterfaceElement* AElement);

    TCVNColor Color() const { return static_cast<TCVNColor>(Ordinal(0)); }
    void SetColor(TCVNColor AValue) { SetOrdinal(0, AValue); }
    int32_t XOffset() const { return static_cast<int32_t>(Ordinal(1)); }
    void SetXOffset(int32_t AValue) { SetOrdinal(1, AValue); }
    int32_t YOffset() const { return static_cast<int32_t>(Ordinal(2)); }
    void SetYOffset(int32_t AValue) { SetOrdinal(2, AValue); }
    int32_t XStep() const { return static_cast<int32_t>(Ordinal(3)); }
    void SetXStep(int32_t AValue) { SetOrdinal(3, AValue); }
    int32_t YStep() const { return static_cast<int32_t>(Ordinal(4)); }
    void SetYStep(int32_t AValue) { SetOrdinal(4, AValue); }
    bool Visible() const { return Ordinal(5) != 0; }
    void SetVisible(bool AValue) { SetOrdinal(5, AValue); }

    // The tile that repeats the pattern: 2 x 2 steps (scaled to the screen) with the dots that fall on it, built on
    // first use and kept until the next change. None when a scaled step is not positive or the tile would exceed
    // the design surface limit.
    const IGPBitmap& GetBitmap();
    void ClearBitmap() { FBitmap.reset(); }
    // The offsets as the owner's scroll position gives them: stored without a change code (a scroll change
    // repaints the owner anyway), dropping the tile when they differ.
    void SetOffsets(int32_t AXOffset, int32_t AYOffset);

    // Only the values that differ from their defaults ("{}" when none does).
    void SaveToJSON(TCVNJSONWriter& AWriter, bool AIncludeApplyProperties, bool ANonDefaultOnly, bool AAppliedOnly,
                    bool AIncludeImageData) const override;
    void Changed(TCVNElementStateChange ACode) override;
    // Grids are not copied.
    void Assign(const TCVNElementAttribute*) override {}

private:
    IGPBitmap FBitmap;
};

// ---- Selection handles ----------------------------------------------------------------------------------------------

enum TCVNDesignSelectionMode : uint8_t { dsmNone, dsmSizeable, dsmMultiSelect };
enum TCVNDesignSelectionPoint : uint8_t {
    dspNone,
    dspTopLeft,
    dspTop,
    dspTopRight,
    dspLeft,
    dspRight,
    dspBottomLeft,
    dspBottom,
    dspBottomRight
};

// The eight handles around a selected element: all of them when it is sizeable, the four corners (inside the
// corners) in a multiple selection. Mode and PointSize change the painted area: they send 71 before and 73 after the
// change; the other settings send 73.
class TCVNDesignSelection : public TCVNElementAttribute {
public:
    explicit TCVNDesignSelection(TCVNInterfaceElement* AElement);

    TCVNDesignSelectionMode Mode() const { return static_cast<TCVNDesignSelectionMode>(Ordinal(0)); }
    void SetMode(TCVNDesignSelectionMode AValue) { SetOrdinal(0, AValue); }
    TCVNColor PointColor() const { return static_cast<TCVNColor>(Ordinal(1)); }
    void SetPointColor(TCVNColor AValue) { SetOrdinal(1, AValue); }
    TCVNColor InactivePointColor() const { return static_cast<TCVNColor>(Ordinal(2)); }
    void SetInactivePointColor(TCVNColor AValue) { SetOrdinal(2, AValue); }
    // Painted edge length of a handle, before scaling.
    int32_t PointSize() const { return static_cast<int32_t>(Ordinal(3)); }
    void SetPointSize(int32_t AValue) { SetOrdinal(3, AValue); }
    // Edge length of a handle for hit tests.
    int32_t PointMouseSize() const { return static_cast<int32_t>(Ordinal(4)); }
    void SetPointMouseSize(int32_t AValue) { SetOrdinal(4, AValue); }
    bool Inactive() const { return FInactive; }
    void SetInactive(bool AValue);

    bool GetPointVisible(TCVNDesignSelectionPoint APoint) const;
    // InactivePointColor while inactive, else PointColor.
    TCVNColor GetPointColor() const { return FInactive ? InactivePointColor() : PointColor(); }
    // The handle's rectangle around ABounds (element coordinates), at the hit-test size with AMouse.
    TCVNRect GetPointBounds(const TCVNRect& ABounds, TCVNDesignSelectionPoint APoint, bool AMouse) const;
    // The painted handle's rectangle around a scaled rectangle: left and top rounded down, the scaled PointSize
    // rounded up as width and height.
    TGPRectF GetPointRect(const TGPRectF& ABounds, TCVNDesignSelectionPoint APoint, float AScale) const;
    // The union of the eight painted handles around the owner's bounds.
    TCVNRect GetBounds() const;
    // The visible handle under a point of the owner's parent's client coordinates (sizeable mode only).
    TCVNDesignSelectionPoint PointAt(const TCVNPoint& APoint) const;
    // The visible handles from the mode.
    void UpdateVisiblePoints();

    void SetPropertyValue(int AIndex, const TCVNPropertyValue& AValue) override;
    // Only the values that differ from their defaults ("{}" when none does).
    void SaveToJSON(TCVNJSONWriter& AWriter, bool AIncludeApplyProperties, bool ANonDefaultOnly, bool AAppliedOnly,
                    bool AIncludeImageData) const override;
    void Changed(TCVNElementStateChange ACode) override;
    void Assign(const TCVNElementAttribute*) override {}

private:
    std::array<bool, 9> FVisiblePoints{}; // indexed by TCVNDesignSelectionPoint; dspNone stays false
    bool FInactive = false;
};

// The screen cursor over a handle: the sizing arrows in sizeable mode, else the default cursor.
TScreenCursor GetSelectionPointCursor(const TCVNDesignSelection* ASelection, TCVNDesignSelectionPoint APoint);

// ---- Rubber band ----------------------------------------------------------------------------------------------------

// The rubber band that the designer draws while selecting or inserting, in the owner's client coordinates. It has
// no JSON form. Rect and Width change the painted area: they send 72 before and 74 after; the others send 74.
class TCVNDesignSelectionRect : public TCVNElementAttribute {
public:
    explicit TCVNDesignSelectionRect(TCVNInterfaceElement* AElement);

    const TCVNRect& Rect() const { return FRect; }
    // Stored with left <= right and top <= bottom, whatever the order of the corners given.
    void SetRect(const TCVNRect& AValue);
    TCVNColor Color() const { return FColor; }
    void SetColor(TCVNColor AValue);
    bool Dashed() const { return FDashed; }
    void SetDashed(bool AValue);
    // Pen width before scaling.
    int32_t Width() const { return FWidth; }
    void SetWidth(int32_t AValue);
    bool Visible() const { return FVisible; }
    void SetVisible(bool AValue);
    // The pen of the band at a drawing scale, kept until a setting or the scale changes.
    const IGPPen& Pen(float AScale);

    void LoadFromJSON(TCVNJSONParser&) override {}
    void SaveToJSON(TCVNJSONWriter&, bool, bool, bool, bool) const override {}
    void SetToDefault() override {}
    void Assign(const TCVNElementAttribute*) override {}

private:
    void Change(TCVNElementStateChange ACode);

    TCVNRect FRect;
    TCVNColor FColor = 0xFF1E90FF;
    bool FDashed = true;
    int32_t FWidth = 1;
    bool FVisible = false;
    IGPPen FPen;
    float FPenScale = 0;
};

// ---- Design surface limit -------------------------------------------------------------------------------------------

// The most pixels (width x height) of one painted surface of the design host: an element, its shadow, a grid tile.
// The environment variable CVN_DESIGN_MAX_SURFACE_PIXELS sets it (65536 to 268435456, default 16777216, a square of
// 4096 pixels); SetMaxDesignSurfacePixels overrides it. A side is never longer than 32767 pixels.
int64_t GetMaxDesignSurfacePixels();
void SetMaxDesignSurfacePixels(int64_t AValue);
// A surface size brought within the limit: sides above 32767 are cut, then, when the area is still too large, the
// longer side first (neither below the square of the limit), so that the top-left part of the wanted area is kept.
void LimitDesignSurfaceSize(int32_t& AWidth, int32_t& AHeight);
