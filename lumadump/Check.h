// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_CHECK_H
#define LUMADUMP_CHECK_H

#include <QByteArray>
#include <QtGlobal>

class Asn1BerReader;
class Output;
class Source;

// --check: the DER findings (DerCheck.h) and decoding faults (Damage.h) of one input, one
// line each, "NAME:OFFSET: RULE: text", in input order. The elements encapsulated in an OCTET
// STRING or BIT STRING (those the listing shows, unless encapsulated is false) are checked by
// the same rules, at their offsets in the input. Returns the number of lines written, and
// in *elements whether the input had any element (one without is no DER, which the caller
// tells). A stretch of an input that goes on after a damaged PEM block starts at base. With
// setOrderBySchema, the order of SET elements outside encapsulated elements is not checked:
// SchemaCheck.h checks it as the schema has it.
qint64 check(Asn1BerReader &reader, Source &source, const QByteArray &name, bool encapsulated,
             Output &out, qint64 base, bool *elements, bool setOrderBySchema = false);

#endif // LUMADUMP_CHECK_H
