#include "machine/dos/dos.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace mach {

namespace {

// DOS's own data in its segment, below its handlers: the InDOS flag (with
// the critical error flag at 0000 before it), the country information's
// case map and the list of lists (52h: the word before its pointer is the
// first MCB's segment, where a program walking the arena starts; the rest
// is kept zero).
constexpr std::uint16_t kInDosOff = 0x0001;
constexpr std::uint16_t kCaseMapOff = 0x0002;  // a far RETF, for the country information's case map
constexpr std::uint16_t kListOfListsOff = 0x0040;

// The smallest block a resident program keeps: its PSP.
constexpr std::uint16_t kPspParagraphs = 0x10;
constexpr std::uint16_t kMinResident = 6;

struct Date {
  int year, month, day, weekday;
};

// Days since 1 January 1980 (a Tuesday) as a calendar date.
Date date_of(std::int64_t days) {
  Date d{1980, 1, 1, static_cast<int>((2 + days) % 7)};
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  while (days >= (leap(d.year) ? 366 : 365)) days -= leap(d.year) ? 366 : 365, ++d.year;
  const int lengths[] = {31, leap(d.year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  while (days >= lengths[d.month - 1]) days -= lengths[d.month - 1], ++d.month;
  d.day = static_cast<int>(days) + 1;
  return d;
}

}  // namespace

Dos::Dos(Machine& m, KeySource keys, std::uint16_t memory_top)
    : m_(m), keys_(std::move(keys)), arena_(m.mem, static_cast<std::uint16_t>(kFirstProgramSegment - 1), memory_top) {
  m_.set_program_memory(this);
  m_.mem.set_vector(0x20, m_.add_handler(
                              kDosSeg, [this](Regs&) { terminate(0, false, 0); }, "DOS terminate"));
  m_.mem.set_vector(0x21, m_.add_handler(
                              kDosSeg, [this](Regs& r) { int21(r); }, "DOS services"));
  m_.mem.set_vector(0x00, m_.add_handler(
                              kDosSeg, [this](Regs&) { divide_overflow(); }, "DOS divide overflow"));
  m_.mem.set_vector(0x03, m_.add_handler(
                              kDosSeg, [](Regs&) {}, "DOS breakpoint (IRET)"));
  m_.mem.set_vector(0x28, m_.add_handler(
                              kDosSeg, [](Regs&) {}, "DOS idle (IRET)"));
  // Nothing is installed on the multiplex interrupt: every probe finds its
  // registers as it left them, which each probe reads as "not installed".
  m_.mem.set_vector(0x2F, m_.add_handler(
                              kDosSeg, [](Regs&) {}, "DOS multiplex (nothing installed)"));
  for (std::uint16_t off = 0; off < kListOfListsOff + 0x40; ++off) m_.mem.write8(kDosSeg, off, 0);
  m_.mem.write8(kDosSeg, kCaseMapOff, 0xCB);
  m_.mem.write16(kDosSeg, kListOfListsOff - 2, arena_.first_mcb());
  // Open files: CON, AUX, PRN, kept open for good.
  sft_ = {OpenFile{Device::Console, -1, 1}, OpenFile{Device::Aux, -1, 1}, OpenFile{Device::Prn, -1, 1}};
  native_.handles = standard_handles();
}

Dos::~Dos() {
  if (m_.program_memory() == this) m_.set_program_memory(nullptr);
}

std::vector<int> Dos::standard_handles() {
  std::vector<int> h(kDefaultHandles, -1);
  h[0] = h[1] = h[2] = 0;  // CON: standard input, output and error
  h[3] = 1;                // AUX
  h[4] = 2;                // PRN
  return h;
}

Dos::Process& Dos::process() {
  if (!guests_.empty()) return guests_.back();
  if (native_.psp != m_.psp() || !native_.dta) {
    // Another native program: its DTA is in its own PSP.
    native_.psp = m_.psp();
    native_.dta = (static_cast<std::uint32_t>(native_.psp) << 16) | 0x80;
  }
  return native_;
}

// --- processes and memory ---

std::uint16_t Dos::current_psp() const { return guests_.empty() ? m_.psp() : guests_.back().psp; }

void Dos::begin_process(std::uint16_t psp) {
  Process& parent = process();
  Process child;
  child.psp = psp;
  child.parent = parent.psp;
  child.dta = (static_cast<std::uint32_t>(psp) << 16) | 0x80;
  // The child inherits its parent's handles, as DOS's EXEC copies them.
  child.handles = parent.handles;
  child.handles.resize(kDefaultHandles, -1);
  for (int entry : child.handles)
    if (entry >= 0) ++sft_[static_cast<std::size_t>(entry)].refs;
  guests_.push_back(child);
}

RunResult Dos::end_process(const ProgramEnd& end) {
  if (guests_.empty()) machine_error("a guest program ended, but none was started");
  const std::uint16_t psp = guests_.back().psp;
  // DOS closes the handles a program leaves open when it ends; one that
  // stays resident keeps its files open.
  if (!end.resident) close_all(guests_.back());
  guests_.pop_back();
  RunResult res{end.code & 0xFF, end.resident, end.paragraphs, psp};
  if (end.resident) {
    res.paragraphs = keep_resident(psp, end.paragraphs, false);
  } else {
    arena_.release_owned(psp);
  }
  return_code_ = static_cast<std::uint16_t>((end.resident ? 0x0300 : aborted_ ? 0x0100 : 0) | (end.code & 0xFF));
  aborted_ = false;
  return res;
}

std::uint16_t Dos::keep_resident(std::uint16_t psp, std::uint16_t paragraphs, bool grow) {
  std::uint16_t has = 0;
  for (const DosArena::Block& b : arena_.blocks())
    if (b.seg == psp && !b.free()) has = b.size;
  if (!has) return 0;  // no block of its own left to keep (freed, or the chain broken)
  std::uint16_t keep = std::max(paragraphs, kMinResident);
  if (keep > has && !grow) keep = has;
  const DosArena::Result resized = arena_.resize(psp, keep);
  if (resized.ok()) return keep;
  // Not that much room after it: as far as it goes.
  if (resized.error == kDosErrNoMemory && arena_.resize(psp, resized.most).ok()) return resized.most;
  return has;
}

std::uint16_t Dos::begin_native(const std::string& name) {
  const DosArena::Result block = arena_.allocate(0xFFFF, kPspParagraphs);
  if (block.error == kDosErrArenaTrashed)
    machine_error("%s cannot start: the DOS's memory control blocks are destroyed (the chain at %04X:0000 is broken)",
                  name.c_str(), arena_.first_mcb());
  if (!block.ok())
    machine_error("%s cannot start: no memory for its program segment prefix (it needs %u bytes, %u are free)",
                  name.c_str(), kPspParagraphs * 16u, block.most * 16u);
  arena_.set_owner(block.seg, block.seg);
  const auto folder = name.find_last_of("\\/:");
  arena_.set_name(block.seg, DosArena::program_name(folder == std::string::npos ? name : name.substr(folder + 1)));
  return block.seg;
}

std::uint16_t Dos::end_native(std::uint16_t psp, const ProgramEnd& end) {
  if (end.resident) return keep_resident(psp, end.paragraphs, true);
  arena_.release_owned(psp);
  return 0;
}

[[noreturn]] void Dos::terminate(int code, bool resident, std::uint16_t paragraphs) {
  return_code_ = static_cast<std::uint16_t>((resident ? 0x0300 : 0) | (code & 0xFF));
  throw ProgramEnd{code, resident, paragraphs};
}

// --- console ---

void Dos::out(std::uint8_t c) {
  m_.step(Machine::kCostPortIo);
  if (m_.console_out) m_.console_out(c);
}

bool Dos::key_waiting() {
  m_.poll(Machine::kCostPortIo);
  return pending_scan_ >= 0 || (keys_.available && keys_.available());
}

std::uint8_t Dos::key(bool echo) {
  if (pending_scan_ >= 0) {
    const auto scan = static_cast<std::uint8_t>(pending_scan_);
    pending_scan_ = -1;
    return scan;
  }
  // DOS waits with interrupts enabled, so the keyboard and the clock go on.
  m_.sti();
  while (!key_waiting()) {
  }
  const std::uint16_t k = keys_.pop();
  const auto ch = static_cast<std::uint8_t>(k);
  if (ch == 0) {
    pending_scan_ = k >> 8;
  } else if (echo) {
    out(ch);
  }
  return ch;
}

std::string Dos::read_line(std::uint8_t max) {
  std::string line;
  for (;;) {
    const std::uint8_t c = key(false);
    if (c == 0) {
      key(false);  // an extended key has no place in a line
    } else if (c == '\r') {
      out('\r');
      return line;
    } else if (c == 0x08) {
      if (!line.empty()) {
        line.pop_back();
        out(0x08);
        out(' ');
        out(0x08);
      }
    } else if (line.size() + 1 < max) {
      line += static_cast<char>(c);
      out(c);
    } else {
      out(0x07);
    }
  }
}

void Dos::put_asciiz(std::uint16_t seg, std::uint16_t off, const std::string& s) {
  for (std::size_t i = 0; i <= s.size(); ++i)
    m_.mem.write8(seg, static_cast<std::uint16_t>(off + i), i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0);
}

std::string Dos::asciiz(std::uint16_t seg, std::uint16_t off) const {
  std::string s;
  // One byte more than a name may have: a longer name is refused whole, never cut.
  for (std::uint16_t i = 0; i <= kMaxDosName; ++i) {
    const std::uint8_t c = m_.mem.read8(seg, static_cast<std::uint16_t>(off + i));
    if (c == 0) break;
    s += static_cast<char>(c);
  }
  return s;
}

// --- errors and calls not answered ---

namespace {

struct ErrorInfo {
  std::uint8_t klass, action, locus;
};

// The class, suggested action and locus DOS gives with each error (59h).
ErrorInfo error_info(std::uint16_t code) {
  switch (code) {
    case 2:
    case 3:
    case 15:
    case 18:
      return {8, 3, 2};  // not found; ask the user again; the drive
    case 4:
      return {1, 4, 1};  // out of a resource; end with clean-up
    case 5:
    case 16:
      return {3, 3, 2};  // not authorized
    case 7:
    case 9:
      return {7, 5, 5};  // the memory's chain: end at once
    case 8:
      return {1, 4, 5};
    case 17:
      return {13, 3, 2};
    case 29:
    case 30:
      return {5, 1, 2};  // hardware: retry
    case 39:
      return {1, 4, 2};
    case 80:
      return {12, 3, 2};  // already exists
    default:
      return {7, 4, 1};  // the application's error
  }
}

}  // namespace

void Dos::fail(Regs& r, DosError e) {
  const auto code = static_cast<std::uint16_t>(e);
  const ErrorInfo info = error_info(code);
  error_code_ = code;
  error_class_ = info.klass;
  error_action_ = info.action;
  error_locus_ = info.locus;
  r.ax = code;
  r.set_carry(true);
}

void Dos::extended_error(Regs& r) {
  r.ax = error_code_;
  r.bx = static_cast<std::uint16_t>((error_class_ << 8) | error_action_);
  r.cx = static_cast<std::uint16_t>((error_locus_ << 8) | (r.cx & 0xFF));
  r.es = 0;
  r.di = 0;
}

void Dos::unmodelled(Regs& r, const std::string& what) {
  if (strict_) machine_error("%s: DOS function not modelled", what.c_str());
  if (std::find(reported_.begin(), reported_.end(), what) == reported_.end()) {
    reported_.push_back(what);
    char where[64];
    const std::uint32_t caller = m_.guest_caller();
    if (caller)
      std::snprintf(where, sizeof where, "called at %04X:%04X", static_cast<unsigned>(caller >> 16),
                    static_cast<unsigned>((caller - 2) & 0xFFFF));
    else
      std::snprintf(where, sizeof where, "called from native code");
    const std::string line = "DOS: " + what + " is not modelled (" + where + "); it returned " +
                             (r.ah() < 0x30 ? "AL=00h" : "AX=0001h") + " with the carry set";
    if (notice)
      notice(line);
    else
      std::fprintf(stderr, "%s\n", line.c_str());
  }
  // The calls of DOS 1's time answer a call they do not know with AL=0.
  if (r.ah() < 0x30) {
    r.set_al(0);
  } else {
    error_code_ = 1;
    error_class_ = 7;
    error_action_ = 4;
    error_locus_ = 1;
    r.ax = 1;
  }
  r.set_carry(true);
}

// DOS's divide overflow handler: the message, then the program ends as
// Ctrl-C ends it.
void Dos::divide_overflow() {
  for (const char* p = "\r\nDivide overflow\r\n"; *p; ++p) out(static_cast<std::uint8_t>(*p));
  aborted_ = true;
  throw ProgramEnd{0, false, 0};
}

// --- handles ---

Dos::OpenFile* Dos::open_file(int handle) {
  const Process& p = process();
  if (handle < 0 || handle >= static_cast<int>(p.handles.size())) return nullptr;
  const int entry = p.handles[static_cast<std::size_t>(handle)];
  return entry < 0 ? nullptr : &sft_[static_cast<std::size_t>(entry)];
}

int Dos::new_handle(int entry) {
  Process& p = process();
  for (std::size_t h = 0; h < p.handles.size(); ++h) {
    if (p.handles[h] < 0) {
      p.handles[h] = entry;
      ++sft_[static_cast<std::size_t>(entry)].refs;
      return static_cast<int>(h);
    }
  }
  return -1;
}

int Dos::add_open_file(int file) {
  std::size_t i = 0;
  while (i < sft_.size() && sft_[i].refs > 0) ++i;
  if (i == sft_.size()) sft_.emplace_back();
  sft_[i] = OpenFile{Device::File, file, 0};
  return static_cast<int>(i);
}

void Dos::release(int entry) {
  OpenFile& f = sft_[static_cast<std::size_t>(entry)];
  if (--f.refs > 0 || f.device != Device::File) {
    if (f.device != Device::File && f.refs < 1) f.refs = 1;  // the devices stay open
    return;
  }
  dosfiles().close(f.file, nullptr);
  f.file = -1;
}

void Dos::close_all(Process& p) {
  for (int& entry : p.handles) {
    if (entry >= 0) release(entry);
    entry = -1;
  }
}

// --- console ---

bool Dos::console_call(Regs& r) {
  switch (r.ah()) {
    case 0x01:
      r.set_al(key(true));
      return true;
    case 0x02:
      out(r.dl());
      r.set_al(r.dl());
      return true;
    case 0x03:
      r.set_al(0x1A);  // AUX is not connected: the end of its input
      return true;
    case 0x04:
    case 0x05:
      return true;  // AUX and PRN are not connected: the byte goes nowhere
    case 0x06:
      if (r.dl() != 0xFF) {
        out(r.dl());
        r.set_al(r.dl());
      } else if (key_waiting()) {
        r.set_al(key(false));
        r.set_zero(false);
      } else {
        r.set_al(0);
        r.set_zero(true);
      }
      return true;
    case 0x07:
    case 0x08:
      r.set_al(key(false));
      return true;
    case 0x09:
      for (std::uint32_t i = 0;; ++i) {
        if (i > 0xFFFF) machine_error("INT 21h AH=09h: no '$' ends the string at %04X:%04X", r.ds, r.dx);
        const std::uint8_t c = m_.mem.read8(r.ds, static_cast<std::uint16_t>(r.dx + i));
        if (c == '$') break;
        out(c);
      }
      r.set_al('$');
      return true;
    case 0x0A: {
      const std::uint8_t max = m_.mem.read8(r.ds, r.dx);
      if (max == 0) return true;
      const std::string line = read_line(max);
      m_.mem.write8(r.ds, static_cast<std::uint16_t>(r.dx + 1), static_cast<std::uint8_t>(line.size()));
      for (std::size_t i = 0; i <= line.size(); ++i)
        m_.mem.write8(r.ds, static_cast<std::uint16_t>(r.dx + 2 + i),
                      i < line.size() ? static_cast<std::uint8_t>(line[i]) : '\r');
      return true;
    }
    case 0x0B:
      r.set_al(key_waiting() ? 0xFF : 0x00);
      return true;
    case 0x0C: {
      // Flush the keys typed ahead, then the input call in AL.
      pending_scan_ = -1;
      console_line_.clear();
      while (keys_.available && keys_.available()) keys_.pop();
      const std::uint8_t then = r.al();
      if (then == 0x01 || then == 0x06 || then == 0x07 || then == 0x08 || then == 0x0A) {
        r.set_ah(then);
        console_call(r);
        r.set_ah(0x0C);
      } else {
        r.set_al(0);
      }
      return true;
    }
    default:
      return false;
  }
}

// --- the machine: vectors, time, version, settings ---

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Days from 1 January 1980 to the date, or -1 for one DOS does not take.
std::int64_t days_of(int year, int month, int day) {
  if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1) return -1;
  const int lengths[] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (day > lengths[month - 1]) return -1;
  std::int64_t days = 0;
  for (int y = 1980; y < year; ++y) days += leap(y) ? 366 : 365;
  for (int m = 1; m < month; ++m) days += lengths[m - 1];
  return days + day - 1;
}

constexpr std::int64_t kNsPerDay = 86400 * kNsPerSec;

}  // namespace

void Dos::seconds_of_day(std::int64_t* day, std::int64_t* ns) const {
  const std::int64_t t = static_cast<std::int64_t>(m_.clock.now()) + clock_offset_ns_;
  *day = t / kNsPerDay;
  *ns = t % kNsPerDay;
}

bool Dos::machine_call(Regs& r) {
  switch (r.ah()) {
    case 0x25:
      m_.mem.set_vector(r.al(), (static_cast<std::uint32_t>(r.ds) << 16) | r.dx);
      return true;
    case 0x2A: {
      std::int64_t day, ns;
      seconds_of_day(&day, &ns);
      const Date d = date_of(day);
      r.cx = static_cast<std::uint16_t>(d.year);
      r.dx = static_cast<std::uint16_t>((d.month << 8) | d.day);
      r.set_al(static_cast<std::uint8_t>(d.weekday));
      return true;
    }
    case 0x2B: {
      const std::int64_t days = days_of(r.cx, r.dx >> 8, r.dl());
      if (days < 0) {
        r.set_al(0xFF);
        return true;
      }
      std::int64_t day, ns;
      seconds_of_day(&day, &ns);
      clock_offset_ns_ += (days - day) * kNsPerDay;
      r.set_al(0);
      return true;
    }
    case 0x2C: {
      std::int64_t day, now;
      seconds_of_day(&day, &now);
      const std::int64_t cs = now / (kNsPerSec / 100);
      const std::int64_t s = cs / 100;
      r.cx = static_cast<std::uint16_t>(((s / 3600) << 8) | (s / 60 % 60));
      r.dx = static_cast<std::uint16_t>(((s % 60) << 8) | (cs % 100));
      return true;
    }
    case 0x2D: {
      const int h = r.cx >> 8, mi = r.cx & 0xFF, s = r.dx >> 8, cs = r.dl();
      if (h > 23 || mi > 59 || s > 59 || cs > 99) {
        r.set_al(0xFF);
        return true;
      }
      std::int64_t day, ns;
      seconds_of_day(&day, &ns);
      const std::int64_t want = ((h * 3600 + mi * 60 + s) * 100 + cs) * (kNsPerSec / 100);
      clock_offset_ns_ += want - ns;
      r.set_al(0);
      return true;
    }
    case 0x2E:
      verify_ = r.al() != 0;
      return true;
    case 0x54:
      r.set_al(verify_ ? 1 : 0);
      return true;
    case 0x30:
      r.ax = 0x1E03;  // DOS 3.30
      r.bx = 0;
      r.cx = 0;
      return true;
    case 0x31:
      terminate(r.al(), true, r.dx);
    case 0x33:
      switch (r.al()) {
        case 0x00:
          r.dx = static_cast<std::uint16_t>((r.dx & 0xFF00) | (break_check_ ? 1 : 0));
          break;
        case 0x01:
          break_check_ = r.dl() != 0;
          break;
        default:
          r.set_al(0xFF);  // DOS 3.30 knows only getting and setting
      }
      return true;
    case 0x34:
      r.es = kDosSeg;
      r.bx = kInDosOff;
      return true;
    case 0x35: {
      std::uint32_t v = m_.mem.vector(r.al());
      r.es = static_cast<std::uint16_t>(v >> 16);
      r.bx = static_cast<std::uint16_t>(v);
      return true;
    }
    case 0x37:
      if (r.al() == 0x00) {
        r.set_al(0);
        r.dx = static_cast<std::uint16_t>((r.dx & 0xFF00) | '/');
      } else if (r.al() == 0x01) {
        r.set_al(0);  // taken, and kept as '/': nothing here reads it
      } else {
        r.set_al(0xFF);
      }
      return true;
    case 0x38: {
      if (r.dx == 0xFFFF) {  // setting the country: only the United States is there
        if (r.al() == 0x00 || r.al() == 0x01) {
          succeed(r);
        } else {
          fail(r, DosError::FileNotFound);
        }
        return true;
      }
      if (r.al() != 0x00 && r.al() != 0x01) {
        fail(r, DosError::FileNotFound);  // no such country
        return true;
      }
      // The United States: m/d/y, "$" before, "," thousands, "." decimals,
      // "-" dates, ":" times, "," lists, two decimals, 12-hour clock.
      const std::uint8_t info[34] = {0,
                                     0,
                                     '$',
                                     0,
                                     0,
                                     0,
                                     0,
                                     ',',
                                     0,
                                     '.',
                                     0,
                                     '-',
                                     0,
                                     ':',
                                     0,
                                     0,
                                     2,
                                     0,
                                     kCaseMapOff,
                                     0,
                                     kDosSeg & 0xFF,
                                     kDosSeg >> 8,
                                     ',',
                                     0};
      for (std::uint16_t i = 0; i < sizeof info; ++i)
        m_.mem.write8(r.ds, static_cast<std::uint16_t>(r.dx + i), info[i]);
      r.bx = 1;
      r.ax = 1;
      succeed(r);
      return true;
    }
    case 0x4C:
      terminate(r.al(), false, 0);
    case 0x4D:
      r.ax = return_code_;
      return true;
    case 0x52:
      r.es = kDosSeg;
      r.bx = kListOfListsOff;
      return true;
    case 0x58:
      if (r.al() == 0x00) {
        r.ax = allocation_strategy_;
        succeed(r);
      } else if (r.al() == 0x01 && r.bx <= 2) {
        allocation_strategy_ = static_cast<std::uint8_t>(r.bx);
        succeed(r);
      } else {
        fail(r, DosError::InvalidFunction);
      }
      return true;
    case 0x59:
      extended_error(r);
      return true;
    case 0x5D:
      if (r.al() != 0x0A) return false;
      // Set the extended error from the block at DS:DX (AX, BX, CX, DX, ...).
      error_code_ = m_.mem.read16(r.ds, r.dx);
      error_action_ = m_.mem.read8(r.ds, static_cast<std::uint16_t>(r.dx + 2));
      error_class_ = m_.mem.read8(r.ds, static_cast<std::uint16_t>(r.dx + 3));
      error_locus_ = m_.mem.read8(r.ds, static_cast<std::uint16_t>(r.dx + 5));
      return true;
    case 0x62:
      r.bx = current_psp();
      return true;
    case 0x66:
      if (r.al() == 0x01) {
        r.bx = 437;
        r.dx = 437;
        succeed(r);
      } else if (r.al() == 0x02) {
        if (r.bx == 437)
          succeed(r);
        else
          fail(r, DosError::FileNotFound);
      } else {
        fail(r, DosError::InvalidFunction);
      }
      return true;
    case 0x71:
      // Long names are a later DOS's: the answer a program probing for them expects.
      r.ax = 0x7100;
      r.set_carry(true);
      return true;
    default:
      return false;
  }
}

void Dos::memory_call(Regs& r) {
  DosArena::Result res;
  switch (r.ah()) {
    case 0x48:
      res = arena_.allocate(current_psp(), r.bx);
      if (res.ok()) r.ax = res.seg;
      break;
    case 0x49:
      res.error = arena_.release(r.es);
      break;
    default:  // 0x4A
      res = arena_.resize(r.es, r.bx);
      break;
  }
  if (!res.ok()) {
    fail(r, static_cast<DosError>(res.error));
    if (res.error == kDosErrNoMemory) r.bx = res.most;
    return;
  }
  succeed(r);
}

// --- the dispatcher ---

void Dos::int21(Regs& r) {
  if (console_call(r) || machine_call(r) || handle_call(r) || drive_call(r)) return;
  switch (r.ah()) {
    case 0x48:
    case 0x49:
    case 0x4A:
      memory_call(r);
      return;
    default: {
      char what[32];
      std::snprintf(what, sizeof what, "INT 21h AH=%02Xh", r.ah());
      unmodelled(r, what);
    }
  }
}

}  // namespace mach
