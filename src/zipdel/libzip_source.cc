#include "zipdel/libzip_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/fd.h"
#include "util/file_io.h"

namespace tarnove {
namespace {

// A libzip source over a descriptor. Reading goes by pread, so it never
// moves a file offset that another handle relies on. Writing (PKZIP) goes to
// a temporary file beside the archive that is flushed, renamed over the
// archive and followed by a flush of the directory: libzip's own file source
// renames without flushing, so a crash could leave an empty archive.
class FdSource {
 public:
  FdSource(int fd, const WriteTarget* write) : fd_(fd) {
    zip_error_init(&error_);
    if (write != nullptr) write_ = *write;
    struct stat info;
    stat_ok_ = ::fstat(fd_, &info) == 0;
    if (stat_ok_) {
      size_ = static_cast<uint64_t>(info.st_size);
      mode_ = info.st_mode & 07777;
      mtime_ = info.st_mtime;
    }
  }
  ~FdSource() {
    Rollback();
    zip_error_fini(&error_);
  }

  static zip_int64_t Callback(void* state, void* data, zip_uint64_t length,
                              zip_source_cmd_t command) {
    auto* self = static_cast<FdSource*>(state);
    zip_int64_t result = self->Handle(data, length, command);
    if (command == ZIP_SOURCE_FREE) delete self;
    return result;
  }

 private:
  zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        position_ = 0;
        return 0;
      case ZIP_SOURCE_READ:
        return Read(data, length);
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT:
        return Stat(data, length);
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&error_, data, length);
      case ZIP_SOURCE_FREE:
        return 0;
      case ZIP_SOURCE_SEEK: {
        zip_int64_t target =
            zip_source_seek_compute_offset(position_, size_, data, length, &error_);
        if (target < 0) return -1;
        position_ = static_cast<uint64_t>(target);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(position_);
      case ZIP_SOURCE_SUPPORTS:
        return write_.dir_fd >= 0 ? ZIP_SOURCE_SUPPORTS_WRITABLE : ZIP_SOURCE_SUPPORTS_SEEKABLE;
      case ZIP_SOURCE_BEGIN_WRITE:
        return BeginWrite();
      case ZIP_SOURCE_WRITE:
        if (!WriteAll(temp_.get(), std::string_view(static_cast<const char*>(data), length))) {
          return SystemError(ZIP_ER_WRITE);
        }
        return static_cast<zip_int64_t>(length);
      case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &error_);
        if (args == nullptr) return -1;
        if (::lseek(temp_.get(), args->offset, args->whence) < 0) return SystemError(ZIP_ER_SEEK);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE: {
        off_t at = ::lseek(temp_.get(), 0, SEEK_CUR);
        if (at < 0) return SystemError(ZIP_ER_TELL);
        return at;
      }
      case ZIP_SOURCE_COMMIT_WRITE:
        return CommitWrite();
      case ZIP_SOURCE_ROLLBACK_WRITE:
        Rollback();
        return 0;
      default:
        // Includes ZIP_SOURCE_REMOVE: an archive is never deleted here.
        zip_error_set(&error_, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }

  zip_int64_t SystemError(int code) {
    zip_error_set(&error_, code, errno);
    return -1;
  }

  zip_int64_t Read(void* data, zip_uint64_t length) {
    if (position_ >= size_) return 0;
    if (length > size_ - position_) length = size_ - position_;
    for (;;) {
      ssize_t n = ::pread(fd_, data, length, static_cast<off_t>(position_));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return SystemError(ZIP_ER_READ);
      position_ += static_cast<uint64_t>(n);
      return n;
    }
  }

  zip_int64_t Stat(void* data, zip_uint64_t length) {
    auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error_);
    if (st == nullptr) return -1;
    if (!stat_ok_) return SystemError(ZIP_ER_READ);
    // The commands never change a file they read, so the size taken when
    // the source was made stays right.
    zip_stat_init(st);
    st->size = size_;
    st->mtime = mtime_;
    st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    return sizeof(*st);
  }

  zip_int64_t BeginWrite() {
    Rollback();
    temp_ = CreateTempFileAt(write_.dir_fd, write_.name + ".", &temp_name_);
    if (!temp_.valid()) return SystemError(ZIP_ER_TMPOPEN);
    // The new archive keeps the old one's permissions.
    if (::fchmod(temp_.get(), mode_ == 0 ? 0644 : mode_) != 0) {
      int saved = errno;
      Rollback();
      errno = saved;
      return SystemError(ZIP_ER_TMPOPEN);
    }
    return 0;
  }

  zip_int64_t CommitWrite() {
    while (::fsync(temp_.get()) != 0) {
      if (errno != EINTR) return SystemError(ZIP_ER_WRITE);
    }
    if (::renameat(write_.dir_fd, temp_name_.c_str(), write_.dir_fd, write_.name.c_str()) != 0) {
      return SystemError(ZIP_ER_RENAME);
    }
    temp_.Reset();
    temp_name_.clear();
    if (!SyncDirectory(write_.dir_fd)) return SystemError(ZIP_ER_WRITE);
    return 0;
  }

  void Rollback() {
    if (!temp_name_.empty()) ::unlinkat(write_.dir_fd, temp_name_.c_str(), 0);
    temp_name_.clear();
    temp_.Reset();
  }

  int fd_;
  bool stat_ok_ = false;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  mode_t mode_ = 0;
  time_t mtime_ = 0;
  zip_error_t error_;
  WriteTarget write_;
  UniqueFd temp_;
  std::string temp_name_;
};

}  // namespace

ArchiveProblem OpenErrorProblem(const zip_error_t* error) {
  int code = zip_error_code_zip(error);
  switch (code) {
    case ZIP_ER_NOZIP:
      return {ArchiveFault::kNotZip, "is not a ZIP archive"};
    case ZIP_ER_EOF:
      return {ArchiveFault::kTruncated, "is truncated"};
    case ZIP_ER_INCONS:
      return {ArchiveFault::kInconsistent, "has an inconsistent directory"};
    case ZIP_ER_EXISTS:
      return {ArchiveFault::kInconsistent, "holds two members of the same name"};
    case ZIP_ER_MULTIDISK:
      return {ArchiveFault::kUnsupported, "is a multi-disk archive, which is not supported"};
    default: {
      zip_error_t copy;
      zip_error_init_with_code(&copy, code);
      std::string text = std::string("cannot be read: ") + zip_error_strerror(&copy);
      zip_error_fini(&copy);
      return {ArchiveFault::kIo, text};
    }
  }
}

ZipHandle OpenZip(int fd, const WriteTarget* write, ArchiveProblem* problem,
                  bool check_consistency) {
  zip_error_t error;
  zip_error_init(&error);
  auto* state = new FdSource(fd, write);
  zip_source_t* source = zip_source_function_create(FdSource::Callback, state, &error);
  if (source == nullptr) {
    delete state;
    *problem = OpenErrorProblem(&error);
    zip_error_fini(&error);
    return nullptr;
  }
  int flags = (check_consistency ? ZIP_CHECKCONS : 0) | (write == nullptr ? ZIP_RDONLY : 0);
  zip_t* zip = zip_open_from_source(source, flags, &error);
  if (zip == nullptr) {
    zip_source_free(source);
    *problem = OpenErrorProblem(&error);
    zip_error_fini(&error);
    return nullptr;
  }
  zip_error_fini(&error);
  return ZipHandle(zip);
}

}  // namespace tarnove
