#!/usr/bin/env bash
# Upload benchmark: `vexlo objects upload` against the standalone fake platform on loopback,
# next to references.
#
#   bench/upload/run.sh [build dir]      (default: build; BENCH_RUNS=n runs per case, 3)
#
# (a) 2,000 files of 64 KiB, vexlo with -p 8, against a reference that does the same two-step
#     protocol with the curl tool under xargs -P 8 (reference_one.sh);
# (b) one file of 1 GiB against: the limit of one SHA-256 pass plus one loopback transfer of
#     it to the fake; the curl reference; and vexlo itself against a fake whose signed URL
#     drains the body and keeps nothing (--discard-uploads), which shows what the fake costs.
# Every run gets a fresh fake platform, so no file is ever "already there". Prints median wall
# times, the largest peak RSS and the ratios, then one tab-separated result line per case for
# bench/run (see bench/lib.sh), with the goal last. Not a test: nothing here passes or fails.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
source "$root/bench/lib.sh"
bench_setup 3 "$@"
bench_need "$vexlo" "$fake" curl jq sha256sum openssl xargs /usr/bin/time
bench_init upload

bench_seed

echo "preparing data in $work ..." >&2
mkdir -p "$work/small"
head -c $((2000 * 65536)) /dev/urandom | (cd "$work/small" && split -b 65536 -a 4 -d - f)
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$work/big.bin"
cd "$work"

# Each case runs against a fake platform of its own; `$intake` is its address.
vexlo_upload() {
  bench_run "$1" "${vexlo_env[@]}" "$vexlo" --intake_server_address "$intake" \
    objects upload --asset "$asset" "${@:2}"
}
run_case() {
  local flags=()
  while [[ $1 != -- ]]; do flags+=("$1"); shift; done
  shift
  bench_start_fake --seed "$work/seed.yaml" "${flags[@]}"
  "$@"
  bench_stop_fake
}
a_ref() { bench_run a_ref sh -c "find small -type f | sort | xargs -P 8 -n 1 '$here/reference_one.sh' '$intake' '$asset'"; }
b_ref() { bench_run b_ref "$here/reference_one.sh" "$intake" "$asset" big.bin; }
b_transfer() {
  UPLOAD_TIME_FILE=$work/b_transfer.s bench_run b_transfer_run "$here/reference_one.sh" "$intake" "$asset" big.bin
  cat "$work/b_transfer.s" >> "$work/b_transfers"
}

for ((i = 0; i < runs; i++)); do
  echo "run $((i + 1)) of $runs ..." >&2
  run_case -- vexlo_upload a_vexlo -p 8 small
  run_case -- a_ref
  cat big.bin > /dev/null  # page cache warm for every 1 GiB run
  run_case -- vexlo_upload b_vexlo --max_size -1 big.bin
  run_case --discard-uploads -- vexlo_upload b_vexlo_discard --max_size -1 big.bin
  run_case -- b_ref
  bench_run b_sha openssl dgst -sha256 big.bin
  run_case -- b_transfer
done
# What fresh memory costs here: storing 1 GiB makes the fake touch 1 GiB it never had, which a
# receiver that discards does not; dd reads 1 GiB into a new buffer of its own.
bench_time fresh_memory 1 dd if=/dev/zero of=/dev/null bs=1G count=1

# The limit of each run: its SHA-256 pass plus its transfer; the median of those.
paste -d' ' <(cut -d' ' -f1 b_sha.runs) b_transfers | awk '{ printf "%.3f 0\n", $1 + $2 }' > b_limit.runs

a_vexlo_files=$(grep -c '^Uploaded file' a_vexlo.out || true)
a_ref_files=$(grep -c '^uploaded ' a_ref.out || true)

echo
echo "upload benchmark on $(nproc) CPUs, fake platform on loopback, median of $runs ($(date -u +%Y-%m-%dT%H:%MZ))"
printf '%-44s %9s %9s %9s %10s\n' case "vexlo s" "ref s" vexlo/ref "vexlo MiB"
line() { printf '%-44s %9s %9s %9s %10s\n' "$1" "$(bench_wall "$2")" "$3" "$(bench_ratio "$(bench_wall "$2")" "$3")" "$(bench_rss "$2")"; }
line "(a) 2000 x 64 KiB -p 8, ref: curl -P 8" a_vexlo "$(bench_wall a_ref)"
line "(b) 1 GiB, ref: SHA-256 pass + transfer" b_vexlo "$(bench_wall b_limit)"
line "(b) 1 GiB, ref: curl script" b_vexlo "$(bench_wall b_ref)"
line "(b) 1 GiB, ref: vexlo to a discarding fake" b_vexlo "$(bench_wall b_vexlo_discard)"
echo
echo "(a) files uploaded in the last run: vexlo $a_vexlo_files, reference $a_ref_files"
echo "(b) first touch of 1 GiB of fresh memory (dd into a new buffer): $(bench_wall fresh_memory) s"
echo "(b) limit: SHA-256 pass $(bench_wall b_sha) s + transfer to the fake $(sort -g b_transfers | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }') s (medians)"
echo
bench_result "upload 2000 x 64 KiB, ref: curl script" a_vexlo a_ref "≤ 0.33 (3× throughput)"
bench_result "upload 1 GiB, ref: SHA-256 + transfer" b_vexlo b_limit "≤ 1.2, RSS < 64 MiB"
bench_result "upload 1 GiB, ref: curl script" b_vexlo b_ref "< 1"
bench_result "upload 1 GiB, ref: discarding fake" b_vexlo b_vexlo_discard "≤ 1.3"
printf 'note\tfirst touch of 1 GiB of fresh memory on this machine (dd): %s s\n' "$(bench_wall fresh_memory)"
