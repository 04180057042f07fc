#!/usr/bin/env bash
# Builds the release build and starts the program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake --preset release
cmake --build --preset release -j "$(nproc)"
exec "$root/build/release/src/quorvel"
