#!/usr/bin/env bash
# Runs bench_remote_transfers beside its own test servers, in a private network namespace so that
# their fixed ports cannot meet anyone else's; on demand only, never in CI.
#   bench/remote/transfers.sh [BUILD_DIR, default build/test] [MiB, default 256]
# QV_BENCH_ONLY=s3,rdav (ids: s3 ftp dav rdav ssh) times only those servers.
# QV_BENCH_WRAP="strace -f -c" runs the benchmark under such a tool.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/test}"
mib="${2:-256}"
if [ "${QV_BENCH_INSIDE:-}" != 1 ]; then
  exec unshare -n env QV_BENCH_INSIDE=1 bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$build" "$mib"
fi
state="$(mktemp -d)"
chmod 755 "$state" # Apache serves below it as www-data
servers="$root/tests/servers"
cleanup() {
  "$servers/webdav.sh" stop "$state/dav" || true
  "$servers/pyftpdlib.sh" stop "$state/ftp" || true
  "$servers/s3rver.sh" stop "$state/s3" || true
  rm -rf "$state"
}
trap cleanup EXIT
"$servers/s3rver.sh" start "$state/s3"
"$servers/pyftpdlib.sh" start "$state/ftp"
"$servers/webdav.sh" start "$state/dav"
echo "load before the run: $(cut -d' ' -f1-3 /proc/loadavg)"
QV_BENCH_FTP="$state/ftp" QV_BENCH_DAV="$state/dav" "$root/tests/conn/with_keyring.sh" "$servers/with_sshd.sh" \
  ${QV_BENCH_WRAP:-} "$build/bench/${QV_BENCH_PROGRAM:-bench_remote_transfers}" "$mib"
echo "load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
