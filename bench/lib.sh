# Shared pieces of the benchmark scripts (sourced, not run): the standalone fake platform,
# timed runs with wall time and peak RSS, medians, and the result lines that bench/run reads.
#
#   source "$root/bench/lib.sh"
#   bench_setup 5 "$@"                       # $build, $runs, $vexlo, $fake
#   bench_need "$vexlo" "$fake" sha256sum    # stops unless each is there
#   bench_init download                      # $work: a fresh directory, removed at exit
#   bench_start_fake --seed "$work/seed.yaml"   # sets $frontend, $intake
#   bench_time vexlo_big 3 "${vexlo_env[@]}" "$vexlo" ...   # 3 runs
#   bench_result "download 1 GiB" vexlo_big ref_big "≤ 1.2"  # one line for bench/run
#
# A result line is tab-separated, the goal last when there is one:
#   result <TAB> what <TAB> vexlo s <TAB> reference s <TAB> vexlo/reference <TAB> vexlo MiB
#     [<TAB> goal]

# bench_setup <default runs> [build dir]: the build directory ($build: the argument, relative
# to the checkout, else its build/), the runs per case ($runs: BENCH_RUNS, else the default)
# and the programs every benchmark runs ($vexlo, $fake). Needs $root, the checkout.
bench_setup() {
  build=${2:-$root/build}
  [[ $build = /* ]] || build=$root/$build
  runs=${BENCH_RUNS:-$1}
  vexlo=$build/cli/cmd/vexlo/vexlo
  fake=$build/tests/fake_platform/vexlo-fake-platform
}

# bench_need <program...>: stops unless each is there: a path to an executable, or a tool on
# the PATH.
bench_need() {
  local p
  for p in "$@"; do
    if [[ $p = */* ]]; then
      [[ -x $p ]] || { echo "missing $p (build it first)" >&2; exit 1; }
    else
      command -v "$p" > /dev/null || { echo "missing $p" >&2; exit 1; }
    fi
  done
}

bench_init() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/vexlo-bench-$1.XXXXXX")
  fake_pid=
  trap bench_cleanup EXIT
  mkdir -p "$work/home" "$work/tmp"
  # vexlo with a clean environment, so that no configuration of the user's applies.
  vexlo_env=(env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp")
}

bench_cleanup() {
  bench_stop_fake
  rm -rf "$work"
}

# bench_seed: writes $work/seed.yaml, a platform of one user (auth token $token) and one asset
# (upload token $asset) in the environment env-bench, for bench_start_fake --seed.
bench_seed() {
  token=tok-bench
  asset=up-bench
  cat > "$work/seed.yaml" <<SEED
users: [{token: $token, id: {id: user-bench}, organizationId: {id: org-bench}}]
environments: [{id: {id: env-bench}, name: bench}]
assets: [{identifier: {id: asset-bench}, token: {id: $asset}, name: bench,
          environmentId: {id: env-bench}}]
SEED
}

# bench_start_fake [fake flags...]: starts the standalone fake platform in the background
# and reads its addresses into $frontend and $intake.
bench_start_fake() {
  "$fake" --ignore-stdin "$@" > "$work/fake.out" 2> "$work/fake.err" &
  fake_pid=$!
  local _
  for _ in $(seq 600); do
    if grep -q 'http_intake=' "$work/fake.out" 2>/dev/null; then break; fi
    if ! kill -0 "$fake_pid" 2>/dev/null; then break; fi
    sleep 0.05
  done
  frontend=$(grep -o 'frontend=[^ ]*' "$work/fake.out" | head -1 | cut -d= -f2-)
  intake=$(grep -o 'http_intake=[^ ]*' "$work/fake.out" | head -1 | cut -d= -f2-)
  [[ -n $intake ]] || { echo "the fake platform did not start:" >&2; cat "$work/fake.err" >&2; exit 1; }
}

bench_stop_fake() {
  if [[ -n ${fake_pid:-} ]]; then
    kill "$fake_pid" 2>/dev/null || true
    wait "$fake_pid" 2>/dev/null || true
  fi
  fake_pid=
}

# bench_run <name> <command...>: one timed run; appends "wall_s rss_kib" to $work/<name>.runs
# and keeps the command's output in $work/<name>.out and .err.
bench_run() {
  local name=$1
  shift
  /usr/bin/time -f '%e %M' -o "$work/$name.time" "$@" > "$work/$name.out" 2> "$work/$name.err" || {
    echo "$name failed:" >&2; tail -5 "$work/$name.err" >&2; exit 1; }
  cat "$work/$name.time" >> "$work/$name.runs"
}

# bench_time <name> <runs> <command...>: `runs` timed runs of the command.
bench_time() {
  local name=$1 runs=$2 i
  shift 2
  for ((i = 0; i < runs; i++)); do bench_run "$name" "$@"; done
}

# The median wall time (s) and the largest peak RSS (MiB) of a name's runs.
bench_wall() { cut -d' ' -f1 "$work/$1.runs" | sort -g | awk '{ v[NR] = $1 } END {
  if (NR % 2) printf "%.3f", v[(NR + 1) / 2]; else printf "%.3f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
bench_rss() { cut -d' ' -f2 "$work/$1.runs" | sort -g | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'; }
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# bench_result <what> <vexlo name> <reference name or seconds> [goal]: prints the result line.
bench_result() {
  local what=$1 v r
  v=$(bench_wall "$2")
  if [[ -f $work/$3.runs ]]; then r=$(bench_wall "$3"); else r=$3; fi
  printf 'result\t%s\t%s\t%s\t%s\t%s' "$what" "$v" "$r" "$(bench_ratio "$v" "$r")" "$(bench_rss "$2")"
  if [[ -n ${4:-} ]]; then printf '\t%s' "$4"; fi
  echo
}
