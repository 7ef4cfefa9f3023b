# bash completion for dravensil-table: commands, options, device lists and, for the commands
# that take a device, the device numbers of the table named on the line (or of the driver's own);
# for --port, the ports of its devices; for copy, table files.

_dravensil_table() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    case $prev in
        --table | --mask | --bytes | --at | --start | --interval | --driver)
            if [[ $prev == --table ]]; then
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            elif [[ $prev == --driver ]]; then
                mapfile -t COMPREPLY < <(compgen -W "Dravensil" -- "$cur")
            else
                COMPREPLY=()
            fi
            return
            ;;
    esac

    # The command, the operands before the word being completed, and the global options.
    local i word command="" operands=0
    local -a global=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --table | --driver)
                global+=("$word" "${COMP_WORDS[i + 1]:-}")
                ((i++))
                ;;
            --at | --bytes | --start | --mask | --interval | --port) ((i++)) ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then command=$word; else ((operands++)); fi
                ;;
        esac
    done

    if [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "init import list show-record set-record
            write-request hold watch stats copy --table --driver --help --version" -- "$cur")
        return
    fi
    # The ports of the table's devices, as COMn.
    if [[ $prev == --port ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(dravensil-table "${global[@]}" list 2>/dev/null |
            awk 'NR > 1 && $1 ~ /^[0-9]+$/ { sub(/.*\\/, "", $5); print $5 }' | sort -u)" \
            -- "$cur")
        return
    fi
    local words=""
    case $command in
        import)
            if ((operands == 0)); then
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -X '!*.toml' -- "$cur"; compgen -d -- "$cur")
                return
            fi
            ;;
        set-record) ((operands == 0)) || words="--at --bytes" ;;
        write-request | hold)
            if ((operands == 0)); then
                words=$(dravensil-table "${global[@]}" list 2>/dev/null |
                    awk 'NR > 1 && $1 ~ /^[0-9]+$/ { print $1 }')
            elif [[ $command == hold ]]; then
                ((operands == 1)) && words="on off"
            else
                words="--start --bytes --mask"
            fi
            ;;
        copy)
            # FROM and TO: table files (a URI is typed as it is).
            if ((operands < 2)); then
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            fi
            return
            ;;
        watch) words="--interval" ;;
        stats) words="--watch --port" ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
}
complete -F _dravensil_table dravensil-table
