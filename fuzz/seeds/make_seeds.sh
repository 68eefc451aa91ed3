#!/usr/bin/env bash
# Rebuilds the binary seeds of fuzz/corpus from the head simulator's synthetic
# pings. Needs the release build (build/release). Not part of the suite.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build --preset release --target varnok-make-seeds varnok-convert
mkdir -p fuzz/corpus/qgk_read fuzz/corpus/return_packet fuzz/corpus/qgk_video fuzz/corpus/dump_read
build/release/varnok-make-seeds fuzz/corpus
rm -f fuzz/corpus/qgk_read/two_pings_8bit.qgk fuzz/corpus/return_packet/normal_8bit
mv fuzz/corpus/qgk_video/with_frame.qgk fuzz/corpus/qgk_read/two_pings_video_frame.qgk

# The varnok-dump target's .S7P and .S7B seeds: the 16-bit recording converted,
# behind the option byte that names the file (.S7P 0x04, .S7B with every
# sample 0x07); the beam packets are cut down to a few beams.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/qgk_read/two_pings_16bit.qgk "$work/seed.qgk"
build/release/varnok-convert -q --s7p --s7b "$work/seed.qgk"
{ printf '\x04'; cat "$work/seed.S7P"; } > fuzz/corpus/dump_read/s7p_two_pings
python3 fuzz/seeds/shrink_s7b.py "$work/seed.S7B" fuzz/corpus/dump_read/s7b_two_pings 0x07
