// The dataset over an engine cursor: the Filter text as a filter compiled by the cursor, and Locate as one call of
// the cursor's locate.
#include <algorithm>
#include <memory>

#include "hlv/components/hlvcomps_dataset.h"
#include "hlv/sql/hlvvalue.h"

namespace hlv {

void THLVDataSet::DropExprFilter()
{
    if (FExprFilterHandle == 0)
        return;
    const int32_t handle = FExprFilterHandle;
    FExprFilterHandle = 0;
    FExprFilterText.clear();
    if (FHandle != nullptr)
        HLVGuard(amSwallow, [&] { FHandle->DropFilter(handle); });
}

void THLVDataSet::FilterChanged()
{
    if (FHandle == nullptr)
        return;
    CursorPosChanged();
    const bool inEffect = Filtered() || InternalFiltered();
    if (inEffect && !Filter().empty()) {
        if (FExprFilterHandle == 0 || FExprFilterText != Filter() || !(FExprFilterOptions == FilterOptions())) {
            int32_t handle = 0;
            HLVGuard(amRaise, [&] {
                handle = FHandle->CreateFilter(Filter(), FilterOptions().Contains(foCaseInsensitive),
                                               FilterOptions().Contains(foNoPartialCompare), true);
            });
            DropExprFilter();
            FExprFilterHandle = handle;
            FExprFilterText = Filter();
            FExprFilterOptions = FilterOptions();
        }
        FFilterExecutionTime = 0;
        HLVGuard(amRaise, [&] { FHandle->ActivateFilter(FExprFilterHandle); });
        FFilterExecutionTime = FHandle->GetFilterExecutionTime();
    } else if (FExprFilterHandle != 0) {
        // The compiled filter stays for the next time filtering comes on with the same text.
        HLVGuard(amSwallow, [&] { FHandle->DeactivateFilter(FExprFilterHandle); });
    }
}

bool THLVDataSet::Locate(const String& AKeyFields, const std::vector<Variant>& AKeyValues, TLocateOptions AOptions)
{
    CheckBrowseMode();
    DoBeforeScroll();
    CursorPosChanged();
    const bool blank = std::all_of(AKeyFields.begin(), AKeyFields.end(),
                                   [](char16_t c) { return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t'; });
    if (blank)
        HLVDatabaseError(u"No fields specified for locate");
    bool found = false;
    try {
        HLVGuard(amRaise, [&] {
            std::unique_ptr<THLVMappedCursorColumns> columns = FHandle->GetColumnsForNames(AKeyFields);
            THLVContainedCursorColumnValues values(columns.get());
            const int32_t count = std::min(static_cast<int32_t>(AKeyValues.size()), columns->Count());
            for (int32_t i = 0; i < count; ++i)
                if (!AKeyValues[static_cast<size_t>(i)].IsClear())
                    values.Items(i)->SetAsVariant(AKeyValues[static_cast<size_t>(i)]);
            int32_t partialLength = 0;
            if (AOptions.Contains(loPartialKey) && count > 0) {
                THLVColumn* column = columns->GetCursorColumn(count - 1)->SourceColumn();
                if (column->DataType() == HLV_TYPE_CHAR ||
                    (column->DataType() == HLV_TYPE_BLOB && column->SubType() == 150))
                    partialLength = static_cast<int32_t>(values.Items(count - 1)->AsString().size());
            }
            found = FHandle->Locate(*columns, values, partialLength, AOptions.Contains(loCaseInsensitive));
        });
    } catch (const EAbort&) {
        found = false;
    }
    if (!found)
        return false;
    Resync(true, true);
    DoAfterScroll();
    return true;
}

} // namespace hlv
