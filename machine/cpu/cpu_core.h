// The machine's x86 processor for guest code: real DOS program files run on
// it in the machine's own memory, against the same I/O bus, clock, interrupt
// controller and vector table as the native programs.
//
// Built on the Unicorn CPU emulator (16-bit mode) with Capstone for a scan of
// each newly translated block. The machine's memory is mapped into Unicorn
// without copying (the first 64 KiB once more above 1 MiB, so addresses wrap
// as on an 8086).
//
// Time: each instruction costs the clocks the chip's timing table gives
// (block_time.h, timing.h) at the chip's clock (kPcClock, kTellurinClock;
// set_clock changes it), or, with a flat rate (set_rate, --cpu-speed), every
// instruction the same. Time is summed per translated block when it is
// scanned and counted when the block starts; an IN or OUT first brings the
// clock up to its own instruction's time and then goes to the I/O bus.
// Events due run at the start of the block that reaches their time, so
// devices run on time to within a block. A block counts its time and
// instructions in its own translated code and calls the block hook only
// when an event is due or it has something the hook must look at
// (cpu_block_code.cpp); with another version of Unicorn the hook counts
// every block.
//
// Interrupts while guest code runs belong to the core: a request of the
// interrupt controller is taken between blocks when IF is set, never in the
// instruction after STI, POP SS or MOV SS; HLT idles to the next event and
// then takes the request. INT n, INT3, INTO and the CPU exceptions (divide
// error to vector 0, invalid opcode to vector 6, with IP at the faulting
// instruction) are dispatched through the vector table as on the chip:
// FLAGS, CS and IP pushed, IF and TF cleared, CS:IP from 0000:n*4.
//
// Host handlers (the BIOS, DOS, native programs' handlers) keep their far
// addresses in the vector table. Guest code that arrives at one (through a
// vector, a far call or jump, with an interrupt frame of IP, CS and FLAGS on
// its stack) traps there: the handler runs as host code with the guest's
// registers, between two runs of the emulator (never inside one of its
// hooks), and returns as by IRET or, after retf2(), RETF 2. A host service
// that calls on into a vector is best a ROM routine (Machine::add_rom_routine:
// host steps around guest instructions such as INT 1Ch, as a real BIOS does),
// so the call is plain guest code. A host handler or a native program that
// calls a vector or far address holding guest code or a ROM routine (int86,
// chainintr, software_interrupt, a hardware interrupt taken at a seam call)
// runs the core until that code returns: on the guest's own stack when guest
// code was interrupted, otherwise on a small stack of its own at
// kNativeCallStackSeg. So native and guest code mix in both directions.
//
// The chip's own behaviour (chip_rules.h): per model, an opcode the chip
// does not define raises INT 6 at that instruction (the ESC opcodes INT 7 on
// the Am186ES), FLAGS reads as the chip reads it, on the 80186 PUSHF and
// PUSH SP push what that chip pushes, and RCL and RCR by a count leave OF as
// the chips do. When the vector is still empty the run stops with a
// MachineError naming the program, CS:IP and the instruction's bytes. The
// rules are found once per newly translated block; the few that act at run
// time are hooks at their instructions' addresses only (the block is
// translated again with them). Entering an empty vector (0000:0000)
// by INT, far CALL, JMP, RET or IRET stops the run with a message naming
// the vector and the instruction that entered it.
//
// A guest that runs past the machine's time limit is stopped with a
// MachineError that says where it was. No C++ exception crosses the
// emulator's frames: a hook that fails stores the exception and stops the
// emulator, and the run rethrows it.
//
// The host is never at the guest's mercy. Code that runs off the end of its
// code segment (IP past FFFF, which Unicorn lets run on into the next
// 64 KiB) is stopped with a MachineError at the next block. Addresses the
// CPU forms above 1 MiB (up to 10FFEFh) wrap to its start, in the memory
// mapped there and in every table the core keeps by address. Encodings
// that Unicorn 2.0.1 cannot translate without aborting the process (a far
// CALL or JMP with a register operand, LOCK before an instruction that
// cannot take it) reach it as the invalid opcodes the 386 takes them for;
// LOCK NEG, whose flags it takes from the operand before the negation,
// reaches it as the plain NEG (with a REP prefix, which NEG ignores).
// Code that writes over itself again and again is translated again each
// time; the translations are all dropped between runs well before the
// emulator's code buffer is full (the library crashes when it fills).
//
// A program that runs away into zeroed memory (a block that starts with
// eight zero bytes) is stopped there with a MachineError that says so,
// before any of it runs.
//
// Not modelled: wait states and the prefetch queue in the clock counts,
// what happens at offset FFFF (a word access, push or fetch there goes on
// above the segment, where the 80186 wraps and the 386 raises INT 0Dh or
// 0Ch; IP running past FFFF stops the run, as above), the 80186's LOCK
// before any instruction, code that changes itself within one block (it
// runs, but its block's count, clocks and check are those of the code
// first translated there), the 8087 emulator interrupts.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "machine/core/machine.h"
#include "machine/cpu/block_time.h"
#include "machine/cpu/chip_rules.h"
#include "machine/cpu/cpu_libs.h"
#include "machine/cpu/cpu_debug.h"
#include "machine/cpu/rotate_carry.h"

struct uc_struct;

namespace mach {

class ExceptionState;

// A chip's clock.
struct CpuClock {
  std::uint64_t hz;
};
// The PC's 386 and the Tellurin's Am186ES run at 40 MHz.
constexpr CpuClock kPcClock{40'000'000};
constexpr CpuClock kTellurinClock{40'000'000};

// Flat rates (every instruction the same) near the chips' own speeds: the
// 386 at about 4 clocks an instruction, the Am186ES at about 5.
constexpr std::uint64_t kPcInstructionsPerSecond = 10'000'000;
constexpr std::uint64_t kTellurinInstructionsPerSecond = 8'000'000;

// The stack guest code gets when a native program calls into it: the 4 KiB
// at 0700:0000-0FFF, right below the first program's memory (segment 0800h).
constexpr std::uint16_t kNativeCallStackSeg = 0x0700;
constexpr std::uint16_t kNativeCallStackTop = 0x1000;

// The full real-mode register file of guest code: the one the seam and the
// host handlers use (Regs, cpu.h) and the registers only guest code has.
struct GuestRegs : Regs {
  std::uint16_t sp = 0, cs = 0, ss = 0, ip = 0;
  GuestRegs() { flags = FLAG_FIXED | FLAG_IF; }
};

class CpuCore : public GuestCpu, private CodeCheck {
 public:
  // Attaches itself to m (Machine::attach_cpu); model and clock or flat
  // rate as above. Construct it after the machine and destroy it before.
  CpuCore(Machine& m, CpuModel model, CpuClock clock);
  CpuCore(Machine& m, CpuModel model, std::uint64_t instructions_per_second);
  ~CpuCore() override;
  CpuCore(const CpuCore&) = delete;
  CpuCore& operator=(const CpuCore&) = delete;

  // Names the program in messages (the refusal, a runaway), e.g. "TELSVC.COM".
  void set_program_name(std::string name) { program_ = std::move(name); }
  const std::string& program_name() const { return program_; }
  CpuModel model() const { return model_; }
  void set_rate(std::uint64_t instructions_per_second);
  void set_clock(CpuClock clock);

  // Runs guest code from start.cs:start.ip with the registers of start. This
  // is how a loaded program runs: call it from the ProgramEntry given to
  // Machine::run_program, which receives the program's end (INT 20h, INT 21h
  // AH=4Ch or AH=31h through DOS) as a ProgramEnd. Returns only when the guest
  // halts with interrupts disabled (CLI; HLT), with its registers then.
  // Throws MachineError for what the machine cannot go on with (time limit,
  // the 80186 refusal, an empty vector, an unmodelled port or function).
  // Code written into memory by host code (a loader) before the call is
  // picked up: the translations made so far are dropped first.
  GuestRegs run(const GuestRegs& start);

  // Runs the one instruction at start.cs:start.ip as the chip does, and
  // returns the registers after it: an exception or INT it raises is taken
  // through whatever its vector holds (an empty one too, as on the chip), and
  // a HLT ends it. The conformance test against recorded chips measures the
  // core with it. Memory written by host code since the last step is picked
  // up (the translations are dropped first).
  GuestRegs step(const GuestRegs& start);

  // GuestCpu: a vector or far address holding guest code, called from host code.
  void call_guest(std::uint32_t target, Regs& regs) override;

  // Drops every translated block: memory written by host code since holds new code.
  void forget_code();

  // GuestCpu: noting what a wait loop reads (machine/cpu/cpu_inputs.cpp).
  void note_inputs(bool on) override;
  const std::vector<std::uint32_t>* inputs() const override;

  // Guest instructions executed so far.
  std::uint64_t instructions() const { return sums_.executed; }

  // --- debugging (machine/cpu/cpu_debug.h; machine/cpu/cpu_debug.cpp) ---
  // The debugger told of every stop (null: none). It outlives its use here.
  void set_debugger(CpuDebugger* d) { debugger_ = d; }
  Machine& machine() { return m_; }
  // The registers while stopped, and new ones for the guest to go on with.
  GuestRegs debug_regs() { return read_regs(); }
  void set_debug_regs(const GuestRegs& r) { write_regs(r); }
  void set_breakpoint(std::uint32_t address, bool on);
  // False when there is no such watchpoint to remove.
  bool set_watchpoint(std::uint32_t address, std::uint32_t len, WatchKind kind, bool on);
  void set_stepping(bool on);
  // Every breakpoint and watchpoint gone, no step (the debugger left).
  void clear_debug_points();
  // Stops guest code at the next block it reaches (the debugger's break).
  void request_break() { break_requested_ = true; }

 private:
  struct Block;
  enum class Stop {
    None,
    Trap,
    Interrupt,
    SoftInt,
    Fault,
    Refuse186,
    Flush,
    Stepped,
    Retranslate,
    EmptyVector,
    Error,
    Debug
  };

  static void on_block(uc_struct* uc, std::uint64_t addr, std::uint32_t size, void* self);
  static std::uint32_t on_in(uc_struct* uc, std::uint32_t port, int size, void* self);
  static void on_out(uc_struct* uc, std::uint32_t port, int size, std::uint32_t value, void* self);
  static void on_intr(uc_struct* uc, std::uint32_t intno, void* self);
  static bool on_invalid(uc_struct* uc, void* self);
  static void on_step_code(uc_struct* uc, std::uint64_t addr, std::uint32_t size, void* self);
  static void on_rule(uc_struct* uc, std::uint64_t addr, std::uint32_t size, void* self);
  void add_rule_hooks(const Block& b);

  struct CacheEntry;
  struct BlockCell;
  void block(const CacheEntry& e, BlockCell* own, std::uint32_t addr, std::uint32_t size);
  // Kept apart from block(), so that its fast path stays small.
  [[gnu::noinline]] void block_slow(std::uint32_t addr, std::uint32_t size, BlockCell* own);
  // CodeCheck: encodings the emulator cannot translate are handed to it as
  // the invalid opcodes the chip takes them for (see translating()).
  void translating(std::uint64_t linear) override;
  std::uint8_t code_byte(std::uint64_t linear, std::uint8_t byte) override;
  std::uint64_t code_constant(std::uint64_t value, BlockCount* count) override;
  bool attend(std::uint32_t addr);
  template <typename Access>
  void io_access(const Access& access);
  // What the block hook reads of a block, kept in the cache itself.
  struct CacheEntry {
    std::uint64_t key = ~0ull;  // address << 20 | size
    const Block* block = nullptr;
    BlockCost cost;
    std::uint32_t end = 0;  // the address right after it
    std::uint32_t count = 0;
    bool refused = false;  // holds an instruction the 80186 lacks
    bool ends_in_shadow = false;
  };
  // A translated block's own copy of its entry, which its code hands the
  // block hook as the hook's data (code_constant): the hook reads it
  // without a look in the cache. One per address a block starts at, kept
  // while the core lives (a block translated again there has the same).
  struct BlockCell : CacheEntry {
    CpuCore* core = nullptr;
    BlockCosts costs;  // what the block's code reads
  };
  static void set_cell(BlockCell& cell, const CacheEntry& e);
  // The data the block hook is added with: a block whose code holds no cell
  // of its own (the library did not hand the constant to code_constant) is
  // looked up in the cache.
  BlockCell any_block_;
  // One a translation, all dropped with the translations; the latest at each address.
  std::vector<std::unique_ptr<BlockCell>> cells_;
  std::unordered_map<std::uint32_t, BlockCell*> latest_cell_;
  void drop_cells();
  std::uint32_t translating_at_ = 0;  // the address of the block being translated
  bool translating_io_ = false;       // it holds an IN, OUT, INS or OUTS
  // Every entry and cell forgotten: the costs, the traps or the code changed.
  void forget_entries();
  // The block at addr of size bytes, looked up in a cache of the blocks
  // seen lately, by address and size.
  // The key of an entry whose block the hook must look at itself has this bit.
  static constexpr std::uint64_t kSpecialBlock = 1ull << 63;
  static std::uint64_t block_key(std::uint32_t addr, std::uint32_t size) {
    return (static_cast<std::uint64_t>(addr) << 20) | size;
  }
  static constexpr std::size_t kCacheSlots = 2048;  // a power of two
  CacheEntry& cache_slot(std::uint32_t addr) { return cache_[(addr ^ (addr >> 11)) & (kCacheSlots - 1)]; }
  const CacheEntry& block_info(std::uint32_t addr, std::uint32_t size) {
    const std::uint64_t key = block_key(addr, size);
    CacheEntry& e = cache_slot(addr);
    return (e.key & ~kSpecialBlock) == key ? e : block_info_slow(e, key, addr, size);
  }
  const CacheEntry& block_info_slow(CacheEntry& e, std::uint64_t key, std::uint32_t addr, std::uint32_t size);
  Block scan(std::uint32_t addr, std::uint32_t size) const;
  void stop(Stop why, std::uint32_t addr);
  void stopped_inside_block(std::uint32_t block_addr, std::uint32_t index, ns_t* at, std::uint32_t* unrun);
  void fail_in_hook();

  // The run loop shared by run() and call_guest(): runs until guest code
  // reaches return_trap (a far address; 0: none) or halts with IF clear.
  void loop(std::uint32_t return_trap);
  void refresh_traps();
  // The CPU reaches linear addresses up to 10FFEFh (FFFF:FFFF); the 64 KiB
  // above 1 MiB wrap to its start, as the memory mapped there does.
  bool is_trap(std::uint32_t linear) const {
    linear &= kMemorySize - 1;
    return (traps_[linear >> 6] >> (linear & 63)) & 1;
  }
  void enter_host_handler(std::uint32_t far);
  void run_rom_step(std::uint32_t far);
  void run_host_code(const std::function<void()>& fn);
  Regs host_regs();
  void set_host_regs(const Regs& r);
  // site_ip: where the instruction that raised it starts (return_ip when it is that).
  void dispatch(std::uint8_t vector, std::uint16_t return_ip, const char* what, int site_ip = -1);
  [[noreturn]] void entered_empty_vector();
  void refuse_or_raise_186();
  // The trace's view (machine/cpu/cpu_trace.cpp): where guest code is, an
  // interrupt it takes (hardware) or makes (INT n, with IP past it), and
  // where the INT instruction that returns to ip starts.
  void trace_place(std::uint16_t cs, std::uint32_t linear_at, ns_t t);
  void trace_interrupt(std::uint8_t vector, std::uint16_t ip, bool hardware);
  std::uint16_t int_start(std::uint16_t cs, std::uint16_t ip) const;
  // The debugger's side (machine/cpu/cpu_debug.cpp).
  static void on_debug_code(uc_struct* uc, std::uint64_t addr, std::uint32_t size, void* self);
  static void on_debug_mem(uc_struct* uc, int type, std::uint64_t addr, int size, std::int64_t value, void* self);
  GuestRegs debug_run();
  bool debug_check(std::uint32_t begin);
  void debug_stop(DebugStop stop);
  bool debug_break(std::uint32_t addr);
  void debug_resumed();
  void debug_interrupt_taken();
  bool debug_held(std::uint32_t linear_at, std::uint16_t sp);
  void debug_sync_hooks();
  [[noreturn]] void ran_off_segment();
  void halt_wait();

  // The guest's registers between runs of the emulator: read from it in one
  // batch when first needed after a run, and the ones changed written back in
  // one batch (store_regs) right before the next. The hooks, which run while
  // the emulator does, read its registers themselves (live_reg).
  GuestRegs& regs();
  void store_regs();
  GuestRegs read_regs();
  void write_regs(const GuestRegs& r);
  std::uint16_t live_reg(int id) const;
  std::uint32_t live_eip() const;  // IP with what ran past FFFF
  void push(std::uint16_t v);
  std::uint16_t pop();
  std::string where();
  std::string bytes_at(std::uint32_t linear, int n) const;

  Machine& m_;
  CpuModel model_;
  std::string program_ = "the program";
  uc_struct* uc_ = nullptr;
  std::size_t cs_ = 0;  // Capstone handle
  std::unique_ptr<ExceptionState> exceptions_;
  std::uint32_t return_trap_ = 0;  // the far address that ends guest code called from host code
  int depth_ = 0;                  // runs of loop() in progress
  bool stepping_ = false;          // step(): one instruction a run, vectors taken as they are
  std::uint32_t step_from_ = 0;    // the linear address of a step's instruction
  int step_calls_ = 0;
  std::uint32_t step_state_ = 0;  // CX and SP when the step's instruction first started
  bool step_repeats_ = false;     // it has a REP prefix

  // Per-run state the hooks share.
  // The guest's time, the start of the current block plus its instructions,
  // in the unit of BlockCost (1/65536 ns): one sum that the block hook adds
  // each block's cost to.
  // With the other sums the block hook keeps (where the last block falls
  // through to, what its transfer costs more when taken, the instructions
  // run), which the code of a block adds to itself where it can
  // (cpu_block_code.cpp).
  BlockSums sums_;
  ns_t now() const { return static_cast<ns_t>(sums_.fine >> GuestTime::kFraction); }
  // The guest's time brought up to t (a later clock), what is below the nanosecond kept.
  void catch_up(ns_t t) {
    if (t > now()) sums_.fine = (static_cast<std::uint64_t>(t) << GuestTime::kFraction) | (sums_.fine & kBelowNs);
  }
  static constexpr std::uint64_t kBelowNs = (1u << GuestTime::kFraction) - 1;
  ns_t block_start() const { return static_cast<ns_t>(sums_.start >> GuestTime::kFraction); }
  GuestTime time_;
  ns_t stop_time_ = 0;  // the earliest time at which attend() must look (0: at the next block)
  void set_stop_time(ns_t t) {
    stop_time_ = t;
    sums_.stop =
        t >= (kNever >> GuestTime::kFraction) ? ~0ull >> 1 : static_cast<std::uint64_t>(t) << GuestTime::kFraction;
  }
  bool shadow_ = false;  // the last block ended with STI, POP SS or MOV SS
  // The block block_slow started last, its I/O instructions run so far, its
  // address, and its start (sums_.start then: it is the running block).
  const Block* current_ = nullptr;
  int io_seen_ = 0;
  std::uint32_t block_addr_ = 0;
  std::uint64_t current_start_ = ~0ull;
  std::uint32_t code_base_ = 0;  // CS * 16 as the block hook last read it
  Stop stop_ = Stop::None;
  std::uint32_t stop_addr_ = 0;
  std::uint32_t intno_ = 0;
  std::uint16_t intr_ip_ = 0;
  std::uint32_t intr_eip_ = 0;       // the same with what ran past FFFF
  std::uint32_t dispatched_to_ = 0;  // the last vector dispatched through, and where it went
  std::uint8_t dispatched_vector_ = 0;
  std::exception_ptr failure_;
  GuestRegs regs_;  // the registers between runs (when regs_loaded_)
  GuestRegs held_;  // what the emulator holds of them
  bool regs_loaded_ = false;
  const Block* refused_ = nullptr;           // the block of a Refuse186 stop
  std::uint64_t until_ = 0;                  // the linear address at which the next emulator run ends
  std::uint32_t refuse_pass_ = 0xFFFFFFFFu;  // a block start let through once, to run up to its refused instruction

  CpuDebugger* debugger_ = nullptr;
  bool break_requested_ = false;
  CpuDebugState debug_;

  // The chip's rules that run at an instruction (chip_rules.h): a hook at
  // each such address, added when its block is first scanned.
  struct RuleSite {
    ChipRule rule = ChipRule::None;
    std::uint32_t after = 0;    // PushSp, RotateCarry: the address of the next instruction
    bool ends_push_sp = false;  // the instruction after a PUSH SP
    bool ends_rotate = false;   // the instruction after an RCL or RCR by a count
  };
  std::unordered_map<std::uint32_t, RuleSite> rule_sites_;
  std::vector<std::uint64_t> rule_hooks_;
  std::uint32_t push_sp_pending_ = 0;  // the address after a PUSH SP that has just begun
  std::uint32_t rotate_pending_ = 0;   // the address after an RCL or RCR by a count that has just begun
  RotateCarry rotate_;                 // that rotation
  std::uint32_t retranslate_end_ = 0;  // the translations to drop for the new hooks end before this address
  void add_rule_hook(std::uint32_t addr);
  void start_rotate(std::uint32_t addr);
  void finish_rotate();
  bool retranslate_ = false;  // a block just scanned got rule hooks: translate it again
  // Code bytes of the block being translated that the translator is handed changed.
  struct Untranslatable {
    std::uint64_t linear = 0;
    std::uint8_t byte = 0;
  };
  static constexpr int kMaxUntranslatable = 8;
  Untranslatable untranslatable_[kMaxUntranslatable];
  int untranslatable_count_ = 0;
  // Instructions translated since the translations were last dropped, at
  // most (each block counted to where its translation must end).
  std::uint64_t translated_ = 0;

  std::unordered_map<std::uint64_t, std::unique_ptr<Block>> blocks_;
  std::vector<CacheEntry> cache_;  // kCacheSlots of them
  std::vector<std::uint64_t> traps_;
  std::unordered_map<std::uint32_t, std::uint32_t> trap_far_;  // linear address -> far address
  std::uint64_t trap_generation_ = ~0ull;

  // Noting inputs: the emulator's memory hooks while on.
  static void on_memory(uc_struct* uc, int type, std::uint64_t addr, int size, std::int64_t value, void* self);
  static void on_code(uc_struct* uc, std::uint64_t addr, std::uint32_t size, void* self);
  void drop_translations();
  void end_noting_if_over();
  struct Inputs;
  struct DropInputs {
    void operator()(Inputs* p) const;
  };
  std::unique_ptr<Inputs, DropInputs> inputs_;
};

}  // namespace mach
