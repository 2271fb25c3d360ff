#!/bin/busybox sh
# /init of the real-host test guest: loads the USB host controller modules,
# waits up to 40 s for a USB device that is not a root hub and has a
# configuration set, prints what the kernel reports of every device on the
# serial console, then powers the machine off.
#
# Lines the test reads:
#   usb-device NAME idVendor=XXXX idProduct=XXXX speed=N bConfigurationValue=N
#   guest: done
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

for d in /sys/bus/usb/devices/*; do
    [ -f "$d/idVendor" ] || continue
    echo "usb-device ${d##*/} idVendor=$(cat "$d/idVendor") idProduct=$(cat "$d/idProduct")" \
         "speed=$(cat "$d/speed") bConfigurationValue=$(cat "$d/bConfigurationValue")"
done
dmesg | grep -i -e usb -e xhci | sed 's/^/guest-log: /'
echo "guest: done"
poweroff -f
