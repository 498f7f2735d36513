// SPDX-License-Identifier: MIT
#include "Reencode.h"

#include "Damage.h"
#include "Malformed.h"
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
    qint64 reportedAt = -1; // an element reported at its start: its Error, if any, follows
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
        // a value beyond 32 bits with its low 32 bits; so are the forms and contents that
        // X.690 clause 8 forbids. But the input was not whole, or not sound.
        const auto problem = [&](const QByteArray &text) {
            if (!problems++)
                first = QStringLiteral("%1 at offset %2")
                            .arg(QString::fromUtf8(text))
                            .arg(base + reader.offset());
        };
        if (token == Asn1BerReader::Error) {
            // From every kind of device (Contained recovery) a primitive element cut short
            // comes as its StartElement and then its Error: one problem, told once.
            if (damage.atError(reader) && reader.offset() != reportedAt)
                problem(Damage::errorText(reader));
            reportedAt = -1;
            continue;
        }
        if (token == Asn1BerReader::EndElement) {
            if (damage.atEnd(reader))
                problem(Damage::text(reader));
            Asn1BerNode *done = open.back().node;
            open.pop_back();
            if (open.empty())
                write(done);
            continue;
        }
        if (token != Asn1BerReader::StartElement)
            continue;
        const bool universal = reader.tagClass() == 0 && !reader.hasWrappedTag();
        const qint64 length = reader.hasDefiniteLength() ? qint64(reader.length())
                                                         : Malformed::IndefiniteLength;
        bool reported = false;
        if (damage.atStart(reader)) {
            problem(Damage::text(reader));
            reported = true;
        } else if (const Malformed::Violation form = universal
                       ? Malformed::ofForm(reader.tag(), reader.isConstructed(), length)
                       : Malformed::Violation()) {
            problem(Malformed::describe(form));
            reported = true;
        }
        if (reported)
            reportedAt = reader.offset();
        QByteArray value;
        if (!reader.isConstructed()) {
            // In pieces: from a sequential device the length is only a claim until the octets
            // arrive, and a header of six octets may claim 4 GiB.
            for (QByteArray piece; !(piece = reader.readContents(qint64(64) * 1024)).isEmpty();)
                value += piece;
            // Fewer octets than the length: the input ended inside the contents, and the
            // reader reports the element's failure next. Left out like any failure.
            if (value.size() < qint64(reader.length())) {
                if (!reported)
                    problem(Damage::cutShort(value.size(), reader.length()));
                reportedAt = reader.offset();
                continue;
            }
            if (!reported && universal) {
                if (const Malformed::Violation fault = Malformed::ofContents(
                        reader.tag(), value.constData(), value.size(), length))
                    problem(Malformed::describe(fault));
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
