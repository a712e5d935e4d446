// Placeholder until the DOS view is built.
#include "dospath/dos_path.h"

#include <cstdlib>

namespace tarnove {

DriveLookup DriveLookupFromProcessEnvironment() {
  return [](char) { return std::string(); };
}
bool IsDosNameCharacter(char) { return true; }
bool IsValid83Name(std::string_view) { return true; }
std::optional<std::vector<DosEntry>> ReadDosView(const std::string&, int* error) {
  *error = ENOSYS;
  return std::nullopt;
}
std::string ToHostPath(std::string_view dos_path, const DriveLookup&) {
  return std::string(dos_path);
}
DosPathParts SplitDosPath(std::string_view dos_path) { return {"", std::string(dos_path)}; }
bool MatchesWildcard(std::string_view, std::string_view) { return false; }
std::string DosSafeMemberName(std::string_view stored_name) { return std::string(stored_name); }

}  // namespace tarnove
