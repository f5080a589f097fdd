#!/usr/bin/env bash
# vandrel-render against what a user would run instead, the same job in the
# ffmpeg command, side by side with hyperfine, in rounds that alternate which
# of the two goes first (the machine drifts; a ratio taken within a round
# holds better than either time):
#
#   mp4: 1920x1080 H.264 MP4 in, a fixed crop to 1720x960 resized to
#        1280x720, H.264 out (libx264, CRF 18, preset medium, yuv420p), MP4;
#        ffmpeg runs crop,scale=flags=lanczos with the same encoder settings.
#   y4m: the same frames as 8-bit 4:2:0 YUV4MPEG2 in, the same crop and
#        size, YUV4MPEG2 out to /dev/null, every core: vandrel-render with
#        its default one worker per core, ffmpeg with -filter_threads set
#        to the core count.
#
#   scripts/against-ffmpeg.sh [VANDREL_RENDER]   default build/x86_64/vandrel-render
#   FRAMES=400 ROUNDS=3 RUNS=3 CASES="mp4 y4m" scripts/against-ffmpeg.sh
#   TURNS=30 CASES=mp4 scripts/against-ffmpeg.sh
#
# With TURNS, each case instead runs both commands once a turn, the turns
# starting with each in alternation, and prints the median and range of
# vandrel / ffmpeg within a turn: a difference of a percent or two shows
# only over many turns, as x264's own time moves more than that from run
# to run.
#
# The clips are made once per call in a memory-backed folder (/dev/shm where
# there is one), so that no disk is measured, and removed at the end. Prints
# the processor, then per case and round both medians and vandrel / ffmpeg
# (time; below 1 vandrel-render is faster), and vandrel's frame rate as a
# multiple of ffmpeg's.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
render=$(realpath "${1:-build/x86_64/vandrel-render}")
frames=${FRAMES:-400}
rounds=${ROUNDS:-3}
runs=${RUNS:-3}
cases=${CASES:-mp4 y4m}
cores=$(nproc)
for tool in ffmpeg hyperfine python3; do
  command -v "$tool" >/dev/null || { echo "against-ffmpeg.sh: $tool is needed" >&2; exit 1; }
done
[ -x "$render" ] || { echo "against-ffmpeg.sh: no program $render" >&2; exit 1; }

base=/dev/shm
[ -w "$base" ] || base=${TMPDIR:-/tmp}
folder=$(mktemp -d "$base/vandrel-against-ffmpeg-XXXXXX")
trap 'rm -rf "$folder"' EXIT

# A moving test pattern with grain in luma and chroma, so that the encoder
# has real detail to code; the y4m clip is the MP4's frames decoded.
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=1920x1080:rate=25" \
  -vf "noise=alls=6:allf=t+u" -frames:v "$frames" -pix_fmt yuv420p \
  -c:v libx264 -crf 18 -preset fast "$folder/in.mp4"
ffmpeg -nostdin -v error -i "$folder/in.mp4" -f yuv4mpegpipe "$folder/in.y4m"

# Margins top 60, bottom 60, left 100, right 100: 1720x960 from 1920x1080.
key=(--key 0:60,60,100,100)
crop="crop=1720:960:100:60,scale=1280:720:flags=lanczos"
x264=(-c:v libx264 -crf 18 -preset medium -pix_fmt yuv420p)

lscpu | sed -n 's/^Model name: *//p; s/^CPU(s): */CPUs: /p'
if [ -n "${TURNS:-}" ]; then plan="$TURNS turns"; else plan="$rounds rounds of $runs runs each"; fi
echo "vandrel-render: $render; $frames frames; $plan"

for job in $cases; do
  case $job in
    mp4)
      ours="$render --quiet -y --size 1280x720 ${key[*]} $folder/in.mp4 $folder/ours.mp4"
      theirs="ffmpeg -nostdin -v error -y -i $folder/in.mp4 -vf $crop ${x264[*]} $folder/theirs.mp4"
      ;;
    y4m)
      ours="$render --quiet --size 1280x720 ${key[*]} $folder/in.y4m /dev/null"
      theirs="ffmpeg -nostdin -v error -y -i $folder/in.y4m -filter_threads $cores -vf $crop -f yuv4mpegpipe /dev/null"
      ;;
    *) echo "against-ffmpeg.sh: unknown case $job" >&2; exit 1 ;;
  esac
  if [ -n "${TURNS:-}" ]; then
    python3 - "$TURNS" "$ours" "$theirs" "$job" <<'EOF'
import shlex, statistics, subprocess, sys, time
turns, ours, theirs, job = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
ratios = []
for turn in range(turns):
    seconds = {}
    for command in ((ours, theirs) if turn % 2 == 0 else (theirs, ours)):
        start = time.perf_counter()
        subprocess.run(shlex.split(command), check=True)
        seconds[command] = time.perf_counter() - start
    ratios.append(seconds[ours] / seconds[theirs])
print(f"{job}, {turns} turns: time vandrel/ffmpeg median {statistics.median(ratios):.3f}, "
      f"range {min(ratios):.3f}-{max(ratios):.3f}, at or below 1 in {sum(r <= 1 for r in ratios)}")
EOF
    continue
  fi
  for round in $(seq "$rounds"); do
    json=$folder/$job-$round.json
    if [ $((round % 2)) -eq 1 ]; then order=("$ours" "$theirs"); else order=("$theirs" "$ours"); fi
    hyperfine --style none --warmup 1 --runs "$runs" --export-json "$json" "${order[@]}" >/dev/null
    line=$(python3 - "$json" "$ours" "$job" "$round" "$frames" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
ours = next(r for r in results if r["command"] == sys.argv[2])
theirs = next(r for r in results if r["command"] != sys.argv[2])
frames = int(sys.argv[5])
a, b = ours["median"], theirs["median"]
print(f"{sys.argv[3]} round {sys.argv[4]}: vandrel {a:.2f} s ({frames / a:.0f} fps), "
      f"ffmpeg {b:.2f} s ({frames / b:.0f} fps), time vandrel/ffmpeg {a / b:.2f}, fps {b / a:.2f}x")
EOF
)
    echo "$line"
  done
done
