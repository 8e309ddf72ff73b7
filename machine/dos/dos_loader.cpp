#include "machine/dos/dos_loader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mach {

namespace {

constexpr std::uint16_t kPspParagraphs = 0x10;
constexpr std::uint32_t kMzHeaderBytes = 28;
constexpr std::uint32_t kComMaxBytes = 0xFF00;
constexpr std::uint32_t kComStackBytes = 0x100;
constexpr std::uint8_t kNoFile = 0xFF;

// The fields of an MZ header, by byte offset.
enum : std::uint32_t {
  kLastPageBytes = 0x02,
  kPages = 0x04,
  kRelocations = 0x06,
  kHeaderParagraphs = 0x08,
  kMinAlloc = 0x0A,
  kMaxAlloc = 0x0C,
  kInitSs = 0x0E,
  kInitSp = 0x10,
  kInitIp = 0x14,
  kInitCs = 0x16,
  kRelocTable = 0x18,
};

[[noreturn]] void refuse(const std::string& file, const char* fmt, ...) {
  char buf[384];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  throw ProgramFileError(file + ": " + buf);
}

std::uint16_t paragraphs(std::uint32_t bytes) { return static_cast<std::uint16_t>((bytes + 15) / 16); }

std::vector<std::uint8_t> read_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) refuse(path, "no such program file");
    refuse(path, "cannot be read: %s", std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) refuse(path, "a directory, not a program file");
  if (!S_ISREG(st.st_mode)) refuse(path, "not a regular file, so not a program file");
  // Nothing larger than the address space can be a program: say so from its size.
  if (st.st_size > static_cast<off_t>(kMemorySize))
    refuse(path, "too large for memory (%lld bytes)", static_cast<long long>(st.st_size));
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) refuse(path, "cannot be read: %s", std::strerror(errno));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      refuse(path, "cannot be read: %s", std::strerror(err));
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

std::uint16_t word_at(const std::vector<std::uint8_t>& b, std::uint32_t off) {
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}

// What the file asks for, checked against the file itself.
struct Image {
  bool exe = false;
  std::uint32_t start = 0;  // where the load image begins in the file
  std::uint32_t size = 0;   // its bytes
  std::uint16_t need = 0;   // paragraphs of the program's block, PSP included
  std::uint16_t want = 0;
  std::uint16_t cs = 0, ip = 0, ss = 0, sp = 0;
  std::uint16_t relocations = 0;
  std::uint32_t reloc_table = 0;
};

Image examine(const std::string& path, const std::vector<std::uint8_t>& b) {
  Image im;
  const std::uint32_t n = static_cast<std::uint32_t>(b.size());
  if (n == 0) refuse(path, "an empty file, not a program");
  const bool mz = n >= 2 && ((b[0] == 'M' && b[1] == 'Z') || (b[0] == 'Z' && b[1] == 'M'));
  if (!mz) {
    if (n > kComMaxBytes) refuse(path, "too large for a .COM program (%u bytes; at most %u)", n, kComMaxBytes);
    im.size = n;
    im.need = paragraphs(0x100 + n + kComStackBytes);
    im.want = 0xFFFF;
    im.ip = 0x100;
    return im;
  }
  im.exe = true;
  if (n < kMzHeaderBytes) refuse(path, "truncated .EXE header (%u bytes; an MZ header has %u)", n, kMzHeaderBytes);
  const std::uint32_t pages = word_at(b, kPages), last = word_at(b, kLastPageBytes) % 512;
  const std::uint32_t header = word_at(b, kHeaderParagraphs) * 16u;
  if (pages == 0) refuse(path, "bad .EXE header: an image of 0 pages");
  const std::uint32_t end = pages * 512 - (last ? 512 - last : 0);
  if (header < kMzHeaderBytes || header > end)
    refuse(path, "bad .EXE header: a header of %u bytes in an image of %u", header, end);
  if (end > n) refuse(path, "truncated .EXE: its header gives %u bytes, the file has %u", end, n);
  im.relocations = word_at(b, kRelocations);
  im.reloc_table = word_at(b, kRelocTable);
  if (im.relocations && im.reloc_table + im.relocations * 4u > n)
    refuse(path, "truncated .EXE: its %u relocations end past the end of the file", im.relocations);
  im.start = header;
  im.size = end - header;
  const std::uint32_t image = kPspParagraphs + paragraphs(im.size);
  const std::uint32_t min = word_at(b, kMinAlloc), max = word_at(b, kMaxAlloc);
  if (image + min > 0xFFFF) refuse(path, "too large for memory (%u bytes with its minimum data)", (image + min) * 16);
  im.need = static_cast<std::uint16_t>(image + min);
  im.want = (min == 0 && max == 0) ? 0xFFFF : static_cast<std::uint16_t>(std::min<std::uint32_t>(image + max, 0xFFFF));
  im.want = std::max(im.want, im.need);
  im.ss = word_at(b, kInitSs);
  im.sp = word_at(b, kInitSp);
  im.ip = word_at(b, kInitIp);
  im.cs = word_at(b, kInitCs);
  return im;
}

std::string base_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void write_bytes(Memory& mem, std::uint32_t at, const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i)
    mem.write8(at + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(s[i]));
}

std::string environment_block(const ProgramFile& f, const std::string& dos_path) {
  std::string env;
  for (const std::string& var : f.environment) env += var + '\0';
  if (f.environment.empty()) env += '\0';
  env += '\0';
  env += '\x01';
  env += '\0';
  env += dos_path + '\0';
  return env;
}

void write_psp(Machine& m, const LoadedProgram& p, std::uint16_t parent, const std::vector<std::string>& args) {
  Memory& mem = m.mem;
  const std::uint16_t s = p.psp;
  for (std::uint16_t i = 0; i < 0x100; ++i) mem.write8(s, i, 0);
  mem.write8(s, 0x00, 0xCD);  // INT 20h
  mem.write8(s, 0x01, 0x20);
  mem.write16(s, 0x02, p.memory_top);
  // The terminate, Ctrl-Break and critical-error addresses the parent had.
  for (std::uint8_t v = 0x22; v <= 0x24; ++v) {
    const std::uint32_t far = mem.vector(v);
    const auto at = static_cast<std::uint16_t>(0x0A + (v - 0x22) * 4);
    mem.write16(s, at, static_cast<std::uint16_t>(far));
    mem.write16(s, static_cast<std::uint16_t>(at + 2), static_cast<std::uint16_t>(far >> 16));
  }
  mem.write16(s, 0x16, parent);
  // The handle table: the console on 0-2, nothing else open.
  for (std::uint16_t i = 0; i < 20; ++i) mem.write8(s, static_cast<std::uint16_t>(0x18 + i), i <= 2 ? 1 : kNoFile);
  mem.write16(s, 0x2C, p.env);
  mem.write16(s, 0x32, 20);
  mem.write16(s, 0x34, 0x18);
  mem.write16(s, 0x36, s);
  mem.write8(s, 0x50, 0xCD);  // INT 21h; RETF
  mem.write8(s, 0x51, 0x21);
  mem.write8(s, 0x52, 0xCB);
  for (std::uint16_t fcb : {std::uint16_t{0x5C}, std::uint16_t{0x6C}})
    for (std::uint16_t i = 1; i <= 11; ++i) mem.write8(s, static_cast<std::uint16_t>(fcb + i), ' ');
  std::string tail;
  for (const std::string& a : args) tail += " " + a;
  if (tail.size() > 126) tail.resize(126);
  mem.write8(s, 0x80, static_cast<std::uint8_t>(tail.size()));
  write_bytes(mem, linear(s, 0x81), tail);
  mem.write8(s, static_cast<std::uint16_t>(0x81 + tail.size()), 0x0D);
}

}  // namespace

Regs LoadedProgram::regs() const {
  Regs r;
  r.ds = r.es = psp;
  r.flags = FLAG_FIXED | FLAG_IF;
  return r;
}

std::string dos_path_of(const std::string& host_path) {
  std::string name = base_name(host_path);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "C:\\" + name;
}

void check_program_file(const std::string& path) { examine(path, read_file(path)); }

LoadedProgram load_program(Machine& m, Dos& dos, const ProgramFile& file) {
  const std::vector<std::uint8_t> bytes = read_file(file.path);
  const Image im = examine(file.path, bytes);

  LoadedProgram p;
  p.exe = im.exe;
  p.dos_path = file.dos_path.empty() ? dos_path_of(file.path) : file.dos_path;
  const std::string env = environment_block(file, p.dos_path);
  const std::uint16_t env_paras = paragraphs(static_cast<std::uint32_t>(env.size()));

  DosArena& arena = dos.arena();
  const std::uint16_t parent = dos.current_psp();
  // What the program's block can have once the environment has its block
  // (first fit, as the allocation below takes it), found before anything is
  // written so that a refusal leaves memory as it was.
  std::uint16_t free_paras = 0;
  bool env_placed = false;
  for (const DosArena::Block& b : arena.blocks()) {
    if (!b.free()) continue;
    std::uint16_t left = b.size;
    if (!env_placed && b.size >= env_paras) {
      env_placed = true;
      left = b.size > env_paras ? static_cast<std::uint16_t>(b.size - env_paras - 1) : 0;
    }
    free_paras = std::max(free_paras, left);
  }
  if (!env_placed || free_paras < im.need)
    refuse(file.path, "does not fit in memory: it needs %u bytes, %u are free",
           (static_cast<std::uint32_t>(im.need) + env_paras) * 16u, arena.largest_free() * 16u);
  const DosArena::Result env_block = arena.allocate(0xFFFF, env_paras);
  const std::uint16_t size = std::min(im.want, free_paras);
  const DosArena::Result block = arena.allocate(0xFFFF, size);
  p.psp = block.seg;
  p.env = env_block.seg;
  p.memory_top = static_cast<std::uint16_t>(p.psp + size);
  arena.set_owner(p.psp, p.psp);
  arena.set_owner(p.env, p.psp);
  arena.set_name(p.psp, DosArena::program_name(base_name(file.path)));

  write_bytes(m.mem, linear(p.env, 0), env);
  write_psp(m, p, parent, file.args);

  const auto load = static_cast<std::uint16_t>(p.psp + kPspParagraphs);
  const std::uint32_t at = im.exe ? linear(load, 0) : linear(p.psp, 0x100);
  for (std::uint32_t i = 0; i < im.size; ++i) m.mem.write8(at + i, bytes[im.start + i]);
  if (im.exe) {
    for (std::uint32_t i = 0; i < im.relocations; ++i) {
      const std::uint32_t entry = im.reloc_table + i * 4;
      const std::uint32_t where =
          linear(static_cast<std::uint16_t>(load + word_at(bytes, entry + 2)), word_at(bytes, entry));
      m.mem.write16(where, static_cast<std::uint16_t>(m.mem.read16(where) + load));
    }
    p.cs = static_cast<std::uint16_t>(load + im.cs);
    p.ip = im.ip;
    p.ss = static_cast<std::uint16_t>(load + im.ss);
    p.sp = im.sp;
  } else {
    p.cs = p.ss = p.psp;
    p.ip = 0x100;
    p.sp = size >= 0x1000 ? 0xFFFE : static_cast<std::uint16_t>(size * 16u - 2);
    m.mem.write16(p.ss, p.sp, 0);
  }
  dos.begin_process(p.psp);
  return p;
}

RunResult run_program_file(Machine& m, Dos& dos, const ProgramFile& file,
                           const std::function<void(const LoadedProgram&)>& start) {
  const LoadedProgram p = load_program(m, dos, file);
  std::vector<std::string> args{p.dos_path};
  args.insert(args.end(), file.args.begin(), file.args.end());
  // The machine's program is this one: its PSP is the one the seam reports.
  RunResult result;
  m.run_loaded_program(
      p.psp,
      [&](int, char**) {
        try {
          start(p);
        } catch (const ProgramEnd& end) {
          result = dos.end_process(end);
          return 0;
        } catch (...) {
          dos.end_process(ProgramEnd{});
          throw;
        }
        dos.end_process(ProgramEnd{});
        machine_error("%s stopped running without ending through DOS", p.dos_path.c_str());
      },
      args);
  return result;
}

}  // namespace mach
