#include "interpreter/archive_tool.h"

#include <iostream>
#include <string_view>

#include "archiver/archiver.h"
#include "interpreter/interpreter.h"

namespace tarnove {

namespace {

std::string Upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

}  // namespace

int RunArchiveTool(const std::vector<std::string>& arguments) {
  std::string word = arguments.empty() ? "" : Upper(arguments[0]);
  CommandHandler handler = word == "PKUNZIP" ? RunPkunzip : word == "PKZIP" ? RunPkzip : nullptr;
  if (handler == nullptr) {
    std::cerr << "tarnove-zip: usage: tarnove-zip PKUNZIP|PKZIP ARGUMENTS...\n"
                 "Normally started by tarnove-cmd for its PKUNZIP and PKZIP commands.\n";
    return 2;
  }
  return RunHandler(handler, std::vector<std::string>(arguments.begin() + 1, arguments.end()));
}

}  // namespace tarnove
