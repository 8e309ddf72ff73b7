// The CPU library (libboardkit-cpu.so: the CPU emulator Unicorn and the
// disassembler Capstone, see cpu_interpose.cpp), loaded when the first CPU
// core is made rather than when a runner starts.
//
// Even their x86 parts are large: linked into the runners, their data would
// be relocated at every start, and pages of them would be resident, also
// in the runs that never execute a guest program (the native WEXLINK,
// TELSVC and TELDEMO). So the runners do not link them. This file defines
// the functions the CPU core calls, under their own names; each forwards to
// the library's function, which is looked up with dlopen the first time one
// is needed. The library is the file libboardkit-cpu.so beside the program
// (in the build) or in the folder BOARDKIT_CPU_LIBRARY_DIR names relative
// to the program's (where it is installed). A library that cannot be loaded
// makes uc_open or cs_open fail, and cpu_library_error() says why.
#include <capstone/capstone.h>
#include <dlfcn.h>
#include <unistd.h>
#include <unicorn/unicorn.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>

#include "machine/cpu/cpu_interpose.h"
#include "machine/cpu/cpu_libs.h"

namespace {

constexpr const char* kLibraryName = "libboardkit-cpu.so";

struct Library {
  void* handle = nullptr;
  bool tried = false;
};
Library g_library;  // the emulator and the disassembler are both in it
std::string g_error;

// The folder of the running program, with a '/' at its end ("" when it
// cannot be told).
std::string program_folder() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  std::string folder(path, static_cast<std::size_t>(n));
  return folder.substr(0, folder.rfind('/') + 1);
}

void* symbol(Library& lib, const char* name) {
  if (!lib.tried) {
    lib.tried = true;
    const std::string folder = program_folder();
    std::string tried;
    for (const std::string& dir : {folder, folder + BOARDKIT_CPU_LIBRARY_DIR + "/"}) {
      const std::string path = dir + kLibraryName;
      lib.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (lib.handle) break;
      const char* why = dlerror();
      tried += std::string(tried.empty() ? "" : "; ") + (why ? why : path);
    }
    if (!lib.handle) g_error = std::string("cannot load the CPU library ") + kLibraryName + ": " + tried;
  }
  if (!lib.handle) return nullptr;
  void* f = dlsym(lib.handle, name);
  if (!f && g_error.empty()) g_error = std::string(kLibraryName) + " has no " + name;
  return f;
}

// The library's function of this name, looked up once.
#define FORWARD(lib, name)                                                         \
  static auto* const fn = reinterpret_cast<decltype(&::name)>(symbol(lib, #name)); \
  (void)0

}  // namespace

namespace mach {
const char* cpu_library_error() { return g_error.c_str(); }
}  // namespace mach

namespace mach {

bool cpu_library_knows_code_at(uc_struct* uc, std::uint32_t physical) {
  FORWARD(g_library, boardkit_cpu_knows_code_at);
  return fn(uc, physical);
}

void cpu_library_check_all_stores(uc_struct* uc) {
  FORWARD(g_library, boardkit_cpu_check_all_stores);
  fn(uc);
}

void cpu_library_check_code(uc_struct* uc, CodeCheck* check) {
  FORWARD(g_library, boardkit_cpu_check_code);
  fn(uc, check);
}

bool cpu_interposition_expected() {
  FORWARD(g_library, boardkit_cpu_interposition_expected);
  return fn && fn();
}

bool cpu_interposition_active() {
  FORWARD(g_library, boardkit_cpu_interposition_active);
  return fn && fn();
}

}  // namespace mach

extern "C" {

unsigned int uc_version(unsigned int* major, unsigned int* minor) {
  FORWARD(g_library, uc_version);
  if (!fn) {
    if (major) *major = 0;
    if (minor) *minor = 0;
    return 0;
  }
  return fn(major, minor);
}

uc_err uc_open(uc_arch arch, uc_mode mode, uc_engine** uc) {
  FORWARD(g_library, uc_open);
  return fn ? fn(arch, mode, uc) : UC_ERR_ARCH;
}

uc_err uc_close(uc_engine* uc) {
  FORWARD(g_library, uc_close);
  return fn(uc);
}

// The CPU core's two controls: dropping the translations of an address
// range, and dropping every translation (UC_CTL_TB_FLUSH, which the header's
// macro calls uc_ctl_flush_tlb). The library's declaration puts an enum
// before the "...", and the control
// word its macros build (direction, argument count, control) is no value of
// that enum: the word is read and passed on as the int it really is.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
uc_err uc_ctl(uc_engine* uc, uc_control_type control, ...) {
  using Ctl = uc_err (*)(uc_engine*, int, ...);
  static auto* const fn = reinterpret_cast<Ctl>(symbol(g_library, "uc_ctl"));
  static_assert(sizeof(uc_control_type) == sizeof(int), "the control word is an int");
  int word = 0;
  std::memcpy(&word, &control, sizeof word);
  if (word == static_cast<int>(UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0))) return fn(uc, word);
  if (word != static_cast<int>(UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2))) return UC_ERR_ARG;
  va_list args;
  // The header gives the last named parameter an enumeration type; its
  // values are ints, which pass unpromoted.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wvarargs"
#endif
  va_start(args, control);
#ifdef __clang__
#pragma clang diagnostic pop
#endif
  std::uint64_t begin = va_arg(args, std::uint64_t);
  std::uint64_t end = va_arg(args, std::uint64_t);
  va_end(args);
  return fn(uc, word, begin, end);
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

const char* uc_strerror(uc_err code) {
  FORWARD(g_library, uc_strerror);
  return fn ? fn(code) : "the CPU emulator library is not loaded";
}

uc_err uc_reg_write(uc_engine* uc, int regid, const void* value) {
  FORWARD(g_library, uc_reg_write);
  return fn(uc, regid, value);
}

uc_err uc_reg_read(uc_engine* uc, int regid, void* value) {
  FORWARD(g_library, uc_reg_read);
  return fn(uc, regid, value);
}

uc_err uc_reg_write_batch(uc_engine* uc, int* regs, void* const* vals, int count) {
  FORWARD(g_library, uc_reg_write_batch);
  return fn(uc, regs, vals, count);
}

uc_err uc_reg_read_batch(uc_engine* uc, int* regs, void** vals, int count) {
  FORWARD(g_library, uc_reg_read_batch);
  return fn(uc, regs, vals, count);
}

uc_err uc_emu_start(uc_engine* uc, std::uint64_t begin, std::uint64_t until, std::uint64_t timeout, size_t count) {
  FORWARD(g_library, uc_emu_start);
  return fn(uc, begin, until, timeout, count);
}

uc_err uc_emu_stop(uc_engine* uc) {
  FORWARD(g_library, uc_emu_stop);
  return fn(uc);
}

// The instruction hooks carry the instruction's id as one more argument.
uc_err uc_hook_add(uc_engine* uc, uc_hook* hh, int type, void* callback, void* user_data, std::uint64_t begin,
                   std::uint64_t end, ...) {
  FORWARD(g_library, uc_hook_add);
  if (type != UC_HOOK_INSN) return fn(uc, hh, type, callback, user_data, begin, end);
  va_list args;
  va_start(args, end);
  int insn = va_arg(args, int);
  va_end(args);
  return fn(uc, hh, type, callback, user_data, begin, end, insn);
}

uc_err uc_context_alloc(uc_engine* uc, uc_context** context) {
  FORWARD(g_library, uc_context_alloc);
  return fn(uc, context);
}

uc_err uc_context_save(uc_engine* uc, uc_context* context) {
  FORWARD(g_library, uc_context_save);
  return fn(uc, context);
}

uc_err uc_context_restore(uc_engine* uc, uc_context* context) {
  FORWARD(g_library, uc_context_restore);
  return fn(uc, context);
}

uc_err uc_context_free(uc_context* context) {
  FORWARD(g_library, uc_context_free);
  return fn(context);
}

size_t uc_context_size(uc_engine* uc) {
  FORWARD(g_library, uc_context_size);
  return fn(uc);
}

uc_err uc_hook_del(uc_engine* uc, uc_hook hh) {
  FORWARD(g_library, uc_hook_del);
  return fn(uc, hh);
}

uc_err uc_mem_map_ptr(uc_engine* uc, std::uint64_t address, size_t size, std::uint32_t perms, void* ptr) {
  FORWARD(g_library, uc_mem_map_ptr);
  return fn(uc, address, size, perms, ptr);
}

cs_err cs_open(cs_arch arch, cs_mode mode, csh* handle) {
  FORWARD(g_library, cs_open);
  return fn ? fn(arch, mode, handle) : CS_ERR_ARCH;
}

cs_err cs_option(csh handle, cs_opt_type type, size_t value) {
  FORWARD(g_library, cs_option);
  return fn(handle, type, value);
}

cs_err cs_close(csh* handle) {
  FORWARD(g_library, cs_close);
  return fn(handle);
}

size_t cs_disasm(csh handle, const std::uint8_t* code, size_t code_size, std::uint64_t address, size_t count,
                 cs_insn** insn) {
  FORWARD(g_library, cs_disasm);
  return fn(handle, code, code_size, address, count, insn);
}

void cs_free(cs_insn* insn, size_t count) {
  FORWARD(g_library, cs_free);
  fn(insn, count);
}

cs_insn* cs_malloc(csh handle) {
  FORWARD(g_library, cs_malloc);
  return fn(handle);
}

bool cs_disasm_iter(csh handle, const std::uint8_t** code, size_t* size, std::uint64_t* address, cs_insn* insn) {
  FORWARD(g_library, cs_disasm_iter);
  return fn(handle, code, size, address, insn);
}

unsigned int cs_version(int* major, int* minor) {
  FORWARD(g_library, cs_version);
  if (!fn) {
    if (major) *major = 0;
    if (minor) *minor = 0;
    return 0;
  }
  return fn(major, minor);
}

}  // extern "C"

namespace mach {

std::string cpu_library_versions() {
  std::string text;
  unsigned uc_major = 0, uc_minor = 0;
  const unsigned uc_word = uc_version(&uc_major, &uc_minor);
  text += "CPU emulator: ";
  if (g_library.handle)
    // The word's third byte is the release's patch number.
    text += "Unicorn " + std::to_string(uc_major) + "." + std::to_string(uc_minor) + "." +
            std::to_string((uc_word >> 8) & 0xFF) + " (" + kLibraryName + ")\n";
  else
    text += "not loaded (" + g_error + ")\n";
  int cs_major = 0, cs_minor = 0;
  cs_version(&cs_major, &cs_minor);
  text += "disassembler: ";
  if (g_library.handle)
    text += "Capstone " + std::to_string(cs_major) + "." + std::to_string(cs_minor) + " (" + kLibraryName + ")\n";
  else
    text += "not loaded (" + g_error + ")\n";
  return text;
}

}  // namespace mach
