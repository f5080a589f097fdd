#!/usr/bin/env bash
# Builds vandrel-render and renders the built-in demo clip into ./demo/:
# a pan-and-zoom across a 1280x720 test chart, as an MP4 and as YUV4MPEG2,
# and its contact sheet. It installs and builds only what vandrel-render
# needs, in build/demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh render
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DVANDREL_TESTS=OFF
cmake --build build/demo -j"$(nproc)" --target vandrel-render
build/demo/vandrel-render --demo demo

cat <<END

The demo is in $(pwd)/demo/
  preview.png  the crop path at a glance: source frames with the crop drawn on
               them, beside the output frames
  out.mp4      120 frames, 960x540, H.264 4:2:0, BT.709; plays anywhere
  out.y4m      the same frames uncompressed (YUV4MPEG2); play it with mpv or
               ffplay
END
