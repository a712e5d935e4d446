// SPDX-License-Identifier: GPL-2.0-or-later
// SCAN with a database of 1,000,000 MD5 signatures, two figures:
//
// 1. One SCAN of a work directory of 20 small files: in-process
//    (tarnove-clamav loads the database for every SCAN) against a clamd
//    that holds it, side by side.
// 2. The engine of a run (loaded once, as in the door) against clamd, and
//    against the engine of another build (--before: the build before a
//    change), the sides run in alternation, one after the other in every
//    round, their order turned each round: one SCAN of the same 20 small
//    files, and one of a large upload (--large-mb spread over
//    --large-files files). Each figure is a ratio against the run's
//    engine of this build.
//
//   scan_bench [--bin DIR] [--before DIR] [--signatures N] [--runs N]
//              [--large-mb N] [--large-files N] [--large-runs N]
//
// DIR holds tarnove-cmd and tarnove-clamav (default: the build directory
// this was built in). --large-mb 0 leaves the large upload out. Needs
// /usr/sbin/clamd.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run_engine/run_engine.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

[[noreturn]] void Die(const std::string& message) {
  std::fprintf(stderr, "scan_bench: %s\n", message.c_str());
  std::exit(1);
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) Die("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// `count` random MD5 signatures, as the official databases mostly are,
// and one for the EICAR test string so that the scan has something to find.
void WriteDatabase(const std::string& path, long count) {
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) Die("cannot write " + path);
  uint64_t state = 20240601;
  for (long i = 0; i < count; ++i) {
    uint64_t a = SplitMix(state), b = SplitMix(state);
    std::fprintf(out, "%016llx%016llx:%llu:Bench.Signature.%ld\n", (unsigned long long)a,
                 (unsigned long long)b, (unsigned long long)(1 + SplitMix(state) % 1000000), i);
  }
  std::fputs("44d88612fea8a8f36de82e1278abb02f:68:Bench.EICAR\n", out);
  if (std::fclose(out) != 0) Die("cannot write " + path);
}

std::string Eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR") + "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

// Runs argv in `cwd` with `env`, output to /dev/null; its exit status.
int Run(const std::vector<std::string>& argv, const std::string& cwd,
        const std::vector<std::string>& env) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool Ping(const std::string& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof(address.sun_path) - 1);
  bool pong = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::send(fd, "zPING", 6, MSG_NOSIGNAL) == 6) {
    char reply[8] = {};
    pong = ::recv(fd, reply, sizeof(reply) - 1, 0) > 0 && std::strcmp(reply, "PONG") == 0;
  }
  ::close(fd);
  return pong;
}

int FreeTcpPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    Die("no free TCP port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// tarnove-clamav's own time from start to signatures loaded and compiled.
double HelperLoadSeconds(const std::string& helper, const std::string& database) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) Die("socketpair");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  std::string database_arg = database;
  char* argv[] = {const_cast<char*>(helper.c_str()), database_arg.data(), nullptr};
  pid_t pid;
  Clock::time_point start = Clock::now();
  if (::posix_spawn(&pid, helper.c_str(), &actions, nullptr, argv, environ) != 0) {
    Die("cannot start " + helper);
  }
  ::close(pair[1]);
  char message[4096] = {};
  ssize_t got = ::recv(pair[0], message, sizeof(message) - 1, 0);
  double seconds = Seconds(Clock::now() - start).count();
  if (got <= 0 || std::strncmp(message, "READY ", 6) != 0)
    Die("tarnove-clamav: " + std::string(message));
  ::close(pair[0]);
  ::waitpid(pid, nullptr, 0);
  return seconds;
}

struct Timing {
  std::string engine;
  std::vector<double> seconds;
  double Median() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
  }
  double Min() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double Max() const { return *std::max_element(seconds.begin(), seconds.end()); }
};

std::string Format(double seconds) {
  char text[32];
  if (seconds >= 1) {
    std::snprintf(text, sizeof(text), "%.3f s", seconds);
  } else {
    std::snprintf(text, sizeof(text), "%.2f ms", seconds * 1000);
  }
  return text;
}

// Runs the door's scan command `runs` times with `env`; checks each report.
Timing TimeScans(const std::string& engine, const std::string& cmd, const std::string& work,
                 const std::vector<std::string>& env, int runs) {
  Timing timing{engine, {}};
  for (int i = 0; i < runs; ++i) {
    // New content for every run, as every upload brings: clamd keeps a
    // cache of clean files that would otherwise answer for them.
    static int generation = 0;
    ++generation;
    for (int f = 0; f < 19; ++f) {
      std::string path = work + "/TARNOVE/FILE" + std::to_string(f) + ".TXT";
      std::string content =
          "small file " + std::to_string(f) + " of upload " + std::to_string(generation) + "\r\n";
      while (content.size() < 1000 + 200 * static_cast<size_t>(f)) content += content;
      WriteFile(path, content);
    }
    std::filesystem::remove(work + "/SCANLIST");
    Clock::time_point start = Clock::now();
    int status = Run({cmd, "/C", "SCAN  TARNOVE\\ > SCANLIST"}, work, env);
    timing.seconds.push_back(Seconds(Clock::now() - start).count());
    std::string report = ReadFile(work + "/SCANLIST");
    if (status != 1 || report.find("Found Bench.EICAR") == std::string::npos ||
        report.find("20 file(s) scanned, 1 found") == std::string::npos) {
      Die(engine + ": unexpected report (status " + std::to_string(status) + "):\n" + report);
    }
  }
  return timing;
}

// The upload PKUNZIP would have unpacked: `count` files of `total` bytes in
// all, of sizes from a third to five thirds of the mean, half of them
// random bytes and half text, in a few directories; one EICAR.COM.
void WriteLargeUpload(const std::string& dir, uint64_t total, int count) {
  std::filesystem::create_directories(dir);
  uint64_t state = 20261225;
  const uint64_t mean = total / static_cast<uint64_t>(count);
  std::string buffer;
  for (int i = 0; i < count; ++i) {
    std::string sub = dir + "/D" + std::to_string(i % 8);
    std::filesystem::create_directories(sub);
    uint64_t size = mean / 3 + SplitMix(state) % (mean * 4 / 3 + 1);
    buffer.resize(size);
    if (i % 2 == 0) {
      for (uint64_t at = 0; at + 8 <= size; at += 8) {
        uint64_t word = SplitMix(state);
        std::memcpy(buffer.data() + at, &word, 8);
      }
    } else {
      static const char* words[] = {"upload ", "board ", "caller ", "door ", "file ",
                                    "modem ",  "node ",  "sysop ",  "\r\n",  "2026 "};
      uint64_t at = 0;
      while (at < size) {
        const char* word = words[SplitMix(state) % 10];
        for (const char* c = word; *c != '\0' && at < size; ++c) buffer[at++] = *c;
      }
    }
    WriteFile(sub + "/F" + std::to_string(i) + (i % 2 == 0 ? ".BIN" : ".TXT"), buffer);
  }
  WriteFile(dir + "/EICAR.COM", Eicar());
}

// A new first byte for every file of `dir`, so that no engine's cache of
// clean files answers for a file it has seen: every file is read again.
void Touch(const std::string& dir, int generation) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename() == "EICAR.COM") continue;
    int fd = ::open(entry.path().c_str(), O_WRONLY | O_CLOEXEC);
    char byte = static_cast<char>(generation);
    if (fd < 0 || ::pwrite(fd, &byte, 1, 0) != 1) Die("cannot touch " + entry.path().string());
    ::close(fd);
  }
}

// One side of an alternation: a name, how to run one SCAN (its seconds),
// and the times it took.
struct Side {
  std::string name;
  std::function<double()> scan;
  std::vector<double> seconds;
};

// Runs every side once a round, in an order turned by one each round, so
// that no side always runs first or after the same other.
void Alternate(std::vector<Side>& sides, int rounds, const std::function<void(int)>& before_each) {
  int generation = 0;
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < sides.size(); ++k) {
      Side& side = sides[(k + static_cast<size_t>(round)) % sides.size()];
      before_each(++generation);
      side.seconds.push_back(side.scan());
    }
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The peak resident memory of the engine that listens in `run_dir`, in MB
// (its VmHWM); -1 when it cannot be told.
double EnginePeakMb(const std::string& run_dir) {
  for (const auto& entry : std::filesystem::directory_iterator(run_dir)) {
    if (!entry.is_socket()) continue;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, entry.path().c_str(), sizeof(address.sun_path) - 1);
    ucred peer{};
    socklen_t size = sizeof(peer);
    bool known = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                 ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    ::close(fd);
    if (!known) continue;
    std::string status = ReadFile("/proc/" + std::to_string(peer.pid) + "/status");
    size_t at = status.find("VmHWM:");
    if (at != std::string::npos) return std::atof(status.c_str() + at + 6) / 1024;
  }
  return -1;
}

std::string Load() {
  std::string text = ReadFile("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

void PrintAlternation(const std::string& title, const std::vector<Side>& sides) {
  std::printf("\n%s\n\n%-34s %5s %12s %12s %12s %8s\n", title.c_str(), "side", "runs", "median",
              "min", "max", "ratio");
  const double base = Median(sides[0].seconds);
  for (const Side& side : sides) {
    double median = Median(side.seconds);
    std::printf("%-34s %5zu %12s %12s %12s %7.2fx\n", side.name.c_str(), side.seconds.size(),
                Format(median).c_str(),
                Format(*std::min_element(side.seconds.begin(), side.seconds.end())).c_str(),
                Format(*std::max_element(side.seconds.begin(), side.seconds.end())).c_str(),
                median / base);
  }
  std::printf("(ratio: the side's median over the first side's)\n");
}

// One SCAN of `work`/TARNOVE through `cmd`; its seconds, the report checked
// for `summary` and one EICAR finding.
double TimeOneScan(const std::string& name, const std::string& cmd, const std::string& work,
                   const std::vector<std::string>& env, const std::string& summary) {
  std::filesystem::remove(work + "/SCANLIST");
  Clock::time_point start = Clock::now();
  int status = Run({cmd, "/C", "SCAN  TARNOVE\\ > SCANLIST"}, work, env);
  double seconds = Seconds(Clock::now() - start).count();
  std::string report = ReadFile(work + "/SCANLIST");
  if (status != 1 || report.find("Found Bench.EICAR") == std::string::npos ||
      report.find(summary) == std::string::npos) {
    Die(name + ": unexpected report (status " + std::to_string(status) + "):\n" + report);
  }
  return seconds;
}

void WriteSmallUpload(const std::string& dir, int generation) {
  for (int f = 0; f < 19; ++f) {
    std::string content =
        "small file " + std::to_string(f) + " of upload " + std::to_string(generation) + "\r\n";
    while (content.size() < 1000 + 200 * static_cast<size_t>(f)) content += content;
    WriteFile(dir + "/FILE" + std::to_string(f) + ".TXT", content);
  }
  WriteFile(dir + "/EICAR.COM", Eicar());
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = TARNOVE_BIN_DIR;
  std::string before;
  long signatures = 1000000;
  int runs = 5;
  long large_mb = 2048;
  int large_files = 400;
  int large_runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--bin") {
      bin = argv[i + 1];
    } else if (option == "--signatures") {
      signatures = std::atol(argv[i + 1]);
    } else if (option == "--before") {
      before = argv[i + 1];
    } else if (option == "--runs") {
      runs = std::atoi(argv[i + 1]);
    } else if (option == "--large-mb") {
      large_mb = std::atol(argv[i + 1]);
    } else if (option == "--large-files") {
      large_files = std::atoi(argv[i + 1]);
    } else if (option == "--large-runs") {
      large_runs = std::atoi(argv[i + 1]);
    } else {
      Die("usage: scan_bench [--bin DIR] [--before DIR] [--signatures N] [--runs N] "
          "[--large-mb N] [--large-files N] [--large-runs N]");
    }
  }
  std::string cmd = bin + "/tarnove-cmd";
  std::string helper = bin + "/tarnove-clamav";

  const char* tmp = std::getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/tmp") + "/tarnove-scan-bench-XXXXXX";
  if (::mkdtemp(root.data()) == nullptr) Die("mkdtemp");
  std::string database = root + "/db";
  std::string work = root + "/work";
  std::filesystem::create_directories(database);
  std::filesystem::create_directories(work + "/TARNOVE");
  std::filesystem::create_directories(root + "/clamd-tmp");

  std::printf("Writing %ld MD5 signatures...\n", signatures);
  std::fflush(stdout);
  WriteDatabase(database + "/bench.hdb", signatures);
  WriteFile(work + "/TARNOVE/EICAR.COM", Eicar());

  double helper_load = HelperLoadSeconds(helper, database);

  std::string socket_path = root + "/clamd.sock";
  std::string config = root + "/clamd.conf";
  int port = FreeTcpPort();
  WriteFile(config, "Foreground yes\nLocalSocket " + socket_path + "\nTCPSocket " +
                        std::to_string(port) + "\nTCPAddr 127.0.0.1\nDatabaseDirectory " +
                        database + "\nTemporaryDirectory " + root + "/clamd-tmp\n");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (root + "/clamd.log").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::string clamd_program = "/usr/sbin/clamd";
  char* clamd_argv[] = {clamd_program.data(), const_cast<char*>("-c"), config.data(), nullptr};
  pid_t clamd;
  Clock::time_point clamd_start = Clock::now();
  if (::posix_spawn(&clamd, clamd_program.c_str(), &actions, nullptr, clamd_argv, environ) != 0) {
    Die("cannot start clamd");
  }
  while (!Ping(socket_path)) {
    if (::waitpid(clamd, nullptr, WNOHANG) == clamd)
      Die("clamd ended:\n" + ReadFile(root + "/clamd.log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  double clamd_load = Seconds(Clock::now() - clamd_start).count();

  std::vector<std::string> base_env{"PATH=/usr/bin:/bin"};
  std::vector<std::string> in_process_env = base_env;
  in_process_env.push_back("TARNOVE_CLAMAV_DB=" + database);
  std::vector<std::string> clamd_env = base_env;
  clamd_env.push_back("TARNOVE_CLAMD=" + socket_path);

  std::vector<Timing> timings;
  timings.push_back(TimeScans("in-process (tarnove-clamav)", cmd, work, in_process_env, runs));
  timings.push_back(TimeScans("clamd, Unix socket (FILDES)", cmd, work, clamd_env, runs * 10));
  clamd_env.back() = "TARNOVE_CLAMD=127.0.0.1:" + std::to_string(port);
  timings.push_back(TimeScans("clamd, TCP (INSTREAM)", cmd, work, clamd_env, runs * 10));

  // The engines of a run, loaded once each by a first SCAN, as the door's.
  const std::string load_at_start = Load();
  struct Engine {
    std::string name;
    std::string cmd;
    std::vector<std::string> env;
    std::string run_dir;
  };
  std::vector<Engine> engines;
  auto run_engine = [&](const std::string& name, const std::string& dir, const std::string& tag) {
    Engine engine{name, dir + "/tarnove-cmd", in_process_env, root + "/run-" + tag};
    engine.env.push_back(std::string(tarnove::scanner::kRunEngineDirEntry) + "=" + engine.run_dir);
    engine.env.push_back(std::string(tarnove::scanner::kRunEngineOwnerEntry) + "=" +
                         std::to_string(::getpid()));
    engines.push_back(std::move(engine));
  };
  run_engine("run's engine, this build", bin, "after");
  if (!before.empty()) run_engine("run's engine, --before build", before, "before");
  std::string small = root + "/small";
  std::filesystem::create_directories(small + "/TARNOVE");
  WriteSmallUpload(small + "/TARNOVE", 0);
  for (const Engine& engine : engines) {
    TimeOneScan(engine.name, engine.cmd, small, engine.env, "20 file(s) scanned, 1 found");
  }
  clamd_env.back() = "TARNOVE_CLAMD=" + socket_path;
  auto sides_for = [&](const std::string& work, const std::string& summary) {
    std::vector<Side> sides;
    for (const Engine& engine : engines) {
      sides.push_back({engine.name,
                       [&, work, summary] {
                         return TimeOneScan(engine.name, engine.cmd, work, engine.env, summary);
                       },
                       {}});
    }
    sides.push_back(
        {"clamd, Unix socket (FILDES)",
         [&, work, summary] { return TimeOneScan("clamd", cmd, work, clamd_env, summary); },
         {}});
    return sides;
  };
  std::vector<Side> small_sides = sides_for(small, "20 file(s) scanned, 1 found");
  Alternate(small_sides, runs * 10,
            [&](int generation) { WriteSmallUpload(small + "/TARNOVE", generation); });

  // An upload of one file and its EICAR.COM: the usual upload, whose files
  // the engine takes one at a time.
  std::string tiny = root + "/tiny";
  std::filesystem::create_directories(tiny + "/TARNOVE");
  std::vector<Side> tiny_sides = sides_for(tiny, "2 file(s) scanned, 1 found");
  Alternate(tiny_sides, runs * 10, [&](int generation) {
    WriteFile(tiny + "/TARNOVE/README.TXT", "upload " + std::to_string(generation) + "\r\n");
    WriteFile(tiny + "/TARNOVE/EICAR.COM", Eicar());
  });

  std::vector<Side> large_sides;
  if (large_mb > 0) {
    std::string large = root + "/large";
    std::printf("Writing a large upload: %ld MB in %d files...\n", large_mb, large_files);
    std::fflush(stdout);
    WriteLargeUpload(large + "/TARNOVE", static_cast<uint64_t>(large_mb) << 20, large_files);
    large_sides = sides_for(large, std::to_string(large_files + 1) + " file(s) scanned, 1 found");
    Alternate(large_sides, large_runs,
              [&](int generation) { Touch(large + "/TARNOVE", generation); });
  }
  const std::string load_at_end = Load();
  std::vector<double> engine_peaks;
  for (const Engine& engine : engines) engine_peaks.push_back(EnginePeakMb(engine.run_dir));

  ::kill(clamd, SIGTERM);
  ::waitpid(clamd, nullptr, 0);
  for (const Engine& engine : engines) {
    tarnove::scanner::StopRunEngines(engine.run_dir, std::chrono::seconds(2));
  }
  std::filesystem::remove_all(root);

  std::printf("\nOne SCAN of 20 small files, %ld MD5 signatures (+1 EICAR)\n\n", signatures);
  std::printf("%-30s %5s %12s %12s %12s\n", "engine", "runs", "median", "min", "max");
  for (const Timing& t : timings) {
    std::printf("%-30s %5zu %12s %12s %12s\n", t.engine.c_str(), t.seconds.size(),
                Format(t.Median()).c_str(), Format(t.Min()).c_str(), Format(t.Max()).c_str());
  }
  double speedup = timings[0].Median() / timings[1].Median();
  std::printf(
      "\nthrough clamd (Unix socket): %.0fx faster per SCAN (goal: at least 20x); "
      "over TCP: %.0fx\n",
      speedup, timings[0].Median() / timings[2].Median());
  std::printf(
      "database load: tarnove-clamav %s (to signatures compiled), clamd %s (start to "
      "first PONG)\n",
      Format(helper_load).c_str(), Format(clamd_load).c_str());

  PrintAlternation(
      "One SCAN of one small file and EICAR.COM, the run's engine loaded, in "
      "alternation",
      tiny_sides);
  PrintAlternation("One SCAN of 20 small files, the run's engine loaded, in alternation",
                   small_sides);
  if (!large_sides.empty()) {
    PrintAlternation("One SCAN of a large upload (" + std::to_string(large_mb) + " MB in " +
                         std::to_string(large_files + 1) + " files), in alternation",
                     large_sides);
  }
  for (size_t i = 0; i < engines.size(); ++i) {
    std::printf("\n%s: peak memory %.1f MB (VmHWM, after every SCAN above)",
                engines[i].name.c_str(), engine_peaks[i]);
  }
  std::printf("\n");
  std::printf("\nload average (1, 5, 15 min): %s at the start of the alternations, %s at the end\n",
              load_at_start.c_str(), load_at_end.c_str());
  return speedup >= 20 ? 0 : 1;
}
