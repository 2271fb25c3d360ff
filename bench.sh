#!/bin/sh
# Runs the emulator's benchmark: builds what is missing, then runs every
# benchmark program of bench/ (each bench/<topic>.cpp, built into
# build/bench/<topic>, and each bench/<topic>.sh) and prints their tables.
# Extra arguments name topics to run (e.g. ./bench.sh cpu idle); none: all.
# Nothing is judged: the figures are for reading side by side. Each topic
# starts with its number and ends with the host seconds it took; JOBS sets the
# build's parallel jobs (default 4).
set -eu
cd "$(dirname "$0")"

[ -f build/CMakeCache.txt ] || cmake -S . -B build
if ! cmake --build build -j"${JOBS:-4}" >build/bench-build.log 2>&1; then
  cat build/bench-build.log >&2
  echo "bench.sh: the build failed (log: build/bench-build.log)" >&2
  exit 1
fi

topics="$*"
if [ -z "$topics" ]; then
  for f in bench/*.cpp bench/*.sh; do
    [ -e "$f" ] || continue
    name=$(basename "$f"); topics="$topics ${name%.*}"
  done
fi

count=$(echo $topics | wc -w)
n=0
begin=$(date +%s)
status=0
for topic in $topics; do
  n=$((n + 1))
  echo "== $topic ($n of $count)"
  start=$(date +%s)
  if [ -f "bench/$topic.sh" ]; then
    sh "bench/$topic.sh" || status=1
  elif [ -x "build/bench/$topic" ]; then
    "build/bench/$topic" || status=1
  else
    echo "no benchmark named $topic (bench/$topic.cpp or bench/$topic.sh)" >&2
    status=1
  fi
  now=$(date +%s)
  echo "== $topic done in $((now - start)) s ($((now - begin)) s in all)"
done
exit $status
