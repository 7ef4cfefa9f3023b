#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, and those named as
# arguments (scripts/fuzz.sh adds clang); only those missing.
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libsqlite3-dev libpq-dev postgresql libmodbus-dev libtomlplusplus-dev qt6-base-dev
          fonts-wqy-zenhei mbpoll ser2net
          iproute2 util-linux  # ip and nsenter: a standby test puts a driver on a network of its own
          dpkg-dev lintian man-db  # the Debian package: dpkg-shlibdeps, its checker, its pages
          "$@")
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
fi
