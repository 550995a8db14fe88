#!/usr/bin/env bash
# Builds and runs the project on Debian 12. Installs what is missing first (Debian
# packages only; run as root, or with sudo available).
#
#   ./dev.sh run         build, then run the trader demo and the market-data demo
#   ./dev.sh run trader  build, then run the trader demo (libqorvtraderapi.so)
#   ./dev.sh run md      build, then run the market-data demo (libqorvmduserapi.so)
#   ./dev.sh test        build, then run the whole test suite
#   ./dev.sh asan        the test suite built with AddressSanitizer and UBSan
#   ./dev.sh tsan        the test suite built with ThreadSanitizer
#   ./dev.sh fuzz        build the fuzz targets with clang and run each briefly
#   ./dev.sh bench       build in release mode, run the benchmarks, print the summary table
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(cmake ninja-build g++ make python3 libssl-dev openssl libgtest-dev libgmock-dev
  libbenchmark-dev clang libclang-rt-dev iproute2 util-linux)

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

jobs() { nproc 2>/dev/null || echo 2; }

build() { # build <dir> [cmake options...]
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$(jobs)"
}

run_tests() { # run_tests <dir>
  ctest --test-dir "$1" --output-on-failure -j "$(jobs)" --timeout 300
}

cmd=${1:-}
case "$cmd" in
  run)
    install_missing
    build build -DCMAKE_BUILD_TYPE=Release
    case "${2:-}" in
      trader) ./build/examples/trader_demo ;;
      md) ./build/examples/md_demo ;;
      "")
        ./build/examples/trader_demo
        echo
        ./build/examples/md_demo
        ;;
      *)
        sed -n '2,12p' "$0"
        exit 2
        ;;
    esac
    ;;
  test)
    install_missing
    build build -DCMAKE_BUILD_TYPE=Release
    run_tests build
    ;;
  asan)
    install_missing
    build build-asan -DQORV_SANITIZE=ON -DQORV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      run_tests build-asan
    ;;
  tsan)
    install_missing
    build build-tsan -DQORV_TSAN=ON -DQORV_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_tests build-tsan
    ;;
  fuzz)
    install_missing
    build build-fuzz -DQORV_BUILD_FUZZ=ON -DQORV_BUILD_TESTS=OFF -DQORV_BUILD_BENCH=OFF \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
    for f in build-fuzz/fuzz/fuzz_*; do
      [ -x "$f" ] || continue
      echo "== $f"
      # New inputs go to a scratch folder; the checked-in seeds are only read.
      scratch=$(mktemp -d)
      if ! "$f" -max_total_time="${FUZZ_SECONDS:-20}" -print_final_stats=0 "$scratch" \
          "fuzz/corpus/$(basename "$f")" >"$scratch.log" 2>&1; then
        tail -40 "$scratch.log"
        rm -rf "$scratch" "$scratch.log"
        exit 1
      fi
      tail -2 "$scratch.log"
      rm -rf "$scratch" "$scratch.log"
    done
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
    sed -n '2,12p' "$0"
    exit 2
    ;;
esac
