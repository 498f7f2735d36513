// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_TOOLS_H
#define LUMADUMP_TOOLS_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

class Asn1BerReader;
class Output;
class Source;

// The modes of lumadump besides the listing and JSON. Each goes through one input with the
// reader and returns the number of problems met (decoding errors, findings, a missing
// element); *message gets a line for standard error when there is one to say.
namespace Tools {

// "0.2.1" as indices; false for anything else.
bool parsePath(const QString &text, std::vector<qint64> *path);

// --extract: the exact input octets of the element at path (zero-based indices from the top
// level), or with a non-empty pemLabel the same octets as a PEM block (64 columns).
qint64 extract(Asn1BerReader &reader, Source &source, const std::vector<qint64> &path,
               const QByteArray &pemLabel, Output &out, QString *message);

// --reencode: each top-level element decoded into a tree and written back through
// Asn1BerSerializer, every length definite and in the shortest form. Elements that failed
// to decode are left out (the rest of their parent is written), and each counts as a
// problem; so does the damage of Damage.h, written as decoded: an element cut short with the
// children it holds, one with a value beyond 32 bits with its low 32 bits.
qint64 reencode(Asn1BerReader &reader, Output &out, QString *message);

// --check: DER findings and decoding errors, one line each: "NAME:OFFSET: RULE: text".
qint64 check(Asn1BerReader &reader, Source &source, const QByteArray &name, Output &out);

} // namespace Tools

#endif // LUMADUMP_TOOLS_H
