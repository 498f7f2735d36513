// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_SCHEMALISTING_H
#define LUMADUMP_SCHEMALISTING_H

#include "Output.h"
#include "Values.h"

#include <Asn1Schema.h>
#include <Asn1SchemaReader.h>

#include <QByteArray>
#include <QStringList>
#include <QtGlobal>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

// The listing with a schema (--schema without --json): the columns of the structural listing
// (ListingWriter.h) for every element, then what the schema makes of it: the component name
// (or the SEQUENCE OF position, #2), the type ("IMSI ::= OCTET STRING", or the built-in type
// alone) and the value as the type reads it (ENUMERATED and named numbers as "name(number)",
// named bits by name). An untagged CHOICE has no element of its own: its name and type stand
// on its alternative's line, around it: "notBefore Time ::= CHOICE { utcTime UTCTime }". An
// EXPLICIT tag's element reads "name EXPLICIT" and the value inside it follows one level
// deeper; an OCTET STRING or BIT STRING with CONTAINING "encapsulates:" the contained value.
// Elements the schema does not know are marked "(unknown extension)" or "(unresolved open
// type)" and listed structurally beneath. What does not fit the schema is an error line in
// place, "expected ..., found ...", before the element it concerns.
class SchemaListing
{
public:
    // full: long values in full; paths: each line shows the component path
    // (p=Certificate.tbsCertificate.subject).
    SchemaListing(Output &out, bool full, bool paths);
    Q_DISABLE_COPY(SchemaListing)

    // Lists every token of reader; returns the number of mismatches and decoding errors,
    // and appends their "offset: path: text" to *messages while it holds fewer than
    // maxMessages. tick is called every few thousand tokens; false ends the listing.
    qint64 run(Asn1SchemaReader &reader, const std::function<bool()> &tick,
               QStringList *messages, int maxMessages);

private:
    // A text copied into lines in blocks of 16 octets as it is kept, one piece of 64 octets
    // for nearly every one: no call and no test of its size. The copy writes up to 63
    // octets past the text, into room the writer reserved (Room), and what follows
    // overwrites them.
    struct Piece
    {
        static constexpr qsizetype Room = 64;
        std::vector<char> blocks; // the text, then zeros up to a multiple of 16, Room at least
        qsizetype size = 0;
        void assign(const char *text, qsizetype n)
        {
            size = n;
            blocks.resize(size_t(qMax(Room, (n + 15) / 16 * 16))); // no allocation once grown
            std::memcpy(blocks.data(), text, size_t(n));
            std::memset(blocks.data() + n, 0, blocks.size() - size_t(n));
        }
        char *copyTo(char *to) const
        {
            const char *const from = blocks.data();
            const qsizetype n = size;
            std::memcpy(to, from, Room);
            for (qsizetype i = Room; i < n; i += 16)
                std::memcpy(to + i, from + i, 16);
            return to + n;
        }
    };
    // What is shown of a type of the schema.
    struct TypeInfo
    {
        std::string text; // "IMSI ::= OCTET STRING"
        Asn1Schema::Kind kind = Asn1Schema::Kind::OpenType;
        Values::Kind value = Values::Kind::Hex; // how its contents are shown
        bool named = false; // it has named numbers, items or bits
        bool known = false; // filled in
        // The last lines of values of the type from the tag column on, in two pieces around
        // the position (#2): " prim:   [1] servedIMSI" and " IMSI ::= OCTET STRING", and
        // whole, the two joined for a value without a position. The values of a type stand
        // at a few places of the schema, each at one depth under one name and tag, so a line
        // is mostly copies of these: one for each component name (by the place of its octets
        // in the schema) and depth among a few, made again when another takes its place.
        struct Line
        {
            Piece head, tail, whole;
            const char *name = nullptr;
            qsizetype nameSize = 0;
            quint64 key = 0; // lineKey()
            int depth = -1; // -1: not made yet
        };
        static constexpr int LineSlots = 8;
        Line lines[LineSlots];
        Line &lineFor(const char *name, int depth)
        {
            const quint64 hash = (quint64(quintptr(name)) ^ quint64(depth) << 48)
                * Q_UINT64_C(0x9E3779B97F4A7C15);
            return lines[hash >> 61];
        }
    };
    // The tag, form, whether a position follows the name and whether it is an EXPLICIT tag,
    // in one number: compared as one, the fields cannot make the compiler store them apart
    // and load them together (a load that waits for the stores).
    static quint64 lineKey(quint8 tagClass, quint32 tag, bool constructed, bool indexed,
                           bool wrapper)
    {
        return quint64(tag) | quint64(tagClass) << 32 | quint64(constructed) << 40
            | quint64(indexed) << 41 | quint64(wrapper) << 42;
    }
    TypeInfo *typeInfo(const Asn1SchemaReader &reader, int index)
    {
        if (index < 0)
            return nullptr;
        if (Q_LIKELY(size_t(index) < m_types.size() && m_types[size_t(index)].known))
            return &m_types[size_t(index)];
        return &makeTypeInfo(reader, index);
    }
    TypeInfo &makeTypeInfo(const Asn1SchemaReader &reader, int index);
    void elementLine(Asn1SchemaReader &reader, Asn1SchemaReader::Token token,
                     const Asn1SchemaReader::Fields &f, int depth, TypeInfo *info);
    static qsizetype namingRoom(const QByteArray &name, const TypeInfo *info);
    static char *writeNaming(char *p, Asn1SchemaReader &reader, Asn1SchemaReader::Token token,
                             const QByteArray &name, const TypeInfo *info);
    // The value of the current Value token, its contents size octets (contentsSize()).
    void value(Asn1SchemaReader &reader, const TypeInfo *info, qint64 size);
    void errorLine(Asn1SchemaReader &reader, int depth, const QString &text);
    void pathColumn(Asn1SchemaReader &reader);
    void hex(const char *data, qsizetype size, bool cut);
    template<typename Take>
    bool pieces(Asn1SchemaReader &reader, qint64 size, qint64 limit, Take take);

    Output &m_out;
    bool m_full;
    bool m_paths;
    GrowingNumber m_offsets{8};
    // The depth of the elements at each level of the reader's values: an untagged CHOICE is
    // a level of values without an element.
    std::vector<int> m_elementDepth;
    // The untagged CHOICEs around the next element: their text, and the braces to close.
    std::string m_choices;
    int m_openChoices = 0;
    std::vector<TypeInfo> m_types; // by type index, as they are met
    QByteArray m_path; // a line's path (its capacity reserved: kept when emptied)
    std::string m_lineText; // a line's pieces as they are made
    char m_chunk[16 * 1024];
};

#endif // LUMADUMP_SCHEMALISTING_H
