// Named objects and their lists: name rules, comparison, the stream form of objects and nested lists, merging loads
// that keep object identity, the error texts, dependencies, and the shared routines of the object model.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "hlv/common/hlvconfigobj.h"
#include "hlv/common/hlverror.h"
#include "hlv/sql/hlvcatalogobj.h"

namespace hlv {

namespace {

// A configuration root that hands out IDs, keeps its own modified flag and records dropped objects.
class TRoot : public THLVConfigObject {
public:
    String GetTypeName() const override { return u"configuration"; }
    int32_t GetConfigCharacterSet() const override { return 1; }
    bool GetModified() const override { return FModified; }
    void SetModified(bool AValue) override { FModified = AValue; }
    // The counter is raised before it is returned, so the first ID handed out is 101. Tests that
    // check drawn IDs rely on this start value.
    int32_t GetNextID() override { return ++FLastID; }
    // The ID is read during the call and stored by value, so the record stays usable after the
    // dropped object is gone.
    void ObjectRemoved(THLVConfigObject* AObject) override { RemovedIDs.push_back(AObject->ID()); }

    std::vector<int32_t> RemovedIDs;
    int32_t FLastID = 100;

private:
    bool FModified = false;
};

class TModule;

// A list of modules; each module holds a list of entries (a nested list in the stream).
class TEntry : public THLVConfigObject {
public:
    using THLVConfigObject::THLVConfigObject;
    String GetTypeName() const override { return u"entry"; }
};

class TEntries : public THLVConfigObjects {
public:
    using THLVConfigObjects::THLVConfigObjects;
    String GetTypeName() const override { return u"entry"; }

protected:
    // The list obtains its members through this factory when it loads, so the type returned here
    // must match the one whose Save wrote the stream.
    THLVConfigObject* NewObjectInstance() override { return new TEntry(Config()); }
};

class TModule : public THLVConfigObject {
public:
    // The nested list shares the module's configuration and has the module as its parent. An entry
    // therefore reaches its module in two steps: entry, Entries, module.
    explicit TModule(THLVConfigObject* AConfig) : THLVConfigObject(AConfig), Entries(AConfig) { Entries.SetParent(this); }
    String GetTypeName() const override { return u"module"; }
    // The module's own fields go first and the nested list follows directly. Load reads in the
    // same order, so a change to one must be made in the other. ACRCOnly is passed to both parts
    // so that they are written in the same form.
    void Save(THLVMemoryStream& AStream, bool ACRCOnly) override
    {
        THLVConfigObject::Save(AStream, ACRCOnly);
        Entries.Save(AStream, ACRCOnly);
    }
    void Load(THLVMemoryStream& AStream) override
    {
        THLVConfigObject::Load(AStream);
        Entries.Load(AStream);
    }
    // Referencing modules name the modules they use.
    std::vector<THLVConfigObject*> Uses;
    // The reference is stored on the user's side, in Uses, and is turned around here: the using
    // module registers itself as a dependent of AReferenced. There is no early exit, so a module
    // listed twice in Uses would register twice.
    void AddDependentTo(THLVConfigObject* AReferenced) override
    {
        for (THLVConfigObject* used : Uses)
            if (used == AReferenced)
                AReferenced->AddDependency(this);
    }

    TEntries Entries;
};

class TModules : public THLVConfigObjects {
public:
    using THLVConfigObjects::THLVConfigObjects;
    String GetTypeName() const override { return u"module"; }
    int32_t GetMaximumCount() const override { return Maximum; }
    // A plain field rather than a constant, so that a test can lower the limit in the middle of
    // its run and raise it again.
    int32_t Maximum = 1024;

protected:
    THLVConfigObject* NewObjectInstance() override { return new TModule(Config()); }
};

// A module whose dependents are the modules of a list that use it.
class TUsedModule : public TModule {
public:
    using TModule::TModule;
    // The used module does not know its users, so it has the list put the question to its members.
    // List must be set before dependencies are first asked for, since it is dereferenced without a
    // null check.
    void BuildDependencies() override { List->AddDependentTo(this); }
    TModules* List = nullptr;
};

class TNamelessObject : public THLVConfigObject {
public:
    bool GetNameRequired() const override { return false; }
};

// Returns 0 when the routine finishes and the engine's error code when it raises an EHLVException.
// Other exception types pass through to the test. AMessage is written only on an engine error, so
// after a successful call it still holds the earlier text.
int32_t CodeOf(const std::function<void()>& ARoutine, String* AMessage = nullptr)
{
    try {
        ARoutine();
    } catch (const EHLVException& E) {
        if (AMessage != nullptr)
            *AMessage = E.ErrorMsg();
        return E.ErrorCode();
    }
    return 0;
}

// With AID left at 0 the list draws an ID while adding; a nonzero AID, such as 5 or 9 in the
// merging test, is kept. Errors raised by Add pass through to the caller.
TModule* AddModule(TModules& AList, const String& AName, int32_t AID = 0)
{
    auto* module = new TModule(AList.Config());
    module->SetName(AName);
    module->SetID(AID);
    AList.Add(module);
    return module;
}

} // namespace

TEST(HLVConfigObject, NameRules)
{
    TRoot root;
    root.SetName(u"Main");
    TModules list(&root);
    list.SetParent(&root);
    // The pairs sit on the limits: 40 characters pass and 41 fail, unless the object is temporary.
    // Spaces, parentheses, an underscore and # are accepted, while a leading digit, a period, an
    // apostrophe and an empty name are not.
    const struct {
        String Name;
        bool Temporary;
        bool Valid;
    } cases[] = {
        {String(40, u'a'), false, true},   {String(41, u'a'), false, false}, {String(41, u'a'), true, true},
        {u"Order Lines (old)", false, true}, {u"_a#1", false, true},          {u"1abc", false, false},
        {u"a.b", false, false},             {u"a'b", false, false},           {u"", false, false},
    };
    for (const auto& c : cases) {
        TModule module(&root);
        // The module is never added to the list, so its parent is set by hand. The error text
        // needs the chain from module to list to root to name the configuration Main.
        module.SetParent(&list);
        module.SetTemporary(c.Temporary);
        module.SetName(c.Name);
        String message;
        EXPECT_EQ(CodeOf([&] { module.Validate(); }, &message), c.Valid ? 0 : HLV_ERROR_INVALID_IDENTIFIER)
            << StringToUTF8(c.Name);
        if (!c.Valid) {
            EXPECT_NE(message.find(u"Invalid module identifier '" + c.Name + u"' in the configuration Main"),
                      String::npos)
                << StringToUTF8(message);
        }
    }
}

TEST(HLVConfigObject, NamesCompareAndStreamForm)
{
    TRoot root;
    TModules list(&root);
    TModule* a = AddModule(list, u"Alpha");
    // Adding the module may have set the flag, so it is cleared here to make the next check depend
    // on SetName alone.
    root.SetModified(false);
    a->SetName(u"Alpha");
    EXPECT_FALSE(root.GetModified()); // the same text again changes nothing
    a->SetName(u"Beta   ");
    EXPECT_EQ(a->GetName(), u"Beta");
    EXPECT_TRUE(root.GetModified());
    EXPECT_EQ(a->InternalName(), u""); // SetName leaves the internal name alone

    TModule b(&root);
    // Differs from the other name only in case, and the comparisons below must treat the two as
    // equal.
    b.SetName(u"BETA");
    EXPECT_TRUE(a->Compare(b, false));
    EXPECT_FALSE(a->Compare(b, true)); // IDs differ
    // The descriptions differ only in case. That is enough to make Compare fail, while Same does
    // not look at them; it does reject an object of another type, as the entry with the equal name
    // shows.
    b.SetDescription(u"x");
    a->SetDescription(u"X");
    EXPECT_FALSE(a->Compare(b, false));
    EXPECT_TRUE(a->Same(b));
    TEntry entry(&root);
    entry.SetName(u"Beta");
    EXPECT_FALSE(a->Same(entry));

    TNamelessObject nameless;
    THLVMemoryStream crc(1);
    nameless.Save(crc, true);
    EXPECT_EQ(crc.Size(), 1);

    // Both flags are set before saving so that the copy can only have got them from the stream.
    a->SetHidden(true);
    a->SetReadOnly(true);
    THLVMemoryStream stream(1);
    a->Save(stream, false);
    stream.SetPosition(0);
    // PeekID must put the position back, because Load then reads the same object from its start.
    EXPECT_EQ(THLVConfigObject::PeekID(stream), a->ID());
    EXPECT_EQ(stream.GetPosition(), 0);
    TModule copy(&root);
    copy.Load(stream);
    EXPECT_TRUE(copy.Loaded());
    EXPECT_EQ(copy.ID(), a->ID());
    EXPECT_EQ(copy.GetName(), u"Beta");
    // Loading fills in the internal name from the stored object, although SetName had left it
    // empty on the source.
    EXPECT_EQ(copy.InternalName(), u"Beta");
    EXPECT_EQ(copy.Description(), u"X");
    EXPECT_TRUE(copy.Hidden() && copy.ReadOnly());
    EXPECT_EQ(copy.CRC32(), a->CRC32());
    // Changing one flag must change the checksum, which shows that Hidden is part of the data it
    // covers.
    copy.SetHidden(false);
    EXPECT_NE(copy.CRC32(), a->CRC32());
}

TEST(HLVConfigObject, VersionsAndTrimSQL)
{
    TRoot root;
    for (int64_t scaled : {10000, 20000, 20500})
        EXPECT_EQ(CodeOf([&] { root.CheckVersion(Currency(scaled)); }), 0);
    String message;
    // 20500 is the highest value accepted, so 20501 is the smallest step beyond it.
    EXPECT_EQ(CodeOf([&] { root.CheckVersion(Currency(20501)); }, &message), HLV_ERROR_METADATA);
    // The two spaces after "configuration" are intended: the root has no name here, and the empty
    // name stands between them.
    EXPECT_NE(message.find(u"There is an error in the metadata for the configuration  (The object has been updated by "
                           u"a newer version of the engine)"),
              String::npos)
        << StringToUTF8(message);

    // Trailing blanks and CR LF pairs are cut from the end. Blanks in front of a removed line
    // break stay, and a lone LF is not treated as a line break.
    EXPECT_EQ(THLVConfigObject::TrimSQL(u"SELECT 1\r\n\r\n  "), u"SELECT 1");
    EXPECT_EQ(THLVConfigObject::TrimSQL(u"SELECT 1 \r\n"), u"SELECT 1 ");
    EXPECT_EQ(THLVConfigObject::TrimSQL(u"x\n"), u"x\n");
}

TEST(HLVConfigObject, PrivilegesAndBlockSizes)
{
    EXPECT_EQ(GetPrivilegeName(0), u"Select");
    EXPECT_EQ(GetPrivilegeName(11), u"All");
    EXPECT_EQ(GetPrivilegeName(12), u"");
    EXPECT_EQ(GetPrivilegeName(-1), u"");
    EXPECT_EQ(GetPrivilegeNumber(u"execute"), 10);
    EXPECT_EQ(GetPrivilegeNumber(u"Nothing"), -1);
    int32_t set = 0;
    IncludePrivilege(set, 3);
    IncludePrivilege(set, 33); // modulo 32: privilege 1
    EXPECT_TRUE(PrivilegeInSet(set, 3) && PrivilegeInSet(set, 1) && !PrivilegeInSet(set, 2));
    // Privilege 31 occupies the sign bit of the 32-bit set, so the set becomes negative and the
    // membership test must still find the bit.
    IncludePrivilege(set, 31);
    EXPECT_TRUE(PrivilegeInSet(set, 31));
    EXPECT_EQ(DefaultIndexPageSize(0), 4096);
    EXPECT_EQ(DefaultIndexPageSize(1), 8192);
    EXPECT_EQ(MinBlobBlockSize(1), 128);
    EXPECT_EQ(DefaultPublishBlockSize(2), 0);
}

TEST(HLVConfigObjects, AddErrorsAndUniqueNames)
{
    TRoot root;
    TModules list(&root);
    TModule* first = AddModule(list, u"Table1");
    AddModule(list, u"table2");
    EXPECT_EQ(first->ID(), 101); // drawn from the root
    // Table1 and table2 are both taken, since case is ignored, so the first free number is 3.
    EXPECT_EQ(list.GetUniqueName(u"Table"), u"Table3");
    String message;
    EXPECT_EQ(CodeOf([&] { AddModule(list, u"TABLE1"); }, &message), HLV_ERROR_ALREADY_EXISTS);
    // The message names the member already in the list, Table1, and not the spelling that was
    // asked for.
    EXPECT_NE(message.find(u"The module Table1 already exists"), String::npos) << StringToUTF8(message);
    list.Maximum = 2;
    EXPECT_EQ(CodeOf([&] { AddModule(list, u"TABLE1"); }, &message), HLV_ERROR_MAXIMUM); // before the name check
    EXPECT_NE(message.find(u"The maximum number of modules has been reached (2)"), String::npos) << StringToUTF8(message);
    // The list holds exactly two modules, and Validate already refuses a count equal to the
    // maximum.
    EXPECT_EQ(CodeOf([&] { list.Validate(); }), HLV_ERROR_MAXIMUM);
    // The limit is raised again so that the rename checks below fail or pass on the name alone.
    list.Maximum = 1024;
    EXPECT_EQ(CodeOf([&] { list.CheckRename(first, u"Table2"); }), HLV_ERROR_ALREADY_EXISTS);
    // An object does not collide with itself, so keeping its own name is allowed.
    EXPECT_EQ(CodeOf([&] { list.CheckRename(first, u"Table1"); }), 0);
    EXPECT_EQ(CodeOf([&] { list.CheckRename(first, u"a.b"); }), HLV_ERROR_INVALID_IDENTIFIER);
    EXPECT_EQ(CodeOf([&] { list.FindByName(u"nothing", true); }, &message), HLV_ERROR_DOES_NOT_EXIST);
    // The period is not valid in a name and becomes an underscore. Only the first seven characters
    // are compared, because the rest of the generated name is not fixed by this test.
    EXPECT_EQ(list.GetUniqueInternalName(u"my idx.") .substr(0, 7), u"my idx_");

    // Temporary members take local IDs; a selection removes only the later of two references.
    TModules temporary(&root);
    temporary.SetTemporary(true);
    EXPECT_EQ(AddModule(temporary, u"T")->ID(), 1);
    EXPECT_EQ(AddModule(temporary, u"U")->ID(), 2);
    THLVSelectedConfigObjects selection;
    selection.Add(first);
    selection.Add(list.Objects(1));
    selection.Add(first);
    selection.Remove(first);
    ASSERT_EQ(selection.Count(), 2);
    EXPECT_EQ(selection.Objects(0), first);

    list.Remove(first);
    EXPECT_TRUE(first->Removed());
    // The second module moves from position 1 to 0, so removal renumbers the members that follow.
    EXPECT_EQ(list.Objects(0)->Position(), 0);
    delete first; // Remove does not free
}

TEST(HLVConfigObjects, NestedRoundTripAndMergingLoad)
{
    TRoot root;
    TModules list(&root);
    for (const char16_t* name : {u"Sys1", u"Sys2"}) {
        auto* module = new TModule(&root);
        module->SetName(name);
        module->SetSystemObject(true);
        list.Add(module);
    }
    for (const char16_t* name : {u"A", u"B", u"C"}) {
        TModule* module = AddModule(list, name);
        auto* entry = new TEntry(&root);
        entry->SetName(String(u"E_") + name);
        module->Entries.Add(entry);
    }
    THLVMemoryStream stream(1);
    list.Save(stream, false);
    stream.SetPosition(0);
    // The stream starts with the member count: five modules are in the list, but only the three
    // ordinary ones are counted.
    EXPECT_EQ(stream.ReadInteger(), 3); // system members are not stored
    stream.SetPosition(0);
    TModules copy(&root);
    copy.Load(stream);
    ASSERT_EQ(copy.Count(), 3);
    EXPECT_TRUE(copy.Compare(*copy.Objects(0)->Parent(), true));
    EXPECT_EQ(static_cast<TModule*>(copy.Objects(2))->Entries.Objects(0)->GetName(), u"E_C");
    EXPECT_EQ(static_cast<TModule*>(copy.Objects(2))->Entries.Objects(0)->Parent()->Parent(), copy.Objects(2));

    // Merge stored IDs 7, 5 into [system, 5, 9]: the object with ID 5 is kept, 7 is new, 9 is dropped.
    TModules target(&root);
    auto* system = new TModule(&root);
    system->SetName(u"Sys");
    system->SetSystemObject(true);
    target.Add(system);
    TModule* five = AddModule(target, u"Five", 5);
    AddModule(target, u"Nine", 9);
    TModules source(&root);
    AddModule(source, u"Seven", 7);
    AddModule(source, u"Five", 5);
    THLVMemoryStream merge(1);
    source.Save(merge, false);
    merge.SetPosition(0);
    target.Load(merge);
    // The result is system, 7, 5: the system member stays in front although it was not stored, and
    // the others take the order of the stream rather than their old one.
    ASSERT_EQ(target.Count(), 3);
    EXPECT_EQ(target.Objects(0), system);
    EXPECT_EQ(target.Objects(1)->ID(), 7);
    // This compares pointers, so an equal but newly created object with ID 5 would fail.
    EXPECT_EQ(target.Objects(2), five);
    EXPECT_EQ(root.RemovedIDs, std::vector<int32_t>{9});
    for (int32_t i = 0; i < target.Count(); ++i)
        EXPECT_EQ(target.Objects(i)->Position(), i);

    // Every cut of a stored list loads or raises an engine error; none crashes or leaks.
    const auto size = static_cast<int32_t>(stream.Size());
    // The cuts run from 0 to one byte less than the whole, so each part is incomplete and must
    // give the metadata error, including those that end inside a nested list.
    for (int32_t cut = 0; cut < size; ++cut) {
        THLVMemoryStream part(1);
        // Each copy moves the source position, so it is set back before the next one.
        stream.SetPosition(0);
        if (cut > 0)
            stream.CopyToStream(part, cut);
        part.SetPosition(0);
        TModules loaded(&root);
        EXPECT_EQ(CodeOf([&] { loaded.Load(part); }), HLV_ERROR_METADATA) << cut;
    }
}

TEST(HLVConfigObjects, DependenciesAndErrors)
{
    TRoot root;
    TModules list(&root);
    auto* used = new TUsedModule(&root);
    used->SetName(u"Base");
    used->List = &list;
    list.Add(used);
    TModule* user = AddModule(list, u"User");
    EXPECT_EQ(CodeOf([&] { used->CheckDependencies(u"dropped"); }), 0);
    user->Uses.push_back(used);
    // The first check has already built the dependents. Without the reset the reference added
    // afterwards would not be seen.
    used->Reset();
    String message;
    EXPECT_EQ(CodeOf([&] { used->CheckDependencies(u"dropped"); }, &message), HLV_ERROR_REFERENCED);
    EXPECT_NE(message.find(u"The module Base cannot be dropped because it is still referenced by the module User"),
              String::npos)
        << StringToUTF8(message);
    EXPECT_TRUE(used->DependencyExists(user, false));
    // User refers to Base but not the other way round, so the pair is not mutual.
    EXPECT_FALSE(used->HasMutualDependencies());
    used->SetSystemObject(true);
    EXPECT_EQ(CodeOf([&] { used->CheckSystemObject(); }, &message), HLV_ERROR_SYSTEM_OBJECT);
    EXPECT_NE(message.find(u"cannot be performed on the system module Base or any privileges"), String::npos);
}

TEST(HLVConfigObjects, DependencyOrder)
{
    // Uses -> Base: the user is ranked before the module it refers to; two modules using each other are ranked in
    // the first pass in list order, the referenced module only in the second.
    TRoot root;
    TModules list(&root);
    // Each member is a TUsedModule so that it can find its own dependents; the calls below fix the
    // list order as Base, User, P, Q.
    auto makeUsed = [&](const String& AName) {
        auto* module = new TUsedModule(&root);
        module->SetName(AName);
        module->List = &list;
        list.Add(module);
        return module;
    };
    TUsedModule* base = makeUsed(u"Base");
    TUsedModule* user = makeUsed(u"User");
    TUsedModule* p = makeUsed(u"P");
    TUsedModule* q = makeUsed(u"Q");
    user->Uses.push_back(base);
    p->Uses.push_back(q);
    q->Uses.push_back(p);
    THLVSelectedConfigObjects selection;
    for (THLVConfigObject* member : {static_cast<THLVConfigObject*>(base), static_cast<THLVConfigObject*>(user),
                                     static_cast<THLVConfigObject*>(p), static_cast<THLVConfigObject*>(q)})
        selection.Add(member);
    // In the first pass Base waits because User refers to it, User gets 1, and P and Q get 2 and
    // 3. The second pass gives Base 4.
    selection.SetDependencyOrder();
    EXPECT_EQ(user->DependencyOrder(), 1);
    EXPECT_EQ(p->DependencyOrder(), 2); // the mutual pair does not wait for each other
    EXPECT_EQ(q->DependencyOrder(), 3);
    EXPECT_EQ(base->DependencyOrder(), 4); // held back in the first pass by its dependent
    EXPECT_TRUE(p->HasMutualDependencies());
    selection.SortByDependencyOrder();
    EXPECT_EQ(selection.Objects(0), user);
    selection.SortByName();
    EXPECT_EQ(selection.Objects(0), base);
    selection.Add(base);
    // Base is now in the selection twice. Sorting by ID puts both references side by side before
    // the duplicates are removed, and five entries become four.
    selection.SortByID();
    selection.RemoveDuplicates();
    EXPECT_EQ(selection.Count(), 4);
}

} // namespace hlv
