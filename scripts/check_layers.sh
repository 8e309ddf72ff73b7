#!/usr/bin/env bash
# The kit's layering, checked on the sources' includes: the DOS programs
# (terminal/, boardservice/, example/, common/) are built for the host and
# for DOS alike, so they include nothing from the emulated machine (machine/),
# the host side (host/) or either back end of the seam (platform/host/,
# platform/dos16/); the machine includes no program.
# Usage: scripts/check_layers.sh [source root, default the repository]
# Prints each offending include as FILE:LINE: ... and exits 1 when there is one.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
cd "$root"

status=0
# check <what the folders are> <forbidden include pattern> <folders...>
check() {
  local what=$1 forbidden=$2
  shift 2
  local dirs=()
  for d in "$@"; do [ -d "$d" ] && dirs+=("$d"); done
  [ ${#dirs[@]} -eq 0 ] && return 0
  local hits
  hits=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.S' \
    "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<](\.\./)*($forbidden)/" "${dirs[@]}" || true)
  if [ -n "$hits" ]; then
    while IFS= read -r hit; do
      local named
      named=$(sed -E 's/^[^:]*:[0-9]+:.*include[[:space:]]*["<](\.\.\/)*//; s/[">].*//' <<<"$hit")
      echo "check_layers: $hit: $what must not include $named" >&2
    done <<<"$hits"
    status=1
  fi
}

check "a program" "machine|host|platform/host|platform/dos16" terminal boardservice example common
check "the machine" "terminal|boardservice|example|common|host" machine
exit $status
