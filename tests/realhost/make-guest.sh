#!/bin/sh
# Prepares the Linux guest of the real-host USB test in OUTDIR:
#
#   kernel/boot          Debian's kernel: linux-image-amd64's current ABI
#                        package, fetched with apt-get download and unpacked
#                        with dpkg -x (not installed); the uncompressed ELF
#                        taken out of its vmlinuz, which QEMU enters directly
#                        and boots faster, or the vmlinuz itself when that fails
#   kernel/modules/      the USB host controller, HID, storage and CDC ACM modules and what they depend
#                        on, with `order`: the order to load them in
#   initramfs.cpio.gz    busybox (the static build), those modules and
#                        guest-init.sh as /init
#
# The kernel is fetched once and kept; the initramfs is made again whenever
# guest-init.sh, busybox or the modules change. When the guest cannot be had,
# OUTDIR/unavailable.txt says why and the script still ends with status 0, so
# that the build goes on: a first line "skip: ..." (the package archive could
# not be reached, e.g. without network) makes the test skip, "fail: ..."
# (anything else: a tool the project installs is missing, the package does not
# unpack or lacks the kernel or a module) makes it fail.
#
# usage: make-guest.sh OUTDIR
set -u

out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
rm -f "$out/unavailable.txt"

give_up() {  # give_up skip|fail TEXT
    printf '%s: %s\n' "$1" "$2" > "$out/unavailable.txt"
    echo "real-host guest not made: $2" >&2
    exit 0
}

# The modules the guest loads, with their dependencies first: the host
# controller, and the HID class driver with its generic device driver for
# the keyboard program's device, and the event interface that lets the
# guest read the keys it types; the bulk-only mass-storage driver, the SCSI
# disk driver and the FAT file system with its code pages for the ramdisk
# program's disk; the CDC ACM driver that makes the picture program's serial
# port /dev/ttyACM0. A change of this list fetches the kernel package again
# (the modules are taken from it).
ROOTS="xhci-pci usbhid hid-generic evdev usb-storage sd_mod vfat nls_cp437 nls_ascii cdc-acm"

# ---------------------------------------------------------------- kernel

if [ ! -f "$out/kernel/ready" ] || [ "$(cat "$out/kernel/ready")" != "$ROOTS" ]; then
    command -v apt-get >/dev/null 2>&1 && command -v dpkg >/dev/null 2>&1 ||
        give_up fail "no apt-get and dpkg here to fetch the guest kernel"
    command -v xz >/dev/null 2>&1 || give_up fail "no xz (scripts/install-deps.sh installs xz-utils)"
    abi=$(apt-cache depends linux-image-amd64 2>/dev/null |
          sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)
    [ -n "$abi" ] || give_up skip "apt-cache knows no linux-image-amd64 (no package lists: apt-get update)"
    work="$out/fetch"
    rm -rf "$work"
    mkdir -p "$work"
    if ! (cd "$work" && apt-get download "$abi") > "$work/log" 2>&1; then
        give_up skip "apt-get download $abi failed (no network?): $(tail -n 1 "$work/log")"
    fi
    dpkg -x "$work"/*.deb "$work/root" || give_up fail "dpkg -x of $abi failed"
    vmlinuz=$(ls "$work"/root/boot/vmlinuz-* 2>/dev/null | head -n 1)
    moddir=$(ls -d "$work"/root/lib/modules/* 2>/dev/null | head -n 1)
    [ -n "$vmlinuz" ] && [ -n "$moddir" ] || give_up fail "$abi holds no vmlinuz or no modules"

    rm -rf "$out/kernel"
    mkdir -p "$out/kernel/modules"
    # The ELF kernel is the first xz stream of the vmlinuz (xz complains about
    # what follows it; its output is whole all the same).
    offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -n 1 | cut -d: -f1)
    if [ -n "$offset" ]; then
        tail -c +"$((offset + 1))" "$vmlinuz" | xz -dc > "$out/kernel/boot" 2>/dev/null
    fi
    if [ "$(head -c 4 "$out/kernel/boot" 2>/dev/null | od -An -tx1 | tr -d ' \n')" != "7f454c46" ]; then
        cp "$vmlinuz" "$out/kernel/boot"
    fi

    # A module's file, by name ('-' and '_' alike), and its dependencies.
    module_file() {
        find "$moddir/kernel" -name "$(echo "$1" | sed 's/[-_]/[-_]/g').ko*" | head -n 1
    }
    depends_of() {
        tr '\0' '\n' < "$1" | sed -n 's/^depends=//p' | tr ',' ' '
    }
    order=""
    add_module() {
        local name file dep
        name=$1
        case " $order " in *" $name "*) return 0 ;; esac
        file=$(module_file "$name")
        if [ -z "$file" ]; then
            grep -q "/$(echo "$name" | sed 's/[-_]/[-_]/g').ko\$" "$moddir/modules.builtin" 2>/dev/null && return 0
            give_up fail "$abi has no module $name"
        fi
        case "$file" in
            *.ko) cp "$file" "$out/kernel/modules/$name.ko" ;;
            *.ko.xz) xz -dc "$file" > "$out/kernel/modules/$name.ko" ;;
            *.ko.zst) zstd -dcq "$file" > "$out/kernel/modules/$name.ko" 2>/dev/null ||
                          give_up fail "$abi compresses its modules with zstd, which is not installed" ;;
            *) give_up fail "$abi: module $file in an unknown form" ;;
        esac
        for dep in $(depends_of "$out/kernel/modules/$name.ko"); do add_module "$dep"; done
        order="$order $name"
    }
    for m in $ROOTS; do add_module "$m"; done
    echo "$order" > "$out/kernel/modules/order"
    echo "$abi" > "$out/kernel/version"
    rm -rf "$work"
    echo "$ROOTS" > "$out/kernel/ready"
    echo "real-host guest: kernel $abi, modules:$order" >&2
fi

# ---------------------------------------------------------------- initramfs

busybox=""
for b in /bin/busybox /usr/bin/busybox; do
    [ -x "$b" ] && busybox=$b && break
done
[ -n "$busybox" ] || give_up fail "no busybox (scripts/install-deps.sh installs busybox-static)"
if ldd "$busybox" >/dev/null 2>&1; then
    give_up fail "$busybox is not the static build (scripts/install-deps.sh installs busybox-static)"
fi
command -v cpio >/dev/null 2>&1 || give_up fail "no cpio (scripts/install-deps.sh installs it)"

signature=$(cat "$here/guest-init.sh" "$busybox" "$out/kernel/modules/order" "$out"/kernel/modules/*.ko | cksum)
if [ -f "$out/initramfs.cpio.gz" ] && [ "$(cat "$out/initramfs.sig" 2>/dev/null)" = "$signature" ]; then
    exit 0
fi
root="$out/initramfs.root"
rm -rf "$root"
mkdir -p "$root/bin" "$root/lib/modules" "$root/proc" "$root/sys" "$root/dev"
cp "$busybox" "$root/bin/busybox"
cp "$out"/kernel/modules/*.ko "$out/kernel/modules/order" "$root/lib/modules/"
cp "$here/guest-init.sh" "$root/init"
chmod 755 "$root/init" "$root/bin/busybox"
(cd "$root" && find . | LC_ALL=C sort | cpio -o -H newc --quiet) | gzip -1 > "$out/initramfs.cpio.gz.new" ||
    give_up fail "could not pack the initramfs"
mv "$out/initramfs.cpio.gz.new" "$out/initramfs.cpio.gz"
echo "$signature" > "$out/initramfs.sig"
rm -rf "$root"
