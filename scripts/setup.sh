#!/usr/bin/env bash
# Installs the Debian packages the build, tests and GUI checks need; does
# nothing when they are all present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  juce-modules-source
  xvfb xauth xdotool x11-xserver-utils x11-utils imagemagick fonts-urw-base35 wordnet-base
  # Names in scripts the embedded faces lack are drawn from installed fonts, found through
  # fontconfig: Hebrew, Arabic and combining marks (DejaVu), Japanese (VL Gothic, the smallest).
  libfontconfig-dev fonts-dejavu-core fonts-vlgothic
  # Right-to-left names are put in reading order, Arabic letters joined, by FriBidi (opened at
  # run time; its few calls are declared in our code).
  libfribidi0
  openbox icewm fluxbox wmctrl
  libjack-jackd2-dev jackd2
  locales
  python3-numpy python3-scipy python3-matplotlib
  # Unicode's own conformance data, which the text tests check the names' one spelling against.
  unicode-data bzip2
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The locale tests and a validator run use the locales hosts run under: a decimal-comma one
# (German) and one whose letter case differs from English (Turkish: "i" upper-cases to a dotted
# capital).
for name in de_DE tr_TR; do
  if ! locale -a 2>/dev/null | grep -qx "${name}\.utf8"; then
    echo "Generating the ${name}.UTF-8 locale"
    SUDO=""
    [ "$(id -u)" -ne 0 ] && SUDO="sudo"
    $SUDO localedef -i "$name" -f UTF-8 "$name.UTF-8"
  fi
done
