#!/usr/bin/env bash
# Start-up benchmark: four commands that end before any network call, each timed against a
# statically linked C hello world in the same paired run (the two alternate, 40 runs each by
# default, medians compared).
#
#   bench/startup/run.sh [build dir] [runs]      (default: build, 40)
#
# Prints one line per command: what, vexlo's median, the hello world's median (both in ms)
# and the ratio. Every run gets a fresh HOME without configuration or credentials and no
# VEXLO_ variables. Not a test: nothing here passes or fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
[[ $build = /* ]] || build=$root/$build
runs=${2:-40}
vexlo=$build/cli/cmd/vexlo/vexlo
[[ -x $vexlo ]] || { echo "missing $vexlo (build the vexlo target)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-bench-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/pairtime" "$here/pairtime.c"
cc -O2 -static -o "$work/hello" "$here/hello.c"

mkdir -p "$work/home" "$work/tmp"
# Nothing of the caller's set-up may change what vexlo does at start.
while IFS= read -r name; do unset "$name"; done < <(env | sed -n 's/^\(VEXLO_[^=]*\)=.*/\1/p')
export HOME=$work/home TMPDIR=$work/tmp

printf '%-28s %12s %12s %7s\n' what "vexlo ms" "hello ms" ratio
bench() {
  local what=$1
  shift
  read -r v h r < <("$work/pairtime" "$runs" -- "$vexlo" "$@" -- "$work/hello")
  printf '%-28s %12s %12s %7s\n' "$what" "$v" "$h" "$r"
}
bench "version" version
bench "--help" --help
bench "__complete query \"\"" __complete query ""
# Fails before dialling: no token is configured.
bench "query assets (no token)" query assets
