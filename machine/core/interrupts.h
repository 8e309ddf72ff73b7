// What the processor sees of an interrupt controller: a request line (INTR)
// and an acknowledge cycle that yields the vector number to dispatch.
// The 8259A of the PC and the Am186 internal controller implement this.
#pragma once

#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>

namespace mach {

class Trace;

class InterruptController {
 public:
  virtual ~InterruptController() = default;
  // True while the controller asserts INTR to the processor.
  virtual bool intr() const = 0;
  // Interrupt acknowledge: marks the winning request in service and returns
  // its vector number. Called only while intr() is true.
  virtual std::uint8_t inta() = 0;
  // Where the controller keeps its INTR output as a flag it updates on
  // every change, so the processor reads it without a call; null when it
  // has none (intr() is asked then).
  virtual const bool* intr_output() const { return nullptr; }

  // Where a request raised is recorded (the machine sets it; null: nowhere).
  Trace* trace = nullptr;
};

// A device's interrupt output as a level: the device calls it with true while
// it requests service and false when the request goes away. Wired to any
// callable taking the level, or to an interrupt controller's request input
// as a plain function of the controller, the input and the level (which a
// device's every change of its request reaches without a call through a
// std::function).
class IrqLine {
 public:
  using Input = void (*)(void* controller, int input, bool level);

  IrqLine() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, IrqLine>>>
  IrqLine(F&& fn) : fn_(std::forward<F>(fn)) {}
  IrqLine(Input input, void* controller, int n) : input_(input), controller_(controller), n_(n) {}

  void operator()(bool level) const {
    if (input_)
      input_(controller_, n_, level);
    else
      fn_(level);
  }
  explicit operator bool() const { return input_ || fn_; }

 private:
  std::function<void(bool)> fn_;
  Input input_ = nullptr;
  void* controller_ = nullptr;
  int n_ = 0;
};

}  // namespace mach
