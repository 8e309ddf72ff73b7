#include "machine/dos/dos_memory.h"

#include <algorithm>
#include <cctype>

namespace mach {

namespace {
constexpr std::uint8_t kMore = 'M';
constexpr std::uint8_t kLast = 'Z';
}  // namespace

DosArena::DosArena(Memory& mem, std::uint16_t first_mcb, std::uint16_t top) : mem_(mem), first_(first_mcb), top_(top) {
  write_mcb(first_, true, 0, static_cast<std::uint16_t>(top_ - first_ - 1));
}

void DosArena::write_mcb(std::uint16_t mcb, bool last, std::uint16_t owner, std::uint16_t size) {
  mem_.write8(mcb, 0, last ? kLast : kMore);
  mem_.write16(mcb, 1, owner);
  mem_.write16(mcb, 3, size);
  if (owner == 0)
    for (std::uint16_t i = 8; i < 16; ++i) mem_.write8(mcb, i, 0);
}

std::vector<DosArena::Block> DosArena::blocks() const {
  std::vector<Block> out;
  std::uint32_t mcb = first_;
  for (;;) {
    const auto seg = static_cast<std::uint16_t>(mcb);
    const std::uint8_t sig = mem_.read8(seg, 0);
    if (sig != kMore && sig != kLast) return {};
    Block b;
    b.seg = static_cast<std::uint16_t>(mcb + 1);
    b.owner = mem_.read16(seg, 1);
    b.size = mem_.read16(seg, 3);
    b.last = sig == kLast;
    const std::uint32_t next = mcb + 1 + b.size;
    if (next > top_ || (b.last && next != top_)) return {};
    out.push_back(b);
    if (b.last) return out;
    mcb = next;
  }
}

bool DosArena::intact() const { return !blocks().empty(); }

std::uint16_t DosArena::largest_free() const {
  std::uint16_t most = 0;
  for (const Block& b : blocks())
    if (b.free()) most = std::max(most, b.size);
  return most;
}

bool DosArena::find(std::uint16_t seg, Block& out) const {
  for (const Block& b : blocks())
    if (b.seg == seg) {
      out = b;
      return true;
    }
  return false;
}

void DosArena::merge_free() {
  for (;;) {
    auto all = blocks();
    bool merged = false;
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
      if (all[i].free() && all[i + 1].free()) {
        write_mcb(static_cast<std::uint16_t>(all[i].seg - 1), all[i + 1].last, 0,
                  static_cast<std::uint16_t>(all[i].size + 1 + all[i + 1].size));
        merged = true;
        break;
      }
    }
    if (!merged) return;
  }
}

void DosArena::split(const Block& b, std::uint16_t paragraphs) {
  if (b.size <= paragraphs) return;
  const auto rest = static_cast<std::uint16_t>(b.size - paragraphs - 1);
  write_mcb(static_cast<std::uint16_t>(b.seg - 1), false, b.owner, paragraphs);
  write_mcb(static_cast<std::uint16_t>(b.seg + paragraphs), b.last, 0, rest);
}

DosArena::Result DosArena::allocate(std::uint16_t owner, std::uint16_t paragraphs) {
  if (!intact()) return Result{kDosErrArenaTrashed};
  merge_free();
  for (const Block& b : blocks())
    if (b.free() && b.size >= paragraphs) return allocate_at(b.seg, owner, paragraphs);
  return Result{kDosErrNoMemory, 0, largest_free()};
}

DosArena::Result DosArena::allocate_at(std::uint16_t seg, std::uint16_t owner, std::uint16_t paragraphs) {
  if (!intact()) return Result{kDosErrArenaTrashed};
  Block b;
  if (!find(seg, b) || !b.free()) return Result{kDosErrBadBlock};
  if (b.size < paragraphs) return Result{kDosErrNoMemory, 0, b.size};
  // A remainder too small for its own MCB stays with the block.
  if (b.size > paragraphs) split(b, paragraphs);
  set_owner(seg, owner);
  return Result{0, seg, 0};
}

std::uint16_t DosArena::release(std::uint16_t seg) {
  if (!intact()) return kDosErrArenaTrashed;
  Block b;
  if (!find(seg, b) || b.free()) return kDosErrBadBlock;
  write_mcb(static_cast<std::uint16_t>(seg - 1), b.last, 0, b.size);
  merge_free();
  return 0;
}

DosArena::Result DosArena::resize(std::uint16_t seg, std::uint16_t paragraphs) {
  if (!intact()) return Result{kDosErrArenaTrashed};
  merge_free();
  Block b;
  if (!find(seg, b) || b.free()) return Result{kDosErrBadBlock};
  if (paragraphs <= b.size) {
    split(b, paragraphs);
    merge_free();
    return Result{0, seg, 0};
  }
  // Growing takes from a free block right after this one.
  std::uint32_t room = b.size;
  Block next;
  const bool next_free = !b.last && find(static_cast<std::uint16_t>(b.end() + 1), next) && next.free();
  if (next_free) room += 1u + next.size;
  if (room < paragraphs) return Result{kDosErrNoMemory, 0, static_cast<std::uint16_t>(room)};
  const bool last = next_free ? next.last : b.last;
  write_mcb(static_cast<std::uint16_t>(seg - 1), last, b.owner, static_cast<std::uint16_t>(room));
  Block grown{seg, b.owner, static_cast<std::uint16_t>(room), last};
  split(grown, paragraphs);
  return Result{0, seg, 0};
}

void DosArena::release_owned(std::uint16_t psp) {
  for (const Block& b : blocks())
    if (b.owner == psp) write_mcb(static_cast<std::uint16_t>(b.seg - 1), b.last, 0, b.size);
  merge_free();
}

void DosArena::set_owner(std::uint16_t seg, std::uint16_t owner) {
  mem_.write16(static_cast<std::uint16_t>(seg - 1), 1, owner);
}

std::string DosArena::program_name(const std::string& file_name) {
  std::string name = file_name.substr(0, file_name.find('.'));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

void DosArena::set_name(std::uint16_t seg, const std::string& name) {
  for (std::uint16_t i = 0; i < 8; ++i)
    mem_.write8(static_cast<std::uint16_t>(seg - 1), static_cast<std::uint16_t>(8 + i),
                i < name.size() ? static_cast<std::uint8_t>(name[i]) : 0);
}

}  // namespace mach
