#!/usr/bin/env bash
# Every command that "dialtrace-cli --help" lists, and every option of each command's help,
# appears in dialtrace-cli's manual page; every option of "bussim --help" in bussim's; and
# every settings key the README names for dialtrace in dialtrace's.
# Usage: check-manpages.sh DIALTRACE-CLI BUSSIM MAN_DIR SOURCE_DIR
set -euo pipefail
cli=$1 bussim=$2 man=$3 src=$4
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# The page as plain words: fonts and escapes removed.
plain() { zcat "$man/$1.1.gz" | sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\&//g'; }
options() { awk '/^Options:/ { on = 1; next } on && /^$/ { exit } on' | grep -oE -- '--[a-z-]+'; }

page=$(plain dialtrace-cli)
commands=$("$cli" --help | sed -n '/^Commands:/,/^$/{/^  [a-z]/s/^  \([a-z-]*\).*/\1/p}')
[ "$(wc -w <<<"$commands")" -ge 2 ] || fail "dialtrace-cli --help lists no commands"
checked=0
for command in $commands; do
    grep -q "^\.SS $command\$" <<<"$page" || fail "dialtrace-cli.1 has no section for $command"
    # The command's part of the page: from its heading to the next one.
    part=$(awk -v h=".SS $command" '$0 == h { on = 1; next } on && /^\.S[SH] / { exit } on' \
        <<<"$page")
    for option in $("$cli" "$command" --help | options); do
        grep -qF -- "$option" <<<"$part" || fail "dialtrace-cli.1: $command lacks $option"
        checked=$((checked + 1))
    done
done
[ $checked -ge 10 ] || fail "only $checked options of dialtrace-cli found in its help"
# The README's examples, and the exit statuses with their meaning.
grep -qF 'dialtrace-cli backup --port COM1 --address 01 > tank3.json' <<<"$page" ||
    fail "dialtrace-cli.1 lacks the README's examples"
statuses=0
while read -r status text; do
    grep -A1 -Fx "$status" <<<"$page" | grep -qF -- "$text" ||
        fail "dialtrace-cli.1 lacks exit status $status: $text"
    statuses=$((statuses + 1))
done < <("$cli" --help | sed -n '/^Exit status:/,$s/^  \([0-9]\)  /\1 /p')
[ $statuses -ge 2 ] || fail "dialtrace-cli --help lists no exit statuses"

page=$(plain bussim)
for option in $("$bussim" --help | options); do
    grep -qF -- "$option" <<<"$page" || fail "bussim.1 lacks $option"
done
# The configuration keys of the simulator's README table.
for key in $(sed -n '/^## Configuration file/,/^## /p' "$src/simulator/README.md" |
    grep -oE '^\| `[A-Za-z0-9]+`' | tr -d '|` '); do
    grep -qF -- "$key" <<<"$page" || fail "bussim.1 lacks the key $key"
done

page=$(plain dialtrace)
for key in $(grep -oE '`[a-z]+/[A-Z][A-Za-z]+`' "$src/README.md" | tr -d '`' | sort -u); do
    grep -qF -- "$key" <<<"$page" || fail "dialtrace.1 lacks the settings key $key"
done

[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "manual pages checked: $checked options of dialtrace-cli"
