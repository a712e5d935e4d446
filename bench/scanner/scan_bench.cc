// One SCAN of a work directory of 20 small files with a database of
// 1,000,000 MD5 signatures: in-process (tarnove-clamav loads the database
// for every SCAN) against a clamd that holds it, side by side.
//
//   scan_bench [--bin DIR] [--signatures N] [--runs N]
//
// DIR holds tarnove-cmd and tarnove-clamav (default: the build directory
// this was built in). Needs /usr/sbin/clamd.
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
#include <string>
#include <thread>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
  std::string bin = TARNOVE_BIN_DIR;
  long signatures = 1000000;
  int runs = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string option = argv[i];
    if (option == "--bin") {
      bin = argv[i + 1];
    } else if (option == "--signatures") {
      signatures = std::atol(argv[i + 1]);
    } else if (option == "--runs") {
      runs = std::atoi(argv[i + 1]);
    } else {
      Die("usage: scan_bench [--bin DIR] [--signatures N] [--runs N]");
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

  ::kill(clamd, SIGTERM);
  ::waitpid(clamd, nullptr, 0);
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
  return speedup >= 20 ? 0 : 1;
}
