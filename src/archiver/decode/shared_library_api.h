// SPDX-License-Identifier: GPL-2.0-or-later
// The functions taken from the libraries opened on first use; the types
// come from their headers, the code from the library at run time.
#ifndef TARNOVE_ARCHIVER_DECODE_SHARED_LIBRARY_API_H_
#define TARNOVE_ARCHIVER_DECODE_SHARED_LIBRARY_API_H_

#include <bzlib.h>
#include <isa-l/igzip_lib.h>

namespace tarnove::decode {

struct Bzip2Api {
  int (*init)(bz_stream*, int, int);
  int (*decompress)(bz_stream*);
  int (*end)(bz_stream*);
};

struct IsalApi {
  void (*init)(inflate_state*);
  int (*inflate)(inflate_state*);
};

}  // namespace tarnove::decode

#endif  // TARNOVE_ARCHIVER_DECODE_SHARED_LIBRARY_API_H_
