// The request manager of server applications: the one native object through which a running application reaches
// the server (resources, URL coding, random data, hashes, encryption, files and directories), published to the
// program as its global RequestManager. The web server's own manager adds the request being answered.
#pragma once

#include <cstdint>
#include <mutex>
#include <string_view>
#include <vector>

#include "foundation/cvncrypto.h"
#include "foundation/cvnstring.h"
#include "platform/reflection.h"
#include "vm/cvnvalue.h"

class TCVNServerApplicationContext;
class TCVNExecutionContext;
class TCVNWebServerRequest;

// One per execution context of a server application, used only by the thread that runs that context's program.
//
// Current directory: each manager keeps its own, starting at the process's current directory when it is made;
// SetCurrentDirectory changes only it, and every file and directory operation resolves a relative name against it.
// The process's own directory, on which the server's paths may depend, never changes.
class TCVNServerApplicationRequestManager : public TNativeObject {
public:
    explicit TCVNServerApplicationRequestManager(TCVNServerApplicationContext* AContext);
    ~TCVNServerApplicationRequestManager() override;

    // The request a run answers, given before each run (nothing here).
    virtual void SetRequest(TCVNWebServerRequest* ARequest);

    TCVNServerApplicationContext* Context() const { return FContext; }
    // The program whose exception handler OnError is (nullptr: the manager keeps the value itself).
    void SetExecutionContext(TCVNExecutionContext* AContext) { FExecutionContext = AContext; }

    // Title and Version of the application model, given by whoever prepares the context.
    const String& ApplicationTitle() const { return FApplicationTitle; }
    const String& ApplicationVersion() const { return FApplicationVersion; }
    void SetApplicationInfo(std::u16string_view ATitle, std::u16string_view AVersion);
    // The designer files by the class name of their designer instance ("T" + instance name), for GetResource.
    void AddResource(std::u16string_view AClassName, std::u16string_view AJSON);

    // The application's error handler: the method value of the program's exception handler, unchanged both ways.
    TCVNMethod OnError() const;
    void SetOnError(const TCVNMethod& AValue);

    String GetResource(std::u16string_view AResourceName) const;
    String EncodeURL(std::u16string_view AURL) const;
    String EncodeURLComponent(std::u16string_view AComponent) const;
    String DecodeURL(std::u16string_view AURL) const;
    String DecodeURLComponent(std::u16string_view AComponent) const;
    String GenerateRandom(int32_t ALength) const;
    String ComputeHash(TCVNHashType AHashType, std::u16string_view AValue) const;
    String EncryptStr(std::u16string_view AValue, std::u16string_view APassword,
                      TCVNEncryptionType AEncryptionType) const;
    String DecryptStr(std::u16string_view AValue, std::u16string_view APassword,
                      TCVNEncryptionType AEncryptionType) const;

    String CurrentDirectory() const;
    // Raises the system's message when ADirectory is no directory.
    void SetCurrentDirectory(std::u16string_view ADirectory);
    String TempDirectory() const;
    bool DirectoryExists(std::u16string_view ADirectory) const;
    void CreateDirectory(std::u16string_view ADirectory) const;
    void RemoveDirectory(std::u16string_view ADirectory) const;
    String TempFileName(std::u16string_view ADirectory) const;
    bool FileExists(std::u16string_view AFileName) const;
    int64_t FileCreation(std::u16string_view AFileName) const;
    int64_t FileModification(std::u16string_view AFileName) const;
    int64_t FileSize(std::u16string_view AFileName) const;
    int32_t FileAttr(std::u16string_view AFileName) const;
    void FileRename(std::u16string_view AFileName, std::u16string_view ANewFileName) const;
    void FileDelete(std::u16string_view AFileName) const;

    // A name as the file operations see it: an absolute one unchanged, a relative one under the current directory.
    String ResolvePath(std::u16string_view AName) const;

private:
    TCVNServerApplicationContext* FContext;
    TCVNExecutionContext* FExecutionContext = nullptr;
    String FApplicationTitle;
    String FApplicationVersion;
    std::vector<std::pair<String, String>> FResources;
    TCVNMethod FOnError{};
    String FCurrentDirectory; // with a trailing "/"
};

// Makes a manager the calling thread's current one while it lives (the thread that runs the program, around the
// run): relative file names that the run's other objects get (streams) resolve against its current directory too.
class TCVNManagerActivation {
public:
    explicit TCVNManagerActivation(const TCVNServerApplicationRequestManager& AManager);
    ~TCVNManagerActivation();
    TCVNManagerActivation(const TCVNManagerActivation&) = delete;
    TCVNManagerActivation& operator=(const TCVNManagerActivation&) = delete;

private:
    const TCVNServerApplicationRequestManager* FOuter;
};
// A file name of the running program resolved by the thread's current manager (unchanged without one).
String ResolveRunPath(std::u16string_view AName);

// Lending. The objects a run is lent (the request, the session and the objects reached through them) are noted in
// the manager's lending while the run lasts; WithdrawAll withdraws the handles the program got of them
// (CVNWithdrawHandle), so a reference kept past the run raises "Invalid external instance reference". Objects
// the program makes itself are never lent.
class TCVNLending {
public:
    TCVNLending() = default;
    ~TCVNLending();
    TCVNLending(const TCVNLending&) = delete;
    TCVNLending& operator=(const TCVNLending&) = delete;

    void Lend(TNativeObject* AObject);
    void WithdrawAll();

private:
    std::mutex FLock;
    // Handles, not addresses: a lent object that is destroyed before the run ends is simply skipped.
    std::vector<uint64_t> FLent;
};

// Makes a lending the calling thread's current one while it lives (the thread that runs the program, around the
// run); the getters of lent objects note what they hand out in it through LendObject.
class TCVNLendingActivation {
public:
    explicit TCVNLendingActivation(TCVNLending& ALending);
    ~TCVNLendingActivation();
    TCVNLendingActivation(const TCVNLendingActivation&) = delete;
    TCVNLendingActivation& operator=(const TCVNLendingActivation&) = delete;

private:
    TCVNLending* FOuter;
};
// Notes AObject in the thread's current lending (nothing without one, or for nullptr).
void LendObject(TNativeObject* AObject);
template <class T> T* Lent(T* AObject)
{
    LendObject(AObject);
    return AObject;
}

// The web server's request manager: also the request being answered (property Request), lent to the run with every
// object reached through it or the session; SetRequest (the next request, or nil after the run) withdraws them.
class TCVNWebServerRequestManager : public TCVNServerApplicationRequestManager {
public:
    using TCVNServerApplicationRequestManager::TCVNServerApplicationRequestManager;
    ~TCVNWebServerRequestManager() override;

    // Withdraws what the previous run was lent, then lends ARequest.
    void SetRequest(TCVNWebServerRequest* ARequest) override;
    TCVNWebServerRequest* Request() const { return FRequest; }
    TCVNLending& Lending() { return FLending; }

private:
    TCVNWebServerRequest* FRequest = nullptr;
    TCVNLending FLending;
};

class TCVNServerDesignEnvironment;

// The request manager of the server design environment, where library code runs without a web server: registered
// with all its members under the web server's manager's name, it answers as a server application's manager does
// with nothing of an application (no resources, no title or version) and its own current directory. OnError is
// kept and never called.
class TCVNServerDesignRequestManager : public TCVNServerApplicationRequestManager {
public:
    explicit TCVNServerDesignRequestManager(TCVNServerDesignEnvironment* AEnvironment = nullptr)
        : TCVNServerApplicationRequestManager(nullptr), FEnvironment(AEnvironment)
    {
    }
    TCVNServerDesignEnvironment* Environment() const { return FEnvironment; }

private:
    TCVNServerDesignEnvironment* FEnvironment; // not owned: the environment owns the manager
};
