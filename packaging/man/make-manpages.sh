#!/usr/bin/env bash
# Writes the manual pages of the four programs, gzip-compressed as installed, into OUTDIR.
# dialtrace-cli's and bussim's pages are made from the programs' own --help and the README
# files, so that they follow the programs; a short hand-written part adds what help cannot say.
# Usage: make-manpages.sh OUTDIR DIALTRACE-CLI BUSSIM SOURCEDIR VERSION
set -euo pipefail
out=$1 cli=$2 bussim=$3 src=$4 version=$5
here=$src/packaging/man
mkdir -p "$out"
work=$(mktemp -d "$out/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The date in the pages' heading is the newest changelog entry's, so a rebuild gives the same bytes.
SOURCE_DATE_EPOCH=$(date -d "$(sed -n 's/^ -- .*>  //p' "$src/packaging/changelog" | head -n 1)" +%s)
export SOURCE_DATE_EPOCH

# Indented blocks as verbatim roff text.
verbatim() {
    printf '.PP\n.nf\n.RS 4\n'
    sed -e 's/^    //' -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
    printf '.RE\n.fi\n'
}

{
    echo '[COMMANDS]'
    "$cli" --help | sed -n '/^Commands:/,/^$/{/^  [a-z]/s/^  \([a-z-]*\).*/\1/p}' |
        while read -r command; do
            "$cli" "$command" --help | awk -v command="$command" -f "$here/commands-to-man.awk"
        done
    echo '[EXAMPLES]'
    # The README's examples of dialtrace-cli: the indented block after "Examples:".
    sed -n '/^## dialtrace-cli/,/^## /p' "$src/README.md" |
        sed -n '/^Examples:/,/^[^ ]/{/^    /p}' | verbatim
} >"$work/cli-generated.h2m"
help2man --no-info --section=1 --source="dialtrace $version" \
    --name='Vantor transmitters on an RS-485 bus, from a terminal and from scripts' \
    --include="$work/cli-generated.h2m" --include="$here/dialtrace-cli.h2m" \
    --output="$work/dialtrace-cli.1" "$cli"

{
    echo '[CONFIGURATION FILE]'
    # The simulator README's description and key table of the configuration file.
    sed -n '/^## Configuration file/,/^## /p' "$src/simulator/README.md" | sed '1d;$d' |
        awk -f "$here/markdown-to-man.awk"
} >"$work/bussim-generated.h2m"
help2man --no-info --section=1 --source="dialtrace $version" \
    --version-string="$version" --name='a bus of simulated Vantor transmitters on a pseudo-terminal' \
    --include="$work/bussim-generated.h2m" --include="$here/bussim.h2m" \
    --output="$work/bussim.1" "$bussim"

for page in dialtrace portprobe; do
    sed -e "s/@VERSION@/$version/g" \
        -e "s/@DATE@/$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)/g" \
        "$here/$page.1.in" >"$work/$page.1"
done

for page in dialtrace-cli bussim dialtrace portprobe; do
    cp "$work/$page.1" "$out/$page.1"
    gzip -9n <"$work/$page.1" >"$out/$page.1.gz"
done
