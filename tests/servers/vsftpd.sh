#!/usr/bin/env bash
# Starts or stops the vsftpd test server on 127.0.0.1:12122 (passive 12140-12149): explicit TLS
# required for logins and data, Unix LIST listings only (no MLSD), and the TLS session of the control
# connection required again on every data connection. It serves the system user qvftps (password
# qv-test-pw) from DIR/home, where each login starts, so runs beside each other keep their files
# apart without moving the user's home; DIR/ca holds the authority that signed the certificate.
# Usage: vsftpd.sh start DIR (DIR emptied first) | vsftpd.sh stop DIR (DIR removed too)
set -euo pipefail
umask 022
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
action="$1"
dir="$2"

stop() {
  [ -s "$dir/vsftpd.pid" ] && kill "$(cat "$dir/vsftpd.pid")" 2>/dev/null || true
  rm -f "$dir/vsftpd.pid"
}

case "$action" in
  start)
    stop
    "$here/state_dir.sh" make "$dir"
    mkdir -p /var/run/vsftpd/empty
    dir="$(cd "$dir" && pwd)"
    "$here/test_ca.sh" "$dir/ca"
    "$here/test_user.sh" qvftps qv-test-pw -m -s /bin/sh
    # vsftpd enters the user's home before the folder it serves: one left by an older run of this
    # script, which moved the home into that run's folder, is put back where it stays.
    home="$(getent passwd qvftps | cut -d: -f6)"
    if [ ! -d "$home" ]; then
      usermod -d /home/qvftps qvftps
      install -d -o qvftps -g qvftps -m 755 /home/qvftps
    fi
    mkdir -p "$dir/home"
    chown qvftps: "$dir/home"
    cat >"$dir/vsftpd.conf" <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=12122
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$dir/home
pam_service_name=vsftpd
secure_chroot_dir=/var/run/vsftpd/empty
seccomp_sandbox=NO
pasv_enable=YES
pasv_min_port=12140
pasv_max_port=12149
ssl_enable=YES
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=YES
rsa_cert_file=$dir/ca/server.pem
rsa_private_key_file=$dir/ca/server.key
xferlog_enable=NO
CONF
    /usr/sbin/vsftpd "$dir/vsftpd.conf" >"$dir/vsftpd.log" 2>&1 &
    echo $! >"$dir/vsftpd.pid"
    for _ in $(seq 200); do
      (exec 3<>/dev/tcp/127.0.0.1/12122) 2>/dev/null && exit 0
      kill -0 "$(cat "$dir/vsftpd.pid")" 2>/dev/null || break
      sleep 0.05
    done
    echo "vsftpd.sh: vsftpd did not start (see $dir/vsftpd.log)" >&2
    exit 1
    ;;
  stop)
    stop
    "$here/state_dir.sh" remove "$dir"
    ;;
  *)
    echo "usage: vsftpd.sh start|stop DIR" >&2
    exit 2
    ;;
esac
