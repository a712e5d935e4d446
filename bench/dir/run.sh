#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Times "tarnove-cmd /C DIR > FILE" against "ls -l > FILE" on directories of
# 10, 1,000 and 10,000 entries, side by side, and prints the ratios.
# Goal: tarnove-cmd within 1.5x of ls -l at every size, and linear.
#
# Usage: bench/dir/run.sh [BUILD_DIR]   (default: the build dir beside bench/)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
cmd=$(cd "$build" && pwd)/tarnove-cmd
[[ -x $cmd ]] || { echo "no tarnove-cmd in $build; build it first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnove-bench-dir.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LC_ALL=C TZ=UTC

# Half upper-case 8.3 names, half long names that share one alias prefix:
# the case that would make a per-entry alias search quadratic.
make_dir() {
  local dir=$1 count=$2 i
  mkdir -p "$dir"
  (cd "$dir" && for ((i = 0; i < count; i++)); do
    if ((i % 2)); then : >"F$(printf %07d "$i").ZIP"; else : >"Long upload name $i.zip"; fi
  done)
}

sizes=(10 1000 10000)
for n in "${sizes[@]}"; do make_dir "$work/d$n" "$n"; done

declare -A t_cmd t_ls
measure_fallback() {  # mean ms over runs, without hyperfine
  local runs=$1; shift
  local start end
  start=$(date +%s%N)
  for ((r = 0; r < runs; r++)); do "$@"; done
  end=$(date +%s%N)
  echo "scale=3; ($end - $start) / $runs / 1000000" | bc
}

for n in "${sizes[@]}"; do
  cd "$work/d$n"
  out="$work/out.$n"
  if command -v hyperfine >/dev/null; then
    hyperfine -N --warmup 5 --min-runs 30 --style basic \
      --export-json "$work/bench.$n.json" \
      -n "tarnove-cmd DIR ($n)" "$cmd /C 'DIR > $out.dir'" \
      -n "ls -l ($n)" --output "$out.ls" "ls -l" >&2
    t_cmd[$n]=$(jq '.results[0].mean * 1000' "$work/bench.$n.json")
    t_ls[$n]=$(jq '.results[1].mean * 1000' "$work/bench.$n.json")
  else
    t_cmd[$n]=$(measure_fallback 50 "$cmd" /C "DIR > $out.dir")
    t_ls[$n]=$(measure_fallback 50 sh -c "exec ls -l > $out.ls")
  fi
  # Header 5, ".", "..", the entries, summary 2.
  lines=$(wc -l <"$out.dir")
  ((lines == n + 9)) || { echo "DIR wrote $lines lines for $n entries" >&2; exit 1; }
done

printf '\n%8s  %14s  %10s  %7s  %14s\n' entries tarnove-cmd/ms "ls -l/ms" ratio "us/entry (cmd)"
for n in "${sizes[@]}"; do
  awk -v n="$n" -v c="${t_cmd[$n]}" -v l="${t_ls[$n]}" -v c0="${t_cmd[10]}" \
    'BEGIN { printf "%8d  %14.2f  %10.2f  %6.2fx  %14.2f\n", n, c, l, c / l, (c - c0) * 1000 / (n - 10 + (n == 10)) }'
done
