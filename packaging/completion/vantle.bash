# bash completion for vantle. The program itself answers (vantle __complete):
# it knows its commands, their options and the values it can name, and
# never starts the container engine to do so.

_vantle() {
  # shellcheck disable=SC2034 # prev is set by _init_completion, unused here
  local cur prev words cword
  # Keep --name=value and cron:name as one word.
  _init_completion -n =: || return

  local line directive="" candidates=()
  while IFS= read -r line; do
    case $line in
      :dirs | :files) directive=$line ;;
      ?*) candidates+=("${line%%$'\t'*}") ;;
    esac
  done < <("${words[0]}" __complete "${words[@]:1:cword-1}" "=$cur" 2>/dev/null)

  if [ -n "$directive" ]; then
    [[ $cur == -*=* ]] && cur=${cur#*=}
    if [ "$directive" = :dirs ]; then _filedir -d; else _filedir; fi
    return
  fi
  # Readline replaces only the part after the last word-break character
  # (= and : by default), so the candidates lose what comes before it.
  local prefix="" i
  for ((i = ${#cur} - 1; i >= 0; i--)); do
    if [[ $COMP_WORDBREAKS == *"${cur:i:1}"* ]]; then
      prefix=${cur:0:i+1}
      break
    fi
  done
  COMPREPLY=()
  for line in "${candidates[@]}"; do
    [[ $line == "$cur"* ]] && COMPREPLY+=("${line#"$prefix"}")
  done
} && complete -F _vantle vantle
