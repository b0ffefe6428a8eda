#pragma once

// Four-point cubic (Catmull-Rom) interpolation at t (0..1) between b and d,
// with a before b and e after d.
inline float catmullRom (float a, float b, float d, float e, float t) noexcept
{
    return b + 0.5f * t * (d - a + t * (2.0f * a - 5.0f * b + 4.0f * d - e + t * (3.0f * (b - d) + e - a)));
}
