#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Door launch script for Tarnove: the BBS runs it after a caller's upload.
#   tarnove-door.sh NODE_DIR UPLOAD_DIR
# NODE_DIR holds the node's DOOR.SYS; UPLOAD_DIR holds the caller's uploads.
# Adjust the paths below to your board, then set the BBS's upload-test door
# to run this script.
set -eu
node_dir=$1
upload_dir=$2

# Where TARNOVE.CFG lies: every directory followed by ";" (quoted, or the
# shell would take ";" as the end of the command).
PATHTARNOVE='/srv/bbs;'

# The virus scanner: clamd's socket (recommended), or leave it unset to load
# the signatures in-process from TARNOVE_CLAMAV_DB (default /var/lib/clamav).
TARNOVE_CLAMD=/run/clamav/clamd.ctl

# Where the caller is. "stdio" when the BBS connects the caller to the
# door's standard output (most Linux BBS packages for native doors); a
# device such as /dev/ttyUSB0 for a real modem line; fd:N for a socket the
# BBS passes as descriptor N; tcp:127.0.0.1:PORT for a BBS that waits for
# its door on a socket. Check the whole set-up, as the BBS's user, with
# "tarnove --check NODE_DIR/DOOR.SYS" and these entries set.
TARNOVE_COM1=stdio

# Optional: drive letters in DOS paths (C:\HOLD is /srv/bbs/hold), the most
# one unpacking command may write, and how long a caller who stops reading
# may hold up the echo.
TARNOVE_DRIVE_C=/srv/bbs
TARNOVE_UNPACK_LIMIT=1073741824
TARNOVE_CALLER_TIMEOUT=120

export PATHTARNOVE TARNOVE_CLAMD TARNOVE_COM1 TARNOVE_DRIVE_C TARNOVE_UNPACK_LIMIT \
       TARNOVE_CALLER_TIMEOUT

# tarnove runs its commands through the tarnove-cmd beside it; COMSPEC names
# another interpreter only if you have one.
unset COMSPEC

cd "$upload_dir"
exec /usr/local/bin/tarnove "$node_dir/DOOR.SYS"
