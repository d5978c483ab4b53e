#!/usr/bin/env bash
# Rewrites the golden files in tests/golden/ from the current build, for a
# change of output that is intended. Review the diff before committing it.
#   scripts/regen-golden.sh [build-dir]     (default: build/debug)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/debug}
if [[ ! -d $build ]]; then
  (cd "$root" && cmake --preset debug >/dev/null)
  build=$root/build/debug
fi
cmake --build "$build" --target e2e_tests
HUM_REGENERATE_GOLDEN=1 "$build/tests/e2e_tests" --gtest_filter='Seeded/Golden.*'
"$build/tests/e2e_tests" --gtest_filter='Seeded/Golden.*'
git -C "$root" status --short -- tests/golden
