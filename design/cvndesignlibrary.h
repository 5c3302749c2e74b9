// The component palette of a design environment: named categories of components, each naming its class, its icon
// file and the unit file that declares it, kept as INI sections named by the library's prefix and the component's
// name. It also adds the units of its components when the design application is rebuilt.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/cvnstring.h"

class TGPBitmap;
class TIniFile;
class TCVNApplication;
class TCVNDesignCategory;
class TCVNDesignLibrary;

class TCVNDesignComponent {
public:
    TCVNDesignComponent(TCVNDesignCategory* ACategory, std::u16string_view AName, std::u16string_view AIcon,
                        std::u16string_view AUnitFileName);

    TCVNDesignCategory* DesignCategory() const { return FDesignCategory; }
    const String& Name() const { return FName; }
    const String& Icon() const { return FIcon; }
    const String& UnitFileName() const { return FUnitFileName; }
    // The icon decoded when the component was made (the default icon when the file is missing or unreadable).
    const std::shared_ptr<TGPBitmap>& IconImage() const { return FIconImage; }
    // The section of the component: the library's prefix and the component's name.
    String SectionName() const;
    // "Category", "Icon" and "Unit" into the component's section.
    void Save(TIniFile& AIniFile) const;
    // Erases the component's section.
    void Remove(TIniFile& AIniFile) const;

private:
    TCVNDesignCategory* FDesignCategory;
    String FName;
    String FIcon;
    std::shared_ptr<TGPBitmap> FIconImage;
    String FUnitFileName;
};

class TCVNDesignCategory {
public:
    TCVNDesignCategory(TCVNDesignLibrary* ALibrary, std::u16string_view AName);

    TCVNDesignLibrary* DesignLibrary() const { return FDesignLibrary; }
    const String& Name() const { return FName; }
    int32_t State() const { return FState; }
    void SetState(int32_t AValue) { FState = AValue; }
    int32_t ComponentCount() const { return static_cast<int32_t>(FComponents.size()); }
    TCVNDesignComponent* GetComponent(int32_t AIndex) const { return FComponents.at(static_cast<size_t>(AIndex)).get(); }
    int32_t GetComponentIndex(std::u16string_view AName) const;
    void SetComponentIndex(std::u16string_view AName, int32_t AIndex);
    TCVNDesignComponent* FindComponent(std::u16string_view AName) const;
    // A component of a name already present replaces it in its place; a new one is appended.
    TCVNDesignComponent* RegisterComponent(std::u16string_view AName, std::u16string_view AIcon,
                                           std::u16string_view AUnitFileName);
    void UnregisterComponent(std::u16string_view AName);
    void Save(TIniFile& AIniFile) const;
    void Remove(TIniFile& AIniFile) const;
    // The units of the components not yet in the application, by name and folder, without designer instances.
    void AddUnits(TCVNApplication& AApplication) const;

private:
    TCVNDesignLibrary* FDesignLibrary;
    String FName;
    int32_t FState = 0;
    std::vector<std::unique_ptr<TCVNDesignComponent>> FComponents;
};

class TCVNDesignLibrary {
public:
    TCVNDesignLibrary(std::u16string_view AName, std::u16string_view ASectionName);

    const String& Name() const { return FName; }
    const String& SectionName() const { return FSectionName; }
    const String& Filter() const { return FFilter; }
    void SetFilter(std::u16string_view AValue) { FFilter = String(AValue); }
    // The design application the units go to.
    void SetApplication(TCVNApplication* AApplication) { FApplication = AApplication; }
    // Where Load reports a component that cannot be registered (the host's message box; nothing when unset).
    void SetOnMessage(std::function<void(const String&)> AValue) { FOnMessage = std::move(AValue); }

    int32_t CategoryCount() const { return static_cast<int32_t>(FCategories.size()); }
    TCVNDesignCategory* GetCategory(int32_t AIndex) const { return FCategories.at(static_cast<size_t>(AIndex)).get(); }
    int32_t GetCategoryIndex(std::u16string_view AName) const;
    void SetCategoryIndex(std::u16string_view AName, int32_t AIndex);
    TStringArray GetCategoryNames() const;
    TCVNDesignCategory* FindCategory(std::u16string_view AName) const;
    TCVNDesignCategory* AddCategory(std::u16string_view AName);
    bool RemoveCategory(std::u16string_view AName);
    TCVNDesignComponent* FindComponent(std::u16string_view AName) const;
    TCVNDesignComponent* RegisterComponent(std::u16string_view ACategory, std::u16string_view AName,
                                           std::u16string_view AIcon, std::u16string_view AUnitFileName);
    void UnregisterComponent(std::u16string_view ACategory, std::u16string_view AName, bool ARemoveEmptyCategory);

    // The components of every section whose name starts with the prefix (any case), in file order.
    void Load(TIniFile& AIniFile);
    // Remove, then each category's components, then the file written.
    void Save(TIniFile& AIniFile) const;
    // Erases every section whose name starts with the prefix, registered or not.
    void Remove(TIniFile& AIniFile) const;
    // One unit by name (without folder or extension) when the application has none of that name.
    void AddUnit(std::u16string_view AUnitName);
    void AddUnits();

private:
    String FName;
    String FSectionName;
    String FFilter;
    TCVNApplication* FApplication = nullptr; // not owned
    std::function<void(const String&)> FOnMessage;
    std::vector<std::unique_ptr<TCVNDesignCategory>> FCategories;
};
