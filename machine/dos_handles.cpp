#include "machine/dos_handles.h"

#include <cerrno>
#include <cctype>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mach {

namespace {

std::uint16_t dos_error(int err, std::uint16_t otherwise) {
  switch (err) {
    case ENOENT:
      return kDosErrFileNotFound;
    case ENOTDIR:
      return kDosErrPathNotFound;
    case EACCES:
    case EBADF:  // a handle opened for the other direction
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ENXIO:
      return kDosErrAccessDenied;
    case EMFILE:
    case ENFILE:
      return kDosErrTooManyFiles;
    default:
      return otherwise;
  }
}

}  // namespace

DosHandles::~DosHandles() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

DosHandles::Result DosHandles::host_path(const std::string& dos_name, std::string& path) {
  if (dos_name.empty()) return Result{kDosErrFileNotFound};
  if (dos_name.size() >= 2 && std::isalpha(static_cast<unsigned char>(dos_name[0])) && dos_name[1] == ':')
    return Result{kDosErrPathNotFound};
  path = dos_name;
  for (char& c : path)
    if (c == '\\') c = '/';
  return Result{};
}

bool DosHandles::is_open(std::uint16_t handle) const { return handle < kHandles && fds_[handle] >= 0; }

DosHandles::Result DosHandles::open_path(const std::string& dos_name, int flags) {
  std::string path;
  Result named = host_path(dos_name, path);
  if (!named.ok()) return named;
  std::uint16_t handle = kFirstFile;
  while (handle < kHandles && fds_[handle] >= 0) ++handle;
  if (handle == kHandles) return Result{kDosErrTooManyFiles};
  // Without blocking, and without following a link into a FIFO or a device:
  // only a regular file is a DOS file.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return Result{dos_error(errno, kDosErrAccessDenied)};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Result{kDosErrAccessDenied};
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fds_[handle] = fd;
  return Result{0, handle};
}

DosHandles::Result DosHandles::create(const std::string& dos_name) {
  return open_path(dos_name, O_RDWR | O_CREAT | O_TRUNC);
}

DosHandles::Result DosHandles::open(const std::string& dos_name, std::uint8_t mode) {
  static const int kFlags[] = {O_RDONLY, O_WRONLY, O_RDWR};
  if ((mode & 7) > 2) return Result{kDosErrBadAccessCode};
  return open_path(dos_name, kFlags[mode & 7]);
}

std::uint16_t DosHandles::close(std::uint16_t handle) {
  if (!is_open(handle)) return kDosErrBadHandle;
  int fd = fds_[handle];
  fds_[handle] = -1;
  return ::close(fd) == 0 ? 0 : kDosErrWriteFault;
}

DosHandles::Result DosHandles::read(std::uint16_t handle, std::uint8_t* buf, std::uint16_t n) {
  if (!is_open(handle)) return Result{kDosErrBadHandle};
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::read(fds_[handle], buf + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Result{dos_error(errno, kDosErrReadFault)};
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return Result{0, static_cast<std::uint32_t>(done)};
}

DosHandles::Result DosHandles::write(std::uint16_t handle, const std::uint8_t* buf, std::uint16_t n) {
  if (!is_open(handle)) return Result{kDosErrBadHandle};
  int fd = fds_[handle];
  if (n == 0) {
    off_t here = ::lseek(fd, 0, SEEK_CUR);
    if (here < 0 || ::ftruncate(fd, here) != 0) return Result{dos_error(errno, kDosErrWriteFault)};
    return Result{};
  }
  std::size_t done = 0;
  while (done < n) {
    ssize_t put = ::write(fd, buf + done, n - done);
    if (put < 0 && errno == EINTR) continue;
    // A short count is what DOS reports for a full disk; an error here is
    // the program's to see.
    if (put < 0)
      return done ? Result{0, static_cast<std::uint32_t>(done)} : Result{dos_error(errno, kDosErrWriteFault)};
    done += static_cast<std::size_t>(put);
  }
  return Result{0, static_cast<std::uint32_t>(done)};
}

DosHandles::Result DosHandles::seek(std::uint16_t handle, std::int32_t offset, std::uint8_t whence) {
  if (!is_open(handle)) return Result{kDosErrBadHandle};
  static const int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  if (whence > 2) return Result{kDosErrFunction};
  off_t pos = ::lseek(fds_[handle], offset, kWhence[whence]);
  if (pos < 0) return Result{kDosErrSeek};
  return Result{0, static_cast<std::uint32_t>(pos)};
}

std::uint16_t DosHandles::remove(const std::string& dos_name) {
  std::string path;
  Result named = host_path(dos_name, path);
  if (!named.ok()) return named.error;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return dos_error(errno, kDosErrFileNotFound);
  if (!S_ISREG(st.st_mode)) return kDosErrAccessDenied;
  return ::unlink(path.c_str()) == 0 ? 0 : dos_error(errno, kDosErrAccessDenied);
}

}  // namespace mach
