// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_EXTRACT_H
#define LUMADUMP_EXTRACT_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

class Asn1BerReader;
class Output;
class Source;

// --extract: the exact input octets of the element at path (Path.h), or with a non-empty
// pemLabel the same octets as a PEM block (64 columns). A path steps into the elements
// encapsulated in an OCTET STRING or BIT STRING (as the listing shows them, unless
// encapsulated is false) as into the children of a constructed element.
class Extract
{
public:
    Extract(const std::vector<qint64> &path, bool encapsulated, const QByteArray &pemLabel,
            Output &out);
    // Looks for the element in the input, or in the stretch of it after a damaged PEM
    // block that starts at base; false once the search is over: the element was written,
    // or was found not whole, or cannot come any more.
    bool search(Asn1BerReader &reader, Source &source, qint64 base = 0);
    // At the end: the number of problems (1 when the element is missing or not whole), with
    // *message saying which.
    qint64 finish(QString *message) const;

    // Octets of the input at an offset, up to a size; the number read.
    using ReadAt = std::function<qint64(qint64 offset, char *to, qint64 maxSize)>;
    // Writes the octets [begin, end) that readAt gives, as they are or, with a non-empty
    // pemLabel, as a PEM block.
    static void writeOctets(Output &out, const ReadAt &readAt, qint64 begin, qint64 end,
                            const QByteArray &pemLabel);

private:
    const std::vector<qint64> &m_path;
    bool m_encapsulated;
    const QByteArray &m_pemLabel;
    Output &m_out;
    qint64 m_topLevel = 0; // top-level elements passed in earlier stretches
    int m_result = -1; // -1 not found yet, 0 written, 1 failed
    QString m_message;
};

#endif // LUMADUMP_EXTRACT_H
