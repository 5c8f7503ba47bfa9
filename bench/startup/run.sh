#!/usr/bin/env bash
# Start-up benchmark: four commands that end before any network call, each timed in the same
# rounds against two references (the three take turns, 40 rounds by default, medians
# compared):
#  - the floor program (vexlo-bench-startup-floor, built here from floor.cpp): linked like
#    vexlo, with the same schema objects, libraries and static initialisers, and a main that
#    returns at once. Its time is what loading and initialising the program costs; vexlo's
#    ratio to it is what a command's work and the layout add.
#  - a statically linked C hello world: the cost of starting any process at all.
#
#   bench/startup/run.sh [build dir] [runs]      (default: build, 40)
#
# Prints one line per command: what, vexlo's median, the floor's median, vexlo's ratio to
# it, the hello world's median (medians in ms) and vexlo's ratio to that. Every run gets a
# fresh HOME without configuration or credentials and no VEXLO_ variables. Not a test:
# nothing here passes or fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
[[ $build = /* ]] || build=$root/$build
runs=${2:-40}
vexlo=$build/cli/cmd/vexlo/vexlo
floor=$build/bench/startup/vexlo-bench-startup-floor
for program in "$vexlo" "$floor"; do
  [[ -x $program ]] || { echo "missing $program (build the ${program##*/} target)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-bench-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
cc -O2 -o "$work/pairtime" "$here/pairtime.c"
cc -O2 -static -o "$work/hello" "$here/hello.c"

mkdir -p "$work/home" "$work/tmp"
# Nothing of the caller's set-up may change what vexlo does at start.
while IFS= read -r name; do unset "$name"; done < <(env | sed -n 's/^\(VEXLO_[^=]*\)=.*/\1/p')
export HOME=$work/home TMPDIR=$work/tmp

fmt='%-28s %10s %10s %8s %10s %8s\n'
printf "$fmt" what "vexlo ms" "floor ms" ratio "hello ms" ratio
bench() {
  local what=$1
  shift
  read -r v f rf h rh < <("$work/pairtime" "$runs" -- "$vexlo" "$@" -- "$floor" -- "$work/hello")
  printf "$fmt" "$what" "$v" "$f" "$rf" "$h" "$rh"
}
bench "version" version
bench "--help" --help
bench "__complete query \"\"" __complete query ""
# Fails before dialling: no token is configured.
bench "query assets (no token)" query assets
