#!/bin/sh
# Set-up on a fresh machine: installs what the build needs, builds the
# emulator, the tests and every firmware image, then runs the skeleton program
# on the emulated board. JOBS sets the number of parallel build jobs (default:
# every core), e.g. JOBS=4 ./setup.sh.
set -eu
cd "$(dirname "$0")"
sh scripts/build.sh
echo
echo "Running the skeleton program (SRAM layout) on the emulated board for 1 s:"
./build/emulator/kv32-emu --time 1 build/images/skeleton-sram.elf
