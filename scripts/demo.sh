#!/usr/bin/env bash
# Runs the whole system on the simulated default board and shows its sensors
# as an SNMP manager sees them: the orlo host serving /dev/orlo, the
# qarn_agent daemon polling it, and snmpd on 127.0.0.1 handing the private
# subtree to qarn_dumb. Everything lives under one private root and is
# stopped by its pid on the way out.
#
#   scripts/demo.sh [--board NAME] [--root DIR] [--once] [--port N]
#
#   --board NAME  another board of sim/boards (wren, halvor, malvec...); its
#               backplane and power groups are shown beside the sensors
#   --root DIR  use DIR as the root (kept afterwards) instead of a temporary one
#   --once      print one snapshot and stop
#   --port N    snmpd's UDP port on 127.0.0.1 (default 1161)
#
# snmpd has to run as root here: the segment and /dev/orlo are root's (mode
# 0600). Nothing outside the root is written; the host's snmpd is untouched.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
build=${QARN_BUILD_DIR:-$top/build}
bin=$build/bin
subtree=.1.3.6.1.4.1.32473.1
# The board sensor groups: monitor, CPU temperatures, extra voltages, fans.
groups=(2 6 11 17)

root=""
board=default
once=0
port=1161
while [ $# -gt 0 ]; do
    case "$1" in
        --board) board=${2:?--board needs a board name}; shift 2 ;;
        --root) root=${2:?--root needs a directory}; shift 2 ;;
        --once) once=1; shift ;;
        --port) port=${2:?--port needs a number}; shift 2 ;;
        -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "demo: unknown argument $1" >&2; exit 2 ;;
    esac
done

if [ "$(id -u)" -ne 0 ]; then
    echo "demo: run as root (snmpd must reach the root's 0600 segment and /dev/orlo)" >&2
    exit 1
fi
. "$top/scripts/packages.sh"
install_missing_packages
for tool in snmpd snmpwalk; do
    if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
        echo "demo: $tool is missing (Debian packages snmpd and snmp)" >&2
        exit 1
    fi
done
snmpd_bin=$(command -v snmpd || echo /usr/sbin/snmpd)

# --- build when a program is missing
programs=(orlo orlo-sim qarn_agent qarn_dumb qarn_mib_dump)
for p in "${programs[@]}"; do
    if [ ! -x "$bin/$p" ]; then
        echo "demo: building into $build"
        cmake -S "$top" -B "$build" -G Ninja >/dev/null
        cmake --build "$build" --target "${programs[@]}"
        break
    fi
done

# --- the root
if [ -z "$root" ]; then
    root=$(mktemp -d "${TMPDIR:-/tmp}/qarn-demo-XXXXXX")
    keep_root=0
else
    mkdir -p "$root"
    root=$(cd "$root" && pwd)
    keep_root=1
fi
mkdir -p "$root"/etc/qarn/tmp "$root"/etc/qarn/conf "$root"/var/run "$root"/tmp "$root"/dev \
    "$root"/snmpd/persist
printf 'ConfPath=/etc/qarn/conf;\nSnmpdBinPath=%s;\n' "$(dirname "$snmpd_bin")" \
    >"$root"/etc/qarn/install_path.conf
# The drive rows show the host's own mounted file systems (read only).
cat /proc/self/mounts >"$root"/etc/mtab 2>/dev/null || : >"$root"/etc/mtab
export QARN_ROOT=$root

pids=()
segment=""
cleanup() {
    trap - EXIT INT TERM
    local pid
    if [ -s "$root/var/run/qarn_agent.pid" ]; then
        pid=$(cat "$root/var/run/qarn_agent.pid")
        # Only the daemon this demo started.
        if [ "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" = "qarn_agent " ]; then
            kill "$pid" 2>/dev/null || true
            # The host refuses to unload while the daemon holds /dev/orlo.
            for _ in $(seq 100); do [ -e "/proc/$pid" ] || break; sleep 0.1; done
        fi
    fi
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    # A second SIGTERM forces an unload refused while a last close was on
    # its way.
    sleep 0.5
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    # The daemon leaves its segment behind by design; the demo made it, so
    # the demo removes it.
    if [ -s "$root/etc/qarn/shm_id.txt" ]; then
        ipcrm -m "$(cat "$root/etc/qarn/shm_id.txt")" 2>/dev/null || true
    fi
    if [ "$keep_root" -eq 0 ]; then
        rm -rf "$root"
    else
        echo "demo: root kept in $root"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # wait_for TRIES COMMAND...: tries every 0.1 s
    local tries=$1
    shift
    while [ "$tries" -gt 0 ]; do
        if "$@"; then return 0; fi
        sleep 0.1
        tries=$((tries - 1))
    done
    return 1
}

# Messages of the programs go to the root's /dev/log; collect them when a
# datagram reader is at hand.
if command -v python3 >/dev/null; then
    python3 - "$root/dev/log" >"$root/messages.log" 2>/dev/null <<'EOF' &
import os, socket, sys
path = sys.argv[1]
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(path)
try:
    while True:
        print(s.recv(4096).decode(errors="replace"), flush=True)
finally:
    os.unlink(path)
EOF
    pids+=($!)
    wait_for 50 test -S "$root/dev/log" || true
fi

# --- the driver over the simulated board
# Loading takes some seconds of real time (board FRU, fan divisors).
"$bin/orlo" --board "$board" >"$root/orlo.log" 2>&1 &
pids+=($!)
if ! wait_for 600 test -S "$root/dev/orlo"; then
    echo "demo: the orlo host did not start:" >&2
    cat "$root/orlo.log" >&2
    exit 1
fi

# --- the daemon; on its first start it probes the board into orlo_hw.conf.
# The stand-ins come first on its PATH: their ifconfig shows only loopback,
# so the start-up discovery scan never sweeps the host's own networks.
(PATH="$top/tests/fixtures/bin:$PATH" exec -a qarn_agent "$bin/qarn_agent")
daemon_up() {
    local pid
    pid=$(cat "$root/var/run/qarn_agent.pid" 2>/dev/null) || return 1
    [ "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" = "qarn_agent " ]
}
if ! wait_for 100 daemon_up; then
    echo "demo: qarn_agent did not start; its messages:" >&2
    cat "$root/messages.log" >&2 2>/dev/null || true
    exit 1
fi

# --- snmpd on 127.0.0.1, its own configuration and persistent directory
community() { echo "$1-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"; }
ro=$(community ro)
rw=$(community rw)
umask 077
cat >"$root/snmpd/snmpd.conf" <<EOF
agentaddress udp:127.0.0.1:$port
rocommunity $ro 127.0.0.1
rwcommunity $rw 127.0.0.1
pass $subtree $bin/qarn_dumb
EOF
echo "mibs :" >"$root/snmpd/snmp.conf"
umask 022
SNMPCONFPATH=$root/snmpd SNMP_PERSISTENT_DIR=$root/snmpd/persist \
    "$snmpd_bin" -f -C -c "$root/snmpd/snmpd.conf" -Lf "$root/snmpd/snmpd.log" &
pids+=($!)
# snmpd names its version in its log once it listens; a request sent before
# that is lost and costs the tool its whole time-out.
snmpd_up() { grep -q '^NET-SNMP version' "$root/snmpd/snmpd.log" 2>/dev/null; }
if ! wait_for 600 snmpd_up; then
    echo "demo: snmpd did not start on 127.0.0.1:$port; its log:" >&2
    cat "$root/snmpd/snmpd.log" >&2 2>/dev/null || true
    exit 1
fi

snmp() {  # snmp TOOL ARGS...: a net-snmp tool against the demo's snmpd
    local tool=$1
    shift
    SNMPCONFPATH=$root/snmpd SNMP_PERSISTENT_DIR=$root/snmpd/tools-persist \
        "$tool" -v2c -On -t 2 -r 1 -c "$ro" "127.0.0.1:$port" "$@"
}
# The reading shows once the daemon's pass has read the main monitor; the
# other monitors of that step follow. The mount point of the first file system
# after it is answered by the daemon itself, between two steps of its pass:
# once it is back, the step that gave the reading is complete. The two
# alternate, so snmpd's 30 s cache of a pass request identical to the one
# before it never answers for them.
first_reading() {
    snmp snmpget "$subtree.2.6.0" "$subtree.9999.5.3.4.1.0" 2>/dev/null |
        grep -q "^$subtree.2.6.0 = INTEGER: [1-9]"
}
if ! wait_for 600 first_reading; then
    echo "demo: no reading through snmpd on 127.0.0.1:$port; its log:" >&2
    cat "$root/snmpd/snmpd.log" >&2 2>/dev/null || true
    exit 1
fi

# --- labels: each sensor row is followed by its threshold rows, whose names
# (e.g. "TemperatureHighLimit") name the sensor.
labels=$root/labels.txt
"$bin/qarn_mib_dump" | awk -F'\t' '
    prev != "" && $3 ~ /(High|Low)Limit$/ { n = $3; sub(/(Warning)?(High|Low)Limit$/, "", n); print prev "\t" n }
    { prev = ($5 == "S" && $4 == "integer") ? $2 : "" }' >"$labels"

snapshot() {  # prints "label<TAB>value unit" for every labelled sensor row
    local g
    for g in "${groups[@]}"; do snmp snmpwalk "$subtree.$g" 2>/dev/null; done |
        awk -F' = ' -v labels="$labels" '
            BEGIN { while ((getline line < labels) > 0) { split(line, f, "\t"); name[f[1]] = f[2] } }
            ($1 in name) {
                v = $2; sub(/^INTEGER: /, "", v)
                n = name[$1]
                unit = n ~ /Temperature/ ? "C" : n ~ /^Fan/ ? "RPM" : "mV"
                printf "%s\t%s %s\n", n, v, unit
            }'
}

show() { awk -F'\t' '{ printf "  %-18s %s\n", $1, $2 }'; }

# The first backplane (.8.2) and the power (.14) groups' state rows as snmpd answers them.
backplanes() {
    local g
    for g in 8.2 14; do snmp snmpwalk "$subtree.$g" 2>/dev/null; done |
        awk -F' = ' '$2 ~ /^INTEGER: / { v = $2; sub(/^INTEGER: /, "", v); printf "  %-32s %s\n", $1, v }'
}

echo "qarn demo: the $board simulated board, seen through snmpd on 127.0.0.1:$port"
echo "  root: $root"
echo "  read community: $ro   write community: $rw"
echo
snapshot >"$root/snapshot.txt"
show <"$root/snapshot.txt"
if [ "$board" != default ]; then
    echo
    echo "backplane and power rows:"
    backplanes
fi

if [ "$once" -eq 1 ]; then
    exit 0
fi

cat <<EOF

Change a reading on the board and watch it arrive, for example:
  QARN_ROOT=$root $bin/orlo-sim set temp.system 75
  QARN_ROOT=$root $bin/orlo-sim list
Ask snmpd yourself:
  snmpwalk -v2c -On -c $ro 127.0.0.1:$port $subtree.2
Ctrl-C stops everything the demo started.

EOF
while true; do
    sleep 3
    snapshot >"$root/snapshot.new"
    # Lines that differ from the last snapshot, with the time.
    if ! cmp -s "$root/snapshot.txt" "$root/snapshot.new"; then
        stamp=$(date +%T)
        awk -F'\t' 'NR == FNR { old[$1] = $2; next } old[$1] != $2 { print $1 "\t" old[$1] " -> " $2 }' \
            "$root/snapshot.txt" "$root/snapshot.new" | sed "s/^/$stamp /" |
            awk -F'\t' '{ printf "%-27s %s\n", $1, $2 }'
        mv "$root/snapshot.new" "$root/snapshot.txt"
    fi
done
