// SPDX-License-Identifier: GPL-2.0-or-later
#include "util/environment.h"

#include <unistd.h>

namespace tarnove {

std::string Environment::Get(const std::string& name) const {
  for (const std::string& entry : Entries()) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return "";
}

bool Environment::Has(const std::string& name) const {
  for (const std::string& entry : Entries()) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      return true;
    }
  }
  return false;
}

HostEnvironment::HostEnvironment() {
  for (char** entry = environ; entry && *entry; ++entry) entries_.emplace_back(*entry);
}

}  // namespace tarnove
