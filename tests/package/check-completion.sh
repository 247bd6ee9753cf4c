#!/usr/bin/env bash
# Drives dialtrace-cli's bash completion in a bash of its own, as the shell does on Tab:
# COMP_WORDS and COMP_CWORD set, the completion function called, COMPREPLY read.
# Usage: check-completion.sh DIALTRACE-CLI COMPLETION_FILE
set -euo pipefail
cli=$(realpath "$1") completion=$(realpath "$2")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/bin" "$scratch/config" "$scratch/files"
ln -s "$cli" "$scratch/bin/dialtrace-cli"
touch "$scratch/files/record.txt" "$scratch/files/readings.csv" "$scratch/files/tank3.json" \
    "$scratch/files/bus.pcapng"
ln -s /dev/null "$scratch/files/com-link"
mkdir -p "$scratch/.local/share/Vantor"
cat >"$scratch/.local/share/Vantor/standards.json" <<'JSON'
{"format": "dialtrace-standards/1", "standards": [
 {"id": "PG-01", "unit": "MPa", "uncertainty": 0.0005, "due": "2099-12-31"},
 {"id": "PG-02", "unit": "kPa", "uncertainty": 0.05, "due": "2099-12-31"}]}
JSON

# One case a line: the words typed (the last one is being completed; '' for an empty word),
# then after "=>" words the completion must offer, and after "!" words it must not.
cases=$(
    cat <<CASES
dialtrace-cli '' => ports search read watch backup restore patrol export --help
dialtrace-cli re => read restore ! ports search
dialtrace-cli help p => ports patrol ! read
dialtrace-cli patrol --m => --mqtt --mqtt-credentials ! --port
dialtrace-cli watch --port COM1 -- => --address --baud --interval --count --csv --help ! --record --mqtt
dialtrace-cli patrol --port COM1 -- => --channels --record --csv --mqtt --total ! --baud --address
dialtrace-cli search --port '' => COM1 COM2 COM3 COM4 ! --fast
dialtrace-cli search --port C => COM1 COM2 COM3 COM4
dialtrace-cli read --port $scratch/files/com => $scratch/files/com-link
dialtrace-cli read --port COM1 --baud '' => 19200 9600 4800 2400 1200
dialtrace-cli patrol --record $scratch/files/rec => $scratch/files/record.txt ! $scratch/files/readings.csv
dialtrace-cli restore --port COM1 --address 07 $scratch/files/t => $scratch/files/tank3.json
dialtrace-cli patrol --channels '' => ! COM1 --port
dialtrace-cli serve --port COM1 --s => --sparkplug --stale ! --mqtt-discovery
dialtrace-cli serve --mqtt URL --mqtt-d => --mqtt-discovery
dialtrace-cli serve --mqtt-discovery '' => homeassistant ! --sparkplug
dialtrace-cli serve --mqtt-discovery -- => --sparkplug --interval ! homeassistant
dialtrace-cli serve --sparkplug '' => ! COM1 --port
dialtrace-cli search --capture $scratch/files/b => $scratch/files/bus.pcapng
dialtrace-cli serve --port COM1 --capture- => --capture-size --capture-files
dialtrace-cli read --port COM1 --c => --capture ! --capture-size
dialtrace-cli '' => standards calibrate certificate
dialtrace-cli calibrate --port COM1 --st => --standard ! --port
dialtrace-cli calibrate --standard '' => PG-01 PG-02 ! COM1
dialtrace-cli calibrate --record $scratch/files/t => $scratch/files/tank3.json
dialtrace-cli standards '' => list add remove ! PG-01
dialtrace-cli standards remove P => PG-01 PG-02
dialtrace-cli standards add PG-03 --d => --due --description ! --port
dialtrace-cli certificate --pdf $scratch/files/r => $scratch/files/record.txt
CASES
)

# The devices the program lists are offered after --port as well.
devices=$(PATH=$scratch/bin:$PATH XDG_CONFIG_HOME=$scratch/config dialtrace-cli ports |
    awk 'NR > 4 { print $1 }' | tr '\n' ' ')
cases+=$'\n'"dialtrace-cli search --port '' => COM1 $devices"

env -i HOME="$scratch" PATH="$scratch/bin:/usr/bin:/bin" XDG_CONFIG_HOME="$scratch/config" \
    CASES="$cases" COMPLETION="$completion" bash --norc --noprofile -c '
set -u
source "$COMPLETION"
failures=0
spec=$(complete -p dialtrace-cli)
[[ $spec == *"-F _dialtrace_cli"*" dialtrace-cli" ]] || { echo "FAIL: complete -p: $spec"; failures=1; }
while IFS= read -r line; do
    [ -n "$line" ] || continue
    typed=${line%% => *}
    rest=${line#* => }
    want=${rest%%!*}
    unwanted=""
    [[ $rest == *!* ]] && unwanted=${rest#*!}
    eval "COMP_WORDS=($typed)"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    "$(complete -p dialtrace-cli | sed "s/.*-F \([^ ]*\) .*/\1/")" dialtrace-cli \
        "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    offered=" ${COMPREPLY[*]} "
    for word in $want; do
        [[ $offered == *" $word "* ]] ||
            { echo "FAIL: [$typed] does not offer $word (offers:$offered)"; failures=$((failures + 1)); }
    done
    for word in $unwanted; do
        [[ $offered != *" $word "* ]] ||
            { echo "FAIL: [$typed] offers $word"; failures=$((failures + 1)); }
    done
done <<<"$CASES"
[ $failures -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "completion checked"
'
