// SPDX-License-Identifier: GPL-2.0-or-later
// How SCAN talks to tarnove-clamav, the executable that holds libclamav so
// that tarnove-cmd itself never loads it. They share a SOCK_SEQPACKET pair,
// the helper's end on its standard input; every message is text ending in
// a NUL.
//
//   helper, once, after loading:  "READY <signatures> <threads> <version>
//                                 <date> <database dir>", <threads> the
//                                 files it scans at once, the date of the
//                                 newest signatures YYYY-MM-DD ("-" when
//                                 unknown); or "FAIL <reason>", and then
//                                 it exits
//   SCAN, per file:               "SCAN", carrying the file's descriptor
//   helper, per file:             "OK", "<name> FOUND" or "<reason> ERROR",
//                                 as clamd answers
//
// SCAN may send more files before their answers come: the helper answers
// in the order of the requests, scanning up to <threads> of them at once
// on threads of its own. A SCAN that keeps twice <threads> files in its
// hands keeps them all busy.
//
// Its arguments are the database directory, then KEY=VALUE: the limits
// (kLimitEntries) and "threads=N" (kHelperThreadsKey), the files scanned
// at once, from 1 to kHelperMostThreads; when that is not given, the CPUs
// it may run on, at most kHelperDefaultMostThreads.
//
// The helper exits when SCAN closes its end.
//
// "tarnove-clamav --serve SOCKET OWNER DATABASE [KEY=VALUE...]" is the
// engine of a run instead (see run_engine/run_engine.h): it listens on the
// SOCK_SEQPACKET Unix socket SOCKET and holds the same conversation with
// each SCAN that connects, one at a time, READY (or FAIL) first. Its first
// process exits with status 0 once the engine listens (3 when another
// engine listens there already) and the engine goes on by itself.
#ifndef TARNOVE_SCANNER_HELPER_PROTOCOL_H_
#define TARNOVE_SCANNER_HELPER_PROTOCOL_H_

#include <string_view>

namespace tarnove::scanner {

inline constexpr char kHelperProgramName[] = "tarnove-clamav";
inline constexpr char kHelperServeOption[] = "--serve";
inline constexpr std::string_view kHelperReady = "READY ";
inline constexpr std::string_view kHelperFail = "FAIL ";
inline constexpr std::string_view kHelperScanRequest{"SCAN\0", 5};
inline constexpr char kHelperThreadsKey[] = "threads";
inline constexpr int kHelperMostThreads = 64;
inline constexpr int kHelperDefaultMostThreads = 8;

}  // namespace tarnove::scanner

#endif  // TARNOVE_SCANNER_HELPER_PROTOCOL_H_
