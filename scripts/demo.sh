#!/usr/bin/env bash
# Builds vandrel-render and renders the built-in demo clip into ./demo/:
# a pan-and-zoom across a 1280x720 test chart, and its contact sheet.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/x86_64 -DCMAKE_BUILD_TYPE=Release
cmake --build build/x86_64 -j"$(nproc)" --target vandrel-render
build/x86_64/vandrel-render --demo demo

cat <<END

The demo is in $(pwd)/demo/
  preview.png  the crop path at a glance: source frames with the crop drawn on
               them, beside the output frames
  out.y4m      120 frames, 960x540, 4:4:4; play it with mpv or ffplay, or make
               an MP4: ffmpeg -i demo/out.y4m -pix_fmt yuv420p demo/out.mp4
END
