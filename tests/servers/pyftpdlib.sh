#!/usr/bin/env bash
# Starts or stops the pyftpdlib test servers on 127.0.0.1: FTP with explicit TLS required (MLSD
# listings) on 12121, passive 12130-12139, and a plain FTP server on 12123, passive 12150-12154,
# that a client insisting on TLS must refuse. Both serve DIR/root to the user qvtest (password
# qv-test-pw); DIR/ca holds the authority that signed the server's certificate.
# Usage: pyftpdlib.sh start DIR [PORT PASSIVE_FIRST PASSIVE_LAST] | pyftpdlib.sh stop DIR
# (start empties DIR first, stop removes it)
# Given ports, only the TLS server starts, on those: a test may then run beside the C++ tests' pair.
set -euo pipefail
umask 022
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
action="$1"
dir="$2"
port="${3:-12121}"
passive_first="${4:-12130}"
passive_last="${5:-12139}"

wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "pyftpdlib.sh: nothing answers on port $1" >&2
  return 1
}

stop() {
  for f in "$dir/tls.pid" "$dir/plain.pid"; do
    [ -s "$f" ] && kill "$(cat "$f")" 2>/dev/null || true
    rm -f "$f"
  done
}

case "$action" in
  start)
    stop
    "$here/state_dir.sh" make "$dir"
    mkdir "$dir/root"
    "$here/test_ca.sh" "$dir/ca"
    /usr/bin/python3 "$here/ftps_pyftpdlib.py" "$dir/root" "$port" "$passive_first" "$passive_last" \
      qvtest qv-test-pw "$dir/ca/server.pem" "$dir/ca/server.key" >"$dir/tls.log" 2>&1 &
    echo $! >"$dir/tls.pid"
    wait_port "$port"
    [ $# -gt 2 ] && exit 0
    /usr/bin/python3 "$here/ftps_pyftpdlib.py" --plain "$dir/root" 12123 12150 12154 qvtest qv-test-pw \
      >"$dir/plain.log" 2>&1 &
    echo $! >"$dir/plain.pid"
    wait_port 12123
    ;;
  stop)
    stop
    "$here/state_dir.sh" remove "$dir"
    ;;
  *)
    echo "usage: pyftpdlib.sh start|stop DIR" >&2
    exit 2
    ;;
esac
