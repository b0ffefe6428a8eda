// One libFuzzer target per entry point; QUORVEL_FUZZ_ENTRY names it.

#include <cstdint>

#include "tests/fuzz/EntryPoints.h"

namespace
{
struct Process
{
    Process() : dataFolder (qtest::useTemporaryDataFolder()) {}
    ~Process() { dataFolder.deleteRecursively(); }

    juce::File dataFolder;
    juce::ScopedJuceInitialiser_GUI juce;
};
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Made once and never destroyed: at exit, JUCE's own statics may already
    // be gone, and the process ends anyway.
    static auto* process = new Process();
    static auto* context = new qfuzz::Context();
    juce::ignoreUnused (process);
    qfuzz::exercise (*context, qfuzz::Entry::QUORVEL_FUZZ_ENTRY, data, size);
    return 0;
}
