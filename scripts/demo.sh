#!/usr/bin/env bash
# Builds vandrel-render and renders the built-in demo clip into ./demo/:
# a pan-and-zoom across a 1280x720 test chart, and its contact sheet.
# It installs and builds only what vandrel-render needs, in build/demo/.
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
  out.y4m      120 frames, 960x540, 4:4:4; play it with mpv or ffplay, or make
               an MP4: ffmpeg -i demo/out.y4m -pix_fmt yuv420p demo/out.mp4
END
