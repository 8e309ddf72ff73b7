#include "tests/support/guest_com.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "machine/dos/dos.h"

namespace testsupport {

std::vector<std::uint8_t> guest_program(const std::string& name) {
  std::string path = std::string(BOARDKIT_BINARY_DIR) + "/guest/" + name + ".bin";
  std::ifstream f(path, std::ios::binary);
  EXPECT_TRUE(f.good()) << "no guest program " << path;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(f), {});
}

mach::RunResult run_com(mach::Machine& m, mach::CpuCore& core, const std::vector<std::uint8_t>& code,
                        mach::GuestRegs* end) {
  return m.run_program(
      [&](int, char**) {
        std::uint16_t psp = m.psp();
        // A .COM has the whole of its segment: the block of its PSP grows to
        // hold its code and stack.
        if (auto* dos = dynamic_cast<mach::Dos*>(m.program_memory())) dos->arena().resize(psp, 0x1000);
        for (std::size_t i = 0; i < code.size(); ++i) m.mem.write8(psp, static_cast<std::uint16_t>(0x100 + i), code[i]);
        mach::GuestRegs r;
        r.cs = r.ds = r.es = r.ss = psp;
        r.ip = 0x100;
        r.sp = 0xFFFE;
        *end = core.run(r);
        return 0;
      },
      {"C:\\TEST.COM"});
}

}  // namespace testsupport
