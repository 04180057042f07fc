#!/bin/sh
# smb.sh start|stop STATE_DIR: a standalone smbd on 127.0.0.1:14445 with the share "share" for the
# user "qv" (password "smb pw"), every state folder under STATE_DIR (removed by stop).
set -eu
umask 022
here="$(cd "$(dirname "$0")" && pwd)"
cmd="$1"
state="$2"
conf="$state/smb.conf"
case "$cmd" in
start)
  "$0" stop "$state" 2>/dev/null || true
  "$here/state_dir.sh" make "$state"
  mkdir -p "$state/share" "$state/private" "$state/lock" "$state/state" "$state/cache" "$state/pid" "$state/log"
  chmod 777 "$state/share"
  "$here/test_user.sh" qv - --no-create-home --shell /usr/sbin/nologin
  cat >"$conf" <<CONF
[global]
  interfaces = lo
  bind interfaces only = yes
  smb ports = 14445
  disable netbios = yes
  server role = standalone server
  map to guest = never
  private dir = $state/private
  lock directory = $state/lock
  state directory = $state/state
  cache directory = $state/cache
  pid directory = $state/pid
  ncalrpc dir = $state/ncalrpc
  log file = $state/log/smbd.log
  passdb backend = tdbsam:$state/private/passdb.tdb
  load printers = no
  printing = bsd
  printcap name = /dev/null
[share]
  path = $state/share
  read only = no
  valid users = qv
  force user = root
CONF
  printf 'smb pw\nsmb pw\n' | smbpasswd -c "$conf" -s -a qv >/dev/null
  # smbd ends by signalling its whole process group: give it a group of its own, so stopping it
  # never reaches the test runner that started it.
  setsid smbd --foreground --no-process-group -s "$conf" </dev/null >"$state/log/console.log" 2>&1 &
  echo $! >"$state/smbd.pid"
  for _ in $(seq 1 50); do
    if smbclient -p 14445 -U 'qv%smb pw' -c 'ls' //127.0.0.1/share >/dev/null 2>&1; then exit 0; fi
    sleep 0.2
  done
  echo "smbd did not start" >&2
  cat "$state/log/console.log" >&2 || true
  exit 1
  ;;
stop)
  if [ -f "$state/smbd.pid" ]; then
    kill "$(cat "$state/smbd.pid")" 2>/dev/null || true
  fi
  "$here/state_dir.sh" remove "$state"
  ;;
esac
