// Sessions on an injected clock: expiry, recycling, authentication and its log entries, privileges read during a
// rewrite, one operation at a time per session, and uploads that die with their session.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "serverregistries.h"
#include "webserver/cvnsessionmgr.h"

using namespace registrytest;

// Apart from the other test files of this program, which may share its translation unit.
namespace sessionmgrtest {

namespace {

// The web server's side of the sessions: the user registry of the test registries, a clock the test moves, and the
// event-log entries collected in memory.
class TTestSessionHost : public TCVNWebServerSessionHost {
public:
    // A test can dictate the identifiers through IDHook. Otherwise they are random, 64 characters
    // long for the argument 32.
    String GenerateSessionID() override { return IDHook ? IDHook() : GenerateRandom(32); }
    // The clock counts milliseconds and the lifetime seconds: 1800 seconds put the expiration
    // 1800000 after Now.
    TCVNDateTime GetSessionExpirationTime() override { return Now.load() + ExpirationSeconds * 1000; }
    TCVNDateTime GetCurrentTime() override { return Now.load(); }
    void AuthenticateUser(std::u16string_view AName, std::u16string_view APassword, TStringArray& ARoles,
                          TStringArray& APrivileges, String& AFullName) override
    {
        // A refused login leaves the registry as an exception and passes through here to the
        // session, which logs it and raises it to the caller.
        Registries->Users.AuthenticateUser(AName, APassword, ARoles, APrivileges, AFullName);
    }
    void GetEffectiveAccess(std::u16string_view AName, TStringArray& ARoles, TStringArray& APrivileges) override
    {
        Registries->Users.GetEffectiveAccess(AName, ARoles, APrivileges);
    }
    // Sessions compare this number with the one they last saw to decide whether to read their
    // access again. The registries do not move it here, so a test raises it by hand after a
    // change.
    uint64_t AccessGeneration() override { return Generation.load(); }
    bool GetCurrentAccess(std::u16string_view AName, TStringArray& ARoles, TStringArray& APrivileges) override
    {
        // An anonymous session has an empty user name, but its rights are those of the "Anonymous"
        // account, so the name is translated before the registry is asked.
        const String name = AName.empty() ? String(u"Anonymous") : String(AName);
        // False tells the session that its user may no longer work; CheckAccess then ends the
        // session.
        if (!Registries->Users.GetUserActive(name))
            return false;
        Registries->Users.GetEffectiveAccess(name, ARoles, APrivileges);
        return true;
    }
    void AddLogEntry(TCVNWebServerLogEntryCategory ACategory, std::u16string_view AID,
                     std::u16string_view ADetails) override
    {
        // Sessions may log from several threads, so the list is guarded here and in TakeEntries.
        std::lock_guard<std::mutex> guard(Lock);
        Entries.push_back(U8(LogEntryCategoryText(ACategory)) + " " + U8(AID) + " " + U8(ADetails));
    }
    void PutApplicationDebuggerContext(TCVNServerApplicationContext*& AContext) override
    {
        // The context is only counted and the caller's pointer cleared. Nothing is read through
        // it, which lets the tests pass an arbitrary address.
        ++ContextsReturned;
        AContext = nullptr;
    }

    std::vector<std::string> TakeEntries()
    {
        std::lock_guard<std::mutex> guard(Lock);
        // Leaves the list empty, so the next call returns only entries added after this one.
        return std::exchange(Entries, {});
    }

    TServerRegistries* Registries = nullptr;
    std::atomic<TCVNDateTime> Now{1700000000000};
    std::atomic<uint64_t> Generation{1};
    int64_t ExpirationSeconds = 1800;
    std::function<String()> IDHook;
    std::atomic<int> ContextsReturned{0};
    std::mutex Lock;
    std::vector<std::string> Entries;
};

class CVNSessions : public ::testing::Test {
protected:
    // Privileges and roles come before the grants that name them, because granting an unknown role
    // is an error. "GetUsers" is granted to nobody, which makes it the privilege that alice lacks.
    void SetUp() override
    {
        Host.Registries = &R;
        R.Privileges.AddPrivilege(u"GetUsers", u"");
        R.Privileges.AddPrivilege(u"ReadOrders", u"");
        R.Roles.AddRole(u"Public", u"");
        R.Roles.AddRole(u"Clerks", u"");
        R.Roles.GrantRolePrivilege(u"Clerks", u"ReadOrders");
        R.Users.AddUser(u"Anonymous", u"Anonymous User", u"", UserDefaultLoginStartTime, UserDefaultLoginEndTime);
        R.Users.SetUserPassword(u"Anonymous", u"");
        R.Users.GrantUserRole(u"Anonymous", u"Public");
        // Without activation a login fails even with the right password.
        R.Users.ActivateUser(u"Anonymous");
        R.Users.AddUser(u"alice", u"Alice Doe", u"", UserDefaultLoginStartTime, UserDefaultLoginEndTime);
        R.Users.SetUserPassword(u"alice", u"secret");
        R.Users.GrantUserRoles(u"alice", {u"Public", u"Clerks"});
        R.Users.ActivateUser(u"alice");
    }

    // Goes through the list of identifiers, not through GetSession: a look-up there would take a
    // use, and a session in use does not expire.
    bool InTable(TCVNWebServerSession* ASession)
    {
        for (const String& id : Manager.Sessions().GetSessionIDs())
            if (id == ASession->GetID())
                return true;
        return false;
    }

    // The order matters: Host points to R and Manager refers to Host. Members are destroyed in
    // reverse, so the manager clears its remaining sessions while the host and the registries
    // still exist.
    TServerRegistries R;
    TTestSessionHost Host;
    TCVNWebServerSessionManager Manager{Host};
};

} // namespace

TEST_F(CVNSessions, ExpiryRules)
{
    // Any address that is not null will do, since the host only counts contexts.
    TCVNServerApplicationContext* const debugged = reinterpret_cast<TCVNServerApplicationContext*>(&Host);
    const TCVNDateTime now = Host.Now.load();
    struct {
        const char* Case;
        TCVNDateTime Expiration;
        int Uses; // uses still held when the check runs
        bool Debugging;
        bool Removed;
    } cases[] = {
        {"expiration not reached", now + 1, 0, false, false},
        {"expiration reached exactly", now, 0, false, true},
        {"expiration passed", now - 60000, 0, false, true},
        {"never touched (a failed login's session)", 0, 0, false, true},
        {"passed but in use by a request", now - 60000, 1, false, false},
        {"passed but holding a debugger context", now - 60000, 0, true, false},
    };
    std::vector<TCVNWebServerSession*> sessions;
    for (const auto& c : cases) {
        TCVNWebServerSession* session = Manager.GetNewSession();
        session->SetExpiration(c.Expiration);
        // GetNewSession hands out a session that already has one use, so the cases that expect
        // none have to give it back.
        if (c.Uses == 0)
            session->EndUse();
        if (c.Debugging)
            session->SetDebuggerContext(debugged);
        sessions.push_back(session);
    }
    Manager.CheckForExpiredSessions();
    // A removed session can still be asked for its identifier, because the pool keeps the object.
    for (size_t i = 0; i < sessions.size(); ++i)
        EXPECT_EQ(InTable(sessions[i]), !cases[i].Removed) << cases[i].Case;
    // The three cases marked as removed went to the pool; the other three stay in the table.
    EXPECT_EQ(Manager.GetSessionCount(), 3);
    EXPECT_EQ(Manager.SessionPool().Count(), 3);

    // A client that keeps sending requests refreshes its expiration and is never removed; one that stops is.
    TCVNWebServerSession* active = sessions[0];
    sessions[4]->EndUse(); // its request ends
    // Two hours in steps of one minute, against a lifetime of 30 minutes. In the first round the
    // expiration, now + 1, has already passed by 59999 ms, yet the look-up succeeds: a session is
    // removed by the check, not by the clock alone.
    for (int minute = 0; minute < 120; ++minute) {
        Host.Now += 60000;
        if (TCVNWebServerSession* looked = Manager.GetSession(active->GetID())) {
            looked->UpdateExpiration();
            // Gives the use of the look-up back, so that only the refreshed expiration keeps the
            // session when the check runs.
            looked->EndUse();
        }
        Manager.CheckForExpiredSessions();
        ASSERT_TRUE(InTable(active)) << minute;
    }
    EXPECT_FALSE(InTable(sessions[4])) << "removed once its request gave its use back";
    EXPECT_TRUE(InTable(sessions[5])) << "a debugged session stays";
    // The context was the last thing that held this session; its expiration passed long ago.
    sessions[5]->SetDebuggerContext(nullptr);
    Manager.CheckForExpiredSessions();
    EXPECT_FALSE(InTable(sessions[5]));
}

TEST_F(CVNSessions, ARecycledSessionComesBackEmptyWithANewID)
{
    TCVNWebServerSession* session = Manager.GetNewSession();
    EXPECT_FALSE(session->HasVariables()) << "made at the first value";
    session->Authenticate(u"alice", u"secret");
    session->UpdateExpiration();
    session->Variables().SetValue(u"Cart", TCVNValue(String(u"3 items")));
    session->SetDebuggerContext(reinterpret_cast<TCVNServerApplicationContext*>(&Host));
    const String oldID = session->GetID();
    // With the use still held, the checks below would leave the session in the table whatever its
    // expiration.
    session->EndUse();
    EXPECT_TRUE(session->GetAuthenticated());

    // One second beyond the 1800 seconds that UpdateExpiration granted above.
    Host.Now += 1801 * 1000LL;
    // Clearing the context this way does not hand it to the host: the count below is 1, from
    // ReleaseResources alone.
    session->SetDebuggerContext(nullptr);
    session->SetDebuggerContext(reinterpret_cast<TCVNServerApplicationContext*>(&Host));
    Manager.CheckForExpiredSessions();
    ASSERT_EQ(Manager.GetSessionCount(), 1) << "kept while debugging";
    // Gives up the context, the only thing that kept the session, so the next check can remove it.
    session->ReleaseResources();
    EXPECT_EQ(Host.ContextsReturned.load(), 1) << "the debugger context went back to the application registry";
    Manager.CheckForExpiredSessions();
    ASSERT_EQ(Manager.GetSessionCount(), 0);

    TCVNWebServerSession* recycled = Manager.GetNewSession();
    // It is the same object that alice used, so a field left uncleared would pass her name, roles
    // or values to the next client. The checks below go through them.
    EXPECT_EQ(recycled, session) << "taken from the pool";
    EXPECT_NE(recycled->GetID(), oldID);
    EXPECT_EQ(recycled->GetID().size(), 64u);
    EXPECT_EQ(recycled->GetUserName(), u"");
    EXPECT_EQ(recycled->GetUserFullName(), u"");
    EXPECT_FALSE(recycled->GetAuthenticated());
    EXPECT_FALSE(recycled->HasRole(u"Clerks"));
    EXPECT_FALSE(recycled->HasPrivilege(u"ReadOrders"));
    // Has to come before the next line, where Variables() makes the table.
    EXPECT_FALSE(recycled->HasVariables()) << "a pooled session holds no value table";
    EXPECT_EQ(recycled->Variables().Count(), 0);
    // An expiration of 0 counts as expired, so until the first UpdateExpiration only its use keeps
    // a new session in the table.
    EXPECT_EQ(recycled->GetExpiration(), 0);
    EXPECT_EQ(recycled->UseCount(), 1);
    EXPECT_EQ(Manager.GetSession(oldID), nullptr);
}

TEST_F(CVNSessions, AnEndedSessionLeavesWithItsLastUseAndThePoolKeepsABoundedNumber)
{
    TCVNWebServerSession* session = Manager.GetNewSession(); // the logging-out request's use
    const String id = session->GetID();
    ASSERT_EQ(Manager.GetSession(id), session); // a parallel request of the same client
    // Marks the session as ended but gives no use back: both requests still hold theirs, and each
    // releases its own below.
    session->End();
    EXPECT_EQ(Manager.GetSession(id), nullptr) << "an ended session is not found any more";
    Manager.ReleaseSession(session);
    EXPECT_EQ(Manager.GetSessionCount(), 1) << "still used by the parallel request";
    Manager.ReleaseSession(session);
    EXPECT_EQ(Manager.GetSessionCount(), 0) << "out with its last use";
    EXPECT_EQ(Manager.SessionPool().Count(), 1);

    // A burst of sessions goes back to the memory manager beyond the pool's maximum.
    TCVNWebServerSessionManager manager{Host};
    std::vector<std::unique_ptr<TCVNWebServerSession>> burst;
    // All sessions are made before the first one is discarded. Otherwise a new one could come out
    // of the pool again, and the pool would not fill beyond its maximum.
    for (int i = 0; i < TCVNWebServerSessionPool::DefaultMaxSize + 50; ++i)
        burst.push_back(manager.CreateSession());
    EXPECT_EQ(manager.GetSessionCount(), 0) << "a session made for a login is not in the table before it is added";
    // Ownership moves back to the manager, which pools the session or, once the pool is full,
    // frees it; that happens to the last 50.
    for (auto& created : burst)
        manager.DiscardSession(std::move(created));
    EXPECT_EQ(manager.SessionPool().Count(), TCVNWebServerSessionPool::DefaultMaxSize);
}

TEST_F(CVNSessions, AccessFollowsTheRegistriesAndAUsersSessionsEndWithHim)
{
    TCVNWebServerSession* alice = Manager.GetNewSession();
    alice->Authenticate(u"alice", u"secret");
    ASSERT_TRUE(alice->HasPrivilege(u"ReadOrders"));
    // The registry changes at once, but the session works on the roles and privileges it copied at
    // login.
    R.Users.RevokeUserRole(u"alice", u"Clerks");
    EXPECT_TRUE(alice->CheckAccess());
    EXPECT_TRUE(alice->HasPrivilege(u"ReadOrders")) << "nothing is read again while the registries' number stays";
    // The raised number makes the next CheckAccess read the roles again, and with "Clerks" the
    // privilege "ReadOrders" goes too.
    ++Host.Generation;
    EXPECT_TRUE(alice->CheckAccess());
    EXPECT_FALSE(alice->HasPrivilege(u"ReadOrders"));
    EXPECT_FALSE(alice->HasRole(u"Clerks"));
    R.Users.DeactivateUser(u"alice");
    ++Host.Generation;
    EXPECT_FALSE(alice->CheckAccess()) << "an inactive user's session ends";
    EXPECT_FALSE(alice->GetAuthenticated());
    // CheckAccess has ended the session, but it leaves the table only here, with its last use.
    Manager.ReleaseSession(alice);
    EXPECT_EQ(Manager.GetSessionCount(), 0);

    // EndUserSessions: the user's sessions (by any spelling of the name), not the others; an unused one at once.
    R.Users.ActivateUser(u"alice");
    TCVNWebServerSession* first = Manager.GetNewSession();
    first->Authenticate(u"alice", u"secret");
    TCVNWebServerSession* second = Manager.GetNewSession();
    second->Authenticate(u"ALICE", u"secret");
    // Gives back the only use, so that EndUserSessions meets one session of alice in use and one
    // unused.
    Manager.ReleaseSession(second);
    TCVNWebServerSession* anonymous = Manager.GetNewSession();
    anonymous->Authenticate(u"", u"");
    EXPECT_EQ(anonymous->AccountName(), u"Anonymous");
    Manager.EndUserSessions(u"Alice");
    EXPECT_TRUE(first->Ended());
    EXPECT_FALSE(anonymous->Ended());
    EXPECT_EQ(Manager.GetSessionCount(), 2) << "the unused session left at once, the one in use stays until released";
    Manager.ReleaseSession(first);
    EXPECT_EQ(Manager.GetSessionCount(), 1);
    // The empty name selects the anonymous sessions, whose user name is empty although their
    // account is "Anonymous".
    Manager.EndUserSessions(u"");
    EXPECT_TRUE(anonymous->Ended());
}

TEST_F(CVNSessions, LookupsCountUsesAndNeverReplaceASession)
{
    // A failed look-up gives null and does not make a session in its place; the caller has to ask
    // for a new one.
    EXPECT_EQ(Manager.GetSession(u""), nullptr);
    EXPECT_EQ(Manager.GetSession(u"unknown"), nullptr);
    TCVNWebServerSession* session = Manager.GetNewSession();
    EXPECT_EQ(session->UseCount(), 1);
    String lower = session->GetID();
    for (auto& c : lower)
        c = static_cast<char16_t>(std::tolower(c));
    EXPECT_EQ(Manager.GetSession(lower), session) << "identifiers compare without regard to case";
    EXPECT_EQ(session->UseCount(), 2);
    session->EndUse();
    session->EndUse();
    // The third call for two uses. A count of -1 would make the next look-up end at 0, and the
    // session could expire during that request.
    session->EndUse();
    EXPECT_EQ(session->UseCount(), 0) << "never below 0";

    // A host that gives no identifier (a stopped server) or always the same one cannot displace a session in use.
    Host.IDHook = [&] { return session->GetID(); };
    // Each identifier generated is already taken, so the manager gives up with an error instead of
    // replacing the session or trying for ever.
    EXPECT_EQ(ErrorOf([&] { Manager.GetNewSession(); }), "A session identifier could not be generated");
    Host.IDHook = [] { return String(); };
    EXPECT_EQ(ErrorOf([&] { Manager.GetNewSession(); }), "A session identifier could not be generated");
    // The failed attempts left nothing behind in the table.
    EXPECT_EQ(Manager.GetSessionCount(), 1);
    EXPECT_EQ(Manager.GetSession(session->GetID()), session);
}

TEST_F(CVNSessions, TheTableSpreadOverShardsListsAndFindsEverySession)
{
    // Enough sessions for every shard of the table: each is found again by its identifier in any case, the list of
    // identifiers is whole and sorted, and every session leaves the table with TakeAll.
    std::vector<TCVNWebServerSession*> sessions;
    for (int i = 0; i < 200; ++i)
        sessions.push_back(Manager.GetNewSession());
    EXPECT_EQ(Manager.Sessions().Count(), 200);
    const TStringArray ids = Manager.Sessions().GetSessionIDs();
    ASSERT_EQ(ids.size(), 200u);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // In a sorted list equal identifiers are neighbours, so finding no equal pair means that none
    // is listed twice.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    for (TCVNWebServerSession* session : sessions) {
        String upper = session->GetID();
        for (auto& c : upper)
            c = static_cast<char16_t>(std::toupper(c));
        EXPECT_EQ(Manager.Sessions().Get(upper), session);
        session->EndUse();
    }
    // A shard left out, or a session visited twice, would show as a count other than 200.
    int visited = 0;
    Manager.Sessions().ForEach([&](TCVNWebServerSession&) { ++visited; });
    EXPECT_EQ(visited, 200);
    auto taken = Manager.Sessions().TakeAll();
    EXPECT_EQ(taken.size(), 200u);
    EXPECT_EQ(Manager.Sessions().Count(), 0);
}

TEST_F(CVNSessions, AuthenticationChecksAndLogs)
{
    TCVNWebServerSession* session = Manager.GetNewSession();
    session->Authenticate(u"alice", u"secret");
    EXPECT_TRUE(session->GetAuthenticated());
    EXPECT_EQ(session->GetUserName(), u"alice");
    EXPECT_EQ(session->GetUserFullName(), u"Alice Doe");
    // Role and privilege names compare without regard to case.
    EXPECT_TRUE(session->HasRole(u"CLERKS"));
    EXPECT_TRUE(session->HasPrivilege(u"readorders"));
    EXPECT_FALSE(session->HasPrivilege(u"GetUsers"));
    EXPECT_TRUE(session->HasPrivilege(u"")) << "an object without a guarding privilege is open to all";
    // ErrorOf gives the message of the exception, or "(no error)" when none was thrown.
    EXPECT_EQ(ErrorOf([&] { session->CheckPrivilege(u"GetUsers"); }),
              "Only users that have been granted the GetUsers privilege may perform this operation");
    EXPECT_EQ(ErrorOf([&] { TCVNWebServerSession::CheckNoPath(u"a/b"); }), "The new name cannot contain a path");
    EXPECT_EQ(ErrorOf([&] { TCVNWebServerSession::CheckNoPath(u"ab.txt"); }), "(no error)");

    // An administrator's revocation is seen after a refresh.
    R.Roles.RevokeRolePrivilege(u"Clerks", u"ReadOrders");
    // Still true, because the session keeps the access it read at login until it is refreshed.
    EXPECT_TRUE(session->HasPrivilege(u"ReadOrders"));
    session->RefreshEffectiveAccess();
    EXPECT_FALSE(session->HasPrivilege(u"ReadOrders"));

    // A new login logs the old user out first; a failed one leaves the session anonymous and is raised.
    EXPECT_EQ(ErrorOf([&] { session->Authenticate(u"alice", u"wrong"); }),
              "Authentication error for user alice (Invalid user or password)");
    EXPECT_FALSE(session->GetAuthenticated());
    EXPECT_EQ(session->GetUserName(), u"");
    session->Authenticate(u"", u""); // the Anonymous user, under an empty user name
    EXPECT_TRUE(session->GetAuthenticated());
    EXPECT_EQ(session->GetUserName(), u"");
    EXPECT_TRUE(session->HasRole(u"Public"));
    session->Deauthenticate();
    session->Deauthenticate(); // not authenticated: no entry

    const std::vector<std::string> entries = Host.TakeEntries();
    // One entry for each change, in order. The second comes from the failed login, which logs
    // alice out before it checks the password; the third names the user who was tried, although
    // the session is anonymous by then.
    const std::vector<std::string> expected = {
        "Info Authentication { \"SessionUser\": \"alice\" }",
        "Info DeAuthentication { \"SessionUser\": \"alice\" }",
        "Error Authentication { \"Error\": \"Authentication error for user alice (Invalid user or password)\", "
        "\"SessionUser\": \"alice\" }",
        "Info Authentication { \"SessionUser\": \"\" }",
        "Info DeAuthentication { \"SessionUser\": \"\" }",
    };
    EXPECT_EQ(entries, expected);
}

TEST_F(CVNSessions, PrivilegesAreReadSafelyWhileAnotherThreadRewritesThem)
{
    TCVNWebServerSession* session = Manager.GetNewSession();
    session->Authenticate(u"alice", u"secret");
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread writer([&] {
        while (reads.load() == 0) // the rewrites overlap the reads, however the threads are scheduled
            std::this_thread::yield();
        // Even rounds grant "GetUsers" and odd ones revoke it, while "ReadOrders" stays granted
        // throughout. A reader may therefore insist on "ReadOrders" at any moment.
        for (int i = 0; i < 300; ++i) {
            if (i % 2 == 0)
                R.Roles.GrantRolePrivilege(u"Clerks", u"GetUsers");
            else
                R.Roles.RevokeRolePrivilege(u"Clerks", u"GetUsers");
            session->RefreshEffectiveAccess();
        }
        stop = true;
    });
    // A debugger command reads the privileges without holding the session's lock.
    while (!stop) {
        // A read that met a half-rewritten list could miss this privilege.
        EXPECT_TRUE(session->HasPrivilege(u"ReadOrders"));
        // The answer depends on the writer's current round, so it is not checked; the call only
        // adds to the overlap.
        session->HasPrivilege(u"GetUsers");
        // The first read lets the waiting writer start.
        ++reads;
    }
    writer.join();

    // Inside an operation that holds the write lock, the same helpers do not lock again.
    TCVNWebServerSessionWriteGuard operation(*session);
    // A second lock taken by the same thread would wait for itself, so a mistake here shows as a
    // hanging test.
    EXPECT_TRUE(session->HasPrivilege(u"ReadOrders"));
    EXPECT_EQ(session->GetUserName(), u"alice");
    session->OpenUploadFile(UTF8ToString(::testing::TempDir() + "cvn_nested_upload.tmp"));
    session->CloseUploadFile();
}

TEST_F(CVNSessions, OneSessionRunsOneOperationAtATimeWhileSessionsOverlap)
{
    TCVNWebServerSession* first = Manager.GetNewSession();
    TCVNWebServerSession* second = Manager.GetNewSession();

    // Two operations of one session: never inside at the same time.
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    auto operation = [&](TCVNWebServerSession* ASession) {
        for (int i = 0; i < 20; ++i) {
            TCVNWebServerSessionWriteGuard guard(*ASession);
            const int now = ++inside;
            int seen = maxInside.load();
            // Raises the maximum without a lock. A failed exchange loads the current maximum into
            // "seen", and the loop ends once that is no smaller than this thread's number.
            while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
            }
            // Staying inside for a moment gives the other thread the chance to enter if the lock
            // does not hold it back.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            --inside;
        }
    };
    std::thread a(operation, first);
    std::thread b(operation, first);
    a.join();
    b.join();
    // Both threads worked on the same session; had they overlapped even once, this would be 2.
    EXPECT_EQ(maxInside.load(), 1);

    // Operations of two sessions: both inside at once (each waits inside until it sees the other).
    std::atomic<int> entered{0};
    std::atomic<bool> overlapped{true};
    // If the sessions shared one lock, the second thread could not enter while the first waits for
    // it, and "entered" would stay at 1.
    auto meet = [&](TCVNWebServerSession* ASession) {
        TCVNWebServerSessionWriteGuard guard(*ASession);
        ++entered;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (entered.load() < 2)
            if (std::chrono::steady_clock::now() > deadline) {
                // The deadline turns such a block into a failed check. Returning frees the lock,
                // so the other thread can finish and both joins come back.
                overlapped = false;
                return;
            }
    };
    std::thread c(meet, first);
    std::thread d(meet, second);
    c.join();
    d.join();
    EXPECT_TRUE(overlapped.load());

    // A look-up of a session whose operation runs does not wait for it.
    TCVNWebServerSessionWriteGuard busy(*first);
    // This thread holds the write lock until the end of the test. If one of these calls needed it,
    // the join below would not return.
    std::thread e([&] {
        TCVNWebServerSession* looked = Manager.GetSession(first->GetID());
        looked->UpdateExpiration();
        // The use from GetNewSession remains, so the check that follows cannot remove the session
        // whose operation is running.
        looked->EndUse();
        Manager.CheckForExpiredSessions();
    });
    e.join();
}

TEST_F(CVNSessions, AnUnfinishedUploadIsDeletedWhenItsSessionExpires)
{
    TTempFolder folder;
    const std::string a = folder.File("a.bin");
    const std::string b = folder.File("b.bin");
    const std::string kept = folder.File("kept.bin");
    TCVNWebServerSession* session = Manager.GetNewSession();

    // A finished upload stays; starting another upload drops an unfinished one.
    session->OpenUploadFile(UTF8ToString(kept));
    session->UploadFileStream()->WriteAnsiChars("done");
    // From here on the file no longer counts as unfinished, so neither the next upload nor the end
    // of the session deletes it.
    session->FinishUploadFile();
    session->OpenUploadFile(UTF8ToString(a));
    session->UploadFileStream()->WriteAnsiChars("part");
    session->OpenUploadFile(UTF8ToString(a)); // the same upload continues
    session->UploadFileStream()->WriteAnsiChars("more");
    // Opening the same name again neither emptied the file nor went back to its start: 4 bytes of
    // "part" and 4 of "more".
    EXPECT_EQ(session->UploadFileStream()->Size(), 8);
    // Another name means another upload, so the unfinished first file is deleted.
    session->OpenUploadFile(UTF8ToString(b));
    EXPECT_FALSE(FileExists(UTF8ToString(a)));
    session->UploadFileStream()->WriteAnsiChars("half");
    EXPECT_TRUE(FileExists(UTF8ToString(b)));

    // The use has to go first: the check passes over a session in use, and its upload would stay.
    session->EndUse();
    Host.Now += 1801 * 1000LL;
    Manager.CheckForExpiredSessions();
    EXPECT_EQ(Manager.GetSessionCount(), 0);
    EXPECT_FALSE(FileExists(UTF8ToString(b))) << "the unfinished upload died with its session";
    EXPECT_TRUE(FileExists(UTF8ToString(kept)));

    // Sessions still in the table when the server stops release their uploads too.
    {
        // The inner block ends the manager's life before the last check. Its session still has a
        // use then, but that does not keep the unfinished file.
        TCVNWebServerSessionManager manager(Host);
        manager.GetNewSession()->OpenUploadFile(UTF8ToString(a));
        // The file exists as soon as the upload is opened, before anything is written, so its
        // absence below is the work of the manager's end.
        EXPECT_TRUE(FileExists(UTF8ToString(a)));
    }
    EXPECT_FALSE(FileExists(UTF8ToString(a)));
}

} // namespace sessionmgrtest
