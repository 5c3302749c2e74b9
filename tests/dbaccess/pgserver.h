// A throw-away PostgreSQL server for tests: initdb in a temporary folder, the server listening only on a Unix socket
// in that folder, stopped and removed at the end. Run as the "postgres" user when the tests run as root (the server
// refuses root).
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/cvntestutil.h"

namespace pgtest {

class TPostgresServer {
public:
    TPostgresServer() = default;
    TPostgresServer(const TPostgresServer&) = delete;
    TPostgresServer& operator=(const TPostgresServer&) = delete;
    ~TPostgresServer() { Stop(); }

    // Starts the server; false with the reason when that is not possible here.
    bool Start(std::string& AReason)
    {
        int rc = -1;
        FBin = cvntest::RunCommand("ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1", &rc);
        while (!FBin.empty() && (FBin.back() == '\n' || FBin.back() == '\r'))
            FBin.pop_back();
        if (FBin.empty() || ::access((FBin + "/initdb").c_str(), X_OK) != 0) {
            AReason = "PostgreSQL server programs (initdb, pg_ctl) are not installed";
            return false;
        }
        std::string pattern = ::testing::TempDir() + "cvnpg.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            AReason = "cannot make a temporary folder";
            return false;
        }
        FFolder = pattern;
        if (::geteuid() == 0) {
            if (cvntest::RunCommand("id -u postgres", &rc).empty() || rc != 0) {
                AReason = "running as root and there is no postgres user to run the server as";
                return false;
            }
            ::chmod(FFolder.c_str(), 0700);
            cvntest::RunCommand("chown postgres '" + FFolder + "'");
            FAs = "runuser -u postgres -- ";
        }
        const std::string out = cvntest::RunCommand(FAs + FBin + "/initdb -D '" + FFolder +
                                                        "/data' -A trust -U cvn -E UTF8 --locale=C --no-sync 2>&1",
                                                    &rc);
        if (rc != 0) {
            AReason = "initdb failed: " + out;
            return false;
        }
        const std::string start = cvntest::RunCommand(
            FAs + FBin + "/pg_ctl -D '" + FFolder + "/data' -o \"-k '" + FFolder +
                "' -c listen_addresses='' -p 5432 -c fsync=off\" -l '" + FFolder + "/log' -w start 2>&1",
            &rc);
        if (rc != 0) {
            AReason = "the server did not start: " + start;
            return false;
        }
        FRunning = true;
        return true;
    }

    void Stop()
    {
        if (FRunning)
            cvntest::RunCommand(FAs + FBin + "/pg_ctl -D '" + FFolder + "/data' -m fast -w stop >/dev/null 2>&1");
        FRunning = false;
        if (!FFolder.empty())
            cvntest::RunCommand("rm -rf '" + FFolder + "'");
        FFolder.clear();
    }

    // The psqlodbc connection string of the server's "postgres" database.
    std::string ConnectionString() const
    {
        return "DRIVER=/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so;Servername=" + FFolder +
               ";Port=5432;Database=postgres;Username=cvn";
    }

private:
    std::string FBin;
    std::string FFolder;
    std::string FAs;
    bool FRunning = false;
};

} // namespace pgtest
