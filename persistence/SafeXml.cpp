/*
 * Guards every outside document before JUCE's XML parser sees it: the bytes must be well-formed
 * UTF-8 with no NUL byte, and must hold no processing instruction or document type. Files above
 * 256 MB are refused before they are read. Raw bytes, files and the host's binary container all
 * end in parseXmlSafely, and running out of memory gives null instead of an exception. The
 * attribute readers at the end pass every number through the checked helpers.
 */
#include "persistence/SafeXml.h"

#include "engine/CheckedValues.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Files larger than this are not documents of ours.
constexpr juce::int64 maxDocumentBytes = 256ll * 1024 * 1024;

// A processing instruction after the XML declaration, or a document type
// (whose entities could carry one into the body), is refused: our documents
// never hold them, and JUCE's reader can loop forever on them.
bool holdsInstructionsOrDoctype (const char* data, size_t size) noexcept
{
    size_t i = 0;
    // Leading whitespace is skipped, so a declaration after blank lines is still recognised as the
    // declaration.
    while (i < size && (data[i] == ' ' || data[i] == '\t' || data[i] == '\r' || data[i] == '\n'))
        ++i;
    if (size - i >= 5 && std::memcmp (data + i, "<?xml", 5) == 0)
    {
        i += 5;
        // The declaration's own "<?" is passed over up to its "?>", so only later instructions
        // count.
        while (i + 1 < size && ! (data[i] == '?' && data[i + 1] == '>'))
            ++i;
        if (i + 1 >= size)
            return true;   // an unterminated declaration
        i += 2;
    }

    // Each "<?" refuses the text; "<!" is allowed only when a comment or CDATA section ("-" or
    // "[") follows.
    for (; i + 1 < size; ++i)
    {
        if (data[i] != '<')
            continue;
        if (data[i + 1] == '?')
            return true;
        if (data[i + 1] == '!' && i + 3 < size && data[i + 2] != '-' && data[i + 2] != '[')
            return true;   // <!DOCTYPE, <!ENTITY and the like
    }
    return false;
}
}

bool isWellFormedUtf8 (const char* data, size_t size) noexcept
{
    const auto* s = reinterpret_cast<const unsigned char*> (data);
    size_t i = 0;
    while (i < size)
    {
        const unsigned char c = s[i];
        if (c == 0)
            return false;
        if (c < 0x80)
        {
            ++i;
            continue;
        }

        // The lead byte gives the sequence length: 110xxxxx two bytes, 1110xxxx three, 11110xxx
        // four; a stray continuation byte or 0xF8 and above is refused.
        int extra = 0;
        uint32_t cp = 0, lowest = 0;
        if ((c & 0xe0) == 0xc0)
        {
            extra = 1;
            cp = c & 0x1f;
            lowest = 0x80;
        }
        else if ((c & 0xf0) == 0xe0)
        {
            extra = 2;
            cp = c & 0x0f;
            lowest = 0x800;
        }
        else if ((c & 0xf8) == 0xf0)
        {
            extra = 3;
            cp = c & 0x07;
            lowest = 0x10000;
        }
        else
            return false;

        // The continuation bytes must all lie inside the data: with i = size - 2 and extra = 2,
        // byte i + 2 would be past the end, so 2 <= 2 refuses it.
        if (size - i <= (size_t) extra)
            return false;
        for (int k = 1; k <= extra; ++k)
        {
            const unsigned char d = s[i + (size_t) k];
            if ((d & 0xc0) != 0x80)
                return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        // Overlong forms, values above U+10FFFF and UTF-16 surrogates are refused: C0 80 decodes
        // to 0, below the lowest two-byte value 0x80.
        if (cp < lowest || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += (size_t) extra + 1;
    }
    return true;
}

std::unique_ptr<juce::XmlElement> parseXmlSafely (const char* data, size_t size)
{
    if (data == nullptr || size == 0 || ! isWellFormedUtf8 (data, size) || holdsInstructionsOrDoctype (data, size))
        return nullptr;

    // A document too large for the memory there is, is refused like a broken one.
    try
    {
        return juce::parseXML (juce::String::fromUTF8 (data, (int) size));
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

std::unique_ptr<juce::XmlElement> parseXmlSafely (const juce::String& text)
{
    return parseXmlSafely (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

bool readWholeFile (const juce::File& file, juce::MemoryBlock& bytes)
{
    try
    {
        return file.loadFileAsData (bytes);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

std::unique_ptr<juce::XmlElement> parseXmlFileSafely (const juce::File& file)
{
    // The size is checked before anything is read, so an oversized file is never loaded into
    // memory.
    if (! file.existsAsFile() || file.getSize() > maxDocumentBytes)
        return nullptr;

    juce::MemoryBlock bytes;
    if (! readWholeFile (file, bytes))
        return nullptr;
    return parseXmlFileBytesSafely (bytes);
}

std::unique_ptr<juce::XmlElement> parseXmlFileBytesSafely (const juce::MemoryBlock& bytes)
{
    // A byte-order mark is not part of the text.
    const auto* data = static_cast<const char*> (bytes.getData());
    size_t size = bytes.getSize();
    if (size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0)
    {
        data += 3;
        size -= 3;
    }
    return parseXmlSafely (data, size);
}

namespace
{
constexpr uint32_t binaryContainerMagic = 0x21324356;
}

juce::MemoryBlock textToBinaryContainer (const void* text, size_t size)
{
    juce::MemoryOutputStream out;
    // writeInt stores little-endian, matching the little-endian reads in parseXmlFromBinarySafely.
    out.writeInt ((int) binaryContainerMagic);
    out.writeInt ((int) size);
    out.write (text, size);
    out.writeByte (0);
    return out.getMemoryBlock();
}

void writeXmlToBinary (const juce::XmlElement& xml, juce::MemoryBlock& destData)
{
    // The UTF-8 string's size is counted in bytes, which is what the length field records.
    const auto text = xml.toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    destData = textToBinaryContainer (text.data(), text.size());
}

std::unique_ptr<juce::XmlElement> parseXmlFromBinarySafely (const void* data, int sizeInBytes)
{
    // Eight bytes or fewer is a header with no text.
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != binaryContainerMagic)
        return nullptr;

    const auto length = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    // A length larger than the block is cut to what was given: length 100 in a 50-byte block
    // leaves 42 bytes.
    size_t size = std::min (length, (size_t) sizeInBytes - 8);
    const auto* text = static_cast<const char*> (data) + 8;
    // Trailing NULs, the container's terminator among them, are trimmed, because isWellFormedUtf8
    // refuses any NUL byte.
    while (size > 0 && text[size - 1] == 0)
        --size;
    return parseXmlSafely (text, size);
}

double realAttribute (const juce::XmlElement& e, const juce::String& name, double fallback)
{
    return e.hasAttribute (name) ? parseRealText (e.getStringAttribute (name)) : fallback;
}

int readInt (const juce::XmlElement& e, const juce::String& name, int fallback, int lo, int hi)
{
    // An absent attribute gives the fallback, itself clamped: fallback 0 with lo 1 gives 1.
    if (! e.hasAttribute (name))
        return std::clamp (fallback, lo, hi);
    const auto text = e.getStringAttribute (name);
    // "nan" or "inf" are not finite as real numbers and give the fallback, rather than whatever an
    // integer parse makes of them.
    if (! std::isfinite (parseRealText (text)))
        return std::clamp (fallback, lo, hi);
    // A finite value is parsed saturating and then clamped: "300" with hi 127 gives 127.
    return std::clamp (parseIntSaturated (text), lo, hi);
}

double readReal (const juce::XmlElement& e, const juce::String& name, double fallback, double lo, double hi)
{
    return checked::real (realAttribute (e, name, fallback), fallback, lo, hi);
}

double readTime (const juce::XmlElement& e, const juce::String& name)
{
    return checked::timeMs (realAttribute (e, name, 0.0));
}

std::optional<double> readAudioRate (const juce::XmlElement& e, const juce::String& name, double fallback)
{
    return checked::audioRate (realAttribute (e, name, fallback));
}

void writeReal (juce::XmlElement& e, const juce::String& name, double value)
{
    if (std::isfinite (value))
        e.setAttribute (name, value);
}
