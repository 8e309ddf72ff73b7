#!/usr/bin/env bash
# Builds the real-mode DOS programs WEXLINK.COM, TELSVC.COM and TELDEMO.COM
# from the same program sources as the host build, over the DOS side of the
# seam (platform/dos16/) and its small C library (platform/dos16/libc/).
# Then checks that the 16-bit code uses only 386 instructions, and x87
# instructions only in TELDEMO.
# Usage: scripts/dosbuild.sh [output directory, default build-dos]
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-build-dos}
OBJ="$OUT/obj"
mkdir -p "$OBJ"

CXX=${DOS_CXX:-clang++}
LD=${DOS_LD:-ld.lld}
OBJDUMP=${DOS_OBJDUMP:-llvm-objdump}
OBJCOPY=${DOS_OBJCOPY:-llvm-objcopy}
AR=${DOS_AR:-llvm-ar}

BASE=(--target=i386-unknown-none -m16 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti -nostdlib
      -fno-pic -fno-asynchronous-unwind-tables -fno-stack-protector -nostdinc -isystem platform/dos16/libc
      -I. -std=c++17 -fno-threadsafe-statics -fno-use-cxa-atexit -ffunction-sections -fdata-sections
      -Wall -Wextra -Wno-unused-parameter -Werror)
INTONLY=(-mgeneral-regs-only)

# compile <object> <source> [extra flags...]: only when the source or a header changed
newest_header=$(find platform terminal boardservice example common -name '*.h' -printf '%T@\n' | sort -n | tail -1)
compile() {
  local obj=$1 src=$2
  shift 2
  local objt=0
  [ -f "$obj" ] && objt=$(stat -c %Y "$obj")
  if [ "$objt" -ge "$(stat -c %Y "$src")" ] && [ "$objt" -ge "${newest_header%.*}" ] && [ "$objt" -ge "$(stat -c %Y "$0")" ]; then
    return 0
  fi
  "$CXX" "${BASE[@]}" "$@" -c "$src" -o "$obj"
}

objs_of() { # objs_of <tag> <flags-name> <sources...>
  local tag=$1 flagsname=$2
  shift 2
  local -n flags=$flagsname
  local list=()
  for src in "$@"; do
    local o="$OBJ/$tag-$(basename "${src%.*}").o"
    compile "$o" "$src" "${flags[@]}"
    list+=("$o")
  done
  echo "${list[@]}"
}

NOFLAGS=()
LIBC_FLAGS=("${INTONLY[@]}" -fno-builtin)
read -ra libc_objs <<<"$(objs_of libc LIBC_FLAGS platform/dos16/libc/*.cpp)"
rm -f "$OBJ/libc.a"
"$AR" rcs "$OBJ/libc.a" "${libc_objs[@]}"

read -ra seam_objs <<<"$(objs_of seam INTONLY platform/dos16/crt0.S platform/dos16/start.cpp platform/dos16/seam.cpp platform/dos16/seam_isr.cpp platform/fnsplit.cpp)"
read -ra fpu_obj <<<"$(objs_of seam NOFLAGS platform/dos16/fpu.S)"
read -ra common_objs <<<"$(objs_of common INTONLY common/*.cpp)"
read -ra wexlink_objs <<<"$(objs_of wexlink INTONLY terminal/*.cpp platform/dos16/entry_wexlink.cpp)"
read -ra telsvc_objs <<<"$(objs_of telsvc INTONLY boardservice/*.cpp platform/dos16/entry_telsvc.cpp)"
# TELDEMO's single-precision arithmetic runs on the x87.
read -ra teldemo_objs <<<"$(objs_of teldemo NOFLAGS example/*.cpp platform/dos16/entry_teldemo.cpp)"

# link <NAME> <stack bytes> <interrupt stack bytes> <objects...>
link() {
  local name=$1 stack=$2 isrstack=$3
  shift 3
  "$LD" -T "${LDSCRIPT:-platform/dos16/com.ld}" --gc-sections -o "$OBJ/$name.elf" \
    --defsym=__stack_size="$stack" --defsym=__isr_stack_size="$isrstack" \
    "${seam_objs[@]}" "$@" "$OBJ/libc.a"
  "$OBJCOPY" -O binary -j .restext -j .resdata -j .text -j .rodata -j .data "$OBJ/$name.elf" "$OUT/$name.COM"
}

link WEXLINK 6144 1024 "${wexlink_objs[@]}" "${common_objs[@]}"
# TELSVC stays resident with only what its handlers need: the handler entry
# of crt0, the handlers' part of the seam, the service and receive handlers
# and the service state come first, then the stack; start-up, main line and
# C library follow and go back to DOS at keep. The handlers run only once it
# is resident (vector 0xF4 is called by other programs, type 0x11 is hooked
# through the service), on the stack its main line has finished with.
sections="(.text .text.*)"
data="(.rodata .rodata.* .data .data.* .bss .bss.*)"
restext="*seam-crt0.o(.text) *seam-seam_isr.o$sections *telsvc-service.o$sections *telsvc-receive.o$sections"
resdata="*seam-crt0.o(.bss) *seam-seam_isr.o$data *telsvc-service.o$data *telsvc-receive.o$data *telsvc-svcdata.o$data"
sed -e "s|@RESIDENT_TEXT@|$restext|" -e "s|@RESIDENT_DATA@|$resdata|" platform/dos16/tsr.ld.in >"$OBJ/telsvc.ld"
LDSCRIPT="$OBJ/telsvc.ld" link TELSVC 1024 0 "${telsvc_objs[@]}" "${common_objs[@]}"

# Nothing in TELSVC's resident code may reach past the resident end: every
# direct call or jump target and every memory address it names lies below
# (but for the start-up jump, which runs before the program goes resident).
resend=$(( 16#$("${DOS_NM:-llvm-nm}" "$OBJ/TELSVC.elf" | awk '$3 == "__stack_top" { print $1 }') ))
beyond=$("$OBJDUMP" -d --no-show-raw-insn --x86-asm-syntax=intel --triple=i386-unknown-unknown-code16 -j .restext "$OBJ/TELSVC.elf" |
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
# The handlers themselves (named *_ISR) are reached through the vectors only.
beyond+=$("${DOS_NM:-llvm-nm}" "$OBJ/TELSVC.elf" | awk -v cut="$resend" '
            function hex(h,  i, n) { n = 0; h = tolower(h)
              for (i = 1; i <= length(h); i++) n = n * 16 + index("0123456789abcdef", substr(h, i, 1)) - 1
              return n }
            $2 ~ /^[Tt]$/ && $3 ~ /_ISR/ && hex($1) >= cut { print "handler " $3 " at " $1 }')
if [ -n "$beyond" ]; then
  echo "dosbuild: TELSVC's resident code reaches past its resident end (0x$(printf %x "$resend")):" >&2
  echo "$beyond" >&2
  exit 1
fi
link TELDEMO 4096 512 "${teldemo_objs[@]}" "${common_objs[@]}" "${fpu_obj[@]}" -u dos16_fmtdouble

# Helper programs of the DOS tests: tests/dos/<name>.cpp becomes <NAME>.COM.
tools=()
x87tools=()
for src in tests/dos/*.cpp; do
  [ -f "$src" ] || continue
  name=$(basename "${src%.cpp}" | tr a-z A-Z)
  if [ "$name" = VOLTS ]; then
    # TELDEMO's arithmetic and number fields: its objects and its x87 set-up
    read -ra tool_objs <<<"$(objs_of tool NOFLAGS "$src")"
    teldemo_lib=()
    for o in "${teldemo_objs[@]}"; do [[ $o == *entry_teldemo.o ]] || teldemo_lib+=("$o"); done
    link "$name" 2048 512 "${tool_objs[@]}" "${teldemo_lib[@]}" "${common_objs[@]}" "${fpu_obj[@]}" -u dos16_fmtdouble
    x87tools+=("$name")
    continue
  fi
  read -ra tool_objs <<<"$(objs_of tool INTONLY "$src")"
  link "$name" 2048 512 "${tool_objs[@]}"
  tools+=("$name")
done

# The processor check: every instruction of the code must exist on the 386;
# x87 instructions are allowed in TELDEMO alone.
ALLOWED_386='^(aaa|aad|aam|aas|adc|add|and|arpl|bound|bsf|bsr|bt|btc|btr|bts|call|cbw|cwde|cwd|cdq|clc|cld|cli|clts|cmc|cmp|cmpsb|cmpsw|cmpsd|daa|das|dec|div|enter|hlt|idiv|imul|in|inc|insb|insw|insd|int|int3|into|iret|iretd|ja|jae|jb|jbe|jcxz|jecxz|je|jg|jge|jl|jle|jmp|jne|jno|jnp|jns|jo|jp|js|lahf|lar|lds|lea|leave|les|lfs|lgs|lss|lgdt|lidt|lldt|lmsw|lodsb|lodsw|lodsd|loop|loope|loopne|lsl|ltr|mov|movsb|movsw|movsd|movsx|movzx|mul|neg|nop|not|or|out|outsb|outsw|outsd|pop|popa|popad|popf|popfd|push|pusha|pushad|pushf|pushfd|rcl|rcr|ret|retf|rol|ror|sahf|sal|sar|sbb|scasb|scasw|scasd|seta|setae|setb|setbe|sete|setg|setge|setl|setle|setne|setno|setnp|setns|seto|setp|sets|sgdt|shl|shld|shr|shrd|sidt|sldt|smsw|stc|std|sti|stosb|stosw|stosd|str|sub|test|verr|verw|wait|xchg|xlat|xlatb|xor)$'
X87='^f[a-z0-9]*$'
check_isa() {
  local name=$1 x87ok=$2 bad
  bad=$("$OBJDUMP" -d --no-show-raw-insn --x86-asm-syntax=intel --triple=i386-unknown-unknown-code16 -j .restext -j .text "$OBJ/$name.elf" |
        awk -F'\t' 'NF >= 2 && $1 ~ /^ *[0-9a-f]+: *$/ { line = $2; for (j = 3; j <= NF; j++) line = line " " $j; split(line, w, " "); m = w[1]; i = 1;
                     while (m ~ /^(rep|repe|repne|lock)$/ && w[i+1] != "") { i++; m = w[i] }
                     print m }' | sort -u |
        while read -r m; do
          if [[ $m =~ $ALLOWED_386 ]]; then continue; fi
          if [ "$x87ok" = 1 ] && [[ $m =~ $X87 ]]; then continue; fi
          echo "$m"
        done)
  if [ -n "$bad" ]; then
    echo "dosbuild: $name.COM uses instructions the 386 target does not allow: $(echo $bad)" >&2
    exit 1
  fi
}
check_isa WEXLINK 0
check_isa TELSVC 0
check_isa TELDEMO 1
for t in "${tools[@]}"; do check_isa "$t" 0; done
for t in "${x87tools[@]}"; do check_isa "$t" 1; done

# Sizes for the benchmark report: each file, and the paragraphs TELSVC keeps
# resident (from its prefix to the top of its stack, which it passes to keep).
: >"$OUT/sizes.txt"
for n in WEXLINK TELSVC TELDEMO; do
  printf '%-12s %6d bytes\n' "$n.COM" "$(stat -c %s "$OUT/$n.COM")"
  echo "$n.COM $(stat -c %s "$OUT/$n.COM")" >>"$OUT/sizes.txt"
done
top=$("${DOS_NM:-llvm-nm}" "$OBJ/TELSVC.elf" | awk '$3 == "__stack_top" { print $1 }')
echo "TELSVC.resident $(( (16#$top + 15) / 16 ))" >>"$OUT/sizes.txt"
echo "TELSVC resident  $(( (16#$top + 15) / 16 )) paragraphs"
