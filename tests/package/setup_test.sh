#!/usr/bin/env bash
# The plant set-up of the user guide, followed line by line as it stands by a user this test
# creates (not root: the lines that say sudo run as root, every other line as that user), under a
# scratch root folder that stands for / (/etc/ulmar and /srv/kestrova move under it, the
# package's examples are the repository's). The plant's serial adapter is a fieldsim port, and
# the editor the guide calls sets ReportPath and COM3 as an integrator would. At the end
# `dravensil --check` must answer 0.
#   setup_test.sh GUIDE SOURCE_DIR BIN_DIR
# Needs root to create the user; elsewhere it is skipped (exit 77).
set -uo pipefail
guide=$(realpath "$1")
source_dir=$(realpath "$2")
bin_dir=$(realpath "$3")

if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: the test creates a user of its own, which needs root"
    exit 77
fi
for tool in useradd userdel setpriv; do
    if ! command -v "$tool" >/dev/null; then
        echo "skipped: $tool is missing"
        exit 77
    fi
done
if ! getent group dialout >/dev/null; then
    echo "skipped: the group dialout is missing"
    exit 77
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/dravensil-setup-XXXXXX")
chmod 755 "$root"
user="dvsetup$$"
user=${user:0:31}
pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    userdel "$user" 2>/dev/null
    rm -rf "$root"
}
trap cleanup EXIT

home="$root/home/$user"
mkdir -p "$root/home" "$root/run" "$root/bin"
useradd --create-home --home-dir "$home" --shell /bin/sh "$user" || exit 1
# What a login of the user has: its runtime folder (as /run/user/UID) and its environment.
chown "$user": "$root/run"
chmod 700 "$root/run"
user_env=(env -i "HOME=$home" "USER=$user" "LOGNAME=$user" "PATH=$root/bin:$bin_dir:/usr/bin:/bin"
    "ULMAR_REGISTRY=$root/etc/ulmar/registry.ini" "XDG_RUNTIME_DIR=$root/run" "LANG=C.UTF-8")
as_user=(setpriv "--reuid=$user" "--regid=$(id -g "$user")" --init-groups)
root_env=(env "USER=$user" "HOME=$home" "PATH=$root/bin:$bin_dir:/usr/sbin:/usr/bin:/sbin:/bin")

# The plant: a serial line with station 1 on COM3, and the plant's device list.
cd "$home" || exit 1
"${as_user[@]}" "${user_env[@]}" fieldsim --dir "$home" --port COM3 --station 1 \
    >"$root/fieldsim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    grep -q "fieldsim ready" "$root/fieldsim.out" && break
    sleep 0.1
done
grep -q "fieldsim ready" "$root/fieldsim.out" || { cat "$root/fieldsim.out"; exit 1; }
cat >"$home/plant-devices.toml" <<'TOML'
driver = "Dravensil"

[[device]]
number = 1
station = 1
areaKind = 0x4
unitSelector = 2
count = 2
replyTimeout = 500
mode = 1
enabled = 1
period = 1
failLimit = 3
radioAddress = "12,3"
portPath = '\\.\COM3'
baudRate = 9600
dataBits = 8
stopBits = 1.0
parity = "NONE"
delayText = "10"
TOML
chown "$user": "$home/plant-devices.toml"
# The editor the guide opens the registry file with: the integrator's edits.
cat >"$root/bin/editor" <<EOF
#!/bin/sh
sed -i -e 's|^ReportPath=.*|ReportPath=$root/srv/kestrova/report/|' \\
    -e 's|^COM3=.*|COM3=$home/COM3|' "\$1"
EOF
chmod 755 "$root/bin/editor"

# The guide's set-up block, its places moved under the scratch root.
block=$(awk '/^### Setting a plant up/ { found = 1 }
    found && /^```sh/ { inside = 1; next }
    inside && /^```/ { exit }
    inside { print }' "$guide")
if [ -z "$block" ]; then
    echo "FAIL: no set-up block under '### Setting a plant up' in $guide"
    exit 1
fi
block=${block//\/usr\/share\/doc\/dravensil\/examples/$source_dir/examples}
block=${block//\/etc\/ulmar/$root/etc/ulmar}
block=${block//\/srv\/kestrova/$root/srv/kestrova}

status=0
while IFS= read -r line; do
    [ -z "$line" ] && continue
    echo "\$ $line"
    command=${line%%#*}
    command=${command%"${command##*[![:space:]]}"}
    if [[ $command == sudo\ * ]]; then
        "${root_env[@]}" sh -c "${command#sudo }"
    elif [[ $command == *'&' ]]; then
        "${as_user[@]}" "${user_env[@]}" sh -c "exec ${command%&}" >"$root/background.out" 2>&1 &
        pids+=($!)
        for _ in $(seq 100); do
            grep -q "ready" "$root/background.out" && break
            sleep 0.1
        done
        cat "$root/background.out"
        continue
    else
        "${as_user[@]}" "${user_env[@]}" sh -c "$command"
    fi
    status=$?
    if [ "$status" -ne 0 ]; then
        echo "FAIL: the line '$line' ended with status $status"
        exit 1
    fi
done <<<"$block"

case $block in
*"dravensil --check"*) ;;
*)
    echo "FAIL: the set-up block does not end with dravensil --check"
    exit 1
    ;;
esac
echo "1 passed, 0 failed"
