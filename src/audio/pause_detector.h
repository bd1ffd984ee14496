// The automatic pause detector: where a recording pauses, judged against the recording's own
// background instead of a fixed level. A fixed level fails both ways on real recordings: one
// noise peak above it hides a whole pause, and a quiet voice lies below it. Here the audio is
// measured in 10 ms frames of voice-band energy (hum and rumble below 250 Hz filtered out); the
// background and the speech are read per stretch of a minute from the low and high percentiles
// of those frames, and a frame is pause when it lies below a threshold between the two, placed
// far enough above the background's own spread that noise or a music bed does not break a
// pause. The edges of a pause are pulled inwards (a hangover after speech and a little before
// it), so that soft word endings and onsets stay inside the clips. Pure functions of decoded
// audio; any thread. Runs on the PCM in memory, so a re-cut at other settings starts no child.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "audio/decoded_audio.h"
#include "audio/millis.h"
#include "audio/speech.h"

namespace marloft::audio {

// The frame of the level track, in milliseconds.
inline constexpr int kLevelFrameMs = 10;

// Voice-band and hiss-band energy of every kLevelFrameMs frame of the audio, in dBFS (a
// full-scale sine reads about -3), floored at kLevelFloorDb for digital silence.
inline constexpr float kLevelFloorDb = -120.0f;
struct LevelTrack {
    std::vector<float> db;       // one value a frame, the last frame possibly partial
    std::vector<float> hiss_db;  // the same above 3 kHz, where fricatives lie
    Millis length_ms = 0;        // the audio's length
};
LevelTrack level_track(const DecodedAudio& audio);

// What the detector found, for the reply and for the user.
struct PauseFindings {
    double background_db = kLevelFloorDb;  // the background's level (median over the stretches)
    double threshold_db = kLevelFloorDb;   // the level below which a frame is pause (median)
    double speech_db = kLevelFloorDb;      // the speech's usual level (median over the stretches)
    int pauses = 0;                        // pauses at least min_pause long
    bool varying_background = false;       // a background that moves like music, not like noise
    int forced_cuts = 0;                   // clip edges cut inside speech (cut_long_blocks)
};

struct DetectedPauses {
    SilenceReport report;  // every pause closed, in order, times in seconds
    PauseFindings findings;
    LevelTrack levels;  // kept for cut_long_blocks
};

// The pauses of `audio` at least `min_pause` seconds long. `on_progress` receives the share
// measured. Throws AudioError for a pause that is not a finite number.
DetectedPauses detect_pauses(const DecodedAudio& audio, double min_pause,
                             const std::function<void(double)>& on_progress = {});
// The same on a level track already measured.
DetectedPauses pauses_in_levels(LevelTrack levels, double min_pause);

// Blocks longer than `max_ms` cut where no pause is in reach: at the quietest 100 ms of the
// last seconds before the maximum (a breath, a gap between words), never at the maximum itself
// inside a word. The places cut are added to `forced`, in order. Blocks within max_ms, and every
// block when max_ms is not positive, stay as they are.
SpeechBlocks cut_long_blocks(const SpeechBlocks& blocks, const LevelTrack& levels, Millis max_ms,
                             std::vector<Millis>& forced);

// Why a result may not be what the user wants, in Portuguese with what to try, or nothing when
// it looks sound: no pause in a file of some length, most cuts forced, or a background too close
// to the speech for any level to tell them apart.
std::optional<std::string> unreliable_reason(const PauseFindings& findings, int cuts,
                                             double duration_seconds);

}  // namespace marloft::audio
