// Rollback journal of one commit: before a commit overwrites any part of a table file, the bytes it may overwrite
// and each file's length go to a journal file beside the tables, which is synced first. The files are then written
// and synced and the journal is deleted. A journal left behind by a process that died (a "hot" journal) is rolled
// back by the next opener: the saved bytes are written back and each file is cut to its saved length, so that a
// commit over several files and tables is either whole or absent. A journal that was never completed (its trailer
// missing or its check sum wrong) is discarded: no table file was touched before it was complete.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "hlv/common/hlvcommon.h"

namespace hlv {

class THLVFileManager;
class THLVFileStream;
class THLVTableFileManager;

class THLVCommitJournal {
public:
    static constexpr const char16_t* Extension = u".HLVJnl";

    THLVCommitJournal(THLVFileManager* AFiles, const String& AFolder);
    // A journal still open (sealed and neither finished nor rolled back) stays on disk for the next opener.
    ~THLVCommitJournal();

    // Records the before-images of what the next flush of AFile may overwrite (nothing when it has no changes).
    void AddFile(THLVTableFileManager& AFile);
    bool Empty() const { return FEntries.empty(); }
    // Writes and syncs the journal and its folder entry. Only then may the files be written.
    void Seal();
    // The commit reached the disk: the journal is deleted and the folder synced.
    void Finish();
    // The commit failed part-way: the saved bytes are written back, the files cut and synced, the journal deleted.
    void RollBack();

    // Rolls back every hot journal of a folder and deletes incomplete ones; a journal whose writer is still alive
    // (it holds the journal's lock) is left alone. Answers how many journals were rolled back.
    // Whether a folder holds any journal (a cheap test before taking locks for Recover).
    static bool Present(const String& AFolder);
    static int32_t Recover(THLVFileManager* AFiles, const String& AFolder);

private:
    struct TRange {
        int64_t Offset = 0;
        TBytes Data;
    };
    struct TEntry {
        String FileName;
        int64_t Length = 0;
        std::vector<TRange> Ranges;
    };

    static void Restore(THLVFileManager* AFiles, const std::vector<TEntry>& AEntries);
    static bool Parse(const TBytes& AImage, std::vector<TEntry>& AEntries);

    THLVFileManager* FFiles;
    String FFolder;
    String FFileName;
    std::vector<TEntry> FEntries;
    std::unique_ptr<THLVFileStream> FStream;
};

} // namespace hlv
