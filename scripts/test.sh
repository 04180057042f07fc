#!/usr/bin/env bash
# Runs every test: C++ (CTest), the page's unit tests (Vitest) and the end-to-end tests of the real
# window (under Xvfb and a private D-Bus session). Ends with one "N passed, N failed" line.
# The tests run in a network of their own, so no program on this machine's loopback ports (another
# Quorvel with its bridge on, another test run) meets them; the servers' files live in /tmp.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
out="$root/test-output"
jobs="$(nproc)"
status=0

step() { printf '\n== %s\n' "$*"; }

# What this machine cannot give the tests, said once before anything runs.
if [ "$(id -u)" != 0 ]; then
  echo "scripts/test.sh runs as root: it installs packages, and the test servers run as system users"
  echo "it makes (www-data, qvsftp, qvftps, qv) in mounts and networks of their own."
  echo "0 passed, 1 failed"
  exit 1
fi
private_network=1
if ! unshare -n true 2>/dev/null; then
  private_network=0
  echo "NOTE: no private network here (unshare -n is refused): the tests take fixed ports on this"
  echo "      machine's own 127.0.0.1, and fail where another program holds one (such as 8787, where"
  echo "      the photos bridge of a running Quorvel listens)."
fi
if ! unshare -m true 2>/dev/null; then
  echo "NOTE: no private mounts here (unshare -m is refused): the filing tests on small and FAT file"
  echo "      systems are skipped."
fi
if [ ! -e /dev/fuse ]; then
  echo "NOTE: no /dev/fuse here: the tests of FAT file systems and of SMB shares shown as folders are"
  echo "      skipped."
fi

# Runs a command in a network of its own with only the loopback interface, where the machine allows.
isolated() {
  if [ $private_network = 1 ]; then
    unshare -n bash -c 'ip link set lo up && exec "$@"' isolated "$@"
  else
    "$@"
  fi
}

rm -rf "$out" && mkdir -p "$out"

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
isolated ctest --preset test -j "$jobs" --output-junit "$out/ctest.xml" || status=1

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
  isolated timeout --kill-after=30 2400 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  node --test --test-concurrency=1 --test-timeout=300000 \
    --test-reporter=spec --test-reporter-destination=stdout \
    --test-reporter=junit --test-reporter-destination="$out/e2e.xml" \
    tests/e2e/ || status=1

step "Summary"
node scripts/summarize.mjs "$out/ctest.xml" "$out/vitest.xml" "$out/typecheck.xml" "$out/e2e.xml" || status=1
exit $status
