#!/usr/bin/env bash
# `cmake --install` into a scratch prefix lays out what a packager and a desktop expect: the VST3
# bundle (carrying its licence texts) under lib/vst3, the app in bin, its desktop entry and icons,
# and the licence texts the About page names under share/doc/velmora.
#   install_layout.sh BUILD_DIR ICON_SIZE...
set -euo pipefail
build=$1
shift
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"
fail=0
check() { # what, then a test command
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}

bundle=$prefix/lib/vst3/Velmora.vst3
so=$bundle/Contents/x86_64-linux/Velmora.so
check "plug-in module" test -x "$so"
check "plug-in exports three symbols" test "$(nm -D --defined-only "$so" | wc -l)" -eq 3
check "app" test -x "$prefix/bin/velmora"
docs=$prefix/share/doc/velmora
for folder in "$docs" "$bundle/Contents/Resources"; do
  check "GPL-3 text in $folder" grep -q "GNU GENERAL PUBLIC LICENSE" "$folder/LICENSE"
  check "notices in $folder" grep -q "Third-party" "$folder/NOTICE"
  check "AGPL-3 text in $folder" grep -q "GNU AFFERO GENERAL PUBLIC LICENSE" "$folder/COPYING-AGPL-3"
done
check "font package copyright" test -s "$docs/COPYRIGHT-urw-base35-fonts.txt"

entry=$prefix/share/applications/velmora.desktop
check "desktop entry" test -f "$entry"
if command -v desktop-file-validate > /dev/null; then
  check "desktop entry validates" desktop-file-validate "$entry"
fi
exe=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
icon=$(sed -n 's/^Icon=//p' "$entry")
check "Exec= names the installed app" test -x "$prefix/bin/$exe"
for size in "$@"; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  check "icon ${size}x${size}" bash -c "file '$png' | grep -q 'PNG image data, $size x $size'"
done
exit $fail
