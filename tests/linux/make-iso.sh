#!/usr/bin/env bash
# Builds a small bootable Linux CD image from Debian's packages: a 64-bit
# kernel, a busybox initramfs whose /init mounts proc, sys and devtmpfs,
# prints a marker line on the serial console (ttyS0) and powers off, and
# isolinux booting it with console=ttyS0.
#   tests/linux/make-iso.sh [--soft] OUT_DIR
# The packages are fetched with `apt-get download` into OUT_DIR/debs and
# kept; the image is OUT_DIR/linux.iso, the marker line ends with the text in
# OUT_DIR/marker. When a package cannot be had the reason goes to stderr
# and to OUT_DIR/skip.txt (with --soft the exit code is then 0, so that a
# build goes on and the boot test skips).
#   ZAN_LINUX_KERNEL  kernel package (default linux-image-cloud-amd64; its
#                     dependency names the versioned image package); a name
#                     ending in :i386 (linux-image-686:i386) makes a 32-bit
#                     image: the kernel and busybox-static come from Debian's
#                     i386 packages, which as root the script enables
#                     (dpkg --add-architecture i386, apt-get update)
#   ZAN_LINUX_APPEND  extra kernel parameters
#   ZAN_LINUX_MODULES kernel modules (file names without .ko): the image is
#                     then a device probe. The modules and those they need
#                     go into the initramfs; its init loads them, reads a
#                     file of the CD back and reports, in lines starting
#                     "probe: ", what the kernel found (PCI functions and
#                     their drivers, block, serio, input, serial, RTC,
#                     framebuffer, USB, sound and parallel devices, the
#                     first floppy's first sectors), its
#                     interrupt counts and dmesg's lines of level error and
#                     worse, before the marker.
#   ZAN_LINUX_DEBS    folder of the fetched packages (default OUT_DIR/debs),
#                     so that two images of one kernel share its package
#   ZAN_LINUX_WORKLOAD  when set, init runs a fixed CPU-bound userland
#                     workload before the marker line, between the lines
#                     ZAN-USERLAND-START and ZAN-USERLAND-END (the latter
#                     with the workload's checksums): a shell loop, then
#                     sha256sum, gzip and gunzip over a few MB that seq
#                     writes; the value scales it (1: about 4 MB and 20000
#                     loop passes); the kernel then places itself and the
#                     programs at fixed addresses (nokaslr norandmaps), so
#                     that profiles of two machines name the same code
#   ZAN_LINUX_REAL    when set (a size in percent, 100 the full size), init
#                     runs real programs from Debian's amd64 packages, each
#                     dynamically linked with its shared libraries (the
#                     closure of their DT_NEEDED names, from the packages
#                     their Depends name), before the marker line: perl,
#                     sqlite3, xz, sort, bash, bzip2 and a busybox sh loop,
#                     each between the lines "ZAN-REAL <name> START" and
#                     "ZAN-REAL <name> END md5=..." (tests/linux/real-run.sh,
#                     whose inputs init writes first); also nokaslr norandmaps
#   ZAN_LINUX_REAL_PROGRAMS  the programs run (default all, in that order)
#   ZAN_LINUX_REAL_REPEAT    the runs of each between its two lines (default 1)
#   ZAN_LINUX_REAL_PAUSE     seconds init sleeps after each start line (default
#                     0), so that a machine's state can be taken while it idles
set -euo pipefail
soft=0
if [[ ${1:-} == --soft ]]; then
    soft=1
    shift
fi
out=${1:?usage: make-iso.sh [--soft] OUT_DIR}
kernel_pkg=${ZAN_LINUX_KERNEL:-linux-image-cloud-amd64}
# The packages' architecture suffix (":i386" or none) and the machine name
# the kernel's uname -m gives.
arch_suffix=""
machine=x86_64
if [[ $kernel_pkg == *:i386 ]]; then
    arch_suffix=":i386"
    machine=i686
fi
workload=${ZAN_LINUX_WORKLOAD:-}
[[ -z $workload || $workload =~ ^[1-9][0-9]*$ ]] || { echo "make-iso: ZAN_LINUX_WORKLOAD is a count" >&2; exit 2; }
real=${ZAN_LINUX_REAL:-}
[[ -z $real || $real =~ ^[1-9][0-9]*$ ]] || { echo "make-iso: ZAN_LINUX_REAL is a percentage" >&2; exit 2; }
real_repeat=${ZAN_LINUX_REAL_REPEAT:-1}
[[ $real_repeat =~ ^[1-9][0-9]*$ ]] || { echo "make-iso: ZAN_LINUX_REAL_REPEAT is a count" >&2; exit 2; }
[[ -n $real && -n $arch_suffix ]] && { echo "make-iso: ZAN_LINUX_REAL needs a 64-bit kernel" >&2; exit 2; }
marker="ZAN-LINUX-INIT-OK"
modules=${ZAN_LINUX_MODULES:-}
mkdir -p "$out"
out=$(cd "$out" && pwd)
debs=${ZAN_LINUX_DEBS:-$out/debs}
mkdir -p "$debs"
debs=$(cd "$debs" && pwd)
rm -f "$out/skip.txt"

skip() {
    echo "make-iso: $*" >&2
    echo "$*" >"$out/skip.txt"
    rm -f "$out/linux.iso"
    exit $((soft ? 0 : 77))
}

# apt-get with short time-outs, so that a machine without its package
# server fails in seconds rather than minutes.
apt_opts=(-q -o Acquire::Retries=1 -o Acquire::http::Timeout=20 -o Acquire::https::Timeout=20)
[[ $(id -u) -eq 0 ]] && apt_opts+=(-o APT::Sandbox::User=root)
updated=0
apt_update() {
    ((updated)) && return 1
    updated=1
    [[ $(id -u) -eq 0 ]] || return 1
    apt-get "${apt_opts[@]}" update >&2 || return 1
}

command -v apt-get >/dev/null || skip "no apt-get on this host: the Debian packages cannot be fetched"
command -v dpkg-deb >/dev/null || skip "no dpkg-deb on this host"
command -v xorriso >/dev/null || skip "xorriso is not installed (tools/setup.sh installs it)"

# The package lists are the host's: images made at once (the tests make
# several) take turns at them, so that none reads them while another adds
# an architecture or updates them. The turn ends with the last package.
apt_lock=${TMPDIR:-/tmp}/zan-make-iso-apt.lock
if [[ ! -e $apt_lock || -w $apt_lock ]] && exec 9>>"$apt_lock"; then
    chmod a+rw "$apt_lock" 2>/dev/null || true
    flock 9
fi

# The i386 packages need the architecture in dpkg's list, and then package
# lists of it.
if [[ -n $arch_suffix ]] && ! dpkg --print-foreign-architectures | grep -qx i386 &&
    [[ $(dpkg --print-architecture) != i386 ]]; then
    [[ $(id -u) -eq 0 ]] || skip "the i386 packages need dpkg --add-architecture i386, which needs root"
    dpkg --add-architecture i386 || skip "dpkg --add-architecture i386 fails"
    apt_update || skip "apt-get update fails after adding the i386 architecture"
fi

# The architecture in the file names of the kernel's packages.
deb_arch() { [[ -n $arch_suffix ]] && echo i386 || echo amd64; }

# The versioned image package the kernel package depends on (a metapackage),
# or the package itself.
resolve_kernel() {
    local dep
    dep=$(apt-cache depends "$kernel_pkg" 2>/dev/null | awk '/Depends: linux-image-/ {print $2; exit}')
    # apt-cache names a dependency of a foreign package with its suffix.
    [[ -n $dep && -n $arch_suffix && $dep != *:* ]] && dep=${dep%%:*}$arch_suffix
    echo "${dep:-$kernel_pkg}"
}
kernel=$(resolve_kernel)
if ! apt-cache show "$kernel" >/dev/null 2>&1; then
    apt_update || true
    kernel=$(resolve_kernel)
fi
# Without package lists, an image package fetched before will do.
if [[ $kernel == "$kernel_pkg" ]] && ! apt-cache show "$kernel" >/dev/null 2>&1; then
    cached=$(ls "$debs"/linux-image-[0-9]*_"$(deb_arch)".deb 2>/dev/null | tail -n 1 || true)
    [[ -n $cached ]] && kernel=$(basename "${cached%%_*}")$arch_suffix
fi

# Fetches a package into debs/ unless a copy of it is there; sets deb to
# its file. A name with :i386 is the i386 package, whose file name ends in
# _i386.deb (and those of architecture all in _all.deb).
fetch() {
    local pkg=$1 glob
    glob="${pkg%%:*}_*.deb"
    [[ $pkg == *:i386 ]] && glob="${pkg%%:*}_*_i386.deb"
    [[ $pkg != *:* ]] && glob="${pkg}_*_[!i]*.deb"
    deb=$(ls "$debs"/$glob 2>/dev/null | head -n 1 || true)
    [[ -n $deb ]] && return 0
    if ! (cd "$debs" && apt-get "${apt_opts[@]}" download "$pkg" >&2); then
        apt_update && (cd "$debs" && apt-get "${apt_opts[@]}" download "$pkg" >&2) ||
            skip "the Debian package $pkg cannot be downloaded"
    fi
    deb=$(ls "$debs"/$glob 2>/dev/null | head -n 1 || true)
    [[ -n $deb ]] || skip "the Debian package $pkg was not downloaded"
}

stage=$(mktemp -d "$out/stage.XXXXXX")
trap 'rm -rf "$stage"' EXIT
for pkg in "$kernel" "busybox-static$arch_suffix" isolinux syslinux-common; do
    fetch "$pkg"
    dpkg-deb -x "$deb" "$stage/pkgs" || skip "the Debian package $pkg does not unpack"
done

vmlinuz=$(ls "$stage"/pkgs/boot/vmlinuz-* 2>/dev/null | head -n 1 || true)
[[ -n $vmlinuz ]] || skip "$kernel holds no /boot/vmlinuz-*"
busybox=$stage/pkgs/bin/busybox
isolinux_bin=$stage/pkgs/usr/lib/ISOLINUX/isolinux.bin
ldlinux=$stage/pkgs/usr/lib/syslinux/modules/bios/ldlinux.c32
for f in "$busybox" "$isolinux_bin" "$ldlinux"; do
    [[ -f $f ]] || skip "${f#"$stage/pkgs"} is missing from its package"
done

# The initramfs: busybox and /init. devtmpfs gives /dev/console, so that
# the archive needs no device nodes (and no root to build it).
root=$stage/initramfs
mkdir -p "$root"/{bin,dev,proc,sys,tmp}
cp "$busybox" "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
iso=$stage/iso
mkdir -p "$iso/isolinux" "$iso/boot"
if [[ -n $real ]]; then
    command -v readelf >/dev/null || skip "readelf is not installed (binutils): the programs' libraries cannot be found"
    # The programs' packages and, through their Depends and PreDepends,
    # the library packages those name, unpacked apart from the rest.
    queue=(perl-base sqlite3 xz-utils coreutils bzip2 bash)
    declare -A seen=()
    while ((${#queue[@]})); do
        pkg=${queue[0]}
        queue=("${queue[@]:1}")
        [[ -n ${seen[$pkg]:-} ]] && continue
        seen[$pkg]=1
        fetch "$pkg"
        dpkg-deb -x "$deb" "$stage/real" || skip "the Debian package $pkg does not unpack"
        queue+=($(apt-cache depends "$pkg" 2>/dev/null | awk '/^ *(Pre)?Depends: (lib|zlib)/ { sub(/:any$/, "", $2); print $2 }'))
    done
    # Each program with the libraries its DT_NEEDED names reach, found in
    # the unpacked tree as the loader would find them in the guest.
    libdirs=("$stage/real/lib/x86_64-linux-gnu" "$stage/real/usr/lib/x86_64-linux-gnu")
    mkdir -p "$root/usr/bin" "$root/lib/x86_64-linux-gnu" "$root/lib64" "$root/real"
    needed() { readelf -d "$1" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
    declare -A have=()
    todo=()
    for prog in usr/bin/perl usr/bin/sqlite3 usr/bin/xz usr/bin/sort bin/bash bin/bzip2; do
        f=$stage/real/$prog
        [[ -f $f ]] || f=$stage/real/usr/$prog
        [[ -f $f ]] || skip "/$prog is missing from its package"
        cp -L "$f" "$root/usr/bin/"
        todo+=($(needed "$f"))
    done
    while ((${#todo[@]})); do
        lib=${todo[0]}
        todo=("${todo[@]:1}")
        [[ -n ${have[$lib]:-} ]] && continue
        have[$lib]=1
        found=
        for d in "${libdirs[@]}"; do [[ -e $d/$lib ]] && found=$d/$lib && break; done
        [[ -n $found ]] || skip "no package the programs depend on holds $lib"
        cp -L "$found" "$root/lib/x86_64-linux-gnu/$lib"
        todo+=($(needed "$found"))
    done
    loader=$stage/real/lib64/ld-linux-x86-64.so.2
    [[ -e $loader ]] || loader=${libdirs[0]}/ld-linux-x86-64.so.2
    [[ -e $loader ]] || skip "libc6 holds no ld-linux-x86-64.so.2"
    cp -L "$loader" "$root/lib64/ld-linux-x86-64.so.2"
    here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
    cp "$here/real-run.sh" "$here/real-gen.pl" "$here/real-work.pl" "$root/real/"
fi
# Every package is unpacked: the lists are free for the next image.
flock -u 9 2>/dev/null || true
probe=""
if [[ -n $modules ]]; then
    # The modules and, by the dependency list busybox's depmod writes,
    # those they need; the initramfs gets a dependency list of its own.
    kdir=$(ls -d "$stage"/pkgs/lib/modules/* 2>/dev/null | head -n 1 || true)
    [[ -n $kdir ]] || skip "$kernel holds no /lib/modules"
    kver=$(basename "$kdir")
    "$busybox" depmod -b "$stage/pkgs" "$kver" || skip "busybox depmod fails on $kernel's modules"
    want=()
    for m in $modules; do
        line=$(grep -E "(^|/)${m}\.ko:" "$kdir/modules.dep" | head -n 1 || true)
        [[ -n $line ]] || skip "$kernel has no module $m"
        want+=(${line/:/})
    done
    for f in $(printf '%s\n' "${want[@]}" | sort -u); do
        mkdir -p "$root/lib/modules/$kver/$(dirname "$f")"
        cp "$kdir/$f" "$root/lib/modules/$kver/$f"
    done
    cp "$kdir/modules.builtin" "$kdir/modules.order" "$root/lib/modules/$kver/"
    "$busybox" depmod -b "$root" "$kver" || skip "busybox depmod fails on the initramfs"
    # A file the init reads back from the CD after the PCI scan.
    head -c 262144 /dev/urandom >"$iso/probe.bin"
    sum=$(md5sum <"$iso/probe.bin" | cut -c1-32)
    cat >"$stage/probe.sh" <<PROBE
for m in $modules; do
    modprobe \$m || echo "probe: module \$m did not load"
done
# The USB hubs, disks and CD announce themselves after their modules load.
sleep 2
mkdir -p /cd
if mount -t iso9660 -o ro /dev/sr0 /cd; then
    got=\$(md5sum </cd/probe.bin | cut -c1-32)
    [ "\$got" = $sum ] && echo "probe: cd read back" || echo "probe: cd read \$got, not $sum"
    umount /cd
else
    echo "probe: cd does not mount"
fi
for d in /sys/bus/pci/devices/*; do
    drv=none
    [ -e \$d/driver ] && drv=\$(basename \$(readlink \$d/driver))
    echo "probe: pci \${d##*/} \$(cat \$d/vendor):\$(cat \$d/device) \$(cat \$d/class) \$drv"
done
for d in /sys/block/*; do echo "probe: block \${d##*/}"; done
for d in /sys/bus/serio/devices/*; do echo "probe: serio \${d##*/} \$(cat \$d/description)"; done
sed -n 's/^N: Name=/probe: input /p' /proc/bus/input/devices
grep -v unknown /proc/tty/driver/serial | sed -n 's/^\([0-9]*\): uart:/probe: serial ttyS\1 /p'
for d in /sys/class/rtc/*; do echo "probe: rtc \${d##*/} \$(cat \$d/name)"; done
sed 's/^/probe: fb /' /proc/fb
for d in /sys/bus/usb/devices/usb*; do echo "probe: usb \${d##*/} \$(cat \$d/product)"; done
sed -n 's/^ *\([0-9]*\) \[.*\]: /probe: sound card\1 /p' /proc/asound/cards
for d in /sys/bus/parport/devices/parport*; do echo "probe: parport \${d##*/}"; done
for d in /sys/block/sd*; do
    echo "probe: disk \${d##*/} \$(cat \$d/size) \$(dd if=/dev/\${d##*/} bs=512 count=64 2>/dev/null | md5sum | cut -c1-32)"
done
# The first floppy drive's first 64 sectors (two cylinders and more).
[ -e /dev/fd0 ] && echo "probe: floppy fd0 \$(dd if=/dev/fd0 bs=512 count=64 2>/dev/null | md5sum | cut -c1-32)"
# The kernel has no driver for the ISA Sound Blaster: its DSP at 220h is
# asked through /dev/port, reset (22Ah gives AAh) and E1h (the version).
inb() { dd if=/dev/port bs=1 skip=\$1 count=1 2>/dev/null | od -An -tu1 | tr -d ' '; }
outb() { printf "\\\\\$(printf %o \$2)" | dd of=/dev/port bs=1 seek=\$1 count=1 2>/dev/null; }
dsp_read() {
    for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do
        [ \$((\$(inb 558) & 128)) -ne 0 ] && { inb 554; return; }
    done
    echo none
}
outb 550 1
outb 550 0
if [ "\$(dsp_read)" = 170 ]; then
    for i in 1 2 3 4 5 6 7 8; do [ \$((\$(inb 556) & 128)) -eq 0 ] && break; done
    outb 556 225
    major=\$(dsp_read)
    minor=\$(dsp_read)
    echo "probe: sb dsp \$major.\$(printf %02d \$minor) at 220h"
else
    echo "probe: sb dsp does not answer its reset at 220h"
fi
sed 's/^/probe: irq /' /proc/interrupts
dmesg -r | grep '^<[0-3]>' | sed 's/^/probe: error /'
dmesg | grep -q 'Call Trace' && echo "probe: call trace in dmesg"
PROBE
    probe=$(cat "$stage/probe.sh")
fi
cat >"$root/init" <<EOF
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t devtmpfs devtmpfs /dev
mount -t proc proc /proc
mount -t sysfs sysfs /sys
exec </dev/console >/dev/console 2>&1
$probe
lm=no
grep -q '^flags.* lm ' /proc/cpuinfo && lm=yes
# The kernel's interrupt counts of the serial console and the keyboard
# controller.
grep -E 'ttyS0|i8042' /proc/interrupts
EOF
if [[ -n $workload ]]; then
    cat >>"$root/init" <<EOF
# The userland workload: the same bytes and passes on every machine.
echo ZAN-USERLAND-START
i=0
while [ \$i -lt $((workload * 20000)) ]; do i=\$((i + 1)); done
seq 1 $((workload * 200000)) >/tmp/a
cat /tmp/a /tmp/a /tmp/a >/tmp/b
sum=\$(sha256sum /tmp/b | cut -c1-16)
gzip -c /tmp/b >/tmp/b.gz
back=\$(gzip -dc /tmp/b.gz | md5sum | cut -c1-16)
echo "ZAN-USERLAND-END loop=\$i sha256=\$sum gunzip-md5=\$back gz=\$(wc -c </tmp/b.gz)"
rm -f /tmp/a /tmp/b /tmp/b.gz
EOF
fi
if [[ -n $real ]]; then
    cat >>"$root/init" <<EOF
# The real programs: the same inputs and work on every machine.
REAL_SCALE=$real REAL_REPEAT=$real_repeat REAL_PAUSE=${ZAN_LINUX_REAL_PAUSE:-0} REAL_PROGRAMS="${ZAN_LINUX_REAL_PROGRAMS:-}" . /real/real-run.sh
EOF
fi
cat >>"$root/init" <<EOF
# The marker ends the line: a run that stops at it has the whole line.
echo "init: \$(uname -r) \$(uname -m) lm=\$lm cpus=\$(nproc) $marker"
# The serial port sends the line at its baud rate after echo returns: the
# machine stays up until it has left.
sleep 1
poweroff -f
EOF
chmod 755 "$root/init"
(cd "$root" && find . | LC_ALL=C sort | "$busybox" cpio -o -H newc -R 0:0 2>/dev/null) | gzip -9 >"$stage/initrd.gz"

cp "$isolinux_bin" "$ldlinux" "$iso/isolinux/"
cp "$vmlinuz" "$iso/boot/vmlinuz"
cp "$stage/initrd.gz" "$iso/boot/initrd.gz"
# No prompt and no time-out: the default entry boots at once.
cat >"$iso/isolinux/isolinux.cfg" <<EOF
DEFAULT linux
PROMPT 0
TIMEOUT 0
LABEL linux
  KERNEL /boot/vmlinuz
  APPEND initrd=/boot/initrd.gz console=ttyS0,115200 earlyprintk=serial,ttyS0,115200 panic=-1 ${workload:+nokaslr norandmaps }${real:+nokaslr norandmaps }${ZAN_LINUX_APPEND:-}
EOF
xorriso -as mkisofs -quiet -R -J -V ZANLINUX -b isolinux/isolinux.bin -c isolinux/boot.cat \
    -no-emul-boot -boot-load-size 4 -boot-info-table -o "$stage/linux.iso" "$iso" ||
    skip "xorriso could not write the image"
mv "$stage/linux.iso" "$out/linux.iso"
echo "$marker" >"$out/marker"
echo "$machine" >"$out/machine"
basename "$vmlinuz" >"$out/kernel.txt"
echo "make-iso: $out/linux.iso ($(basename "$vmlinuz"))" >&2
