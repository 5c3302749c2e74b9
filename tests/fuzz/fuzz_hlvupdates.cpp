// Fuzz target: the records of update files and published-updates logs. Any bytes are either refused or read as one
// record whose publish IDs, operation and column sections lie wholly within the bytes, each value loading into a
// value of its column's type without reading past its end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hlv/sql/hlvvalue.h"
#include "hlv/storage/hlvpublishlog.h"

using namespace hlv;

namespace {

void Check(bool ACondition)
{
    if (!ACondition)
        std::abort();
}

void CheckSection(THLVPublishedUpdate& AUpdate, const std::vector<THLVUpdateColumn>& AColumns, int32_t ACharacterSet)
{
    for (const THLVUpdateColumn& column : AColumns) {
        Check(column.ValueStart <= column.ValueEnd && column.ValueEnd <= AUpdate.Record->Size());
        THLVContainedValue value(ACharacterSet);
        value.SetDataType(column.DataType);
        AUpdate.Record->SetPosition(column.ValueStart);
        value.Load(*AUpdate.Record);
        Check(AUpdate.Record->Position() == column.ValueEnd);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    for (int32_t characterSet : {0, 1}) {
        THLVPublishedUpdate update;
        if (!update.Parse(AData, static_cast<int64_t>(ASize), characterSet))
            continue;
        Check(!update.PublishIDs.empty() && update.PublishIDs.size() <= THLVPublishedUpdate::MaxPublishIDs);
        Check(update.Operation >= 1 && update.Operation <= 3);
        Check((update.Operation == 1) == update.Key.empty() || update.Operation != 1);
        CheckSection(update, update.Key, characterSet);
        CheckSection(update, update.Values, characterSet);
    }
    return 0;
}
