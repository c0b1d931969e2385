# Sourced by test.sh and demo.sh: as root, installs the Debian packages the
# build, the demo and the tests need that are missing (apt-get update once).
qarn_packages=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev snmpd snmp
               snmptrapd hyperfine time iproute2 procps pciutils openipmi ipmitool)
install_missing_packages() {
    [ "$(id -u)" -eq 0 ] || return 0
    local missing=() p
    for p in "${qarn_packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    apt-get install -y --no-install-recommends "${missing[@]}"
}
