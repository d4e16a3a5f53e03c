#!/bin/busybox sh
# The guest's init: plugs simulated instruments into dummy_hcd for the kernel's
# usbtmc driver, runs setwave in every scenario of the table, sends the results
# out on the second serial port and powers off. With setwave_benchmark=ROUNDS on
# the kernel's command line it times setwave against the floor instead.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
# The initramfs has no /dev/console of its own for the kernel to hand over.
exec </dev/console >/dev/console 2>&1

gadgets=/sys/kernel/config/usb_gadget
table=/scenarios.table
results=/results
keep_transcripts=yes

# Retries a command every tenth of a second, at most $1 times.
await() {
    tries=$1
    shift
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
}

rig_error() {
    echo "rig: $name: $*"
    echo "$*" >>"$results/$name/rig"
}

gone() {
    [ ! -e "/proc/$1" ] || grep -q ') Z ' "/proc/$1/stat" 2>/dev/null
}

load_modules() {
    for module in usb-common usbcore usbtmc udc-core "dummy_hcd num=2" configfs libcomposite \
        usb_f_fs; do
        set -- $module
        insmod "/lib/modules/$1.ko" $2 || echo "rig: cannot load $1"
    done
    mount -t configfs configfs /sys/kernel/config
}

# Gadget N, for dummy_udc.N: one configuration with one FunctionFS function.
make_gadget() {
    g=$gadgets/g$1
    mkdir "$g" "$g/strings/0x409" "$g/configs/c.1" "$g/functions/ffs.usbtmc$1"
    echo 0x1209 >"$g/idVendor"
    echo 0x0001 >"$g/idProduct"
    echo 0x0200 >"$g/bcdUSB"
    echo "Simulated instrument $1" >"$g/strings/0x409/product"
    ln -s "$g/functions/ffs.usbtmc$1" "$g/configs/c.1/"
    mkdir -p "/ffs/$1"
    mount -t functionfs "usbtmc$1" "/ffs/$1"
}

# Starts instrument N with the given usbtmc-gadget options and plugs it in; it
# becomes /dev/usbtmcN as long as the instruments before it are plugged in.
plug() {
    index=$1
    options=$2
    [ "$options" = - ] && return 0
    eval "set -- $options"
    [ "$keep_transcripts" = no ] || set -- --transcript "$results/$name/usbtmc$index.transcript" "$@"
    usbtmc-gadget --functionfs "/ffs/$index" "$@" 2>"$results/$name/gadget$index.log" &
    eval "gadget$index=$!"
    await 300 [ -e "/ffs/$index/ep2" ] || { rig_error "instrument $index did not start"; return; }
    echo "dummy_udc.$index" >"$gadgets/g$index/UDC" || rig_error "cannot bind gadget $index"
    await 300 [ -c "/dev/usbtmc$index" ] || rig_error "usbtmc$index did not appear"
}

# Unbinds gadget N, which its instrument takes as the end of its work.
unplug() {
    eval "pid=\$gadget$1"
    [ -n "$pid" ] || return 0
    eval "gadget$1="
    echo >"$gadgets/g$1/UDC"
    await 100 [ ! -e "/dev/usbtmc$1" ] || rig_error "usbtmc$1 stayed after its unplug"
    await 100 gone "$pid" || { kill -9 "$pid"; rig_error "instrument $1 did not end"; }
    wait "$pid"
}

list_nodes() {
    for node in /dev/usbtmc*; do
        [ -e "$node" ] || continue
        if [ -c "$node" ]; then
            echo "${node#/dev/} character device"
        else
            echo "${node#/dev/} not a device"
        fi
    done
}

# With an unplug, the word is given only once the generator's node is gone.
run_setwave() {
    dir=$results/$name
    printf '%b' "$input" >"$dir/input"
    if [ -z "$unplug" ]; then
        timeout 60 setwave <"$dir/input" >"$dir/stdout" 2>"$dir/stderr"
        echo $? >"$dir/status"
        return
    fi
    mkfifo "$dir/stdin"
    exec 3<>"$dir/stdin"
    timeout 60 setwave <"$dir/stdin" >"$dir/stdout" 2>"$dir/stderr" 3>&- &
    setwave_pid=$!
    await 300 grep -q '^Input waveform' "$dir/stdout" || rig_error "no prompt"
    unplug "${unplug#usbtmc}"
    cat "$dir/input" >&3
    exec 3>&-
    wait "$setwave_pid"
    echo $? >"$dir/status"
    rm "$dir/stdin"
}

run_scenario() {
    mkdir -p "$results/$name"
    started=$(cut -d' ' -f1 /proc/uptime)
    plug 0 "$options0"
    plug 1 "$options1"
    run_setwave
    list_nodes >"$results/$name/nodes"
    unplug 0
    unplug 1
    # Anything that is not the driver's node must not leak into the next scenario.
    for node in /dev/usbtmc*; do
        [ -c "$node" ] || rm -f "$node"
    done
    echo "rig: $name from ${started}s to $(cut -d' ' -f1 /proc/uptime)s"
}

reset_scenario() {
    name=
    options0=-
    options1=-
    input=
    unplug=
}

# Records of "key value" lines, apart by blank lines; the guest needs only some keys.
run_table() {
    reset_scenario
    while IFS= read -r line || [ -n "$line" ]; do
        case $line in
        '#'*) continue ;;
        '')
            [ -z "$name" ] || run_scenario
            reset_scenario
            continue
            ;;
        esac
        key=${line%% *}
        value=${line#"$key"}
        value=${value# }
        case $key in
        name) name=$value ;;
        usbtmc0) options0=$value ;;
        usbtmc1) options1=$value ;;
        input) input=$value ;;
        unplug) unplug=$value ;;
        esac
    done <"$table"
    [ -z "$name" ] || run_scenario
}

# Runs setwave, then the floor, each once; succeeds if both end well and each
# instrument received the same messages from both.
floor_sends_setwaves_messages() {
    setwave <"$dir/input" >/dev/null 2>&1 || return 1
    for index in 0 1; do
        cp "$dir/usbtmc$index.transcript" "$dir/setwave$index" || return 1
    done
    floor <"$dir/input" >/dev/null 2>&1 || return 1
    for index in 0 1; do
        cat "$dir/setwave$index" "$dir/setwave$index" >"$dir/expected"
        cmp -s "$dir/expected" "$dir/usbtmc$index.transcript" || return 1
    done
}

# Plugs in the generator on usbtmc0 and the oscilloscope on usbtmc1.
plug_default_instruments() {
    plug 0 "--model AKIP-3409-4"
    plug 1 "--model AKIP-4131/1"
}

# Times ROUNDS interleaved rounds of setwave and the floor with the instruments
# plugged in throughout, so that plugging them in is left out. They keep no
# transcript meanwhile: saving it after each message costs more as it grows.
run_benchmark() {
    name=benchmark
    dir=$results/$name
    mkdir -p "$dir"
    printf 'SINE\n' >"$dir/input"
    plug_default_instruments
    floor_sends_setwaves_messages || rig_error "the floor does not send the messages setwave sends"
    unplug 0
    unplug 1
    [ ! -e "$dir/rig" ] || return
    keep_transcripts=no
    plug_default_instruments
    timeruns "$1" 0 "$dir/input" floor /bin/floor -- setwave-static /bin/setwave \
        >"$dir/runs" 2>"$dir/timeruns.log"
    unplug 0
    unplug 1
    echo "rig: $name of $1 rounds done at $(cut -d' ' -f1 /proc/uptime)s"
}

load_modules
make_gadget 0
make_gadget 1
echo "rig: ready at $(cut -d' ' -f1 /proc/uptime)s"
if [ -n "$setwave_benchmark" ]; then
    run_benchmark "$setwave_benchmark"
else
    run_table
fi
{
    echo "setwave-rig results begin"
    tar -C "$results" -cf - . | base64
    echo "setwave-rig results end"
} >/dev/ttyS1
sync
poweroff -f
