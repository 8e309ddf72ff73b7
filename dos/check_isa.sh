#!/usr/bin/env bash
# The processor check of a linked DOS program: every instruction of its code
# must exist on the 386; x87 instructions only where the program is allowed
# them (TELDEMO and what runs its arithmetic).
# Usage: dos/check_isa.sh <llvm-objdump> <program.elf> <NAME.COM> <x87: 0 or 1>
set -euo pipefail
objdump=$1 elf=$2 name=$3 x87ok=$4

ALLOWED_386='^(aaa|aad|aam|aas|adc|add|and|arpl|bound|bsf|bsr|bt|btc|btr|bts|call|cbw|cwde|cwd|cdq|clc|cld|cli|clts|cmc|cmp|cmpsb|cmpsw|cmpsd|daa|das|dec|div|enter|hlt|idiv|imul|in|inc|insb|insw|insd|int|int3|into|iret|iretd|ja|jae|jb|jbe|jcxz|jecxz|je|jg|jge|jl|jle|jmp|jne|jno|jnp|jns|jo|jp|js|lahf|lar|lds|lea|leave|les|lfs|lgs|lss|lgdt|lidt|lldt|lmsw|lodsb|lodsw|lodsd|loop|loope|loopne|lsl|ltr|mov|movsb|movsw|movsd|movsx|movzx|mul|neg|nop|not|or|out|outsb|outsw|outsd|pop|popa|popad|popf|popfd|push|pusha|pushad|pushal|pushf|pushfd|rcl|rcr|ret|retf|rol|ror|sahf|sal|sar|sbb|scasb|scasw|scasd|seta|setae|setb|setbe|sete|setg|setge|setl|setle|setne|setno|setnp|setns|seto|setp|sets|sgdt|shl|shld|shr|shrd|sidt|sldt|smsw|stc|std|sti|stosb|stosw|stosd|str|sub|test|verr|verw|wait|xchg|xlat|xlatb|xor)$'
X87='^f[a-z0-9]*$'

sections=(-j .text)
"$objdump" -h "$elf" | grep -q ' \.restext ' && sections=(-j .restext -j .text)
bad=$("$objdump" -d --no-show-raw-insn --x86-asm-syntax=intel --triple=i386-unknown-unknown-code16 "${sections[@]}" "$elf" |
      awk -F'\t' 'NF >= 2 && $1 ~ /^ *[0-9a-f]+: *$/ {
                    line = $2; for (j = 3; j <= NF; j++) line = line " " $j
                    split(line, w, " "); m = w[1]; i = 1
                    while (m ~ /^(rep|repe|repne|lock)$/ && w[i+1] != "") { i++; m = w[i] }
                    print m }' | sort -u |
      while read -r m; do
        [[ $m =~ $ALLOWED_386 ]] && continue
        [ "$x87ok" = 1 ] && [[ $m =~ $X87 ]] && continue
        echo "$m"
      done)
if [ -n "$bad" ]; then
  echo "check_isa: $name uses instructions the 386 target does not allow:" $bad >&2
  exit 1
fi
