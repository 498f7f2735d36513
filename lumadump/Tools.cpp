// SPDX-License-Identifier: MIT
#include "Tools.h"

#include "Damage.h"
#include "DerCheck.h"
#include "Output.h"
#include "Source.h"

#include <Asn1BerNode.h>
#include <Asn1BerReader.h>
#include <Asn1BerSerializer.h>

#include <QStringList>

namespace Tools {

bool parsePath(const QString &text, std::vector<qint64> *path)
{
    path->clear();
    const QStringList parts = text.split(QLatin1Char('.'));
    for (const QString &part : parts) {
        // Digits only: toLongLong() also takes a sign and spaces around the number.
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        bool ok = false;
        const qint64 index = part.toLongLong(&ok); // false for an empty part and for overflow
        if (!ok)
            return false;
        path->push_back(index);
    }
    return !path->empty();
}

namespace {

void putPem(Output &out, const QByteArray &label, Source &source, qint64 begin, qint64 end)
{
    out.putLiteral("-----BEGIN ");
    out.put(label.constData(), label.size());
    out.putLiteral("-----\n");
    // 48 octets make one line of 64 Base64 characters; read many lines at a time.
    const qint64 step = qint64(48) * 1024;
    QByteArray chunk(int(step), Qt::Uninitialized);
    for (qint64 at = begin; at < end;) {
        const qint64 got = source.readAt(at, chunk.data(), qMin(step, end - at));
        if (got <= 0)
            break;
        const QByteArray base64 = QByteArray::fromRawData(chunk.constData(), int(got)).toBase64();
        for (int line = 0; line < base64.size(); line += 64) {
            out.put(base64.constData() + line, qMin(64, base64.size() - line));
            out.put('\n');
        }
        at += got;
    }
    out.putLiteral("-----END ");
    out.put(label.constData(), label.size());
    out.putLiteral("-----\n");
}

// The octets [begin, end) of the input, as they are or as a PEM block.
void writeRange(Output &out, Source &source, qint64 begin, qint64 end, const QByteArray &pemLabel)
{
    if (!pemLabel.isEmpty()) {
        putPem(out, pemLabel, source, begin, end);
        return;
    }
    QByteArray chunk(int(64 * 1024), Qt::Uninitialized);
    for (qint64 at = begin; at < end;) {
        const qint64 got = source.readAt(at, chunk.data(), qMin<qint64>(chunk.size(), end - at));
        if (got <= 0)
            break;
        out.put(chunk.constData(), got);
        at += got;
    }
}

QString pathText(const std::vector<qint64> &path, size_t count)
{
    QString text;
    for (size_t i = 0; i < count; ++i) {
        if (i)
            text += QLatin1Char('.');
        text += QString::number(path[i]);
    }
    return text;
}

} // namespace

qint64 extract(Asn1BerReader &reader, Source &source, const std::vector<qint64> &path,
               const QByteArray &pemLabel, Output &out, QString *message)
{
    // Only the chain of elements on the path is followed: matched of them are open, and
    // index counts the elements met so far on the level below the last of them.
    const int targetDepth = int(path.size()) - 1;
    int matched = 0;
    qint64 index = 0;
    qint64 begin = -1;
    Damage damage;
    for (;;) {
        const Asn1BerReader::Token token = reader.readNext();
        if (token == Asn1BerReader::EndOfInput)
            break;
        // A failure or damage (Damage.h), in the element found or in itself, makes it no
        // whole element: nothing is written.
        const bool damaged = damage.found(reader);
        const auto failed = [&]() {
            *message = QStringLiteral("element %1 failed to decode at offset %2: %3")
                           .arg(pathText(path, path.size()))
                           .arg(reader.offset())
                           .arg(QString::fromUtf8(Damage::text(reader)));
            return 1;
        };
        if (begin >= 0 && (token == Asn1BerReader::Error || damaged))
            return failed();
        if (token == Asn1BerReader::EndElement) {
            if (begin >= 0 && reader.depth() == targetDepth) {
                writeRange(out, source, begin, reader.endOffset(), pemLabel);
                return 0;
            }
            if (reader.depth() == matched - 1)
                break; // the last element matched ended before the one looked for came
            continue;
        }
        // Inside the element found, only its end matters.
        if (begin >= 0 || reader.depth() != matched)
            continue;
        if (index != path[size_t(matched)]) {
            ++index;
            continue;
        }
        if (token == Asn1BerReader::Error || (matched == targetDepth && damaged))
            return failed();
        if (matched == targetDepth) {
            begin = reader.offset();
            if (reader.hasDefiniteLength() && !reader.isConstructed()) {
                // Its end is known now; the reader has passed the header only, so skip the
                // contents to have every octet of it read (and spooled) before copying.
                // A sequential device may end inside them: the reader's Error follows.
                if (!reader.skipContents()) {
                    if (reader.readNext() == Asn1BerReader::Error)
                        return failed();
                    break;
                }
                writeRange(out, source, begin, reader.endOffset(), pemLabel);
                return 0;
            }
            ++matched; // its EndElement is where its octets end
            continue;
        }
        if (!reader.isConstructed())
            break; // a primitive element has no children to go on with
        ++matched;
        index = 0;
    }
    *message = QStringLiteral("no element %1 in the input").arg(pathText(path, path.size()));
    return 1;
}

qint64 reencode(Asn1BerReader &reader, Output &out, QString *message)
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
        if ((token == Asn1BerReader::Error || damaged) && !problems++)
            first = QStringLiteral("%1 at offset %2")
                        .arg(QString::fromUtf8(Damage::text(reader)))
                        .arg(reader.offset());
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
            // Fewer octets than the length: a sequential device ended inside the contents,
            // and the reader reports the element's failure next. Left out like any failure.
            if (value.size() < qint64(reader.length()))
                continue;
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

qint64 check(Asn1BerReader &reader, Source &source, const QByteArray &name, Output &out)
{
    DerCheck derCheck([&source](qint64 offset, char *to, qint64 maxSize) {
        return source.readAt(offset, to, maxSize);
    });
    qint64 problems = 0;
    auto line = [&](qint64 offset, const QByteArray &rule, const QByteArray &text) {
        out.put(name.constData(), name.size());
        out.put(':');
        out.putDecimal(quint64(offset));
        out.putLiteral(": ");
        out.put(rule.constData(), rule.size());
        out.putLiteral(": ");
        out.put(text.constData(), text.size());
        out.put('\n');
        ++problems;
    };
    auto report = [&]() {
        for (const DerCheck::Finding &finding : derCheck.takeFindings())
            line(finding.offset, finding.rule, finding.text);
    };
    char chunk[64 * 1024];
    for (;;) {
        const Asn1BerReader::Token token = reader.readNext();
        if (token == Asn1BerReader::EndOfInput)
            break;
        derCheck.take(reader, chunk, sizeof chunk);
        if (token == Asn1BerReader::Error)
            line(reader.offset(), QByteArrayLiteral("error"), reader.errorString().toUtf8());
        report();
        if (out.closed())
            return problems;
    }
    derCheck.finish();
    report();
    return problems;
}

} // namespace Tools
