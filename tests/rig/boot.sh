#!/bin/bash
# Boots Debian's kernel under qemu with a Debian 12 userland as its initramfs, both
# of the architecture the packages are built for (amd64 or arm64). The
# guest installs the freshly built packages with apt, as an operator would, and
# either has RUNNER (setwave-runner) run the driver's cases of SCENARIOS and PROBES
# against the kernel's usbtmc driver (with udev applying the package's rule), and on
# amd64 the cuse transport's on the installed setwave-bench's CUSE nodes, or, with
# ROUNDS, times setwave against the floor.
# Its results are unpacked into WORK/results. The kernel and the base root are
# made once and cached in WORK/kernel and WORK/root; a root of another architecture
# than this machine's is configured by its own dpkg in a first boot.
# With SRQ_WAIT, the guest also runs that program as the operator with the stock
# instruments plugged in, its output in WORK/results/srq_wait.out; with RAW_QUERY,
# that one too, and on amd64 on the bench's CUSE nodes as well
# (WORK/results/raw_query.out and raw_query-cuse.out).
# Usage: boot.sh WORK USBTMC_GADGET CPACK_CONFIG RUNNER SCENARIOS PROBES SRQ_WAIT [RAW_QUERY]
#        boot.sh WORK USBTMC_GADGET CPACK_CONFIG RUNNER --benchmark ROUNDS FLOOR
#                FLOOR_DYNAMIC SETWAVE_STATIC TIMERUNS
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
work=$1 gadget=$2 cpack_config=$3 runner=$4
shift 4
scenarios= probes= srq_wait= raw_query= rounds=
if [[ ${1-} == --benchmark ]]; then
    rounds=$2 benchmark_files=("${@:3}")
else
    scenarios=$1 probes=$2 srq_wait=$3 raw_query=${4-}
fi

die() {
    echo "boot.sh: $*" >&2
    exit 1
}

# What differs between the architectures the rig boots, told by the packages'.
arch=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "\(.*\)")$/\1/p' "$cpack_config")
case $arch in
amd64)
    qemu=(qemu-system-x86_64) console=ttyS0
    # The results go out on the second serial port.
    results_channel=(/dev/ttyS1)
    # The bench beside the driver, its nodes served through CUSE.
    bench_modules="fuse cuse"
    ;;
arm64)
    # A processor with pointer authentication, so that the programs' signed return
    # addresses are checked; qemu's own signing algorithm is the fast one.
    qemu=(qemu-system-aarch64 -machine virt -cpu max,pauth-impdef=on) console=ttyAMA0
    # The virt machine has one serial port, the console: the results go to a disk,
    # whose drivers are modules.
    results_channel=(/dev/vda virtio_mmio virtio_blk)
    # Its emulation is slow enough that the driver's cases alone run here.
    bench_modules=
    ;;
*) die "the rig boots amd64 or arm64, not \"$arch\" ($cpack_config)" ;;
esac
modules="usb-common usbcore usbmon usbtmc udc-core dummy_hcd configfs libcomposite usb_f_fs $bench_modules ${results_channel[*]:1}"
# Debian's packages only: the essential set, apt and udev for the operator's side,
# and what the project's packages and setwave-runner depend on, so that the guest needs
# no network.
root_packages="apt udev passwd adduser mount kmod libc6 libstdc++6 libgcc-s1 libfuse3-3 fuse3 libyaml-cpp0.7 libyaml-0-2"
# The kernel unpacks the whole root into memory on every boot, slowly under TCG:
# the base packages' documentation and udev's hardware database (which names
# vendors and models only) are left out. The project's packages install theirs.
root_trim='rm -rf "$1"/usr/share/doc/* "$1"/usr/share/man/* "$1"/usr/lib/udev/hwdb.d "$1"/usr/lib/udev/hwdb.bin "$1"/etc/udev/hwdb.bin'

# Runs a download up to three times: a mirror's passing fault should not fail the rig.
retried() {
    local what=$1 attempt
    shift
    for attempt in 1 2 3; do
        "$@" && return
        [ "$attempt" -lt 3 ] || die "cannot $what; see $log"
        sleep 5
    done
}

kernel_package() {
    apt-cache depends "linux-image-$arch:$arch" 2>/dev/null |
        awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { sub(/:.*/, "", $2); print $2; exit }'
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

# The image qemu boots, from the package's vmlinuz: arm64's is an uncompressed Image
# already.
boot_image() {
    case $arch in
    amd64) extract_vmlinux "$@" ;;
    arm64) cp "$1" "$2" ;;
    esac
}

has_modules() {
    local module
    for module in $modules; do
        [ -e "$1/modules/$module.ko" ] || return 1
    done
    [ -e "$1/boot-image" ]
}

# Leaves the kernel and its modules in $kernel.
fetch_kernel() {
    local root log=$work/kernel/download.log
    kernel_name=${SETWAVE_RIG_KERNEL:-$(kernel_package)}
    [ -n "$kernel_name" ] ||
        die "cannot tell which kernel linux-image-$arch depends on (apt-get update?)"
    kernel=$work/kernel/$kernel_name
    has_modules "$kernel" && return
    rm -rf "$kernel.part" "$kernel"
    mkdir -p "$kernel.part/modules"
    retried "fetch $kernel_name" \
        eval '(cd "$kernel.part" && timeout 300 apt-get download -q "$kernel_name:$arch") >"$log" 2>&1'
    root=$kernel.part/root
    dpkg-deb -x "$kernel.part"/*.deb "$root"
    boot_image "$root"/boot/vmlinuz-* "$kernel.part/boot-image"
    for module in $modules; do
        find "$root/lib/modules" -name "$module.ko" -exec cp {} "$kernel.part/modules/" \;
        [ -e "$kernel.part/modules/$module.ko" ] || die "$kernel_name has no $module.ko"
    done
    rm -rf "$root" "$kernel.part"/*.deb
    mv "$kernel.part" "$kernel"
}

# The machine's own apt sources, for a root from the same mirrors.
apt_sources() {
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
        /etc/apt/sources.list.d/*.sources; do
        [ -s "$file" ] && echo "$file"
    done
    return 0
}

# Leaves the base root, packed as a cpio archive, in $base_root; one per
# architecture and package list.
make_base_root() {
    local key stage log=$work/root/mmdebstrap.log
    key=$(echo "bookworm $arch essential $root_packages $root_trim" | sha256sum | cut -c1-16)
    base_root=$work/root/$key.cpio
    [ -e "$base_root" ] && return
    mkdir -p "$work/root"
    stage=$work/root/$key.stage
    mapfile -t sources < <(apt_sources)
    [ ${#sources[@]} -gt 0 ] || die "no apt sources in /etc/apt"
    if [ "$arch" = "$(dpkg --print-architecture)" ]; then
        retried "make the base root" eval 'rm -rf "$stage" && timeout 600 mmdebstrap \
            --variant=essential --include="${root_packages// /,}" "${dpkg_options[@]}" \
            --customize-hook="$root_trim" \
            bookworm "$stage" "${sources[@]}" >"$log" 2>&1'
    else
        configure_foreign_root
        bash -c "$root_trim" trim "$stage"
    fi
    (cd "$stage" && find . | cpio -o -H newc --quiet) >"$base_root.part"
    rm -rf "$stage"
    mv "$base_root.part" "$base_root"
}

# Installs the base packages' own files only, as the base root's dpkg is told to.
dpkg_options=(--dpkgopt="path-exclude=/usr/share/locale/*"
    --dpkgopt="path-exclude=/usr/share/info/*")

# A root of another architecture cannot be configured here without qemu-user as
# binfmt_misc handler, which would change how the whole machine runs foreign
# programs. Its packages are unpacked here, with /usr merged as Debian 12's own
# roots are, and a first boot has its own dpkg install them from the .deb files
# kept in the root, then sends the configured root back on the results disk.
# Leaves it in $stage.
configure_foreign_root() {
    local unpacked=$work/root/$key.unpacked disk=$work/root/configured.img started
    retried "unpack the $arch root" eval 'rm -rf "$unpacked" && timeout 600 mmdebstrap \
        --variant=extract --architectures="$arch" --skip=cleanup/apt/cache \
        --setup-hook="$merged_usr" --include="?essential" \
        --include="usr-is-merged,${root_packages// /,}" "${dpkg_options[@]}" \
        bookworm "$unpacked" "${sources[@]}" >"$log" 2>&1'
    mkdir -p "$unpacked/rig/modules"
    for module in ${results_channel[*]:1}; do
        cp "$kernel/modules/$module.ko" "$unpacked/rig/modules/"
    done
    echo "${results_channel[*]}" >"$unpacked/rig/results-channel"
    cp "$here/guest-configure.sh" "$unpacked/init"
    chmod 755 "$unpacked/init"
    (cd "$unpacked" && find . | cpio -o -H newc --quiet) >"$work/root/unpacked.cpio"
    rm -rf "$unpacked"
    started=$SECONDS
    boot "$work/root/unpacked.cpio" "$disk"
    echo "rig: the $arch root was configured in its own boot, in $((SECONDS - started)) s"
    rm -rf "$stage"
    mkdir "$stage"
    tar -x -f "$disk" -C "$stage" --numeric-owner ||
        die "the configuring boot sent no root; console: $work/console.log"
    cp "$work/console.log" "$work/root/configure-console.log"
    [ -s "$stage/var/lib/dpkg/status" ] ||
        die "the configuring boot failed; console: $work/root/configure-console.log"
    rm -f "$work/root/unpacked.cpio" "$disk"
}
merged_usr='for dir in bin sbin lib; do ln -s "usr/$dir" "$1/$dir"; mkdir -p "$1/usr/$dir"; done'

# The packages the build makes, and which of them holds /usr/bin/setwave.
make_packages() {
    local log=$work/cpack.log deb
    rm -rf "$stage/rig/packages"
    mkdir -p "$stage/rig/packages"
    cpack -G DEB --config "$cpack_config" -B "$work/cpack" >"$log" 2>&1 ||
        die "cpack failed; see $log"
    for deb in "$work/cpack"/*.deb; do
        cp "$deb" "$stage/rig/packages/"
        if dpkg-deb -c "$deb" | grep ' \./usr/bin/setwave$' >/dev/null; then
            basename "$deb" >"$stage/rig/main-package"
        fi
    done
    [ -s "$stage/rig/main-package" ] || die "no package holds /usr/bin/setwave; see $log"
}

# What this boot adds to the base root: a second archive the kernel unpacks over it.
make_payload() {
    stage=$work/payload
    rm -rf "$stage"
    mkdir -p "$stage/rig/modules" "$stage/usr/local/bin"
    make_packages
    cp "$gadget" "$stage/usr/local/bin/usbtmc-gadget"
    cp "$runner" "$stage/usr/local/bin/setwave-runner"
    cp "$kernel"/modules/*.ko "$stage/rig/modules/"
    cp "$here/udev_rules.table" "$stage/rig/"
    echo "${results_channel[*]}" >"$stage/rig/results-channel"
    echo "$bench_modules" >"$stage/rig/bench-modules"
    echo "$kernel_name" >"$stage/rig/kernel"
    if [ -n "$rounds" ]; then
        echo "$rounds" >"$stage/rig/benchmark"
        cp "${benchmark_files[@]}" "$stage/usr/local/bin/"
    else
        cp "$scenarios" "$stage/rig/scenarios"
        # The files the cases name from their own folder, as the folders beside them.
        find "$(dirname "$scenarios")" -mindepth 1 -maxdepth 1 -type d \
            -exec cp -r -t "$stage/rig/" {} +
        cp "$probes" "$stage/rig/probes"
        cp "$srq_wait" "$stage/usr/local/bin/srq_wait"
        [ -z "$raw_query" ] || cp "$raw_query" "$stage/usr/local/bin/raw_query"
    fi
    cp "$here/guest-init.sh" "$stage/init"
    chmod 755 "$stage/init"
    (cd "$stage" && find . | cpio -o -H newc --quiet) >"$work/payload.cpio"
    cat "$base_root" "$work/payload.cpio" >"$work/initramfs.cpio"
    rm "$work/payload.cpio"
}

# Boots INITRAMFS; what the guest writes on its results channel ends up in the file
# RESULTS.
boot() {
    local initramfs=$1 results=$2 channel
    rm -f "$work/console.log" "$results"
    case $arch in
    amd64) channel=(-serial "file:$results") ;;
    arm64)
        truncate -s 1G "$results"
        channel=(-drive "file=$results,format=raw,if=none,id=results"
            -device virtio-blk-device,drive=results)
        ;;
    esac
    # An arm64 guest configuring its root takes five minutes on two cores.
    timeout 1200 "${qemu[@]}" -accel tcg -m 2G -smp 2 -display none -monitor none \
        -no-reboot -nic none -serial "file:$work/console.log" "${channel[@]}" \
        -kernel "$kernel/boot-image" -initrd "$initramfs" \
        -append "console=$console panic=-1 loglevel=4 rdinit=/init" ||
        die "qemu failed or timed out; console: $work/console.log"
}

unpack_results() {
    local results=$work/results
    rm -rf "$results"
    grep -aq '^setwave-rig results end' "$work/results.out" || {
        tail -n 40 "$work/console.log" >&2
        die "the guest sent no results; console: $work/console.log"
    }
    mkdir -p "$results"
    # A disk's zeros after the end are not read.
    sed -n -e 's/\r$//' -e '/^setwave-rig results end$/q' -e '/^setwave-rig results begin$/,$p' \
        "$work/results.out" | sed 1d | base64 -d | tar -xz -C "$results"
}

# Each step the guest took, and the log of each that failed.
report_steps() {
    local failed=0 step outcome log
    while IFS=$'\t' read -r step outcome log; do
        [ "$outcome" = ok ] && continue
        echo "boot.sh: the guest's step \"$step\" failed; see $work/results/$log" >&2
        failed=1
    done <"$work/results/steps"
    return "$failed"
}

mkdir -p "$work"
rm -rf "$work/results"
fetch_kernel
make_base_root
make_payload
started=$SECONDS
echo "rig: booting $kernel_name"
boot "$work/initramfs.cpio" "$work/results.out"
echo "rig: qemu ran for $((SECONDS - started)) s"
tr -d '\r' <"$work/console.log" | grep '^rig:' || true
unpack_results
report_steps
