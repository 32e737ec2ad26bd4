// SPDX-License-Identifier: Apache-2.0
#pragma once
// What the threads of this process have cost, read from Linux's /proc: CPU
// time (from schedstat, in nanoseconds) and context switches, each a rough
// count of wake-ups. Linux only; the benchmarks are run on Linux.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace kestrune::bench {

struct ThreadStats {
  std::int64_t cpuNs = 0;
  std::int64_t switches = 0;
};

// Summed over every thread but the calling one (the benchmark's own).
inline ThreadStats OtherThreads() {
  ThreadStats total;
  const std::string self = std::to_string(gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream schedstat(task.path() / "schedstat");
    std::int64_t cpu = 0;
    schedstat >> cpu;
    total.cpuNs += cpu;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:"))
        total.switches += std::stoll(line.substr(line.find(':') + 1));
    }
  }
  return total;
}

// The resident set of the process, in kB.
inline std::int64_t ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  }
  return 0;
}

}  // namespace kestrune::bench
