// The fault-injection tally of the transfers: the seeded runs of the
// transfer fault test (WEXLINK against the simulated board through a line
// that drops, corrupts, repeats and stalls bytes), how many ended which way.
// The test's shards run side by side, each as its own process, and their
// tallies are added up.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/benches.h"

namespace {

struct Tally {
  int exact = 0, unseen_runs = 0, wrong = 0, failed = 0, unseen = 0;
  long blocks = 0;
};

// Reads one shard's output to its end; false when it printed no tally.
bool read_tally(std::FILE* p, Tally* sum) {
  char line[1024];
  bool found = false;
  while (std::fgets(line, sizeof line, p)) {
    Tally t;
    if (std::sscanf(line,
                    "transfers through the damaged line: %d ended OK with an exact file, %d ended OK with blocks the "
                    "checksum could not see, %d ended with a wrong OK, %d ended with Error or aborted; %d blocks "
                    "damaged on the line in a way the checksum could not see, of %ld blocks taken",
                    &t.exact, &t.unseen_runs, &t.wrong, &t.failed, &t.unseen, &t.blocks) == 6) {
      sum->exact += t.exact;
      sum->unseen_runs += t.unseen_runs;
      sum->wrong += t.wrong;
      sum->failed += t.failed;
      sum->unseen += t.unseen;
      sum->blocks += t.blocks;
      found = true;
    }
  }
  return found;
}

}  // namespace

void bench_faults() {
  const std::string bin = BOARDKIT_BINARY_DIR "/transfer_faults_test";
  std::vector<std::string> shards;
  if (std::FILE* p = popen((bin + " --gtest_list_tests 2>/dev/null").c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
      std::string s = line;
      std::size_t at = s.find("EveryTransferEndsCleanly/");
      if (s.rfind("  ", 0) == 0 && at != std::string::npos) shards.push_back("*." + s.substr(at, s.find(' ', at) - at));
    }
    pclose(p);
  }
  if (shards.empty()) {
    std::printf("fault tally skipped: %s lists no shards\n", bin.c_str());
    return;
  }
  std::vector<std::FILE*> running;
  for (const std::string& f : shards)
    running.push_back(popen((bin + " --gtest_filter='" + f + "' 2>/dev/null").c_str(), "r"));
  Tally sum;
  bool all_ended = true;
  for (std::FILE* p : running) {
    if (!p) {
      all_ended = false;
      continue;
    }
    if (!read_tally(p, &sum)) all_ended = false;
    if (pclose(p) != 0) all_ended = false;
  }
  int runs = sum.exact + sum.unseen_runs + sum.wrong + sum.failed;
  tally("fault injection: runs", runs, "runs");
  tally("fault injection: transfers ended OK with an exact file", sum.exact, "runs");
  tally("fault injection: ended OK with undetectable damaged blocks", sum.unseen_runs, "runs");
  tally("fault injection: transfers ended Error or aborted", sum.failed, "runs");
  tally("fault injection: wrong OKs (OK, file differs otherwise)", sum.wrong, "runs");
  int oks = sum.exact + sum.unseen_runs + sum.wrong;
  report("fault injection: share of OK runs without a wrong OK",
         oks ? (oks - sum.wrong) / static_cast<double>(oks) : 1.0, "share", 1.0, true);
  tally("fault injection: undetectable damaged blocks taken", sum.unseen, "blocks");
  tally("fault injection: blocks taken", static_cast<double>(sum.blocks), "blocks");
  tally("fault injection: undetectable damaged blocks per million",
        sum.blocks ? 1e6 * sum.unseen / static_cast<double>(sum.blocks) : 0.0, "ppm");
  report("fault injection: every run ended and the terminal worked after it", all_ended ? 1 : 0, "yes", 1, true);
}
