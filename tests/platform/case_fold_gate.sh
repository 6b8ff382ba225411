#!/usr/bin/env bash
# Letter case follows the locale in the framework's and the C library's own calls: under a Turkish
# locale, as hosts set it, "i" upper-cases to a dotted capital and "I" lower-cases to a dotless
# small letter. The product folds case only through platform/text_fold.h and its companion
# common/string_fold.h. This names every call in the product's sources that would bypass them.
set -uo pipefail
root=${1:?usage: case_fold_gate.sh SOURCE_DIR}
cd "$root" || exit 1

folders=(platform engine nodes instrument cvlink common presets processor widgets lookandfeel editor browser
         standalone selftest tools)
# Member calls of the framework's strings (our own free equalsIgnoreCase is not among them), the
# framework's character functions and the C library's case calls.
pattern='(\.|->)(indexOf|lastIndexOf|equals|compare|contains|startsWith|endsWith|replace)IgnoreCase *\('
pattern+='|(\.|->)(compareNatural|sortNatural|toLowerCase|toUpperCase|hasFileExtension) *\('
# The framework's XML lookups by tag name fold case the same way.
pattern+='|(\.|->)(hasTagName|hasTagNameIgnoringNamespace|getChildByName|getChildWithTagNameIterator|getNextElementWithTagName) *\('
pattern+='|CharacterFunctions::to(Lower|Upper)Case|\bstd::(to(lower|upper)|tow(lower|upper))\b'
pattern+='|(^|[^:_[:alnum:]])(to(lower|upper)|tow(lower|upper)|strn?casecmp|wcs(n)?casecmp) *\('

found=$(grep -rnE --include='*.cpp' --include='*.h' --include='*.mm' "$pattern" "${folders[@]}" 2>/dev/null \
          | grep -vE '^(platform/text_fold|common/string_fold)\.' \
          | grep -vE '^[^:]+:[0-9]+: *//')

if [ -n "$found" ]; then
  echo "These calls fold letter case by the user's locale; use platform/text_fold.h or common/string_fold.h:"
  echo "$found"
  exit 1
fi
echo "every case fold in the product goes through the locale-free fold"
