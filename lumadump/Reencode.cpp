// SPDX-License-Identifier: MIT
#include "Reencode.h"

#include "Damage.h"
#include "Output.h"

#include <Asn1BerNode.h>
#include <Asn1BerReader.h>
#include <Asn1BerSerializer.h>

#include <vector>

qint64 reencode(Asn1BerReader &reader, Output &out, QString *message, qint64 base)
{
    struct Level
    {
        Asn1BerNode *node;
        Asn1BerNode *lastChild;
    };
    std::vector<Level> open; // the constructed elements being filled, outermost first
    qint64 problems = 0;
    QString first;
    Damage damage;
    qint64 cutAt = -1; // a primitive element reported as cut short: its Error follows
    auto write = [&out](Asn1BerNode *node) {
        QByteArray octets;
        Asn1BerSerializer(node, &octets).serializeCurrentOnly();
        out.put(octets.constData(), octets.size());
        delete node; // the whole subtree, without recursion
    };
    for (;;) {
        const Asn1BerReader::Token token = reader.readNext();
        if (token == Asn1BerReader::EndOfInput)
            break;
        // Damage (Damage.h) is written as decoded: an element cut short with what it holds,
        // a value beyond 32 bits with its low 32 bits. But the input was not whole.
        const bool damaged = damage.found(reader); // for every token, Errors included
        // From every kind of device (Contained recovery) a primitive element cut short
        // comes as its StartElement and then its Error: one problem.
        if (token == Asn1BerReader::Error && reader.offset() == cutAt)
            continue;
        if ((token == Asn1BerReader::Error || damaged) && !problems++)
            first = QStringLiteral("%1 at offset %2")
                        .arg(QString::fromUtf8(Damage::text(reader)))
                        .arg(base + reader.offset());
        if (token == Asn1BerReader::Error)
            continue;
        if (token == Asn1BerReader::EndElement) {
            Asn1BerNode *done = open.back().node;
            open.pop_back();
            if (open.empty())
                write(done);
            continue;
        }
        if (token != Asn1BerReader::StartElement)
            continue;
        QByteArray value;
        if (!reader.isConstructed()) {
            // In pieces: from a sequential device the length is only a claim until the octets
            // arrive, and a header of six octets may claim 4 GiB.
            for (QByteArray piece; !(piece = reader.readContents(qint64(64) * 1024)).isEmpty();)
                value += piece;
            // Fewer octets than the length: the input ended inside the contents, and the
            // reader reports the element's failure next. Left out like any failure.
            if (value.size() < qint64(reader.length())) {
                if (!problems++)
                    first = QStringLiteral("%1 at offset %2")
                                .arg(QString::fromUtf8(
                                    Damage::cutShort(value.size(), reader.length())))
                                .arg(base + reader.offset());
                cutAt = reader.offset();
                continue;
            }
        }
        auto *node = new Asn1BerNode;
        node->setClass(char(reader.tagClass()));
        node->setTag(reader.tag());
        if (reader.isConstructed())
            node->setCodingComplex();
        else
            node->setVal(value);
        node->setDefinedLength(true);
        if (!open.empty()) {
            Level &parent = open.back();
            if (parent.lastChild) {
                parent.lastChild->setNext(node);
                node->setPrev(parent.lastChild);
            } else {
                parent.node->setChild(node);
                node->setParent(parent.node);
            }
            parent.lastChild = node;
        }
        if (reader.isConstructed())
            open.push_back({node, nullptr});
        else if (open.empty())
            write(node);
        if (out.closed())
            break;
    }
    while (open.size() > 1) // only after a closed output: the reader closes every level
        open.pop_back();
    if (!open.empty())
        delete open.front().node;
    if (problems)
        *message = QStringLiteral("%1 decoding error(s), the output holds what was decoded; "
                                  "the first: %2")
                       .arg(problems)
                       .arg(first);
    return problems;
}
