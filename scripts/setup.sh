#!/usr/bin/env bash
# Installs everything Quorvel needs on Debian 12 (run as root; safe to run again).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # build
  build-essential cmake ninja-build pkg-config git ca-certificates
  # window, web view, desktop services
  libgtk-4-dev libwebkitgtk-6.0-dev libglib2.0-dev libsecret-1-dev
  # core libraries
  libboost1.81-all-dev libre2-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev
  libarchive-dev libbrotli-dev libcurl4-openssl-dev libpugixml-dev libssh-dev libsodium-dev
  # media playback in the viewer
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # tests
  libgtest-dev libgmock-dev xvfb xauth dbus dbus-x11 at-spi2-core webkit2gtk-driver xdotool xclip imagemagick x11-utils
  gnome-keyring libsecret-tools
  # FAT file systems for the filing tests (mounted through FUSE in a mount namespace of their own)
  dosfstools fusefat
  # the FTP over TLS test servers (tests/servers/pyftpdlib.sh, vsftpd.sh)
  python3-pyftpdlib python3-openssl vsftpd
  curl python3 openssl
  # the WebDAV test servers
  apache2 apache2-utils rclone
  # the photos bridge tests: a private network namespace (unshare, ip) and its listeners (ss)
  iproute2 util-linux
  # the SFTP tests' server and the benchmark's peer
  openssh-server openssh-client sshpass
  # the S3 signing tests' reference signer
  python3-botocore
  # the SMB test server and the desktop's network mounts (GVfs over FUSE)
  samba smbclient gvfs gvfs-backends gvfs-fuse
  # peers of the benchmarks
  fd-find ripgrep
  # zip fixtures, the fuzz build (libFuzzer) and the zip benchmark's peers
  7zip zstd libarchive-tools clang-16 libclang-rt-16-dev unzip
  # the media check's fixtures (tests/rescue/fixtures/make.sh)
  libimage-exiftool-perl libjpeg-turbo-progs webp libheif-examples libavif-bin ffmpeg
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's packages, exactly as locked.
cd "$here/ui"
npm ci --no-audit --no-fund

# The servers the remote tests start, exactly as locked.
cd "$here/tests/servers"
npm ci --no-audit --no-fund
