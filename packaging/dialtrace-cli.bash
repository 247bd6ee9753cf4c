# bash completion for dialtrace-cli. Commands and options are read from the program's own help,
# and the ports from its "ports" command, so the completion follows the installed program.

# The words of a section of help text: "Commands:" gives command names, "Options:" option names.
_dialtrace_cli_help_words()
{
    local prog=$1 section=$2
    shift 2
    "$prog" "$@" --help 2>/dev/null | awk -v section="$section" '
        $0 == section ":" { inside = 1; next }
        inside && /^$/ { exit }
        inside && section == "Commands" && /^  [a-z]/ { print $1 }
        inside && section == "Options" && /^  -/ {
            for (i = 1; i <= NF; ++i) {
                word = $i
                sub(/,$/, "", word)
                if (word ~ /^--/) print word
                else if (word !~ /^-/) break
            }
        }'
}

# The value name an option takes in a command's help ("PORT", "FILE"), empty for a switch.
_dialtrace_cli_value_name()
{
    "$1" "$2" --help 2>/dev/null | awk -v option="$3" '
        /^  -/ {
            for (i = 1; i <= NF; ++i) {
                word = $i
                sub(/,$/, "", word)
                if (word == option) {
                    value = $(i + 1)
                    if (value ~ /^<.*>$/) print substr(value, 2, length(value) - 2)
                    exit
                }
            }
        }'
}

_dialtrace_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local prog=${COMP_WORDS[0]}
    prog=${prog/#\~/$HOME}
    COMPREPLY=()

    if [[ $COMP_CWORD -eq 1 ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_dialtrace_cli_help_words "$prog" Commands) \
            --help --version" -- "$cur")
        return
    fi
    local command=${COMP_WORDS[1]}
    # The standards file's ids, for calibrate --standard and standards remove.
    _dialtrace_cli_standard_ids() { "$prog" standards 2>/dev/null | awk 'NR > 1 { print $1 }'; }
    if [[ $command == standards && $cur != -* ]]; then
        if [[ $COMP_CWORD -eq 2 ]]; then
            mapfile -t COMPREPLY < <(compgen -W "list add remove" -- "$cur")
            return
        fi
        if [[ $COMP_CWORD -eq 3 && ${COMP_WORDS[2]} == remove ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$(_dialtrace_cli_standard_ids)" -- "$cur")
            return
        fi
    fi
    if [[ $command == help || $command == --help || $command == -h ]]; then
        [[ $COMP_CWORD -eq 2 ]] &&
            mapfile -t COMPREPLY < <(compgen -W "$(_dialtrace_cli_help_words "$prog" Commands)" \
                -- "$cur")
        return
    fi

    if [[ $prev == --* ]]; then
        case $(_dialtrace_cli_value_name "$prog" "$command" "$prev") in
        PORT)
            # COM1 ... COM4, the devices the system has, and any path typed.
            local ports
            ports=$("$prog" ports 2>/dev/null | awk '{ print $1 }
                { for (i = 2; i <= NF; ++i) if ($i ~ /^\/dev\/serial\//) print $i }')
            mapfile -t COMPREPLY < <(compgen -W "$ports" -- "$cur")
            if [[ $cur == */* ]]; then
                local path
                while IFS= read -r path; do
                    [[ " ${COMPREPLY[*]} " == *" $path "* ]] || COMPREPLY+=("$path")
                done < <(compgen -f -- "$cur")
            fi
            return
            ;;
        BAUD)
            mapfile -t COMPREPLY < <(compgen -W "19200 9600 4800 2400 1200" -- "$cur")
            return
            ;;
        ID)
            mapfile -t COMPREPLY < <(compgen -W "$(_dialtrace_cli_standard_ids)" -- "$cur")
            return
            ;;
        FILE | FILE.pcapng | OUT | RECORD)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        DISCOVERY)
            # The value may be left out: an option typed next is completed as one.
            if [[ $cur != -* ]]; then
                mapfile -t COMPREPLY < <(compgen -W "homeassistant" -- "$cur")
                return
            fi
            ;;
        '') ;;
        *)
            return # a number, an address list or a URL: nothing to offer
            ;;
        esac
    fi

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_dialtrace_cli_help_words "$prog" Options \
            "$command")" -- "$cur")
    else
        # restore's FILE and export's RECORD
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -o filenames -F _dialtrace_cli dialtrace-cli
