// Data-access framework, master/detail chains: whether linking a detail to a source would make it its own master.
// Kept out of platform/db.h: only the back-ends' linked tables and queries need it.
#pragma once

#include <functional>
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
