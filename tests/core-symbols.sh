#!/usr/bin/env bash
# A program built on the engine core alone holds nothing of JUCE's GUI or of
# its plug-in framework: no symbol of juce::Component or juce::AudioProcessor.
# Usage: core-symbols.sh <program>
set -euo pipefail
program="$1"
found=$(nm -C "$program" | grep -E "juce::(Component|AudioProcessor)(::|$)|for juce::(Component|AudioProcessor)$" || true)
if [ -n "$found" ]; then
    echo "$program holds GUI or plug-in symbols:"
    echo "$found" | head -20
    exit 1
fi
echo "$program: no juce::Component or juce::AudioProcessor symbol"
