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
# and at the end one tab-separated line per case for bench/run:
#   result <TAB> what <TAB> vexlo s <TAB> reference s <TAB> vexlo/reference <TAB> vexlo MiB
#     <TAB> goal
# Not a test: nothing here passes or fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
[[ $build = /* ]] || build=$root/$build
runs=${BENCH_RUNS:-5}
vexlo=$build/cli/cmd/vexlo/vexlo
fake=$build/tests/fake_platform/vexlo-fake-platform
reference=$build/bench/download/vexlo-bench-download-reference
for f in "$vexlo" "$fake" "$reference"; do
  [[ -x $f ]] || { echo "missing $f (build vexlo, vexlo-fake-platform and vexlo-bench-download-reference)" >&2; exit 1; }
done
for tool in sha256sum /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-bench-download.XXXXXX")
fake_pid=
cleanup() {
  if [[ -n $fake_pid ]]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

token=tok-bench
asset=up-bench
cat > "$work/seed.yaml" <<SEED
users: [{token: $token, id: {id: user-bench}, organizationId: {id: org-bench}}]
environments: [{id: {id: env-bench}, name: bench}]
assets: [{identifier: {id: asset-bench}, token: {id: $asset}, name: bench,
          environmentId: {id: env-bench}}]
SEED

"$fake" --seed "$work/seed.yaml" --ignore-stdin > "$work/fake.out" 2> "$work/fake.err" &
fake_pid=$!
for _ in $(seq 200); do
  if grep -q 'http_intake=' "$work/fake.out" 2>/dev/null; then break; fi
  sleep 0.05
done
frontend=$(grep -o 'frontend=[^ ]*' "$work/fake.out" | head -1 | cut -d= -f2-)
intake=$(grep -o 'http_intake=[^ ]*' "$work/fake.out" | head -1 | cut -d= -f2-)
[[ -n $frontend && -n $intake ]] || { echo "the fake platform did not start:" >&2; cat "$work/fake.err" >&2; exit 1; }

# vexlo with a clean environment, so that no configuration of the user's applies.
vexlo_env=(env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp")
mkdir -p "$work/home" "$work/tmp" "$work/out"

# measure <name> <command...>: runs the command, appends its wall time (s) and peak RSS (KiB)
# to $work/<name>.times.
measure() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/last.time" "$@" > "$work/last.out" 2> "$work/last.err" || {
    echo "$name failed:" >&2; tail -5 "$work/last.err" >&2; exit 1; }
  cat "$work/last.time" >> "$work/$name.times"
}
median() {  # median of column $2 of file $1
  sort -n -k"$2" "$1" | awk -v k="$2" '{ v[NR] = $k } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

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

for mb in "${sizes[@]}"; do
  h=${hash[$mb]}
  for _ in $(seq "$runs"); do
    rm -f "$work/out/$h"
    measure "vexlo$mb" "${vexlo_env[@]}" "$vexlo" --corumbel_frontend_address "$frontend" \
      --plaintext --auth_token "$token" objects download -t "$work/out" "$h"
    [[ $(sha256sum "$work/out/$h" | cut -d' ' -f1) = "$h" ]] || { echo "vexlo wrote other content" >&2; exit 1; }
    rm -f "$work/out/$h"
    measure "ref$mb" "$reference" "$frontend" "$token" "$h" "$work/out/$h"
  done
  rm -f "$work/out/$h"
done
for _ in $(seq "$runs"); do
  rm -rf "$work/out" && mkdir "$work/out"
  measure vexlomany "${vexlo_env[@]}" "$vexlo" --corumbel_frontend_address "$frontend" \
    --plaintext --auth_token "$token" objects download -p 8 -t "$work/out" -f "$work/many.txt"
  [[ $(ls "$work/out" | wc -l) = "$many" ]] || { echo "vexlo did not write every object" >&2; exit 1; }
  rm -rf "$work/out" && mkdir "$work/out"
  measure refmany sh -c "xargs -P 8 -I{} '$reference' '$frontend' '$token' {} '$work/out/{}' < '$work/many.txt'"
done
rm -rf "$work/out"

echo
echo "download benchmark on $(nproc) CPUs, fake platform on loopback, median of $runs ($(date -u +%Y-%m-%dT%H:%MZ))"
printf '%-28s %10s %12s %10s %12s %12s\n' case "vexlo s" "vexlo MiB" "ref s" "ref MiB" "vexlo/ref"
results=()
row() {  # row <what> <name> <goal>
  local vs vk rs rk
  vs=$(median "$work/vexlo$2.times" 1) vk=$(median "$work/vexlo$2.times" 2)
  rs=$(median "$work/ref$2.times" 1) rk=$(median "$work/ref$2.times" 2)
  printf '%-28s %10s %12s %10s %12s %12s\n' "$1" "$vs" "$(mib "$vk")" "$rs" "$(mib "$rk")" "$(ratio "$vs" "$rs")"
  results+=("$(printf 'result\t%s\t%s\t%s\t%s\t%s\t%s' "$1" "$vs" "$rs" "$(ratio "$vs" "$rs")" "$(mib "$vk")" "$3")")
}
for mb in "${sizes[@]}"; do
  row "download $(label "$mb")" "$mb" "≤ 1.2, RSS ≤ 64 MiB, flat"
done
row "download many ($many x 256 KiB, -p 8)" many "-"
echo "peak RSS of every vexlo run of one object (MiB):"
for mb in "${sizes[@]}"; do
  printf '  %8s:' "$(label "$mb")"; awk '{ printf " %.1f", $2 / 1024 }' "$work/vexlo$mb.times"; echo
done
echo
printf '%s\n' "${results[@]}"
