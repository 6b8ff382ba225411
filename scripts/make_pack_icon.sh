#!/usr/bin/env bash
# Draws resources/selftest/pack-icon.png, the thumbnail the pack self-test builds its test pack
# with: a yellow lamp on a green glow over the editor's dark grey, 128 x 128, with ImageMagick
# (Debian package imagemagick), as the built-in packs' thumbnails are drawn
# (tools/sound_design/design_sounds.py). Run by hand when it should change; the output is
# committed. No time stamps or other varying chunks are written, so a run on the same
# ImageMagick gives the same bytes.
set -euo pipefail
out=$(cd "$(dirname "$0")/.." && pwd)/resources/selftest/pack-icon.png
convert -size 128x128 radial-gradient:'#21be66'-'#1a1a1a' \
        -fill '#f1d154' -draw 'circle 63.5,63.5 63.5,33.5' \
        -alpha on -depth 16 -strip -define png:exclude-chunks=date,time \
        "PNG64:$out"
echo "wrote $out"
