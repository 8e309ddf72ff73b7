// Sizes of the real-mode DOS programs that scripts/dosbuild.sh (make dos)
// left in build-dos: each .COM file against the most a .COM can hold, and
// the paragraphs TELSVC keeps resident against what the image layout of
// boardservice/svcdata.h gives on the host (RESIDENT_PARAGRAPHS). Nothing is printed
// when the DOS build has not been made.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "bench/benches.h"
#include "boardservice/svcdata.h"

void bench_dos_sizes() {
  std::ifstream in(std::string(BOARDKIT_SOURCE_DIR) + "/build-dos/sizes.txt");
  if (!in) {
    std::printf("(DOS program sizes: no build-dos/sizes.txt; run make dos)\n");
    return;
  }
  std::map<std::string, double> size;
  std::string name;
  double value;
  while (in >> name >> value) size[name] = value;
  constexpr double kMostInCom = 65536.0 - 256.0;  // one segment less the prefix
  for (const char* prog : {"WEXLINK.COM", "TELSVC.COM", "TELDEMO.COM"}) {
    auto it = size.find(prog);
    if (it != size.end())
      report((std::string("DOS build: size of ") + prog).c_str(), it->second, "bytes", kMostInCom, false);
  }
  auto res = size.find("TELSVC.resident");
  if (res != size.end())
    report("DOS build: TELSVC resident size", res->second, "para", telsvc::RESIDENT_PARAGRAPHS, false);
}
