# bash completion for zolvek: its commands, the options of each, table names of a directory.
_zolvek() {
    local cur prev words cword
    _init_completion || return

    local commands="create import import-dictd dump count locate info verify repair"
    if [[ $cword -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi

    local command=${words[1]} options
    case $command in
        create) options="--field --glossary --primary --index --locale --password --page-size
                         --blob-block --compress" ;;
        import | import-dictd) options="--exclusive --password" ;;
        dump | count) options="--index --filter --ci --no-partial --password" ;;
        locate) options="--partial --ci --index --password" ;;
        info | verify) options="--password" ;;
        repair) options="--password --report" ;;
        *) return ;;
    esac

    case $prev in
        --report)
            _filedir
            return
            ;;
        --field | --primary | --index | --locale | --password | --page-size | --blob-block | \
            --compress | --filter)
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # The positional arguments: DIR, then TABLE (a .dat file of DIR), then files.
    local positional=0 i
    for ((i = 2; i < cword; i++)); do
        case ${words[i]} in
            --field | --primary | --index | --locale | --password | --page-size | --blob-block | \
                --compress | --filter | --report) ((i++)) ;;
            -*) ;;
            *) ((positional++)) ;;
        esac
    done
    case $positional in
        0) _filedir -d ;;
        1)
            local directory=${words[2]/#\~/$HOME} table tables=()
            for table in "$directory"/*.dat; do
                [[ -e $table ]] && table=${table##*/} && tables+=("${table%.dat}")
            done
            COMPREPLY=($(compgen -W "${tables[*]}" -- "$cur"))
            ;;
        *) _filedir ;;
    esac
} && complete -F _zolvek zolvek
