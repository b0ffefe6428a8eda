/*
 * Reads numbers from text as JUCE does while keeping results in range: integers saturate at the
 * int limits, and a decimal whose exponent has over six significant digits gets 0 or infinity
 * without reaching getDoubleValue.
 */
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

    // One past INT_MAX, so a negative overflow still yields exactly INT_MIN: "-99999999999" stops
    // at 2147483648, negated.
    constexpr juce::int64 limit = (juce::int64) std::numeric_limits<int>::max() + 1;
    juce::int64 v = 0;
    for (;; ++p)
    {
        const auto c = *p;
        if (c < '0' || c > '9')
            break;
        // Capping v at limit each step keeps v * 10 far inside int64.
        v = std::min (v * 10 + (c - '0'), limit);
    }

    if (negative)
        return (int) -v;
    return (int) std::min (v, limit - 1);
}

double parseRealText (const juce::String& text) noexcept
{
    // Only the number JUCE would read is looked at: blanks, a sign, digits
    // with at most one point, then an exponent.
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p == '-' || *p == '+')
        ++p;
    bool digits = false, point = false;
    for (;; ++p)
    {
        if (*p >= '0' && *p <= '9')
            digits = true;
        else if (*p == '.' && ! point)
            point = true;
        else
            break;
    }
    if (digits && (*p == 'e' || *p == 'E'))
    {
        auto e = p + 1;
        const bool negative = *e == '-';
        if (*e == '-' || *e == '+')
            ++e;
        // Leading zeros are skipped so "1e0000005" counts one exponent digit, not seven.
        while (*e == '0')
            ++e;
        int exponentDigits = 0;
        for (; *e >= '0' && *e <= '9'; ++e)
            ++exponentDigits;
        if (exponentDigits > 6)
            return negative ? 0.0 : std::numeric_limits<double>::infinity();
    }
    return text.getDoubleValue();
}
