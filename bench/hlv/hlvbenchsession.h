// The SQL engine under its benchmarks: an open engine over a folder of its own and a logged-in session with the
// database "Sales", in which the kernels make their tables.
#pragma once

#include <filesystem>
#include <string>

#include "hlv/config/hlvconfig.h"
#include "hlv/db/session/hlvlocaldb.h"
#include "hlv/db/session/hlvlocalsession.h"

namespace hlvbench {

// An open engine whose configuration lives in AFolder and whose work tables go to AFolder/work.
struct TEngine {
    explicit TEngine(const std::string& AFolder)
    {
        std::filesystem::create_directories(AFolder + "/work");
        Engine.Settings().SetConfigPath(::UTF8ToString(AFolder));
        Engine.Settings().SetTempTablesPath(::UTF8ToString(AFolder + "/work"));
        Engine.Settings().SetLogCategories(7);
        Engine.Open();
    }
    hlv::THLVEngineManager Engine;
};

// A local session that takes part in the engine's session loops while it lives.
class TBenchSessionManager : public hlv::THLVLocalSessionManager {
public:
    explicit TBenchSessionManager(hlv::THLVEngineManager* AEngine)
        : THLVLocalSessionManager(hlv::THLVSessionPart{}, AEngine, false, false)
    {
        JoinSessionLoops();
    }
    ~TBenchSessionManager() override
    {
        LeaveSessionLoops();
        try {
            Close();
        } catch (...) {
        }
    }
};

// The Administrator's session with the database "Sales" in the configuration (added on first use).
struct TSalesSession {
    explicit TSalesSession(hlv::THLVEngineManager& AEngine) : Session(&AEngine)
    {
        Session.Open(u"App", u"Default", u"");
        Session.Login(u"Administrator", hlv::HLVDefaultAdministratorPassword);
        if (Session.FindDatabase(u"Sales") == nullptr)
            AddSales();
    }
    hlv::THLVLocalDatabaseManager& Open()
    {
        return *static_cast<hlv::THLVLocalDatabaseManager*>(Session.OpenDatabase(u"Sales", hlv::ltShared));
    }

    TBenchSessionManager Session;

private:
    void AddSales()
    {
        hlv::THLVConfig& config = *Session.Config();
        Session.ConfigManager()->BeginUpdate();
        try {
            auto* sales = static_cast<hlv::THLVDatabaseContainer*>(config.Databases().GetNewObject(config.SystemUser()));
            sales->SetName(u"Sales");
            sales->SetPath(u"Sales");
            config.Databases().Add(sales);
            sales->GrantAllPrivileges(config.SystemUser(), config.AdminRole());
            Session.ConfigManager()->EndUpdate();
        } catch (...) {
            Session.ConfigManager()->CancelUpdate();
            throw;
        }
    }
};

} // namespace hlvbench
