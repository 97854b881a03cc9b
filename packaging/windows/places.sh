# The Windows places and manifests of the packages, sourced by make_msi.sh
# and make_installer.sh: every place `quelt-register places --os windows`
# lists, with the manifest `quelt-register manifest` prints for its browser,
# so that the packages know no browser of their own and the tool alone
# judges the ids.

# windows_manifests TOOL SCOPE NAME HOST OUT ID-OPTION...
#   TOOL   a quelt-register that runs on this machine
#   SCOPE  user or system
#   NAME   the host name
#   HOST   the host as the manifests name it (may be relative to their folder)
#   OUT    a directory: OUT/<NAME>.<word>.json is the manifest of each place
# Sets `place_words` and `place_keys` (under the hive) to the places that
# got a manifest, in the order the tool lists them. A browser with no id of
# its kind among the ids given is left out, as install leaves it out; when
# ids of both kinds are given, any refusal fails, with the tool's words, and
# so does a listing of which no place is left.
windows_manifests() {
  local tool=$1 scope=$2 name=$3 host=$4 out=$5
  shift 5
  local listing a kinds=
  for a in "$@"; do
    case $a in
      --origin) [[ "$kinds" == *o* ]] || kinds+=o ;;
      --firefox-id) [[ "$kinds" == *f* ]] || kinds+=f ;;
    esac
  done
  if ! listing=$("$tool" places --os windows --scope "$scope" --name "$name" 2>&1); then
    echo "quelt-register places: $listing" >&2
    return 1
  fi
  place_words=() place_keys=()
  local word key text refusal=
  while IFS=$'\t' read -r word key _; do
    [ -n "$word" ] || continue
    if text=$("$tool" manifest --os windows --browser "$word" --host "$host" --name "$name" "$@" 2>&1); then
      printf '%s\n' "$text" >"$out/$name.$word.json"
      place_words+=("$word")
      place_keys+=("$key")
    else
      refusal="quelt-register refused the $word manifest: $(head -n 1 <<<"$text")"
      if [ ${#kinds} -ne 1 ]; then
        echo "$refusal" >&2
        return 1
      fi
    fi
  done <<<"$listing"
  if [ ${#place_words[@]} -eq 0 ]; then
    echo "${refusal:-quelt-register places listed no place}" >&2
    return 1
  fi
}
