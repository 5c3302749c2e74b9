// What the engine benchmarks share: the clock of a kernel and its result line "<engine> <kernel> <milliseconds>
// <check>", which the run.py scripts read.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace benchkernel {

// Milliseconds on the wall clock or, with CVN_BENCH_CPU=1, of the process's CPU time (user and system), for a
// machine shared with other work, where the wall clock mostly measures the wait for a core (time spent waiting for
// the disk is then not counted, on either engine).
inline double Now()
{
    static const bool cpu = std::getenv("CVN_BENCH_CPU") != nullptr && std::string(std::getenv("CVN_BENCH_CPU")) == "1";
    if (!cpu)
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_nsec) / 1e6;
}

// The check (rows written or read) must agree between the engines of one kernel.
inline void Report(const char* AEngine, const char* AKernel, double AMilliseconds, int64_t ACheck)
{
    std::printf("%s %s %.1f %lld\n", AEngine, AKernel, AMilliseconds, static_cast<long long>(ACheck));
    std::fflush(stdout);
}

// Runs AKernel (which answers its check) on the clock and reports it.
template <typename TKernel>
inline void Run(const char* AEngine, const char* AKernel, TKernel&& AKernelBody)
{
    const double started = Now();
    const int64_t check = AKernelBody();
    Report(AEngine, AKernel, Now() - started, check);
}

} // namespace benchkernel
