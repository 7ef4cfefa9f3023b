# bash completion for fieldsim: its options, and for "fieldsim ctl SOCKET COMMAND..." the
# commands, the stations the running fieldsim reports, areas, faults and on/off.

# Completions of a word that holds colons (COM3:1): bash splits such words at the colon, so the
# part before the last colon of the current word is taken off each completion.
_fieldsim_colon_trim() {
    local typed=$1 i
    [[ $typed == *:* ]] || return
    local prefix=${typed%"${typed##*:}"}
    for i in "${!COMPREPLY[@]}"; do
        COMPREPLY[i]=${COMPREPLY[i]#"$prefix"}
    done
}

_fieldsim_ctl() {
    # The words after "ctl", joined again where bash split them at colons.
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -ra words <<<"$line"
    [[ $line == *" " ]] && words+=("")
    local n=${#words[@]}
    local cur=${words[n - 1]}
    local position=$((n - 3))  # after "fieldsim ctl": 0 SOCKET, 1 COMMAND, 2.. its arguments
    local socket=${words[2]:-} command=${words[3]:-}
    local list=""
    case $position in
        0)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        1) list="set get fault reply-prefix count last event stats ports help" ;;
        2)
            case $command in
                set | get | fault | reply-prefix | count | last | event)
                    list=$(fieldsim ctl "$socket" stats 2>/dev/null |
                        awk '$1 ~ /:/ { print $1 }')
                    ;;
            esac
            ;;
        3)
            case $command in
                set | get) list="hr ir co di" ;;
                fault) list="none silent delay short_reply crc_corrupt exception garbage" ;;
                reply-prefix) list="on off" ;;
                event) list="add count clear" ;;
            esac
            ;;
        *)
            [[ $command == fault && ${words[n - 2]} != times ]] && list="times"
            ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$list" -- "$cur")
    _fieldsim_colon_trim "$cur"
}

_fieldsim() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    if ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[1]} == ctl ]]; then
        _fieldsim_ctl
        return
    fi
    case $prev in
        --config | --registry | --socket | --link | --request-log)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --dir | --report-path)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return
            ;;
        --port | --gap-ms | --drop-silent | --station) COMPREPLY=(); return ;;
    esac
    local first=""
    ((COMP_CWORD == 1)) && first="ctl"
    mapfile -t COMPREPLY < <(compgen -W "$first --config --dir --socket --registry --report-path --request-log
        --port --no-prefix --link --drop-silent --gap-ms --station --help --version" -- "$cur")
}
complete -F _fieldsim fieldsim
