// Puts the benchmark on the CPU where a short probe runs fastest.
//
// On a shared machine some CPUs are slowed by their neighbours for seconds at
// a time, and a process tends to stay on the CPU it started on: a whole run
// could come out a third slower than the next one. So each pass over the rows
// starts by timing a probe on every CPU the process may use and pinning the
// thread to the quickest.
#pragma once

#include <functional>

namespace tc_bench {

// Times `probe` (it returns its own time) on each allowed CPU, pins the
// calling thread to the quickest and returns its number; -1 when the thread
// could not be moved (it then stays where it was).
int PinToFastestCpu(const std::function<double()>& probe);

// Lets the thread run on every allowed CPU again.
void Unpin();

}  // namespace tc_bench
