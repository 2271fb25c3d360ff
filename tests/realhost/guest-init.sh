#!/bin/busybox sh
# /init of the real-host test guest: loads the USB host controller modules,
# waits up to 40 s for a USB device that is not a root hub and has a
# configuration set, prints what the kernel reports of every device on the
# serial console, then powers the machine off.
#
# Lines the test reads:
#   usb-device NAME idVendor=XXXX idProduct=XXXX speed=N bConfigurationValue=N
#   usb-interface NAME class=XX driver=DRIVER        (DRIVER "none" when unbound)
#   input-device NAME name=TEXT-WITH-UNDERSCORES-FOR-SPACES leds=BITS
#   input-events NAME HEX-BYTES                     (struct input_event records)
#   disk-... lines of a mass-storage device (below)
#   guest: done
#
# When the test adds files /parade/1.bmp, 2.bmp, ... (an archive of its own
# after the initramfs), the guest writes them in order to /dev/ttyACM0 (up to
# 20 s for it to appear), one cat each, the line raw, then waits the seconds
# /parade/linger gives:
#   guest: wrote /parade/N.bmp                     (or "guest: no /dev/ttyACM0")
#
# A HID interface (class 03) is given up to 10 s more for its driver to bind.
# When a keyboard (an input device whose name holds KEYBOARD) has an event
# node, the guest reads its first 8 events, for at most 25 s: the test types
# on the board meanwhile.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev 2>/dev/null

for m in $(cat /lib/modules/order); do
    insmod "/lib/modules/$m.ko" || echo "guest: insmod $m failed"
done
echo "guest: modules loaded"

configured() {
    for d in /sys/bus/usb/devices/*; do
        [ -f "$d/idVendor" ] || continue
        case "${d##*/}" in usb*) continue ;; esac
        [ -n "$(cat "$d/bConfigurationValue" 2>/dev/null)" ] && return 0
    done
    return 1
}
i=0
while ! configured && [ $i -lt 40 ]; do
    sleep 1
    i=$((i + 1))
done
configured || echo "guest: no configured device after 40 s"

if [ -d /parade ]; then
    i=0
    while [ ! -c /dev/ttyACM0 ] && [ $i -lt 20 ]; do
        sleep 1
        i=$((i + 1))
    done
    if [ -c /dev/ttyACM0 ]; then
        # Raw: no line discipline may change a byte of the files.
        stty -F /dev/ttyACM0 raw -echo
        for f in $(ls /parade/*.bmp | sort); do
            cat "$f" > /dev/ttyACM0 && echo "guest: wrote $f"
        done
        sleep "$(cat /parade/linger 2>/dev/null || echo 10)"
    else
        echo "guest: no /dev/ttyACM0"
    fi
fi

hid_unbound() {
    for i in /sys/bus/usb/devices/*:*; do
        [ "$(cat "$i/bInterfaceClass" 2>/dev/null)" = "03" ] || continue
        [ -e "$i/driver" ] || return 0
    done
    return 1
}
i=0
while hid_unbound && [ $i -lt 10 ]; do
    sleep 1
    i=$((i + 1))
done

for d in /sys/bus/usb/devices/*; do
    [ -f "$d/idVendor" ] || continue
    echo "usb-device ${d##*/} idVendor=$(cat "$d/idVendor") idProduct=$(cat "$d/idProduct")" \
         "speed=$(cat "$d/speed") bConfigurationValue=$(cat "$d/bConfigurationValue")"
done
for i in /sys/bus/usb/devices/*:*; do
    [ -f "$i/bInterfaceClass" ] || continue
    driver=none
    [ -e "$i/driver" ] && driver=$(basename "$(readlink "$i/driver")")
    echo "usb-interface ${i##*/} class=$(cat "$i/bInterfaceClass") driver=$driver"
done
for d in /sys/class/input/input*; do
    [ -f "$d/name" ] || continue
    echo "input-device ${d##*/} name=$(tr ' ' '_' < "$d/name") leds=$(cat "$d/capabilities/led" 2>/dev/null)"
done
for e in /sys/class/input/event*; do
    [ -e "$e" ] || continue
    case "$(cat "$e/device/name" 2>/dev/null)" in
    *KEYBOARD*)
        node=/dev/input/${e##*/}
        [ -c "$node" ] || continue
        echo "guest: reading $node"
        echo "input-events ${e##*/} $(timeout 25 dd if="$node" bs=24 count=8 2>/dev/null | od -An -v -tx1 | tr -s ' \n' '  ')"
        ;;
    esac
done
# A mass-storage interface (class 08): the disk its driver registers (up to
# 20 s). With kv32.disk=read on the kernel command line the guest reads the
# whole disk (and, with kv32.disk=again, waits for a disk to come back after
# that and reads its first 128 KiB); otherwise it makes a FAT file system on it,
# mounts it, writes a file of random data, unmounts, drops the caches,
# mounts again and prints the file's checksum before and after and its bytes.
#   disk-device NAME size=SECTORS vendor=TEXT model=TEXT removable=N
#   disk-read TEXT / disk-again NAME size=SECTORS read=TEXT
#   disk-step mkdosfs|mount|umount|remount ok|failed: WHAT-THE-TOOL-SAID
#   disk-md5 before=HEX after=HEX
#   disk-file HEX-BYTES
disk_interface() {
    for i in /sys/bus/usb/devices/*:*; do
        [ "$(cat "$i/bInterfaceClass" 2>/dev/null)" = "08" ] && return 0
    done
    return 1
}
first_disk() {
    for b in /sys/block/sd*; do [ -e "$b" ] && [ -b "/dev/${b##*/}" ] && echo "${b##*/}" && return 0; done
    return 1
}
wait_disk() {
    i=0
    while ! first_disk >/dev/null && [ $i -lt 20 ]; do
        sleep 1
        i=$((i + 1))
    done
    first_disk
}
step() {  # step NAME COMMAND...
    name=$1
    shift
    if said=$("$@" 2>&1); then echo "disk-step $name ok"; else echo "disk-step $name failed: $said"; fi
}
if disk_interface; then
    disk=$(wait_disk)
    if [ -n "$disk" ]; then
        echo "disk-device $disk size=$(cat /sys/block/$disk/size)" \
             "vendor=$(tr -d ' ' < /sys/block/$disk/device/vendor)" \
             "model=$(sed 's/ *$//' < /sys/block/$disk/device/model | tr ' ' '_')" \
             "removable=$(cat /sys/block/$disk/removable)"
        case " $(cat /proc/cmdline) " in
        *" kv32.disk=speed "*)
            # The whole disk written, then read back from the device (not
            # from the page cache), each timed with the guest's uptime.
            t0=$(cut -d ' ' -f 1 /proc/uptime)
            w=$(dd if=/dev/zero of=/dev/$disk bs=4096 conv=fsync 2>&1 | tail -n 1)
            t1=$(cut -d ' ' -f 1 /proc/uptime)
            echo "disk-write $w, $t0 to $t1 s"
            echo 3 > /proc/sys/vm/drop_caches
            t0=$(cut -d ' ' -f 1 /proc/uptime)
            r=$(dd if=/dev/$disk of=/dev/null bs=4096 2>&1 | tail -n 1)
            t1=$(cut -d ' ' -f 1 /proc/uptime)
            echo "disk-read $r, $t0 to $t1 s" ;;
        *" kv32.disk=read "* | *" kv32.disk=again "*)
            echo "guest: reading the disk"
            echo "disk-read $(dd if=/dev/$disk of=/dev/null bs=4096 2>&1 | tail -n 1)"
            case " $(cat /proc/cmdline) " in *" kv32.disk=again "*)
                sleep 2
                again=$(wait_disk)
                if [ -n "$again" ]; then
                    echo "disk-again $again size=$(cat /sys/block/$again/size)" \
                         "read=$(dd if=/dev/$again of=/dev/null bs=4096 count=32 2>&1 | tail -n 1 | tr ' ' '_')"
                else
                    echo "guest: no disk came back"
                fi ;;
            esac ;;
        *)
            mkdir -p /mnt
            step mkdosfs mkdosfs /dev/$disk
            step mount mount -t vfat /dev/$disk /mnt
            dd if=/dev/urandom of=/mnt/data.bin bs=1024 count=32 2>/dev/null
            before=$(md5sum /mnt/data.bin | cut -d ' ' -f 1)
            step umount umount /mnt
            echo 3 > /proc/sys/vm/drop_caches
            step remount mount -t vfat /dev/$disk /mnt
            echo "disk-md5 before=$before after=$(md5sum /mnt/data.bin | cut -d ' ' -f 1)"
            echo "disk-file $(od -An -v -tx1 /mnt/data.bin | tr -d ' \n')"
            umount /mnt ;;
        esac
    else
        echo "guest: no disk after 20 s"
    fi
fi

dmesg | grep -i -e usb -e xhci -e hid -e input -e scsi -e ' sd' -e fat | sed 's/^/guest-log: /'
echo "guest: done"
poweroff -f
