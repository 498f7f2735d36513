// SPDX-License-Identifier: MIT
#ifndef ASN1JERWRITER_H
#define ASN1JERWRITER_H

#include "lumacodec_export.h"

#include <QByteArray>
#include <QStringList>

class Asn1JerWriterPrivate;
class Asn1SchemaReader;
class QIODevice;

// Writes the values an Asn1SchemaReader decodes as their JSON Encoding Rules encoding
// (ITU-T X.697), one top-level value per writeValue(), in memory bounded whatever the size
// of the value (the contents of strings are streamed in chunks).
//
//     Asn1SchemaReader reader(&file, schema, type);
//     Asn1JerWriter writer(&out);
//     while (writer.writeValue(reader))
//         out.write("\n", 1);           // JSON Lines: one record per line
//
// A value that fits its type is written as X.697 says: SEQUENCE and SET as objects keyed
// by component identifier (absent OPTIONAL and DEFAULT components left out), SEQUENCE OF
// and SET OF as arrays, CHOICE as {"alternative": value}, BOOLEAN true or false, INTEGER
// as a number of any size (up to 4096 contents octets; larger ones are written as
// structural elements, below), ENUMERATED as its identifier (a value an extensible
// ENUMERATED does not list, which X.697 cannot write, as its number), NULL null, REAL as a number or
// "INF", "-INF", "NaN", "-0" (a binary REAL through a double: 53 bits of mantissa), BIT
// STRING as {"value": hex, "length": bits}, or the hex alone when its SIZE is one fixed
// value, OCTET STRING as hex (upper case), OBJECT IDENTIFIER and RELATIVE-OID as dotted
// strings, character strings and times as strings (BMPString and UniversalString turned
// into UTF-8, the 8-bit string types other than UTF8String read as ISO 8859-1), an open
// type as the value of the type its object set assigns, an OCTET STRING or BIT STRING with
// CONTAINING as the contained value. An EXPLICIT tag adds nothing.
//
// What does not fit is written where it occurs, never dropped, as members and wrappers
// whose names start with '$' (no ASN.1 identifier does):
// - A value the reader reports a mismatch for is wrapped:
//     {"$mismatch": {"offset": 12, "path": "Rec.a", "expected": "...", "found": "...",
//                    "value": V}}
//   where V is the value as far as it fits: its type's JER when only a constraint is
//   broken, else the element structurally. In an object, the wrapper is the member's value
//   when the component is known, and a member "$mismatch@OFFSET" otherwise.
// - A mismatch about no element (a missing mandatory component, a SEQUENCE OF of the
//   wrong size) is a member "$missing:IDENTIFIER" (missing components) or
//   "$mismatch@OFFSET" of the object, or an item {"$mismatch": {...}} of the array, with
//   the same members but "value".
// - An element decoded structurally (unknown extension additions, as the member
//   "$extension@OFFSET" or the alternative "$extension@OFFSET"; open types without an
//   entry in their object set): {"tag": "[APPLICATION 3]", "hex": contents} when
//   primitive, {"tag": ..., "elements": [...]} when constructed.
// - A decoding error of the BER reader: {"$error": {"offset": N, "message": text}}, as a
//   member "$error@OFFSET" in an object.
// Output is compact JSON (no spaces), in UTF-8.
class LUMACODEC_EXPORT Asn1JerWriter
{
public:
    // Writes to device (left open, the caller's), or appends to *out.
    explicit Asn1JerWriter(QIODevice *device);
    explicit Asn1JerWriter(QByteArray *out);
    ~Asn1JerWriter();

    // Reads the tokens of the next top-level value from reader and writes its JER; false
    // when the reader had no value left (nothing is written then).
    bool writeValue(Asn1SchemaReader &reader);

    // The mismatches and BER errors written into the last value, counted, and their
    // "offset: path: text" messages (the first 100).
    int mismatchCount() const;
    int errorCount() const;
    QStringList messages() const;
    // False once writing to the device failed.
    bool isOk() const;

private:
    Q_DISABLE_COPY(Asn1JerWriter)
    Asn1JerWriterPrivate *const d;
};

#endif // ASN1JERWRITER_H
