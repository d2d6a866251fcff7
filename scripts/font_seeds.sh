#!/usr/bin/env bash
# Writes the font fuzzer's seeds into the directory given: the TrueType fonts the
# test packages install, copied from the system at test time, not kept in the tree.
set -euo pipefail
out=$1
mkdir -p "$out"
cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf \
   /usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf "$out/"
