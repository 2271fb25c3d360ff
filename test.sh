#!/bin/sh
# Builds everything (installing what is missing first) and runs every test.
set -eu
cd "$(dirname "$0")"
sh scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)" "$@"
