// Fuzz target: the headers of backup and update files. Any bytes, read as a store file, either give no header or a
// header whose table count, strings and catalog image lie within the bytes; a header that loads saves and loads
// again to the same tables, and in UTF-16 to the same texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hlv/common/hlvstream.h"
#include "hlv/storage/hlvbackupfile.h"

using namespace hlv;

namespace {

void Check(bool ACondition)
{
    if (!ACondition)
        std::abort();
}

void Exercise(const uint8_t* AData, size_t ASize, bool AUpdateFile, int32_t ACharacterSet)
{
    THLVMemoryStream file(ACharacterSet);
    file.Write(AData, static_cast<int64_t>(ASize));
    THLVMemoryStream bytes(ACharacterSet);
    if (!ReadStoreFileHeaderBytes(file, file.Size(), bytes))
        return;
    Check(bytes.Size() <= static_cast<int64_t>(ASize) - 4);
    THLVStoreFileHeader header(AUpdateFile);
    if (!header.Load(bytes))
        return;
    Check(header.Tables.size() <= static_cast<size_t>(THLVStoreFileHeader::MaxTables));
    Check(header.Catalog.size() <= ASize);
    THLVMemoryStream saved(ACharacterSet);
    header.Save(saved);
    saved.SetPosition(0);
    THLVStoreFileHeader again(AUpdateFile);
    Check(again.Load(saved));
    Check(again.Tables.size() == header.Tables.size() && again.Catalog == header.Catalog);
    // ANSI text may not survive a round trip through the code page; UTF-16 text does.
    if (ACharacterSet == 0)
        return;
    Check(again.Description == header.Description && again.DatabaseName == header.DatabaseName &&
          again.CreatedOn == header.CreatedOn && again.Catalog == header.Catalog &&
          again.Tables.size() == header.Tables.size());
    for (size_t i = 0; i < header.Tables.size(); ++i)
        Check(again.Tables[i].Name == header.Tables[i].Name && again.Tables[i].Offset == header.Tables[i].Offset &&
              again.Tables[i].Size == header.Tables[i].Size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    for (bool update : {false, true})
        for (int32_t characterSet : {0, 1})
            Exercise(AData, ASize, update, characterSet);
    return 0;
}
