#!/usr/bin/env bash
# Runs bench_remote_listings beside its own test servers, as transfers.sh does; on demand only.
#   bench/remote/listings.sh [BUILD_DIR, default build/test] [entries, default 10000]
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
QV_BENCH_PROGRAM=bench_remote_listings exec "$here/transfers.sh" "${1:-}" "${2:-10000}"
