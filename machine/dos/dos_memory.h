// DOS's memory arena: a chain of memory control blocks (MCBs) in the
// machine's own memory, one paragraph before each block, as DOS keeps it.
//
// An MCB is 16 bytes: byte 0 'M' (another block follows) or 'Z' (the last),
// word 1 the owner (the PSP segment of the process; 0 for a free block),
// word 3 the block's size in paragraphs, bytes 8-15 the owner's name. The
// next MCB lies right after the block. Blocks are named by their first
// paragraph (the MCB's segment + 1), as INT 21h AH=48h/49h/4Ah name them.
//
// Allocation is first fit; freeing merges the free neighbours. A chain whose
// signature bytes have been overwritten is reported as DOS does (error 7)
// rather than followed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/core/memory.h"

namespace mach {

// DOS error codes of the memory functions.
constexpr std::uint16_t kDosErrArenaTrashed = 7;
constexpr std::uint16_t kDosErrNoMemory = 8;
constexpr std::uint16_t kDosErrBadBlock = 9;

class DosArena {
 public:
  struct Block {
    std::uint16_t seg = 0;  // first paragraph of the block (MCB + 1)
    std::uint16_t owner = 0;
    std::uint16_t size = 0;  // paragraphs
    bool last = false;
    bool free() const { return owner == 0; }
    std::uint16_t end() const { return static_cast<std::uint16_t>(seg + size); }
  };
  struct Result {
    std::uint16_t error = 0;  // 0, or a DOS error code
    std::uint16_t seg = 0;    // the block allocated
    std::uint16_t most = 0;   // on kDosErrNoMemory: the most that could be had
    bool ok() const { return error == 0; }
  };

  // Writes one free block from first_mcb + 1 up to top (a segment).
  DosArena(Memory& mem, std::uint16_t first_mcb, std::uint16_t top);

  std::uint16_t top() const { return top_; }
  std::uint16_t first_mcb() const { return first_; }

  // The chain from the first MCB; empty when it is broken.
  std::vector<Block> blocks() const;
  bool intact() const;
  // The largest free block, in paragraphs.
  std::uint16_t largest_free() const;

  Result allocate(std::uint16_t owner, std::uint16_t paragraphs);
  // Takes paragraphs from the start of the free block that begins at seg.
  Result allocate_at(std::uint16_t seg, std::uint16_t owner, std::uint16_t paragraphs);
  std::uint16_t release(std::uint16_t seg);
  // Grows or shrinks the block at seg in place.
  Result resize(std::uint16_t seg, std::uint16_t paragraphs);
  // Frees every block owned by psp.
  void release_owned(std::uint16_t psp);
  void set_owner(std::uint16_t seg, std::uint16_t owner);
  // Names the block (bytes 8-15 of its MCB, as DOS 4 and later do).
  void set_name(std::uint16_t seg, const std::string& name);
  // The name DOS gives a program's block: its file's name (without the
  // folder) up to the extension, in capitals.
  static std::string program_name(const std::string& file_name);

 private:
  void write_mcb(std::uint16_t mcb, bool last, std::uint16_t owner, std::uint16_t size);
  // Merges each free block with the free blocks right after it.
  void merge_free();
  // Splits block b so that it keeps paragraphs and the rest becomes a free block.
  void split(const Block& b, std::uint16_t paragraphs);
  bool find(std::uint16_t seg, Block& out) const;

  Memory& mem_;
  std::uint16_t first_;
  std::uint16_t top_;
};

}  // namespace mach
