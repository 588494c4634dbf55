# bash completion for vellumo-cmd: subcommands, their options, and the values of options that take a choice.
# The option lists come from the tool itself (--list-options, --list-values), so they follow its table.
_vellumo_cmd() {
    local cur prev sub
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" --list-options 2>/dev/null) --help" -- "$cur"))
        return
    fi
    sub=${COMP_WORDS[1]}
    case $prev in
        -o|--output) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --mark|--preset) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    esac
    if [[ $prev == --* ]]; then
        local values
        values=$("${COMP_WORDS[0]}" --list-values "$sub" "$prev" 2>/dev/null)
        if [[ -n $values ]]; then
            COMPREPLY=($(compgen -W "$values" -- "$cur"))
            return
        fi
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" --list-options "$sub" 2>/dev/null)" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _vellumo_cmd vellumo-cmd
