#!/bin/sh
# Runs a command inside a private D-Bus session with a fresh, unlocked gnome-keyring. DISPLAY stays
# unset so that a locked keyring could never try to prompt; the variables are set before the bus
# starts, as the services it starts on demand take its environment.
set -eu
# In /tmp itself, whatever $TMPDIR says: a fresh folder per run, outside the checkout.
home="$(mktemp -d /tmp/qv-keyring.XXXXXX)"
# A share GVfs showed under the runtime folder is let go first, so the clean-up never reaches it.
# The keyring daemon outlives the bus by a moment and may still be writing its folder: the removal is
# tried again until it is gone, and the command's own status is what this script ends with.
cleanup() {
  status=$?
  fusermount3 -u -z "$home/run/gvfs" 2>/dev/null || true
  for _ in $(seq 50); do
    rm -rf --one-file-system "$home" 2>/dev/null && break
    sleep 0.1
  done
  exit "$status"
}
trap cleanup EXIT
mkdir -p "$home/run" "$home/data" "$home/config"
chmod 700 "$home/run"
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" XDG_RUNTIME_DIR="$home/run" XDG_DATA_HOME="$home/data" \
  XDG_CONFIG_HOME="$home/config" \
  dbus-run-session -- sh -c 'printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "$@"' \
  keyring "$@"
