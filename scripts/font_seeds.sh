#!/usr/bin/env bash
# Writes the font fuzzer's seeds into the directory given: fonts the test packages
# install (two TrueType, one with CFF outlines), copied from the system at test
# time, not kept in the tree.
set -euo pipefail
out=$1
mkdir -p "$out"
cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf \
   /usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf \
   /usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf "$out/"
