/*
 * Moves the calling thread over the CPUs it may use, times a probe on each and leaves the thread
 * on the quickest. The Windows and the sched.h branch supply the same helpers over their own mask
 * type, so the search below is shared. Given must read the allowed set before the first pin, and
 * both PinToFastestCpu and Unpin go through it.
 */
#include "bench/pin_cpu.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

namespace tc_bench {
namespace {

#if defined(_WIN32)

using Mask = DWORD_PTR;

bool Allowed(Mask* mask) {
  DWORD_PTR system = 0;
  return GetProcessAffinityMask(GetCurrentProcess(), mask, &system) != 0;
}

bool PinTo(int cpu) {
  // The call returns the previous mask, so 0 means failure.
  if (SetThreadAffinityMask(GetCurrentThread(), Mask{1} << cpu) == 0) return false;
  Sleep(0);  // move now
  return true;
}

// The number of bits in the mask, not of CPUs present; Has filters out the rest.
int CpuCount() { return static_cast<int>(sizeof(Mask) * 8); }

bool Has(const Mask& mask, int cpu) { return (mask >> cpu & 1) != 0; }

void SetAll(const Mask& mask) { SetThreadAffinityMask(GetCurrentThread(), mask); }

#else

using Mask = cpu_set_t;

bool Allowed(Mask* mask) {
  CPU_ZERO(mask);
  return sched_getaffinity(0, sizeof *mask, mask) == 0;
}

bool PinTo(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

// The capacity of cpu_set_t, an upper bound on CPU numbers.
int CpuCount() { return CPU_SETSIZE; }

bool Has(const Mask& mask, int cpu) { return CPU_ISSET(cpu, &mask) != 0; }

void SetAll(const Mask& mask) { sched_setaffinity(0, sizeof mask, &mask); }

#endif

// The CPUs the process was given, as at the first call (a pinned thread's
// own set is its one CPU).
const Mask* Given() {
  static Mask mask;
  // Runs once; a failure is remembered as well.
  static const bool known = Allowed(&mask);
  return known ? &mask : nullptr;
}

}  // namespace

int PinToFastestCpu(const std::function<double()>& probe) {
  const Mask* given = Given();
  if (!given) return -1;
  const Mask& allowed = *given;
  int best_cpu = -1;
  double best = 0;
  for (int cpu = 0; cpu < CpuCount(); ++cpu) {
    if (!Has(allowed, cpu) || !PinTo(cpu)) continue;
    const double t = probe();
    // Strictly less, so a tie keeps the lower CPU number: times 130, 120, 120 on CPUs 0, 1, 2
    // choose 1.
    if (best_cpu < 0 || t < best) {
      best_cpu = cpu;
      best = t;
    }
  }
  // The loop leaves the thread on the last CPU it tried, so the winner has to be pinned again. If
  // that fails, the full set is restored.
  if (best_cpu < 0 || !PinTo(best_cpu)) {
    SetAll(allowed);
    return -1;
  }
  return best_cpu;
}

void Unpin() {
  if (const Mask* given = Given()) SetAll(*given);
}

}  // namespace tc_bench
