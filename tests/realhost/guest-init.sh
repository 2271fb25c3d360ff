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
#   guest: done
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
dmesg | grep -i -e usb -e xhci -e hid -e input | sed 's/^/guest-log: /'
echo "guest: done"
poweroff -f
