#!/usr/bin/env bash
# Every ELF file we ship is hardened as distributions build theirs, checked the way
# hardening-check (devscripts) checks: position independent, relocations read-only and bound at
# load (RELRO, BIND_NOW), a stack protector, and libc calls checked by _FORTIFY_SOURCE wherever
# the program makes calls that have checked forms. The plug-in and the app as `cmake --install`
# lays them out, and the programs the build leaves beside them.
#   hardening.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix" "$prefix.log"' EXIT
cmake --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log"; exit 1; }
files=("$prefix/bin/velmora" "$prefix/lib/vst3/Velmora.vst3/Contents/x86_64-linux/Velmora.so")
for tool in velmora-render velmora-render-engine velmora-art editor-view velmora-packs velmora-validate; do
  files+=("$build/$tool")
done

fail=0
check() { # what, then a test command
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
# libc calls that _FORTIFY_SOURCE replaces by a checked __*_chk form where it can.
fortifiable='^(memcpy|mempcpy|memmove|memset|stpcpy|strcpy|strncpy|strcat|strncat|sprintf|vsprintf|snprintf|vsnprintf|printf|vprintf|fprintf|vfprintf|read|pread|pread64|recv|recvfrom|readlink|realpath|getcwd|fgets|fread|wcscpy|wmemcpy|wmemset|poll|ppoll|fdelt)$'

for f in "${files[@]}"; do
  name=${f#"$prefix"/}
  name=${name#"$build"/}
  if [ ! -f "$f" ]; then
    check "$name is built" false
    continue
  fi
  header=$(readelf -W --file-header "$f")
  segments=$(readelf -W --program-headers "$f")
  dynamic=$(readelf -W --dynamic "$f")
  imported=$(readelf -W --dyn-syms "$f" | awk '$7 == "UND" { sub(/@.*/, "", $8); print $8 }' | sort -u)
  check "$name: position independent" grep -q "Type: *DYN" <<< "$header"
  check "$name: read-only relocations (RELRO)" grep -q "GNU_RELRO" <<< "$segments"
  check "$name: bound at load (BIND_NOW)" grep -Eq "\((FLAGS)\).*BIND_NOW|\((FLAGS_1)\).*NOW" <<< "$dynamic"
  check "$name: stack protector" grep -qx "__stack_chk_fail" <<< "$imported"
  checked=$(grep -E '^__.*_chk$' <<< "$imported" | grep -vc '^__stack_chk_fail$' || true)
  unchecked=$(grep -Ec "$fortifiable" <<< "$imported" || true)
  check "$name: checked libc calls (FORTIFY_SOURCE): $checked checked, $unchecked without" \
    test "$checked" -gt 0 -o "$unchecked" -eq 0
done

# Where devscripts is installed, hardening-check itself agrees. Control-flow protection marks
# are not asked for: Debian 12's C start files (Scrt1.o, crti.o, crtn.o) carry none, so no
# program linked there can have them, whatever it is compiled with.
if command -v hardening-check > /dev/null; then
  check "hardening-check on all ${#files[@]} files" hardening-check --nocfprotection --quiet "${files[@]}"
fi
exit $fail
