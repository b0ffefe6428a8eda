#include <benchmark/benchmark.h>

#include "tests/harness/EngineHarness.h"

// The benchmark programs' main: a temporary data folder and JUCE's message
// manager around Google Benchmark.
int main (int argc, char** argv)
{
    const auto dataFolder = qtest::useTemporaryDataFolder();
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        benchmark::Initialize (&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    dataFolder.deleteRecursively();
    return 0;
}
