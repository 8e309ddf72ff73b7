#include "machine/pc/pc_machine.h"

namespace mach {

namespace {
KeySource keys_of(Keyboard& kb) {
  return KeySource{[&kb] { return kb.available(); }, [&kb] { return kb.peek().word(); },
                   [&kb] { return kb.pop().word(); }};
}
}  // namespace

PcMachine::PcMachine(PcOptions options)
    : timer(clock, pic.line(0)), com1(clock, "COM1", 0x3F8), com2(clock, "COM2", 0x2F8), screen(mem) {
  io.map(0x20, 0x21, &pic);
  io.map(0x3F8, 0x3FF, &com1);
  io.map(0x2F8, 0x2FF, &com2);
  crtc.attach(io);
  com1.set_irq(pic.line(4));
  com2.set_irq(pic.line(3));
  set_interrupt_controller(&pic);

  BiosSettings bs;
  bs.model = static_cast<std::uint8_t>(options.ident);
  bs.submodel = static_cast<std::uint8_t>(options.ident >> 8);
  bs.ident_fails = options.ident_fails;
  bs.equipment = 0x0061;  // one diskette drive, 80x25 colour, no coprocessor
  bios = std::make_unique<Bios>(*this, bs, keys_of(keyboard));
  dos = std::make_unique<Dos>(*this, keys_of(keyboard));
  bell = [this] { ++bells_; };
  // DOS console output goes to the display through the BIOS, as on the PC.
  console_out = [this](std::uint8_t c) { bios->teletype(c); };

  // What the BIOS leaves behind at boot: a blank screen in light grey.
  for (int i = 0; i < 80 * 25; ++i) {
    mem.write8(0xB800, static_cast<std::uint16_t>(i * 2), ' ');
    mem.write8(0xB800, static_cast<std::uint16_t>(i * 2 + 1), 0x07);
  }
  set_time_limit(options.time_limit);
  // The tick goes through the BIOS's INT 08h and the user hook INT 1Ch; a
  // keyboard check cannot see it.
  quiet_ticks().watch(Pic8259::kBiosVectorBase, {0x08, 0x1C}, {Pic8259::kCommandPort, Pic8259::kDataPort}, 0x16);
  timer.start();
}

PcMachine::~PcMachine() = default;

}  // namespace mach
