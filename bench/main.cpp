// The kit's benchmark report: one line per figure with its goal.
#include <cstdio>

#include "bench/benches.h"

void report(const char* what, double value, const char* unit, double goal, bool higher_is_better) {
  double ratio = higher_is_better ? value / goal : goal / value;
  std::printf("%-60s %12.3f %-8s goal %10.3f  %s (%.2fx)\n", what, value, unit, goal,
              ratio >= 1.0 ? "met " : "MISS", ratio);
  std::fflush(stdout);
}

void tally(const char* what, double value, const char* unit) {
  std::printf("%-60s %12.0f %-8s\n", what, value, unit);
  std::fflush(stdout);
}

int main() {
  std::printf("%-60s %12s %-8s %15s\n", "figure", "measured", "unit", "goal");
  bench_machine();
  bench_xmodem();
  bench_faults();
  bench_rxpath();
  bench_runner();
  bench_dos_sizes();
  return 0;
}
