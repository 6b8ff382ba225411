#!/usr/bin/env bash
# The VST3 module as a host loads it: it exports exactly the entry points its version script
# names (nothing of ours, JUCE's or the C++ library's for another module to bind to), and needs
# only libraries any host process can take: no curl and its TLS stack, no ALSA, no JACK.
#   plugin_binary.sh MODULE.so EXPORTS.map
set -euo pipefail
so=$1
map=$2
fail=0

expected=$(sed -n '/global:/,/local:/p' "$map" | grep -o '[A-Za-z_][A-Za-z0-9_]*;' | tr -d ';' | sort)
exported=$(nm -D --defined-only "$so" | awk 'NF >= 3 { print $3 }' | sort)
if [ "$exported" != "$expected" ]; then
  echo "FAIL: $so exports $(echo "$exported" | grep -c .) symbols, expected: $(echo $expected)"
  diff <(echo "$expected") <(echo "$exported") | head -20 || true
  fail=1
else
  echo "exports: $(echo $exported)"
fi

# Direct dependencies: the C and C++ runtime, and the image and font libraries JUCE's graphics
# are built against.
allowed='^(libc|libm|libstdc\+\+|libgcc_s|libpthread|libdl|librt|libfreetype|libpng16|libjpeg|libz)\.so\.[0-9]+$|^ld-linux-[a-z0-9_-]+\.so\.[0-9]+$'
needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $(echo $needed)"
unexpected=$(echo "$needed" | grep -Ev "$allowed" || true)
if [ -n "$unexpected" ]; then
  echo "FAIL: libraries outside the allowed set: $(echo $unexpected)"
  fail=1
fi

# And nothing of the network or audio stacks further down.
resolved=$(ldd "$so" | awk '{ print $1 }')
echo "loads $(echo "$resolved" | grep -c .) libraries"
heavy=$(echo "$resolved" | grep -E 'curl|gnutls|nettle|krb5|ldap|ssh|rtmp|asound|jack' || true)
if [ -n "$heavy" ]; then
  echo "FAIL: loads $(echo $heavy)"
  fail=1
fi
exit $fail
