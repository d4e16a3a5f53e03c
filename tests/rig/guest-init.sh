#!/bin/bash
# The guest's init, on a Debian 12 root: makes the gadgets for dummy_hcd, starts
# systemd-udevd, adds the users, installs the packages with apt as the README tells
# an operator, has setwave-runner run the driver's cases of /rig/scenarios and
# /rig/probes (it plugs simulated instruments in for the kernel's usbtmc driver)
# and, where the rig brings CUSE's modules, the cuse transport's on the installed
# setwave-bench, takes each package
# through its life cycle (install, run, remove, purge), sends the results out on the
# second serial port and powers off. With /rig/benchmark it times setwave against
# the floor instead of running the cases. It records what it finds; the host judges it.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /results
mount -t devpts devpts /dev/pts
for dir in /run /tmp /results; do
    mount -t tmpfs tmpfs "$dir"
done
# The initramfs has no /dev/console of its own for the kernel to hand over.
exec </dev/console >/dev/console 2>&1

gadgets=/sys/kernel/config/usb_gadget
results=/results
mkdir -p "$results/logs"

# The guest's uptime in $up, read without starting a process (each costs much
# under emulation).
read_uptime() {
    local rest
    read -r up rest </proc/uptime
}

# Runs one step with its output in logs/NAME.log, and records how it ended.
step() {
    local name=$1 log=logs/${1// /-}.log
    shift
    if "$@" >"$results/$log" 2>&1; then
        printf '%s\tok\t%s\n' "$name" "$log" >>"$results/steps"
        read_uptime
        echo "rig: $name done at ${up}s"
    else
        printf '%s\tfailed\t%s\n' "$name" "$log" >>"$results/steps"
        echo "rig: step \"$name\" failed; its log: $log"
        tail -n 5 "$results/$log" | sed 's/^/rig:   /'
        return 1
    fi
}

# A pause without starting a process: a read from a pipe nobody writes to, that
# times out.
mkfifo /run/never
exec 8<>/run/never
pause() {
    read -r -t "$1" -u 8 || true
}

# Retries a command every fiftieth of a second for at most $1 seconds: what it
# waits for is mostly there within a tenth, and every wait adds up over the rows.
await() {
    local tries=$(($1 * 50))
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        pause 0.02
    done
}

gone() {
    local stat
    [ -e "/proc/$1" ] || return 0
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 0
    [[ $stat == *") Z "* ]]
}

load_modules() {
    local module
    for module in usb-common usbcore usbmon usbtmc udc-core "dummy_hcd num=2" configfs \
        libcomposite usb_f_fs; do
        read -r -a words <<<"$module"
        insmod "/rig/modules/${words[0]}.ko" "${words[@]:1}" || return 1
    done
    for module in $(cat /rig/bench-modules); do
        insmod "/rig/modules/$module.ko" || return 1
    done
    mount -t configfs configfs /sys/kernel/config
}

# Gadget N, for dummy_udc.N: one configuration with one FunctionFS function.
make_gadget() {
    local g=$gadgets/g$1
    mkdir "$g" "$g/strings/0x409" "$g/configs/c.1" "$g/functions/ffs.usbtmc$1" &&
        echo 0x1209 >"$g/idVendor" && echo 0x0001 >"$g/idProduct" &&
        echo 0x0200 >"$g/bcdUSB" && echo "Simulated instrument $1" >"$g/strings/0x409/product" &&
        ln -s "$g/functions/ffs.usbtmc$1" "$g/configs/c.1/" && mkdir -p "/ffs/$1" &&
        mount -t functionfs "usbtmc$1" "/ffs/$1"
}

start_udevd() {
    SYSTEMD_LOG_TARGET=console /lib/systemd/systemd-udevd >>"$results/udevd.log" 2>&1 &
    udevd_pid=$!
    await 10 [ -S /run/udev/control ]
}

# Makes udevd read the rules anew by starting it again, as it reads every rules
# file when it starts. A reload asked for with `udevadm control` can be lost: under
# load a control message can reach udevd between its accepting the connection and
# its asking for the sender's credentials, and it drops it as from "Invalid sender
# uid 65534".
restart_udevd() {
    kill "$udevd_pid"
    await 10 gone "$udevd_pid" || return 1
    wait "$udevd_pid"
    rm -f /run/udev/control
    start_udevd
}

# Runs a command with the stock bench's instruments plugged in by setwave-runner,
# as a case's are; with --transcripts DIR first, their transcripts are kept there
# as t0 and t1. The command may be an exported shell function.
with_instruments() {
    local transcripts=-
    if [ "$1" = --transcripts ]; then
        transcripts=$2
        shift 2
    fi
    setwave-runner plugged --gadget /usr/local/bin/usbtmc-gadget --work /tmp/plugged \
        --transcripts "$transcripts" -- bash -c '"$@"' bash "$@"
}

# Runs the command as the operator, in plugdev.
as_operator() {
    setpriv --reuid=operator --regid=users --init-groups -- "$@"
}

# Every case the driver runs, one result file each in DIR, or the case NAME only.
run_cases() {
    local dir=$1
    shift
    setwave-runner driver --gadget /usr/local/bin/usbtmc-gadget --setwave /usr/bin/setwave \
        --scenarios /rig/scenarios --probes /rig/probes --results "$dir" "$@"
}

# Debian has a group named operator already: both users are plain members of
# users. The operator joins plugdev as the README says.
add_users() {
    useradd --create-home --gid users operator &&
        adduser operator plugdev &&
        useradd --create-home --gid users outsider
}

# The root's file list, apt's and dpkg's own state aside. Owners by number: a name
# costs find a read of /etc/passwd or /etc/group for every file.
file_list() {
    find / -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache \
        -o -path /var/log -o -path /rig \) -prune -o -printf '%p %M %U:%G\n' | sort
}

# Each row of the udev rules table in a rules file of its own, judged by udev's
# own parser (udevadm test reads every rules file); then the misapplied ones in
# place of the package's rule, with the facts of the node they leave.
judge_udev_rules() {
    local kind row rule dir=$results/udev
    mkdir -p "$dir"
    while read -r kind row rule; do
        case $kind in rejected | misapplied) ;; *) continue ;; esac
        printf '%b\n' "$rule" >"/etc/udev/rules.d/80-rig-$row.rules"
    done </rig/udev_rules.table
    timeout 60 udevadm test --action=add /sys/class/mem/null >"$dir/udevadm-test.log" 2>&1
    # The running udevd reads them too on the next event after a reload, and its
    # log must then name each bad one, as it would name a bad rule of the package.
    restart_udevd &&
        udevadm trigger --action=change --subsystem-match=mem --sysname-match=null &&
        udevadm settle --timeout=30 || return 1
    while read -r kind row rule; do
        case $kind in rejected | misapplied) ;; *) continue ;; esac
        grep -F "80-rig-$row.rules:" "$dir/udevadm-test.log" >"$dir/$row.parser"
        rm "/etc/udev/rules.d/80-rig-$row.rules"
    done </rig/udev_rules.table
    restart_udevd
}

# The misapplied rules shadow the package's rule under its own name in /etc; one
# case's nodes show what each leaves.
misapply_udev_rules() {
    local kind row rule dir=$results/udev
    while read -r kind row rule; do
        [ "$kind" = misapplied ] || continue
        printf '%b\n' "$rule" >/etc/udev/rules.d/70-setwave.rules
        restart_udevd || return 1
        run_cases "$dir/$row" --case generator_on_usbtmc0 || return 1
        rm /etc/udev/rules.d/70-setwave.rules
        restart_udevd
    done </rig/udev_rules.table
}

# The root's file list after the last package's purge.
root_files=

# A package without conffiles leaves nothing for apt to purge once removed.
purge() {
    if [ "$(dpkg-query -W -f '${db:Status-Status}' "$1" 2>/dev/null)" = config-files ]; then
        timeout 120 apt-get purge -y "$1"
    else
        echo "dpkg knows nothing of $1 after its removal: nothing left to purge"
    fi
}

package_name() {
    dpkg-deb -f "/rig/packages/$1" Package
}

# Install, run, remove and purge one package, with the root's file list before and
# after and the package's own list; RUN is what runs while it is installed.
life_cycle() {
    local deb=$1 run=$2 package dir
    package=$(package_name "$deb")
    dir=$results/life-cycle/$package
    mkdir -p "$dir"
    # Nothing changes the root between one package's purge and the next one's install.
    if [ -n "$root_files" ]; then
        cp "$root_files" "$dir/before"
    else
        file_list >"$dir/before"
    fi
    root_files=
    step "install $package" timeout 120 apt-get install -y --no-install-recommends "./$deb" ||
        return
    dpkg -L "$package" >"$dir/files"
    "$run"
    step "remove $package" timeout 120 apt-get remove -y "$package"
    step "purge $package" purge "$package"
    file_list >"$dir/after"
    root_files=$dir/after
    read_uptime
    echo "rig: $package installed, run, removed and purged at ${up}s"
}

# The package's rule masked, as udev has it done, by a link to /dev/null under its
# name in /etc: the cases for the nodes the kernel makes alone.
run_without_the_rule() {
    ln -s /dev/null /etc/udev/rules.d/70-setwave.rules && restart_udevd || return 1
    run_cases "$results/cases" --rule absent
    rm /etc/udev/rules.d/70-setwave.rules
    restart_udevd
}

# srq_wait as the operator, with the stock instruments: its output is held to the
# bench's on the host.
run_srq_wait() {
    export -f as_operator
    with_instruments as_operator /usr/local/bin/srq_wait >"$results/srq_wait.out"
}

# raw_query as the operator, through the driver and on the bench's CUSE nodes: the
# host holds the two outputs to each other.
run_raw_query() {
    export -f as_operator
    with_instruments as_operator /usr/local/bin/raw_query >"$results/raw_query.out"
}
run_raw_query_on_cuse() {
    setwave-bench --nodes cuse -- /usr/local/bin/raw_query >"$results/raw_query-cuse.out"
}

# The bench's package beside setwave's, as the README has apt install both: every
# case of the cuse transport on the bench's CUSE nodes, and a bench killed while
# its command holds a node open.
run_on_cuse() {
    step "install setwave-bench beside setwave" \
        timeout 120 apt-get install -y --no-install-recommends ./setwave-bench_*.deb || return
    step "cuse cases" setwave-runner cuse --bench /usr/bin/setwave-bench \
        --setwave /usr/bin/setwave --scenarios /rig/scenarios --probes /rig/probes \
        --results "$results/cuse"
    step "kill a cuse bench" setwave-runner kill-bench --bench /usr/bin/setwave-bench \
        --result "$results/cuse-killed.json"
    [ ! -e /usr/local/bin/raw_query ] || step "raw transfers on cuse" run_raw_query_on_cuse
    step "purge setwave-bench beside setwave" timeout 120 apt-get purge -y setwave-bench
}

run_with_setwave() {
    # The first case's usbtmc0 was once left as the kernel makes it, root's and
    # untagged, while its usbtmc1 had the package's rule: the running udevd had
    # not yet read the rule the package installed.
    step "take on the package's udev rule" restart_udevd
    step "run cases" run_cases "$results/cases"
    step "wait for a service request" run_srq_wait
    [ ! -e /usr/local/bin/raw_query ] || step "raw transfers" run_raw_query
    step "cases without the package's rule" run_without_the_rule
    step "misapplied udev rules" misapply_udev_rules
    [ -z "$(cat /rig/bench-modules)" ] || run_on_cuse
}

run_other_package() {
    step "run $package" "$(dpkg -L "$package" | grep -m1 '^/usr/bin/')" --help
}

# Times ROUNDS interleaved rounds of the installed setwave, setwave-static and the
# floor (static and dynamic) with the instruments plugged in throughout, so that
# plugging them in is left out. They keep no transcript meanwhile: saving it after
# each message costs more as it grows.
run_benchmark() {
    local rounds dir=$results/benchmark
    rounds=$(cat /rig/benchmark)
    mkdir -p "$dir"
    printf 'SINE\n' >"$dir/input"
    export dir
    export -f count_transfers pause as_operator
    step "same messages" same_messages || return
    step "count transfers" with_instruments count_transfers
    step "time runs" eval 'with_instruments as_operator timeruns "$rounds" 0 "$dir/input" \
        floor /usr/local/bin/floor -- floor-dynamic /usr/local/bin/floor-dynamic \
        -- setwave-static /usr/local/bin/setwave-static -- setwave /usr/bin/setwave \
        >"$dir/runs"'
    read_uptime
    echo "rig: benchmark of $rounds rounds done at ${up}s"
}

# Each candidate sends the installed setwave's messages.
same_messages() {
    local candidate index
    for candidate in /usr/bin/setwave /usr/local/bin/floor /usr/local/bin/floor-dynamic \
        /usr/local/bin/setwave-static; do
        with_instruments --transcripts "$dir" as_operator "$candidate" <"$dir/input" \
            >/dev/null || return 1
        grep -h '^{"event":"message"' "$dir/t0" "$dir/t1" >"$dir/messages.${candidate##*/}"
        cmp "$dir/messages.setwave" "$dir/messages.${candidate##*/}" || return 1
    done
}

# The USB transfers of one run, as the host controller completes them (usbmon).
count_transfers() {
    mount -t debugfs debugfs /sys/kernel/debug
    cat /sys/kernel/debug/usb/usbmon/0u >"$dir/usbmon" &
    local monitor=$!
    pause 1
    as_operator /usr/bin/setwave <"$dir/input" >/dev/null
    pause 1
    kill "$monitor"
    wait "$monitor"
    awk '$3 == "C" { n[substr($4, 1, 2)]++; all++ }
        END { printf "%d transfers: %d bulk out, %d bulk in, %d control\n", all, n["Bo"],
              n["Bi"], n["Co"] + n["Ci"] }' "$dir/usbmon" | tee "$dir/transfers"
}

main() {
    read_uptime
    echo "rig: $(cat /rig/kernel) up at ${up}s"
    step "load modules" load_modules || return
    step "make gadgets" eval 'make_gadget 0 && make_gadget 1' || return
    step "start systemd-udevd" start_udevd || return
    read_uptime
    echo "rig: systemd-udevd $(udevadm --version) running at ${up}s"
    # One after the other: udevd can drop a control message (a settle's ping) that
    # reaches it, under load, between its accepting the connection and its asking for
    # the sender's credentials; it logs "Invalid sender uid 65534".
    step "add users" add_users || return
    [ -e /rig/benchmark ] || step "judge udev rules" judge_udev_rules
    echo "rig: operator is in $(id -Gn operator | tr ' ' ,); outsider in $(id -Gn outsider)"
    local main_package deb
    main_package=$(cat /rig/main-package)
    cd /rig/packages || return
    if [ -e /rig/benchmark ]; then
        step "install $(package_name "$main_package")" \
            timeout 120 apt-get install -y --no-install-recommends "./$main_package"
        run_benchmark
        return
    fi
    life_cycle "$main_package" run_with_setwave
    for deb in *.deb; do
        [ "$deb" = "$main_package" ] || life_cycle "$deb" run_other_package
    done
}

# The results channel: a serial port, or a disk whose drivers are modules.
open_results_channel() {
    local device modules module
    read -r device modules </rig/results-channel
    for module in $modules; do
        insmod "/rig/modules/$module.ko" || return 1
    done
    await 10 [ -e "$device" ] && exec 9>"$device"
}

main
cp "$results/udevd.log" "$results/logs/udevd.log"
open_results_channel || echo "rig: cannot open the results channel"
# The emulated serial port takes a byte at a time: the file lists shrink tenfold.
{
    echo "setwave-rig results begin"
    tar -C "$results" -czf - . | base64
    echo "setwave-rig results end"
} >&9
sync
echo o >/proc/sysrq-trigger
sleep 10
