#!/usr/bin/env bash
# The Debian package as an integrator gets it: made by CPack from this build, checked by apt
# (simulated install) and lintian (no error), unpacked into a scratch root with dpkg -x, and
# every installed program asked for its --version and --help there, with its manual page.
#   package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
programs=(dravensil dravensil-table dravensil-host dravensil-selftype fieldsim)

scratch=$(mktemp -d "${TMPDIR:-/tmp}/dravensil-package-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "package test: $*" >&2
    exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb="$scratch/dravensil_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no $deb"

[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libqt6widgets6 libsqlite3-0 libmodbus5; do
    [[ $depends == *"$library "* ]] || fail "Depends lacks $library: $depends"
done
apt-get install --simulate --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log" >&2; fail "apt would not install the package"; }

command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps.sh installs it)"
lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log" >&2; fail "lintian reports errors"; }

root="$scratch/root"
dpkg -x "$deb" "$root"
for program in "${programs[@]}"; do
    binary="$root/usr/bin/$program"
    [ -x "$binary" ] || fail "$program is not in /usr/bin"
    [ "$("$binary" --version)" = "$program $version" ] || fail "$program --version"
    help=$("$binary" --help) || fail "$program --help ended with an error"
    name_line=${help%%$'\n'*}
    [[ $name_line == "$program - "* ]] || fail "$program --help starts with '$name_line'"
    page="$root/usr/share/man/man1/$program.1.gz"
    [ -f "$page" ] || fail "no manual page for $program"
    shown=$(MANWIDTH=200 man --warnings -E UTF-8 -l "$page" 2>"$scratch/man.err") ||
        fail "man cannot show $page"
    [ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err" >&2; fail "man warns about $page"; }
    # The page is made from the same text as --help: its NAME line is the help's first line.
    [[ $shown == *"$name_line"* ]] || fail "$program's page lacks '$name_line'"
done

doc="$root/usr/share/doc/dravensil"
for file in user-guide.md copyright changelog.gz status-window.png examples/registry.ini \
    examples/demo-devices.toml examples/demo-field.toml; do
    [ -f "$doc/$file" ] || fail "no /usr/share/doc/dravensil/$file"
done
for program in dravensil-table fieldsim; do
    [ -f "$root/usr/share/bash-completion/completions/$program" ] ||
        fail "no bash completion for $program"
done
echo "package test passed: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
