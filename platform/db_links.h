// Data-access framework, master/detail chains: whether linking a detail to a source would make it its own master.
// Kept out of platform/db.h: only the back-ends' linked tables and queries need it.
#pragma once

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "platform/db.h"

// Whether the chain of masters from ASource reaches ADataSet (linking would make the detail refresh itself forever).
// AMasterOf gives a dataset's master source along the chain.
bool MasterChainReaches(const TDataSet* ADataSet, TDataSource* ASource,
                        const std::function<TDataSource*(TDataSet&)>& AMasterOf);

// The chain through datasets of class TLinked by their own source (AOwnSource, e.g. a table's TableMasterSource or a
// query's DataSource), through any other dataset by the framework's MasterSource.
template <class TLinked>
bool MasterChainReaches(const TDataSet* ADataSet, TDataSource* ASource, TDataSource* (TLinked::*AOwnSource)() const)
{
    return MasterChainReaches(ADataSet, ASource, [AOwnSource](TDataSet& ALinked) {
        auto* linked = dynamic_cast<TLinked*>(&ALinked);
        return linked != nullptr ? (linked->*AOwnSource)() : ALinked.MasterSource();
    });
}

// The values of AFields in order, a null field as an empty Variant (the key values a detail's range takes from its
// master's link fields).
std::vector<Variant> MasterFieldValues(const std::vector<TField*>& AFields);

// A data provider's parameters as the key range of a table component (TTable has SetRangeStart, SetRangeEnd,
// ApplyRange, CancelRange, SetKeyFieldCount and IndexFieldCount): with values the table opens and ranges from and to
// them (a named value to its field, an unnamed one to the index field of its position, AIndexField), over the leading
// key fields given, not nulls in the others; without values an open table's range is cancelled.
template <class TTable>
void RangeFromProviderParams(TTable& ATable, const std::vector<std::pair<String, Variant>>& AParams,
                             const std::function<TField&(int)>& AIndexField)
{
    if (AParams.empty()) {
        if (ATable.Active())
            ATable.CancelRange();
        return;
    }
    ATable.Open();
    const auto setValues = [&] {
        for (size_t i = 0; i < AParams.size(); ++i) {
            TField& field = AParams[i].first.empty() ? AIndexField(static_cast<int>(i))
                                                     : ATable.FieldByName(AParams[i].first);
            field.SetAsVariant(AParams[i].second);
        }
        ATable.SetKeyFieldCount(
            static_cast<int>(std::min<size_t>(AParams.size(), static_cast<size_t>(ATable.IndexFieldCount()))));
    };
    ATable.SetRangeStart();
    setValues();
    ATable.SetRangeEnd();
    setValues();
    ATable.ApplyRange();
}
