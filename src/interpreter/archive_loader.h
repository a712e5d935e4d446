// SPDX-License-Identifier: GPL-2.0-or-later
// tarnove-cmd's side of the archive modules (archiver/archive_module.h):
// find one, load it, run a command in it.
#ifndef TARNOVE_INTERPRETER_ARCHIVE_LOADER_H_
#define TARNOVE_INTERPRETER_ARCHIVE_LOADER_H_

#include <string>
#include <vector>

#include "command/command.h"

namespace tarnove {

// tarnove-cmd's handlers for PKUNZIP, UNPACK and PKZIP: load the module
// tarnove-zip.so from the directory of the running executable (never from
// a search path, nor from
// the current directory, which holds the uploads) and run the command in
// it. When the module cannot be loaded they print why on `io.err` and
// return 1; PKUNZIP -t and UNPACK -t then also write a warning line for the archive on
// `io.out`, so that the door fails the archive instead of reading an empty
// report as a pass. `io.out` must be standard output, as RunHandler sets it
// up.
int RunPkunzipInModule(const std::vector<std::string>& args, CommandIo& io);
int RunPkzipInModule(const std::vector<std::string>& args, CommandIo& io);
int RunUnpackInModule(const std::vector<std::string>& args, CommandIo& io);

// Loads tarnove-zip.so ahead of any command, with the libraries of the
// common packing methods (for the command server, whose forked commands
// then find them loaded); quietly does nothing when it cannot be loaded,
// which the commands then report themselves.
void PreloadArchiveModule();

// PreloadArchiveModule for a process whose archives are private copies
// that it flushes itself when it keeps them (tarnove-test): its forked
// commands' PKZIP rewrites them without flushing. A command that loads the
// module itself, this one having failed, flushes as before.
void PreloadArchiveModuleForPrivateCopies();

}  // namespace tarnove

#endif  // TARNOVE_INTERPRETER_ARCHIVE_LOADER_H_
