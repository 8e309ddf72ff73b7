#!/usr/bin/env bash
# The CPU emulator's and the disassembler's static libraries as the CPU
# library (libboardkit-cpu.so) links them, made from the packages' archives
# at build time:
#   scripts/cpu_static_libs.sh OUTDIR LIBUNICORN.A LIBCAPSTONE.A NAMES.DEF
# writes OUTDIR/libunicorn.a and OUTDIR/libcapstone.a, copies in which
# - every function named in NAMES.DEF (lines "INTERPOSED(name)") is made a
#   weak definition, so that the CPU library's own function of that name
#   (machine/cpu/cpu_interpose.cpp) takes its place for every call, the
#   emulator's own calls too, and the emulator's stays callable as
#   library_<name>;
# - the references of the emulator's uc_open and the disassembler's cs_open
#   to the architectures other than x86 are made weak: the archive members
#   of those architectures are then left out of the link, and their entries
#   are null (cs_open answers those with CS_ERR_ARCH; the CPU library's
#   uc_open refuses every architecture but x86 with UC_ERR_ARCH).
# Only the x86 parts are linked, and at start-up the loader relocates only
# their data. Fails, saying which, when a name is not defined in exactly
# one member of the archive.
set -euo pipefail
out=$1
unicorn=$2
capstone=$3
names_file=$4
: "${NM:=nm}" "${OBJCOPY:=objcopy}" "${AR:=ar}"

fail() {
  echo "cpu_static_libs.sh: $*" >&2
  exit 1
}

mkdir -p "$out"
work=$(mktemp -d "$out/work-XXXXXX")
trap 'rm -rf "$work"' EXIT

mapfile -t names < <(sed -n 's/^INTERPOSED(\([A-Za-z0-9_]*\)).*/\1/p' "$names_file")
[ ${#names[@]} -gt 0 ] || fail "no INTERPOSED(name) lines in $names_file"

# The undefined references of the archive's member that defines $2 whose
# names match the pattern $3 but not $4: the other architectures' entries.
other_architectures() {
  "$NM" -A "$1" 2>/dev/null | awk -v def="$2" -v want="$3" -v keep="$4" '
    { split($1, p, ":"); m = p[2] }
    $2 == "T" && $3 == def { found[m] = 1 }
    $1 ~ /:$/ && $2 == "U" { undef[m] = undef[m] " " $3 }
    END { for (m in found) { n = split(undef[m], u, " "); for (i = 1; i <= n; i++) if (u[i] ~ want && u[i] !~ keep) print u[i] } }'
}

weak_args() {
  local name
  for name in "$@"; do printf '%s\n' "--weaken-symbol=$name"; done
}

# Capstone: cs_open's table of architectures.
mapfile -t cs_others < <(other_architectures "$capstone" cs_open '^[A-Za-z0-9]+_(global_init|option)$' '^X86_')
mapfile -t cs_args < <(weak_args "${cs_others[@]}")
"$OBJCOPY" "${cs_args[@]}" "$capstone" "$work/libcapstone.a"

# Unicorn: uc_open's architectures, then the interposed functions.
mapfile -t uc_others < <(other_architectures "$unicorn" uc_open '^[a-z0-9]+_(uc_init|context_reg_read|context_reg_write)$' '^x86_')
mapfile -t uc_args < <(weak_args "${uc_others[@]}")
"$OBJCOPY" "${uc_args[@]}" "$unicorn" "$work/libunicorn.a"

# Each member of the archive, in order, with the ordinal of its name among
# the members of that name (several architectures' members share names).
members=$(readelf -sW "$work/libunicorn.a" 2>/dev/null | awk '
  /^File: / { sub(/^File: .*\(/, ""); sub(/\)$/, ""); ord[$0]++; member = $0 " " ord[$0]; next }
  $4 == "FUNC" && ($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" { print member, $8 }')

declare -A where
for name in "${names[@]}"; do
  found=$(awk -v n="$name" '$3 == n { print $1 " " $2 }' <<<"$members")
  [ -n "$found" ] || fail "$unicorn defines no function $name (named in $names_file)"
  [ "$(wc -l <<<"$found")" = 1 ] || fail "$unicorn defines $name in more than one member"
  where[$name]=$found
done

# The members that define them, each changed once for all of its names
# (extracted before any is deleted, while the ordinals hold), then deleted,
# the last of a name first, and put back under names of their own.
mapfile -t keys < <(printf '%s\n' "${where[@]}" | sort -u -k1,1 -k2,2nr)
n=0
for key in "${keys[@]}"; do
  read -r member ordinal <<<"$key"
  n=$((n + 1))
  dir="$work/m$n"
  mkdir "$dir"
  (cd "$dir" && "$AR" xN "$ordinal" "$work/libunicorn.a" "$member")
  args=()
  for name in "${names[@]}"; do
    [ "${where[$name]}" = "$key" ] || continue
    # The function's section and offset, for the alias of the library's own.
    read -r value section < <(objdump -t "$dir/$member" | awk -v n="$name" '$NF == n && $3 == "F" { print $1, $4 }')
    [ -n "${section:-}" ] || fail "no section for $name in $member"
    args+=("--weaken-symbol=$name" "--add-symbol=library_$name=$section:0x$value,global,function")
  done
  "$OBJCOPY" "${args[@]}" "$dir/$member" "$work/interposed-$n-$member"
done
n=0
for key in "${keys[@]}"; do
  read -r member ordinal <<<"$key"
  n=$((n + 1))
  "$AR" dN "$ordinal" "$work/libunicorn.a" "$member"
done
n=0
for key in "${keys[@]}"; do
  read -r member ordinal <<<"$key"
  n=$((n + 1))
  "$AR" q "$work/libunicorn.a" "$work/interposed-$n-$member"
done
"$AR" s "$work/libunicorn.a"

mv "$work/libunicorn.a" "$out/libunicorn.a"
mv "$work/libcapstone.a" "$out/libcapstone.a"
