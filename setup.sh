#!/bin/sh
# Set-up on a fresh machine: installs what the build needs, builds the
# emulator, the tests and every firmware image, then runs the skeleton program
# on the emulated board.
set -eu
cd "$(dirname "$0")"
sh scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"
echo
echo "Running the skeleton program (SRAM layout) on the emulated board for 1 s:"
./build/emulator/kv32-emu --time 1 build/images/skeleton-sram.elf
