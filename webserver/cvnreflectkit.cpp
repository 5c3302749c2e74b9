// Shared parts of the member tables: the enumerations the classes share and the objects programs make.
#include "webserver/cvnreflectkit.h"

#include <mutex>
#include <unordered_set>

#include "foundation/cvncrypto.h"
#include "foundation/cvnstream.h"

namespace cvnreflect {

namespace {

// Keeps a process-wide, mutex-guarded set of the objects that programs created, and supplies the
// enumeration types and argument checks that the member tables share. Made enters an object into
// the set and wraps it as a value; FreeMade deletes an object only if it can first take it out of
// that set.
struct TMadeObjects {
    std::mutex Lock;
    std::unordered_set<TNativeObject*> Objects;
};

// Never destroyed: objects may be freed while the process ends.
TMadeObjects& MadeObjects()
{
    static auto* made = new TMadeObjects;
    return *made;
}

} // namespace

TNativeValue Made(TNativeObject* AObject)
{
    TMadeObjects& made = MadeObjects();
    std::lock_guard lock(made.Lock);
    made.Objects.insert(AObject);
    return TNativeValue::FromObject(AObject);
}

void FreeMade(TNativeObject* AObject)
{
    {
        TMadeObjects& made = MadeObjects();
        std::lock_guard lock(made.Lock);
        // The erase is both test and claim: of two threads freeing the same object, one gets 1 and
        // goes on, the other gets 0 and raises. A null or lent object is refused the same way.
        if (made.Objects.erase(AObject) == 0)
            throw EReflectionError(u"Cannot free an object that the program did not create");
    }
    // Deleted after the lock is released, because a destructor that frees another made object
    // would otherwise block on the same non-recursive mutex.
    delete AObject;
}

int64_t Ordinal(const TNativeValue& AValue, int64_t ACount)
{
    const int64_t value = AValue.AsInteger();
    // With ACount 3, the values 0 to 2 pass, while -1 and 3 raise.
    if (value < 0 || value >= ACount)
        throw EReflectionError(u"Invalid enumeration value");
    return value;
}

TNativeTypeRef HashTypeRef()
{
    // Built once on first use, which C++ makes thread-safe, so later calls share one description.
    static const TNativeTypeRef type =
        NativeTypes::Enumeration(u"TCVNHashType", {u"htMD5", u"htSHA1", u"htSHA256", u"htSHA512"});
    return type;
}

TNativeTypeRef EncryptionTypeRef()
{
    static const TNativeTypeRef type =
        NativeTypes::Enumeration(u"TCVNEncryptionType", {u"etAES128", u"etAES192", u"etAES256"});
    return type;
}

TNativeTypeRef CompressionFormatRef()
{
    static const TNativeTypeRef type = NativeTypes::Enumeration(u"TCVNCompressionFormat", {u"cfZlib", u"cfGZip"});
    return type;
}

TNativeTypeRef StreamOriginRef()
{
    static const TNativeTypeRef type =
        NativeTypes::Enumeration(u"TCVNStreamOrigin", {u"orBeginning", u"orCurrent", u"orEnd"});
    return type;
}

TNativeTypeRef ClassTypeRef(TNativeReflection& AReflection, const std::type_info& AClass)
{
    const TNativeClassType* type = AReflection.FindClassType(AClass);
    if (!type)
        throw EReflectionError(u"Internal error retrieving type name");
    return type->Type();
}

} // namespace cvnreflect
