#include "machine/pc/pic8259.h"

#include "machine/core/trace.h"

#include "machine/core/error.h"

namespace mach {

namespace {

std::uint8_t bit(int n) { return static_cast<std::uint8_t>(1u << n); }

}  // namespace

Pic8259::Pic8259() = default;

IrqLine Pic8259::line(int n) {
  if (n < 0 || n > 7) machine_error("8259A: there is no request input IR%d (inputs are IR0-IR7)", n);
  return IrqLine([](void* pic, int input, bool level) { static_cast<Pic8259*>(pic)->drive(input, level); }, this, n);
}

void Pic8259::set_input(int n, bool level) {
  if (n < 0 || n > 7) machine_error("8259A: there is no request input IR%d (inputs are IR0-IR7)", n);
  drive(n, level);
}

void Pic8259::drive(int n, bool level) {
  bool was = (inputs_ & bit(n)) != 0;
  if (trace && level && !was) {
    static const char* const names[] = {"IR0", "IR1", "IR2", "IR3", "IR4", "IR5", "IR6", "IR7"};
    trace->irq_raised(names[n]);
  }
  if (level)
    inputs_ |= bit(n);
  else
    inputs_ &= static_cast<std::uint8_t>(~bit(n));
  if (level_mode_) {
    irr_ = static_cast<std::uint8_t>(level ? (irr_ | bit(n)) : (irr_ & ~bit(n)));
  } else if (level && !was) {
    irr_ |= bit(n);
  } else if (!level) {
    // The request must be held until it is acknowledged; dropping it early
    // withdraws it.
    irr_ &= static_cast<std::uint8_t>(~bit(n));
  }
  refresh();
}

int Pic8259::find_winner() const {
  // Fully nested: the lowest-numbered bit among the unmasked requests and
  // the levels in service decides; a level in service blocks itself and
  // everything below it.
  const unsigned pending = irr_ & ~imr_ & 0xFFu;
  if (!pending) return -1;
  const int n = __builtin_ctz(pending | isr_);
  return (isr_ >> n) & 1 ? -1 : n;
}

std::uint8_t Pic8259::inta() {
  int n = winner();
  if (n < 0) return static_cast<std::uint8_t>(base_ | 7);  // spurious: IR7, nothing marked in service
  irr_ &= static_cast<std::uint8_t>(~bit(n));
  if (level_mode_ && (inputs_ & bit(n))) irr_ |= bit(n);
  if (!auto_eoi_) isr_ |= bit(n);
  refresh();
  return static_cast<std::uint8_t>(base_ | n);
}

std::uint8_t Pic8259::in8(std::uint16_t port) {
  switch (port) {
    case kCommandPort:
      return read_isr_ ? isr_ : irr_;
    case kDataPort:
      return imr_;
    default:
      machine_error("8259A: read from port 0x%04X, which is not one of its ports 0x20/0x21", port);
  }
}

void Pic8259::out8(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case kCommandPort:
      write_command(value);
      refresh();
      break;
    case kDataPort:
      write_data(value);
      refresh();
      break;
    default:
      machine_error("8259A: write 0x%02X to port 0x%04X, which is not one of its ports 0x20/0x21", value, port);
  }
}

void Pic8259::write_command(std::uint8_t value) {
  if (value & ICW1_INIT) {
    if (!(value & ICW1_SNGL))
      machine_error("8259A: ICW1 0x%02X asks for cascaded operation, which is not modelled (single controller)", value);
    level_mode_ = (value & ICW1_LTIM) != 0;
    expect_icw4_ = (value & ICW1_IC4) != 0;
    imr_ = 0;
    isr_ = 0;
    irr_ = level_mode_ ? inputs_ : 0;
    auto_eoi_ = false;
    read_isr_ = false;
    init_ = Init::Icw2;
    return;
  }
  if (init_ != Init::Done)
    machine_error("8259A: command 0x%02X written to port 0x20 in the middle of the initialisation sequence", value);
  if (value & OCW3_SELECT) {  // OCW3
    if (value & OCW3_P) machine_error("8259A: OCW3 0x%02X (poll command) is not modelled", value);
    if ((value & (OCW3_ESMM | OCW3_SMM)) == (OCW3_ESMM | OCW3_SMM))
      machine_error("8259A: OCW3 0x%02X (set special mask mode) is not modelled", value);
    if (value & OCW3_RR) read_isr_ = (value & OCW3_RIS) != 0;
    return;
  }
  // OCW2
  switch (value & 0xE0) {
    case OCW2_NONSPECIFIC_EOI:
      // The highest level in service is the lowest-numbered bit.
      if (isr_) eoi(__builtin_ctz(isr_));
      return;
    case OCW2_SPECIFIC_EOI:
      eoi(value & 0x07);
      return;
    case 0x40:  // no operation
    case 0x00:  // clear rotate in automatic EOI mode: rotation is never on
      return;
    default:
      machine_error("8259A: OCW2 0x%02X (priority rotation / set priority) is not modelled", value);
  }
}

void Pic8259::eoi(int level) { isr_ &= static_cast<std::uint8_t>(~bit(level)); }

void Pic8259::write_data(std::uint8_t value) {
  switch (init_) {
    case Init::Done:
      imr_ = value;
      return;
    case Init::Icw2:
      base_ = static_cast<std::uint8_t>(value & 0xF8);
      init_ = expect_icw4_ ? Init::Icw4 : Init::Done;
      if (!expect_icw4_)
        machine_error("8259A: initialisation without ICW4 selects MCS-80/85 mode, which is not modelled");
      return;
    case Init::Icw4:
      if (!(value & ICW4_UPM)) machine_error("8259A: ICW4 0x%02X selects MCS-80/85 mode, which is not modelled", value);
      if (value & ICW4_SFNM)
        machine_error("8259A: ICW4 0x%02X selects special fully nested mode, which is not modelled", value);
      auto_eoi_ = (value & ICW4_AEOI) != 0;
      init_ = Init::Done;
      return;
  }
}

}  // namespace mach
