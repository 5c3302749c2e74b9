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
// that the writer is gone. A new journal file is first written under a temporary name (TemporaryExtension), which the
// writer locks and checks (a recoverer may have deleted the unlocked file in between: the writer then starts anew
// under another name), syncs and only then renames to its final name, syncing the folder. A journal under its final
// name is complete when its head, trailer and check sum are (a complete one is hot once its lock is free). A database
// keeps its journal file between commits, locked (THLVDatabaseManager::KeptJournal): a commit ends by invalidating the
// head (one write, synced unless the journal tells the files' states, below), and the next commit writes its journal
// over the same file (its length in its head: what follows it is left from an earlier, longer journal) and syncs it,
// so that a commit changes no folder entry. A kept file is
// deleted, while its head is invalid, before its lock goes (when the database closes). A recoverer takes the lock,
// then checks that the name still names the file it opened (the writer may have finished between the recoverer's open
// and its lock) before it restores, deletes the file and only then gives the lock up; a journal that is not complete
// is deleted. Temporary files of dead writers are deleted. Journals of older versions (final name from the start,
// same layout, deleted at the end of each commit) are read the same way.
//
// A journal may also say what its commit leaves in each file: the file's new length, its update counter before and
// after, and a check sum of every range the commit writes. A recoverer that finds such a journal complete and every
// file in that state (or moved on past it: its counter neither the old nor the new, so a later commit wrote it, which
// no one does while the journal is hot) deletes it without restoring anything: the commit had finished. Such a
// journal's invalidation is therefore not synced (a power loss that brings the journal back finds the commit whole);
// the table files' syncs alone end the commit. Journals found together are taken latest first (one whose old counter
// of a file is another's new counter of it came after that one), so that an unfinished later commit is rolled back
// before an earlier one is checked. A journal without these states (an encrypted or emptied file, a large commit)
// is invalidated with a sync as before.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "foundation/cvnkeptbuffers.h"
#include "hlv/common/hlvcommon.h"

namespace hlv {

class THLVFileManager;
class THLVFileStream;
class THLVJournalFile;
class THLVKeptObject;
class THLVTableFileManager;

class THLVCommitJournal {
public:
    static constexpr const char16_t* Extension = u".HLVJnl";
    // A journal being written, not yet complete: never rolled back, deleted once its writer is gone.
    static constexpr const char16_t* TemporaryExtension = u".HLVJtmp";

    // The journal's file is taken from AKept (or made when it holds none, or one of another folder or file manager,
    // which goes) and given back to it after the commit.
    THLVCommitJournal(THLVFileManager* AFiles, const String& AFolder, THLVKeptObject& AKept);
    // A journal still open (sealed and neither finished nor rolled back) stays on disk for the next opener.
    ~THLVCommitJournal();

    // Notes what the next flush of AFile may overwrite (nothing when it has no changes); Seal reads the before-images
    // from the file as it writes the journal, so the file must not change in between.
    void AddFile(THLVTableFileManager& AFile);
    bool Empty() const { return FEntries.empty(); }
    // Writes and syncs the journal (and, for a new file, its folder entry). Only then may the files be written.
    // ABeforeVisible runs right before the journal can be seen complete under its final name (see
    // THLVTableManager::RecoverHotJournals).
    void Seal(const std::function<void()>& ABeforeVisible = {});
    // The commit reached the disk: the journal's head is invalidated and synced, and the file kept.
    void Finish();
    // The commit failed part-way: the saved bytes are written back, the files cut and synced, the journal deleted.
    void RollBack();

    // Whether a folder holds any journal, complete or not, other than those of this process's live commits and kept
    // files (a cheap test before taking locks for Recover).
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
        jsFinishing,        // Finish: the journal was invalidated; its lock is still held
        jsRecoverOpened     // Recover: a journal was opened, its lock not yet tried
    };
    static inline void (*TestHook)(TStep AStep, const String& AFileName) = nullptr;

private:
    struct TRange {
        int64_t Offset = 0;
        int64_t Length = 0;
        size_t Position = 0; // where its bytes lie in the journal's image
    };
    struct TAfterRange {
        int64_t Offset = 0;
        int64_t Length = 0;
        uint32_t Sum = 0; // BufferCRC32 of the bytes the commit writes there
    };
    struct TEntry {
        String FileName;
        int64_t Length = 0;
        std::vector<TRange> Ranges;
        // The file after the commit (journals that hold it).
        int64_t NewLength = 0;
        int32_t OldCounter = -1; // the header's update counter before the commit (as its before-image holds it)
        int32_t NewCounter = -1;
        std::vector<TAfterRange> After;
        // The writer's stream of the file, from which the before-images are read as the journal is written.
        THLVFileStream* Stream = nullptr;
    };

    static void Restore(THLVFileManager* AFiles, const uint8_t* AImage, const std::vector<TEntry>& AEntries);
    // Whether every file of a journal that holds their states after the commit is in that state or moved on past it.
    static bool Finished(THLVFileManager* AFiles, const std::vector<TEntry>& AEntries);
    // Invalidates the journal's head (synced when ASync) and keeps the file for the next commit.
    void Invalidate(bool ASync);
    // AWithAfter: the journal holds the files' states after the commit. The ranges' positions point into AImage.
    static bool Parse(const TBytes& AImage, std::vector<TEntry>& AEntries, bool& AWithAfter);
    // A name of this process's own for a new journal file.
    String NewFileName(const char16_t* AExtension);
    // The journal's length in bytes.
    int64_t ImageLength() const;
    // Writes the journal from offset 0 of ATarget, the before-images read from the files as it goes (neighbouring
    // ranges in one read); answers its length.
    int64_t WriteImage(THLVFileStream& ATarget, const String& AName);
    // Seal over a kept file (false: there was none to take) or a new file.
    bool SealKept(const std::function<void()>& ABeforeVisible);
    void SealNew(const std::function<void()>& ABeforeVisible);
    // The journal of a failed seal goes (nothing of the tables was written), then its lock.
    void DropFile();

    THLVFileManager* FFiles;
    String FFolder;
    THLVKeptObject& FKept;
    std::vector<TEntry> FEntries;
    // The file from the lock of the temporary file (or the take of a kept file) until the journal is gone, kept or
    // left hot; its descriptor holds the owner byte.
    std::unique_ptr<THLVJournalFile> FFile;
    // The length the journal was written with; whether its head may have been invalidated since.
    int64_t FImageLength = 0;
    bool FInvalidating = false;
    // Every entry holds the file's state after the commit (the journal is written with them).
    bool FWithAfter = true;
};

} // namespace hlv
