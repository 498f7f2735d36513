// SPDX-License-Identifier: MIT
#ifndef ASN1SCHEMALEXER_P_H
#define ASN1SCHEMALEXER_P_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>

// One error in a module's notation, at a 1-based line and column (columns count octets, as
// compilers count them).
struct Asn1SchemaDiagnostic
{
    QString fileName;
    int line = 0;
    int column = 0;
    QString message;
};

// A position in one source: its octet offset, line and column.
struct Asn1SchemaPos
{
    int offset = 0;
    int line = 1;
    int column = 1;
};

enum class Asn1TokenKind : std::uint8_t {
    End,
    Word,       // a reference, an identifier or a reserved word (letters, digits, hyphens)
    FieldWord,  // "&name": a field of an information object class (X.681 clause 7)
    Number,
    Real,       // "1.5", "2e10" (X.680 clause 12)
    CString,    // "text", with "" for a quotation mark
    BString,    // '0101'B
    HString,    // '0AF'H
    Assign,     // ::=
    Ellipsis,   // ...
    Range,      // ..
    LeftVersion,  // [[
    RightVersion, // ]]
    Symbol,     // one of { } ( ) [ ] , ; : . @ | ^ ! < > = - * /
    Invalid,
};

struct Asn1Token
{
    Asn1TokenKind kind = Asn1TokenKind::End;
    char symbol = 0;
    Asn1SchemaPos pos;
    int length = 0;
};

// The tokens of one source, with the source they point into. Comments of both kinds
// (X.680 clause 12: "--" to the next "--" or the end of the line, and nested "/* */")
// are passed over; what cannot start a token becomes an Invalid token and an error.
struct Asn1TokenList
{
    QString fileName;
    QByteArray source;
    QVector<Asn1Token> tokens; // always ends with an End token

    QByteArray text(const Asn1Token &token) const
    {
        return source.mid(token.pos.offset, token.length);
    }
    bool isWord(int index, const char *word) const;
    bool isSymbol(int index, char symbol) const
    {
        return tokens.at(index).kind == Asn1TokenKind::Symbol && tokens.at(index).symbol == symbol;
    }
};

Asn1TokenList asn1Tokenize(const QString &fileName, const QByteArray &source,
                           QVector<Asn1SchemaDiagnostic> *errors);

// True for the words X.680 clause 12 (and X.681, X.683) reserve.
bool asn1IsReservedWord(const QByteArray &word);
// Quotes a token for an error message: 'BEGIN', end of file.
QString asn1DescribeToken(const Asn1TokenList &list, int index);

#endif
