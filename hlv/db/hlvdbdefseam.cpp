// The stand-in database definition: table look-up and lock spaces.
#include "hlv/db/hlvdbdefseam.h"

#include "hlv/common/hlvstring_sql.h"
#include "hlv/common/hlvdigest.h"

namespace hlv {

THLVBaseTable* THLVDatabaseDefinition::FindTable(const String& ATableName, THLVUser* /*AUser*/)
{
    for (THLVBaseTable* table : DefaultSchemaTables())
        if (SameTextNoCase(table->GetName(), ATableName))
            return table;
    return nullptr;
}

std::unique_ptr<THLVBaseTable> THLVDatabaseDefinition::NewTable(THLVUser* /*AOwner*/)
{
    return std::make_unique<THLVBaseTable>(Config(), Catalog());
}

uint32_t THLVDatabaseDefinition::ComputeCheckSum(THLVBaseTable* ATable)
{
    String text = ATable->GetName();
    for (int32_t i = 0; i < ATable->Columns().Count(); ++i)
        text += u"," + ATable->Columns().GetColumn(i)->GetName();
    for (int32_t i = 0; i < ATable->Indexes().Count(); ++i)
        text += u";" + ATable->Indexes().GetIndex(i)->GetName();
    return TextCRC32(text);
}

// Compares pointers, not names, and gives 0 for a table outside the default schema. The slot is a
// position, so it shifts when a table ahead of it is removed.
int32_t THLVDatabaseDefinition::TableLockSlot(THLVBaseTable* ATable)
{
    const std::vector<THLVBaseTable*> tables = DefaultSchemaTables();
    for (size_t i = 0; i < tables.size(); ++i)
        if (tables[i] == ATable)
            return static_cast<int32_t>(i) + 1;
    return 0;
}

// The spaces adjoin without overlapping: opens take 12288 to 16383, the transaction byte is 16384,
// and reads and writes take 16385 to 20480. Changing one offset or range means checking its
// neighbours.
int32_t THLVDatabaseDefinition::GetLockSpaceOffset(THLVLockType ALockType) const
{
    if (ALockType == ltShared || ALockType == ltExclusive)
        return 3 * 4096;
    if (ALockType == ltRead || ALockType == ltWrite)
        return 4 * 4096 + 1;
    return ALockType == ltTransaction ? 4 * 4096 : 0;
}

int32_t THLVDatabaseDefinition::GetLockSpaceRange(THLVLockType ALockType) const
{
    if (ALockType == ltShared || ALockType == ltExclusive || ALockType == ltRead || ALockType == ltWrite)
        return 4096;
    return ALockType == ltTransaction ? 1 : 0;
}

// Other lock types give -1 here, matching their empty range of 0.
int32_t THLVDatabaseDefinition::GetLockIndex(THLVLockType ALockType) const
{
    if (ALockType == ltShared || ALockType == ltExclusive)
        return 2;
    if (ALockType == ltRead || ALockType == ltWrite)
        return 4;
    return ALockType == ltTransaction ? 3 : -1;
}

} // namespace hlv
