#!/bin/sh
# The ramdisk program's disk through a real operating system's storage
# driver: the Linux guest of the real-host tests (QEMU, usb-redir) attaches
# the board's device over kv32-emu --usbredir and writes, then reads, the
# whole 1 MiB disk with dd, for the traced ramdisk-gadget-sram and the same
# program built without traces. While a peer is attached the board's virtual
# time keeps to the wall clock, so dd's own seconds are virtual seconds too.
# Needs the guest the test build makes (build/tests/realhost/guest); without
# it the benchmark says so and ends.
set -u
cd "$(dirname "$0")/.."
build=${BUILD:-build}
guest=$build/tests/realhost/guest
emu=$build/emulator/kv32-emu

if [ -f "$guest/unavailable.txt" ] || [ ! -f "$guest/initramfs.cpio.gz" ]; then
  echo "no Linux guest: $(cat "$guest/unavailable.txt" 2>/dev/null || echo "build the tests first (./test.sh)")"
  exit 0
fi
command -v qemu-system-x86_64 >/dev/null 2>&1 || { echo "no qemu-system-x86_64 (scripts/install-deps.sh installs it)"; exit 0; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# "256+0 records out, T0 to T1 s" -> seconds, kB/s and the share of the
# full-speed bulk ceiling
rate() {
  case "$1" in
  *records\ out,*) echo "$1" | awk '{ s = $(NF-1) - $(NF-3); if (s <= 0) s = 0.01;
                        printf "%.2f s, %.0f kB/s, %.1f %% of the ceiling", s, 1048.576 / s, 100 * 1048.576 / s / 1216 }' ;;
  *) echo "not seen" ;;
  esac
}

run() {  # run IMAGE: prints "write-line|read-line|host-seconds"
  image=$build/images/$1.elf
  "$emu" --usbredir 0 "$image" >/dev/null 2>"$tmp/emu.err" &
  emu_pid=$!
  port=""
  i=0
  while [ -z "$port" ] && [ $i -lt 100 ]; do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$tmp/emu.err" | head -n 1)
    [ -n "$port" ] || sleep 0.1
    i=$((i + 1))
  done
  if [ -z "$port" ]; then
    kill "$emu_pid" 2>/dev/null
    echo "kv32-emu did not listen|-|-"
    return
  fi
  start=$(date +%s.%N)
  timeout 300 qemu-system-x86_64 -accel tcg -m 256 -smp 1 -display none -vga none -nic none \
    -no-reboot -serial stdio -monitor none -kernel "$guest/kernel/boot" -initrd "$guest/initramfs.cpio.gz" \
    -append "console=ttyS0 loglevel=3 panic=-1 kv32.disk=speed" -device qemu-xhci,id=hc \
    -chardev socket,id=ur0,host=127.0.0.1,port="$port" -device usb-redir,chardev=ur0,bus=hc.0 \
    </dev/null >"$tmp/guest.out" 2>&1
  end=$(date +%s.%N)
  kill "$emu_pid" 2>/dev/null
  wait "$emu_pid" 2>/dev/null
  w=$(rate "$(sed -n 's/^disk-write //p' "$tmp/guest.out" | tr -d '\r' | head -n 1)")
  r=$(rate "$(sed -n 's/^disk-read //p' "$tmp/guest.out" | tr -d '\r' | head -n 1)")
  echo "${w}|${r}|$(awk "BEGIN { printf \"%.1f\", $end - $start }")"
}

echo "The whole 1 MiB disk through the Linux guest's usb-storage (dd, blocks of 4 KiB);"
echo "full-speed bulk ceiling: 19 packets of 64 bytes a 1 ms frame, 1216 kB/s"
printf '%-28s | %-44s | %-44s | %s\n' "image" "write (dd)" "read (dd)" "guest run, host s"
for image in ramdisk-gadget-sram bench-ramdisk-notrace-sram; do
  IFS='|' read -r w r h <<END
$(run "$image")
END
  printf '%-28s | %-44s | %-44s | %s\n' "$image" "$w" "$r" "$h"
done
