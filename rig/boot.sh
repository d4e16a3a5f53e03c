#!/bin/bash
# Boots Debian's kernel under qemu with the driver rig's guest, which runs every
# scenario of the table against the kernel's usbtmc driver, and unpacks the
# results into WORK/results. The kernel package is fetched once into WORK/kernel.
# With ROUNDS, FLOOR and TIMERUNS the guest times ROUNDS rounds of setwave against
# the floor instead (WORK/results/benchmark/runs) and runs no scenario.
# Usage: boot.sh WORK USBTMC_GADGET SETWAVE TABLE GUEST_INIT [ROUNDS FLOOR TIMERUNS]
set -euo pipefail

work=$1 gadget=$2 setwave=$3 table=$4 init=$5
rounds=${6-} floor=${7-} timeruns=${8-}
modules="usb-common usbcore usbtmc udc-core dummy_hcd configfs libcomposite usb_f_fs"

die() {
    echo "boot.sh: $*" >&2
    exit 1
}

kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print $2; exit }'
}

# The kernel image starts with its own decompressor: booting the ELF inside
# through its PVH entry spares that under TCG.
extract_vmlinux() {
    local offset
    offset=$(LC_ALL=C grep -abo $'\xfd7zXZ' "$1" | head -n1 | cut -d: -f1)
    [ -n "$offset" ] || die "no xz stream in $1"
    tail -c +$((offset + 1)) "$1" | xz -dcq --single-stream >"$2" || true
    [ "$(head -c4 "$2")" = $'\x7fELF' ] || die "no ELF kernel inside $1"
}

# Leaves the kernel and its modules in $kernel.
fetch_kernel() {
    local package root
    package=${SETWAVE_RIG_KERNEL:-$(kernel_package)}
    [ -n "$package" ] || die "cannot tell which kernel linux-image-amd64 depends on (apt-get update?)"
    kernel=$work/kernel/$package
    [ -e "$kernel/vmlinux" ] && return
    rm -rf "$kernel.part"
    mkdir -p "$kernel.part/modules"
    # A mirror's passing fault should not fail the whole rig.
    for attempt in 1 2 3; do
        (cd "$kernel.part" && timeout 300 apt-get download -q "$package") && break
        [ "$attempt" -lt 3 ] || die "cannot fetch $package"
        sleep 5
    done
    root=$kernel.part/root
    dpkg-deb -x "$kernel.part"/*.deb "$root"
    extract_vmlinux "$root"/boot/vmlinuz-* "$kernel.part/vmlinux"
    for module in $modules; do
        find "$root/lib/modules" -name "$module.ko" -exec cp {} "$kernel.part/modules/" \; 
        [ -e "$kernel.part/modules/$module.ko" ] || die "$package has no $module.ko"
    done
    rm -rf "$root" "$kernel.part"/*.deb
    mv "$kernel.part" "$kernel"
}

build_initramfs() {
    local stage=$work/initramfs
    rm -rf "$stage"
    mkdir -p "$stage"/{bin,dev,proc,sys,ffs,results,lib/modules}
    cp /bin/busybox "$stage/bin/busybox"
    cp "$gadget" "$stage/bin/usbtmc-gadget"
    cp "$setwave" "$stage/bin/setwave"
    if [ -n "$rounds" ]; then
        cp "$floor" "$stage/bin/floor"
        cp "$timeruns" "$stage/bin/timeruns"
    fi
    cp "$kernel"/modules/*.ko "$stage/lib/modules/"
    cp "$table" "$stage/scenarios.table"
    cp "$init" "$stage/init"
    chmod 755 "$stage/init"
    (cd "$stage" && find . | cpio -o -H newc --quiet) >"$work/initramfs.cpio"
}

boot() {
    rm -f "$work/console.log" "$work/serial1.log"
    timeout 600 qemu-system-x86_64 -accel tcg -m 512M -smp 2 -display none -monitor none \
        -no-reboot -nic none -serial "file:$work/console.log" -serial "file:$work/serial1.log" \
        -kernel "$kernel/vmlinux" -initrd "$work/initramfs.cpio" \
        -append "console=ttyS0 panic=-1 loglevel=4${rounds:+ setwave_benchmark=$rounds}" ||
        die "qemu failed or timed out; console: $work/console.log"
}

unpack_results() {
    local results=$work/results
    rm -rf "$results"
    grep -q '^setwave-rig results end' "$work/serial1.log" || {
        tail -n 40 "$work/console.log" >&2
        die "the guest sent no results"
    }
    mkdir -p "$results"
    tr -d '\r' <"$work/serial1.log" |
        sed -n '/^setwave-rig results begin$/,/^setwave-rig results end$/{//!p}' |
        base64 -d | tar -x -C "$results"
}

mkdir -p "$work"
rm -rf "$work/results"
fetch_kernel
build_initramfs
boot
tr -d '\r' <"$work/console.log" | grep '^rig:' || true
unpack_results
