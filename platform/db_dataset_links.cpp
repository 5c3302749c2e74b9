// Data-access framework, data sources and links: how a dataset's data events reach the links of its sources, the
// window of records a link sees in the ring, and master/detail datasets.
#include <algorithm>

#include "foundation/cvnexception.h"
#include "platform/db.h"
#include "platform/db_links.h"

// ---- TDataSet: controls, buffer count, master/detail ------------------------------------------------------------

void TDataSet::EnableControls()
{
    // A call without a matching disable is ignored, so the count can't go below zero.
    if (FDisableCount == 0)
        return;
    // Disables nest: with a count of 2 the first call only lowers it to 1, and the second reaches
    // 0 and tells the links to refresh.
    if (--FDisableCount == 0)
        DataEvent(deDataSetChange, 0);
}

void TDataSet::UpdateBufferCount()
{
    // Starting from the present count means this only ever grows the ring: with 10 buffers and
    // active links wanting 5 and 20 it becomes 20, and it stays 20 when the larger link leaves.
    int count = FBufferCount;
    for (const TDataSource* source : FDataSources)
        for (const TDataLink* link : source->FLinks)
            if (link->Active())
                count = std::max(count, link->BufferCount());
    if (count != FBufferCount)
        SetBufferCount(count);
}

TDataSource* TDataSet::MasterSource() const { return FMasterLink ? FMasterLink->DataSource() : nullptr; }

void TDataSet::SetMasterSource(TDataSource* ASource)
{
    if (ASource && ASource->DataSet() == this)
        DatabaseError(u"Circular datalinks are not allowed");
    if (!ASource) {
        // Destroying the link takes it off its source without calling ActiveChanged, so an open
        // detail has to be refreshed here.
        FMasterLink.reset();
        if (Active())
            MasterChanged();
        return;
    }
    if (!FMasterLink)
        FMasterLink = std::make_unique<TMasterDataLink>(this);
    // If this makes the link active, its UpdateState calls ActiveChanged, which refreshes an open
    // detail through Follow.
    FMasterLink->SetDataSource(ASource);
}

void TDataSet::SetMasterFields(const String& AValue)
{
    FMasterFields = AValue;
    if (Active())
        MasterChanged();
}

void TDataSet::SetDetailFields(const String& AValue)
{
    FDetailFields = AValue;
    if (Active())
        MasterChanged();
}

void TDataSet::MasterChanged()
{
    if (!Active())
        return;
    // Must come before First, so that an edit in hand is dealt with before the cursor moves.
    CheckBrowseMode();
    First();
}

void TDataSet::DoOnNewRecord()
{
    if (FMasterLink && FMasterLink->Active() && !FMasterFields.empty()) {
        const std::vector<Variant> master = FMasterLink->DataSet()->FieldValues(FMasterFields);
        std::vector<TField*> own;
        // Master and detail fields pair up by position; without detail names, the master's names
        // are looked up in this dataset.
        FindFields(FDetailFields.empty() ? FMasterFields : FDetailFields, own);
        for (size_t i = 0; i < own.size() && i < master.size(); ++i)
            own[i]->SetAsVariant(master[i]);
    }
    // Fired last, so the handler sees the values taken from the master and can replace them.
    Fire(FOnNewRecord);
}

// ---- TDataSource -----------------------------------------------------------------------------------------------------

TDataSource::~TDataSource()
{
    // Each call makes the link remove itself from FLinks, which is what ends the loop; iterating
    // over the list here would use invalid iterators.
    while (!FLinks.empty())
        FLinks.back()->SetDataSource(nullptr);
    SetDataSet(nullptr);
}

void TDataSource::SetDataSet(TDataSet* ADataSet)
{
    if (ADataSet == FDataSet)
        return;
    // The dataset keeps plain pointers to its sources, so the old one must forget this source
    // before the new one lists it.
    if (FDataSet)
        std::erase(FDataSet->FDataSources, this);
    FDataSet = ADataSet;
    if (FDataSet)
        FDataSet->FDataSources.push_back(this);
    DataEvent(deUpdateState, 0);
}

void TDataSource::SetEnabled(bool AValue)
{
    if (AValue == FEnabled)
        return;
    FEnabled = AValue;
    DataEvent(deUpdateState, 0);
}

void TDataSource::AddLink(TDataLink* ALink)
{
    FLinks.push_back(ALink);
    if (FDataSet)
        FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveLink(TDataLink* ALink) { std::erase(FLinks, ALink); }

void TDataSource::DataEvent(TDataEvent AEvent, intptr_t AInfo)
{
    // State changes pass even when the source is disabled or has no dataset, since that is how
    // links learn to go inactive. Other events stop here in that case.
    if (AEvent == deUpdateState) {
        const TDataSetState state = State();
        if (state != FState) {
            FState = state;
            if (FOnStateChange)
                FOnStateChange(*this);
        }
    } else if (!FEnabled || !FDataSet) {
        return;
    }
    // A link may leave the source while it is told.
    const std::vector<TDataLink*> links = FLinks;
    // The loop runs over a copy, and each pointer is looked up in the live list before use, so a
    // link destroyed by an earlier one is not called. Links added meanwhile miss this event.
    for (TDataLink* link : links)
        if (std::find(FLinks.begin(), FLinks.end(), link) != FLinks.end())
            link->DataEvent(AEvent, AInfo);
    // Tested again after the links ran, because one of them may have disabled the source or
    // detached its dataset.
    if (FOnDataChange && FEnabled && FDataSet) {
        switch (AEvent) {
        case deFieldChange:
            FOnDataChange(*this, reinterpret_cast<TField*>(AInfo));
            break;
        case deRecordChange:
        case deDataSetChange:
        case deDataSetScroll:
        case deLayoutChange:
            FOnDataChange(*this, nullptr);
            break;
        default:
            break;
        }
    }
}

// ---- TDataLink -------------------------------------------------------------------------------------------------------

TDataLink::~TDataLink()
{
    // Leaves the list directly instead of through SetDataSource, which would call the notification
    // methods while the object is being destroyed.
    if (FDataSource)
        FDataSource->RemoveLink(this);
}

void TDataLink::SetDataSource(TDataSource* ASource)
{
    if (ASource == FDataSource)
        return;
    if (FDataSource)
        FDataSource->RemoveLink(this);
    FDataSource = ASource;
    if (FDataSource)
        FDataSource->AddLink(this);
    UpdateState();
}

void TDataLink::SetBufferCount(int ACount)
{
    ACount = std::max(1, ACount);
    if (ACount == FBufferCount)
        return;
    FBufferCount = ACount;
    if (FActive) {
        // The ring grows first, then the window is fitted to it, and only then is the link told to
        // refresh.
        DataSet()->UpdateBufferCount();
        FitWindow();
        DataSetChanged();
    }
}

// Position inside the window, not the ring: ring record 7 with the window starting at 5 gives 2.
int TDataLink::ActiveRecord() const { return FActive ? DataSet()->ActiveRecord() - FFirstRecord : 0; }

int TDataLink::RecordCount() const
{
    // With a window of 10 starting at 5 and 12 records buffered, 7 are visible.
    return FActive ? std::max(0, std::min(FBufferCount, DataSet()->BufferedRecordCount() - FFirstRecord)) : 0;
}

bool TDataLink::Edit()
{
    if (!FActive)
        return false;
    TDataSet* dataSet = DataSet();
    if (dataSet->State() != dsEdit && dataSet->State() != dsInsert && dataSet->CanModify())
        dataSet->Edit();
    // The state is read again so the result tells whether editing really began.
    return dataSet->State() == dsEdit || dataSet->State() == dsInsert;
}

void TDataLink::FitWindow()
{
    if (!FActive)
        return;
    const TDataSet* dataSet = DataSet();
    const int active = dataSet->ActiveRecord();
    if (active < FFirstRecord)
        FFirstRecord = active;
    // Moves no further than needed: 5 records from 0 with record 7 active gives a start of 3,
    // showing 3 to 7.
    if (active >= FFirstRecord + FBufferCount)
        FFirstRecord = active - FBufferCount + 1;
    // A window that reaches past the ring's last record slides back while that keeps the active record in it.
    const int full = dataSet->BufferedRecordCount() - FBufferCount;
    if (FFirstRecord > full)
        FFirstRecord = std::max(0, full);
    // A scroll can leave the start negative yet pass the tests above: start -3, size 5, active 0
    // and 8 buffered records reach this line unchanged.
    FFirstRecord = std::max(0, FFirstRecord);
}

void TDataLink::UpdateState()
{
    TDataSet* dataSet = DataSet();
    const bool active = FDataSource && FDataSource->Enabled() && dataSet && dataSet->Active();
    if (active != FActive) {
        // Stored before the calls below, because UpdateBufferCount skips inactive links and
        // FitWindow does nothing for them.
        FActive = active;
        FFirstRecord = 0;
        if (active) {
            dataSet->UpdateBufferCount();
            FitWindow();
        }
        ActiveChanged();
    }
    const bool editing = active && (dataSet->State() == dsEdit || dataSet->State() == dsInsert);
    if (editing != FEditing) {
        FEditing = editing;
        EditingChanged();
    }
}

void TDataLink::DataEvent(TDataEvent AEvent, intptr_t AInfo)
{
    if (AEvent == deUpdateState) {
        UpdateState();
        return;
    }
    if (!FActive)
        return;
    switch (AEvent) {
    case deFieldChange:
    case deRecordChange:
        RecordChanged(reinterpret_cast<TField*>(AInfo));
        break;
    case deDataSetChange:
        FitWindow();
        DataSetChanged();
        break;
    case deLayoutChange:
        FitWindow();
        LayoutChanged();
        break;
    case deDataSetScroll: {
        // The ring moved by AInfo buffers (negative: its records moved towards the start); the window keeps its
        // records where it can, then follows the active record.
        const int kept = FFirstRecord + static_cast<int>(AInfo);
        FFirstRecord = kept;
        FitWindow();
        // Reports how far the window slid over the records, not how far the ring moved. Start 4
        // with info -1 becomes 3; if the active record is still inside, the link gets 0.
        DataSetScrolled(FFirstRecord - kept);
        break;
    }
    case deUpdateRecord:
        UpdateData();
        break;
    default:
        break;
    }
}

// ---- TMasterDataLink -------------------------------------------------------------------------------------------------

void TMasterDataLink::Follow(bool AForce)
{
    if (!FDetail->Active())
        return;
    std::vector<Variant> values;
    if (Active() && !FDetail->MasterFields().empty())
        values = DataSet()->FieldValues(FDetail->MasterFields());
    // Moving to a master record with equal values leaves the detail alone. FFilled tells a first
    // call from one whose stored list is rightly empty.
    if (!AForce && FFilled && values == FLastValues)
        return;
    // Saved before the detail is told, so a nested unforced call finds the current values.
    FLastValues = std::move(values);
    FFilled = true;
    FDetail->MasterChanged();
}

void TMasterDataLink::ActiveChanged() { Follow(true); }

// The field is ignored, as comparing the values shows whether a linked one changed.
void TMasterDataLink::RecordChanged(TField*) { Follow(false); }

void TMasterDataLink::DataSetScrolled(int) { Follow(false); }

// ---- TRangeMasterLink -----------------------------------------------------------------------------------------------

std::vector<TField*> TRangeMasterLink::Fields() const
{
    std::vector<TField*> fields;
    TDataSet* master = DataSet();
    if (!Active() || master == nullptr)
        return fields;
    for (const String& name : ExtractFieldNames(FFieldNames))
        fields.push_back(&master->FieldByName(name));
    return fields;
}

void TRangeMasterLink::SetFieldNames(const String& AValue)
{
    FFieldNames = AValue;
    if (Active())
        FOnMasterChanged();
}

void TRangeMasterLink::ActiveChanged()
{
    if (Active())
        FOnMasterChanged();
    else
        FOnMasterDisabled();
}

void TRangeMasterLink::RecordChanged(TField* AField)
{
    // A null field means the whole record changed; edits to a single field don't notify the owner.
    if (AField == nullptr && Active())
        FOnMasterChanged();
}

// ---- Master chains --------------------------------------------------------------------------------------------------

bool MasterChainReaches(const TDataSet* ADataSet, TDataSource* ASource,
                        const std::function<TDataSource*(TDataSet&)>& AMasterOf)
{
    // Climbs from master to master. If the source shows B and B's master source shows A, a search
    // for A visits B, then A, and returns true.
    for (TDataSource* source = ASource; source != nullptr;) {
        TDataSet* dataSet = source->DataSet();
        if (dataSet == nullptr)
            return false;
        if (dataSet == ADataSet)
            return true;
        source = AMasterOf(*dataSet);
    }
    return false;
}

std::vector<Variant> MasterFieldValues(const std::vector<TField*>& AFields)
{
    std::vector<Variant> values;
    values.reserve(AFields.size());
    // Null fields still add an empty Variant, so values keep the positions of their fields.
    for (TField* field : AFields)
        values.push_back(field->IsNull() ? Variant() : field->AsVariant());
    return values;
}
