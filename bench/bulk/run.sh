#!/usr/bin/env bash
# Bulk benchmark: the batch commands over many small items, next to a pooled reference that
# makes the same calls from p long-lived threads over one channel (reference.cpp).
#
#   bench/bulk/run.sh [build dir]      (default: build; BENCH_RUNS=n runs per case, 3)
#   BENCH_CASES="download detonate upload"   (the cases to run; default: all three)
#   BENCH_ITEMS=n                      (items per case; default 10000)
#   BENCH_CPUS=4-7 BENCH_FAKE_CPUS=0-3 (where vexlo and the reference run, and the fake; on a
#                                      machine of at least 8 CPUs these are the defaults,
#                                      elsewhere nothing is pinned)
#   BENCH_BEFORE=/path/to/vexlo        (another vexlo, measured in the same rounds, for a
#                                      before/after table)
#
# Cases, each at -p 4 and -p 64: `objects download` of n objects of 1 KiB (the reference
# writes, checks and renames the same files), `objects detonate` of the same n hashes, and
# `objects upload` of n files of 14 bytes (each run against a fresh fake, so that every file
# is new). The runs of one round take turns, so that a change of the machine's load falls on
# all of them. For each run: wall time, CPU time (user + system) and peak RSS from
# /usr/bin/time, and the peak thread count, sampled every 10 ms. Prints the medians, the
# ratios (vexlo's per-item CPU over the reference's at -p 4; -p 64 over -p 4 in wall and CPU
# time) and one tab-separated result line per ratio for bench/run (see bench/lib.sh). Not a
# test: nothing here passes or fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/lib.sh"
bench_setup 3 "$@"
reference=$build/bench/bulk/vexlo-bench-bulk-reference
bench_need "$vexlo" "$fake" "$reference" /usr/bin/time taskset split
bench_init bulk
trap 'echo "bench/bulk/run.sh: line $LINENO failed" >&2' ERR
n=${BENCH_ITEMS:-10000}
cases=" ${BENCH_CASES:-download detonate upload} "
want() { [[ $cases = *" $1 "* ]]; }
if [[ -z ${BENCH_CPUS+x} && $(nproc) -ge 8 ]]; then BENCH_CPUS=4-7 BENCH_FAKE_CPUS=0-3; fi
pin=()
if [[ -n ${BENCH_CPUS:-} ]]; then pin=(taskset -c "$BENCH_CPUS"); fi
programs=(vexlo)
declare -A binary=([vexlo]=$vexlo)
if [[ -n ${BENCH_BEFORE:-} ]]; then
  bench_need "$BENCH_BEFORE"
  programs+=(before)
  binary[before]=$BENCH_BEFORE
fi

bench_seed
start_fake() {
  bench_start_fake --seed "$work/seed.yaml"
  if [[ -n ${BENCH_FAKE_CPUS:-} ]]; then taskset -a -p -c "$BENCH_FAKE_CPUS" "$fake_pid" > /dev/null; fi
}

# timed <name> <command...>: one run; appends "wall cpu rss_kib threads" to $work/<name>.runs.
timed() {
  local name=$1 pid child peak=0 t
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$work/$name.time" "$@" > "$work/$name.out" 2> "$work/$name.err" &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    child=$(cat "/proc/$pid/task/$pid/children" 2>/dev/null || true)
    for c in $child; do
      # taskset execs the program in place, so the child is the program itself.
      t=$(sed -n 's/^Threads:\s*//p' "/proc/$c/status" 2>/dev/null || true)
      if [[ -n $t && $t -gt $peak ]]; then peak=$t; fi
    done
    sleep 0.01
  done
  wait "$pid" || { echo "$name failed:" >&2; tail -5 "$work/$name.err" >&2; exit 1; }
  awk -v t="$peak" '{ printf "%s %.2f %s %s\n", $1, $2 + $3, $4, t }' "$work/$name.time" >> "$work/$name.runs"
}
median() {  # median <name> <column>
  cut -d' ' -f"$2" "$work/$1.runs" | sort -g | awk '{ v[NR] = $1 } END {
    if (NR % 2) printf "%.2f", v[(NR + 1) / 2]; else printf "%.2f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
largest() { cut -d' ' -f"$2" "$work/$1.runs" | sort -g | tail -1; }

echo "preparing $n objects of 1 KiB and $n files of 14 bytes in $work ..." >&2
mkdir -p "$work/objects" "$work/files" "$work/out"
head -c $((n * 1024)) /dev/urandom | (cd "$work/objects" && split -b 1024 -a 6 -d - o)
(cd "$work/files" && for ((i = 0; i < n; i++)); do printf 'bulk-%08d\n' "$i" > "f$i"; done)
find "$work/files" -type f | sort > "$work/files.txt"
if want download || want detonate; then
  start_fake
  "${vexlo_env[@]}" "$vexlo" --intake_server_address "$intake" \
    objects upload --asset "$asset" -p 8 "$work/objects" > /dev/null
  (cd "$work/objects" && sha256sum o* | cut -d' ' -f1) > "$work/hashes.txt"
  rm -rf "$work/objects"
fi

frontend_flags() { echo --corumbel_frontend_address "$frontend" --plaintext --auth_token "$token"; }
# Download and detonate go to the one fake that stores the objects; each upload run gets a fake
# of its own.
for ((round = 0; round < runs; round++)); do
  want download || want detonate || break
  echo "download and detonate, round $((round + 1)) of $runs ..." >&2
  for p in 4 64; do
    if want download; then
      for prog in "${programs[@]}"; do
        rm -rf "$work/out" && mkdir "$work/out"
        # shellcheck disable=SC2046
        timed "${prog}_download_$p" "${vexlo_env[@]}" "${pin[@]}" "${binary[$prog]}" $(frontend_flags) \
          -p "$p" objects download -t "$work/out" -f "$work/hashes.txt"
        [[ $(ls "$work/out" | wc -l) = "$n" ]] || { echo "$prog did not write every object" >&2; exit 1; }
      done
      rm -rf "$work/out" && mkdir "$work/out"
      timed "ref_download_$p" "${pin[@]}" "$reference" download "$frontend" "$token" "$p" \
        "$work/hashes.txt" "$work/out"
      [[ $(ls "$work/out" | wc -l) = "$n" ]] || { echo "the reference did not write every object" >&2; exit 1; }
    fi
    if want detonate; then
      for prog in "${programs[@]}"; do
        # shellcheck disable=SC2046
        timed "${prog}_detonate_$p" "${vexlo_env[@]}" "${pin[@]}" "${binary[$prog]}" $(frontend_flags) \
          -p "$p" objects detonate -f "$work/hashes.txt"
      done
      timed "ref_detonate_$p" "${pin[@]}" "$reference" detonate "$frontend" "$token" "$p" "$work/hashes.txt"
    fi
  done
done
bench_stop_fake
for ((round = 0; round < runs; round++)); do
  want upload || break
  echo "upload, round $((round + 1)) of $runs ..." >&2
  for p in 4 64; do
    for prog in "${programs[@]}"; do
      start_fake
      timed "${prog}_upload_$p" "${vexlo_env[@]}" "${pin[@]}" "${binary[$prog]}" \
        --intake_server_address "$intake" -p "$p" objects upload --asset "$asset" -f "$work/files.txt"
      bench_stop_fake
      [[ $(grep -c '^Uploaded file' "$work/${prog}_upload_$p.out") = "$n" ]] ||
        { echo "$prog did not upload every file" >&2; exit 1; }
    done
    start_fake
    timed "ref_upload_$p" "${pin[@]}" "$reference" upload "$intake" "$asset" "$p" "$work/files.txt"
    bench_stop_fake
  done
done

echo
echo "bulk benchmark, $n items a case, vexlo and the reference on CPUs ${BENCH_CPUS:-all}," \
  "the fake on ${BENCH_FAKE_CPUS:-all}, median of $runs ($(date -u +%Y-%m-%dT%H:%MZ));" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
fmt='%-30s %8s %8s %10s %8s %8s\n'
printf "$fmt" run "wall s" "CPU s" "CPU ms/item" "MiB" threads
for what in download detonate upload; do
  want "$what" || continue
  for prog in "${programs[@]}" ref; do
    for p in 4 64; do
      name=${prog}_${what}_$p
      printf "$fmt" "$prog $what -p $p" "$(median "$name" 1)" "$(median "$name" 2)" \
        "$(awk -v c="$(median "$name" 2)" -v n="$n" 'BEGIN { printf "%.3f", c * 1000 / n }')" \
        "$(awk -v k="$(largest "$name" 3)" 'BEGIN { printf "%.1f", k / 1024 }')" "$(largest "$name" 4)"
    done
  done
done
echo
printf '%-30s %18s %16s %16s\n' ratios "CPU/ref CPU -p 4" "wall -p 64/-p 4" "CPU -p 64/-p 4"
ratio() { bench_ratio "$(median "$1" "$3")" "$(median "$2" "$3")"; }
for what in download detonate upload; do
  want "$what" || continue
  for prog in "${programs[@]}"; do
    printf '%-30s %18s %16s %16s\n' "$prog $what" "$(ratio "${prog}_${what}_4" "ref_${what}_4" 2)" \
      "$(ratio "${prog}_${what}_64" "${prog}_${what}_4" 1)" "$(ratio "${prog}_${what}_64" "${prog}_${what}_4" 2)"
  done
done
echo
# One result line per ratio, in CPU or wall seconds, for bench/run.
result() {  # result <what> <name> <other name> <column> <goal>
  local v r mib
  v=$(median "$2" "$4") r=$(median "$3" "$4")
  mib=$(awk -v k="$(largest "$2" 3)" 'BEGIN { printf "%.1f", k / 1024 }')
  printf 'result\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$v" "$r" "$(bench_ratio "$v" "$r")" "$mib" "$5"
}
for what in download detonate upload; do
  want "$what" || continue
  result "bulk $what $n, CPU -p 4 (ref: pooled)" "vexlo_${what}_4" "ref_${what}_4" 2 "≤ 1.5"
  result "bulk $what $n, wall -p 64 (ref: -p 4)" "vexlo_${what}_64" "vexlo_${what}_4" 1 "≤ 1"
  result "bulk $what $n, CPU -p 64 (ref: -p 4)" "vexlo_${what}_64" "vexlo_${what}_4" 2 "-"
done
