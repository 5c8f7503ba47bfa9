#!/usr/bin/env bash
# Upload benchmark: `vexlo objects upload` against the standalone fake platform on loopback,
# next to a reference that does the same two-step protocol with the curl tool.
#
#   bench/upload/run.sh [build dir]      (default: build)
#
# (a) 2,000 files of 64 KiB, vexlo with -p 8, the reference with xargs -P 8;
# (b) one file of 1 GiB, and the limit of one SHA-256 pass plus one loopback transfer.
# Prints wall time and peak RSS of each run and the ratios. Every run gets a fresh fake
# platform, so no file is ever "already there". Not a test: nothing here passes or fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build}
[[ $build = /* ]] || build=$root/$build
vexlo=$build/cli/cmd/vexlo/vexlo
fake=$build/tests/fake_platform/vexlo-fake-platform
for f in "$vexlo" "$fake"; do
  [[ -x $f ]] || { echo "missing $f (build the vexlo and vexlo-fake-platform targets)" >&2; exit 1; }
done
for tool in curl jq sha256sum openssl xargs /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-bench-upload.XXXXXX")
fake_pid=
cleanup() {
  if [[ -n $fake_pid ]]; then kill "$fake_pid" 2>/dev/null || true; wait "$fake_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

asset=up-bench
cat > "$work/seed.yaml" <<EOF
environments: [{id: {id: env-bench}, name: bench}]
assets: [{identifier: {id: asset-bench}, token: {id: $asset}, name: bench,
          environmentId: {id: env-bench}}]
EOF

start_fake() {
  "$fake" --seed "$work/seed.yaml" --ignore-stdin > "$work/fake.out" 2> "$work/fake.err" &
  fake_pid=$!
  for _ in $(seq 200); do
    if grep -q 'http_intake=' "$work/fake.out" 2>/dev/null; then break; fi
    sleep 0.05
  done
  intake=$(grep -o 'http_intake=[^ ]*' "$work/fake.out" | head -1 | cut -d= -f2-)
  [[ -n $intake ]] || { echo "the fake platform did not start:" >&2; cat "$work/fake.err" >&2; exit 1; }
}
stop_fake() {
  kill "$fake_pid" 2>/dev/null || true
  wait "$fake_pid" 2>/dev/null || true
  fake_pid=
}

# measure <name> <command...>: runs the command, keeps its wall time (s) and peak RSS (KiB) in
# $work/<name>.time, its output in $work/<name>.out and .err.
measure() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/$name.time" "$@" > "$work/$name.out" 2> "$work/$name.err" || {
    echo "$name failed:" >&2; tail -5 "$work/$name.err" >&2; exit 1; }
}
wall() { cut -d' ' -f1 "$work/$1.time"; }
rss_mib() { awk '{ printf "%.1f", $2 / 1024 }' "$work/$1.time"; }
count_lines() { grep -c "$2" "$work/$1.out" || true; }

# vexlo with a clean environment, so that no configuration of the user's applies.
vexlo_env=(env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp")
mkdir -p "$work/home" "$work/tmp"

echo "preparing data in $work ..." >&2
mkdir -p "$work/small"
head -c $((2000 * 65536)) /dev/urandom | (cd "$work/small" && split -b 65536 -a 4 -d - f)
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/big.bin"
cd "$work"

# (a) many small files.
start_fake
measure a_vexlo "${vexlo_env[@]}" "$vexlo" --intake_server_address "$intake" \
  objects upload --asset "$asset" -p 8 small
stop_fake
start_fake
measure a_ref sh -c "find small -type f | sort | xargs -P 8 -n 1 '$here/reference_one.sh' '$intake' '$asset'"
stop_fake
a_vexlo_files=$(count_lines a_vexlo '^Uploaded file')
a_ref_files=$(count_lines a_ref '^uploaded ')

# (b) one large file; page cache warm for every run.
cat big.bin > /dev/null
start_fake
measure b_vexlo "${vexlo_env[@]}" "$vexlo" --intake_server_address "$intake" \
  objects upload --asset "$asset" --max_size -1 big.bin
stop_fake
start_fake
measure b_ref "$here/reference_one.sh" "$intake" "$asset" big.bin
stop_fake
measure b_sha openssl dgst -sha256 big.bin
start_fake
UPLOAD_TIME_FILE=$work/b_transfer.s measure b_transfer_run "$here/reference_one.sh" "$intake" "$asset" big.bin
stop_fake
b_transfer=$(cat b_transfer.s)
b_limit=$(awk -v a="$(wall b_sha)" -v b="$b_transfer" 'BEGIN { printf "%.2f", a + b }')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo
echo "upload benchmark on $(nproc) CPUs, fake platform on loopback ($(date -u +%Y-%m-%dT%H:%MZ))"
printf '%-34s %10s %12s %10s %12s %12s\n' case "vexlo s" "vexlo MiB" "ref s" "ref MiB" "ref/vexlo"
printf '%-34s %10s %12s %10s %12s %12s\n' "(a) 2000 x 64 KiB, -p 8 / -P 8" \
  "$(wall a_vexlo)" "$(rss_mib a_vexlo)" "$(wall a_ref)" "$(rss_mib a_ref)" \
  "$(ratio "$(wall a_ref)" "$(wall a_vexlo)")"
printf '%-34s %10s %12s %10s %12s %12s\n' "(b) 1 GiB" \
  "$(wall b_vexlo)" "$(rss_mib b_vexlo)" "$(wall b_ref)" "$(rss_mib b_ref)" \
  "$(ratio "$(wall b_ref)" "$(wall b_vexlo)")"
echo
echo "(a) files uploaded: vexlo $a_vexlo_files, reference $a_ref_files"
echo "(b) limit: SHA-256 pass $(wall b_sha) s + loopback transfer $b_transfer s = $b_limit s;" \
  "vexlo/limit $(ratio "$(wall b_vexlo)" "$b_limit")"
echo "    (ref MiB is the largest single process of the reference's tree)"
