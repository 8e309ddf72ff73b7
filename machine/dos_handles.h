// The file handles of the small DOS: handles 5-19 for files of the runner's
// current directory, each a host file descriptor (0-2 are the console, which
// the DOS answers itself; 3 and 4, AUX and PRN, are not connected).
//
// Names follow the DOS-style rules of the host build: a backslash is a
// directory separator and a name with a drive letter cannot be opened. Only
// regular files are opened (without blocking, so a FIFO cannot hang the
// machine); writes go straight to the file. Every failure comes back as a DOS
// error code for the program: nothing here stops the machine.
//
// Not modelled: sharing modes, inheritance flags, per-process handle tables
// (one table for the machine), file attributes on create, date and time.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace mach {

constexpr std::uint16_t kDosErrFunction = 1;
constexpr std::uint16_t kDosErrFileNotFound = 2;
constexpr std::uint16_t kDosErrPathNotFound = 3;
constexpr std::uint16_t kDosErrTooManyFiles = 4;
constexpr std::uint16_t kDosErrAccessDenied = 5;
constexpr std::uint16_t kDosErrBadHandle = 6;
constexpr std::uint16_t kDosErrBadAccessCode = 0x0C;
constexpr std::uint16_t kDosErrSeek = 0x19;
constexpr std::uint16_t kDosErrWriteFault = 0x1D;
constexpr std::uint16_t kDosErrReadFault = 0x1E;

class DosHandles {
 public:
  static constexpr std::uint16_t kFirstFile = 5;
  static constexpr std::uint16_t kHandles = 20;

  struct Result {
    std::uint16_t error = 0;  // 0, or a DOS error code
    std::uint32_t value = 0;  // the handle, the byte count, the new position
    bool ok() const { return error == 0; }
  };

  DosHandles() { fds_.fill(-1); }
  ~DosHandles();
  DosHandles(const DosHandles&) = delete;
  DosHandles& operator=(const DosHandles&) = delete;

  // The host path for a DOS file name, or a DOS error code.
  static Result host_path(const std::string& dos_name, std::string& path);

  Result create(const std::string& dos_name);
  // mode: the access code of INT 21h AH=3Dh (0 read, 1 write, 2 both).
  Result open(const std::string& dos_name, std::uint8_t mode);
  std::uint16_t close(std::uint16_t handle);
  Result read(std::uint16_t handle, std::uint8_t* buf, std::uint16_t n);
  // n == 0 cuts the file at the current position, as DOS does.
  Result write(std::uint16_t handle, const std::uint8_t* buf, std::uint16_t n);
  // whence: 0 from the start, 1 from the current position, 2 from the end.
  Result seek(std::uint16_t handle, std::int32_t offset, std::uint8_t whence);
  static std::uint16_t remove(const std::string& dos_name);
  bool is_open(std::uint16_t handle) const;

 private:
  Result open_path(const std::string& dos_name, int flags);
  std::array<int, kHandles> fds_;
};

}  // namespace mach
