#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ostream>

#include "interpreter/archive_tool.h"

namespace tarnove {

namespace {

// The tool of that name in the directory of the running executable.
std::string Sibling(const char* name) {
  char self[PATH_MAX];
  ssize_t size = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (size <= 0) return name;
  std::string path(self, static_cast<size_t>(size));
  return path.substr(0, path.rfind('/') + 1) + name;
}

int ExecArchiveTool(const char* word, const std::vector<std::string>& args, CommandIo& io) {
  io.out.flush();
  std::string tool = Sibling("tarnove-zip");
  std::vector<std::string> argv = {tool, word};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  ::execv(tool.c_str(), pointers.data());
  io.err << "tarnove-cmd: cannot run " << tool << ": " << std::strerror(errno) << "\n";
  return 1;
}

}  // namespace

int ExecPkunzip(const std::vector<std::string>& args, CommandIo& io) {
  return ExecArchiveTool("PKUNZIP", args, io);
}

int ExecPkzip(const std::vector<std::string>& args, CommandIo& io) {
  return ExecArchiveTool("PKZIP", args, io);
}

}  // namespace tarnove
