// Rollback journal of one commit: before a commit overwrites any part of a table file, the bytes it may overwrite
// and each file's length go to a journal file beside the tables, which is synced first. The files are then written
// and synced and the journal is deleted. A journal left behind by a process that died (a "hot" journal) is rolled
// back before anyone uses the tables again (their next opener, and every process that has them open before it
// writes or reads them anew): the saved bytes are written back and each file is cut to its saved length, so that a
// commit over several files and tables is either whole or absent. A journal that was never completed (its trailer
// missing or its check sum wrong) is discarded: no table file was touched before it was complete.
//
// Protocol between a journal's writer and recoverers (in this or another process). The writer holds the journal's
// owner byte through a descriptor of its own for as long as the journal may be hot; a lock that can be taken means
// that the writer is gone. The journal is written under a temporary name (TemporaryExtension), which the writer
// locks and checks (a recoverer may have deleted the unlocked file in between: the writer then starts anew under
// another name), syncs and only then renames to its final name: a journal under its final name is always complete.
// Finish deletes the file before it gives the lock up. A recoverer takes the lock, then checks that the name still
// names the file it opened (the writer may have finished between the recoverer's open and its lock) before it
// restores, deletes the file and only then gives the lock up. Temporary files of dead writers are deleted. Journals
// of older versions (final name from the start, same layout) are read the same way.
#pragma once

#include <cstdint>
#include <functional>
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
    // A journal being written, not yet complete: never rolled back, deleted once its writer is gone.
    static constexpr const char16_t* TemporaryExtension = u".HLVJtmp";

    THLVCommitJournal(THLVFileManager* AFiles, const String& AFolder);
    // A journal still open (sealed and neither finished nor rolled back) stays on disk for the next opener.
    ~THLVCommitJournal();

    // Records the before-images of what the next flush of AFile may overwrite (nothing when it has no changes).
    void AddFile(THLVTableFileManager& AFile);
    bool Empty() const { return FEntries.empty(); }
    // Writes and syncs the journal and its folder entry. Only then may the files be written. ABeforeVisible runs
    // once the journal is complete, right before it takes its final name (see THLVTableManager::RecoverHotJournals).
    void Seal(const std::function<void()>& ABeforeVisible = {});
    // The commit reached the disk: the journal is deleted and the folder synced.
    void Finish();
    // The commit failed part-way: the saved bytes are written back, the files cut and synced, the journal deleted.
    void RollBack();

    // Whether a folder holds any journal, complete or not (a cheap test before taking locks for Recover).
    static bool Present(const String& AFolder);
    // Rolls back every hot journal of a folder and deletes incomplete ones; a journal whose writer is still alive
    // (it holds the journal's lock) is left alone, and so is one of a live commit of this process. ATableFiles are
    // the files of the caller's table: a journal that someone else holds and that covers one of them is waited for
    // (while the caller holds the table's lock only a recoverer can hold such a journal); after a long wait that
    // fails. AAroundRestore runs before and after each rollback. Answers how many of the journals rolled back
    // covered one of ATableFiles.
    static int32_t Recover(THLVFileManager* AFiles, const String& AFolder, const std::vector<String>& ATableFiles = {},
                           const std::function<void()>& AAroundRestore = {});

    // Steps at which tests can step in (TestHook), to reach the windows between a writer and a recoverer.
    enum TStep : uint8_t {
        jsTemporaryCreated, // Seal: the temporary file exists, not yet locked
        jsSealed,           // Seal: complete under its final name, locked; no table file written yet
        jsFinishing,        // Finish: the journal was deleted; its lock is still held
        jsRecoverOpened     // Recover: a journal was opened, its lock not yet tried
    };
    static inline void (*TestHook)(TStep AStep, const String& AFileName) = nullptr;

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
    // A name of this process's own for a new journal file.
    String NewFileName(const char16_t* AExtension);
    // Gives the owner lock up and closes its descriptor; the name is no longer this process's live journal.
    void ReleaseOwner();

    THLVFileManager* FFiles;
    String FFolder;
    String FFileName;
    std::vector<TEntry> FEntries;
    // The descriptor that holds the owner byte from the lock of the temporary file until the journal is gone (or
    // left hot); -1 when there is none.
    int FOwnerHandle = -1;
};

} // namespace hlv
