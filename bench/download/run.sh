#!/usr/bin/env bash
# Download benchmark: `vexlo objects download` of one large object from the standalone fake
# platform on loopback, next to a reference program that drains the same GetObject stream
# into a file with nothing in between (reference.cpp).
#
#   bench/download/run.sh [build dir]      (default: build; BENCH_RUNS=n runs per case, 5)
#
# Objects of 64 MiB, 256 MiB and 1 GiB are stored in the fake (uploaded through its HTTP
# intake), then each is downloaded BENCH_RUNS times by vexlo and by the reference, in turn;
# then 200 objects of 256 KiB at once, vexlo with -p 8 and the reference under xargs -P 8.
# Prints the median wall time and peak RSS of each, the ratio vexlo/reference, the peak RSS
# of every vexlo run of one object (the goal: at most 64 MiB, and flat from 64 MiB to 1 GiB),
# and at the end one tab-separated result line per case for bench/run (see bench/lib.sh),
# with the goal last. Not a test: nothing here passes or fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/lib.sh"
bench_setup 5 "$@"
reference=$build/bench/download/vexlo-bench-download-reference
bench_need "$vexlo" "$fake" "$reference" sha256sum /usr/bin/time
bench_init download

token=tok-bench
asset=up-bench
cat > "$work/seed.yaml" <<SEED
users: [{token: $token, id: {id: user-bench}, organizationId: {id: org-bench}}]
environments: [{id: {id: env-bench}, name: bench}]
assets: [{identifier: {id: asset-bench}, token: {id: $asset}, name: bench,
          environmentId: {id: env-bench}}]
SEED
bench_start_fake --seed "$work/seed.yaml"
mkdir -p "$work/out"

sizes=(64 256 1024)
label() { if [[ $1 = 1024 ]]; then echo "1 GiB"; else echo "$1 MiB"; fi; }
many=200
echo "storing objects of ${sizes[*]} MiB and $many of 256 KiB in the fake platform ($work) ..." >&2
declare -A hash
for mb in "${sizes[@]}"; do
  head -c $((mb * 1024 * 1024)) /dev/urandom > "$work/obj$mb"
  hash[$mb]=$(sha256sum "$work/obj$mb" | cut -d' ' -f1)
  "${vexlo_env[@]}" "$vexlo" --intake_server_address "$intake" \
    objects upload --asset "$asset" --max_size -1 "$work/obj$mb" > /dev/null
  rm -f "$work/obj$mb"
done
mkdir -p "$work/many"
head -c $((many * 256 * 1024)) /dev/urandom | (cd "$work/many" && split -b $((256 * 1024)) -a 3 -d - m)
"${vexlo_env[@]}" "$vexlo" --intake_server_address "$intake" \
  objects upload --asset "$asset" -p 8 "$work/many" > /dev/null
(cd "$work/many" && sha256sum m* | cut -d' ' -f1) > "$work/many.txt"
rm -rf "$work/many"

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
for ((i = 0; i < runs; i++)); do
  rm -rf "$work/out" && mkdir "$work/out"
  bench_run vexlomany "${download[@]}" -p 8 -f "$work/many.txt"
  [[ $(ls "$work/out" | wc -l) = "$many" ]] || { echo "vexlo did not write every object" >&2; exit 1; }
  rm -rf "$work/out" && mkdir "$work/out"
  bench_run refmany sh -c "xargs -P 8 -I{} '$reference' '$frontend' '$token' {} '$work/out/{}' < '$work/many.txt'"
done
rm -rf "$work/out"

echo
echo "download benchmark on $(nproc) CPUs, fake platform on loopback, median of $runs ($(date -u +%Y-%m-%dT%H:%MZ))"
fmt='%-36s %9s %10s %9s %10s %10s\n'
printf "$fmt" case "vexlo s" "vexlo MiB" "ref s" "ref MiB" "vexlo/ref"
line() {  # line <what> <name>
  printf "$fmt" "$1" "$(bench_wall "vexlo$2")" "$(bench_rss "vexlo$2")" "$(bench_wall "ref$2")" \
    "$(bench_rss "ref$2")" "$(bench_ratio "$(bench_wall "vexlo$2")" "$(bench_wall "ref$2")")"
}
for mb in "${sizes[@]}"; do line "download $(label "$mb")" "$mb"; done
line "download many ($many x 256 KiB, -p 8)" many
echo "peak RSS of every vexlo run of one object (MiB):"
for mb in "${sizes[@]}"; do
  printf '  %8s:' "$(label "$mb")"; awk '{ printf " %.1f", $2 / 1024 }' "$work/vexlo$mb.runs"; echo
done
echo
for mb in "${sizes[@]}"; do
  bench_result "download $(label "$mb")" "vexlo$mb" "ref$mb" "≤ 1.2, RSS ≤ 64 MiB, flat"
done
bench_result "download many ($many x 256 KiB, -p 8)" vexlomany refmany "-"
