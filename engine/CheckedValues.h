#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include <juce_core/juce_core.h>

// Every number that comes from outside (documents, presets, sketches, the
// settings file, clip text, imported files, ring headers, the host) is read
// through one of these, so nothing that is not finite, and nothing out of its
// range, reaches the engine's arithmetic. A value that is not finite takes the
// fallback; a finite one out of range is clamped.
namespace checked
{
// The longest wait, tail or offset a clip may hold: an hour, as dropped clips are cut to.
inline constexpr double maxTimeMs = 3600.0 * 1000.0;

// Audio rates a key accepts, and the highest one it keeps: faster audio is
// resampled to it, which FLAC stores and the stretcher handles.
inline constexpr double minAudioRate = 1000.0;
inline constexpr double maxAudioRate = 768000.0;
inline constexpr double maxKeptAudioRate = 384000.0;

// Host sample rates the engine runs at; outside them it runs at the nearest.
inline constexpr double minHostRate = 1000.0;
inline constexpr double maxHostRate = 1536000.0;

inline double real (double value, double fallback, double lo, double hi) noexcept
{
    return std::isfinite (value) ? std::clamp (value, lo, hi) : fallback;
}

inline int integer (double value, int fallback, int lo, int hi) noexcept
{
    return std::isfinite (value) ? (int) std::lround (std::clamp (value, (double) lo, (double) hi)) : fallback;
}

// A time in milliseconds: not above 0 (or not finite) is 0, and at most maxTimeMs.
inline double timeMs (double value) noexcept { return value > 0.0 ? real (value, 0.0, 0.0, maxTimeMs) : 0.0; }

// An audio rate, or nothing when a key must refuse its audio.
inline std::optional<double> audioRate (double value) noexcept
{
    if (std::isfinite (value) && value >= minAudioRate && value <= maxAudioRate)
        return value;
    return std::nullopt;
}

// The host's sample rate: not above 0 (or not finite) counts as 44100.
inline double hostRate (double value) noexcept
{
    return value > 0.0 ? real (value, 44100.0, minHostRate, maxHostRate) : 44100.0;
}

// A tempo in beats per minute: not above 0 (or not finite) is the fallback.
inline double tempo (double value, double fallback) noexcept
{
    return value > 0.0 ? real (value, fallback, 1.0, 999.0) : fallback;
}

// A double that converts to a whole number of samples without leaving int64's range.
inline int64_t sampleIndex (double value) noexcept
{
    constexpr double limit = 4.0e18;
    return std::isfinite (value) ? (int64_t) std::clamp (value, -limit, limit) : 0;
}
}

// An integer as JUCE reads it (leading blanks, a sign, digits), but limited to
// the int range instead of overflowing.
int parseIntSaturated (const juce::String& text) noexcept;

// A decimal as JUCE reads it ("nan" and "inf" included), except that an
// exponent too long for JUCE's int (which would overflow) reads as 0 or
// infinity, as its sign says.
double parseRealText (const juce::String& text) noexcept;
