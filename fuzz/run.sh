#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and sanitizers in build-fuzz/ and runs each for a
# bounded time on a working copy of its seed corpus (fuzz/corpus/<target>).
#   fuzz/run.sh SECONDS [TARGET...]     targets: dispatch file_paths (default: both)
# Fails when a target finds a crash; the input is left in build-fuzz/ as crash-*.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(dispatch file_paths)

cxx=$(command -v clang++-16 || true)
if [ -z "$cxx" ]; then
  echo "fuzz: clang++-16 is missing (apt-get install --no-install-recommends clang-16 libclang-rt-16-dev)" >&2
  exit 1
fi
build=build-fuzz
mkdir -p "$build"
# The product build's libssh2 (built from Debian's source package) serves here too.
libssh2=()
[ ! -f build/libssh2/pin ] || libssh2=(-DORVO_LIBSSH2_DIR="$PWD/build/libssh2")
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug "${libssh2[@]}" \
  > "$build/build.log" 2>&1 ||
  { cat "$build/build.log" >&2; exit 1; }
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}" >> "$build/build.log" 2>&1 || { tail -40 "$build/build.log" >&2; exit 1; }

status=0
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  cp -n fuzz/corpus/"$target"/* "$work"/ 2>/dev/null || true
  log="$build/$target.log"
  echo "== fuzz $target for ${seconds}s"
  if (cd "$build" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "./fuzz_$target" -max_total_time="$seconds" -max_len=4096 -timeout=30 -rss_limit_mb=2048 \
      -dict=../fuzz/json.dict "corpus/$target") > "$log" 2>&1; then
    grep -E '^Done [0-9]+ runs' "$log" || tail -3 "$log"
  else
    tail -40 "$log"
    echo "fuzz $target: FAILED (input saved in $build/, log $log)"
    status=1
  fi
done
exit $status
