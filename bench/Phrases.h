#pragma once

// The material the benchmarks play, as plain values, so the programs that
// build the plug-in's state themselves play the same as those that drive
// the processor.

// The modifier zone of a fresh processor or document is 48..59; the other
// 116 keys play clips.
inline bool playableByDefault (int key) { return key < 48 || key > 59; }

struct PhraseNote
{
    int note;
    double startMs, lengthMs;
    int velocity, channel;
};

// Note i of a dense phrase: notes `spacingMs` apart, each three quarters of
// that long, pitches, velocities and channels spread by the key. A phrase of
// n notes lasts n times the spacing (its tail fills the last gap).
inline PhraseNote densePhraseNote (int key, int i, double spacingMs)
{
    return { 36 + (key * 7 + i * 5) % 60, i * spacingMs, spacingMs * 0.75, 40 + i % 80, 1 + i % 4 };
}

inline double densePhraseTailMs (double spacingMs) { return spacingMs * 0.25; }
