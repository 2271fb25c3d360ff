#!/bin/sh
# Installs the Debian packages the build and the tests need. Safe to run again:
# nothing is installed when every package is already there. QEMU, the static
# busybox, cpio and xz serve the real-host USB test (a Linux guest under QEMU);
# its kernel is fetched by the test build (tests/realhost/make-guest.sh).
# python3 runs the README's recipe for the picture-parade program's BMP files.
set -eu

PACKAGES="cmake g++ make pkg-config \
  gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi \
  libunicorn-dev libelf-dev libgtest-dev libusbredirparser-dev libpng-dev \
  qemu-system-x86 busybox-static cpio xz-utils python3"

missing=""
for p in $PACKAGES; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
