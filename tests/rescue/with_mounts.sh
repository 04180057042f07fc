#!/bin/sh
# Runs a command in a mount namespace of its own that holds fresh file systems: a roomy tmpfs named in
# QV_TMPFS, a tmpfs of 1 MiB in QV_SMALL_TMPFS, and a FAT image mounted through FUSE in QV_FAT (FAT
# has no hard links, and its FUSE driver cannot rename without replacing). Whatever the machine does
# not allow stays unset, and the tests that need it say they skipped.
set -u
if ! unshare -m --propagation private true 2>/dev/null; then
  exec "$@"
fi
exec unshare -m --propagation private sh -c '
  work="$(mktemp -d /tmp/qv-mounts.XXXXXX)" && chmod 755 "$work" || exit 1
  trap "fusermount -u \"$work/fat\" 2>/dev/null; umount \"$work/roomy\" \"$work/small\" 2>/dev/null; rm -rf \"$work\"" EXIT
  mkdir "$work/roomy" "$work/small" "$work/fat"
  if mount -t tmpfs -o size=64m tmpfs "$work/roomy" && mount -t tmpfs -o size=1m tmpfs "$work/small"; then
    export QV_TMPFS="$work/roomy" QV_SMALL_TMPFS="$work/small"
  fi
  if command -v mkfs.vfat >/dev/null && command -v fusefat >/dev/null && [ -e /dev/fuse ] &&
     truncate -s 32M "$work/fat.img" && mkfs.vfat "$work/fat.img" >/dev/null &&
     fusefat -o rw+ "$work/fat.img" "$work/fat" >/dev/null 2>&1; then
    export QV_FAT="$work/fat"
  fi
  "$@"
' mounts "$@"
