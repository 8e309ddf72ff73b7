// The fault-injection tally of the transfers: the seeded runs of the
// transfer fault test (WEXLINK against the simulated board through a line
// that drops, corrupts, repeats and stalls bytes), how many ended which way.
#include <cstdio>
#include <string>

#include "bench/benches.h"

void bench_faults() {
  const std::string cmd = BOARDKIT_BINARY_DIR "/transfer_faults_test 2>/dev/null";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    std::printf("fault tally skipped: cannot run %s\n", cmd.c_str());
    return;
  }
  char line[512];
  int ok = -1, failed = -1, unseen = -1;
  while (std::fgets(line, sizeof line, p)) {
    if (std::sscanf(line, "transfers through the damaged line: %d ended OK, %d ended with Error or aborted; %d", &ok,
                    &failed, &unseen) == 3)
      break;
  }
  while (std::fgets(line, sizeof line, p)) {
  }
  int status = pclose(p);
  if (ok < 0) {
    std::printf("fault tally skipped: %s printed no tally (status %d)\n", cmd.c_str(), status);
    return;
  }
  tally("fault injection: transfers ended OK with an exact file", ok, "runs");
  tally("fault injection: transfers ended Error or aborted", failed, "runs");
  tally("fault injection: blocks damaged so the checksum could not see", unseen, "blocks");
  report("fault injection: every run ended and the terminal worked after it", status == 0 ? 1 : 0, "yes", 1, true);
}
