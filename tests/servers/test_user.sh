#!/usr/bin/env bash
# Makes a system user for a test server when it is missing, and sets its password.
#   test_user.sh NAME PASSWORD|- [USERADD OPTIONS...]     (- leaves the password alone)
# Servers start side by side, and other test runs on the machine make and change their users at the
# same moment; the user database takes one change at a time and refuses the others at once, so a
# refused change is tried again for a while.
set -euo pipefail
name="$1"
password="$2"
shift 2
for _ in $(seq 100); do
  if id "$name" >/dev/null 2>&1 || useradd "$@" "$name" 2>/dev/null; then
    if [ "$password" = - ] || printf '%s:%s\n' "$name" "$password" | chpasswd 2>/dev/null; then
      exit 0
    fi
  fi
  sleep 0.1
done
echo "test_user.sh: could not make the user $name or set its password" >&2
exit 1
