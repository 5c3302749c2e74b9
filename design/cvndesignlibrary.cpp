// The component palette: categories and components, their INI sections, and the units they add.
#include "design/cvndesignlibrary.h"

#include <algorithm>

#include "design/cvnpaletteicon.h"
#include "foundation/cvnexception.h"
#include "foundation/cvnos.h"
#include "language/app/cvnappfile.h"
#include "language/app/cvnapplication.h"
#include "platform/inifile.h"

namespace {

// The position of the first item whose name matches under SameText, so "TButton" and "tbutton"
// count as one name; -1 when none does. Categories and components are both looked up through it,
// and -1 is the value that the callers below test for.
template <class T> int32_t IndexByName(const std::vector<std::unique_ptr<T>>& AList, std::u16string_view AName)
{
    for (size_t i = 0; i < AList.size(); ++i)
        if (SameText(AList[i]->Name(), AName))
            return static_cast<int32_t>(i);
    return -1;
}

// Moves one item so that it ends at index ATo while the others keep their order: in A, B, C, D,
// moving 0 to 2 gives B, C, A, D. A negative AFrom, the answer for an unknown name, changes
// nothing.
template <class T> void MoveTo(std::vector<std::unique_ptr<T>>& AList, int32_t AFrom, int32_t ATo)
{
    if (AFrom < 0 || AList.empty())
        return;
    // The upper bound is the last index, which is also the size of the list once the item is taken
    // out, so the insert below can at most append. A target of 9 in a list of four becomes 3.
    ATo = std::clamp<int32_t>(ATo, 0, static_cast<int32_t>(AList.size()) - 1);
    // The item is moved out before its slot is erased; erasing a slot that still owned it would
    // destroy the object and break pointers handed out earlier.
    std::unique_ptr<T> item = std::move(AList[static_cast<size_t>(AFrom)]);
    AList.erase(AList.begin() + AFrom);
    AList.insert(AList.begin() + ATo, std::move(item));
}

bool StartsWithText(std::u16string_view AText, std::u16string_view APrefix)
{
    return AText.size() >= APrefix.size() && SameText(AText.substr(0, APrefix.size()), APrefix);
}

} // namespace

// ---- TCVNDesignComponent --------------------------------------------------------------------------------------------

TCVNDesignComponent::TCVNDesignComponent(TCVNDesignCategory* ACategory, std::u16string_view AName,
                                         std::u16string_view AIcon, std::u16string_view AUnitFileName)
    : FDesignCategory(ACategory), FName(AName), FIcon(AIcon), FIconImage(LoadComponentIconImage(AIcon)),
      FUnitFileName(AUnitFileName)
{
}

String TCVNDesignComponent::SectionName() const
{
    // The category is stored as a key and takes no part in the section name, so a component keeps
    // its section when it is registered under another category.
    return FDesignCategory->DesignLibrary()->SectionName() + FName;
}

void TCVNDesignComponent::Save(TIniFile& AIniFile) const
{
    const String section = SectionName();
    AIniFile.WriteString(section, u"Category", FDesignCategory->Name());
    AIniFile.WriteString(section, u"Icon", FIcon);
    AIniFile.WriteString(section, u"Unit", FUnitFileName);
}

void TCVNDesignComponent::Remove(TIniFile& AIniFile) const
{
    AIniFile.EraseSection(SectionName());
}

// ---- TCVNDesignCategory ---------------------------------------------------------------------------------------------

TCVNDesignCategory::TCVNDesignCategory(TCVNDesignLibrary* ALibrary, std::u16string_view AName)
    : FDesignLibrary(ALibrary), FName(AName)
{
}

int32_t TCVNDesignCategory::GetComponentIndex(std::u16string_view AName) const
{
    return IndexByName(FComponents, AName);
}

void TCVNDesignCategory::SetComponentIndex(std::u16string_view AName, int32_t AIndex)
{
    MoveTo(FComponents, GetComponentIndex(AName), AIndex);
}

TCVNDesignComponent* TCVNDesignCategory::FindComponent(std::u16string_view AName) const
{
    const int32_t index = GetComponentIndex(AName);
    return index < 0 ? nullptr : GetComponent(index);
}

TCVNDesignComponent* TCVNDesignCategory::RegisterComponent(std::u16string_view AName, std::u16string_view AIcon,
                                                           std::u16string_view AUnitFileName)
{
    // The new component is built before the list is touched, so the old one stays if the
    // construction throws. Replacing destroys the old component, and pointers to it from an
    // earlier lookup are then invalid.
    auto component = std::make_unique<TCVNDesignComponent>(this, AName, AIcon, AUnitFileName);
    // Taken now because the unique_ptr is null after either move below.
    TCVNDesignComponent* result = component.get();
    const int32_t index = GetComponentIndex(AName);
    if (index >= 0)
        FComponents[static_cast<size_t>(index)] = std::move(component);
    else
        FComponents.push_back(std::move(component));
    return result;
}

void TCVNDesignCategory::UnregisterComponent(std::u16string_view AName)
{
    const int32_t index = GetComponentIndex(AName);
    if (index >= 0)
        FComponents.erase(FComponents.begin() + index);
}

void TCVNDesignCategory::Save(TIniFile& AIniFile) const
{
    for (const auto& component : FComponents)
        component->Save(AIniFile);
}

void TCVNDesignCategory::Remove(TIniFile& AIniFile) const
{
    for (const auto& component : FComponents)
        component->Remove(AIniFile);
}

void TCVNDesignCategory::AddUnits(TCVNApplication& AApplication) const
{
    const String extension = GetFileTypeExtension(aftUnit);
    for (const auto& component : FComponents) {
        const String name = ExtractFileNameNoExt(component->UnitFileName(), extension);
        const String path = ExtractFileDir(component->UnitFileName());
        // Several components may name the same unit file, so each one is looked up before it is
        // added. A component without a unit file name is passed over.
        if (!name.empty() && AApplication.FindUnit(name, path) == nullptr)
            AApplication.AddUnit(name, path, false);
    }
}

// ---- TCVNDesignLibrary ----------------------------------------------------------------------------------------------

TCVNDesignLibrary::TCVNDesignLibrary(std::u16string_view AName, std::u16string_view ASectionName)
    : FName(AName), FSectionName(ASectionName)
{
}

int32_t TCVNDesignLibrary::GetCategoryIndex(std::u16string_view AName) const
{
    return IndexByName(FCategories, AName);
}

void TCVNDesignLibrary::SetCategoryIndex(std::u16string_view AName, int32_t AIndex)
{
    MoveTo(FCategories, GetCategoryIndex(AName), AIndex);
}

TStringArray TCVNDesignLibrary::GetCategoryNames() const
{
    TStringArray names;
    for (const auto& category : FCategories)
        names.push_back(category->Name());
    return names;
}

TCVNDesignCategory* TCVNDesignLibrary::FindCategory(std::u16string_view AName) const
{
    const int32_t index = GetCategoryIndex(AName);
    return index < 0 ? nullptr : GetCategory(index);
}

TCVNDesignCategory* TCVNDesignLibrary::AddCategory(std::u16string_view AName)
{
    // A match in any case returns the existing category, which keeps the spelling it was first
    // given.
    if (TCVNDesignCategory* found = FindCategory(AName))
        return found;
    FCategories.push_back(std::make_unique<TCVNDesignCategory>(this, AName));
    return FCategories.back().get();
}

bool TCVNDesignLibrary::RemoveCategory(std::u16string_view AName)
{
    const int32_t index = GetCategoryIndex(AName);
    if (index < 0)
        return false;
    // Destroys the category together with the components it owns, so pointers to any of them end
    // here.
    FCategories.erase(FCategories.begin() + index);
    return true;
}

TCVNDesignComponent* TCVNDesignLibrary::FindComponent(std::u16string_view AName) const
{
    // Categories are searched in palette order, so the earlier category wins when two hold a
    // component of that name.
    for (const auto& category : FCategories)
        if (TCVNDesignComponent* found = category->FindComponent(AName))
            return found;
    return nullptr;
}

TCVNDesignComponent* TCVNDesignLibrary::RegisterComponent(std::u16string_view ACategory, std::u16string_view AName,
                                                          std::u16string_view AIcon, std::u16string_view AUnitFileName)
{
    return AddCategory(ACategory)->RegisterComponent(AName, AIcon, AUnitFileName);
}

void TCVNDesignLibrary::UnregisterComponent(std::u16string_view ACategory, std::u16string_view AName,
                                            bool ARemoveEmptyCategory)
{
    TCVNDesignCategory* category = FindCategory(ACategory);
    if (category == nullptr)
        return;
    category->UnregisterComponent(AName);
    // The test looks only at what is left, so an already empty category goes too, even if the
    // named component was never in it. The category pointer is dead after RemoveCategory.
    if (ARemoveEmptyCategory && category->ComponentCount() == 0)
        RemoveCategory(ACategory);
}

void TCVNDesignLibrary::Load(TIniFile& AIniFile)
{
    // Nothing is cleared first: the sections are added to what is already registered, and a
    // component known in the same category is replaced in its place.
    for (const String& section : AIniFile.ReadSections()) {
        if (!StartsWithText(section, FSectionName))
            continue;
        // Cut by length, so the name keeps the file's spelling: with the prefix "Palette." the
        // section "palette.TButton" gives "TButton".
        const String name = section.substr(FSectionName.size());
        // The guard is inside the loop, so one component that fails is reported and the sections
        // after it still load.
        try {
            RegisterComponent(AIniFile.ReadString(section, u"Category", u"Unknown"), name,
                              AIniFile.ReadString(section, u"Icon", u""), AIniFile.ReadString(section, u"Unit", u""));
        } catch (const std::exception& e) {
            if (FOnMessage)
                FOnMessage(u"Unexpected error while registering component " + name + u":\r\n\r\n" +
                           ExceptionMessage(e));
        }
    }
}

void TCVNDesignLibrary::Save(TIniFile& AIniFile) const
{
    // Without this, sections of components unregistered since the last save would stay in the file
    // and come back at the next Load.
    Remove(AIniFile);
    for (const auto& category : FCategories)
        category->Save(AIniFile);
    AIniFile.UpdateFile();
}

void TCVNDesignLibrary::Remove(TIniFile& AIniFile) const
{
    for (const String& section : AIniFile.ReadSections())
        if (StartsWithText(section, FSectionName))
            AIniFile.EraseSection(section);
}

void TCVNDesignLibrary::AddUnit(std::u16string_view AUnitName)
{
    if (FApplication == nullptr)
        return;
    // The unit is looked up by its bare name in any folder, whereas AddUnits of a category
    // compares the folder as well.
    const String name = ExtractFileNameNoExt(AUnitName, GetFileTypeExtension(aftUnit));
    if (FApplication->FindUnit(name) == nullptr)
        FApplication->AddUnit(name, u"", false);
}

void TCVNDesignLibrary::AddUnits()
{
    if (FApplication == nullptr)
        return;
    for (const auto& category : FCategories)
        category->AddUnits(*FApplication);
}
