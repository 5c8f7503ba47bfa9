#!/usr/bin/env bash
# Download benchmark: `vexlo objects download` of one large object from the standalone fake
# platform on loopback, next to a reference program that drains the same GetObject stream
# into a file with nothing in between (reference.cpp).
#
#   bench/download/run.sh [build dir]      (default: build; BENCH_RUNS=n runs per case, 5)
#   BENCH_CASES="1024 starved slow" bench/download/run.sh    (only the cases named, of 64,
#                                   256, 1024, many, starved and slow; default: all of them)
#
# Objects of 64 MiB, 256 MiB and 1 GiB are stored in the fake (uploaded through its HTTP
# intake), then each is downloaded BENCH_RUNS times by vexlo and by the reference, in turn;
# then 200 objects of 256 KiB at once, vexlo with -p 8 and the reference under xargs -P 8.
# Then the 1 GiB object again, BENCH_RUNS times each way, with a receiver that falls behind:
#   starved: vexlo (and the reference, in turn) pinned to one CPU shared with two busy loops
#     (each ends by itself within 10 minutes), the fake platform pinned to another CPU;
#   slow writer: every write to the target file held to 128 MiB/s (slow_write.c, preloaded).
# Prints the median wall time and peak RSS of each, the ratio vexlo/reference, the peak RSS
# of every vexlo run of one object (the goal: at most 64 MiB, and flat from 64 MiB to 1 GiB;
# at most 48 MiB behind a starved or slow receiver), and at the end one tab-separated result
# line per case for bench/run (see bench/lib.sh), with the goal last. Not a test: nothing
# here passes or fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/lib.sh"
bench_setup 5 "$@"
reference=$build/bench/download/vexlo-bench-download-reference
bench_need "$vexlo" "$fake" "$reference" sha256sum /usr/bin/time taskset timeout cc
bench_init download
cc -O2 -shared -fPIC -o "$work/slow_write.so" "$root/bench/download/slow_write.c"

bench_seed
bench_start_fake --seed "$work/seed.yaml"
mkdir -p "$work/out"

cases=" ${BENCH_CASES:-64 256 1024 many starved slow} "
cases=${cases//,/ }
want() { [[ $cases = *" $1 "* ]]; }
sizes=()  # the objects downloaded on their own; the starved and slow cases take the 1 GiB one
stored=()
for mb in 64 256 1024; do
  if want "$mb"; then sizes+=("$mb"); fi
  if want "$mb" || { [[ $mb = 1024 ]] && { want starved || want slow; }; }; then stored+=("$mb"); fi
done
label() { if [[ $1 = 1024 ]]; then echo "1 GiB"; else echo "$1 MiB"; fi; }
many=200
echo "storing objects of ${stored[*]:-no} MiB$(want many && echo " and $many of 256 KiB")" \
  "in the fake platform ($work) ..." >&2
declare -A hash
for mb in "${stored[@]}"; do
  head -c $((mb * 1024 * 1024)) /dev/urandom > "$work/obj$mb"
  hash[$mb]=$(sha256sum "$work/obj$mb" | cut -d' ' -f1)
  "${vexlo_env[@]}" "$vexlo" --intake_server_address "$intake" \
    objects upload --asset "$asset" --max_size -1 "$work/obj$mb" > /dev/null
  rm -f "$work/obj$mb"
done
if want many; then
  mkdir -p "$work/many"
  head -c $((many * 256 * 1024)) /dev/urandom | (cd "$work/many" && split -b $((256 * 1024)) -a 3 -d - m)
  "${vexlo_env[@]}" "$vexlo" --intake_server_address "$intake" \
    objects upload --asset "$asset" -p 8 "$work/many" > /dev/null
  (cd "$work/many" && sha256sum m* | cut -d' ' -f1) > "$work/many.txt"
  rm -rf "$work/many"
fi

download=("${vexlo_env[@]}" "$vexlo" --corumbel_frontend_address "$frontend" --plaintext
          --auth_token "$token" objects download -t "$work/out")
for mb in "${sizes[@]}"; do
  h=${hash[$mb]}
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/out/$h"
    bench_run "vexlo$mb" "${download[@]}" "$h"
    [[ $(sha256sum "$work/out/$h" | cut -d' ' -f1) = "$h" ]] || { echo "vexlo wrote other content" >&2; exit 1; }
    rm -f "$work/out/$h"
    bench_run "ref$mb" "$reference" "$frontend" "$token" "$h" "$work/out/$h"
  done
  rm -f "$work/out/$h"
done
if want many; then
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out" && mkdir "$work/out"
    bench_run vexlomany "${download[@]}" -p 8 -f "$work/many.txt"
    [[ $(ls "$work/out" | wc -l) = "$many" ]] || { echo "vexlo did not write every object" >&2; exit 1; }
    rm -rf "$work/out" && mkdir "$work/out"
    bench_run refmany sh -c "xargs -P 8 -I{} '$reference' '$frontend' '$token' {} '$work/out/{}' < '$work/many.txt'"
  done
fi

# The CPUs this script may use: the last one for the starved receiver and its busy loops, the
# one before it for the fake platform.
mapfile -t cpus < <(sed -n 's/^Cpus_allowed_list:\s*//p' /proc/self/status | tr ',' '\n' |
  awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
loops=()
start_loops() {
  local i
  for i in 1 2; do
    timeout 600 taskset -c "$starved_cpu" sh -c 'while :; do :; done' &
    loops+=($!)
  done
}
stop_loops() {
  if ((${#loops[@]})); then kill "${loops[@]}" 2>/dev/null || true; wait "${loops[@]}" 2>/dev/null || true; fi
  loops=()
}
trap 'stop_loops; bench_cleanup' EXIT
h=${hash[1024]:-}
slow=(LD_PRELOAD="$work/slow_write.so" SLOW_WRITE_MIB_PER_S=128)
mkdir -p "$work/out"
if want starved && ((${#cpus[@]} >= 2)); then
  starved_cpu=${cpus[-1]}
  taskset -a -p -c "${cpus[-2]}" "$fake_pid" > /dev/null
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/out/$h"
    start_loops
    bench_run vexlostarved taskset -c "$starved_cpu" "${download[@]}" "$h"
    stop_loops
    [[ $(sha256sum "$work/out/$h" | cut -d' ' -f1) = "$h" ]] || { echo "vexlo wrote other content" >&2; exit 1; }
    rm -f "$work/out/$h"
    start_loops
    bench_run refstarved taskset -c "$starved_cpu" "$reference" "$frontend" "$token" "$h" "$work/out/$h"
    stop_loops
  done
  taskset -a -p -c "$(IFS=,; echo "${cpus[*]}")" "$fake_pid" > /dev/null
fi
if want slow; then
  for ((i = 0; i < runs; i++)); do
    rm -f "$work/out/$h"
    bench_run vexloslow "${vexlo_env[@]}" "${slow[@]}" "${download[@]:${#vexlo_env[@]}}" "$h"
    [[ $(sha256sum "$work/out/$h" | cut -d' ' -f1) = "$h" ]] || { echo "vexlo wrote other content" >&2; exit 1; }
    rm -f "$work/out/$h"
    bench_run refslow env "${slow[@]}" "$reference" "$frontend" "$token" "$h" "$work/out/$h"
  done
fi
rm -rf "$work/out"

echo
echo "download benchmark on $(nproc) CPUs, fake platform on loopback, median of $runs ($(date -u +%Y-%m-%dT%H:%MZ))"
fmt='%-48s %9s %10s %9s %10s %10s\n'
printf "$fmt" case "vexlo s" "vexlo MiB" "ref s" "ref MiB" "vexlo/ref"
line() {  # line <what> <name>
  printf "$fmt" "$1" "$(bench_wall "vexlo$2")" "$(bench_rss "vexlo$2")" "$(bench_wall "ref$2")" \
    "$(bench_rss "ref$2")" "$(bench_ratio "$(bench_wall "vexlo$2")" "$(bench_wall "ref$2")")"
}
for mb in "${sizes[@]}"; do line "download $(label "$mb")" "$mb"; done
if want many; then line "download many ($many x 256 KiB, -p 8)" many; fi
starved="download 1 GiB, starved (1 CPU, 2 busy loops)"
slowly="download 1 GiB, slow writer (128 MiB/s)"
if [[ -f $work/vexlostarved.runs ]]; then line "$starved" starved; fi
if want slow; then line "$slowly" slow; fi
echo "peak RSS of every vexlo run of one object (MiB):"
runs_of() { printf '  %8s:' "$1"; awk '{ printf " %.1f", $2 / 1024 }' "$work/vexlo$2.runs"; echo; }
for mb in "${sizes[@]}"; do runs_of "$(label "$mb")" "$mb"; done
if [[ -f $work/vexlostarved.runs ]]; then runs_of starved starved; fi
if want slow; then runs_of slow slow; fi
echo
for mb in "${sizes[@]}"; do
  bench_result "download $(label "$mb")" "vexlo$mb" "ref$mb" "≤ 1.2, RSS ≤ 64 MiB, flat"
done
if want many; then bench_result "download many ($many x 256 KiB, -p 8)" vexlomany refmany "-"; fi
if [[ -f $work/vexlostarved.runs ]]; then
  bench_result "$starved" vexlostarved refstarved "RSS ≤ 48 MiB"
elif want starved; then
  printf 'note\tthe starved download needs two CPUs; it was left out\n'
fi
if want slow; then bench_result "$slowly" vexloslow refslow "RSS ≤ 48 MiB"; fi
