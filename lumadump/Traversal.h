// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_TRAVERSAL_H
#define LUMADUMP_TRAVERSAL_H

#include "Path.h"
#include "Writer.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

class Asn1BerReader;
class Output;

// The walk of the listing modes: every element of an input, in input order, handed to one
// Writer as the reader meets it, so that memory stays constant whatever the size and depth
// of the input. It reads each value's contents, finds the elements encapsulated in OCTET
// STRING and BIT STRING values, tells the faults of Damage.h and Malformed.h, and counts
// them. Only the contents of an OCTET STRING or BIT STRING that may hold encapsulated
// elements are read whole, up to MaxEncapsulatedSize octets, and decoded a second time from
// memory.
class Traversal
{
public:
    struct Options
    {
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
    // Encapsulated elements are written in one pass while the output is held back
    // (Output::hold()) and taken back if they turn out not to be elements after all; beyond
    // this much held output they are checked first and written in a second pass instead.
    static constexpr qsizetype MaxHeldOutput = 4 << 20;

    Traversal(Writer &writer, Output &out, const Options &options);
    ~Traversal();
    Q_DISABLE_COPY(Traversal)

    // Writes every element of the input; returns the number of errors. tick is called every
    // few thousand elements (for progress and to notice a closed output); false ends the
    // walk. The reader should use Asn1BerReader::Recovery::Contained, so that the same octets
    // give the same output from every kind of input. A stretch of an input that goes on
    // after a damaged PEM block starts at base, its top-level elements counted on from the
    // last stretch's (first false).
    qint64 run(Asn1BerReader &reader, const std::function<bool()> &tick, qint64 base = 0,
               bool first = true);

    // Whether data is one or more complete BER elements without a fault: what an OCTET
    // STRING or BIT STRING (after its unused-bits octet) must hold to be shown as
    // encapsulated elements. For data of more than one octet.
    static bool holdsElements(const char *data, qsizetype size);
    // Whether the contents of a primitive element of this kind and length are looked at for
    // encapsulated elements (and so read whole).
    static bool mayEncapsulate(Values::Kind kind, qint64 length)
    {
        return (kind == Values::Kind::OctetString || kind == Values::Kind::BitString)
            && length >= (kind == Values::Kind::BitString ? 3 : 2)
            && length <= MaxEncapsulatedSize;
    }

private:
    static const qint64 Failed = -1; // walk(): a trial met a fault or held too much

    // W: the writer's own class, so that its calls are bound at compile time, or Writer.
    template<typename W>
    qint64 walk(W &writer, Asn1BerReader &reader, qint64 base, int depthBase, int level,
                bool trial, const std::function<bool()> *tick);
    template<typename W>
    bool primitive(W &writer, Asn1BerReader &reader, Element &e, int level, bool trial);
    template<typename W>
    bool streamed(W &writer, Asn1BerReader &reader, const Element &e);
    template<typename W>
    bool encapsulated(W &writer, const Element &e, const char *data, qsizetype size, int level);

    Writer &m_writer;
    Output &m_out;
    Options m_options;
    bool m_paths; // the writer shows paths: they are followed (a few instructions an element)
    Path m_path;
    std::vector<QByteArray> m_buffers; // one per level of encapsulation
    // The readers of encapsulated contents, one per level, made once and started again over
    // each value: a reader made for each small OCTET STRING would cost more than reading it.
    std::vector<std::unique_ptr<Asn1BerReader>> m_readers;
    int m_trials = 0; // encapsulations being written on trial, one inside the other
    bool m_tooLarge = false; // a trial held more than MaxHeldOutput
};

#endif // LUMADUMP_TRAVERSAL_H
