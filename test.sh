#!/bin/sh
# Builds everything (installing what is missing first) and runs every test;
# extra arguments go to ctest (./test.sh -R Startup). When nothing has changed
# since the last complete build the tests start at once. JOBS sets the number
# of parallel build jobs and tests (default: every core), e.g. JOBS=4 ./test.sh.
set -eu
cd "$(dirname "$0")"
sh scripts/build.sh --when-changed
ctest --test-dir build --output-on-failure -j"${JOBS:-$(nproc)}" "$@"
