// The reflection registry: class descriptions, member enumeration, argument checks and native value readers.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

#include "platform/reflection.h"

namespace {

// The tests register small classes with a TNativeReflection, attach properties and methods to the
// class descriptions and look objects up by their dynamic type. TDog descends from TAnimal, while
// TStray stays unregistered to show what a lookup gives then. Further tests convert TNativeValue
// between kinds, and follow handles from the first request for an object until its destruction, on
// one thread and on several.
class TAnimal : public TNativeObject {};
class TDog : public TAnimal {};
class TStray : public TNativeObject {};

} // namespace

TEST(PlatformReflection, DescribesClassesWithTheirAncestors)
{
    TNativeReflection reflection;
    // A parent must be defined before its descendants. The failed call leaves nothing registered,
    // as the same definition succeeds below.
    EXPECT_THROW(reflection.DefineClass<TDog>(u"TDog", &typeid(TAnimal)), EReflectionError);
    TNativeClassType& animal = reflection.DefineClass<TAnimal>(u"TAnimal", nullptr);
    TNativeClassType& dog = reflection.DefineClass<TDog>(u"TDog", &typeid(TAnimal));
    // Defining a class again returns the existing description, and its parent stays TAnimal
    // although nullptr is passed here.
    EXPECT_EQ(&reflection.DefineClass<TDog>(u"Other", nullptr), &dog);
    EXPECT_EQ(dog.Parent(), &animal);
    EXPECT_TRUE(dog.InheritsFrom(&animal));
    EXPECT_FALSE(animal.InheritsFrom(&dog));

    TNativeProperty legs;
    legs.Name = u"Legs";
    legs.Type = NativeTypes::Integer();
    legs.Getter = [](const TNativeReceiver&) { return TNativeValue::FromInteger(4); };
    animal.AddProperty(legs);
    TNativeProperty name;
    name.Name = u"Name";
    dog.AddProperty(name);
    // With true only the class's own properties are listed; with false the inherited ones follow
    // after its own.
    EXPECT_EQ(dog.GetProperties(true).size(), 1u);
    ASSERT_EQ(dog.GetProperties(false).size(), 2u);
    EXPECT_EQ(dog.GetProperties(false)[1]->Name, u"Legs");
    // Name was added without a setter, which makes it read-only, and SetValue throws instead of
    // ignoring the call.
    EXPECT_FALSE(dog.GetProperties(false)[0]->Writable());
    EXPECT_THROW(dog.GetProperties(false)[0]->SetValue({}, TNativeValue::FromString(u"x")), EReflectionError);

    TDog rex;
    TAnimal cat;
    TStray stray;
    EXPECT_EQ(reflection.ClassTypeOf(&rex), &dog);
    // The object's dynamic type decides, not the static type of the pointer.
    EXPECT_EQ(reflection.ClassTypeOf(static_cast<TNativeObject*>(&cat)), &animal);
    EXPECT_EQ(reflection.ClassTypeOf(&stray), nullptr);
    EXPECT_EQ(reflection.ClassTypeOf(nullptr), nullptr);
    // A descendant counts as an instance of its ancestor, but not the other way round, and null is
    // an instance of nothing.
    EXPECT_TRUE(animal.IsInstance(&rex));
    EXPECT_FALSE(dog.IsInstance(&cat));
    EXPECT_FALSE(dog.IsInstance(nullptr));

    TNativeMethod bark;
    bark.Name = u"Bark";
    bark.Parameters = {{u"ATimes", NativeTypes::Integer(), npfNone}};
    // The invoker reads the first argument without looking at the count. It relies on Invoke,
    // which compares the arguments with Parameters and throws before calling it, as the empty list
    // below shows.
    bark.Invoker = [](const TNativeReceiver&, std::span<TNativeValue> AArguments) {
        return TNativeValue::FromString(String(static_cast<size_t>(AArguments[0].AsInteger()), u'w'));
    };
    const TNativeMethod& added = dog.AddMethod(bark);
    TNativeValue arguments[] = {TNativeValue::FromInteger(3)};
    EXPECT_EQ(added.Invoke({&rex, nullptr}, arguments).AsString(), u"www");
    EXPECT_THROW(added.Invoke({&rex, nullptr}, {}), EReflectionError);
}

TEST(PlatformReflection, NativeValuesReadAsTheirKinds)
{
    // The fraction is cut off, not rounded. Doubles outside the Int64 range and NaN have no
    // integer to give and throw.
    EXPECT_EQ(TNativeValue::FromFloat(2.9).AsInteger(), 2);
    EXPECT_THROW(TNativeValue::FromFloat(1e300).AsInteger(), EReflectionError);
    EXPECT_THROW(TNativeValue::FromFloat(std::nan("")).AsInteger(), EReflectionError);
    EXPECT_EQ(TNativeValue::FromBoolean(true).AsInteger(), 1);
    // A string of one character reads as its character code; a longer one is refused.
    EXPECT_EQ(TNativeValue::FromString(u"A").AsInteger(), 65);
    EXPECT_THROW(TNativeValue::FromString(u"AB").AsInteger(), EReflectionError);
    EXPECT_DOUBLE_EQ(TNativeValue::FromInteger(-3).AsFloat(), -3.0);
    // Numbers are not formatted into text on the way: the caller must ask for the kind that is
    // stored.
    EXPECT_THROW(TNativeValue::FromInteger(1).AsString(), EReflectionError);
    // An empty value stands for the null object, whereas a number is never taken for one.
    EXPECT_EQ(TNativeValue().AsObject(), nullptr);
    EXPECT_THROW(TNativeValue::FromInteger(1).AsObject(), EReflectionError);
    EXPECT_TRUE(TNativeValue().IsEmpty());
    EXPECT_EQ(TNativeValue::FromBytes({1, 2}).AsBytes(), (TBytes {1, 2}));
    EXPECT_TRUE(NativeTypes::Boolean()->IsBoolean);
    EXPECT_EQ(NativeTypes::InternalMethod()->RecordSize, 12u);
}

TEST(PlatformReflection, LiveObjectHandlesTurnStaleWhenTheirObjectGoes)
{
    // Held by a pointer so that the test can choose the moment of destruction.
    auto dog = std::make_unique<TDog>();
    const TNativeHandle handle = NativeObjectHandle(dog.get());
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(NativeObjectHandle(dog.get()), handle); // one handle per object
    EXPECT_EQ(NativeObjectOf(handle), dog.get());
    // Handle 0 is reserved for null in both directions.
    EXPECT_EQ(NativeObjectHandle(nullptr), 0u);
    EXPECT_EQ(NativeObjectOf(0), nullptr);
    // Another object has a handle of its own.
    TDog other;
    EXPECT_NE(NativeObjectHandle(&other), handle);
    dog.reset();
    // Destroying the object is enough to make its handle stale; nobody has to withdraw it first.
    EXPECT_EQ(NativeObjectOf(handle), nullptr);
    // Withdrawing by a handle noted earlier: harmless once the object is gone, and a live object lives on under a
    // new handle.
    CVNWithdrawHandle(handle);
    const TNativeHandle otherHandle = NativeObjectHandle(&other);
    CVNWithdrawHandle(otherHandle);
    EXPECT_EQ(NativeObjectOf(otherHandle), nullptr);
    EXPECT_NE(NativeObjectHandle(&other), otherHandle);
    // The slot serves the next object under a new generation: the old handle stays stale.
    TStray next;
    const TNativeHandle reused = NativeObjectHandle(&next);
    EXPECT_NE(reused, handle);
    EXPECT_EQ(NativeObjectOf(handle), nullptr);
    EXPECT_EQ(NativeObjectOf(reused), &next);
    // Forged and out-of-range handles resolve to nothing; object and class handles never stand for each other.
    EXPECT_EQ(NativeObjectOf(reused + (uint64_t{1} << 32)), nullptr);
    EXPECT_EQ(NativeObjectOf(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(NativeClassOf(reused), nullptr);
    TNativeHandle classHandle = 0;
    {
        TNativeReflection reflection;
        const TNativeClassType& type = reflection.DefineClass<TDog>(u"TDog", nullptr);
        classHandle = NativeClassHandle(&type);
        // The handle is valid while its registry lives. The end of this block destroys the
        // registry, after which the handle must resolve to nothing.
        EXPECT_EQ(NativeClassOf(classHandle), &type);
        EXPECT_EQ(NativeObjectOf(classHandle), nullptr);
    }
    EXPECT_EQ(NativeClassOf(classHandle), nullptr);
}

TEST(PlatformReflection, LiveObjectHandlesAcrossThreads)
{
    // Objects made, handed out, resolved and destroyed on several threads at once.
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong] {
            // Four threads with 2000 rounds each make 8000 short-lived objects, so slots are given
            // back and taken again while other threads resolve handles.
            for (int i = 0; i < 2000; ++i) {
                auto object = std::make_unique<TAnimal>();
                const TNativeHandle handle = NativeObjectHandle(object.get());
                if (NativeObjectOf(handle) != object.get())
                    ++wrong;
                object.reset();
                // Another thread may already have taken the freed slot for its own object. The old
                // handle must still give null, not that object.
                if (NativeObjectOf(handle) != nullptr)
                    ++wrong;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Checked only after all threads are joined, when no one can change the counter any more.
    EXPECT_EQ(wrong.load(), 0);
}
