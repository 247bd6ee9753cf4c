#!/usr/bin/env bash
# Builds the Debian package from the built tree, runs Debian's checker lintian on it (any error
# or warning fails), unpacks it into a scratch root and looks there for every file that the
# README and the manual pages name.
# Usage: check-package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(realpath "$1") src=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; exit 1; }
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { cat "$scratch/cpack.log"; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

# --allow-root: CI may run as root; informational tags (I:, P:) are allowed.
lintian --allow-root --no-cfg --display-info --info --fail-on none "$deb" \
    >"$scratch/lintian.log" 2>&1 || fail "lintian did not run"
cat "$scratch/lintian.log"
grep -Eq '^[EW]: ' "$scratch/lintian.log" && fail "lintian reports errors or warnings"

root=$scratch/root
dpkg -x "$deb" "$root"

# The files the documentation promises, and a page, a completion and a unit file for each
# program and unit.
expected=(
    /usr/share/doc/dialtrace/copyright
    /usr/share/doc/dialtrace/changelog.gz
    /usr/share/bash-completion/completions/dialtrace-cli
)
for program in dialtrace portprobe dialtrace-cli bussim; do
    expected+=("/usr/bin/$program" "/usr/share/man/man1/$program.1.gz")
done
for unit in "$src"/packaging/*.service; do
    expected+=("/usr/lib/systemd/system/$(basename "$unit")")
done
# Absolute paths in the README and in the manual pages, except those the administrator or the
# programs make (/etc, /var, /dev, /tmp, the home folder) and place-holders in capitals.
named=$( {
    cat "$src/README.md"
    for page in "$root"/usr/share/man/man1/*.1.gz; do
        zcat "$page" | sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\&//g'
    done
} | grep -oE '(^|[^A-Za-z0-9_./~-])/(usr|lib)/[A-Za-z0-9_./@+-]*[A-Za-z0-9_@+-]/?' |
    sed 's|^[^/]*||' | sort -u)
[ -n "$named" ] || fail "no installed paths found in the README and the manual pages"
while read -r path; do
    [[ $path =~ /[A-Z]+(/|\.|$) ]] && continue
    expected+=("$path")
done <<<"$named"
for path in "${expected[@]}"; do
    [ -e "$root$path" ] || fail "the package lacks $path"
done

# Every program is stripped.
for program in "$root"/usr/bin/*; do
    if readelf -S "$program" | grep -q '\.debug_info\|\.symtab'; then
        fail "$(basename "$program") is not stripped"
    fi
done
# The newest changelog entry is the package's version.
version=$(dpkg-deb -f "$deb" Version)
zcat "$root/usr/share/doc/dialtrace/changelog.gz" | head -n 1 | grep -qF "dialtrace ($version)" ||
    fail "the changelog's newest entry is not version $version"
dpkg-deb -f "$deb" Description | sed -n '2,$p' | grep -q . || fail "no extended description"

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "package checked: ${#expected[@]} files present, lintian clean"
