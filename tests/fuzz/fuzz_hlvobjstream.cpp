// Fuzz target: the object stream loader. Any bytes, read as the stream of a list of named objects that each hold a
// nested list, either load (into an empty list and merged into a loaded one) or end with the engine's metadata error
// (100); a loaded list saves and loads again to an equal list.
#include <cstddef>
#include <cstdint>

#include "hlv/common/hlvcommon.h"
#include "hlv/common/hlvstream.h"
#include "hlv/sql/hlvcatalogobj.h"

using namespace hlv;

namespace {

class TLeaf : public THLVConfigObject {
public:
    using THLVConfigObject::THLVConfigObject;
    String GetTypeName() const override { return u"entry"; }
};

class TLeaves : public THLVConfigObjects {
public:
    using THLVConfigObjects::THLVConfigObjects;
    String GetTypeName() const override { return u"entry"; }

protected:
    THLVConfigObject* NewObjectInstance() override { return new TLeaf(Config()); }
};

class TNode : public THLVConfigObject {
public:
    TNode() { Leaves.SetParent(this); }
    String GetTypeName() const override { return u"module"; }
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override
    {
        THLVConfigObject::Save(AStream, ACRCOnly);
        Leaves.Save(AStream, ACRCOnly);
    }
    void Load(THLVMemoryStream& AStream) override
    {
        THLVConfigObject::Load(AStream);
        Leaves.Load(AStream);
    }
    bool Compare(const THLVConfigObject& AOther, bool ACompareID) const override
    {
        const auto* other = dynamic_cast<const TNode*>(&AOther);
        return other != nullptr && THLVConfigObject::Compare(AOther, ACompareID) &&
               Leaves.Compare(other->Leaves, ACompareID);
    }
    TLeaves Leaves;
};

class TNodes : public THLVConfigObjects {
public:
    String GetTypeName() const override { return u"module"; }

protected:
    THLVConfigObject* NewObjectInstance() override { return new TNode(); }
};

bool LoadInto(TNodes& AList, const uint8_t* AData, size_t ASize)
{
    THLVMemoryStream stream(1);
    stream.Write(AData, static_cast<int64_t>(ASize));
    stream.SetPosition(0);
    try {
        AList.Load(stream);
        return true;
    } catch (const EHLVException& E) {
        if (E.ErrorCode() != 100)
            __builtin_trap();
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize > 1 << 16)
        return 0;
    TNodes list;
    if (!LoadInto(list, AData, ASize))
        return 0;
    LoadInto(list, AData, ASize); // a merging load of the same stream
    THLVMemoryStream saved(1);
    list.Save(saved, false);
    saved.SetPosition(0);
    TNodes again;
    again.Load(saved);
    if (!again.Compare(list, true))
        __builtin_trap();
    return 0;
}
