#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What a sysop would write instead of the door: the same checks, one upload at
# a time, with Info-ZIP and ClamAV. Run in the upload directory:
#
#   baseline.sh clamscan DB_DIR | clamdscan CLAMD_CONF
#
# Environment: QUARANTINE (directory), COMMENT (file), CUTOFF (year, e.g.
# 1992), ADS (blank-separated upper-case names), LOG (activity log file).
set -u
scanner=$1 scanner_arg=$2
work=TARNOVE
export LC_ALL=C

log() { printf '        %s\r\n' "$1" >>"$LOG"; }
quarantine() { log "$1"; mv -f -- "$zip" "$QUARANTINE/"; }

scan() {
  case $scanner in
    clamscan) clamscan --database="$scanner_arg" --no-summary --infected --recursive "$work" ;;
    clamdscan) clamdscan --config-file="$scanner_arg" --no-summary --infected "$work" ;;
  esac
}

shopt -s nullglob nocaseglob
for zip in *.zip; do
  [[ -f $zip ]] || continue
  echo "Checking File ----=> $zip"

  # CRC test; keep the member names for the advertisement check.
  if ! report=$(unzip -t "$zip" 2>&1); then
    quarantine "$zip Failed CRC Check!"
    continue
  fi
  members=$(sed -n 's/^ *testing: \(.*[^ ]\) *OK$/\1/p' <<<"$report")

  # Unpack, then unpack nested archives until none is left, and scan.
  rm -rf "$work" && mkdir "$work"
  unzip -o -j -qq "$zip" -d "$work"
  while nested=$(find "$work" -type f -iname '*.zip') && [[ -n $nested ]]; do
    while IFS= read -r inner; do
      unzip -o -j -qq "$inner" -d "$work"
      rm -f -- "$inner"
    done <<<"$nested"
  done
  if ! found=$(scan); then
    rm -rf "$work"
    quarantine "$zip Virus Detected!!!"
    log "$(head -n 1 <<<"$found")"
    continue
  fi
  rm -rf "$work"

  # Advertisements.
  while IFS= read -r member; do
    [[ -n $member ]] || continue
    name=${member##*/}
    for ad in $ADS; do
      if [[ ${name^^} == "$ad" ]]; then
        zip -q -d "$zip" "$member"
        log "$ad Removed From $zip"
        break
      fi
    done
  done <<<"$members"

  # Date check: fail when a member is older than the cut-off and none newer.
  verdict=$(unzip -v "$zip" | awk -v cutoff="$CUTOFF" '
    $5 ~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/ {
      year = substr($5, 1, 4) + 0
      if (year >= cutoff) newer = 1; else older = 1
    }
    END { print (older && !newer) ? "old" : "ok" }')
  if [[ $verdict == old ]]; then
    quarantine "$zip Failed DATE check!"
    continue
  fi

  zip -q -z "$zip" <"$COMMENT"
done
rm -rf "$work"
