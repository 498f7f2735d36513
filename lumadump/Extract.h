// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_EXTRACT_H
#define LUMADUMP_EXTRACT_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

class Asn1BerReader;
class Output;
class Source;

// --extract: the exact input octets of the element at path (Path.h), or with a non-empty
// pemLabel the same octets as a PEM block (64 columns). A path steps into the elements
// encapsulated in an OCTET STRING or BIT STRING (as the listing shows them, unless
// encapsulated is false) as into the children of a constructed element. Returns the number
// of problems (1 when the element is missing or not whole), with *message saying which.
qint64 extract(Asn1BerReader &reader, Source &source, const std::vector<qint64> &path,
               bool encapsulated, const QByteArray &pemLabel, Output &out, QString *message);

#endif // LUMADUMP_EXTRACT_H
