// How fast the guest CPU core runs, with board time from the clock counts:
// guest instructions per wall second on a 2-instruction loop (DEC/JNZ: what
// one translated block costs), on a loop that reads a port every third
// instruction, and on a CRC-32 loop of 7 instructions a byte
// (bench/bench_crc32.asm) beside the same loop compiled for the host, the
// limit; and a loop that stores into its own code page (tests/guest/bench_loops.asm).
// Beside the two loops, the same code run by the emulator alone, with no
// block hook (so no board time): what the emulator itself costs, the limit
// of any core built on it.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unicorn/unicorn.h>

#include "bench/benches.h"
#include "machine/core/trace.h"
#include "machine/cpu/cpu_core.h"

namespace {

using Clock = std::chrono::steady_clock;

class NullPort : public mach::IoDevice {
 public:
  std::string device_name() const override { return "benchmark port"; }
  std::uint8_t in8(std::uint16_t) override { return 0; }
  void out8(std::uint16_t, std::uint8_t) override {}
};

struct GuestRun {
  BenchLoopRun run;
  std::uint32_t result = 0;  // the dword the program leaves at [0404h]
};

// Runs the guest program name from entry, with rounds at [0400h], to its
// end on a 386 at the PC's clock, with the trace of trace_kinds written to
// /dev/null (0: no trace).
GuestRun run_guest(const char* name, std::uint16_t entry, std::uint16_t rounds, unsigned trace_kinds) {
  std::ifstream f(std::string(BOARDKIT_BINARY_DIR) + "/guest/" + name + ".bin", std::ios::binary);
  std::vector<char> code((std::istreambuf_iterator<char>(f)), {});
  if (code.empty()) return {};
  mach::Machine m;
  NullPort port;
  m.io.map(0x80, 0x80, &port);
  std::FILE* sink = std::fopen("/dev/null", "w");
  std::setvbuf(sink, nullptr, _IOFBF, 1 << 16);
  mach::Trace trace(m, sink, trace_kinds);
  if (trace_kinds) m.set_trace(&trace);
  mach::CpuCore core(m, mach::CpuModel::i80386, mach::kPcClock);
  const std::uint16_t seg = 0x1000;
  for (std::size_t i = 0; i < code.size(); ++i)
    m.mem.write8(seg, static_cast<std::uint16_t>(0x100 + i), static_cast<std::uint8_t>(code[i]));
  m.mem.write16(seg, 0x400, rounds);
  mach::GuestRegs r;
  r.cs = r.ds = r.es = r.ss = seg;
  r.ip = entry;
  r.sp = 0xFFFE;
  auto t0 = Clock::now();
  core.run(r);
  GuestRun g;
  g.run.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  g.run.instructions = core.instructions();
  g.result = m.mem.read16(seg, 0x404) | (static_cast<std::uint32_t>(m.mem.read16(seg, 0x406)) << 16);
  m.set_trace(nullptr);
  std::fclose(sink);
  return g;
}

// The wall seconds of the same program on the emulator alone, with no hook
// of any kind (nothing counts board time or sees I/O): memory mapped as the
// core maps it, the run to its HLT. Negative when it could not run.
double bare_wall(const char* name, std::uint16_t entry, std::uint16_t rounds) {
  std::ifstream f(std::string(BOARDKIT_BINARY_DIR) + "/guest/" + name + ".bin", std::ios::binary);
  std::vector<char> code((std::istreambuf_iterator<char>(f)), {});
  mach::Machine m;
  uc_engine* uc = nullptr;
  if (code.empty() || uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK) return -1;
  const std::uint16_t seg = 0x1000;
  for (std::size_t i = 0; i < code.size(); ++i)
    m.mem.write8(seg, static_cast<std::uint16_t>(0x100 + i), static_cast<std::uint8_t>(code[i]));
  m.mem.write16(seg, 0x400, rounds);
  uc_mem_map_ptr(uc, 0, mach::kMemorySize, UC_PROT_ALL, m.mem.data());
  const int sp = 0xFFFE;
  for (int reg : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) {
    const int v = seg;
    uc_reg_write(uc, reg, &v);
  }
  uc_reg_write(uc, UC_X86_REG_SP, &sp);
  auto t0 = Clock::now();
  const uc_err err = uc_emu_start(uc, seg * 16u + entry, mach::kMemorySize - 1, 0, 0);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  uc_close(uc);
  return err == UC_ERR_OK ? wall : -1;
}

// Instructions per wall second of a run of n instructions that took wall s.
double per_second(std::uint64_t n, double wall) { return wall > 0 ? static_cast<double>(n) / wall : 0; }

// Guest instructions per wall second of name's loop at entry.
double guest_rate(const char* name, std::uint16_t entry, std::uint16_t rounds) {
  const BenchLoopRun run = run_guest(name, entry, rounds, 0).run;
  return run.wall > 0 ? static_cast<double>(run.instructions) / run.wall : 0;
}

// The guest loop's CRC-32 on the host: the same table, data and rounds.
// Returns the CRC; *rate gets bytes a wall second times the guest loop's 7
// instructions a byte.
std::uint32_t native_crc(int rounds, double* rate) {
  std::uint32_t table[256];
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    table[n] = c;
  }
  std::vector<std::uint8_t> data(0x8000);
  std::uint8_t b = 3;
  for (std::uint8_t& d : data) {
    d = b;
    b = static_cast<std::uint8_t>(b + 7);
  }
  auto t0 = Clock::now();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (int r = 0; r < rounds; ++r) {
    // The data's address is hidden from the optimizer so that every round runs.
    const std::uint8_t* volatile at = data.data();
    const std::uint8_t* p = at;
    for (std::size_t i = 0; i < data.size(); ++i) crc = (crc >> 8) ^ table[(crc ^ p[i]) & 0xFF];
  }
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  *rate = 7.0 * static_cast<double>(rounds) * static_cast<double>(data.size()) / wall;
  return ~crc;
}

}  // namespace

BenchLoopRun run_bench_loop(std::uint16_t entry, std::uint16_t rounds, unsigned trace_kinds) {
  return run_guest("bench_loops", entry, rounds, trace_kinds).run;
}

void bench_cpu() {
  const BenchLoopRun tight = run_guest("bench_loops", 0x100, 2000, 0).run;
  report("guest CPU, 2-instruction loop, M instructions per wall s", per_second(tight.instructions, tight.wall) / 1e6,
         "M/s", 500, true);
  tally("  the same loop on the emulator alone (no block hook), M/s",
        per_second(tight.instructions, bare_wall("bench_loops", 0x100, 2000)) / 1e6, "M/s");
  report("guest CPU, port loop, million instructions per wall s", guest_rate("bench_loops", 0x140, 100) / 1e6, "M/s",
         30, true);
  // Stores beside the code in its own page take the emulator's slow path
  // (it looks for translated code to drop); the goal is the speed of the
  // same loop storing into a page without code.
  const double other_page = guest_rate("bench_loops", 0x1C0, 200) / 1e6;
  report("guest CPU, a loop storing into its own code page, M/s", guest_rate("bench_loops", 0x180, 200) / 1e6, "M/s",
         other_page, true);
  const int rounds = 4000;
  const GuestRun crc = run_guest("bench_crc32", 0x100, rounds, 0);
  double native = 0;
  const std::uint32_t expected = native_crc(rounds, &native);
  if (crc.result != expected)
    std::printf("  the guest's CRC-32 is %08X, the host's %08X: the core computed it wrongly\n", crc.result, expected);
  report("guest CPU, CRC-32 loop (7 instructions a byte), M/s",
         (crc.run.wall > 0 ? static_cast<double>(crc.run.instructions) / crc.run.wall : 0) / 1e6, "M/s", 1200, true);
  tally("  the same loop on the emulator alone (no block hook), M/s",
        per_second(crc.run.instructions, bare_wall("bench_crc32", 0x100, rounds)) / 1e6, "M/s");
  tally("  the same loop built for the host (the limit), M/s", native / 1e6, "M/s");
  bench_runaway();
}
