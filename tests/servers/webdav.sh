#!/usr/bin/env bash
# Starts or stops the two WebDAV test servers on 127.0.0.1: Apache mod_dav_fs on 18082 and
# rclone on 18081, each with Basic login qv / "dav pw", serving STATE/apache-root and STATE/rclone-root.
#   webdav.sh start STATE   (returns once both answer; servers keep running in the background)
#   webdav.sh stop STATE    (STATE removed too)
set -euo pipefail
umask 022
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cmd=$1
state=$2
apache_port=18082
rclone_port=18081
user=qv
password='dav pw'

stop_one() {
  local pidfile=$1
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  kill -CONT "$pid" 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  rm -f "$pidfile"
}

wait_port() {
  for _ in $(seq 200); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "no server answers on 127.0.0.1:$1" >&2
  return 1
}

port_free() {
  if (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null; then
    echo "port $1 is taken: another test run may be using it" >&2
    return 1
  fi
}

if [ "$cmd" = stop ]; then
  stop_one "$state/apache.pid"
  stop_one "$state/rclone.pid"
  "$here/state_dir.sh" remove "$state"
  exit 0
fi

stop_one "$state/apache.pid"
stop_one "$state/rclone.pid"
port_free $apache_port
port_free $rclone_port
"$here/state_dir.sh" make "$state"
mkdir -p "$state/apache-root" "$state/rclone-root" "$state/lock" "$state/run"
chown -R www-data:www-data "$state/apache-root" "$state/lock"
htpasswd -bc "$state/htpasswd" "$user" "$password" 2>/dev/null
modules=/usr/lib/apache2/modules
cat > "$state/apache.conf" <<CONF
ServerName 127.0.0.1
Listen 127.0.0.1:$apache_port
PidFile $state/run/httpd.pid
DefaultRuntimeDir $state/run
ErrorLog $state/apache-error.log
# Each request's method, path and Range header, for tests that count what a read asks for.
CustomLog $state/apache-access.log "%m %U %{Range}i"
LogLevel warn
User www-data
Group www-data
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule mime_module $modules/mod_mime.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_fs_module $modules/mod_dav_fs.so
TypesConfig /etc/mime.types
DavLockDB $state/lock/DavLock
LimitRequestBody 0
DocumentRoot $state/apache-root
<Directory $state/apache-root>
  Dav On
  AuthType Basic
  AuthName "quorvel tests"
  AuthUserFile $state/htpasswd
  Require valid-user
</Directory>
CONF
/usr/sbin/apache2 -f "$state/apache.conf" -DFOREGROUND </dev/null >"$state/apache.out" 2>&1 &
echo $! > "$state/apache.pid"
rclone serve webdav "$state/rclone-root" --addr 127.0.0.1:$rclone_port --user "$user" --pass "$password" \
  --dir-cache-time 0s --config /dev/null </dev/null >"$state/rclone.out" 2>&1 &
echo $! > "$state/rclone.pid"
wait_port $apache_port || { cat "$state/apache.out" "$state/apache-error.log" >&2 2>/dev/null; exit 1; }
wait_port $rclone_port || { cat "$state/rclone.out" >&2; exit 1; }
