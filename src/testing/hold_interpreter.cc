// SPDX-License-Identifier: GPL-2.0-or-later
// A COMSPEC for tests that must hold a door run at a chosen command: when
// the command line (argument 2, after "/C") begins with $HOLD_AT, it
// creates $GATE.reached and waits (at most 30 s) for $GATE.open; then, and
// for every other command at once, it becomes $REAL_COMSPEC with the same
// arguments. It leaves its signal mask and dispositions as the door set
// them, as a shell would not, so what the command gets is what the door
// gave it.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const char* hold_at = std::getenv("HOLD_AT");
  const char* gate = std::getenv("GATE");
  const char* real = std::getenv("REAL_COMSPEC");
  if (!real) return 127;
  if (hold_at && *hold_at && gate && argc > 2 &&
      std::strncmp(argv[2], hold_at, std::strlen(hold_at)) == 0) {
    const std::string reached = std::string(gate) + ".reached";
    const std::string open = std::string(gate) + ".open";
    ::close(::open(reached.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    struct stat st;
    for (int i = 0; i < 600 && ::stat(open.c_str(), &st) != 0; ++i) {
      timespec wait = {0, 50 * 1000 * 1000};
      ::nanosleep(&wait, nullptr);
    }
  }
  argv[0] = const_cast<char*>(real);
  ::execv(real, argv);
  return 127;
}
