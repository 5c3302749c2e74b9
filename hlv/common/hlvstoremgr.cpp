// Store files, their list and its stream form.
#include "hlv/common/hlvstoremgr.h"

#include "hlv/common/hlverror.h"

namespace hlv {

// Copies all the fields, including Description, which Save and Load leave out. A new field has to
// be added here, and in Save and Load too if it is to travel in the stream.
void THLVStoreFile::Assign(const THLVStoreFile& AFromFile)
{
    FileType = AFromFile.FileType;
    Name = AFromFile.Name;
    Description = AFromFile.Description;
    DatabaseName = AFromFile.DatabaseName;
    DatabasePath = AFromFile.DatabasePath;
    CreatedOn = AFromFile.CreatedOn;
    CreatedBy = AFromFile.CreatedBy;
    CompressionLevel = AFromFile.CompressionLevel;
    Size = AFromFile.Size;
    ModifiedOn = AFromFile.ModifiedOn;
    IncludesCatalog = AFromFile.IncludesCatalog;
    CatalogVersion = AFromFile.CatalogVersion;
    FTables = AFromFile.FTables;
}

// The order of the writes is the format, and Load reads in the same order. The type goes first
// because it decides which fields follow; a type other than 0, 1 and 2 stores just type and name.
void THLVStoreFile::Save(THLVMemoryStream& AStream) const
{
    AStream.WriteInteger(FileType);
    AStream.WriteString(Name);
    if (FileType == 0) {
        AStream.WriteLargeInt(CreatedOn);
        AStream.WriteLargeInt(Size);
        AStream.WriteLargeInt(ModifiedOn);
    } else if (FileType == 1 || FileType == 2) {
        AStream.WriteString(DatabaseName);
        AStream.WriteString(DatabasePath);
        AStream.WriteLargeInt(CreatedOn);
        AStream.WriteString(CreatedBy);
        AStream.WriteInteger(CompressionLevel);
        AStream.WriteLargeInt(Size);
        AStream.WriteLargeInt(ModifiedOn);
        if (FileType == 1) {
            AStream.WriteBoolean(IncludesCatalog);
            AStream.WriteCurrency(CatalogVersion);
        }
        AStream.WriteInteger(NumTables());
        for (const String& table : FTables)
            AStream.WriteString(table);
    }
}

// Fields that the loaded type does not carry keep their former values, so load into a fresh
// object, as THLVStoreFilesList::Load does.
void THLVStoreFile::Load(THLVMemoryStream& AStream)
{
    FileType = AStream.ReadInteger();
    AStream.ReadString(Name);
    if (FileType == 0) {
        CreatedOn = AStream.ReadLargeInt();
        Size = AStream.ReadLargeInt();
        ModifiedOn = AStream.ReadLargeInt();
    } else if (FileType == 1 || FileType == 2) {
        AStream.ReadString(DatabaseName);
        AStream.ReadString(DatabasePath);
        CreatedOn = AStream.ReadLargeInt();
        AStream.ReadString(CreatedBy);
        CompressionLevel = AStream.ReadInteger();
        Size = AStream.ReadLargeInt();
        ModifiedOn = AStream.ReadLargeInt();
        if (FileType == 1) {
            IncludesCatalog = AStream.ReadBoolean();
            CatalogVersion = AStream.ReadCurrency();
        }
        // The count is widened to 64 bits so that the product cannot overflow. With 40 bytes left,
        // 10 tables pass, while 11 would need at least 44 and are refused before SetNumTables
        // allocates.
        const int32_t count = AStream.ReadInteger();
        // Every name takes at least its 4-byte count.
        if (count < 0 || static_cast<int64_t>(count) * 4 > AStream.Available())
            RaiseError(HLV_ERROR_STORE, u"Error with the %s %s (%s)",
                       {u"store file", Name, u"The number of tables is invalid"});
        SetNumTables(count);
        for (String& table : FTables)
            AStream.ReadString(table);
    }
}

void THLVStoreFilesList::Clear()
{
    while (!FStoreFiles.empty())
        FStoreFiles.pop_back();
}

void THLVStoreFilesList::AddStoreFile(std::unique_ptr<THLVStoreFile> AValue) { FStoreFiles.push_back(std::move(AValue)); }

// Makes a deep copy, so the lists share no entries. The source must be another list, because Clear
// runs before it is read.
void THLVStoreFilesList::Assign(const THLVStoreFilesList& AFromFilesList)
{
    Clear();
    for (const auto& file : AFromFilesList.FStoreFiles) {
        auto copy = std::make_unique<THLVStoreFile>();
        copy->Assign(*file);
        AddStoreFile(std::move(copy));
    }
}

void THLVStoreFilesList::Load(THLVMemoryStream& AStream)
{
    Clear();
    const int32_t count = AStream.ReadInteger();
    // Stops when the stream runs out, so an overlong count adds no blank entries; a negative count
    // leaves the list empty.
    for (int32_t i = 0; i < count && AStream.Available() > 0; ++i) {
        auto file = std::make_unique<THLVStoreFile>();
        // The pointer stays valid after the move, since the list now owns the object. Adding
        // before loading means that an entry whose Load raises stays in the list, partly filled.
        THLVStoreFile* loaded = file.get();
        AddStoreFile(std::move(file));
        loaded->Load(AStream);
    }
}

void THLVStoreFilesList::Save(THLVMemoryStream& AStream) const
{
    AStream.WriteInteger(NumStoreFiles());
    for (const auto& file : FStoreFiles)
        file->Save(AStream);
}

} // namespace hlv
