#!/usr/bin/env bash
# Runs the command in a network namespace of its own where the loopback interface also carries an
# address that is not a loopback one (named in QV_OUTSIDE_ADDRESS): a stand-in for another machine.
# Where the machine allows no such namespace, it exits with 77, which CTest counts as skipped.
set -euo pipefail
if ! unshare -n true 2>/dev/null; then
  echo "no private network namespace here: skipped" >&2
  exit 77
fi
exec unshare -n env QV_OUTSIDE_ADDRESS=10.9.9.9 bash -c \
  'ip link set lo up && ip addr add 10.9.9.9/32 dev lo && exec "$@"' bash "$@"
