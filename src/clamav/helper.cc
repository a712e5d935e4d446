// SPDX-License-Identifier: GPL-2.0-or-later
#include "clamav/helper.h"

#include <clamav.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clamav/engine.h"
#include "clamav/scan_pool.h"
#include "scanner/helper_protocol.h"
#include "util/environment.h"
#include "util/fd.h"
#include "util/private_dir.h"

namespace tarnove::scanner {

namespace {

struct LimitField {
  std::string_view key;
  cl_engine_field field;
};
constexpr LimitField kLimitFields[] = {
    {"max-filesize", CL_ENGINE_MAX_FILESIZE},   {"max-scansize", CL_ENGINE_MAX_SCANSIZE},
    {"max-recursion", CL_ENGINE_MAX_RECURSION}, {"max-files", CL_ENGINE_MAX_FILES},
    {"max-scantime", CL_ENGINE_MAX_SCANTIME},
};

// The private directory of an engine of one SCAN.
constexpr char kOwnTempPrefix[] = "tarnove-scan-";
constexpr size_t kOwnTempLongestBase = 200;

// libclamav's first error messages, for the reason a load failed (the
// first names the fault, the next the file); its messages would otherwise
// clutter the screen on every SCAN.
std::string load_errors;
int load_error_count = 0;

void KeepErrors(enum cl_msg severity, const char*, const char* message, void* context) {
  // A scan's messages (they carry its context, and come from several
  // threads at once) are that scan's.
  if (context != nullptr) {
    NoteScanMessage(message, context);
    return;
  }
  if (severity != CL_MSG_ERROR || ++load_error_count > 2) return;
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  load_errors += (load_errors.empty() ? "" : "; ") + text;
}

void Send(int socket, std::string_view text) {
  std::string message(text);
  message.push_back('\0');
  ssize_t sent;
  do {
    sent = ::send(socket, message.data(), message.size(), MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
}

bool IsClamavDatabase(std::string_view name) {
  return name.ends_with(".cvd") || name.ends_with(".cld");
}

// When the signatures of `path` were made: a ClamAV database's build time
// from its header, any other database file's last change; 0 when unknown.
time_t SignatureTime(const std::string& path, bool clamav_database) {
  if (clamav_database) {
    if (cl_cvd* head = cl_cvdhead(path.c_str())) {
      time_t built = static_cast<time_t>(head->stime);
      cl_cvdfree(head);
      return built;
    }
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? st.st_mtime : 0;
}

// The date of the newest signatures in `database` (a directory or one
// file), YYYY-MM-DD in UTC: the ClamAV databases' build time when there
// are any (freshclam's files keep their download time), else the newest
// file's; "-" when none can be told.
std::string SignatureDate(const std::string& database) {
  time_t newest = 0;
  struct stat st;
  if (::stat(database.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    time_t newest_other = 0;
    if (DIR* entries = ::opendir(database.c_str())) {
      while (dirent* entry = ::readdir(entries)) {
        std::string_view name = entry->d_name;
        if (name.starts_with(".")) continue;
        const bool clamav_database = IsClamavDatabase(name);
        time_t made = SignatureTime(database + "/" + std::string(name), clamav_database);
        time_t& kind = clamav_database ? newest : newest_other;
        if (made > kind) kind = made;
      }
      ::closedir(entries);
    }
    if (newest == 0) newest = newest_other;
  } else {
    newest = SignatureTime(database, IsClamavDatabase(database));
  }
  if (newest <= 0) return "-";
  struct tm utc;
  char text[16];
  if (::gmtime_r(&newest, &utc) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d", &utc) == 0) {
    return "-";
  }
  return text;
}

// Forks a process that waits for this one's end, whatever ends it (SCAN
// kills an engine that is stuck or past its time), and then removes
// `temp_dir`: ClamAV leaves a scan's files there when it is killed in the
// middle of one. It holds nothing of this process's but the pipe that
// tells it so, in a session of its own, so that a kill of the command's
// group spares it.
void WatchOver(const std::string& temp_dir) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;  // the next engine's sweep clears it then
  pid_t watcher = ::fork();
  if (watcher != 0) {
    ::close(ends[0]);  // the write end stays open, unwritten, for this process's life
    if (watcher < 0) ::close(ends[1]);
    return;
  }
  ::close(ends[1]);
  ::setsid();
  if (UniqueFd null = OpenFile("/dev/null", O_RDWR); null.valid()) {
    for (int fd = 0; fd <= 2; ++fd) ::dup2(null.get(), fd);
  }
  if (ends[0] > 3) ::close_range(3, static_cast<unsigned>(ends[0] - 1), 0);
  ::close_range(static_cast<unsigned>(ends[0] + 1), ~0u, 0);
  ::prctl(PR_SET_NAME, "tarnove-cleanup");
  char byte;
  while (::read(ends[0], &byte, 1) < 0 && errno == EINTR) {
  }
  RemoveDirectoryTree(temp_dir);
  ::_exit(0);
}

}  // namespace

Loaded LoadSignatures(const std::string& database_arg, const std::vector<std::string>& limits,
                      const std::string& temp_dir) {
  cl_set_clcb_msg(KeepErrors);
  if (cl_error_t result = cl_init(CL_INIT_DEFAULT); result != CL_SUCCESS) {
    return Loaded::Failure(std::string("cannot start libclamav: ") + cl_strerror(result));
  }
  cl_engine* engine = cl_engine_new();
  if (engine == nullptr) return Loaded::Failure("cannot make a libclamav engine");
  if (cl_error_t result = cl_engine_set_str(engine, CL_ENGINE_TMPDIR, temp_dir.c_str());
      result != CL_SUCCESS) {
    return Loaded::Failure("cannot give libclamav the directory " + temp_dir + ": " +
                           cl_strerror(result));
  }

  unsigned threads = DefaultScanThreads();
  // Limits take effect only when set before the engine is compiled.
  for (std::string_view argument : limits) {
    size_t equals = argument.find('=');
    std::string_view key = argument.substr(0, equals);
    const LimitField* limit = nullptr;
    for (const LimitField& entry : kLimitFields) {
      if (entry.key == key) limit = &entry;
    }
    unsigned long long value = 0;
    std::string_view digits =
        equals == std::string_view::npos ? std::string_view() : argument.substr(equals + 1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    const bool number =
        !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
    if (key == kHelperThreadsKey && number && value >= 1 && value <= kHelperMostThreads) {
      threads = static_cast<unsigned>(value);
      continue;
    }
    if (limit == nullptr || !number) {
      return Loaded::Failure("bad limit \"" + std::string(argument) + "\"");
    }
    if (cl_error_t result = cl_engine_set_num(engine, limit->field, static_cast<long long>(value));
        result != CL_SUCCESS) {
      return Loaded::Failure("cannot set " + std::string(argument) + ": " + cl_strerror(result));
    }
  }

  std::string database_dir = !database_arg.empty() ? database_arg : cl_retdbdir();
  struct stat directory;
  if (::stat(database_dir.c_str(), &directory) < 0) {
    return Loaded::Failure("no signature database " + database_dir + ": " + std::strerror(errno));
  }
  unsigned int signatures = 0;
  cl_error_t result = cl_load(database_dir.c_str(), engine, &signatures, CL_DB_STDOPT);
  if (result == CL_EOPEN && load_errors.find("No supported database files") != std::string::npos) {
    return Loaded::Failure("no signature databases in " + database_dir);
  }
  if (result != CL_SUCCESS) {
    std::string reason =
        "cannot load the signatures in " + database_dir + ": " + cl_strerror(result);
    if (!load_errors.empty()) reason += " (" + load_errors + ")";
    return Loaded::Failure(reason);
  }
  if (signatures == 0) return Loaded::Failure("no signatures in " + database_dir);
  if ((result = cl_engine_compile(engine)) != CL_SUCCESS) {
    return Loaded::Failure(std::string("cannot compile the signatures: ") + cl_strerror(result));
  }
  Loaded loaded;
  loaded.engine = engine;
  loaded.threads = threads;
  loaded.ready = std::string(kHelperReady) + std::to_string(signatures) + " " +
                 std::to_string(threads) + " " + cl_retver() + " " + SignatureDate(database_dir) +
                 " " + database_dir;
  loaded.signatures = signatures;
  loaded.database_dir = database_dir;
  return loaded;
}

void SendMessage(int socket, std::string_view text) { Send(socket, text); }

int RunClamavHelper(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == kHelperServeOption) {
    return RunSharedEngine(argc, argv);
  }
  struct stat channel;
  if (argc < 2 || ::fstat(STDIN_FILENO, &channel) < 0 || !S_ISSOCK(channel.st_mode)) {
    std::fprintf(stderr,
                 "%s: the in-process engine of SCAN in tarnove-cmd, started by it; "
                 "run \"tarnove-cmd /C SCAN --check\" instead\n",
                 kHelperProgramName);
    return 2;
  }
  // The engine of one SCAN, outside any run: a private directory of its
  // own for ClamAV's files, marked alive while it lives, so that what a
  // killed one left is cleared by the next.
  const std::string tmpdir = HostEnvironment().Get("TMPDIR");
  RemoveAbandonedDirectories(tmpdir, kOwnTempPrefix, kOwnTempLongestBase);
  const std::string temp_dir = MakeNewPrivateDirectory(tmpdir, kOwnTempPrefix, kOwnTempLongestBase);
  if (temp_dir.empty()) {
    Send(STDIN_FILENO, std::string(kHelperFail) +
                           "cannot make a directory for libclamav: " + std::strerror(errno));
    return 1;
  }
  LifeLock alive = LifeLock::Take(temp_dir);
  WatchOver(temp_dir);
  Loaded loaded =
      LoadSignatures(argv[1], std::vector<std::string>(argv + 2, argv + argc), temp_dir);
  if (loaded.engine == nullptr) {
    Send(STDIN_FILENO, std::string(kHelperFail) + loaded.failure);
    RemoveDirectoryTree(temp_dir);
    return 1;
  }
  Send(STDIN_FILENO, loaded.ready);
  ScanPool pool(loaded.engine, loaded.threads);
  pool.Serve(STDIN_FILENO);
  // Every scan has ended: no thread writes in the directory any more.
  RemoveDirectoryTree(temp_dir);
  // Freeing a large engine takes long and gains nothing at exit.
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace tarnove::scanner
