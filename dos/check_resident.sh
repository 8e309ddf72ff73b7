#!/usr/bin/env bash
# The resident-reach check of TELSVC: nothing in its resident code may reach
# past the resident end (__stack_top): every direct call or jump target and
# every memory address it names lies below, but for the start-up jump, which
# runs before the program goes resident; and the handlers (named *_ISR),
# reached through the vectors only, lie below it too. On success writes the
# resident paragraphs (from the prefix to the resident end) to <out>.
# Usage: dos/check_resident.sh <llvm-nm> <llvm-objdump> <TELSVC.elf> <out>
set -euo pipefail
nm=$1 objdump=$2 elf=$3 out=$4

hexval() { echo $((16#$1)); }
top=$("$nm" "$elf" | awk '$3 == "__stack_top" { print $1 }')
resend=$(hexval "$top")
beyond=$("$objdump" -d --no-show-raw-insn --x86-asm-syntax=intel --triple=i386-unknown-unknown-code16 -j .restext "$elf" |
         awk -v cut="$resend" -F'\t' '
           function hex(h,  i, n) { n = 0; h = tolower(h)
             for (i = 1; i <= length(h); i++) n = n * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1
             return n }
           /^[0-9a-f]+ <.*>:$/ { fn = $0; sub(/^[0-9a-f]+ </, "", fn); sub(/>:$/, "", fn) }
           fn != "_start" && $1 ~ /^ *[0-9a-f]+: *$/ {
             line = $2; for (j = 3; j <= NF; j++) line = line " " $j
             if (line ~ /^(call|jmp|j[a-z]+|loop[a-z]*) +0x[0-9a-f]+/) {
               split(line, w, " "); t = w[2]; sub(/^0x/, "", t)
               if (hex(t) >= cut) print $1 " " line
             }
             rest = line
             while (match(rest, /\[[^]]*0x[0-9a-f]+[^]]*\]/)) {
               m = substr(rest, RSTART, RLENGTH); rest = substr(rest, RSTART + RLENGTH)
               if (m ~ /[re]?[sb]p|[re]?[sd]i|[re]?[abcd]x/) continue
               gsub(/[^0-9a-fx]/, " ", m); split(m, v, " ")
               for (k in v) if (v[k] ~ /^0x/) { h = v[k]; sub(/^0x/, "", h); if (hex(h) >= cut) print $1 " " line }
             }
           }')
beyond+=$("$nm" "$elf" | awk -v cut="$resend" '
            function hex(h,  i, n) { n = 0; h = tolower(h)
              for (i = 1; i <= length(h); i++) n = n * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1
              return n }
            $2 ~ /^[Tt]$/ && $3 ~ /_ISR/ && hex($1) >= cut { print "handler " $3 " at " $1 }')
if [ -n "$beyond" ]; then
  echo "check_resident: TELSVC's resident code reaches past its resident end (0x$top):" >&2
  echo "$beyond" >&2
  exit 1
fi
echo $(((resend + 15) / 16)) >"$out"
