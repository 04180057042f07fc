#!/usr/bin/env bash
# Starts or stops s3rver on 127.0.0.1 for the S3 tests, with the bucket "testbucket".
#
# Usage: s3rver.sh start STATE_DIR [PORT]   (default port 14569; waits until it accepts connections)
#        s3rver.sh stop STATE_DIR
# The data and the pid live in STATE_DIR, which `start` empties first so every run begins clean and
# `stop` removes.
set -euo pipefail
umask 022
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
action="${1:?start or stop}"
state="${2:?state folder}"
port="${3:-14569}"

stop() {
  if [ -f "$state/pid" ]; then
    kill "$(cat "$state/pid")" 2>/dev/null || true
    rm -f "$state/pid"
  fi
}

case "$action" in
start)
  stop
  "$here/state_dir.sh" make "$state"
  mkdir "$state/data"
  # node itself, not an npx wrapper: killing a wrapper would leave the server running. Its
  # continuation tokens use DES, which Node 17+ offers only from OpenSSL's legacy provider.
  node --openssl-legacy-provider "$here/s3rver.js" -d "$state/data" -a 127.0.0.1 -p "$port" \
    --configure-bucket testbucket --no-vhost-buckets --silent >"$state/log" 2>&1 &
  echo $! >"$state/pid"
  for _ in $(seq 200); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then exit 0; fi
    if ! kill -0 "$(cat "$state/pid")" 2>/dev/null; then cat "$state/log" >&2; exit 1; fi
    sleep 0.05
  done
  echo "s3rver did not start on port $port" >&2
  stop
  exit 1
  ;;
stop)
  stop
  "$here/state_dir.sh" remove "$state"
  ;;
*) echo "unknown action: $action" >&2; exit 2 ;;
esac
