#include "engine/Engine.h"

#include "engine/CheckedValues.h"

namespace
{
// Room for a busy block (pedal fan-out sends 16 messages per pedal event) so the
// scratch buffers do not grow on the audio thread.
constexpr int scratchMidiBytes = 64 * 1024;
}

Engine::Engine()
{
    // The settings' tables are made here, never first on the audio thread
    // that reads them.
    settingDeclarations();
    hostSettings();

    polyPressure.fill (127);
    lastNoteOfChannel.fill (-1);
    stepPositionMs.fill (-1.0);
    for (auto& layer : upperLayers)
        layer.stepPositionMs.fill (-1.0);

    heldKeys.reserve ((size_t) numKeys);
    cascadeTaps.reserve (1024);
    upperReleases.reserve (1024);
    cascadeLinks.reserve ((size_t) numKeys * 3);
    armedDestKeys.reserve ((size_t) numKeys);
    captureEvents.reserve (captureReserveEvents);
    foldedTake.reserve (captureReserveEvents);
    foldScratch.reserve (captureReserveEvents);
    commitOpenNotes.reserve (takeEventLimit);
    makeSpareTakeBuffersReady();
    stepNotes.reserve (stepNoteLimit);
    stepHeld.reserve (stepNoteLimit);
    stepAuditionNotes.reserve (1024);
    stepGroups.eventIndices.reserve (scratchTimelineEvents);
    stepGroups.groupBegin.reserve (scratchTimelineEvents);
    stepGroups.groupTimes.reserve (scratchTimelineEvents);
    // Room for a folded or closed take, the largest list the audio thread orders.
    timelineScratch.reserve (std::max (scratchTimelineEvents, captureReserveEvents));
    legatoOpenNotes.reserve (scratchTimelineEvents);
    requantizeEvents.reserve (scratchTimelineEvents);

    startTimerHz (10);
    if (userSettings.keptDamagedFile())
        notices.post (
            "The settings file was damaged; it was kept as settings.damaged.xml and the defaults are in use.");

    blockOut.ensureSize (scratchMidiBytes);
    pairedOut.ensureSize (scratchMidiBytes);
    outputPlaces.reserve (scratchMidiBytes / 7);   // the smallest event takes 7 bytes
    captureTap.ensureSize (scratchMidiBytes);
    for (auto& b : upperInput)
        b.ensureSize (scratchMidiBytes / 4);
}

void Engine::startFromFactoryPreset()
{
    if (loadPreset ("Init"))
        history.clear();
}

Engine::~Engine()
{
    stopTimer();
    // The user settings save themselves as they go.
    releaseAudioLinkBus();
}

void Engine::prepareToPlay (double rate, int maximumBlockSize)
{
    // No exception may reach the host; what failed to prepare stays unused
    // (a pitch shifter that is not prepared lends no voice its shift).
    try
    {
        prepareEngine (rate, maximumBlockSize);
    }
    catch (...)
    {
    }
}

void Engine::prepareEngine (double rate, int maximumBlockSize)
{
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);

    sampleRate = checked::hostRate (rate);
    // A block size from the host is outside input too: the working buffers are sized from it.
    maximumBlockSize = std::clamp (maximumBlockSize, 1, maxHostBlockSize);

    prepareAudioKeys (sampleRate, maximumBlockSize);
    prepareAudioLink (sampleRate, maximumBlockSize);

    for (auto& v : voices)
        v.reset();
    overlapVoices.clear();
    for (auto& layer : upperLayers)
        layer.overlapVoices.clear();
    resetAudioVoices();

    keyHeld.fill (false);
    ignoreNextRelease.fill (false);
    heldKeys.clear();
    clearStepRecordState();
    stepPositionMs.fill (-1.0);
    for (auto& layer : upperLayers)
        layer.stepPositionMs.fill (-1.0);
    keySoundingCount.fill (0);
    outputNotes.clearCounts();
    clearModifierState();
    scaleKeysHeld.reset();
    clearLaunchState();
    lastActivitySample = -1;
    requests.forgetPerformanceRequests();

    cancelArming();
}

void Engine::releaseResources() { releaseAudioLinkBus(); }
