# The real-program benchmark: sourced by a POSIX shell (the initramfs's
# busybox sh, or a host's sh for native counts). For each program named in
# REAL_PROGRAMS it writes the input (outside the timed lines), then prints
#   ZAN-REAL <name> START
#   ZAN-REAL <name> END md5=<first 16 digits of the output's md5>
# around REAL_REPEAT runs of the program (the md5 is the last run's).
#   REAL_SCALE    size in percent (100: perl over 60000 lines, sqlite3 with
#                 60000 inserts, xz -2 and bzip2 -9 of 8 MB, sort -n of
#                 300000 numbers, bash with 2000 command substitutions, a
#                 busybox sh loop of 200000 passes)
#   REAL_PROGRAMS default "perl sqlite xz sort bash bzip2 busybox"
#   REAL_REPEAT   default 1
#   REAL_DIR      the folder of real-gen.pl and real-work.pl (default /real)
#   REAL_TMP      the folder of the inputs (default /tmp)
#   REAL_PERL REAL_SQLITE REAL_XZ REAL_SORT REAL_BASH REAL_BZIP2
#   REAL_BUSYBOX  the programs (default /usr/bin/NAME, busybox /bin/busybox)
#   REAL_WRAP     a command put before each timed program (none)
#   REAL_PAUSE    seconds slept after each start line (default 0), so that a
#                 machine can be stopped there while its guest is idle
real_scale=${REAL_SCALE:-100}
real_dir=${REAL_DIR:-/real}
real_tmp=${REAL_TMP:-/tmp}
real_size() { echo $(($1 * real_scale / 100)); }
real_perl=${REAL_PERL:-/usr/bin/perl}

real_gen() {
    case $1 in
        perl) $real_perl "$real_dir/real-gen.pl" text "$(real_size 60000)" >"$real_tmp/text" ;;
        sqlite) $real_perl "$real_dir/real-gen.pl" sql "$(real_size 60000)" >"$real_tmp/sql" ;;
        xz | bzip2) [ -f "$real_tmp/data" ] ||
            $real_perl "$real_dir/real-gen.pl" bytes "$(real_size 8000000)" >"$real_tmp/data" ;;
        sort) $real_perl "$real_dir/real-gen.pl" nums "$(real_size 300000)" >"$real_tmp/nums" ;;
    esac
}

real_work() {
    case $1 in
        perl) PERL_HASH_SEED=0 PERL_PERTURB_KEYS=0 $REAL_WRAP $real_perl "$real_dir/real-work.pl" <"$real_tmp/text" ;;
        sqlite) $REAL_WRAP ${REAL_SQLITE:-/usr/bin/sqlite3} -batch :memory: <"$real_tmp/sql" ;;
        xz) $REAL_WRAP ${REAL_XZ:-/usr/bin/xz} -2 -T1 -c "$real_tmp/data" ;;
        sort) $REAL_WRAP ${REAL_SORT:-/usr/bin/sort} -n --parallel=1 "$real_tmp/nums" ;;
        bash) $REAL_WRAP ${REAL_BASH:-/usr/bin/bash} -c 's=0
            for ((i = 0; i < '"$(real_size 2000)"'; i++)); do
                x=$(echo $((i * 7)))
                s=$(((s * 31 + x) % 1000003))
            done
            echo $s' ;;
        bzip2) $REAL_WRAP ${REAL_BZIP2:-/usr/bin/bzip2} -9 -c "$real_tmp/data" ;;
        busybox) $REAL_WRAP ${REAL_BUSYBOX:-/bin/busybox} sh -c 'i=0 s=0
            while [ $i -lt '"$(real_size 200000)"' ]; do
                i=$((i + 1))
                case $((i % 3)) in
                    0) s=$((s + i)) ;;
                    1) s=$((s ^ i)) ;;
                    *) v=${i#1} s=$((s + ${#v})) ;;
                esac
            done
            echo $i $s' ;;
        *) echo "real-run: no program $1" >&2; return 1 ;;
    esac
}

for real_name in ${REAL_PROGRAMS:-perl sqlite xz sort bash bzip2 busybox}; do
    real_gen "$real_name"
    echo "ZAN-REAL $real_name START"
    [ "${REAL_PAUSE:-0}" -gt 0 ] && sleep "$REAL_PAUSE"
    real_k=0
    while [ $real_k -lt "${REAL_REPEAT:-1}" ]; do
        real_sum=$(real_work "$real_name" | md5sum | cut -c1-16)
        real_k=$((real_k + 1))
    done
    echo "ZAN-REAL $real_name END md5=$real_sum"
done
rm -f "$real_tmp/text" "$real_tmp/sql" "$real_tmp/data" "$real_tmp/nums"
