#!/bin/sh
# Installs the packages that are missing (scripts/install-deps.sh), configures
# build/ and builds everything: the emulator, the tests and every firmware
# image. JOBS sets the number of parallel build jobs (default: every core).
#
# With --when-changed nothing is done when no file of the tree (build folders
# and .git aside) nor build/CMakeCache.txt has changed since the last complete
# build, whose start build/.built-stamp records; a fresh clone has no stamp and
# goes through every step.
set -eu
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
stamp=build/.built-stamp

if [ "${1:-}" = "--when-changed" ] && [ -f "$stamp" ] && [ -f build/CMakeCache.txt ]; then
  changed=$(find . \( -path './build*' -o -path ./.git \) -prune -o -newer "$stamp" -print | head -n 1)
  if [ -z "$changed" ] && [ ! build/CMakeCache.txt -nt "$stamp" ]; then
    echo "Nothing changed since the last build."
    exit 0
  fi
fi

sh scripts/install-deps.sh
[ -f build/CMakeCache.txt ] || cmake -S . -B build
# The stamp is taken after the configuration (which writes the cache) and
# before the build starts: whatever changed before it, the build sees, and a
# file changed while the build runs counts as changed next time.
touch build/.built-stamp.new
cmake --build build -j"$jobs"
mv build/.built-stamp.new "$stamp"
