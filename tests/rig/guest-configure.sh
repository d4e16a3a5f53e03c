#!/bin/bash
# The first boot of a root unpacked on a machine of another architecture: its own
# dpkg installs the packages it was unpacked from, kept in apt's cache, all together
# and forced, as mmdebstrap installs the essential ones: their files are there
# already, so any order works. apt then finds every dependency met. The configured
# root, without the packages, goes back to the host as a tar archive on the results
# channel.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1

archives=/var/cache/apt/archives

# No service starts as its package is configured: nothing here would stop it. Nor
# does dpkg sync each file it writes to a root in memory.
install_packages() {
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d &&
        echo force-unsafe-io >/etc/dpkg/dpkg.cfg.d/rig-configure &&
        dpkg --install --force-depends "$archives"/*.deb && apt-get check &&
        rm /usr/sbin/policy-rc.d /etc/dpkg/dpkg.cfg.d/rig-configure "$archives"/*.deb
}

# The results channel: its device, and the modules that drive it.
send_root() {
    local device modules module tries=100
    read -r device modules </rig/results-channel
    for module in $modules; do
        insmod "/rig/modules/$module.ko" || return 1
    done
    until [ -e "$device" ]; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || return 1
        sleep 0.1
    done
    tar -c --one-file-system --numeric-owner -C / --exclude=./rig --exclude=./init . >"$device" &&
        sync
}

if install_packages && send_root; then
    echo "rig: the root is configured and sent"
else
    echo "rig: configuring the root failed"
fi
echo o >/proc/sysrq-trigger
sleep 10
