#!/usr/bin/env bash
# Makes or removes a folder where a test server keeps its files.
#   state_dir.sh make DIR     DIR emptied, or made with its missing parents, every one mode 0755
#   state_dir.sh remove DIR   DIR and everything in it gone (a server just stopped may still be
#                             writing its last words there for a moment: the removal is tried again)
# The servers' own users (www-data, the SSH and FTP test users) read and write there, so every folder
# made here can be passed through by anyone, whatever the umask. DIR's parent must be a real folder
# of this user or of root: the run's folder has a name anyone could guess in /tmp, and one planted
# there by another user (or a link to elsewhere) is refused rather than filled or emptied.
set -euo pipefail
umask 022
action="${1:?make or remove}"
dir="${2:?folder}"
parent="$(dirname "$dir")"

# Says why the parent cannot hold DIR and fails; passes when it is missing (made below) or fit.
check_parent() {
  [ -e "$parent" ] || [ -L "$parent" ] || return 0
  if [ ! -d "$parent" ] || [ -L "$parent" ]; then
    echo "state_dir.sh: $parent is not a folder" >&2
    return 1
  fi
  local owner
  owner="$(stat -c %u "$parent")"
  if [ "$owner" != "$(id -u)" ] && [ "$owner" != 0 ]; then
    echo "state_dir.sh: $parent belongs to another user (uid $owner)" >&2
    return 1
  fi
}

case "$action" in
make)
  check_parent
  rm -rf "$dir"
  mkdir -p "$dir"
  chmod 755 "$dir"
  ;;
remove)
  for _ in $(seq 50); do
    rm -rf "$dir" 2>/dev/null && exit 0
    sleep 0.1
  done
  rm -rf "$dir"
  ;;
*)
  echo "usage: state_dir.sh make|remove DIR" >&2
  exit 2
  ;;
esac
