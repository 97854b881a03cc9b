# Shell helpers of the package and registration tests, sourced by each: the
# count of checks, the places quelt-register lists, and Wine's paths.

passed=0
failed=0
ok() {
  passed=$((passed + 1))
  echo "ok: $*"
}
bad() {
  failed=$((failed + 1))
  echo "FAILED: $*"
}
# The counts; the status of the whole test.
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# Reads what `quelt-register places` printed (Windows' line ends too) into
# the arrays place_word, place_key (Windows; empty elsewhere) and
# place_path, an entry a place, in the tool's order. Fails on a line of
# neither form, and on no line.
parse_places() {
  place_word=() place_key=() place_path=()
  local line fields
  while IFS= read -r line; do
    line=${line%$'\r'}
    [ -n "$line" ] || continue
    IFS=$'\t' read -r -a fields <<<"$line"
    case ${#fields[@]} in
      2) place_word+=("${fields[0]}") place_key+=("") place_path+=("${fields[1]}") ;;
      3) place_word+=("${fields[0]}") place_key+=("${fields[1]}") place_path+=("${fields[2]}") ;;
      *)
        echo "not a place: $line" >&2
        return 1
        ;;
    esac
  done
  [ ${#place_word[@]} -gt 0 ]
}

# places TOOL OPTION...: runs `TOOL places OPTION...` and parses it.
places() {
  local tool=$1 listing
  shift
  listing=$("$tool" places "$@") || {
    echo "$tool places $* failed" >&2
    return 1
  }
  parse_places <<<"$listing"
}

# The manifest member that lists who may connect, from a manifest's text.
allowed_member_of() {
  case $1 in
    *'"allowed_origins":'*) echo allowed_origins ;;
    *'"allowed_extensions":'*) echo allowed_extensions ;;
  esac
}

# A Linux path as a Windows program sees it: drive Z: is the Linux root.
win_path() { printf 'Z:%s\n' "${1//\//\\}"; }

# The Linux path of a C: or Z: path, C: lying in the Wine prefix $prefix.
linux_path() {
  local p=${1//\\//}
  case "$p" in
    [Cc]:/*) printf '%s\n' "$prefix/drive_c/${p:3}" ;;
    [Zz]:/*) printf '%s\n' "${p:2}" ;;
    *) return 1 ;;
  esac
}

# A path quelt-register lists off Windows, with %LOCALAPPDATA% or
# %ProgramFiles% at its start, as Windows path: their values are
# $local_app_data and $program_files.
expand_windows_path() {
  case $1 in
    %LOCALAPPDATA%\\*) printf '%s\n' "$local_app_data${1#%LOCALAPPDATA%}" ;;
    %ProgramFiles%\\*) printf '%s\n' "$program_files${1#%ProgramFiles%}" ;;
    *) printf '%s\n' "$1" ;;
  esac
}
