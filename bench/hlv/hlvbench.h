// What the SQL engine's benchmark programs share: kernel selection and timing, the engine and session (their own
// header), and SQLite's checked calls. The kernels (hlvbench.cpp) and the ordinary workload (hlvworkload.cpp) use them.
#pragma once

#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>

#include "bench/hlv/hlvbenchsession.h"
#include "hlv/db/statement/hlvlocalstmt.h"

namespace hlvbench {

// Kernels named by the optional fourth argument (a comma list) run, all when it is empty; the kernels that make the
// data ("insert", and "insert-indexed" of the workload) always run. For profiling one kernel.
inline std::string OnlyKernels;

inline bool Wanted(const char* AKernel)
{
    return OnlyKernels.empty() || std::string(AKernel) == "insert" || std::string(AKernel) == "insert-indexed" ||
           ("," + OnlyKernels + ",").find("," + std::string(AKernel) + ",") != std::string::npos;
}

// The process's CPU time (user and system) in milliseconds.
inline double CpuMilliseconds()
{
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_nsec) / 1e6;
}

// The process's user CPU time in milliseconds.
inline double UserMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) * 1000.0 + static_cast<double>(usage.ru_utime.tv_usec) / 1000.0;
}

// Now in milliseconds: the wall clock, or with CVN_BENCH_CPU=1 the process's CPU time (user and system), for a
// machine shared with other work, where the wall clock mostly measures the wait for a core (time spent waiting for
// the disk is then not counted, on either engine). With CVN_BENCH_CPU=user only the user CPU time counts: the
// engine's own work without the kernel's (its system calls, and the clearing of memory touched for the first time,
// which on a virtual machine whose host takes freed memory back can cost more than the work itself). AWall: the
// wall clock whatever the setting (kernels whose cost is the disk's syncs).
inline double NowMilliseconds(bool AWall)
{
    static const std::string clock = std::getenv("CVN_BENCH_CPU") != nullptr ? std::getenv("CVN_BENCH_CPU") : "";
    if (AWall || (clock != "1" && clock != "user"))
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return clock == "user" ? UserMilliseconds() : CpuMilliseconds();
}

// The process's resident memory in KiB (VmRSS), or its peak (VmHWM), from /proc/self/status; 0 when unknown.
inline long ResidentKiB(bool APeak)
{
    std::ifstream status("/proc/self/status");
    const std::string wanted = APeak ? "VmHWM:" : "VmRSS:";
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, wanted.size(), wanted) == 0)
            return std::atol(line.c_str() + wanted.size());
    return 0;
}

// Runs a wanted kernel and prints "<engine> <kernel> <milliseconds> <check>". A kernel timed by the wall clock
// (AWall) prints its CPU time too, as "<engine> <kernel>-cpu <milliseconds> <check>": the engine's own work beside
// the waits for the disk.
inline void Report(const char* AEngine, const char* AKernel, const std::function<int64_t()>& AKernelBody,
                   bool AWall = false)
{
    if (!Wanted(AKernel))
        return;
    static const bool memory = std::getenv("CVN_BENCH_MEMORY") != nullptr;
    const long residentBefore = memory ? ResidentKiB(false) : 0;
    const double started = NowMilliseconds(AWall);
    const double cpuStarted = CpuMilliseconds();
    const int64_t check = AKernelBody();
    const double milliseconds = NowMilliseconds(AWall) - started;
    const double cpu = CpuMilliseconds() - cpuStarted;
    std::printf("%s %s %.3f %lld\n", AEngine, AKernel, milliseconds, static_cast<long long>(check));
    if (memory)
        std::fprintf(stderr, "%s %s memory: resident %ld -> %ld KiB, peak %ld KiB\n", AEngine, AKernel, residentBefore,
                     ResidentKiB(false), ResidentKiB(true));
    if (AWall)
        std::printf("%s %s-cpu %.3f %lld\n", AEngine, AKernel, cpu, static_cast<long long>(check));
    std::fflush(stdout);
    // CVN_BENCH_REPEAT=<kernel>:<times> runs that kernel again, for a profiler to see its steady state (a query
    // kernel only: one that changes rows would change them again); each time goes to the standard error.
    static const char* repeat = std::getenv("CVN_BENCH_REPEAT");
    if (repeat != nullptr) {
        const char* colon = std::strchr(repeat, ':');
        if (colon != nullptr && std::string(repeat, colon) == AKernel)
            for (long i = std::atol(colon + 1); i > 0; --i) {
                const double again = NowMilliseconds(AWall);
                AKernelBody();
                std::fprintf(stderr, "%s %s again %.3f\n", AEngine, AKernel, NowMilliseconds(AWall) - again);
            }
    }
}

// ---- This engine ----

inline int64_t CountRows(hlv::THLVCursor* ACursor)
{
    int64_t rows = 0;
    if (ACursor != nullptr)
        for (ACursor->First(); !ACursor->EoF(); ACursor->Next())
            ++rows;
    return rows;
}

// ---- SQLite ----

inline void Check(int ACode, sqlite3* ADatabase)
{
    if (ACode != SQLITE_OK && ACode != SQLITE_DONE && ACode != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(ADatabase));
        std::exit(1);
    }
}

inline void Exec(sqlite3* ADatabase, const char* AText)
{
    Check(sqlite3_exec(ADatabase, AText, nullptr, nullptr, nullptr), ADatabase);
}

inline sqlite3_stmt* Prepare(sqlite3* ADatabase, const char* AText)
{
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(ADatabase, AText, -1, &statement, nullptr), ADatabase);
    return statement;
}

inline int64_t StepAll(sqlite3* ADatabase, sqlite3_stmt* AStatement)
{
    int64_t rows = 0;
    for (int code; (code = sqlite3_step(AStatement)) != SQLITE_DONE;) {
        Check(code, ADatabase);
        ++rows;
    }
    sqlite3_reset(AStatement);
    return rows;
}

// The ordinary workload on each engine (hlvworkload.cpp), COUNT rows in the folder.
void RunHlvWorkload(const std::string& AFolder, int32_t ACount);
void RunSqliteWorkload(const std::string& AFolder, int32_t ACount);

} // namespace hlvbench
