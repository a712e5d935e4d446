// SPDX-License-Identifier: GPL-2.0-or-later
// Small files that test whether an engine fails closed: an engine set up
// to report what it cannot scan whole finds each of them.
#ifndef TARNOVE_SCANNER_PROBES_H_
#define TARNOVE_SCANNER_PROBES_H_

#include <string>

namespace tarnove::scanner {

// The EICAR test string, in two pieces so that no file of ours holds it
// whole for another scanner to find.
std::string EicarTestString();

// A ZIP archive whose one member is encrypted: found only when encrypted
// archives are reported (AlertEncryptedArchive in clamd.conf).
std::string EncryptedZipProbe();

// ZIP archives nested deeper than any recursion limit ClamAV accepts
// (100): found only when files over the limits are reported
// (AlertExceedsMax in clamd.conf).
std::string NestedZipProbe();

}  // namespace tarnove::scanner

#endif  // TARNOVE_SCANNER_PROBES_H_
