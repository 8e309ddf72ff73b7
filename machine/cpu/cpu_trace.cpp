// What the CPU core tells the machine's trace: where guest code is when it
// makes an event, and the interrupts it takes and makes itself.
#include "machine/core/trace.h"
#include "machine/cpu/cpu_core.h"

namespace mach {

void CpuCore::trace_place(std::uint16_t cs, std::uint32_t linear_at, ns_t t) {
  m_.trace()->set_guest_place(cs, static_cast<std::uint16_t>(linear_at - cs * 16u), t);
}

std::uint16_t CpuCore::int_start(std::uint16_t cs, std::uint16_t ip) const {
  // INT n is two bytes (CD n); INT3 and INTO one.
  const auto back2 = static_cast<std::uint16_t>(ip - 2);
  return m_.mem.read8(cs, back2) == 0xCD ? back2 : static_cast<std::uint16_t>(ip - 1);
}

void CpuCore::trace_interrupt(std::uint8_t vector, std::uint16_t ip, bool hardware) {
  Trace& t = *m_.trace();
  const std::uint16_t cs = regs().cs;
  if (hardware) {
    t.set_guest_place(cs, ip, now());
    t.irq_taken(vector);
  } else {
    t.set_guest_place(cs, int_start(cs, ip), now());
    t.software_interrupt(vector, host_regs());
  }
}

}  // namespace mach
