// SPDX-License-Identifier: GPL-2.0-or-later
#include "scanner/testing/scan_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "scanner/scanner.h"
#include "scanner/socket_io.h"
#include "testing/e2e.h"
#include "util/fd_passing.h"

// Gives scan tests directory trees with known verdicts, command runs inside the test process with
// their output captured, and two kinds of server to scan against. A tree's build function fills a
// directory, and its expected findings become whole report lines once the DOS directory is put in.
// The real server is a child process that is started, pinged until it is ready and then reaped,
// all through one process id that goes back to -1 once the child is reaped. The fake server runs
// on a thread of the test process, takes its clients in turn and shares its counters with the test
// through atomics.
extern char** environ;

namespace tarnove::scanner::testing_support {

namespace {

// Blank lines are kept as empty strings, but a final line end adds no extra entry:
// "a\r\n\r\nb\r\n" gives "a", "" and "b".
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // report lines end with CR LF
    lines.push_back(line);
  }
  return lines;
}

// Binds to port 0 on loopback so that the kernel picks a port, then reads the choice back with
// getsockname. The socket closes on return, so the port is only likely to be free afterwards;
// Clamd::WaitUntilReady deals with the case where it was taken in between.
int FreeTcpPort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free TCP port");
  }
  return ntohs(address.sin_port);
}

void Clean(const std::string& dir) {
  e2e::WriteFile(dir + "/readme.txt", "hello\r\n");
  e2e::WriteFile(dir + "/DATA.BIN", std::string(1000, '\x7f'));
}

void Infected(const std::string& dir) {
  e2e::WriteFile(dir + "/EICAR.COM", e2e::EicarTestString());
}

// A long name shows under its alias, a subdirectory is walked, and a link
// to an infected file outside the directory is not followed.
void InfectedAmongClean(const std::string& dir) {
  e2e::WriteFile(dir + "/A.TXT", "first");
  e2e::MakeDirectories(dir + "/sub");
  e2e::WriteFile(dir + "/sub/Long infected name.com", e2e::EicarTestString());
  e2e::WriteFile(dir + "/Z.TXT", "last");
  e2e::WriteFile(dir + "/../outside.com", e2e::EicarTestString());
  std::filesystem::create_symlink("../outside.com", dir + "/LINK.COM");
}

// The finding expected for this tree names GAME.ZIP and not the member inside it, and the archive
// counts as one scanned file.
void InfectedInZip(const std::string& dir) {
  e2e::MakeZip(dir + "/GAME.ZIP",
               {{"README.TXT", "play"}, {"TOOLS/EICAR.COM", e2e::EicarTestString()}});
}

void Encrypted(const std::string& dir) {
  MakeEncryptedZip(dir + "/SECRET.ZIP", "PLAN.TXT", "nothing to see here");
}

// With the 4 KiB limit these cases assume, 5000 bytes is over 4096 and SMALL.TXT is well under, so
// exactly one of the two files is reported.
void OverSizeLimit(const std::string& dir) {
  e2e::WriteFile(dir + "/SMALL.TXT", "small");
  e2e::WriteFile(dir + "/BIG.DAT", std::string(5000, 'x'));
}

}  // namespace

// The table is built on first use and lives until the process ends, so references to its cases
// stay valid. The summaries follow from the builders: infected_among_clean counts A.TXT, the
// long-named file and Z.TXT as 3, leaving out the link and its target.
const std::vector<TreeCase>& TreeCases() {
  static const std::vector<TreeCase> cases = {
      {"clean", Clean, {}, "2 file(s) scanned, 0 found", 0},
      {"infected",
       Infected,
       {"Test.EICAR.UNOFFICIAL in EICAR.COM"},
       "1 file(s) scanned, 1 found",
       1},
      {"infected_among_clean",
       InfectedAmongClean,
       {"Test.EICAR.UNOFFICIAL in SUB\\LONGIN~1.COM"},
       "3 file(s) scanned, 1 found",
       1},
      {"infected_in_zip",
       InfectedInZip,
       {"Test.EICAR.UNOFFICIAL in GAME.ZIP"},
       "1 file(s) scanned, 1 found",
       1},
      {"encrypted_archive",
       Encrypted,
       {"Heuristics.Encrypted.Zip in SECRET.ZIP"},
       "1 file(s) scanned, 1 found",
       1},
      {"over_size_limit",
       OverSizeLimit,
       {"Heuristics.Limits.Exceeded.MaxFileSize in BIG.DAT"},
       "2 file(s) scanned, 1 found",
       1},
  };
  return cases;
}

// The directory goes in right after the first " in ", so `dos_dir` must end with its own
// separator: with "C:\UP\", "Test.EICAR.UNOFFICIAL in EICAR.COM" becomes "Found
// Test.EICAR.UNOFFICIAL in C:\UP\EICAR.COM". Each finding must contain " in ", and a signature
// name must not.
std::vector<std::string> ExpectedFindings(const TreeCase& tree_case, const std::string& dos_dir) {
  std::vector<std::string> lines;
  for (const std::string& finding : tree_case.findings) {
    std::string line = "Found " + finding;
    line.insert(line.find(" in ") + 4, dos_dir);
    lines.push_back(line);
  }
  return lines;
}

namespace {

// Shared by both public runners, which differ only in the command function they pass. The
// environment is handed over as a list in the context, so the variables of the test process itself
// are neither changed nor passed on here.
ScanRun RunWith(int (*command)(const std::vector<std::string>&, CommandIo&, const ScanContext&),
                const std::vector<std::string>& args,
                const std::map<std::string, std::string>& environment,
                const std::string& helper_program) {
  ScanContext context;
  std::vector<std::string> entries;
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  context.environment = std::make_shared<ListEnvironment>(std::move(entries));
  context.drives = [](char) { return std::string(); };
  context.helper_program = helper_program.empty() ? BuiltHelper() : helper_program;
  std::ostringstream out, err;
  CommandIo io{out, err, 0};
  ScanRun run;
  run.status = command(args, io, context);
  run.out = out.str();
  run.err = err.str();
  run.lines = SplitLines(run.out);
  return run;
}

}  // namespace

std::string BuiltHelper() { return std::string(TARNOVE_BIN_DIR) + "/tarnove-clamav"; }

// Each thread has one numbered directory under /proc/PID/task, so counting the names that do not
// start with a dot leaves out "." and "..". The count is a snapshot and may be out of date by the
// time it is returned.
int ThreadCount(pid_t pid) {
  DIR* tasks = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (tasks == nullptr) return 0;
  int count = 0;
  while (dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(tasks);
  return count;
}

ScanRun RunScanWith(const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& environment,
                    const std::string& helper_program) {
  return RunWith(RunScanCommand, args, environment, helper_program);
}

ScanRun RunScanReadinessWith(const std::map<std::string, std::string>& environment) {
  return RunWith(RunScanReadinessCommand, {}, environment, "");
}

// Only leading blanks are skipped and only five characters compared, so "  found X" counts, and so
// would "Foundation". The line is returned as it came, with its blanks and its own case.
std::vector<std::string> Findings(const std::vector<std::string>& lines) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos) continue;
    std::string head = line.substr(start, 5);
    // std::toupper is undefined for negative values other than EOF, so a byte above 127 has to go
    // through unsigned char first.
    for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (head == "FOUND") found.push_back(line);
  }
  return found;
}

void MakeEncryptedZip(const std::string& path, const std::string& member,
                      const std::string& content) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("cannot create " + path);
  // The last argument, 0, leaves the buffer with the caller: libzip keeps a pointer to `content`
  // and reads it only when zip_close writes the archive, so `content` must not change or go away
  // before then.
  zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
  zip_int64_t index = zip_file_add(archive, member.c_str(), source, ZIP_FL_ENC_UTF_8);
  // The order matters: a negative index must be caught before the cast to an unsigned type, and
  // encryption has to be set before zip_close, which is what actually writes the file.
  if (index < 0 ||
      zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE,
                              "secret") != 0 ||
      zip_close(archive) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

// Each member is filled with its own seed and the length reached so far, up to at least 2048
// bytes. Member 1 has the seed "7919:" and begins "7919:07919:6", because its length is 0 at the
// first step and 6 at the second.
void MakeSlowZip(const std::string& path, int count) {
  std::vector<e2e::ZipMember> members;
  for (int i = 0; i < count; ++i) {
    e2e::ZipMember member;
    member.name = "M" + std::to_string(i) + ".BIN";
    std::string seed = std::to_string(i * 7919) + ":";
    while (member.content.size() < 2048)
      member.content += seed + std::to_string(member.content.size());
    member.store = true;
    members.push_back(std::move(member));
  }
  e2e::MakeZip(path, members);
}

// Compares the links in /proc/PID/fd with the canonical path, because the kernel shows resolved
// names there and a path through a symlink would never match. The file must exist already, or
// canonical() throws. A process whose directory cannot be opened is simply tried again until the
// deadline.
bool WaitUntilHolding(pid_t pid, const std::string& path, std::chrono::milliseconds timeout) {
  std::string wanted = std::filesystem::canonical(path).string();
  std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (DIR* dir = ::opendir(fd_dir.c_str())) {
      bool holding = false;
      while (dirent* entry = ::readdir(dir)) {
        char target[4096];
        std::string link = fd_dir + "/" + entry->d_name;
        // readlink adds no NUL, so the string is built from the returned size. The "." and ".."
        // entries are not links; they give -1 and are passed over.
        ssize_t size = ::readlink(link.c_str(), target, sizeof(target));
        if (size > 0 && std::string(target, static_cast<size_t>(size)) == wanted) holding = true;
      }
      ::closedir(dir);
      if (holding) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

// Reads /proc/PID/stat, which holds the process id, the name in parentheses, the state and the
// parent's id. Entries that are not processes drop out because they have no such file or no
// parentheses in it. Linux cuts the command name to 15 characters, so a longer `name` finds
// nothing.
pid_t FindChild(const std::string& name) {
  pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return -1;
  pid_t found = -1;
  while (dirent* entry = ::readdir(proc)) {
    std::ifstream stat_file(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat;
    if (!std::getline(stat_file, stat)) continue;
    size_t open = stat.find('(');
    // A command name may itself contain parentheses or spaces, so the name runs from the first "("
    // to the last ")". In "42 (a) b) S 7" that gives the name "a) b", and the state S and parent 7
    // are read from after it.
    size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    // A zombie keeps its name and parent until it is reaped, so state Z has to be ruled out for
    // the result to be a live child.
    if (parent == self && state != 'Z' && stat.substr(open + 1, close - open - 1) == name) {
      found = static_cast<pid_t>(std::stol(entry->d_name));
      break;
    }
  }
  ::closedir(proc);
  return found;
}

Clamd::Clamd(const std::string& dir, const std::string& database_dir,
             const std::vector<std::string>& extra_config, bool fail_closed)
    : socket_path_(dir + "/clamd.sock"),
      log_path_(dir + "/clamd.log"),
      config_path_(dir + "/clamd.conf") {
  e2e::MakeDirectories(dir + "/tmp");
  // In the foreground clamd does not detach, so the spawned process id stays that of the server,
  // which signals and waitpid rely on.
  config_ = "Foreground yes\n";
  config_ += "LocalSocket " + socket_path_ + "\n";
  config_ += "DatabaseDirectory " + database_dir + "\n";
  config_ += "TemporaryDirectory " + dir + "/tmp\n";
  config_ += "MaxThreads 4\n";
  if (fail_closed) config_ += "AlertExceedsMax yes\nAlertEncryptedArchive yes\n";
  for (const std::string& line : extra_config) config_ += line + "\n";
  Start();
}

// Picks a new port each time and writes it after the stored configuration, so a restart changes
// nothing else. The previous child must have been reaped first, because its process id is
// overwritten.
void Clamd::Start() {
  port_ = FreeTcpPort();
  e2e::WriteFile(config_path_,
                 config_ + "TCPSocket " + std::to_string(port_) + "\nTCPAddr 127.0.0.1\n");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // O_TRUNC gives each start an empty log. WaitUntilReady searches the log for a bind failure, and
  // a message left from an earlier start would make it restart a good server. Standard error is
  // duplicated from standard output afterwards, so both go to the same file.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string program = "/usr/sbin/clamd";
  std::string option = "-c";
  std::string config_path = config_path_;
  char* argv[] = {program.data(), option.data(), config_path.data(), nullptr};
  int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error instead of setting errno, and the process id is unspecified
  // after a failure, so it is reset before throwing to keep Stop from signalling some other
  // process.
  if (error != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start clamd: " + std::string(std::strerror(error)));
  }
}

Clamd::~Clamd() { Stop(); }

// Does nothing without a child, so it can be called again. SIGCONT follows SIGTERM because a
// process that a test has stopped with SIGSTOP would not act on SIGTERM until it is continued.
void Clamd::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::kill(pid_, SIGCONT);
  // -1 means the child is still running after 10 seconds. SIGKILL cannot be ignored, so the
  // blocking waitpid that follows returns and leaves no zombie.
  if (WaitForExit(std::chrono::seconds(10)) == -1) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

// Tries every 20 ms, for at most 60 seconds in all, restarts included. It looks for an exit first,
// so a server that died over its configuration fails at once instead of using up the whole time.
bool Clamd::WaitUntilReady() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int restarts = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    UniqueFd socket;
    std::string reply;
    // The "z" prefix asks clamd for NUL-terminated messages both ways. The explicit length 6
    // includes the NUL that ends the command; a string_view made from the literal alone would stop
    // before it.
    if (ConnectUnix(socket_path_, Millis(1000), &socket) == 0 &&
        SendAll(socket.get(), std::string_view("zPING\0", 6), Millis(1000)) == 0 &&
        ReceiveUntilNul(socket.get(), &reply, Millis(5000)) == 0 && reply == "PONG") {
      // The TCP port is bound, or not, before the Unix socket listens.
      if (log().find("TCP: Cannot bind") == std::string::npos) return true;
      // Five restarts are allowed; a sixth failure to bind gives up.
      if (++restarts > 5) return false;
      Stop();
      Start();
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Polls with WNOHANG because waitpid has no timeout of its own. Death by a signal is given as 128
// plus its number, as shells do, so SIGKILL (9) gives 137. Once the child is reaped pid_ is -1,
// and a further call returns -1 at once.
int Clamd::WaitForExit(std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

void Clamd::Kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

std::string Clamd::log() const { return e2e::ReadFile(log_path_); }

// The socket is listening before the constructor returns, so a client can connect right away and
// wait in the queue. The thread starts last because Serve uses the listener and the stop pipe from
// its first step.
FakeClamd::FakeClamd(const std::string& socket_path, Behaviour behaviour, std::string reply)
    : behaviour_(behaviour), reply_(std::move(reply)) {
  listener_.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  int stop[2];
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_.get(), 8) != 0 || ::pipe2(stop, O_CLOEXEC) != 0) {
    throw std::runtime_error("cannot listen on " + socket_path);
  }
  stop_read_.Reset(stop[0]);
  stop_write_.Reset(stop[1]);
  thread_ = std::thread([this] { Serve(); });
}

// The byte wakes whichever poll the thread is in. Nobody reads it, so the pipe stays readable:
// ServeConnection leaves its loop and Serve then sees the same signal. The join must come before
// the members the thread uses are destroyed.
FakeClamd::~FakeClamd() {
  char byte = 0;
  (void)!::write(stop_write_.get(), &byte, 1);
  thread_.join();
}

// Waiting for connected_ to clear lets the thread finish the commands it has already received, so
// the count is not read halfway through a session.
int FakeClamd::requests() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (connected_ && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return requests_;
}

void FakeClamd::Serve() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.valid()) continue;
    connected_ = true;
    ServeConnection(connection.get());
    // The connection is closed before the flag clears, so a test that sees connected_ false knows
    // the client's session is completely over.
    connection.Reset();
    connected_ = false;
  }
}

// Collects bytes and descriptors separately, because one read may bring part of a command or
// several commands, and takes complete commands off the front. Returning ends the session, and
// Serve then closes the connection; any replies still held are dropped.
void FakeClamd::ServeConnection(int connection) {
  std::string input;                  // received, not yet taken as commands
  std::vector<UniqueFd> descriptors;  // received, not yet taken by a FILDES
  bool in_session = false;
  unsigned id = 0;
  std::vector<std::string> held;  // kReverse: replies not yet sent
  // Inside a session the text gets its request number, so "PONG" as the second request goes out as
  // "2: PONG". The size + 1 sends the terminating NUL, and MSG_NOSIGNAL keeps a client that has
  // gone from killing the test process with SIGPIPE.
  auto send_reply = [&](unsigned number, const std::string& text) {
    std::string reply = in_session ? std::to_string(number) + ": " + text : text;
    ::send(connection, reply.c_str(), reply.size() + 1, MSG_NOSIGNAL);
  };
  for (;;) {
    pollfd fds[2] = {{connection, POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    // With no held replies the poll waits without limit. With some held, 20 ms without input
    // counts as the end of the burst, and they go out last first: requests 1, 2, 3 are answered 3,
    // 2, 1.
    int ready = ::poll(fds, 2, held.empty() ? -1 : 20);
    if (ready < 0) continue;
    if (fds[1].revents != 0) break;
    if (ready == 0) {
      for (auto reply = held.rbegin(); reply != held.rend(); ++reply) {
        ::send(connection, reply->c_str(), reply->size() + 1, MSG_NOSIGNAL);
      }
      held.clear();
      continue;
    }
    char buffer[4096];
    std::vector<UniqueFd> came;
    bool truncated = false;
    ssize_t got = ReceiveWithFds(connection, buffer, sizeof(buffer), 1, &came, &truncated);
    if (got <= 0) break;
    for (UniqueFd& passed : came) descriptors.push_back(std::move(passed));
    input.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = input.find('\0')) != std::string::npos;) {
      std::string command = input.substr(0, end);
      if (command == "zFILDES") {
        // "zFILDES" and its NUL are followed by one more byte, so 9 bytes must be there. With only
        // 8, the command stays in `input` until the next read; taking it early would leave the
        // extra byte at the head of the next command.
        if (input.size() < end + 2) break;  // the byte that carries the descriptor
        input.erase(0, end + 2);
      } else {
        input.erase(0, end + 1);
      }
      // The numbering starts after zIDSESSION, which itself gets 0, so the first command after it
      // is 1. Every later command uses up a number, even one that gets no answer.
      unsigned number = in_session ? ++id : 0;
      if (command == "zIDSESSION") {
        in_session = true;
      } else if (command == "zEND") {
        return;
      } else if (command == "zVERSION") {
        if (behaviour_ == Behaviour::kVersionClose) return;
        if (behaviour_ == Behaviour::kVersionNonsense) {
          send_reply(number, reply_);
        } else if (behaviour_ != Behaviour::kVersionSilent) {
          send_reply(number, "ClamAV 0.0-fake");
        }
      } else if (command == "zPING") {
        if (behaviour_ != Behaviour::kSilent) send_reply(number, "PONG");
      } else if (command == "zFILDES") {
        ++requests_;
        UniqueFd passed;
        if (!descriptors.empty()) {
          // Descriptors are matched to commands in order of arrival, so the oldest one belongs to
          // this request.
          passed = std::move(descriptors.front());
          descriptors.erase(descriptors.begin());
        }
        std::string content(4096, '\0');
        // pread at offset 0 leaves alone the file position, which a passed descriptor shares with
        // its sender. A missing descriptor or a failed read leaves the content empty, which the
        // behaviours that judge content answer as OK.
        ssize_t size =
            passed.valid() ? ::pread(passed.get(), content.data(), content.size(), 0) : -1;
        content.resize(size > 0 ? static_cast<size_t>(size) : 0);
        passed.Reset();
        switch (behaviour_) {
          case Behaviour::kSilent:
            break;
          case Behaviour::kClose:
            return;
          case Behaviour::kReply:
            send_reply(number, reply_);
            break;
          case Behaviour::kUnnumbered:
            ::send(connection, reply_.c_str(), reply_.size() + 1, MSG_NOSIGNAL);
            break;
          case Behaviour::kVersionNonsense:
          case Behaviour::kVersionSilent:
          case Behaviour::kVersionClose:
            // "FOUND Eicar" loses its first 6 characters and is answered as "Eicar FOUND".
            send_reply(number, content.starts_with("FOUND ") ? content.substr(6) + " FOUND"
                                                             : std::string("OK"));
            break;
          case Behaviour::kReverse:
            // The number is put in now, because the reply is later sent as it stands, without
            // going through send_reply.
            held.push_back(std::to_string(number) + ": fd[9]: " +
                           (content.starts_with("FOUND ") ? content.substr(6) + " FOUND" : "OK"));
            most_held_ = std::max<int>(most_held_, static_cast<int>(held.size()));
            break;
        }
      } else {
        send_reply(number, "UNKNOWN COMMAND");
        return;
      }
    }
  }
}

}  // namespace tarnove::scanner::testing_support
