#!/usr/bin/env bash
# Runs the command in a network namespace of its own with only the loopback interface up, so the
# ports it listens on are private to it. Where the machine allows no such namespace, the command
# runs in the shared one with QV_PRIVATE_NETWORK=0 and leaves the usual ports alone.
set -euo pipefail
if unshare -n true 2>/dev/null; then
  exec unshare -n env QV_PRIVATE_NETWORK=1 bash -c 'ip link set lo up && exec "$@"' bash "$@"
fi
echo "no private network namespace here: running in the shared one" >&2
exec env QV_PRIVATE_NETWORK=0 "$@"
