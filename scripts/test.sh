#!/usr/bin/env bash
# Runs every test: C++ (CTest), the page's unit tests (Vitest) and the end-to-end tests of the real
# window (under Xvfb and a private D-Bus session). Ends with one "N passed, N failed" line.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
out="$root/test-output"
rm -rf "$out" && mkdir -p "$out"
jobs="$(nproc)"
status=0

step() { printf '\n== %s\n' "$*"; }

if [ "${QUORVEL_SKIP_SETUP:-0}" != 1 ]; then
  step "Installing what the project needs"
  bash scripts/setup.sh || { echo "setup failed"; echo "0 passed, 1 failed"; exit 1; }
fi

step "Building"
if ! { cmake --preset test && cmake --build --preset test -j "$jobs"; }; then
  echo "build failed"
  echo "0 passed, 1 failed"
  exit 1
fi

step "C++ tests"
ctest --preset test -j "$jobs" --output-junit "$out/ctest.xml" || status=1

step "Page unit tests"
(cd ui && npx vitest run --reporter=default --reporter=junit --outputFile.junit="$out/vitest.xml") || status=1

step "Page type check"
# One test case in the summary: the page's types and its components' warnings.
if (cd ui && npm run --silent check); then
  printf '<testsuite name="typecheck"><testcase name="svelte-check"/></testsuite>\n' >"$out/typecheck.xml"
else
  printf '<testsuite name="typecheck"><testcase name="svelte-check"><failure/></testcase></testsuite>\n' >"$out/typecheck.xml"
  status=1
fi

step "End-to-end tests in the real window"
QUORVEL_BIN="$root/build/test/src/quorvel" QUORVEL_TEST_OUTPUT="$out" \
  timeout --kill-after=30 2400 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  node --test --test-concurrency=1 --test-timeout=300000 \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=junit --test-reporter-destination="$out/e2e.xml" \
    tests/e2e/ || status=1

step "Summary"
node scripts/summarize.mjs "$out/ctest.xml" "$out/vitest.xml" "$out/typecheck.xml" "$out/e2e.xml" || status=1
exit $status
