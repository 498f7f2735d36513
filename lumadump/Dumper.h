// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_DUMPER_H
#define LUMADUMP_DUMPER_H

#include "Output.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class Asn1BerReader;

// The listing and the JSON output: elements written as the reader meets them, so that memory
// stays constant whatever the size and depth of the input. Only the contents of an OCTET
// STRING or BIT STRING that may hold encapsulated elements are read whole, up to
// MaxEncapsulatedSize octets, and decoded a second time from memory.
class Dumper
{
public:
    struct Options
    {
        bool json = false;
        bool full = false; // no abbreviation of long contents
        bool encapsulated = true;
    };

    // Contents longer than these are cut short unless Options::full: hexadecimal after
    // HexOctets octets, text after TextOctets.
    static constexpr qsizetype HexOctets = 64;
    static constexpr qsizetype TextOctets = 256;
    // Contents searched for encapsulated elements are held in memory, one buffer for each
    // level of encapsulation; both numbers bound that memory (each level is a part of the one
    // above, so it is never more than twice this size in practice).
    static constexpr qsizetype MaxEncapsulatedSize = 1 << 20;
    static constexpr int MaxEncapsulationLevels = 16;
    // The listing indents by depth up to this many levels; d= shows the depth beyond.
    static constexpr int MaxIndent = 32;

    Dumper(Output &out, const Options &options);
    ~Dumper();

    // JSON framing: one document per run. With several inputs the document is an array of
    // {"file": NAME, "elements": [...]}, with one it is the array of elements itself.
    void beginDocument(bool severalFiles);
    void beginFile(const QString &name);
    void endFile();
    void endDocument();

    // Writes every element of the input; returns the number of decoding errors. tick is
    // called every few thousand elements (for progress and to notice a closed output).
    qint64 dump(Asn1BerReader &reader, const std::function<bool()> &tick);

    // Encapsulated elements are written in one pass while the output is held back
    // (Output::hold()) and taken back if they turn out not to be elements after all; beyond
    // this much held output they are checked first and written in a second pass instead.
    static constexpr qsizetype MaxHeldOutput = 4 << 20;

private:
    // The header fields of the current element, read from the reader once.
    struct Header
    {
        qint64 offset;
        quint32 tag;
        quint32 length;
        int depth;
        int size;
        quint8 tagClass;
        bool constructed;
        bool definite;
    };
    static const qint64 Failed = -1; // walk(): a trial met an error or held too much

    qint64 walk(Asn1BerReader &reader, qint64 base, int depthBase, int level, bool trial,
                const std::function<bool()> *tick);
    // Both forced inline into walk(), their one caller: the calls saved and restored half a
    // dozen registers per element, a twentieth of the listing's instructions.
    inline void startElement(const Header &header);
    void error(const Asn1BerReader &reader, qint64 offset, int depth);
    void endCutShort(const Asn1BerReader &reader, qint64 offset, int depth);
    void errorLine(qint64 offset, int depth, const QByteArray &text);
    inline void primitive(Asn1BerReader &reader, const Header &header, int level);
    bool encapsulated(const Header &header, const char *data, qsizetype size, int kind,
                      int level);
    void octets(const char *data, qsizetype size, int kind, bool encapsulates);
    void streamValue(Asn1BerReader &reader, int kind, quint32 tag, qint64 length);
    void hexValue(const char *data, qsizetype size);
    // JSON: the comma before an element or value but the first of its level. Inline: it is
    // written for every element.
    void separator()
    {
        if (m_needComma)
            m_out.put(',');
        else if (!m_options.json)
            return;
        m_needComma = true;
    }

    Output &m_out;
    Options m_options;
    bool m_severalFiles = false;
    bool m_needComma = false; // JSON: an element was written at the current level
    GrowingNumber m_offsets; // every element's offset
    std::vector<QByteArray> m_buffers; // one per level of encapsulation
    // The readers of encapsulated contents, one per level, made once and started again over
    // each value: a reader made for each small OCTET STRING would cost more than reading it.
    std::vector<std::unique_ptr<Asn1BerReader>> m_readers;
    int m_trials = 0; // encapsulations being written on trial, one inside the other
    bool m_tooLarge = false; // a trial held more than MaxHeldOutput
};

#endif // LUMADUMP_DUMPER_H
