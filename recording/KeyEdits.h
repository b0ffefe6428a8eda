#pragma once

#include <memory>

#include "engine/KeySequence.h"

// Merges source into destination in place: the source keeps its real-time
// position at the destination's tempo, and at equal times destination events
// come first. The destination keeps its tempo; the tail covers the longer of
// the two.
void mixSequenceInto (KeySequence& destination, const KeySequence& source);

// Every note moved by semitones (clamped to 0..127), derived fields recomputed.
void transposeSequence (KeySequence& sequence, int semitones);

// Every wait and the tail multiplied by factor, derived fields recomputed.
void scaleSequenceTimes (KeySequence& sequence, double factor);

// A copy of an audio key that sounds from another root note (clamped to 0..127).
std::shared_ptr<const KeyAudio> audioWithRoot (const KeyAudio& audio, int rootNote);
