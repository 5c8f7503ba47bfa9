#!/usr/bin/env bash
# Table benchmark: `vexlo query assets` printing 100,000 rows as a table and as JSON, from the
# standalone fake platform on loopback, next to a reference that makes the same one call and
# drops the answer (fetch.cpp): what vexlo adds over the fetch is its own work.
#
#   bench/table/run.sh [build dir]      (default: build; BENCH_RUNS=n runs per case, 5)
#
# Prints median wall times, the largest peak RSS and the ratios, then one tab-separated result
# line per case for bench/run (see bench/lib.sh). Not a test: nothing here passes or fails.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/bench/lib.sh"
bench_setup 5 "$@"
rows=100000
reference=$build/bench/table/vexlo-bench-fetch-reference
bench_need "$vexlo" "$fake" "$reference"
bench_init table

token=tok-bench
{
  echo "users: [{token: $token, id: {id: user-bench}, organizationId: {id: org-bench}}]"
  echo "environments: [{id: {id: env-bench}, name: bench}]"
  echo "assets:"
  awk -v n=$rows 'BEGIN { for (i = 0; i < n; i++)
    printf "  - {identifier: {id: asset-%06d}, name: \"host-%d.example.com\", environmentId: {id: env-bench}, createTime: \"2024-%02d-%02dT%02d:%02d:%02dZ\"}\n",
      i, i, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60 }'
} > "$work/seed.yaml"

echo "starting the fake platform with $rows assets ..." >&2
bench_start_fake --seed "$work/seed.yaml" --page-size $rows
query=("${vexlo_env[@]}" "$vexlo" --corumbel_frontend_address "$frontend" --plaintext
       --auth_token "$token" --environment_id env-bench query assets)

for ((i = 0; i < runs; i++)); do
  bench_run fetch "$reference" "$frontend" "$token" env-bench
  bench_run table "${query[@]}"
  bench_run json "${query[@]}" --json
done
got=$(cat "$work/fetch.out")
[[ $got == "$rows" ]] || { echo "the reference received $got assets, not $rows" >&2; exit 1; }
table_rows=$(($(wc -l < "$work/table.out") - 2))
[[ $table_rows == "$rows" ]] || { echo "the table shows $table_rows rows, not $rows" >&2; exit 1; }

echo
echo "table benchmark on $(nproc) CPUs, $rows rows, median of $runs ($(date -u +%Y-%m-%dT%H:%MZ))"
printf '%-34s %9s %9s %9s %10s %9s\n' case "vexlo s" "fetch s" vexlo/fetch "vexlo MiB" "+s"
for c in table json; do
  v=$(bench_wall $c) f=$(bench_wall fetch)
  printf '%-34s %9s %9s %9s %10s %9s\n' "query assets, $c" "$v" "$f" "$(bench_ratio "$v" "$f")" \
    "$(bench_rss $c)" "$(awk -v a="$v" -v b="$f" 'BEGIN { printf "%+.2f", a - b }')"
done
echo
bench_result "query assets, 100,000-row table" table fetch
bench_result "query assets, 100,000 rows as JSON" json fetch
