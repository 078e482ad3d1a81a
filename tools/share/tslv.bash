# SPDX-License-Identifier: MIT
# Bash completion of tslv: its commands, each command's options, and files.
_tslv() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="dump encode check stats sample gen"
  if [ "$COMP_CWORD" -eq 1 ]; then
    # shellcheck disable=SC2207 # compgen prints one word a line
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  local options=""
  case ${COMP_WORDS[1]} in
    dump) options="--schema --json --max-depth --guess --type --offset --length --hex-offsets --progress --help" ;;
    encode) options="--schema --threads --progress --help" ;;
    check) options="--schema --max-depth --progress --help" ;;
    stats) options="--schema --json --progress --help" ;;
    sample) options="--help" ;;
    gen)
      # tslv gen cpp|ksy, then the options of the one given.
      if [ "$COMP_CWORD" -eq 2 ] && [[ $cur != -* ]]; then
        # shellcheck disable=SC2207
        COMPREPLY=($(compgen -W "cpp ksy" -- "$cur"))
        return
      fi
      case ${COMP_WORDS[2]:-} in
        cpp) options="--schema --out --namespace --example --help" ;;
        ksy) options="--schema --out --help" ;;
        *) options="--help" ;;
      esac
      ;;
    *) return ;;
  esac
  case $prev in
    --progress)
      # shellcheck disable=SC2207
      COMPREPLY=($(compgen -W "auto always never" -- "$cur"))
      return
      ;;
    --max-depth | --type | --offset | --length | --threads) return ;;  # a number: nothing to offer
  esac
  if [[ $cur == -* ]]; then
    # shellcheck disable=SC2207
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    # shellcheck disable=SC2207
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}
complete -o filenames -F _tslv tslv
