// Tests of the ISAM engine instance: setting defaults and rules, activation and reset of the engine manager, the
// warnings of a server that keeps the default passwords, the session registry, and the process-wide accessors.
#include <gtest/gtest.h>

#include "osprax/lib/ospraxlb_expr.h"
#include "osprax/storage/ospraxinstance.h"

using namespace osprax;

namespace {

// The engine instance is driven through its settings, its activation, its server start and its
// session list, and then through the accessors that the whole process shares. Calls that should be
// refused go through a helper that returns the exception's message, or an empty text when nothing
// was thrown, so a refusal is checked by its exact wording. A small session class enters itself in
// the instance's registry and counts how many were destroyed, which shows who frees what. The
// server factory, the session factory, the default session and the process instance outlive a
// single test, so each test that sets one clears it again.
String MessageOf(const std::function<void()>& AAction)
{
    try {
        AAction();
    } catch (const Exception& e) {
        return e.Message();
    }
    return String();
}

// A session of the test: registers itself like the session component does.
class TTestSession : public TOSPRAXInstanceSession {
public:
    TTestSession(TOSPRAXEngineInstance* AInstance, String AName, bool AOwns = true)
        : FInstance(AInstance), FName(std::move(AName)), FOwns(AOwns)
    {
        // Registration comes last, when the name and the flags are set, so the registry can query
        // the session from then on.
        FInstance->AddSession(this);
    }
    ~TTestSession() override
    {
        // A detached session has no instance left to report to, and the instance may already be
        // gone. The count below goes up in both cases.
        if (FInstance != nullptr)
            FInstance->RemoveSession(this);
        ++Destroyed;
    }
    // Leaves the registry for good (a session that outlives the instance).
    void Detach()
    {
        FInstance->RemoveSession(this);
        // Clearing the pointer keeps the destructor from calling into an instance that may have
        // been freed by then.
        FInstance = nullptr;
    }
    String SessionName() const override { return FName; }
    void SetSessionName(const String& AValue) override { FName = AValue; }
    bool Active() const override { return FActive; }
    void SetActive(bool AValue) override { FActive = AValue; }
    // False stands for a session that merely wraps an engine session owned elsewhere; shutting
    // down the engine leaves such a session active.
    bool OwnsEngineSession() const override { return FOwns; }

    // Shared by all the tests in the process, so a test that checks it must set it to 0 first.
    static inline int Destroyed = 0;

private:
    TOSPRAXEngineInstance* FInstance;
    String FName;
    bool FOwns;
    bool FActive = false;
};

const String ActiveError = u"Cannot perform this operation when the engine is active";

} // namespace

TEST(OSPRAXEngineInstance, DefaultsAndSettingRules)
{
    TOSPRAXEngineInstance instance;
    EXPECT_FALSE(instance.GetActive());
    EXPECT_EQ(instance.EngineType(), etClient);
    EXPECT_EQ(instance.EngineSignature(), AnsiToUnicode(OSPRAXDefaultSignature));
    EXPECT_EQ(instance.GetEngineVersion(), u"4.50 Build 5");
    EXPECT_TRUE(instance.FilterRecordCounts());
    EXPECT_EQ(instance.LockFileName(), u"osprax.lck");
    EXPECT_EQ(instance.MaxTableDataBufferSize(), 32768);
    EXPECT_EQ(instance.MaxTableIndexBufferSize(), 65536);
    EXPECT_EQ(instance.MaxTableBlobBufferCount(), 8192);
    EXPECT_EQ(instance.TableIndexUpgradeExtension(), u".iup");
    EXPECT_EQ(instance.TableBlobTempExtension(), u".blb");
    EXPECT_EQ(instance.TableFilterIndexThreshhold(), 1);
    EXPECT_EQ(instance.TableTransLockTimeout(), 90);
    EXPECT_EQ(instance.TableMaxReadLockCount(), 100);
    EXPECT_EQ(instance.ServerName(), u"OSPSRVR");
    EXPECT_EQ(instance.ServerDescription(), u"OSPRAX Database Server");
    EXPECT_EQ(instance.ServerMainPort(), 12005);
    EXPECT_EQ(instance.ServerAdminPort(), 12006);
    EXPECT_EQ(instance.ServerMainThreadCacheSize(), 10);
    EXPECT_EQ(instance.ServerAdminThreadCacheSize(), 1);
    EXPECT_EQ(instance.ServerEncryptionPassword(), u"vidoverevev");
    EXPECT_EQ(instance.ServerConfigPassword(), u"vidoverevev");
    EXPECT_EQ(instance.ServerConfigFileName(), u"ospsrvr.scf");
    EXPECT_TRUE(instance.DefaultPasswordWarnings().empty()); // a client uses neither

    // The manager exists before activation, and the checks below read it to see that a setting
    // reaches it at once and not just when the engine starts.
    TOSPRAXEngineManager* manager = instance.Handle();
    // A count below the minimum is raised and not refused: 3 becomes 8. The buffer size below
    // works the same way, from 100 to 8192.
    instance.SetMaxTableIndexBufferCount(3);
    EXPECT_EQ(instance.MaxTableIndexBufferCount(), 8);
    EXPECT_EQ(manager->MaxIndexBufferCount(), 8);
    instance.SetMaxTableDataBufferSize(100);
    EXPECT_EQ(manager->MaxDataBufferSize(), 8192);
    // A missing dot is added in front, and an extension that has one is kept as it is. The manager
    // holds the same text as a narrow string.
    instance.SetTableDataExtension(u"data");
    EXPECT_EQ(instance.TableDataExtension(), u".data");
    EXPECT_EQ(manager->DataExtension(), ".data");
    instance.SetTableIndexExtension(u".ndx");
    EXPECT_EQ(manager->IndexExtension(), ".ndx");
    // An empty extension raises an error, and the old value stays in place.
    EXPECT_EQ(MessageOf([&] { instance.SetTableBlobExtension(u""); }), u"A table file extension cannot be empty");
    EXPECT_EQ(instance.TableBlobExtension(), u".blb");
    // A threshold outside the range is ignored without an error: 150 leaves the value at 1, while
    // 100 is accepted.
    instance.SetTableFilterIndexThreshhold(150);
    EXPECT_EQ(instance.TableFilterIndexThreshhold(), 1);
    instance.SetTableFilterIndexThreshhold(100);
    EXPECT_EQ(manager->FilterIndexThreshhold(), 100);
    // Zero is ignored as well, so both the instance and the manager keep 100.
    instance.SetTableMaxReadLockCount(0);
    EXPECT_EQ(instance.TableMaxReadLockCount(), 100);
    EXPECT_EQ(manager->MaxReadLockCount(), 100);
    instance.SetEngineSignature(u"ABCDEFGHIJ");
    // The manager holds the MD5 digest of the signature, not its text.
    EXPECT_TRUE(MD5DigestsEqual(manager->SignatureDigest(), MD5DigestOfString("ABCDEFGHIJ")));
    instance.SetEngineType(etServer);
    EXPECT_TRUE(manager->IsServer());
    // The type goes back to client before activation, since starting as a server would call for a
    // server from the factory.
    instance.SetEngineType(etClient);
    instance.SetServerMainPort(13000);
    EXPECT_EQ(instance.ServerMainPort(), 13000);

    instance.SetActive(true);
    instance.SetServerMainPort(13000); // equal: allowed while active
    // A real change is refused while the engine is active, and the port checked below still has
    // its earlier value.
    EXPECT_EQ(MessageOf([&] { instance.SetServerMainPort(13001); }), ActiveError);
    EXPECT_EQ(MessageOf([&] { instance.SetTableDataExtension(u".x"); }), ActiveError);
    EXPECT_EQ(instance.ServerMainPort(), 13000);
    instance.SetFilterRecordCounts(false); // always allowed
    EXPECT_FALSE(instance.FilterRecordCounts());
    instance.SetActive(false);
}

TEST(OSPRAXEngineInstance, ActivationAndReset)
{
    TOSPRAXEngineInstance instance;
    EXPECT_EQ(MessageOf([&] { instance.CheckActive(); }), u"Cannot perform this operation when the engine is not active");
    std::vector<std::string> events;
    instance.SetOnStartup([&](TCVNObject* ASender) {
        EXPECT_EQ(ASender, &instance);
        events.push_back("startup");
    });
    instance.SetOnShutdown([&](TCVNObject*) { events.push_back("shutdown"); });
    instance.SetLockFileName(u"shared.lck");
    // The sessions are declared after the instance, so they are destroyed before it and their
    // destructors can still leave its registry.
    TTestSession owned(&instance, u"Default");
    TTestSession trigger(&instance, u"Trigger", false);
    // Both sessions are made active by hand, so that the shutdown below shows which of them it
    // closes.
    owned.SetActive(true);
    trigger.SetActive(true);

    instance.SetActive(true);
    EXPECT_TRUE(instance.GetActive());
    // Activation initializes the manager with the lock file name set earlier and loads the
    // locales; deactivation takes both back.
    EXPECT_TRUE(instance.Handle()->Initialized());
    EXPECT_EQ(instance.Handle()->LockFileName(), "shared.lck");
    EXPECT_GT(instance.Handle()->LocaleCount(), 1);
    EXPECT_EQ(MessageOf([&] { instance.CheckInactive(); }), ActiveError);
    instance.SetActive(true); // already active: nothing happens
    EXPECT_EQ(events, (std::vector<std::string>{"startup"}));

    instance.SetActive(false);
    EXPECT_FALSE(instance.Handle()->Initialized());
    EXPECT_EQ(instance.Handle()->LocaleCount(), 0);
    EXPECT_FALSE(owned.Active());
    EXPECT_TRUE(trigger.Active()); // only wraps an engine session handed to a trigger
    EXPECT_EQ(events, (std::vector<std::string>{"startup", "shutdown"}));
    // A stopped engine can be started again with the same instance.
    instance.SetActive(true);
    EXPECT_TRUE(instance.GetActive());
    // The handlers refer to the event list, which is destroyed before the instance. Stopping here
    // lets the shutdown event run while the list still exists.
    instance.SetActive(false);
}

TEST(OSPRAXEngineInstance, ServerActivationWarnsAboutDefaultPasswords)
{
    int listeners = 0;
    class TServer : public TOSPRAXEngineServer {
    public:
        explicit TServer(int& AListeners) : FListeners(AListeners) {}
        std::string Name() const override { return "OSPSRVR"; }
        // There is no configuration object to return a reference to, so a call here ends the test
        // with an exception.
        TOSPRAXEngineServerConfiguration& Configuration() override { throw std::logic_error("unused"); }
        void SetDeadSessionInterval(uint32_t) override {}
        void StartAdminServer() override { ++FListeners; }
        void StopAdminServer() override { --FListeners; }
        void StartMainServer() override { ++FListeners; }
        void StopMainServer() override { --FListeners; }
        double GetUTCDateTime() override { return 0; }
        int64_t GetUpTime() override { return 0; }
        double GetMemoryUsage() override { return 0; }
        int32_t GetServerSessionCount() override { return 0; }
        int32_t GetConnectedServerSessionCount() override { return 0; }
        bool GetServerSessionInfo(int32_t, TOSPRAXServerSessionInfo&) override { return false; }
        bool DisconnectServerSession(int32_t) override { return false; }
        bool RemoveServerSession(int32_t) override { return false; }

    private:
        int& FListeners;
    };
    std::string configFile;
    // The factory records the settings that the instance passes on, then returns the counting
    // server.
    SetEngineServerFactory([&](const TOSPRAXServerSettings& ASettings) -> std::unique_ptr<TOSPRAXEngineServer> {
        configFile = ASettings.ServerConfigFileName;
        EXPECT_EQ(ASettings.ServerMainPort, 12005);
        return std::make_unique<TServer>(listeners);
    });
    TOSPRAXEngineInstance instance;
    instance.SetEngineType(etServer);
    std::vector<String> warnings;
    instance.SetOnWarning([&](const String& AMessage) { warnings.push_back(AMessage); });
    instance.SetActive(true);
    // One for the admin server and one for the main server. Deactivation must stop both and bring
    // the count back to 0.
    EXPECT_EQ(listeners, 2);
    EXPECT_EQ(configFile, "ospsrvr.scf");
    // One warning for each of the two default passwords. The check stops the test on a difference,
    // because the first entry is read next.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0],
              u"The encryption password of the ISAM database server is still set to the default password");
    instance.SetActive(false);
    EXPECT_EQ(listeners, 0);

    warnings.clear();
    // With both passwords changed, the second start must give no warning.
    instance.SetServerEncryptionPassword(u"a-real-secret");
    instance.SetServerConfigPassword(u"another-secret");
    instance.SetActive(true);
    EXPECT_TRUE(warnings.empty());
    instance.SetActive(false);
    // The factory holds references to variables of this test, so it must not stay set after the
    // test ends.
    SetEngineServerFactory(nullptr);
}

TEST(OSPRAXEngineInstance, SessionRegistry)
{
    TTestSession::Destroyed = 0;
    // Held by pointer, so the test can choose the moment when the instance is freed and look at
    // the sessions afterwards.
    auto instance = std::make_unique<TOSPRAXEngineInstance>();
    EXPECT_EQ(instance->FindSession(u""), nullptr);
    TTestSession global(instance.get(), u"Default");
    SetDefaultSession(&global);
    // The constructor has already registered the session, so it is taken out to get an empty
    // registry.
    instance->RemoveSession(&global);
    // The default session answers an empty name even while the registry is empty.
    EXPECT_EQ(instance->GetSessionCount(), 0);
    EXPECT_EQ(instance->FindSession(u""), &global);
    instance->AddSession(&global);
    EXPECT_TRUE(global.Default());

    // Made with new and not deleted here, because the instance frees the sessions still registered
    // when it goes.
    auto* second = new TTestSession(instance.get(), u"Reports");
    EXPECT_FALSE(second->Default());
    // Names are compared without regard to case, so "default" finds "Default".
    EXPECT_EQ(instance->FindSession(u"default"), &global);
    EXPECT_EQ(instance->FindSession(u"REPORTS"), second);
    EXPECT_EQ(instance->FindSession(u"Other"), nullptr);
    EXPECT_EQ(MessageOf([&] { instance->GetSessionByName(u"Other"); }), u"Session name 'Other' is not valid");
    std::vector<String> names;
    instance->GetSessionNames(names);
    EXPECT_EQ(names, (std::vector<String>{u"Default", u"Reports"}));
    // Positions start at 0 and follow the order of registration: the default session was added
    // again first, so this one is at 1.
    EXPECT_EQ(instance->GetSession(1), second);

    EXPECT_EQ(instance->GetNextSessionNumber(), 0);
    EXPECT_EQ(instance->GetNextSessionNumber(), 1);
    EXPECT_EQ(instance->GetNextSessionNumber(), 2);
    // A released number is given out again before a new one. After 0, 1 and 2, releasing 1 makes
    // the next calls give 1 and then 3, and the negative number changes nothing.
    instance->ReleaseSessionNumber(1);
    instance->ReleaseSessionNumber(-5);
    EXPECT_EQ(instance->GetNextSessionNumber(), 1);
    EXPECT_EQ(instance->GetNextSessionNumber(), 3);

    // OpenSession activates a known session, or makes one through the session component's factory.
    EXPECT_EQ(instance->OpenSession(u"reports"), second);
    EXPECT_TRUE(second->Active());
    // The factory makes a session without a name; OpenSession then gives it the requested name and
    // activates it.
    TOSPRAXEngineInstance::SetSessionFactory([&] { return new TTestSession(instance.get(), u""); });
    TOSPRAXInstanceSession* opened = instance->OpenSession(u"Batch");
    EXPECT_EQ(opened->SessionName(), u"Batch");
    EXPECT_TRUE(opened->Active());
    EXPECT_EQ(instance->GetSessionCount(), 3);
    TOSPRAXEngineInstance::SetSessionFactory(nullptr);

    // The global one leaves before the instance frees the rest, last first.
    global.Detach();
    instance.reset();
    // The two sessions made with new are gone, while the detached one still exists and is still
    // the default.
    EXPECT_EQ(TTestSession::Destroyed, 2);
    EXPECT_EQ(GetDefaultSession(), &global);
    // The default is a plain pointer to a local session, so it is cleared before that session goes
    // out of scope.
    SetDefaultSession(nullptr);
}

TEST(OSPRAXEngineInstance, ProcessInstanceAndEngineErrors)
{
    // Starts from a state without a process instance, whatever ran before. The instance accessor
    // then gives null, but the manager accessor throws.
    FreeEngineInstance();
    EXPECT_EQ(GetEngineInstance(), nullptr);
    EXPECT_THROW(GetEngineManager(), Exception);
    TOSPRAXEngineInstance* instance = CreateEngineInstance();
    // A second call returns the existing instance and makes no new one.
    EXPECT_EQ(CreateEngineInstance(), instance);
    EXPECT_EQ(GetEngineManager(), instance->Handle());
    try {
        // A code without a text of its own keeps its number and gets the general message.
        RaiseEngineError(4242);
        FAIL();
    } catch (const EOSPRAXEngineError& e) {
        EXPECT_STREQ(e.what(), "OSPRAX Engine Error # 4242 An unknown error occurred");
    }
    try {
        // The table name fills the gap in the message, and the manager keeps it as part of the
        // last error.
        RaiseEngineError(OSPRAX_TABLEOPEN, {.TableName = "orders"});
    } catch (const EOSPRAXEngineError& e) {
        EXPECT_STREQ(e.what(), "OSPRAX Engine Error # 10031 The table 'orders' is already in use");
        EXPECT_EQ(GetEngineManager()->LastErrorContext().TableName, "orders");
    }
    // The base library raises through the process's manager, which records the context.
    try {
        TOSPRAXExprParser parser(nullptr);
        // The code and the names are set before parsing, because the parser uses them when it
        // raises an error.
        parser.ErrorCode = OSPRAX_INVALIDFILTER;
        parser.ErrorTableName = "orders";
        parser.ErrorContext = "filter expression";
        // The right side of the comparison is missing, so parsing must fail before the tree is
        // built.
        parser.SetExpression("a =");
        parser.NextToken();
        TOSPRAXExprTree tree(parser.ParseExpression1(pmNone));
        FAIL();
    } catch (const EOSPRAXEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), OSPRAX_INVALIDFILTER);
        EXPECT_EQ(GetEngineManager()->LastErrorNumber(), OSPRAX_INVALIDFILTER);
        // The manager's record and the exception must agree on the error number and the message.
        EXPECT_EQ(GetEngineManager()->LastErrorContext().Message, e.ErrorMessage());
    }
    FreeEngineInstance();
    EXPECT_EQ(GetEngineInstance(), nullptr);
    // Without an engine the error is raised with the same text, recorded nowhere.
    try {
        RaiseEngineError(OSPRAX_TABLEOPEN, {.TableName = "orders"});
    } catch (const EOSPRAXEngineError& e) {
        EXPECT_STREQ(e.what(), "OSPRAX Engine Error # 10031 The table 'orders' is already in use");
    }
}
