// The index file of a table: one B+-tree per index of the table in one file of pages. The header holds, after the
// common header, one record of five Integers per index in index-number order (RootNumber, InternalPages,
// InternalKeys, ExternalPages, ExternalKeys); the stored size is 54 + 20 x indexes rounded up to 8. After that
// record area the header keeps, per index, the version of the linguistic collations its keys were sorted with
// (0: none recorded): an index whose collation library has changed since is reported as needing a rebuild and is
// never searched as if it were sorted.
//
// Every page operation applies to the current index (IndexNumber); pages bound while an index is current belong to
// it. The manager hands out cached pages, private copies and pages from the free chain, creates, empties and drops
// trees, answers statistics and costs, writes a text dump of a tree and verifies the whole file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hlv/storage/hlvindexpage.h"
#include "hlv/storage/hlvtablefile.h"

namespace hlv {

class THLVIndex;
class THLVIndexNavigator;
class THLVSparseBitmap;

struct THLVIndexHeader {
    int32_t RootNumber = 0;
    int32_t InternalPages = 0;
    int32_t InternalKeys = 0;
    int32_t ExternalPages = 0;
    int32_t ExternalKeys = 0;
};

using THLVIndexHeaders = std::vector<THLVIndexHeader>;

class THLVIndexManager : public THLVTableFileManager {
public:
    explicit THLVIndexManager(THLVTableManager* AOwner);
    ~THLVIndexManager() override;

    int32_t IndexNumber() const { return FIndexNumber; }
    void SetIndexNumber(int32_t AValue) { FIndexNumber = AValue; }
    int32_t IndexCount() const { return static_cast<int32_t>(FIndexHeaders.size()); }
    // The table's index at IndexNumber.
    THLVIndex* ActiveIndex() const;
    THLVIndex* IndexAt(int32_t AIndexNumber) const;
    const THLVIndexHeader& Header(int32_t AIndexNumber) const { return FIndexHeaders.at(static_cast<size_t>(AIndexNumber)); }

    int32_t RootNumber() const { return Current().RootNumber; }
    void SetRootNumber(int32_t AValue);
    int32_t InternalPages() const { return Current().InternalPages; }
    void SetInternalPages(int32_t AValue);
    int32_t InternalKeys() const { return Current().InternalKeys; }
    void SetInternalKeys(int32_t AValue);
    int32_t ExternalPages() const { return Current().ExternalPages; }
    int32_t ExternalKeys() const { return Current().ExternalKeys; }
    int32_t AverageInternalKeys() const;
    int32_t AverageExternalKeys() const;
    void IncInternalPages() { Change(Current().InternalPages, 1); }
    void DecInternalPages() { Change(Current().InternalPages, -1); }
    void IncInternalKeys() { Change(Current().InternalKeys, 1); }
    void DecInternalKeys() { Change(Current().InternalKeys, -1); }
    void IncExternalPages() { Change(Current().ExternalPages, 1); }
    void DecExternalPages() { Change(Current().ExternalPages, -1); }
    void IncExternalKeys() { Change(Current().ExternalKeys, 1); }
    void DecExternalKeys() { Change(Current().ExternalKeys, -1); }

    // The version of the linguistic collations of an index as recorded with its tree (0: none recorded), and the
    // one the running engine would record. RequiresRebuild is true for an index whose tree was built under another
    // collation version or that verification found damaged.
    uint32_t CollationVersion(int32_t AIndexNumber) const;
    static uint32_t CurrentCollationVersion(THLVIndex& AIndex);
    bool RequiresRebuild(int32_t AIndexNumber) const
    {
        return AIndexNumber >= 0 && AIndexNumber < IndexCount() && FRequiresRebuild[static_cast<size_t>(AIndexNumber)];
    }
    void SetRequiresRebuild(int32_t AIndexNumber, bool AValue);
    // Error 601 when the current index requires a rebuild: its order cannot be trusted.
    void CheckUsable()
    {
        if (RequiresRebuild(FIndexNumber)) [[unlikely]]
            RaiseRebuildRequired();
    }

    // ---- Change stamps of the trees (in memory only) -------------------------------------------------------------------
    // The current index's stamp, new after every change of its tree by a navigator (NoteTreeChange, before the
    // change) and after every event that may change all trees at once: the header loaded or initialised (the cache
    // dropped, rolled back or read anew after another session's commit), a tree created, altered or dropped, a
    // repair, an index found to require a rebuild (so a stamp that holds also means RequiresRebuild is unchanged).
    // A navigator trusts a page it remembers from its own last change only while the stamp is the one it saw after
    // that change.
    uint64_t TreeStamp() const
    {
        const auto at = static_cast<size_t>(FIndexNumber);
        return at < FTreeStamps.size() && FTreeStamps[at] > FAllTreesStamp ? FTreeStamps[at] : FAllTreesStamp;
    }
    // Answers the new stamp. (Inline: every append of a key begins so.)
    uint64_t NoteTreeChange()
    {
        DetachReaders();
        const auto at = static_cast<size_t>(FIndexNumber);
        if (at >= FTreeStamps.size()) [[unlikely]] {
            NoteAllTreesChanged();
            return FAllTreesStamp;
        }
        FTreeStamps[at] = ++FLastStamp;
        return FLastStamp;
    }

    // ---- Walks that read a leaf in place -------------------------------------------------------------------------------
    // A navigator that reads a cached leaf in place (holding one use of it, see THLVIndexNavigator) is noted here
    // while it does. Before anything may change, free or parse anew a cached page (a change of a tree, of all trees,
    // the cache discarded or flushed, a page bound to another index object) every noted navigator takes a private
    // copy of its leaf as it is and gives the page back: DetachReaders.
    void NoteReader(THLVIndexNavigator* ANavigator) { FReaders.push_back(ANavigator); }
    void ForgetReader(THLVIndexNavigator* ANavigator) noexcept;
    // (Inline: every change of a tree begins so; a noted reader is rare then.)
    void DetachReaders() noexcept
    {
        if (!FReaders.empty()) [[unlikely]]
            DetachReadersNow();
    }

    // ---- Pages (all for the current index; every page obtained is given back with PutPage) --------------------------
    // A page outside the cache, owned by the caller.
    virtual std::unique_ptr<THLVIndexPage> CreateNewPage();
    // nullptr with AFoundChanges when another session changed the file (on a cache miss).
    virtual THLVIndexPage* GetPage(int32_t APageNumber, bool& AFoundChanges);
    // For callers that brought the cache up to date: a page that cannot be read is error 601.
    virtual THLVIndexPage* GetPage(int32_t APageNumber);
    // The head of the free chain or an appended page, empty and of the given type, counted.
    virtual THLVIndexPage* GetNextFreePage(uint8_t ANewPageType);
    // Uncounts the page and links it at the head of the free chain (the caller still puts it).
    virtual void SetNextFreePage(THLVIndexPage* AFreePage);
    virtual void PutPage(THLVIndexPage* APage);
    // The cached page of that number when it is already changed and queued for writing, bound to AIndex and not
    // damaged; nullptr otherwise. A queued page stays cached until it is written, so a change made to it at once
    // (nothing else runs on the cache meanwhile) needs neither a use nor PutPage; it keeps its place in the cache's
    // order.
    THLVIndexPage* QueuedPage(int32_t APageNumber, const THLVIndex* AIndex) const;

    // ---- Trees ---------------------------------------------------------------------------------------------------------
    void CreateIndex(int32_t AIndexNumberToCreate);
    void AlterIndex(int32_t AIndexNumberToAlter);
    // False when the user stopped the operation (the changes are discarded).
    bool DropIndex(int32_t AIndexNumberToDrop);
    int32_t CalculateSpace(int32_t AIndexNumberToCalculate);
    int32_t CalculateSlackSpace(int32_t AIndexNumberToCalculate);
    int32_t CalculateInternalPages(int32_t AIndexNumberToCalculate);
    void DumpIndex(int32_t AIndexNumberToDump, bool ARowIDs, String& AResult);
    // The cost in bytes of reading AValue entries of the current index.
    int64_t GetCostForCount(int32_t AValue);

    // ---- File kind -----------------------------------------------------------------------------------------------------
    String GetDefaultFileExtension() override;
    void CheckFileSize() override;
    int32_t AvailableHeaderSize() override;
    int32_t ActualHeaderSize() override;
    int32_t MinimumHeaderSize() override;
    void InitializeHeader() override;
    void LoadHeader() override;
    void SaveHeader(bool AIncrementUpdateCounter) override;
    void AssignHeader(THLVTableFileManager& AFromManager) override;
    String BufferName() override { return u"index page"; }
    std::unique_ptr<THLVTableFileBuffer> CreateBuffer() override;
    int32_t GetMaxBufferCount() override;
    int32_t GetBoundBufferCount() override;
    int32_t GetMaxReadAheadBufferCount() override { return 8; }
    int32_t BufferSize() override;
    bool VerifyHeader(bool& AFoundErrors, bool ARepairErrors) override;
    bool VerifyBuffers(bool& AFoundErrors, bool ARepairErrors) override;

private:
    int32_t FIndexNumber = 0;
    THLVIndexHeaders FIndexHeaders;
    // Stamps are drawn from one counter, so a stamp is never given twice: per index the last change by a
    // navigator, and the last change of all trees.
    uint64_t FLastStamp = 0;
    uint64_t FAllTreesStamp = 0;
    std::vector<uint64_t> FTreeStamps;
    // The navigators that read a leaf in place (see NoteReader).
    std::vector<THLVIndexNavigator*> FReaders;
    void DetachReadersNow() noexcept;
    std::vector<uint32_t> FCollationVersions;
    std::vector<bool> FRequiresRebuild;
    // Verification state.
    std::unique_ptr<THLVSparseBitmap> FPagesSeen;
    std::unique_ptr<THLVSparseBitmap> FRowsSeen;
    int32_t FCountedInternalPages = 0;
    int32_t FCountedInternalKeys = 0;
    int32_t FCountedExternalPages = 0;
    int32_t FCountedExternalKeys = 0;
    int32_t FExpectedPages = 0;
    bool FVerifyFinding = false;
    bool FVerifyRepair = false;

    // (Inline: every step of an index walk asks for the current index's record.)
    THLVIndexHeader& Current()
    {
        if (FIndexNumber < 0 || FIndexNumber >= IndexCount()) [[unlikely]]
            RaiseInvalidIndexNumber();
        return FIndexHeaders[static_cast<size_t>(FIndexNumber)];
    }
    const THLVIndexHeader& Current() const { return const_cast<THLVIndexManager*>(this)->Current(); }
    [[noreturn]] void RaiseInvalidIndexNumber();
    [[noreturn]] void RaiseRebuildRequired();
    void Change(int32_t& AField, int32_t ADelta)
    {
        AField += ADelta;
        SetModified(true);
    }
    // Fits the record arrays to the table's index count (new records zeroed, their version the current one).
    void FitRecords();
    void NoteAllTreesChanged()
    {
        DetachReaders();
        FAllTreesStamp = ++FLastStamp;
    }
    bool CollationChanged(int32_t AIndexNumber) const;
    static int32_t RecordAreaSize(int32_t AIndexCount);
    bool FreeIndexPages(int32_t APageNumber, int32_t ATotalKeys, int32_t& AFreedKeys);
    // Visits every page of the current tree.
    void WalkTree(int32_t APageNumber, int32_t ADepth, const std::function<void(THLVIndexPage&)>& AVisit);
    void DumpPage(int32_t APageNumber, int32_t ADepth, bool ARowIDs, String& AResult);
    bool VerifyIndexPage(int32_t APageNumber, THLVIndexKey* AParentKey, bool& AFoundErrors);
    int32_t RowFileLastNumber();
};

} // namespace hlv
