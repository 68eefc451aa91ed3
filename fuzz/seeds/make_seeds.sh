#!/usr/bin/env bash
# Rebuilds the binary seeds of fuzz/corpus from the head simulator's synthetic
# pings. Needs build/release (varnok_engine). Not part of the suite.
set -euo pipefail
cd "$(dirname "$0")/../.."
g++ -std=c++20 -O1 -I. -DVARNOK_VERSION='"seed"' fuzz/seeds/make_seeds.cpp \
  tools/headsim/command.cpp tools/headsim/ping.cpp tools/headsim/head_identity.cpp \
  build/release/libvarnok_engine.a $(pkg-config --libs inih geographiclib) -lpthread -o build/make_seeds
mkdir -p fuzz/corpus/qgk_read fuzz/corpus/return_packet
build/make_seeds fuzz/corpus
rm -f fuzz/corpus/qgk_read/two_pings_8bit.qgk fuzz/corpus/return_packet/normal_8bit
mv fuzz/corpus/qgk_video/with_frame.qgk fuzz/corpus/qgk_read/two_pings_video_frame.qgk
