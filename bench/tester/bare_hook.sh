#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# The bare upload hook a sysop writes for one file: the CRC test, then the
# virus scan of the archive as clamd unpacks it. No advertisement removal,
# no date check, no comment. Exit status 0 when the file passed.
#
#   bare_hook.sh FILE CLAMD_CONF
set -u
unzip -tq "$1" >/dev/null || exit 1
clamdscan --config-file="$2" --fdpass --no-summary --infected "$1" >/dev/null || exit 1
