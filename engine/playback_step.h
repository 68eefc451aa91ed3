#pragma once
// One step of playback: read the next record, carry out what the read asked of
// the display, run the ping pipeline on a played record. The window's timer,
// the converter and the command-line conversion all play files through it, so a
// file gives the same profile points wherever it is played.

#include <mutex>

#include "engine/playback.h"

namespace varnok {

struct SonarState;

struct PlaybackStep {
    RecordRead read = RecordRead::NotOpen;
    bool decoded = false;  // a played record whose return the pipeline could decode
};

// Called with the state lock held; the pipeline releases `lock`, when given,
// around its waits. What follows the end of the file (outputs
// closed, the next file of a batch) is the caller's: the program calls
// ConversionEndOfPlayback, the converter closes its own outputs.
PlaybackStep RunPlaybackStep(SonarState& state, std::unique_lock<std::mutex>* lock = nullptr);

}  // namespace varnok
