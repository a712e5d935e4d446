// SPDX-License-Identifier: GPL-2.0-or-later
#include "formats/common/library.h"

#include <string>

namespace tarnove::formats {

void* OpenSharedLibrary(const char* soname) {
  // RTLD_LOCAL: the library's symbols serve only the functions taken from
  // it, never another library of the process that happens to share a name.
  return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

Problem MissingLibrary(const char* soname) {
  return {Fault::kUnsupported, std::string("cannot be read: ") + soname + " cannot be loaded"};
}

}  // namespace tarnove::formats
