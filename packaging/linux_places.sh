# Stages the browsers' system-wide manifests of a Linux package, sourced by
# make-deb.sh and make-rpm.sh: every place `quelt-register places --scope
# system --os linux` lists, each with what `quelt-register manifest` prints
# for its browser, so that the packages hold exactly what
# `quelt-register install --scope system` would write.
#
# A place under /etc is a link to one file of the package's own per kind of
# manifest (SHARE/<kind>/<name>.json): dpkg would take a file in /etc for
# configuration and ask about it on every upgrade that changes it, but these
# are generated, not edited. Places elsewhere (the Firefox family's library
# directories) are files.

# stage_places TOOL TREE HOST SHARE LINKS ID-OPTION...
#   TOOL   a quelt-register that runs on this machine
#   TREE   the staged root
#   HOST   the installed host's path, which the manifests name
#   SHARE  the package's directory for the files the links in /etc name
#   LINKS  absolute or relative: how the links name their file
# Sets `staged` to every path it put in TREE (places and shared files), as
# installed, one after the other; fails with the tool's words when it
# refuses.
stage_places() {
  local tool=$1 tree=$2 host=$3 share=$4 links=$5
  shift 5
  local listing
  if ! listing=$("$tool" places --scope system --os linux 2>&1); then
    echo "quelt-register places: $listing" >&2
    return 1
  fi
  staged=()
  local word path text kind shared
  while IFS=$'\t' read -r word path; do
    [ -n "$word" ] || continue
    if ! text=$("$tool" manifest --browser "$word" --host "$host" "$@" 2>&1); then
      echo "quelt-register refused the $word manifest: $(head -n 1 <<<"$text")" >&2
      return 1
    fi
    install -d "$tree${path%/*}"
    case $path in
      /etc/*)
        case $text in
          *'"allowed_origins":'*) kind=chromium-family ;;
          *) kind=firefox-family ;;
        esac
        shared=$share/$kind/${path##*/}
        if [ ! -e "$tree$shared" ]; then
          install -d "$tree${shared%/*}"
          printf '%s\n' "$text" >"$tree$shared"
          chmod 0644 "$tree$shared"
          staged+=("$shared")
        elif [ "$(cat "$tree$shared")" != "$text" ]; then
          echo "quelt-register wrote two $kind manifests that differ ($shared, for $word)" >&2
          return 1
        fi
        if [ "$links" = relative ]; then
          ln -sr "$tree$shared" "$tree$path"
        else
          ln -s "$shared" "$tree$path"
        fi
        ;;
      *)
        printf '%s\n' "$text" >"$tree$path"
        chmod 0644 "$tree$path"
        ;;
    esac
    staged+=("$path")
  done <<<"$listing"
  if [ ${#staged[@]} -eq 0 ]; then
    echo "quelt-register places listed no place for every user" >&2
    return 1
  fi
}
