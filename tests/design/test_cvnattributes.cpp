// Tests of the element attribute model: JSON of every attribute class and the mask, change codes, defaults,
// descriptions, assignment, and each class's own operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "../cvntestutil.h"
#include "design/cvnelement.h"
#include "foundation/cvntime.h"
#include "webserver/cvnimaging.h"

namespace {

// An element that records the change codes of its attributes and whose bounds a test sets.
class TTestElement : public TCVNInterfaceElement {
public:
    TTestElement() : TCVNInterfaceElement(nullptr) {}
    // Does not call the inherited method, so a test sees exactly the codes the attributes send and
    // nothing the element would do in response.
    void Changed(TCVNElementStateChange ACode) override { Codes.push_back(ACode); }
    // Writes the bounds directly instead of through the width and height setters, so that sizing
    // the element adds no code to Codes.
    void SetSize(int32_t AWidth, int32_t AHeight) { FBoundsRect = {0, 0, AWidth, AHeight}; }
    std::vector<TCVNElementStateChange> Codes;
};

// Writes the uncompressed form that the literal texts in the tests are compared with.
// ANonDefaultOnly drops the properties that hold their default; without it the result serves as a
// full snapshot for comparing two objects.
String Save(const TCVNPersistentInterfaceObject& AObject, bool ANonDefaultOnly, bool AAppliedOnly = false,
            bool AIncludeImageData = true)
{
    TCVNJSONWriter writer(dtfRaw, 3, false);
    writer.Initialize();
    AObject.SaveToJSON(writer, false, ANonDefaultOnly, AAppliedOnly, AIncludeImageData);
    return writer.Output();
}

void Load(TCVNPersistentInterfaceObject& AObject, std::u16string_view AText)
{
    TCVNJSONParser parser;
    parser.Initialize(String(AText));
    AObject.LoadFromJSON(parser);
    // Reaching the end token shows that the object consumed the whole text and stopped at its own
    // closing bracket. When loading throws, this check is skipped and the exception goes to the
    // caller, which the EXPECT_THROW tests rely on.
    EXPECT_EQ(parser.Token(), jtEnd) << StringToUTF8(AText);
}

// Gives the text form that the Data property holds. The one coloured pixel in the corner lets a
// test tell that the image was really decoded, not just that its size is right.
String PNGData(int32_t AWidth, int32_t AHeight)
{
    TGPBitmap bitmap(AWidth, AHeight);
    bitmap.SetPixel(0, 0, 0xFF112233);
    return Base64EncodeBytes(bitmap.Encode(TPlatformImageFormat::PNG));
}

using TFactory = std::function<std::unique_ptr<TCVNPersistentInterfaceObject>(TCVNInterfaceElement*)>;
// Hides the concrete class behind one signature, so that the table below can build each class for
// a given owner.
template <class T> TFactory Make()
{
    return [](TCVNInterfaceElement* AElement) { return std::make_unique<T>(AElement); };
}

const std::vector<std::pair<const char*, TFactory>>& Classes()
{
    // The names label failures through SCOPED_TRACE, but "GradientColorStops" is also compared in
    // a test to expect an array instead of an object, so renaming that entry breaks the test.
    static const std::vector<std::pair<const char*, TFactory>> classes = {
        {"BoundingAttribute", Make<TCVNBoundingAttribute>()},
        {"Margins", Make<TCVNMargins>()},
        {"Padding", Make<TCVNPadding>()},
        {"AutoSize", Make<TCVNAutoSize>()},
        {"Constraint", Make<TCVNConstraint>()},
        {"Constraints", Make<TCVNConstraints>()},
        {"BorderSide", Make<TCVNBorderSide>()},
        {"Border", Make<TCVNBorder>()},
        {"Corner", Make<TCVNCorner>()},
        {"Corners", Make<TCVNCorners>()},
        {"GradientColorStop", Make<TCVNGradientColorStop>()},
        {"GradientColorStops", Make<TCVNGradientColorStops>()},
        {"Gradient", Make<TCVNGradient>()},
        {"Fill", Make<TCVNFill>()},
        {"BackgroundImage", Make<TCVNBackgroundImage>()},
        {"Background", Make<TCVNBackground>()},
        {"Shadow", Make<TCVNShadow>()},
        {"InsetShadow", Make<TCVNInsetShadow>()},
        {"OutsetShadow", Make<TCVNOutsetShadow>()},
        {"FontStyle", Make<TCVNFontStyle>()},
        {"Font", Make<TCVNFont>()},
        {"Format", Make<TCVNFormat>()},
        {"Layout", Make<TCVNLayout>()},
        {"Animation", Make<TCVNAnimation>()},
        {"VisibleAnimation", Make<TCVNVisibleAnimation>()},
        {"Animations", Make<TCVNAnimations>()},
        {"ElementProperties", Make<TCVNElementProperties>()},
    };
    return classes;
}

// Gives every property a value other than its default (parts and stop lists included).
void Mutate(TCVNPersistentInterfaceObject& AObject)
{
    // The stop list is filled by adding elements, not through property values, so it is handled
    // before the property loop. The stops get positions 10, 50 and 90; the colour product wraps at
    // 32 bits, giving 0xFF000010, 0xFE000020 and 0xFD000030.
    if (auto* stops = dynamic_cast<TCVNGradientColorStops*>(&AObject)) {
        for (int i = 0; i < 3; ++i) {
            TCVNGradientColorStop* stop = stops->Add();
            stop->SetPosition(10 + 40 * i);
            stop->SetColor(0xFF000010u * static_cast<uint32_t>(i + 1));
        }
        return;
    }
    const auto info = AObject.PropertyInfo();
    for (size_t i = 0; i < info.size(); ++i) {
        const int index = static_cast<int>(i);
        switch (info[i].Kind) {
        // Subtracting the index as well gives properties with equal defaults different values, so
        // a mix-up between two of them shows. A default of 0 at index 2 becomes -9, which also
        // covers negative numbers.
        case pkInteger: AObject.SetPropertyValue(index, {info[i].Default - 7 - index, {}}); break;
        // An exclusive or with a nonzero mask can't return the default: 0x00FFFFFF becomes
        // 0x80EDCBA9.
        case pkColor: AObject.SetPropertyValue(index, {info[i].Default ^ 0x80123456, {}}); break;
        // Takes the next value and wraps to 0 after the last one, so the result stays in range; it
        // differs from the default as long as the enumeration has at least two values.
        case pkEnumeration: AObject.SetPropertyValue(index, {(info[i].Default + 1) % info[i].EnumCount, {}}); break;
        case pkBoolean: AObject.SetPropertyValue(index, {1 - info[i].Default, {}}); break;
        case pkString:
            // Data must be a real image because its setter decodes the text and throws otherwise.
            // The other strings contain quotes to exercise the escaping in the writer and the
            // parser.
            AObject.SetPropertyValue(index, {0, info[i].Name == u"Data" ? PNGData(3, 2) : String(u"Verdana\"Test\"")});
            break;
        // Recurses into the part, so that changes reach the innermost attributes, for instance the
        // stops of the gradient of a background's fill.
        case pkPart: Mutate(*AObject.GetPart(index)); break;
        }
    }
}

} // namespace

TEST(DesignAttributes, EveryClassSavesItsDefaultsAsAnEmptyObjectAndReadsThemBack)
{
    TTestElement element;
    for (const auto& [name, make] : Classes()) {
        SCOPED_TRACE(name);
        const auto fresh = make(&element);
        EXPECT_TRUE(fresh->IsDefault());
        const String empty = Save(*fresh, true);
        EXPECT_EQ(empty, std::string(name) == "GradientColorStops" ? u"[]" : u"{}");
        const auto loaded = make(&element);
        // Loading into a changed object proves that an empty text resets everything; a fresh
        // object would pass even if loading did nothing.
        Mutate(*loaded);
        EXPECT_FALSE(loaded->IsDefault());
        Load(*loaded, empty);
        EXPECT_TRUE(loaded->IsDefault());
        // The full texts are compared as well because IsDefault can be true while a stored value
        // differs, as with the centre of a gradient that centres itself.
        EXPECT_EQ(Save(*loaded, false), Save(*fresh, false));
    }
}

TEST(DesignAttributes, EveryClassReadsBackWhatItWrites)
{
    TTestElement element;
    for (const auto& [name, make] : Classes()) {
        SCOPED_TRACE(name);
        const auto source = make(&element);
        Mutate(*source);
        EXPECT_FALSE(source->IsDefault());
        const String full = Save(*source, false);
        // Both forms must rebuild the same object: the short one relies on omitted properties
        // falling back to their defaults, the full one on each value being read.
        for (const bool nonDefault : {false, true}) {
            const auto copy = make(&element);
            Load(*copy, Save(*source, nonDefault));
            EXPECT_EQ(Save(*copy, false), full) << nonDefault;
        }
        // The same through a compressed writer (no blank, no line break outside the values).
        TCVNJSONWriter compressed(dtfRaw, 3, true);
        compressed.Initialize();
        source->SaveToJSON(compressed, false, false, false, true);
        // The string that Mutate sets holds no blank, so a blank or line break found here would
        // come from the writer's layout.
        EXPECT_EQ(compressed.Output().find_first_of(u" \r\n"), String::npos);
        const auto copy = make(&element);
        Load(*copy, compressed.Output());
        EXPECT_EQ(Save(*copy, false), full);
    }
}

TEST(DesignAttributes, LoadingMatchesNamesInAnyCaseAndSkipsWhatItDoesNotKnow)
{
    TCVNShadow shadow(nullptr);
    // The unknown value holds nested arrays and a string containing a closing brace, so skipping
    // it has to follow the tokens; counting braces in the raw text would end the object too early.
    Load(shadow, u"{\"color\": 5, \"UNKNOWN\": {\"a\": [1, {\"b\": []}], \"c\": \"}\"}, \"bLuR\": 3, \"x\": [1, [2, "
                 u"[3]], {}], \"VISIBLE\": true, \"Blur\": 4, \"y\": null}");
    EXPECT_EQ(shadow.Color(), 5u);
    EXPECT_EQ(shadow.Blur(), 4); // a property given twice takes its last value
    EXPECT_TRUE(shadow.Visible());
    EXPECT_EQ(shadow.HorzOffset(), 0);

    // Values out of their type: enumerations fall back on the default, integers keep their low 32 bits, colours
    // are unsigned; an object in a scalar's place reads as the empty value.
    TCVNLayout layout(nullptr);
    // Position 13 is within its enumeration and is taken, while the values beside it are out of
    // range and fall back.
    Load(layout, u"{\"Consumption\": 9, \"Overflow\": -1, \"Position\": 13, \"Stretch\": 256, \"Reset\": {}}");
    EXPECT_EQ(layout.Consumption(), lcNone);
    EXPECT_EQ(layout.Overflow(), loNone);
    EXPECT_EQ(layout.Position(), lpBottomRight);
    EXPECT_EQ(layout.Stretch(), lsNone);
    EXPECT_FALSE(layout.Reset());
    TCVNBorderSide side(nullptr);
    // 4294967298 is 2^32 + 2, so the width becomes 2. The colour -1 keeps all its bits and reads
    // as 0xFFFFFFFF.
    Load(side, u"{\"Width\": 4294967298, \"Color\": -1, \"Style\": 1}");
    EXPECT_EQ(side.Width(), 2);
    EXPECT_EQ(side.Color(), 0xFFFFFFFFu);
    EXPECT_EQ(side.Style(), bsSolid);
    TCVNFont font(nullptr);
    Load(font, u"{\"GenericFamily\": 5, \"Size\": [1, 2]}");
    EXPECT_EQ(font.GenericFamily(), gfSansSerif);
    EXPECT_EQ(font.Size(), 0);

    // Malformed text raises the parser's error and keeps what was read before it.
    TCVNShadow broken(nullptr);
    // Loading is not undone on failure: Blur is already stored when the boolean given for Spread
    // raises the error.
    EXPECT_THROW(Load(broken, u"{\"Blur\": 3, \"Spread\": true}"), Exception);
    EXPECT_EQ(broken.Blur(), 3);
    // The next three cases are a root of the wrong kind, an object that is never closed and a
    // property name that is not a string.
    EXPECT_THROW(Load(broken, u"[]"), Exception);
    EXPECT_THROW(Load(broken, u"{\"Blur\": 3"), Exception);
    EXPECT_THROW(Load(broken, u"{1: 2}"), Exception);
    // Unknown values nested beyond the foundation's limit are refused, not followed.
    const String deep = u"{\"x\": " + String(600, u'[') + String(600, u']') + u"}";
    EXPECT_THROW(Load(broken, deep), Exception);
}

TEST(DesignAttributes, WritesAreAnnouncedWithTheirClassCodes)
{
    TTestElement element;
    // Clears the record before each write, so an expectation sees only its own codes. The
    // attribute values are not reset, though: they build up from line to line, and the last
    // expectation depends on that.
    const auto codes = [&element](const std::function<void()>& AWrite) {
        element.Codes.clear();
        AWrite();
        return element.Codes;
    };
    using TCodes = std::vector<TCVNElementStateChange>;
    EXPECT_EQ(codes([&] { element.Border()->Top()->SetStyle(bsSolid); }), TCodes{}); // the value it holds
    EXPECT_EQ(codes([&] { element.Border()->Top()->SetVisible(true); }), TCodes{4});
    // Code 4 goes with a side's width and visibility, code 5 with its colour alone.
    EXPECT_EQ(codes([&] { element.Border()->Left()->SetWidth(3); }), TCodes{4});
    EXPECT_EQ(codes([&] { element.Border()->Left()->SetColor(1); }), TCodes{5});
    EXPECT_EQ(codes([&] { element.Margins()->SetLeft(1); }), TCodes{26});
    EXPECT_EQ(codes([&] { element.Padding()->SetBottom(1); }), TCodes{31});
    EXPECT_EQ(codes([&] { element.AutoSize()->SetHeight(true); }), TCodes{2});
    EXPECT_EQ(codes([&] { element.Constraints()->Min()->SetWidth(5); }), TCodes{11});
    EXPECT_EQ(codes([&] { element.Corners()->BottomRight()->SetVertRadius(5); }), TCodes{13});
    EXPECT_EQ(codes([&] { element.Background()->SetOrigin(otClient); }), TCodes{3});
    // Adding the stop and moving it are two changes, and each travels up from the stop to the
    // background's code 3.
    EXPECT_EQ(codes([&] { element.Background()->Fill()->Gradient()->ColorStops()->Add()->SetPosition(5); }),
              (TCodes{3, 3}));
    EXPECT_EQ(codes([&] { element.InsetShadow()->SetBlur(2); }), TCodes{24});
    EXPECT_EQ(codes([&] { element.OutsetShadow()->SetVisible(true); }), TCodes{29});
    EXPECT_EQ(codes([&] { element.Font()->SetSize(12); }), TCodes{17});
    EXPECT_EQ(codes([&] { element.Font()->SetColor(12); }), TCodes{18});
    // The style is a part of the font and reports with the font's own code.
    EXPECT_EQ(codes([&] { element.Font()->Style()->SetItalic(true); }), TCodes{17});
    EXPECT_EQ(codes([&] { element.Font()->SetName(u"ARIAL"); }), TCodes{17}); // letter case counts
    EXPECT_EQ(codes([&] { element.Format()->SetAlignment(caRight); }), TCodes{19});
    EXPECT_EQ(codes([&] { element.Format()->SetDirection(cdRightToLeft); }), TCodes{20});
    EXPECT_EQ(codes([&] { element.Format()->SetWrap(true); }), TCodes{21});
    EXPECT_EQ(codes([&] { element.Layout()->SetReset(true); }), TCodes{25});
    EXPECT_EQ(codes([&] { element.Animations()->Opacity()->SetDuration(100); }), TCodes{0});
    EXPECT_EQ(codes([&] { element.FontSizeAnimation()->SetStyle(asBackEaseOutIn); }), TCodes{0});
    // The mask notifies nobody.
    EXPECT_EQ(codes([&] { element.ApplyProperties()->SetFontColor(true); }), TCodes{});
    EXPECT_FALSE(element.ApplyProperties()->IsDefault());
    // Loading starts from the defaults: each property that actually changes is announced once.
    EXPECT_EQ(codes([&] { Load(*element.Border(), u"{}"); }), (TCodes{4, 5, 4}));
}

TEST(DesignAttributes, DefaultsDescriptionsAndAssignment)
{
    TTestElement element;
    TCVNBorderSide side(&element);
    EXPECT_TRUE(side.IsDefault()); // although its width is 1
    EXPECT_EQ(side.Width(), 1);
    side.SetWidth(5);
    // A hidden side takes no room: the offset is 0 despite a width of 5, and becomes 5 once the
    // side is visible.
    EXPECT_EQ(side.Offset(), 0);
    side.SetVisible(true);
    EXPECT_EQ(side.Offset(), 5);
    EXPECT_FALSE(side.IsPropertyDefault(u"visible"));
    EXPECT_TRUE(side.IsPropertyDefault(u"style"));
    // An unknown name counts as default and raises no error.
    EXPECT_TRUE(side.IsPropertyDefault(u"NoSuchProperty"));
    EXPECT_EQ(side.GetPropertyDescription(u"WIDTH"), u"Specifies the width of the border, in pixels, on this side");
    // Offset is computed and not a described property, so its description is empty. The plain
    // bounding class likewise has no text for Left, while margins and padding supply their own.
    EXPECT_EQ(side.GetPropertyDescription(u"Offset"), u"");
    EXPECT_EQ(TCVNBoundingAttribute(nullptr).GetPropertyDescription(u"Left"), u"");
    EXPECT_EQ(TCVNMargins(nullptr).GetPropertyDescription(u"left"), u"Specifies the left margin, in pixels");
    EXPECT_EQ(TCVNPadding(nullptr).GetPropertyDescription(u"Top"), u"Specifies the top padding, in pixels");
    EXPECT_EQ(TCVNGradientColorStops(nullptr).GetPropertyDescription(u"Count"), u"");
    TCVNBorder border(&element);
    border.Top()->SetWidth(2);
    EXPECT_FALSE(border.IsPropertyDefault(u"top"));
    EXPECT_TRUE(border.IsPropertyDefault(u"Left"));
    // Resetting the border also resets its sides, otherwise the width of 2 at the top would keep
    // it from being default.
    border.SetToDefault();
    EXPECT_TRUE(border.IsDefault());

    // Padding and margins assign each other (one family); each changed side is announced with the receiver's code.
    TCVNPadding padding(nullptr);
    padding.SetLeft(1);
    padding.SetTop(2);
    padding.SetBottom(4);
    // Gives the bottom the value it is about to receive. With the right side at 0 in both objects,
    // only left and top change, hence two codes of 26 and not four.
    element.Margins()->SetBottom(4);
    element.Codes.clear();
    element.Margins()->Assign(&padding);
    EXPECT_EQ((std::vector<int32_t>{element.Margins()->Left(), element.Margins()->Top(), element.Margins()->Right(),
                                    element.Margins()->Bottom()}),
              (std::vector<int32_t>{1, 2, 0, 4}));
    EXPECT_EQ(element.Codes, (std::vector<TCVNElementStateChange>{26, 26}));
    // Another family, or nothing, changes nothing.
    TCVNFont font(nullptr);
    font.SetSize(30);
    element.Border()->Assign(&font);
    element.Border()->Assign(nullptr);
    EXPECT_TRUE(element.Border()->IsDefault());
    TCVNInsetShadow inset(nullptr);
    inset.SetSpread(7);
    // The two shadows form one family, as do the animations further down, so the values cross over
    // between different classes.
    element.OutsetShadow()->Assign(&inset);
    EXPECT_EQ(element.OutsetShadow()->Spread(), 7);
    TCVNTopAnimation top(nullptr);
    top.SetStyle(asSineEaseIn);
    element.Animations()->Visible()->Assign(&top);
    EXPECT_EQ(element.Animations()->Visible()->Style(), asSineEaseIn);
    TCVNBackground background(nullptr);
    Mutate(background);
    element.Background()->Assign(&background);
    // Comparing full texts covers the nested fill, gradient, stops and image in one step. The
    // bitmap is checked separately because it is not part of the text.
    EXPECT_EQ(Save(*element.Background(), false), Save(background, false));
    EXPECT_NE(element.Background()->Image()->Bitmap(), nullptr);
}

TEST(DesignAttributes, BoxSpecifics)
{
    TTestElement element;
    element.SetSize(40, 20);
    TCVNCorner* corner = element.Corners()->TopLeft();
    corner->SetHorzRadius(50);
    corner->SetVertRadius(50);
    EXPECT_TRUE(corner->ValidArc());
    // Each radius is capped at half the element's side: 50 and 50 in a 40 by 20 element give 20
    // and 10.
    EXPECT_EQ(corner->GetEffectiveRadii(0, 0), (TCVNPoint{20, 10}));
    // The adjustments are added after the cap. Here 20 - 25 falls below zero, and the whole corner
    // becomes square although the vertical radius would still be 10 - 5 = 5.
    EXPECT_EQ(corner->GetEffectiveRadii(-25, -5), (TCVNPoint{0, 0}));
    // Because the cap comes first, an adjusted radius may exceed half the side: 20 + 2 = 22, and
    // 10 - 3 = 7.
    EXPECT_EQ(corner->GetEffectiveRadii(2, -3), (TCVNPoint{22, 7}));
    element.SetSize(41, 21); // halves to even: 20.5 gives 20, 10.5 gives 10
    EXPECT_EQ(corner->GetEffectiveRadii(0, 0), (TCVNPoint{20, 10}));
    corner->SetHorzRadius(8);
    corner->SetVertRadius(0);
    // An arc needs both radii; with one of them 0 the other is ignored.
    EXPECT_FALSE(corner->ValidArc());
    EXPECT_EQ(corner->GetEffectiveRadii(0, 0), (TCVNPoint{0, 0}));
    TCVNCorner detached(nullptr);
    detached.SetHorzRadius(8);
    detached.SetVertRadius(8);
    // The empty bounds cap both radii at 0, and the adjustment of 3 is then added, so the result
    // is not zero.
    EXPECT_EQ(detached.GetEffectiveRadii(3, 3), (TCVNPoint{3, 3})); // no owner: empty bounds

    // The automatic sizing takes the bare words true and false, in lower case only.
    TCVNAutoSize autoSize(nullptr);
    // A bare word sets width and height together, whereas the object form further down names them
    // one by one.
    Load(autoSize, u"true");
    EXPECT_TRUE(autoSize.Width() && autoSize.Height());
    Load(autoSize, u"false");
    EXPECT_FALSE(autoSize.Width() || autoSize.Height());
    Load(autoSize, u"{\"height\": true}");
    EXPECT_TRUE(autoSize.Height());
    EXPECT_FALSE(autoSize.Width());
    EXPECT_THROW(Load(autoSize, u"True"), Exception);
    EXPECT_THROW(Load(autoSize, u"TRUE"), Exception);

    // Layout of the text: a border with only its top side changed, as the interface file holds it.
    element.Border()->Top()->SetWidth(2);
    element.Border()->Top()->SetVisible(true);
    // (The writer starts at an indentation of 3; the border's parts are indented one more level.)
    EXPECT_EQ(Save(*element.Border(), true), u"{ \r\n      \"Top\": { \"Width\": 2, \"Visible\": true } }");
    element.Constraints()->Max()->SetWidth(9);
    EXPECT_EQ(Save(*element.Constraints(), true), u"{ \r\n   \"Max\": { \"Width\": 9 } }");
}

TEST(DesignAttributes, PaintSpecifics)
{
    TTestElement element;
    TCVNFill* fill = element.Background()->Fill();
    EXPECT_TRUE(fill->IsDefault());
    // 16777215 is 0x00FFFFFF, white with an alpha of 0, so the default fill is transparent.
    EXPECT_NE(Save(*fill, false).find(u"\"Color\": 16777215"), String::npos);

    // The radial centre is stored always but announced and saved only as far as it matters.
    TCVNGradient* gradient = fill->Gradient();
    element.Codes.clear();
    gradient->SetCenterX(10);
    EXPECT_EQ(gradient->CenterX(), 10);
    EXPECT_TRUE(element.Codes.empty());
    // While AutoCenter is on, the object as a whole counts as default whatever its centre is.
    // IsPropertyDefault looks at the stored value alone and therefore answers differently below.
    EXPECT_TRUE(gradient->IsDefault());
    EXPECT_EQ(Save(*gradient, true), u"{}");
    EXPECT_FALSE(gradient->IsPropertyDefault(u"CenterX"));
    gradient->SetAutoCenter(false);
    EXPECT_EQ(element.Codes, std::vector<TCVNElementStateChange>{3});
    gradient->SetCenterY(4);
    EXPECT_EQ(element.Codes, (std::vector<TCVNElementStateChange>{3, 3}));
    // The 10 stored silently earlier appears now that AutoCenter is off, so switching it off
    // brings back the earlier centre.
    EXPECT_EQ(Save(*gradient, true), u"{ \"AutoCenter\": false, \"CenterX\": 10, \"CenterY\": 4 }");

    // Blend arrays: inner positions from the stops, ends fixed; reversed from the other end.
    TCVNGradientColorStops* stops = gradient->ColorStops();
    // The fill's colour stands in for the stops as long as there are too few of them for a blend:
    // with a single stop, both ends and the first colour are 0x11223344.
    fill->SetColor(0x11223344);
    stops->Add()->SetColor(0xFF0000FF);
    EXPECT_EQ(stops->GetColors(false), (std::vector<TCVNColor>{0x11223344, 0x11223344}));
    EXPECT_EQ(stops->GetPositions(false), (std::vector<float>{0.0f, 1.0f}));
    EXPECT_EQ(stops->GetFirstColor(), 0x11223344u);
    stops->GetColorStop(0)->SetPosition(10);
    TCVNGradientColorStop* middle = stops->Add();
    middle->SetPosition(40);
    middle->SetColor(0xFF00FF00);
    TCVNGradientColorStop* last = stops->Add();
    last->SetPosition(90);
    last->SetColor(0xFFFF0000);
    // The stops lie at 10, 40 and 90, but a blend has to span 0 to 1, so the outer two are moved
    // to the ends and only 40 is kept, as 0.4. Reversed, it becomes 1 - 0.4 = 0.6 and the colours
    // change order with it.
    EXPECT_EQ(stops->GetPositions(false), (std::vector<float>{0.0f, 0.4f, 1.0f}));
    EXPECT_EQ(stops->GetPositions(true), (std::vector<float>{0.0f, 0.6f, 1.0f}));
    EXPECT_EQ(stops->GetColors(true), (std::vector<TCVNColor>{0xFFFF0000, 0xFF00FF00, 0xFF0000FF}));
    EXPECT_EQ(stops->GetFirstColor(), 0xFF0000FFu);
    EXPECT_EQ(stops->GetLastColor(), 0xFFFF0000u);
    // With three stops the valid indexes are 0 to 2; an index outside them raises an exception.
    EXPECT_THROW(stops->Remove(3), Exception);
    EXPECT_THROW(stops->GetColorStop(-1), Exception);
    stops->Remove(1);
    EXPECT_EQ(stops->Count(), 2);
    EXPECT_EQ(TCVNGradientColorStops(nullptr).GetColors(false), (std::vector<TCVNColor>{0x00FFFFFF, 0x00FFFFFF}));
    // Loading replaces the two stops that are left instead of adding to them. The empty object in
    // the middle still counts as a stop with default values, and is written back as one.
    Load(*stops, u"[{\"Position\": 5}, {}, {\"color\": 255}]");
    EXPECT_EQ(stops->Count(), 3);
    EXPECT_EQ(Save(*stops, true), u"[{ \"Position\": 5 }, {}, { \"Color\": 255 }]");

    // The swatch of a stop: grey outline, the colour inside, transparent margin.
    stops->GetColorStop(2)->SetColor(0xFF0000FF);
    const IGPBitmap swatch = stops->GetColorStop(2)->GetBitmap(20, 12);
    EXPECT_EQ(swatch->Width(), 20);
    EXPECT_EQ(swatch->GetPixel(10, 6), 0xFF0000FFu);
    EXPECT_EQ(swatch->GetPixel(0, 0), 0u);
    EXPECT_EQ(PixelAlpha(swatch->GetPixel(2, 6)), 255);
}

TEST(DesignAttributes, BackgroundImageData)
{
    TTestElement element;
    TCVNBackgroundImage* image = element.Background()->Image();
    // Only the part after the last separator is kept, for backslashes and slashes alike.
    image->SetName(u"C:\\images\\logo.png");
    EXPECT_EQ(image->Name(), u"logo.png");
    image->SetName(u"/srv/pictures/banner.png");
    EXPECT_EQ(image->Name(), u"banner.png");
    element.Codes.clear();
    image->SetName(u"/srv/pictures/banner.png"); // a path never equals the stored name
    EXPECT_EQ(element.Codes, std::vector<TCVNElementStateChange>{3});

    const String data = PNGData(5, 4);
    image->SetData(data);
    ASSERT_NE(image->Bitmap(), nullptr);
    EXPECT_EQ(image->GetImageRect().Width, 5);
    // The pixel painted by PNGData proves that setting the data decoded it at once.
    EXPECT_EQ(image->Bitmap()->GetPixel(0, 0), 0xFF112233u);
    TCVNRasterImage* png = image->GetImage();
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->Format(), ifPNG);
    EXPECT_EQ(png->Height(), 4);

    // Without image data the name stays; loading that back leaves no image.
    const String withoutData = Save(*element.Background(), false, false, false);
    EXPECT_EQ(withoutData.find(u"\"Data\""), String::npos);
    EXPECT_NE(withoutData.find(u"\"Name\": \"banner.png\""), String::npos);
    TCVNBackground copy(nullptr);
    Load(copy, Save(*element.Background(), true));
    EXPECT_EQ(copy.Image()->Data(), data);
    EXPECT_NE(copy.Image()->Bitmap(), nullptr);
    // The copy holds an image at this point, so this shows that a text without data removes the
    // bitmap it had.
    Load(copy, withoutData);
    EXPECT_EQ(copy.Image()->Name(), u"banner.png");
    EXPECT_EQ(copy.Image()->Bitmap(), nullptr);

    // A shown bitmap is no data: it is not saved and gives no PNG image.
    TCVNBackgroundImage shown(nullptr);
    const TGPBitmap bitmap(3, 3);
    shown.SetImage(&bitmap);
    EXPECT_NE(shown.Bitmap(), nullptr);
    EXPECT_EQ(shown.GetImage(), nullptr);

    // Text that is no image: an error, the text kept without bitmap, no change code.
    element.Codes.clear();
    // This text is valid Base64 but its bytes are no image, while the next one already fails as
    // Base64, hence the broader exception type there.
    EXPECT_THROW(image->SetData(Base64EncodeText(u"no image at all")), EPlatformImageError);
    EXPECT_THROW(image->SetData(u"@@@@"), Exception);
    EXPECT_EQ(image->Data(), u"@@@@");
    EXPECT_EQ(image->Bitmap(), nullptr);
    EXPECT_TRUE(element.Codes.empty());
    TCVNBackground broken(nullptr);
    // The image's error passes out through the loading of the background that contains it.
    EXPECT_THROW(Load(broken, u"{\"Image\": {\"Data\": \"iVBORw0KGgo=\"}}"), EPlatformImageError);
    // Data beyond the imaging limits is refused before it is decoded.
    const TPlatformImageLimits saved = GetPlatformImageLimits();
    TPlatformImageLimits limits = saved;
    limits.MaxEncodedBytes = 30;
    SetPlatformImageLimits(limits);
    try {
        image->SetData(data);
        // Reached only when the setter throws nothing, which would otherwise pass unnoticed.
        ADD_FAILURE() << "no limit";
    } catch (const EPlatformImageError& e) {
        EXPECT_EQ(e.Status(), TPlatformImageStatus::ImageTooLarge);
    }
    SetPlatformImageLimits(saved);

    // Image files: a missing one is refused; a real one becomes PNG data; an empty name clears.
    EXPECT_THROW(image->LoadImage(u"/no/such/image.png"), Exception);
    // EXPECT_THROW does not hand over the exception, so the call is repeated here to check its
    // message.
    try {
        image->LoadImage(u"/no/such/image.png");
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"The image file /no/such/image.png does not exist");
    }
    const std::string file = (std::filesystem::temp_directory_path() / "cvn-design-image.bmp").string();
    TPlatformImage bmp(6, 2, TPlatformPixelFormat::RGB24bpp);
    bmp.Pixels()[0] = 0xFF445566;
    const TBytes bytes = bmp.Encode(TPlatformImageFormat::BMP);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // it is loaded.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    element.Codes.clear();
    image->LoadImage(UTF8ToString(file));
    std::filesystem::remove(file);
    EXPECT_EQ(element.Codes, std::vector<TCVNElementStateChange>{3});
    // Loading a file leaves the name alone, although the file is called something else.
    EXPECT_EQ(image->Name(), u"banner.png");
    ASSERT_EQ(image->GetImageRect().Width, 6);
    const TBytes decoded = Base64DecodeBytes(image->Data());
    // The file was a BMP, so finding PNG here shows that the data was encoded again and not
    // copied.
    EXPECT_EQ(TPlatformImage::DetectFormat(decoded.data(), decoded.size()), TPlatformImageFormat::PNG);
    EXPECT_EQ(image->Bitmap()->GetPixel(0, 0), 0xFF445566u);
    // Clearing counts as one change, which makes the second code 3 in the record.
    image->LoadImage(u"");
    EXPECT_EQ(image->Data(), u"");
    EXPECT_EQ(image->Bitmap(), nullptr);
    EXPECT_EQ(element.Codes, (std::vector<TCVNElementStateChange>{3, 3}));
}

TEST(DesignAttributes, TextSpecifics)
{
    TTestElement element;
    TCVNFont* font = element.Font();
    EXPECT_EQ(font->LineHeight(), 18);
    font->SetSize(15);
    // The line height is derived from the size and keeps its sign: 15 gives 16 and -15 gives -16.
    EXPECT_EQ(font->LineHeight(), 16);
    font->SetSize(-15);
    EXPECT_EQ(font->LineHeight(), -16);
    font->SetSize(16);

    // The generic family of an installed font; a font that is not installed keeps the family it has.
    element.Codes.clear();
    // Needs this font, and Liberation Serif below, on the machine that runs the test. The family
    // changes along with the name, yet only one code 17 is sent.
    font->SetName(u"DejaVu Sans Mono");
    EXPECT_EQ(font->GenericFamily(), gfMonospace);
    EXPECT_EQ(element.Codes, std::vector<TCVNElementStateChange>{17});
    font->SetName(u"Liberation Serif");
    EXPECT_EQ(font->GenericFamily(), gfSerif);
    font->SetName(u"No Such Family Anywhere");
    EXPECT_EQ(font->GenericFamily(), gfSerif);
    // In the text a family after the name wins over the one found for the name.
    Load(*font, u"{\"Name\": \"DejaVu Sans Mono\", \"GenericFamily\": 3}");
    EXPECT_EQ(font->GenericFamily(), gfCursive);

    // Arial in any case is the default as a whole, so its case is not kept; alone it is written as it stands.
    Load(*font, u"{\"Name\": \"arial\"}");
    EXPECT_TRUE(font->IsDefault());
    // IsDefault ignores the letter case of Arial, while the check of the single property does not.
    // That is why the name is written as soon as the size makes the font differ from its default.
    EXPECT_FALSE(font->IsPropertyDefault(u"name"));
    EXPECT_EQ(Save(*font, true), u"{}");
    font->SetSize(20);
    EXPECT_EQ(Save(*font, true), u"{ \"Name\": \"arial\", \"Size\": 20 }");

    // Applied only: the groups that the owner's mask selects.
    font->SetName(u"Verdana");
    font->SetColor(0xFF00FF00);
    font->Style()->SetBold(true);
    element.ApplyProperties()->SetFontColor(true);
    // 4278255360 is 0xFF00FF00. Name, size and style differ from their defaults too, but their
    // mask flags are still off.
    EXPECT_EQ(Save(*font, true, true), u"{ \"Color\": 4278255360 }");
    element.ApplyProperties()->SetFontStyle(true);
    element.ApplyProperties()->SetFont(true);
    // The size of 20 remains missing because it has a mask flag of its own, FontSize, which
    // SetFont does not switch on.
    EXPECT_EQ(Save(*font, true, true),
              u"{ \"Name\": \"Verdana\", \"Color\": 4278255360, \"Style\": { \"Bold\": true } }");
    EXPECT_EQ(Save(TCVNFont(nullptr), true, true), u"{}");

    // Loading animations that name one animation resets the others.
    TCVNAnimations* animations = element.Animations();
    animations->Left()->SetStyle(asLinear);
    animations->Left()->SetDuration(300);
    Load(*animations, u"{\"opacity\": {\"style\": 41, \"duration\": 250}}");
    EXPECT_EQ(animations->Left()->Style(), asNone);
    EXPECT_EQ(animations->Left()->Duration(), 0);
    EXPECT_EQ(animations->Opacity()->Style(), asBackEaseOutIn);
    EXPECT_EQ(Save(*animations->Opacity(), false), u"{ \"Style\": 41, \"Duration\": 250 }");
    EXPECT_EQ(TCVNLayout(nullptr).GetPropertyDescription(u"Stretch"),
              u"Specifies the direction(s) in which to stretch the the width and/or height");
}

TEST(DesignAttributes, ApplyPropertiesMask)
{
    TTestElement element;
    TCVNElementProperties* mask = element.ApplyProperties();
    EXPECT_EQ(mask->Element(), &element);
    EXPECT_TRUE(mask->IsDefault());
    mask->SetOpacity(true);
    mask->SetMargins(true);
    // Loading resets the mask first, so Opacity and Margins, set just above, are off again; the
    // loop checks this for the flags from epTop onwards.
    Load(*mask, u"{\"left\": true}");
    EXPECT_TRUE(mask->Left());
    for (int flag = TCVNElementProperties::epTop; flag < TCVNElementProperties::epFlagCount; ++flag)
        EXPECT_FALSE(mask->Flag(static_cast<TCVNElementProperties::TFlag>(flag))) << flag;
    mask->SetFontSize(true);
    EXPECT_EQ(Save(*mask, true), u"{ \"Left\": true, \"FontSize\": true }");
    EXPECT_FALSE(mask->IsPropertyDefault(u"FONTSIZE"));
    EXPECT_TRUE(mask->IsPropertyDefault(u"Top"));
    EXPECT_EQ(mask->GetPropertyDescription(u"Font"),
              u"Apply the Font.Name and Font.GenericFamily propertes to any matching element names");
    TCVNElementProperties copy(nullptr);
    copy.SetCursor(true);
    // Cursor is set in the copy but not in the source, so equal texts show that assignment also
    // switches flags off.
    copy.Assign(*mask);
    EXPECT_EQ(Save(copy, false), Save(*mask, false));
    mask->SetToDefault();
    EXPECT_TRUE(mask->IsDefault());
    // Covers the whole test: setting, loading and resetting the mask sent no code to its element.
    EXPECT_TRUE(element.Codes.empty());
}
