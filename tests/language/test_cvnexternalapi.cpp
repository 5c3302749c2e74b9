// Native class binding on hand-registered C++ classes: registry, aliases, binding by signature, native-value and flat
// member calls, shared ownership, concurrency, and the external-interface unit.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "language/app/cvnexternalapi.h"
#include "vm/cvnvalue.h"
#include "tests/cvntestutil.h"

namespace {

using cvntest::U8;

// ---- Native classes ---------------------------------------------------------------------------------------------

class TRoot : public TNativeObject {};

// Instance data behind the described members. The reflection lambdas reach it through Shape(), so
// a test can set a field through a bound member and then read it directly from the object.
class TShape : public TRoot {
public:
    String Caption = u"shape";
    int64_t Kind = 0;
    // Four elements, because the Points accessors mask the index with 3 and so can reach positions
    // 0 to 3 and no others.
    int64_t Points[4] = {1, 2, 3, 4};
    // Written by the Move invokers as the overload's tag followed by the first argument, for
    // example "plain-name:x". This is how a test learns which overload a signature was bound to.
    std::string LastMove;
};

// Adds no data. Its description redeclares Draw and Area, which shows how inherited, overridden
// and re-signed methods are counted and written.
class TCircle : public TShape {};
class THidden : public TRoot {};
// Never passed to DefineClass, so registering it must fail when its type name is looked up.
class TUndescribed : public TNativeObject {};

// Values of every native type, kept by property name.
class TValues : public TNativeObject {
public:
    // Held by both the getter and the setter of each slot. The getter needs it too, because it
    // reads with operator[], which can insert into the map.
    std::mutex Lock;
    // A name that was never written yields an empty native value, because operator[] creates the
    // entry on first access.
    std::map<String, TNativeValue> Slots;
};

class TGlobals : public TNativeObject {
public:
    // Atomic so that the accessors can load and store it without a lock. It belongs to the
    // instance the caller passes in, not to the class description.
    std::atomic<int64_t> Counter {0};
};

// Builds one entry of a signature. A null AType describes an untyped parameter, as in "var
// AUntyped", and AFlags carries the const or var prefix that takes part in matching a signature.
TNativeParameter Param(std::u16string_view AName, TNativeTypeRef AType, uint8_t AFlags = npfNone)
{
    TNativeParameter parameter;
    parameter.Name = String(AName);
    parameter.Type = std::move(AType);
    parameter.Flags = AFlags;
    return parameter;
}

// The receiver must hold a TShape or a descendant, because the cast result is dereferenced
// directly. Class methods such as Count therefore read AReceiver.Class and don't come through
// here.
TShape& Shape(const TNativeReceiver& AReceiver)
{
    return *dynamic_cast<TShape*>(AReceiver.Instance);
}

// The static makes the Kind property, the Arrange parameters and the AsKind slot share one type
// descriptor. Its name is what signature text must use, and the member order is the order the
// generated unit lists.
TNativeTypeRef ShapeKindType()
{
    static const TNativeTypeRef type =
        NativeTypes::Enumeration(u"TShapeKind", {u"skRectangle", u"skRoundedRectangle", u"skEllipse", u"skTriangle",
                                                u"skPentagon", u"skHexagon", u"skOctagon", u"skStar"});
    return type;
}

// Builds a method description with defaults for what a test does not care about. A null AResult
// means no declared result, which fits procedures and constructors.
TNativeMethod Method(std::u16string_view AName, TNativeMethodKind AKind, std::vector<TNativeParameter> AParameters,
                     TNativeTypeRef AResult = nullptr, TNativeDispatchKind ADispatch = ndkStatic,
                     TNativeInvoker AInvoker = nullptr)
{
    TNativeMethod method;
    method.Name = String(AName);
    method.Kind = AKind;
    method.Parameters = std::move(AParameters);
    method.ResultType = std::move(AResult);
    method.Dispatch = ADispatch;
    // A method described only for its signature still gets a callable invoker. It ignores its
    // arguments and returns an empty native value.
    method.Invoker = AInvoker ? std::move(AInvoker) : [](const TNativeReceiver&, std::span<TNativeValue>) {
        return TNativeValue();
    };
    return method;
}

// The classes described in a reflection context of the test's own.
void DescribeReflection(TNativeReflection& AReflection)
{
    // The C++ class TRoot is described under the name TObject. The alias tests depend on that
    // name, since it is the one that gets the alias TExternalObject without being asked.
    AReflection.DefineClass<TRoot>(u"TObject", nullptr);
    // The parent is given by its type id, and TRoot has already been defined at this point. A null
    // parent, as on the line above, marks the top of a hierarchy.
    TNativeClassType& shape = AReflection.DefineClass<TShape>(u"TShape", &typeid(TRoot));
    TNativeProperty caption;
    caption.Name = u"Caption";
    caption.Type = NativeTypes::UnicodeString();
    caption.Getter = [](const TNativeReceiver& AReceiver) { return TNativeValue::FromString(Shape(AReceiver).Caption); };
    caption.Setter = [](const TNativeReceiver& AReceiver, const TNativeValue& AValue) {
        Shape(AReceiver).Caption = AValue.AsString();
    };
    shape.AddProperty(caption);
    // Kind gets a getter and no setter, so the generated unit marks it "read", while Caption,
    // which has both, is marked "read write".
    TNativeProperty kind;
    kind.Name = u"Kind";
    kind.Visibility = nvPublished;
    kind.Type = ShapeKindType();
    kind.Getter = [](const TNativeReceiver& AReceiver) { return TNativeValue::FromInteger(Shape(AReceiver).Kind); };
    shape.AddProperty(kind);
    // A private property that must stay invisible: it is not counted in Properties(), cannot be
    // bound by name and is missing from the generated unit.
    TNativeProperty secret;
    secret.Name = u"Secret";
    secret.Visibility = nvPrivate;
    secret.Type = NativeTypes::Integer();
    shape.AddProperty(secret);
    TNativeIndexedProperty points;
    points.Name = u"Points";
    points.Type = NativeTypes::Integer();
    points.ReadParameters = {Param(u"AIndex", NativeTypes::Integer())};
    points.Getter = [](const TNativeReceiver& AReceiver, std::span<const TNativeValue> AIndexes) {
        // The mask keeps the index within the array: 2 stays 2, and 5 becomes 1.
        return TNativeValue::FromInteger(Shape(AReceiver).Points[AIndexes[0].AsInteger() & 3]);
    };
    points.Setter = [](const TNativeReceiver& AReceiver, std::span<const TNativeValue> AIndexes,
                       const TNativeValue& AValue) { Shape(AReceiver).Points[AIndexes[0].AsInteger() & 3] = AValue.AsInteger(); };
    shape.AddIndexedProperty(points);
    // Has neither index parameters nor accessors. The unit still writes it, as "property Labels[]:
    // String read;", which fixes the output for an empty parameter list.
    TNativeIndexedProperty labels;
    labels.Name = u"Labels";
    labels.Type = NativeTypes::UnicodeString();
    shape.AddIndexedProperty(labels);
    // No result type is described here, yet the bound routine reports the class's own type as its
    // result, as the binding test checks.
    shape.AddMethod(Method(u"Create", nmkConstructor, {Param(u"ACaption", NativeTypes::UnicodeString(), npfConst)}));
    shape.AddMethod(Method(u"Area", nmkFunction, {}, NativeTypes::Double(), ndkVirtual,
                           [](const TNativeReceiver&, std::span<TNativeValue>) { return TNativeValue::FromFloat(2.5); }));
    shape.AddMethod(Method(u"Draw", nmkProcedure, {}, nullptr, ndkDynamic));
    // Declared as Integer but returns the name of the receiving class as a string. The test can
    // then see which class arrived, and that the native result is handed back as the invoker made
    // it.
    shape.AddMethod(Method(u"Count", nmkClassFunction, {}, NativeTypes::Integer(), ndkStatic,
                           [](const TNativeReceiver& AReceiver, std::span<TNativeValue>) {
                               return TNativeValue::FromString(AReceiver.Class != nullptr ? AReceiver.Class->Name()
                                                                                           : String(u"none"));
                           }));
    // Three overloads that differ only in a parameter name or a prefix.
    auto move = [](const char* ATag) {
        // Each overload gets its own copy of the tag pointer, which refers to a string literal and
        // so stays valid for as long as the invoker exists.
        return [ATag](const TNativeReceiver& AReceiver, std::span<TNativeValue> AArguments) {
            Shape(AReceiver).LastMove = ATag + U8(AArguments[0].AsString());
            // Writes the changed count back into the argument span, so the caller sees 4 become 5.
            // Without this the test could not tell a var argument from a copy.
            AArguments[1] = TNativeValue::FromInteger(AArguments[1].AsInteger() + 1);
            return TNativeValue();
        };
    };
    shape.AddMethod(Method(u"Move", nmkProcedure,
                           {Param(u"AName", NativeTypes::UnicodeString(), npfConst),
                            Param(u"ACount", NativeTypes::Integer(), npfVar)},
                           nullptr, ndkStatic, move("const-name:")));
    shape.AddMethod(Method(u"Move", nmkProcedure,
                           {Param(u"AOther", NativeTypes::UnicodeString(), npfConst),
                            Param(u"ACount", NativeTypes::Integer(), npfVar)},
                           nullptr, ndkStatic, move("const-other:")));
    shape.AddMethod(Method(u"Move", nmkProcedure,
                           {Param(u"AName", NativeTypes::UnicodeString()), Param(u"ACount", NativeTypes::Integer(), npfVar)},
                           nullptr, ndkStatic, move("plain-name:")));
    // Long enough to make the unit writer break the parameter list, and ends in a parameter
    // without a type. The signature text for binding must leave the type out as well.
    shape.AddMethod(Method(u"Arrange", nmkFunction,
                           {Param(u"AFirstShapeKind", ShapeKindType(), npfConst),
                            Param(u"ASecondShapeKind", ShapeKindType(), npfConst),
                            Param(u"AHorizontalSpacing", NativeTypes::Double()),
                            Param(u"AVerticalSpacing", NativeTypes::Double()), Param(u"AUntyped", nullptr, npfVar)},
                           NativeTypes::Boolean()));
    // A kind that is neither procedure, function nor constructor. It counts among the nine
    // routines of TShape but does not appear in the generated unit.
    shape.AddMethod(Method(u"Hide", nmkOther, {}));

    TNativeClassType& circle = AReflection.DefineClass<TCircle>(u"TCircle", &typeid(TShape));
    // The inherited Draw has the same empty parameter list, so the unit writes this one with
    // "override". Area below adds a parameter, no longer matches the inherited one, and is written
    // with "virtual".
    circle.AddMethod(Method(u"Draw", nmkProcedure, {}, nullptr, ndkVirtual));
    circle.AddMethod(Method(u"Area", nmkFunction, {Param(u"AScale", NativeTypes::Double())}, NativeTypes::Double(),
                            ndkVirtual));

    TNativeClassType& hidden = AReflection.DefineClass<THidden>(u"THidden", &typeid(TRoot));
    TNativeProperty inner;
    inner.Name = u"Inner";
    inner.Visibility = nvProtected;
    inner.Type = NativeTypes::Integer();
    hidden.AddProperty(inner);
    hidden.AddMethod(Method(u"Work", nmkProcedure, {}));
    hidden.AddMethod(Method(u"Work", nmkProcedure, {}));
    // Method() has no argument for visibility, so it is changed after the methods are added. With
    // one Work private, the other protected and Inner protected too, the unit writes THidden with
    // an empty public section.
    const_cast<TNativeMethod&>(*hidden.GetMethods(true)[0]).Visibility = nvPrivate;
    const_cast<TNativeMethod&>(*hidden.GetMethods(true)[1]).Visibility = nvProtected;

    TNativeClassType& values = AReflection.DefineClass<TValues>(u"TValues", nullptr);
    // One property for each kind of native type. The name serves both as the property name and as
    // the key into TValues::Slots, so a test can look behind a property at the raw native value.
    const std::pair<const char16_t*, TNativeTypeRef> slots[] = {
        {u"AsInteger", NativeTypes::Integer()},
        {u"AsInt64", NativeTypes::Int64()},
        {u"AsBoolean", NativeTypes::Boolean()},
        {u"AsDouble", NativeTypes::Double()},
        {u"AsString", NativeTypes::UnicodeString()},
        {u"AsChar", NativeTypes::WideChar()},
        {u"AsKind", ShapeKindType()},
        {u"AsObject", shape.Type()},
        {u"AsClass", NativeTypes::ClassRef(u"TShapeClass", &shape)},
        {u"AsInstance", NativeTypes::InternalInstance()},
        {u"AsMethod", NativeTypes::InternalMethod()},
        {u"AsVariant", NativeTypes::Variant()},
    };
    for (const auto& [name, type] : slots) {
        TNativeProperty slot;
        slot.Name = name;
        slot.Type = type;
        // An owned copy that each lambda captures by value, because the accessors stay in use long
        // after this loop has ended.
        const String key = name;
        slot.Getter = [key](const TNativeReceiver& AReceiver) {
            auto& self = *dynamic_cast<TValues*>(AReceiver.Instance);
            std::lock_guard lock(self.Lock);
            return self.Slots[key];
        };
        slot.Setter = [key](const TNativeReceiver& AReceiver, const TNativeValue& AValue) {
            auto& self = *dynamic_cast<TValues*>(AReceiver.Instance);
            std::lock_guard lock(self.Lock);
            self.Slots[key] = AValue;
        };
        values.AddProperty(slot);
    }
    // Returns its three arguments as text, such as "[|-1|5]", so one result shows how each
    // argument of a flat block was decoded.
    values.AddMethod(Method(u"Pair", nmkFunction,
                            {Param(u"AText", NativeTypes::UnicodeString()), Param(u"ANumber", NativeTypes::Integer()),
                             Param(u"AKind", ShapeKindType())},
                            NativeTypes::UnicodeString(), ndkStatic,
                            [](const TNativeReceiver&, std::span<TNativeValue> AArguments) {
                                return TNativeValue::FromString(
                                    u"[" + AArguments[0].AsString() + u"|" + IntToStr(AArguments[1].AsInteger()) +
                                    u"|" + IntToStr(AArguments[2].AsInteger()) + u"]");
                            }));

    TNativeClassType& globals = AReflection.DefineClass<TGlobals>(u"TGlobals", nullptr);
    TNativeProperty counter;
    counter.Name = u"Counter";
    counter.Type = NativeTypes::Integer();
    counter.Getter = [](const TNativeReceiver& AReceiver) {
        return TNativeValue::FromInteger(dynamic_cast<TGlobals*>(AReceiver.Instance)->Counter.load());
    };
    counter.Setter = [](const TNativeReceiver& AReceiver, const TNativeValue& AValue) {
        dynamic_cast<TGlobals*>(AReceiver.Instance)->Counter = AValue.AsInteger();
    };
    globals.AddProperty(counter);
    // A constant that does not depend on the receiver. Its three characters give the concurrency
    // test a fixed flat size to compare with.
    TNativeProperty version;
    version.Name = u"Version";
    version.Type = NativeTypes::UnicodeString();
    version.Getter = [](const TNativeReceiver&) { return TNativeValue::FromString(u"1.0"); };
    globals.AddProperty(version);
    globals.AddMethod(Method(u"Log", nmkProcedure, {Param(u"AText", NativeTypes::UnicodeString(), npfConst)}));
    globals.AddMethod(Method(u"Add", nmkFunction,
                             {Param(u"A", NativeTypes::Integer()), Param(u"B", NativeTypes::Integer())},
                             NativeTypes::Integer(), ndkStatic,
                             [](const TNativeReceiver&, std::span<TNativeValue> AArguments) {
                                 return TNativeValue::FromInteger(AArguments[0].AsInteger() +
                                                                  AArguments[1].AsInteger());
                             }));
    // The generated unit lists Log and Add as routines of the global class but leaves this
    // constructor out.
    globals.AddMethod(Method(u"Create", nmkConstructor, {}));
}

// One description for all tests, filled on first use. Being static it outlives each test's
// manager, so class type pointers and bound members stay valid, and pointers from FindClassType
// can be compared across managers.
TNativeReflection& Reflection()
{
    static TNativeReflection reflection;
    static std::once_flag once;
    // The lambda needs no capture because the reflection object is static. call_once keeps a
    // second caller from defining the classes again or seeing them half described.
    std::call_once(once, [] { DescribeReflection(reflection); });
    return reflection;
}

// Turns an expected exception into its message. If nothing is thrown it returns "no error", which
// fails the comparison with the expected text. Exceptions that are not an Exception pass through
// to the test framework.
template <class F> std::string ErrorOf(F AAction)
{
    try {
        AAction();
    } catch (const Exception& error) {
        return U8(error.Message());
    }
    return "no error";
}

// The form starts with a type byte. A string follows it with a 4-byte length and two bytes per
// UTF-16 unit, so an empty string takes 5 bytes and "1.0" takes 11.
TBytes Flat(const TCVNValue& AValue)
{
    return ValueToFlatValue(AValue);
}

} // namespace

TEST(CVNExternalBinding, RegistersClassesOnceAndAliasesTypes)
{
    // Each test makes its own manager over the shared descriptions. IDs therefore start at 1 here,
    // and registrations and aliases do not carry over between tests.
    TCVNExternalAPIManager manager(&Reflection());
    TCVNExternalClass* shape = manager.RegisterClass(typeid(TShape), true);
    EXPECT_EQ(shape->ID(), 1);
    EXPECT_EQ(shape->Properties().Count(), 2); // Caption, Kind (Secret is private)
    // Registering a class again returns the existing object and ignores the new flag: the second
    // call passes false, but DeclaredMembersOnly() keeps the value of the first.
    EXPECT_EQ(manager.RegisterClass(typeid(TShape), false), shape);
    EXPECT_TRUE(shape->DeclaredMembersOnly());
    TCVNExternalClass* circle = manager.RegisterClass(typeid(TCircle), false);
    EXPECT_EQ(circle->ID(), 2);
    EXPECT_EQ(circle->Properties().Count(), 2); // inherited
    // Two methods of its own plus the nine described for TShape. The inherited Draw and Area are
    // counted beside the redeclared ones, not replaced by them.
    EXPECT_EQ(circle->Routines().Count(), 2 + 9);
    EXPECT_EQ(ErrorOf([&] { manager.RegisterClass(typeid(TUndescribed), false); }),
              "Internal error retrieving type name");
    manager.UnregisterClass(typeid(TCircle));
    // IDs are not reused. TShape took 1 and TCircle 2, the failed registration took none, and the
    // class registered anew gets 3 even though 2 has been given up.
    EXPECT_EQ(manager.RegisterClass(typeid(TCircle), false)->ID(), 3);
    EXPECT_EQ(manager.ClassCount(), 2);

    manager.RegisterClass(typeid(TRoot), false);
    EXPECT_EQ(U8(manager.GetTypeAlias(u"TObject")), "TExternalObject");
    manager.RegisterTypeAlias(u"TObject", u"TBaseObject");
    // Asked in lower case on purpose: alias lookup ignores case.
    EXPECT_EQ(U8(manager.GetTypeAlias(u"tobject")), "TBaseObject");
    // An alias equal to the reserved name TObject is itself changed, so the class ends up with the
    // alias TExternalObject.
    manager.RegisterTypeAlias(u"TShape", u"TObject");
    EXPECT_EQ(U8(manager.GetTypeAlias(u"TShape")), "TExternalObject");
    manager.RegisterTypeAlias(u"TShape", u"TFigure");
    EXPECT_EQ(U8(manager.GetTypeNameForAlias(u"TObject")), "TObject"); // the replaced reverse pair is gone
    EXPECT_EQ(U8(manager.GetTypeNameForAlias(u"tfigure")), "TShape");
    EXPECT_EQ(U8(manager.GetTypeNameForAlias(u"TNothing")), "TNothing");
    // A leading digit, a dot and a space each make an identifier invalid. The message starts with
    // the rejected text, and the check after the loop shows that a failed call leaves the previous
    // alias in place.
    for (const char16_t* bad : {u"1Figure", u"A.B", u"", u"Fig ure"})
        EXPECT_EQ(ErrorOf([&] { manager.RegisterTypeAlias(u"TShape", bad); }), U8(bad) + " is an invalid identifier");
    EXPECT_EQ(U8(manager.GetTypeAlias(u"TShape")), "TFigure");
    // TCircle has no alias, so this call must change nothing; in particular it must not remove the
    // pair that belongs to TShape.
    manager.UnregisterTypeAlias(u"TCircle");
    EXPECT_EQ(U8(manager.GetTypeNameForAlias(u"TFigure")), "TShape");
    manager.UnregisterTypeAlias(u"TShape");
    // Once the alias is gone, both directions return the name they were given, which is also what
    // an unknown name gets.
    EXPECT_EQ(U8(manager.GetTypeAlias(u"TShape")), "TShape");
    EXPECT_EQ(U8(manager.GetTypeNameForAlias(u"TFigure")), "TFigure");
}

TEST(CVNExternalBinding, BindsByNameAndSignature)
{
    TCVNExternalAPIManager manager(&Reflection());
    manager.RegisterClass(typeid(TShape), true);
    manager.RegisterTypeAlias(u"TShape", u"TFigure");

    TCVNExternalClass* classData = nullptr;
    const TNativeClassType* classType = nullptr;
    // TCircle is described in the reflection context but not registered with this manager, and
    // only registration makes a class bindable. A failed bind leaves the outputs null.
    EXPECT_FALSE(manager.BindClass(u"TCircle", classData, classType));
    EXPECT_EQ(classData, nullptr);
    ASSERT_TRUE(manager.BindClass(u"tfigure", classData, classType));
    EXPECT_EQ(classType, Reflection().FindClassType(typeid(TShape)));
    ASSERT_TRUE(manager.BindClass(u"TShape", classData, classType)); // the native name binds too

    TShape shape;
    std::shared_ptr<TCVNExternalRoutine> routine;
    // The signatures differ only in the prefix or name of the first parameter, so picking the
    // right overload requires comparing both. The last row also mixes upper and lower case, which
    // must not matter.
    const struct {
        const char16_t* Signature;
        const char* Tag;
    } overloads[] = {
        {u"const AName: String; var ACount: Integer", "const-name:"},
        {u"const AOther: String; var ACount: Integer", "const-other:"},
        {u"AName: String; VAR ACOUNT: integer", "plain-name:"},
    };
    for (const auto& overload : overloads) {
        SCOPED_TRACE(overload.Tag);
        // Each pass starts from a null pointer, so the routine that runs cannot be left over from
        // the previous row.
        routine.reset();
        ASSERT_TRUE(manager.BindClassRoutine(u"TFigure", u"move", routine, overload.Signature));
        TNativeValue arguments[] = {TNativeValue::FromString(u"x"), TNativeValue::FromInteger(4)};
        routine->Execute(&shape, arguments);
        EXPECT_EQ(shape.LastMove, std::string(overload.Tag) + "x");
        EXPECT_EQ(arguments[1].AsInteger(), 5); // the var argument comes back
    }
    std::shared_ptr<TCVNExternalRoutine> untouched;
    // The parameter names and types fit the described overloads, but no Move has "out" as its
    // first prefix. The next call fails for a different reason, having one parameter too few.
    // Neither touches the output pointer.
    EXPECT_FALSE(manager.BindClassRoutine(u"TFigure", u"Move", untouched, u"out AName: String; var ACount: Integer"));
    EXPECT_FALSE(manager.BindClassRoutine(u"TFigure", u"Move", untouched, u"const AName: String"));
    EXPECT_EQ(untouched, nullptr);
    ASSERT_TRUE(manager.BindClassRoutine(u"TFigure", u"Arrange", untouched,
                                         u"const AFirstShapeKind: TShapeKind; const ASecondShapeKind: TShapeKind; "
                                         u"AHorizontalSpacing: Double; AVerticalSpacing: Double; var AUntyped"));

    std::shared_ptr<TCVNExternalArrayProperty> points;
    // The type of the index takes part in the match, not just the property name.
    EXPECT_FALSE(manager.BindClassArrayProperty(u"TShape", u"Points", points, u"AIndex: String"));
    ASSERT_TRUE(manager.BindClassArrayProperty(u"TShape", u"Points", points, u"AIndex: Integer"));
    const TNativeValue index[] = {TNativeValue::FromInteger(2)};
    points->SetValue(&shape, index, TNativeValue::FromInteger(30));
    TNativeValue value;
    points->GetValue(&shape, index, value);
    EXPECT_EQ(value.AsInteger(), 30);
    EXPECT_THROW(points->GetValue(&shape, {}, value), EReflectionError); // wrong index count passes unchanged

    std::shared_ptr<TCVNExternalProperty> caption;
    ASSERT_TRUE(manager.BindClassProperty(u"TShape", u"CAPTION", caption));
    caption->SetValue(&shape, TNativeValue::FromString(u"square"));
    EXPECT_EQ(U8(shape.Caption), "square");
    std::shared_ptr<TCVNExternalProperty> secret;
    EXPECT_FALSE(manager.BindClassProperty(u"TShape", u"Secret", secret));

    // Class methods get the class as receiver.
    std::shared_ptr<TCVNExternalRoutine> count;
    ASSERT_TRUE(manager.BindClassRoutine(u"TShape", u"Count", count, u""));
    // This overload takes the class type in place of an instance. The invoker finds it in
    // AReceiver.Class and returns its native name, not the alias TFigure.
    count->Execute(classType, {}, value);
    EXPECT_EQ(U8(value.AsString()), "TShape");
    std::shared_ptr<TCVNExternalRoutine> create;
    ASSERT_TRUE(manager.BindClassRoutine(u"TShape", u"Create", create, u"const ACaption: String"));
    EXPECT_EQ(create->ResultTypeData(), classType->Type());

    // Variables and routines of the global class need a non-empty alias.
    std::shared_ptr<TCVNExternalProperty> variable;
    std::shared_ptr<TCVNExternalRoutine> add;
    manager.RegisterGlobal(typeid(TGlobals), u"");
    EXPECT_FALSE(manager.BindVariable(u"Counter", variable));
    EXPECT_FALSE(manager.BindRoutine(u"Add", u"A: Integer; B: Integer", add));
    // Registering the same global class again, now with a usable alias, replaces the earlier
    // registration, and the two binds that failed above succeed.
    manager.RegisterGlobal(typeid(TGlobals), u"Globals");
    ASSERT_TRUE(manager.BindVariable(u"counter", variable));
    ASSERT_TRUE(manager.BindRoutine(u"Add", u"A: Integer; B: Integer", add));
    TGlobals globals;
    // A bound variable holds no object of its own; the caller supplies the instance on each
    // access.
    variable->SetValue(&globals, TNativeValue::FromInteger(12));
    EXPECT_EQ(globals.Counter.load(), 12);
    manager.UnregisterGlobal();
    EXPECT_EQ(manager.GetClass(u"TGlobals"), nullptr);
    EXPECT_EQ(U8(manager.GetTypeNameForAlias(u"Globals")), "Globals");
    // The assignment clears the routine bound earlier and passes the same variable on, so the call
    // starts from null.
    EXPECT_FALSE(manager.BindRoutine(u"Add", u"A: Integer; B: Integer", add = nullptr));
}

TEST(CVNExternalBinding, NamesInstancesOfRegisteredClassesOnly)
{
    TCVNExternalAPIManager manager(&Reflection());
    manager.RegisterClass(typeid(TRoot), false);
    manager.RegisterClass(typeid(TShape), false);
    manager.RegisterTypeAlias(u"TShape", u"TFigure");
    TShape shape;
    TCircle circle;
    TRoot root;
    // The name lookup goes by the object's exact class and prefers the alias, so it gives TFigure
    // and not TShape.
    EXPECT_EQ(U8(manager.GetClassName(&shape)), "TFigure");
    EXPECT_EQ(U8(manager.GetClassName(&root)), "TExternalObject");
    EXPECT_EQ(U8(manager.GetClassName(&circle)), ""); // a descendant that is not registered
    EXPECT_EQ(U8(manager.GetClassName(nullptr)), "");
    const TNativeClassType* shapeType = manager.GetClassType(typeid(TShape));
    // Unlike the name lookup, this check follows descent. A TCircle counts as a TShape although
    // TCircle is not registered, while the parent class and a null pointer do not.
    EXPECT_TRUE(manager.InstanceOfClass(&circle, shapeType));
    EXPECT_FALSE(manager.InstanceOfClass(&root, shapeType));
    EXPECT_FALSE(manager.InstanceOfClass(nullptr, shapeType));
}

TEST(CVNExternalBinding, MembersOutliveTheirClass)
{
    auto manager = std::make_unique<TCVNExternalAPIManager>(&Reflection());
    manager->RegisterClass(typeid(TShape), true);
    std::shared_ptr<TCVNExternalProperty> caption;
    ASSERT_TRUE(manager->BindClassProperty(u"TShape", u"Caption", caption));
    manager->UnregisterClass(typeid(TShape));
    EXPECT_EQ(manager->GetClass(u"TShape"), nullptr);
    // The manager is destroyed after the class was unregistered, so the property must work through
    // its own shared ownership. The class descriptions live in the static reflection context and
    // are still there.
    manager.reset();
    TShape shape;
    TNativeValue value;
    caption->GetValue(&shape, value);
    EXPECT_EQ(U8(value.AsString()), "shape");
    EXPECT_EQ(U8(caption->ClassName()), "TShape");
}

TEST(CVNExternalBinding, FlatFormsUseTheVirtualMachinesLayout)
{
    TCVNExternalAPIManager manager(&Reflection());
    manager.RegisterClass(typeid(TValues), true);
    TValues values;
    TShape shape;
    TCVNInstance instance;
    instance.Handle = 77;
    instance.Version = 3;
    const TNativeClassType* shapeType = Reflection().FindClassType(typeid(TShape));
    // Input and output are kept apart because a property may give back something other than what
    // was written, as the enumeration row does.
    struct TCase {
        const char16_t* Property;
        TCVNValue In;
        TCVNValue Out; // what the property gives back
    };
    // The values sit at the edges of their types. Comparing bytes shows that the sign of -0.0 and
    // the lone surrogate 0xD800 survive, which a numeric or text comparison might hide.
    const TCase cases[] = {
        {u"AsInteger", TCVNValue(int64_t(-5)), TCVNValue(int64_t(-5))},
        {u"AsInt64", TCVNValue(INT64_MIN), TCVNValue(INT64_MIN)},
        {u"AsBoolean", TCVNValue(true), TCVNValue(true)},
        {u"AsDouble", TCVNValue(-0.0), TCVNValue(-0.0)},
        {u"AsString", TCVNValue(String(u"h\u00e9\U0001F600")), TCVNValue(String(u"h\u00e9\U0001F600"))},
        {u"AsChar", TCVNValue(char16_t(0xD800)), TCVNValue(char16_t(0xD800))},
        // An enumeration takes the low 32 bits of an Integer as its ordinal.
        {u"AsKind", TCVNValue(int64_t(0x100000002)), TCVNValue(int64_t(2))},
        {u"AsObject", TCVNValue::ExtInstance(static_cast<intptr_t>(NativeObjectHandle(&shape))),
         TCVNValue::ExtInstance(static_cast<intptr_t>(NativeObjectHandle(&shape)))},
        {u"AsClass", TCVNValue::ExtClass(static_cast<intptr_t>(NativeClassHandle(shapeType))),
         TCVNValue::ExtClass(static_cast<intptr_t>(NativeClassHandle(shapeType)))},
        {u"AsInstance", TCVNValue(instance), TCVNValue(instance)},
    };
    for (const TCase& item : cases) {
        SCOPED_TRACE(U8(item.Property));
        std::shared_ptr<TCVNExternalProperty> property;
        ASSERT_TRUE(manager.BindClassProperty(u"TValues", item.Property, property));
        const TBytes in = Flat(item.In);
        property->SetValue(&values, in.data(), in.size());
        const void* result = nullptr;
        int32_t size = 0;
        property->GetValue(&values, result, size);
        const TBytes expected = Flat(item.Out);
        // The size is settled before the bytes are read, so the comparison below cannot run past
        // the end of a shorter result.
        ASSERT_EQ(static_cast<size_t>(size), expected.size());
        EXPECT_EQ(TBytes(static_cast<const uint8_t*>(result), static_cast<const uint8_t*>(result) + size), expected);
    }
    // A method value travels as the type byte alone; a Variant result has no flat form.
    std::shared_ptr<TCVNExternalProperty> method, variant;
    ASSERT_TRUE(manager.BindClassProperty(u"TValues", u"AsMethod", method));
    ASSERT_TRUE(manager.BindClassProperty(u"TValues", u"AsVariant", variant));
    const uint8_t methodByte[] = {evtMethod | 0x80};
    method->SetValue(&values, methodByte, 1);
    EXPECT_TRUE(values.Slots[u"AsMethod"].IsEmpty());
    // Puts a non-empty method value straight into the slot, so the single byte read below is not
    // just the form of an empty value.
    values.Slots[u"AsMethod"] = TNativeValue::FromBytes(TBytes(12, 1));
    const void* result = nullptr;
    int32_t size = 0;
    method->GetValue(&values, result, size);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(*static_cast<const uint8_t*>(result), evtMethod);
    values.Slots[u"AsVariant"] = TNativeValue::FromInteger(3);
    variant->GetValue(&values, result, size);
    EXPECT_EQ(size, 1);
    EXPECT_EQ(*static_cast<const uint8_t*>(result), evtUndefined);

    // Arguments one after another: an empty string takes 5 bytes.
    std::shared_ptr<TCVNExternalRoutine> pair;
    ASSERT_TRUE(manager.BindClassRoutine(u"TValues", u"Pair", pair, u"AText: String; ANumber: Integer; AKind: TShapeKind"));
    TBytes arguments = Flat(TCVNValue(String()));
    EXPECT_EQ(arguments.size(), 5u);
    // The second value has 5 in its low 32 bits and ones above. Read as an enumeration it becomes
    // 5, while the plain Integer before it keeps its full value of -1.
    for (const TCVNValue& value : {TCVNValue(int64_t(-1)), TCVNValue(int64_t(0xFFFFFFFF00000005))}) {
        const TBytes block = Flat(value);
        arguments.insert(arguments.end(), block.begin(), block.end());
    }
    // The argument count is passed separately, because the block holds nothing but the values back
    // to back.
    pair->Execute(&values, 3, arguments.data(), arguments.size(), result, size);
    TCVNValue text;
    FlatValueToValue(result, static_cast<size_t>(size), text);
    EXPECT_EQ(U8(text.GetAsString()), "[|-1|5]");
    // Counts and sizes are checked.
    EXPECT_THROW(pair->Execute(&values, 3, arguments.data(), arguments.size() - 1, result, size),
                 ECVNExecutionException);
    EXPECT_THROW(pair->Execute(&values, -1, arguments.data(), arguments.size(), result, size), ECVNExecutionException);
    // A count of 2 leaves Pair one argument short, which is reported as a reflection error; a
    // truncated block or a negative count is an execution error.
    EXPECT_THROW(pair->Execute(&values, 2, arguments.data(), arguments.size(), result, size), EReflectionError);
    // A String whose four length bytes are all 0xFF, which is -1 as a signed 32-bit number. It
    // must be refused before any characters are read.
    const uint8_t negative[] = {evtString, 0xFF, 0xFF, 0xFF, 0xFF};
    std::shared_ptr<TCVNExternalProperty> stringProperty;
    ASSERT_TRUE(manager.BindClassProperty(u"TValues", u"AsString", stringProperty));
    EXPECT_THROW(stringProperty->SetValue(&values, negative, sizeof(negative)), ECVNExecutionException);
}

// Eight threads share one bound routine, one bound property and one instance, and use the native
// and the flat call in turn. A result kept in the shared member would show up as another thread's
// sum.
TEST(CVNExternalBinding, OneMemberServesManyThreads)
{
    TCVNExternalAPIManager manager(&Reflection());
    manager.RegisterGlobal(typeid(TGlobals), u"Globals");
    std::shared_ptr<TCVNExternalRoutine> add;
    std::shared_ptr<TCVNExternalProperty> version;
    ASSERT_TRUE(manager.BindRoutine(u"Add", u"A: Integer; B: Integer", add));
    ASSERT_TRUE(manager.BindVariable(u"Version", version));
    TGlobals globals;
    // The threads only count mismatches; the one assertion is made after they have all been
    // joined.
    std::atomic<int> failures {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                TNativeValue arguments[] = {TNativeValue::FromInteger(t), TNativeValue::FromInteger(i)};
                TNativeValue sum;
                add->Execute(&globals, arguments, sum);
                // Scaling by 1000 keeps the threads' flat sums apart, because i stays below 300.
                // Thread 2 at step 5 must get 2005, a value no other thread produces.
                const TCVNValue flatArguments[] = {TCVNValue(int64_t(t * 1000)), TCVNValue(int64_t(i))};
                TBytes block = Flat(flatArguments[0]);
                const TBytes second = Flat(flatArguments[1]);
                block.insert(block.end(), second.begin(), second.end());
                const void* result = nullptr;
                int32_t size = 0;
                add->Execute(&globals, 2, block.data(), block.size(), result, size);
                TCVNValue flatSum;
                FlatValueToValue(result, static_cast<size_t>(size), flatSum);
                const void* text = nullptr;
                int32_t textSize = 0;
                version->GetValue(&globals, text, textSize);
                // The flat size of "1.0" is 11: one type byte, four length bytes and three UTF-16
                // units of two bytes.
                if (sum.AsInteger() != t + i || flatSum.GetAsInteger() != t * 1000 + i || textSize != 5 + 2 * 3)
                    ++failures;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}

namespace {

// The source with the date line taken out, lines ending in CR LF checked on the way.
std::string WithoutDate(const String& ASource)
{
    std::string text = U8(ASource);
    std::string result;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        EXPECT_NE(end, std::string::npos);
        // Needed to end the loop. Adding 2 to npos would wrap round to 1 and the scan would start
        // over near the beginning.
        if (end == std::string::npos)
            break;
        const std::string line = text.substr(start, end - start);
        // The line was cut at CR LF, so a line feed still inside it means that some line ended
        // without the carriage return.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // rfind with position 0 tests the start of the line only. The date changes from run to
        // run, so a fixed mark takes its place.
        if (line.rfind("*  Generated On: ", 0) == 0)
            result += "*  Generated On: <date>\n";
        else
            result += line + "\n";
        start = end + 2;
    }
    return result;
}

// The expected text with plain line feeds, as WithoutDate returns it. TRoot has no declaration of
// its own and appears only as the ancestor TExternalObject. The enumeration comes first, since
// Kind and Arrange use it.
const char* const ShapesUnit = R"({************************************************************
*  Auto-Generated External Interface Unit
*  Generated On: <date>
************************************************************}
unit Shapes;

interface

type

  { Enumerated Types }

  external TShapeKind = (skRectangle, skRoundedRectangle, skEllipse, skTriangle, skPentagon,
                         skHexagon, skOctagon, skStar);

  { TShape }

  external TShape = class(TExternalObject)
    public
      { Properties }
      property Caption: String read write;
      property Kind: TShapeKind read;
      { Indexed Properties }
      property Points[AIndex: Integer]: Integer read write;
      property Labels[]: String read;
      { Methods }
      constructor Create(const ACaption: String);
      function Area: Double; virtual;
      procedure Draw; dynamic;
      class function Count: Integer;
      procedure Move(const AName: String; var ACount: Integer);
      procedure Move(const AOther: String; var ACount: Integer);
      procedure Move(AName: String; var ACount: Integer);
      function Arrange(const AFirstShapeKind: TShapeKind; const ASecondShapeKind: TShapeKind;
                       AHorizontalSpacing: Double; AVerticalSpacing: Double; var AUntyped): Boolean;
    end;

  { TCircle }

  external TCircle = class(TShape)
    public
      { Methods }
      procedure Draw; override;
      function Area(AScale: Double): Double; virtual;
    end;

  { THidden }

  external THidden = class(TExternalObject)
    public
    end;

implementation
end.
)";

} // namespace

TEST(CVNExternalInterfaceUnit, WritesRegisteredClassesAsExternalDeclarations)
{
    TCVNExternalAPIManager manager(&Reflection());
    manager.RegisterClass(typeid(TRoot), true);
    manager.RegisterClass(typeid(TShape), true);
    manager.RegisterClass(typeid(TCircle), true);
    manager.RegisterClass(typeid(THidden), true);
    // The empty module name leaves out the "module" clauses, and 2 is the number of spaces per
    // indent level.
    manager.GenerateSource(u"Shapes", u"", 2);
    const String first = manager.Source();
    EXPECT_EQ(manager.SourceLength(), static_cast<int32_t>(first.size()));
    EXPECT_EQ(WithoutDate(first), ShapesUnit);
    // Generating again must replace the earlier source, not append to it.
    manager.GenerateSource(u"Shapes", u"", 2);
    EXPECT_EQ(WithoutDate(manager.Source()), WithoutDate(first));
}

TEST(CVNExternalInterfaceUnit, WritesTheGlobalClassAsRoutinesAndVariables)
{
    TCVNExternalAPIManager manager(&Reflection());
    manager.RegisterClass(typeid(TShape), true);
    manager.RegisterGlobal(typeid(TGlobals), u"Globals");
    // The indent grows to 4 and a module name is given, so each external declaration carries a
    // "module shapes" clause.
    manager.GenerateSource(u"Shapes", u"shapes", 4);
    const std::string text = WithoutDate(manager.Source());
    EXPECT_NE(text.find("    external TShape module shapes = class(TExternalObject)\n"), std::string::npos) << text;
    // The wider indent moves the line break: the list now wraps after skTriangle, where the unit
    // with indent 2 wraps after skPentagon. Continuation lines stay aligned with the first member.
    EXPECT_NE(text.find("    external TShapeKind = (skRectangle, skRoundedRectangle, skEllipse, skTriangle,\n"
                        "                           skPentagon, skHexagon, skOctagon, skStar) module shapes;\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("TGlobals"), std::string::npos);
    EXPECT_EQ(text.find("Globals = class"), std::string::npos);
    // Members of the global class become free declarations. Variables carry no read or write
    // marks, so Version looks like Counter although it has no setter.
    const char* const tail = R"(    { Routines }

    external procedure Log(const AText: String) module shapes;
    external function Add(A: Integer; B: Integer): Integer module shapes;

    { Variables }

    var
        external Counter: Integer module shapes;
        external Version: String module shapes;

implementation
end.
)";
    // Guards the subtraction below, which is unsigned and would wrap if the text were shorter than
    // the expected ending.
    ASSERT_GE(text.size(), std::strlen(tail));
    EXPECT_EQ(text.substr(text.size() - std::strlen(tail)), tail);
}

TEST(CVNExternalBinding, ConvertsBetweenValuesAndNativeValues)
{
    TShape shape;
    const TNativeClassType* shapeType = Reflection().FindClassType(typeid(TShape));
    TCVNInstance instance;
    instance.Handle = 9;
    instance.Version = 2;
    // Round trips through the native type a member declares.
    const struct {
        TNativeTypeRef Type;
        TCVNValue Value;
    } cases[] = {
        {NativeTypes::Integer(), TCVNValue(int64_t(-7))},
        {NativeTypes::Boolean(), TCVNValue(true)},
        {NativeTypes::WideChar(), TCVNValue(char16_t(0xE9))},
        {NativeTypes::Double(), TCVNValue(0.25)},
        {NativeTypes::UnicodeString(), TCVNValue(String(u"text"))},
        {ShapeKindType(), TCVNValue(int64_t(3))},
        {shapeType->Type(), TCVNValue::ExtInstance(static_cast<intptr_t>(NativeObjectHandle(&shape)))},
        {shapeType->Type(), TCVNValue::ExtInstance(0)},
        {NativeTypes::ClassRef(u"TShapeClass", shapeType), TCVNValue::ExtClass(static_cast<intptr_t>(NativeClassHandle(shapeType)))},
        {NativeTypes::InternalInstance(), TCVNValue(instance)},
        {nullptr, TCVNValue(int64_t(5))},
    };
    for (const auto& item : cases) {
        // The rows have no names, so a failure is identified by the value's type number.
        SCOPED_TRACE(static_cast<int>(item.Value.GetType()));
        TCVNValue back;
        // Both directions are given the same declared type. The row with a null type shows that
        // the value's own kind is enough when a member declares none.
        NativeValueToValue(ValueToNativeValue(item.Value, item.Type.get()), item.Type.get(), back);
        EXPECT_EQ(ValueToFlatValue(back), ValueToFlatValue(item.Value));
    }
    // Starts as 1 so that a conversion that left its output alone would be noticed.
    TCVNValue value(int64_t(1));
    NativeValueToValue(TNativeValue::FromBytes(TBytes(12)), NativeTypes::InternalMethod().get(), value);
    EXPECT_TRUE(value.IsUndefined());
    // A member declared as a variant or a set has no value of the virtual machine.
    value = TCVNValue(int64_t(1));
    NativeValueToValue(TNativeValue::FromString(u"any"), NativeTypes::Variant().get(), value);
    EXPECT_TRUE(value.IsUndefined());
    EXPECT_TRUE(ValueToNativeValue(TCVNValue()).IsEmpty());
    // The native value's own kind decides where the declared type does not: a string stays a String, an empty
    // value is a nil native instance whatever the member declares.
    NativeValueToValue(TNativeValue::FromString(u"x"), NativeTypes::Double().get(), value);
    EXPECT_EQ(ValueToFlatValue(value), ValueToFlatValue(TCVNValue(String(u"x"))));
    NativeValueToValue(TNativeValue(), NativeTypes::Integer().get(), value);
    EXPECT_EQ(ValueToFlatValue(value), ValueToFlatValue(TCVNValue::ExtInstance(0)));
    // Into a declared type: an enumeration takes the value's integer, an instance record requires an Instance.
    EXPECT_EQ(ValueToNativeValue(TCVNValue(String(u"3")), ShapeKindType().get()), TNativeValue::FromInteger(3));
    EXPECT_THROW(ValueToNativeValue(TCVNValue(int64_t(1)), NativeTypes::InternalInstance().get()),
                 ECVNExecutionException);
    // No conversion to floating point happens here: an Integer passed for a Double member stays an
    // integer native value.
    EXPECT_TRUE(ValueToNativeValue(TCVNValue(int64_t(1)), NativeTypes::Double().get()) ==
                TNativeValue::FromInteger(1));
}
