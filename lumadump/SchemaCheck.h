// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_SCHEMACHECK_H
#define LUMADUMP_SCHEMACHECK_H

#include <QByteArray>
#include <QtGlobal>

class Asn1Schema;
class Output;
class Source;

// --check --schema: what the schema tells of DER beyond the structural rules of DerCheck,
// for one stretch of an input that check() (Check.h) has read already, at the same offsets:
//
//   schema         every mismatch of the schema reader (Asn1SchemaReader): unexpected tags,
//                  missing components, SIZE, value range and permitted alphabet violations
//   X.690 10.2     strings an IMPLICIT tag hides primitive; 11.1 such a BOOLEAN true as FF;
//                  11.2.1 the unused bits of such a BIT STRING zero
//   X.690 11.2.2   a BIT STRING whose type names bits without trailing zero bits
//   X.690 10.3     the components of a SET in the canonical order of their tags (X.680
//                  8.6; an untagged CHOICE sorts by the smallest tag of its alternatives)
//   X.690 11.5     no component equal to its DEFAULT value
//   X.690 11.6     the elements of a SET OF in ascending order of their encodings, and
//                  those of a SET the schema does not know in either order, as DerCheck has
//                  it (check() leaves the order of SETs outside encapsulated elements to
//                  this pass, given setOrderBySchema)
//
// Decoding errors are check()'s to tell: a record's mismatches after one say no more, and are
// left out. The elements inside a CONTAINING value are checked by check() as encapsulated
// elements, their order included. Writes one line per finding, "NAME:OFFSET: RULE: text",
// and returns their number. Memory stays the same whatever the size of the input.
namespace SchemaCheck {

qint64 check(Source &source, qint64 base, const Asn1Schema &schema, int type,
             const QByteArray &name, Output &out);

} // namespace SchemaCheck

#endif // LUMADUMP_SCHEMACHECK_H
