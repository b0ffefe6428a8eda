#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include <juce_core/juce_core.h>

#include "engine/CheckedValues.h"

// Every document that comes from outside (host state, sketches and presets,
// settings, clip text, Live clips) is read through these. JUCE's XML reader
// reads past the end of broken UTF-8 and loops forever on a processing
// instruction inside an element, so such text is refused before it gets there.

// True when the bytes are well-formed UTF-8 with no NUL byte.
bool isWellFormedUtf8 (const char* data, size_t size) noexcept;

// The parsed document, or null when the text is not well-formed UTF-8, holds
// a processing instruction after its declaration or a document type, or does
// not parse.
std::unique_ptr<juce::XmlElement> parseXmlSafely (const char* data, size_t size);
std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text);
std::unique_ptr<juce::XmlElement> parseXmlFileSafely (const juce::File& file);
// The file's bytes; false when it cannot be read (or not held in memory).
bool readWholeFile (const juce::File& file, juce::MemoryBlock& bytes);
// A file's bytes as a document, a leading byte-order mark passed over.
std::unique_ptr<juce::XmlElement> parseXmlFileBytesSafely (const juce::MemoryBlock& bytes);

// The XML inside JUCE's binary container (a host's state), or null.
std::unique_ptr<juce::XmlElement> parseXmlFromBinarySafely (const void* data, int sizeInBytes);
// Text in that container: a magic number, the text's length, the text and a NUL.
juce::MemoryBlock textToBinaryContainer (const void* text, size_t size);
// A document in that container, as a host stores it.
void writeXmlToBinary (const juce::XmlElement& xml, juce::MemoryBlock& destData);

// The checked readers every number of an outside document goes through (see
// engine/CheckedValues.h): an absent attribute, or one whose value is not
// finite ("nan", "inf"), gives the fallback; a finite one is clamped, and so
// is the fallback. Integers
// are read as JUCE reads them, saturating instead of overflowing.
int readInt (const juce::XmlElement& e, const juce::String& name, int fallback, int lo, int hi);
// The attribute's decimal as written, unchecked (for a notice that quotes it); absent: the fallback.
double realAttribute (const juce::XmlElement& e, const juce::String& name, double fallback);
double readReal (const juce::XmlElement& e, const juce::String& name, double fallback, double lo, double hi);
// A wait, tail or length in milliseconds: 0 when absent, not finite or not above 0.
double readTime (const juce::XmlElement& e, const juce::String& name);
// An audio rate, or nothing when it is outside what a key accepts (absent: the fallback).
std::optional<double> readAudioRate (const juce::XmlElement& e, const juce::String& name, double fallback);

// Writes a decimal only when it is finite: what cannot be read back is left
// out, and the reader's default stands in for it.
void writeReal (juce::XmlElement& e, const juce::String& name, double value);
