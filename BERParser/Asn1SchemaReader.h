// SPDX-License-Identifier: MIT
#ifndef ASN1SCHEMAREADER_H
#define ASN1SCHEMAREADER_H

#include "Asn1Schema.h"
#include "lumacodec_export.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class Asn1SchemaReaderPrivate;
class QIODevice;

// Decodes BER (ITU-T X.690 clause 8) with a schema: every top-level element of the input is
// decoded as one type of an Asn1Schema, and each value comes out named (the component
// identifier and the path from the top) and typed (the built-in kind and the type reference
// it was written as). It reads through an Asn1BerReader, so that memory stays constant
// whatever the size of the input; the levels of nesting are kept on explicit stacks, and
// nothing is allocated per element once they have grown to the input's depth.
//
//     Asn1SchemaReader reader(&file, schema, schema.typeIndex(QStringLiteral("Certificate")));
//     while (reader.readNext() != Asn1SchemaReader::EndOfInput) {
//         switch (reader.token()) {
//         case Asn1SchemaReader::StartValue: ...  // name(), path(), kind(), alternative()
//         case Asn1SchemaReader::Value: ...       // a primitive value: readContents()
//         case Asn1SchemaReader::EndValue: ...
//         case Asn1SchemaReader::Mismatch: ...    // mismatchString(); decoding goes on
//         case Asn1SchemaReader::Error: ...       // errorString() of the BER reader
//         }
//     }
//
// Tokens:
// - StartValue: a value with parts begins: a SEQUENCE, SET, SEQUENCE OF, SET OF or CHOICE, an
//   element an EXPLICIT tag puts around a value (isTagWrapper()), an OCTET STRING or BIT
//   STRING whose contents are decoded as the type of a CONTAINING constraint (isContained()),
//   or a constructed element decoded structurally (typeIndex() -1). An untagged CHOICE has
//   no element of its own: its StartValue and EndValue have hasElement() false and stand
//   around the element of the chosen alternative. Its parts follow, then its EndValue.
// - Value: a value without parts. Its contents are read with readContents() or
//   takeContents(); a constructed string (X.690 8.23 and the like) is one Value, its
//   segments joined (the unused-bits octets of a constructed BIT STRING's segments left
//   out: unusedBits() gives the last one's).
// - EndValue: the value of the matching StartValue ended.
// - Mismatch: the data does not fit the schema here; mismatch(), mismatchString() say how.
//   A mismatch about an element (mismatchConcernsNext()) comes right before that element's
//   own token, which is then decoded structurally (typeIndex() -1) when its tag or form does
//   not fit, and as its type when only a constraint is broken. Other mismatches (a missing
//   mandatory component, a SEQUENCE OF of the wrong size, a constraint of a string whose
//   contents are not in memory) come where they are found: before the EndValue of the
//   structure concerned, or right after the string's Value.
// - Error: the BER reader could not decode an element: errorString() is its text; or the
//   input ended inside an element's definite length ("contents cut short by the end of the
//   input", once: not for the elements around it), or the element around an indefinite
//   length ended before its end-of-contents octets ("no end-of-contents octets before the
//   end of the element around it"). A primitive element cut short is that Error alone, no
//   mismatch about its contents. An element whose header shows damage has an Error right
//   before its own token: a definite length past the end of the element around it ("runs
//   past the end of the element around it (X.690 8.1.3)", and then no Error for the end of
//   the input inside it), a tag number or a length beyond 32 bits ("... taken as its low 32
//   bits"); the element is decoded as the BER reader takes it. Decoding goes on as the
//   reader's does.
// - EndOfInput: the input has ended; readNext() keeps returning it.
//
// What the decoding follows: tags as the schema resolved them (EXPLICIT chains, IMPLICIT,
// AUTOMATIC), definite and indefinite lengths mixed at any depth, untagged CHOICE, SET
// components in any order, SEQUENCE components OPTIONAL or DEFAULT left out. An element a
// SEQUENCE, SET or CHOICE with an extension marker does not know is an unknown extension
// (isUnknownExtension(), decoded structurally; not a mismatch). An open type whose table
// constraint names an object set is decoded as the type the set assigns to the identifying
// component's value (a component of the same structure or of one around it, or one inside
// such a component down a path of up to four components, {@.a.b}, whose contents octets are
// kept while that structure is open, up to 64 octets each); without an entry, or with an
// identifier the reader cannot reach, it is decoded structurally (isUnresolvedOpenType()).
//
// Constraints: a primitive element whose contents are at most 64 KiB is taken into memory,
// and then checked before its Value: value ranges, SIZE (in octets, bits or characters as
// the type counts them), the characters of NumericString, PrintableString, IA5String and
// VisibleString, their permitted alphabet (FROM) octet by octet and that of UTF8String,
// BMPString and UniversalString by code point, and valid UTF-8. Longer contents have SIZE
// in octets, BMPString and UniversalString units checked from the length before the Value;
// theirs and a constructed string's other checks (SIZE of its segments joined, X.690 8.7.3
// and 8.23, in bits for a BIT STRING and characters for a UTF8String; the alphabet; valid
// UTF-8) are made as the contents are read, and a mismatch comes right after the Value, at
// the next readNext(), which reads what the caller left unread. A string cut short by the
// end of the input has no SIZE mismatch. The characters of the other string types
// (TeletexString, GeneralString, ...) are not checked. The contents of an OCTET STRING or
// BIT STRING with CONTAINING are decoded as the contained type when they are in memory.
// Zero octets between top-level elements (the padding of call-record files) are skipped
// in pairs: paddingBefore() says how many were before the current token (padding at the
// end of the input is skipped without a token; a single zero octet left at the end is the
// reader's Error "Unexpected EOF parsing LENGTH").
class LUMACODEC_EXPORT Asn1SchemaReader
{
public:
    // The tokens, as the class comment above describes them.
    enum Token { NoToken, StartValue, EndValue, Value, Mismatch, Error, EndOfInput };

    // How the data does not fit the schema at a Mismatch token.
    enum class MismatchKind : quint8 {
        None,
        UnexpectedTag,       // an element whose tag no expected type has
        WrongForm,           // primitive where the type is constructed, or the reverse
        MissingComponent,    // a mandatory component of a SEQUENCE or SET is absent
        DuplicateComponent,  // a SET component twice
        ExtraElement,        // a second element inside an EXPLICIT tag or CONTAINING
        UnknownAlternative,  // a CHOICE without an extension marker has no such tag
        UnknownEnumerated,   // an ENUMERATED without an extension marker has no such value
        ValueOutOfRange,     // INTEGER or ENUMERATED outside its value constraint
        SizeOutOfRange,      // a string, SEQUENCE OF or SET OF outside its SIZE constraint
        AlphabetViolation,   // a character outside the permitted alphabet or the type's set
        InvalidContents,     // contents the type cannot have (a BOOLEAN of 2 octets, ...)
    };

    // Decodes device from its current position (the device stays the caller's), or data,
    // as values of the type typeIndex of schema (Asn1Schema::typeIndex()). An invalid index
    // decodes every element structurally.
    Asn1SchemaReader(QIODevice *device, const Asn1Schema &schema, int typeIndex);
    Asn1SchemaReader(const QByteArray &data, const Asn1Schema &schema, int typeIndex);
    ~Asn1SchemaReader();

    // Offsets count from base instead of 0, for a device whose octets follow others of the
    // same input (a stretch of text after a damaged PEM block): offset() and the offsets of
    // the messages are base plus the position in the device. Call before the first
    // readNext().
    void setOffsetBase(qint64 base);

    // Moves to the next token and returns it.
    Token readNext();
    // The current token.
    Token token() const;
    // The schema decoded with.
    Asn1Schema schema() const;

    // The element of the current token. hasElement() is false for an untagged CHOICE's
    // StartValue and EndValue and for a Mismatch about no element; the element fields are
    // then those of the element that follows or ends, or of the structure concerned.
    bool hasElement() const;
    qint64 offset() const;        // of the identifier octets, counted from the start
    int headerSize() const;
    qint64 length() const;        // contents octets; -1 for an indefinite length
    quint8 tagClass() const;      // 0x00, 0x40, 0x80 or 0xC0
    quint32 tag() const;
    bool isConstructed() const;
    // Nesting of the value: 0 for a top-level value. An untagged CHOICE counts one level.
    int depth() const;
    // The top-level element the current token belongs to, counting from 0.
    qint64 recordIndex() const;
    // Zero octets skipped before the current token (padding between top-level elements).
    qint64 paddingBefore() const;

    // The schema's view of the current token. The names are the schema's own octets
    // (QByteArray::fromRawData: nothing is copied, and they are not followed by a '\0'),
    // valid as long as the schema lives.
    // The identifier of the component or CHOICE alternative; empty for a top-level value and
    // an element of a SEQUENCE OF. The element inside an EXPLICIT tag or a CONTAINING has
    // its container's name.
    QByteArray name() const;
    // The position within the SEQUENCE OF or SET OF (or among a structural element's
    // elements); -1 otherwise.
    qint64 index() const;
    // From the top: the top-level type's name, then each component identifier and each
    // SEQUENCE OF position, joined with '.': "Certificate.tbsCertificate.subject".
    QString path() const;
    // The same path, appended to out as UTF-8 (no allocation once out has grown).
    void appendPath(QByteArray *out) const;
    // The type, as an index for Asn1Schema::typeName() and the others, or -1 for an element
    // decoded structurally.
    int typeIndex() const;
    // The built-in kind of the type (meaningful when typeIndex() is not -1).
    Asn1Schema::Kind kind() const;
    // The type reference the type was written as ("IMSI"), empty for a built-in type.
    QByteArray typeReference() const;
    // The "Module.Type" of the assignment that defines the type, empty if none does.
    QByteArray definingTypeName() const;
    // The element is one of the EXPLICIT tags around a value (X.690 8.14); the value, or the
    // next tag, is its one part.
    bool isTagWrapper() const;
    // An OCTET STRING or BIT STRING whose contents follow as the contained type's value.
    bool isContained() const;
    // An element an extensible type does not know (decoded structurally), or an ENUMERATED
    // value not among its items in an extensible type.
    bool isUnknownExtension() const;
    // The value of an open type, decoded as the type its object set assigns.
    bool isOpenType() const;
    // The value of an open type whose type could not be found (decoded structurally).
    bool isUnresolvedOpenType() const;
    // At a CHOICE's StartValue: the identifier of the alternative chosen.
    QByteArray alternative() const;
    // INTEGER with named numbers, ENUMERATED: the name of the current value, empty if it has
    // none (or its contents are not at hand).
    QByteArray valueName() const;
    // The value of an INTEGER or ENUMERATED that fits 64 bits, as decoded for the constraint
    // check; *ok false when it does not or the contents are not at hand.
    qint64 integerValue(bool *ok = nullptr) const;
    // The named numbers, ENUMERATED items or named bits of the current type, in order.
    int namedItemCount() const;
    QByteArray namedItemName(int i) const;
    qint64 namedItemValue(int i) const;

    // The fields of the current token that a caller takes for every element (a listing of
    // each), in one call rather than one each; each is what its own function returns.
    struct Fields
    {
        qint64 offset;     // offset()
        qint64 length;     // length()
        qint64 index;      // index()
        const char *name;  // name(): nameSize octets, not followed by a '\0'
        int nameSize;      // name().size()
        int headerSize;    // headerSize()
        int depth;         // depth()
        int typeIndex;     // typeIndex()
        quint32 tag;       // tag()
        quint8 tagClass;   // tagClass()
        bool hasElement;   // hasElement()
        bool constructed;  // isConstructed()
        bool tagWrapper;   // isTagWrapper()
        bool contained;    // isContained()
    };
    // The fields of the current token, as above.
    Fields fields() const;

    // Contents of the current Value.
    // The size of the contents when known (a primitive element: its length); -1 for a
    // constructed string, whose size is known once read.
    qint64 contentsSize() const;
    // Reads up to maxSize octets into to; returns the number read (0 at the end, -1 if the
    // device failed).
    qint64 readContents(char *to, qint64 maxSize);
    // Up to maxSize octets (all that remain when negative).
    QByteArray readContents(qint64 maxSize = -1);
    // The rest of the contents of a primitive element when they are in memory, as
    // Asn1BerReader::takeContents(): valid until the next readNext(); null otherwise (read
    // them with readContents() then).
    const char *takeContents(qint64 *size);
    // BIT STRING: the unused bits of the last octet, once the contents have been read (or
    // taken).
    int unusedBits() const;

    // What DER (X.690 clauses 10 and 11) needs of the schema.
    // The tag the current value sorts by among the components of a SET (X.690 10.3, X.680
    // 8.6): the outermost tag of its type, the smallest tag of an untagged CHOICE's
    // alternatives, the element's own tag for one decoded structurally; the class as
    // tagClass() gives it.
    void sortTag(quint8 *tagClass, quint32 *tag) const;
    // A Value of a component with a DEFAULT value: whether it is that value (X.690 11.5
    // leaves it out in DER). Compared as BOOLEAN, INTEGER and ENUMERATED values, BIT
    // STRINGs as bits (trailing zero bits aside where the type names bits), other types by
    // contents octets; false when the DEFAULT value is not known as contents octets or the
    // contents are not in memory.
    bool isDefaultValue() const;

    // Mismatch tokens.
    MismatchKind mismatch() const;
    // The mismatch is about the element whose token comes next.
    bool mismatchConcernsNext() const;
    // What the schema expects there, and what the input has, in words:
    // "tag [1] of msisdn (ISDN-AddressString ::= OCTET STRING)", "[APPLICATION 3]".
    QString mismatchExpected() const;
    QString mismatchFound() const;
    // "offset: path: expected ..., found ..." for a message.
    QString mismatchString() const;

    // The text of the current Error token, empty otherwise.
    QString errorString() const;

private:
    Q_DISABLE_COPY(Asn1SchemaReader)
    Asn1SchemaReaderPrivate *const d;
};

#endif // ASN1SCHEMAREADER_H
