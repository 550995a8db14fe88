#!/usr/bin/env bash
# Builds and runs the project on Debian 12. Installs what is missing first (Debian
# packages only; run as root, or with sudo available).
#
#   ./dev.sh run         build the libraries, the test front and the demos (no test or
#                        benchmark program), then run the trader demo and the market-data demo
#   ./dev.sh run trader  the same for the trader demo alone (libqorvtraderapi.so)
#   ./dev.sh run md      the same for the market-data demo alone (libqorvmduserapi.so)
#   ./dev.sh test        build everything, then run the whole test suite
#   ./dev.sh asan        the test suite built with AddressSanitizer and UBSan
#   ./dev.sh tsan        the test suite built with ThreadSanitizer
#   ./dev.sh fuzz        build the fuzz targets with clang and run each briefly
#   ./dev.sh bench       build in release mode, run the benchmarks, print the summary table
#   ./dev.sh install-check  install into a scratch prefix, build the demos against it
#                        (CMake and pkg-config) and run one against the installed test front
#   ./dev.sh build-only asan|tsan|fuzz  only the build of that run (CI makes it while
#                        the previous run's tests go on)
#
# JOBS=N (default: the number of processors) runs N compilers at once, 2N tests at once
# and N fuzz targets at once.
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ make python3 libssl-dev openssl libgtest-dev libgmock-dev
  libbenchmark-dev clang libclang-rt-dev iproute2 util-linux pkg-config)

install_missing() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

usage() { awk 'NR > 1 && /^#/ { print; next } NR > 1 { exit }' "$0"; }

# How many processors the builds and the test runner use: JOBS, or all of them.
jobs() {
  if [ -z "${JOBS:-}" ]; then
    nproc 2>/dev/null || echo 2
  elif [[ "$JOBS" =~ ^[1-9][0-9]*$ ]]; then
    echo "$JOBS"
  else
    echo "dev.sh: JOBS must be a positive number, not '$JOBS'" >&2
    exit 2
  fi
}

configure() { # configure <dir> [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

build() { # build <dir> [cmake options...]: every target of the configuration
  configure "$@"
  cmake --build "$1" -j "$(jobs)"
}

# Two tests per processor: most of them wait on sockets and timers much of the time.
run_tests() { # run_tests <dir>
  ctest --test-dir "$1" --output-on-failure -j "$(( $(jobs) * 2 ))" --timeout 300
}

# The installed layout as an application meets it: `cmake --install` of the release build
# into a scratch prefix; the demos built out of tree against it, once through
# find_package(qorv) (examples/installed) and once through pkg-config; md_demo run
# against the installed bin/testfront, once starting it itself (found on the PATH) and
# once given the address of a front this script starts.
install_check() {
  local prefix work status=0
  prefix=$(mktemp -d /tmp/qorv_prefix_XXXXXX)
  work=$(mktemp -d /tmp/qorv_outside_XXXXXX)
  # shellcheck disable=SC2064
  trap "rm -rf '$prefix' '$work'" EXIT
  cmake --install build --prefix "$prefix" >/dev/null
  echo "installed into $prefix:"
  (cd "$prefix" && find . -type f -o -type l | sort | sed 's/^/  /')

  cmake -S examples/installed -B "$work/cmake" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/cmake" -j "$(jobs)"
  PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --exists qorvtraderapi qorvmduserapi
  local demo
  for demo in md trader; do
    [ -f "examples/${demo}_demo.cpp" ] || continue
    local library=qorvtraderapi
    [ "$demo" = md ] && library=qorvmduserapi
    # shellcheck disable=SC2046
    g++ -std=c++17 -O1 -o "$work/${demo}_demo_pc" "examples/${demo}_demo.cpp" -pthread \
      $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs "$library") \
      -Wl,-rpath,"$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --variable=libdir "$library")"
    echo "built ${demo}_demo with pkg-config ($library)"
  done

  echo "== md_demo (find_package), starting the installed test front itself"
  PATH="$prefix/bin:$PATH" "$work/cmake/md_demo" >"$work/md_cmake.out" 2>&1 || status=$?
  tail -3 "$work/md_cmake.out"
  [ $status -eq 0 ] || { cat "$work/md_cmake.out"; return 1; }

  echo "== trader_demo (find_package), starting the installed test front itself"
  PATH="$prefix/bin:$PATH" "$work/cmake/trader_demo" >"$work/trader_cmake.out" 2>&1 || status=$?
  tail -2 "$work/trader_cmake.out"
  [ $status -eq 0 ] || { cat "$work/trader_cmake.out"; return 1; }

  echo "== md_demo (pkg-config) against the installed test front started here"
  "$prefix/bin/testfront" --listen tcp://127.0.0.1:0 --md IF2606,IC2606 --md-interval 100 \
    >"$work/front.out" 2>&1 &
  local front=$! port="" i
  for i in $(seq 1 500); do
    port=$(sed -n 's/^port \([0-9]*\)$/\1/p' "$work/front.out")
    [ -n "$port" ] && break
    sleep 0.02
  done
  if [ -z "$port" ]; then
    kill "$front" 2>/dev/null || true
    cat "$work/front.out"
    return 1
  fi
  "$work/md_demo_pc" "tcp://127.0.0.1:$port" 100 >"$work/md_pc.out" 2>&1 || status=$?
  kill -TERM "$front"
  wait "$front" || status=$?
  tail -3 "$work/md_pc.out"
  tail -1 "$work/front.out"
  [ $status -eq 0 ] || { cat "$work/md_pc.out" "$work/front.out"; return 1; }
}

# The builds of the sanitizer and fuzz runs, apart from their runs, so that CI can make
# one while it runs another's tests.
build_asan() {
  build build-asan -DQORV_SANITIZE=ON -DQORV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
}
build_tsan() {
  build build-tsan -DQORV_TSAN=ON -DQORV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
}
build_fuzz() {
  build build-fuzz -DQORV_BUILD_FUZZ=ON -DQORV_BUILD_TESTS=OFF -DQORV_BUILD_BENCH=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
}

jobs >/dev/null # a JOBS that is no number stops here
cmd=${1:-}
case "$cmd" in
  run)
    # Only what runs: a demo, its library and the test front it starts.
    case "${2:-}" in
      trader) demos=(trader_demo) ;;
      md) demos=(md_demo) ;;
      "") demos=(trader_demo md_demo) ;;
      *)
        usage
        exit 2
        ;;
    esac
    install_missing
    configure build -DCMAKE_BUILD_TYPE=Release
    cmake --build build -j "$(jobs)" --target "${demos[@]}"
    for demo in "${demos[@]}"; do
      [ "$demo" = "${demos[0]}" ] || echo
      "./build/examples/$demo"
    done
    ;;
  test)
    install_missing
    build build -DCMAKE_BUILD_TYPE=Release
    run_tests build
    ;;
  build-only)
    install_missing
    case "${2:-}" in
      asan) build_asan ;;
      tsan) build_tsan ;;
      fuzz) build_fuzz ;;
      *)
        usage
        exit 2
        ;;
    esac
    ;;
  asan)
    install_missing
    build_asan
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_tests build-asan
    ;;
  tsan)
    install_missing
    build_tsan
    # Death tests (a fork of a threaded process) and tests that re-run themselves in a
    # network namespace are left out by name.
    GTEST_FILTER='-*DeathTest*:*InPrivateNetwork*' \
      TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan
    ;;
  install-check)
    install_missing
    build build -DCMAKE_BUILD_TYPE=Release
    install_check
    ;;
  fuzz)
    install_missing
    build_fuzz
    # Every target for FUZZ_SECONDS, as many at once as there are processors.
    fuzz_one() {
      local f=$1 scratch
      # New inputs go to a scratch folder; the checked-in seeds are only read.
      scratch=$(mktemp -d)
      if ! "$f" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=0 "$scratch" \
          "fuzz/corpus/$(basename "$f")" >"$scratch.log" 2>&1; then
        echo "== $f failed:"
        tail -40 "$scratch.log"
        rm -rf "$scratch" "$scratch.log"
        return 1
      fi
      echo "== $f: $(grep -E '^Done [0-9]+ runs' "$scratch.log" | tail -1)"
      rm -rf "$scratch" "$scratch.log"
    }
    running=() failed=0
    for f in build-fuzz/fuzz/fuzz_*; do
      [ -x "$f" ] || continue
      fuzz_one "$f" &
      running+=($!)
      if [ ${#running[@]} -ge "$(jobs)" ]; then
        wait "${running[0]}" || failed=1
        running=("${running[@]:1}")
      fi
    done
    for pid in "${running[@]}"; do
      wait "$pid" || failed=1
    done
    exit $failed
    ;;
  bench)
    install_missing
    build build-release -DCMAKE_BUILD_TYPE=Release -DQORV_BUILD_TESTS=OFF
    # Each program's results also go to a JSON file; the summary table reads them.
    results=build-release/bench-results
    rm -rf "$results" && mkdir -p "$results"
    for b in build-release/bench/bench_*; do
      [ -x "$b" ] && "$b" --benchmark_out="$results/$(basename "$b").json" --benchmark_out_format=json
    done
    python3 tools/bench_table.py "$results"/*.json
    ;;
  *)
    usage
    exit 2
    ;;
esac
