// SPDX-License-Identifier: GPL-2.0-or-later
// tarnove-clamav: libclamav in a process of its own, serving SCAN over the
// socket pair on its standard input (see scanner/helper_protocol.h). Only
// this program links libclamav.
#ifndef TARNOVE_CLAMAV_HELPER_H_
#define TARNOVE_CLAMAV_HELPER_H_

namespace tarnove::scanner {

// argv: the database directory ("" for ClamAV's own), then limits as
// KEY=VALUE with the keys of kLimitEntries. Returns the exit status.
int RunClamavHelper(int argc, char** argv);

}  // namespace tarnove::scanner

#endif  // TARNOVE_CLAMAV_HELPER_H_
