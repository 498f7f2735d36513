// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_SCHEMADER_H
#define LUMADUMP_SCHEMADER_H

#include <QString>
#include <QtGlobal>

class Asn1Schema;
class Output;
class QIODevice;

// --reencode --der: every record of device, decoded as type of schema, written in the
// Distinguished Encoding Rules (X.690 clauses 10 and 11): definite lengths in the fewest
// octets, INTEGER and ENUMERATED in the fewest octets, constructed strings joined into
// primitive ones (those an IMPLICIT tag hides as well), BOOLEAN TRUE as FF, the unused bits
// of a BIT STRING zero and, where its type names bits, no trailing zero bits (11.2.2), SET
// components in the canonical order of their tags (10.3), SET OF elements in ascending order
// of their encodings (11.6), components equal to their DEFAULT value left out (11.5).
// REAL and time values are written as they are.
//
// Each record is written as soon as it ends: memory grows with one record, not with the
// input. What the schema does not tell (an ANY, an unknown extension, an element that does
// not fit, a mismatch of Asn1SchemaReader) is written structurally by the rules of its
// universal tags: strings joined, SETs in the order of their encodings, BOOLEAN, INTEGER
// and BIT STRING as above. A mismatch and a decoding error are problems, and a record with
// a decoding error holds what was decoded. Returns the number of problems, with
// *message saying how many and the first (at its offset from base) when there are any.
namespace SchemaDer {

qint64 reencode(QIODevice *device, const Asn1Schema &schema, int type, Output &out,
                QString *message, qint64 base);

} // namespace SchemaDer

#endif // LUMADUMP_SCHEMADER_H
