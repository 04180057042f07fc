#!/usr/bin/env bash
# Makes the zip fixtures of the archive tests in the folder given: one archive per compression method
# that 7zz writes, over the same small tree, and archives with encrypted members.
set -euo pipefail
out="$1"
rm -rf "$out"
mkdir -p "$out/tree/docs/sub" "$out/tree/emptydir"
cd "$out/tree"

# big.txt is larger than one 64 KiB piece and compresses; noise.bin does not compress.
for i in $(seq 1 6000); do
  printf 'line %05d: the quick brown fox jumps over the lazy dog %d\n' "$i" "$((i * 7919 % 10007))"
done >big.txt
head -c 70000 /dev/urandom >noise.bin
printf 'read me\n' >docs/readme.txt
printf 'beta\n' >docs/sub/b.txt
: >empty.txt

members=(big.txt noise.bin docs emptydir empty.txt)
for method in Deflate Deflate64 BZip2 LZMA PPMd Copy XZ; do
  7zz a -tzip -bd -bso0 -mm="$method" "../$method.zip" "${members[@]}"
done
# LZMA with an end marker after the data, which zip's LZMA allows.
7zz a -tzip -bd -bso0 -mm=LZMA:eos "../LZMA-eos.zip" "${members[@]}"

7zz a -tzip -bd -bso0 -psecret -mem=ZipCrypto ../zipcrypto.zip docs/readme.txt
7zz a -tzip -bd -bso0 -psecret -mem=AES256 ../aes.zip docs/readme.txt
# One plain member and one encrypted one.
7zz a -tzip -bd -bso0 ../mixed.zip docs/readme.txt
7zz a -tzip -bd -bso0 -psecret ../mixed.zip big.txt
touch ../done
