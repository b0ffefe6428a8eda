# The build's shape:
# - quorvel_juce_core: JUCE's modules without the GUI (core, events, data
#   structures, audio basics, audio formats), compiled once for the build.
# - quorvel_core: the engine with recording, persistence and exchange, on
#   quorvel_juce_core only. The renderer, the fuzz targets, the engine
#   benchmarks and the core tests link nothing else.
# - Quorvel: the plug-in's shared code from juce_add_plugin, holding the GUI
#   modules (compiled once, here), the host adapter, the toolkit, the keyboard
#   view and the editor, over quorvel_core. The VST3 and LV2 bundles, the
#   standalone app, the editor benchmark and the GUI tests link it.

set(QUORVEL_JUCE_CORE_MODULES juce_core juce_events juce_data_structures juce_audio_basics juce_audio_formats)
set(QUORVEL_JUCE_GUI_MODULES juce_graphics juce_gui_basics juce_gui_extra juce_audio_processors juce_audio_devices
                             juce_audio_utils)

# Compiles the given JUCE modules into target and gives its users what the
# modules' own targets would give them, except their sources: linking a
# module's target compiles the module again in every target that links it.
function(quorvel_compile_juce_modules target visibility)
    foreach(module IN LISTS ARGN)
        get_target_property(sources ${module} INTERFACE_JUCE_MODULE_SOURCES)
        target_sources(${target} PRIVATE ${sources})
        target_compile_definitions(${target} ${visibility} $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
        target_include_directories(${target} SYSTEM ${visibility}
            $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
        get_target_property(links ${module} INTERFACE_LINK_LIBRARIES)
        get_property(modules GLOBAL PROPERTY _juce_module_names)
        foreach(link IN LISTS links)
            # Other modules come with their own sources; system libraries and
            # pkg-config targets are what is left.
            string(REGEX REPLACE "^juce::" "" name "${link}")
            if(NOT name IN_LIST modules)
                target_link_libraries(${target} ${visibility} ${link})
            endif()
        endforeach()
    endforeach()
endfunction()

set(QUORVEL_LV2_URI "https://pellwick.com/plugins/quorvel")

juce_add_plugin(Quorvel
    COMPANY_NAME "Pellwick"
    PRODUCT_NAME "Quorvel"
    VERSION 0.2.1
    BUNDLE_ID com.pellwick.quorvel
    PLUGIN_MANUFACTURER_CODE Pelw
    PLUGIN_CODE Qrvl
    FORMATS VST3 LV2 Standalone
    LV2URI "${QUORVEL_LV2_URI}"
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT TRUE
    # The processor answers isMidiEffect itself; the build flag would strip the
    # VST3's audio output bus.
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Instrument Synth
    COPY_PLUGIN_AFTER_BUILD FALSE)

set(QUORVEL_CORE_SOURCES
    engine/KeySequence.cpp
    engine/KeyboardLayout.cpp
    engine/CheckedValues.cpp
    engine/Timeline.cpp
    engine/Engine.cpp
    engine/Settings.cpp
    engine/ProcessorQueries.cpp
    engine/BlockLoop.cpp
    engine/OutputPairing.cpp
    engine/Publication.cpp
    engine/RealtimeMutex.cpp
    engine/Requests.cpp
    engine/Voices.cpp
    engine/VoiceRoom.cpp
    engine/Triggering.cpp
    engine/Timing.cpp
    engine/HostTransport.cpp
    engine/Layers.cpp
    engine/Shaping.cpp
    engine/Modifiers.cpp
    engine/AudioKeys.cpp
    engine/AudioKeyPlayer.cpp
    engine/StretchProcessor.cpp
    engine/AudioLink.cpp
    engine/AudioLinkHub.cpp
    recording/Capture.cpp
    recording/StepRecord.cpp
    recording/TakeBuffers.cpp
    recording/Undo.cpp
    recording/UndoHistory.cpp
    recording/KeyEdits.cpp
    persistence/DataFolders.cpp
    persistence/SafeXml.cpp
    persistence/StateDocument.cpp
    persistence/KeyAudioCodec.cpp
    persistence/Presets.cpp
    persistence/UserSettings.cpp
    exchange/ClipImport.cpp
    exchange/ClipExport.cpp)

# The JUCE configuration every target shares: JUCE's modules and our code
# must be compiled with the same settings.
set(QUORVEL_JUCE_CONFIG
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    # Pedals, mod wheel and aftertouch from a VST3 host reach processBlock.
    JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=1
    JUCE_INCLUDE_FLAC_CODE=0
    JUCE_INCLUDE_OGGVORBIS_CODE=0
    JUCE_INCLUDE_PNGLIB_CODE=0
    JUCE_INCLUDE_JPEGLIB_CODE=0
    JUCE_INCLUDE_ZLIB_CODE=0
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=0
    JUCE_MODAL_LOOPS_PERMITTED=0)

add_library(quorvel_juce_core STATIC)
quorvel_compile_juce_modules(quorvel_juce_core PUBLIC ${QUORVEL_JUCE_CORE_MODULES})
target_compile_definitions(quorvel_juce_core PUBLIC ${QUORVEL_JUCE_CONFIG})
target_compile_features(quorvel_juce_core PUBLIC cxx_std_17)
target_link_libraries(quorvel_juce_core
    PUBLIC PkgConfig::QUORVEL_SYSTEM_LIBS
    PRIVATE juce::juce_recommended_config_flags)
# Hidden symbols, as the plug-in's own code has them: position-independent
# code with symbols others could interpose is not inlined across functions.
set_target_properties(quorvel_juce_core PROPERTIES
    POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)

add_library(quorvel_core STATIC ${QUORVEL_CORE_SOURCES})
target_include_directories(quorvel_core PUBLIC "${CMAKE_SOURCE_DIR}")
target_link_libraries(quorvel_core
    PUBLIC
        quorvel_juce_core
        PkgConfig::QUORVEL_SOUNDTOUCH
    PRIVATE
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)
set_target_properties(quorvel_core PROPERTIES
    POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
# The headers every core file includes, compiled once.
target_precompile_headers(quorvel_core PRIVATE
    <juce_core/juce_core.h> <juce_events/juce_events.h> <juce_audio_basics/juce_audio_basics.h>
    <juce_audio_formats/juce_audio_formats.h>)

set(QUORVEL_GUI_SOURCES
    plugin/PluginProcessor.cpp
    plugin/HostParameters.cpp
    exchange/PromisedFileDrop.cpp
    ui/toolkit/Theme.cpp
    ui/toolkit/FilmstripSlider.cpp
    ui/toolkit/DropdownMenu.cpp
    ui/toolkit/FigmaRenderer.cpp
    ui/toolkit/FigmaElement.cpp
    ui/keyboard/KeyLayout.cpp
    ui/keyboard/QuorvelKeyboard.cpp
    ui/keyboard/KeyboardPainting.cpp
    ui/keyboard/KeyboardInput.cpp
    ui/keyboard/Overlays.cpp
    editor/PluginEditor.cpp
    editor/EditorPolling.cpp
    editor/EditorDisplays.cpp
    editor/EditorControls.cpp
    editor/EditorGestures.cpp
    editor/EditorPresets.cpp
    editor/EditorHelp.cpp
    editor/NoticeToast.cpp)

target_sources(Quorvel PRIVATE ${QUORVEL_GUI_SOURCES})
if(APPLE)
    # The only code that needs AppKit.
    target_sources(Quorvel PRIVATE platform/mac/ExternalMidiDrop.mm)
else()
    target_sources(Quorvel PRIVATE exchange/ExternalMidiDrop.cpp)
endif()
target_include_directories(Quorvel PUBLIC "${CMAKE_SOURCE_DIR}")

quorvel_compile_juce_modules(Quorvel PUBLIC ${QUORVEL_JUCE_GUI_MODULES})

# The editor's embedded resources: layout and theme documents and art from
# resources/ui, and the fonts scripts/fonts.sh put into the build folder (they
# are not in the repository; a missing font is simply not embedded).
file(GLOB QUORVEL_UI_RESOURCES CONFIGURE_DEPENDS
    "${CMAKE_SOURCE_DIR}/resources/ui/*.json"
    "${CMAKE_SOURCE_DIR}/resources/ui/*.svg"
    "${CMAKE_SOURCE_DIR}/resources/ui/*.png"
    "${CMAKE_BINARY_DIR}/fonts/*.ttf")
juce_add_binary_data(UIBinaryData
    HEADER_NAME UIBinaryData.h
    NAMESPACE UIBinaryData
    SOURCES ${QUORVEL_UI_RESOURCES})
set_target_properties(UIBinaryData PROPERTIES POSITION_INDEPENDENT_CODE ON)
# JUCE regenerates binary data only when the list of files changes; an edited
# layout or picture must rebuild it too.
add_custom_command(OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_UIBinaryData/JuceLibraryCode/BinaryData1.cpp"
    APPEND DEPENDS ${QUORVEL_UI_RESOURCES})

target_link_libraries(Quorvel
    PUBLIC
        quorvel_core
        UIBinaryData
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

# JUCE's headers are not ours: they are included as system headers, so their
# warnings (GCC 12's false dangling-pointer reports among them) are silenced
# where they are included, while our own code keeps every warning.
get_target_property(quorvel_juce_modules_dir juce::juce_core INTERFACE_JUCE_MODULE_PATH)
target_include_directories(Quorvel SYSTEM BEFORE PUBLIC "${quorvel_juce_modules_dir}")

# JUCE's own module sources, where GCC 12 reports the same false warnings
# after inlining its ListenerList, are quietened file by file (source
# properties belong to the folder that compiles them, so each calls this).
function(quorvel_quiet_juce_sources)
    foreach(module IN ITEMS juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
                            juce_audio_basics juce_audio_devices juce_audio_formats juce_audio_processors
                            juce_audio_utils juce_dsp juce_audio_plugin_client)
        get_target_property(sources juce::${module} INTERFACE_JUCE_MODULE_SOURCES)
        if(sources)
            set_source_files_properties(${sources} PROPERTIES
                COMPILE_OPTIONS "$<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>")
        endif()
    endforeach()
endfunction()
quorvel_quiet_juce_sources()

set_target_properties(Quorvel PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Debian's JUCE does not pass the LV2 URI to the shared code, where the LV2
# wrapper is compiled; without it the URI silently becomes the product name,
# which LV2 hosts refuse.
target_compile_definitions(Quorvel PUBLIC JucePlugin_LV2URI="${QUORVEL_LV2_URI}")

# A sanitized plug-in takes the sanitizer runtime from the host that loads it.
if(QUORVEL_SANITIZERS)
    target_link_options(Quorvel_VST3 PRIVATE "-Wl,-z,undefs")
    target_link_options(Quorvel_LV2 PRIVATE "-Wl,-z,undefs")
endif()

# Gives a test, benchmark or tool program the engine alone.
function(quorvel_use_core target)
    target_link_libraries(${target} PRIVATE quorvel_core)
endfunction()

# Gives a program the plug-in's shared code (the editor included), with the
# same JUCE configuration the plug-in was built with.
function(quorvel_use_gui target)
    target_link_libraries(${target} PRIVATE Quorvel)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Quorvel,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Quorvel,COMPILE_DEFINITIONS>)
endfunction()
