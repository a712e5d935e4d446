// SPDX-License-Identifier: GPL-2.0-or-later
// Debian's archive libraries, opened with dlopen by their versioned soname
// when a format first needs one: the archive module is loaded for every
// archive command, and a library linked in would cost each command's start
// though only the rare upload of that format uses it.
#ifndef TARNOVE_FORMATS_COMMON_LIBRARY_H_
#define TARNOVE_FORMATS_COMMON_LIBRARY_H_

#include <dlfcn.h>

#include "formats/reader.h"

namespace tarnove::formats {

// The library's handle (never closed), or null when it cannot be opened.
void* OpenSharedLibrary(const char* soname);

// Takes the function `name` from `handle` into *f; false when it is missing.
template <typename F>
bool LoadSymbol(void* handle, const char* name, F* f) {
  *f = reinterpret_cast<F>(dlsym(handle, name));
  return *f != nullptr;
}

// Why an archive cannot be read without the library `soname`: the archive
// fails closed, never passed as if it had been read.
Problem MissingLibrary(const char* soname);

}  // namespace tarnove::formats

#endif  // TARNOVE_FORMATS_COMMON_LIBRARY_H_
