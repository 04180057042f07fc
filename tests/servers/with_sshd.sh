#!/bin/bash
# Runs a command beside two real OpenSSH servers on 127.0.0.1, each with its own config and host
# key: port 12222 serves SFTP, port 12223 has no sftp subsystem.
#   with_sshd.sh COMMAND [ARGS...]   starts them, runs the command, stops them
#   with_sshd.sh start DIR           starts them with their files in DIR (emptied first)
#   with_sshd.sh stop DIR            stops the ones started in DIR and removes DIR
# Makes (as root) the test user with a password, and ed25519 login keys with and without a
# passphrase. The command finds everything through QV_SSHD_DIR:
#   port, bare_port, pid, bare_pid        the servers' ports and process ids
#   user, password, key_passphrase        the login
#   user_key, user_key_pw                 private keys (the second one encrypted)
#   home                                  the user's home folder, where tests keep their files
#   host_ed25519.pub, other_ecdsa.pub, changed_ed25519.pub   the served key and two that are not
#   known_hosts_scanned, known_hosts_hashed                 lines for [127.0.0.1]:12222
# Listing the tests of a test program (gtest discovery) starts no server.
set -euo pipefail
umask 022
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

case " $* " in
*" --gtest_list_tests "*) exec "$@" ;;
esac

stop_servers() { # dir
  for f in "$1/pid" "$1/bare_pid"; do
    [ -f "$f" ] || continue
    p="$(cat "$f")"
    kill -CONT "$p" 2>/dev/null || true
    kill "$p" 2>/dev/null || true
  done
}

if [ "${1:-}" = stop ]; then
  stop_servers "$2"
  "$here/state_dir.sh" remove "$2"
  exit 0
fi

# QV_SSHD_PORT and QV_SSHD_BARE_PORT move the pair, so that two suites can each have their own.
port=${QV_SSHD_PORT:-12222}
bare_port=${QV_SSHD_BARE_PORT:-12223}
user=qvsftp
password='sftp-pass-7Q'
passphrase='key-pass-3Z'

mode=run
if [ "${1:-}" = start ]; then
  mode=start
  dir="$2"
  "$here/state_dir.sh" make "$dir"
else
  # Not under $TMPDIR, which the test user may not be able to reach.
  dir="$(mktemp -d /tmp/qv-sshd.XXXXXX)"
  chmod 755 "$dir"
fi
pids=()
cleanup() {
  stop_servers "$dir"
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
}
if [ $mode = run ]; then trap cleanup EXIT; fi

"$here/test_user.sh" "$user" "$password" -m -s /bin/sh
home="$(getent passwd "$user" | cut -d: -f6)"

ssh-keygen -q -t ed25519 -N '' -f "$dir/host_ed25519"
ssh-keygen -q -t ecdsa -N '' -f "$dir/other_ecdsa"
ssh-keygen -q -t ed25519 -N '' -f "$dir/changed_ed25519"
ssh-keygen -q -t ed25519 -N '' -f "$dir/user_key"
ssh-keygen -q -t ed25519 -N "$passphrase" -f "$dir/user_key_pw"
cat "$dir/user_key.pub" "$dir/user_key_pw.pub" >"$dir/authorized_keys"
chmod 644 "$dir/authorized_keys"

write_config() { # file port with-sftp
  cat >"$1" <<EOF
Port $2
ListenAddress 127.0.0.1
HostKey $dir/host_ed25519
PidFile $dir/sshd-$2.pid
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $dir/authorized_keys
StrictModes no
UsePAM yes
PermitRootLogin no
MaxStartups 100
LogLevel ERROR
EOF
  if [ "$3" = yes ]; then echo "Subsystem sftp internal-sftp" >>"$1"; fi
}
write_config "$dir/sshd.conf" $port yes
write_config "$dir/sshd-bare.conf" $bare_port no

mkdir -p /run/sshd
/usr/sbin/sshd -D -e -f "$dir/sshd.conf" </dev/null >/dev/null 2>>"$dir/sshd.log" &
pids+=($!)
echo "${pids[0]}" >"$dir/pid"
/usr/sbin/sshd -D -e -f "$dir/sshd-bare.conf" </dev/null >/dev/null 2>>"$dir/sshd-bare.log" &
pids+=($!)
echo "${pids[1]}" >"$dir/bare_pid"

for p in $port $bare_port; do
  for i in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null && break; sleep 0.05; done
done

ssh-keyscan -t ed25519 -p $port 127.0.0.1 2>/dev/null >"$dir/known_hosts_scanned"
cp "$dir/known_hosts_scanned" "$dir/known_hosts_hashed"
ssh-keygen -q -H -f "$dir/known_hosts_hashed" >/dev/null 2>&1
rm -f "$dir/known_hosts_hashed.old"

echo $port >"$dir/port"
echo $bare_port >"$dir/bare_port"
echo "$user" >"$dir/user"
printf %s "$password" >"$dir/password"
printf %s "$passphrase" >"$dir/key_passphrase"
echo "$home" >"$dir/home"

if [ $mode = run ]; then
  QV_SSHD_DIR="$dir" "$@"
fi
