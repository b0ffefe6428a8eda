#include "engine/CheckedValues.h"

#include <algorithm>
#include <limits>

int parseIntSaturated (const juce::String& text) noexcept
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }

    constexpr juce::int64 limit = (juce::int64) std::numeric_limits<int>::max() + 1;
    juce::int64 v = 0;
    for (;; ++p)
    {
        const auto c = *p;
        if (c < '0' || c > '9')
            break;
        v = std::min (v * 10 + (c - '0'), limit);
    }

    if (negative)
        return (int) -v;
    return (int) std::min (v, limit - 1);
}
