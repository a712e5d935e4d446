// SPDX-License-Identifier: GPL-2.0-or-later
// One upload, one file: the archive in hand is copied, replaced or deleted
// only while it is the very file its checks began with (its identity,
// taken by BeginArchive), so that an upload landing or changing mid-run is
// never acted on in its place.
#ifndef TARNOVE_CHECKS_UPLOAD_IDENTITY_H_
#define TARNOVE_CHECKS_UPLOAD_IDENTITY_H_

#include <string>

#include "state/run_state.h"

namespace tarnove {

// True while CurrentArchive is the file its checks began with, in the same
// state (archive.identity: device, inode, size, modification time); also
// when no identity was taken.
bool StillTheUpload(RunState& s);

// For an upload that changed or went away under its checks: shows "File
// changed meanwhile, left alone!" in red, logs CurrentArchive + " changed
// or went away meanwhile, left alone!" and marks the archive
// (upload_changed, ArchiveFailed, and a failure reason when it has none)
// so that no later step touches it.
void WarnUploadChanged(RunState& s);

// Runs `command_line`, which rewrites CurrentArchive whole (PKZIP -d, -z),
// when the archive is still the upload (else WarnUploadChanged and false),
// then takes the rewritten file as the upload: its pinned name and its
// identity follow it (FileSystem::Repin). True when the command ran.
bool ReplaceUpload(RunState& s, const std::string& command_line);

}  // namespace tarnove

#endif  // TARNOVE_CHECKS_UPLOAD_IDENTITY_H_
