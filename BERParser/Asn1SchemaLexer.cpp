// SPDX-License-Identifier: MIT
#include "Asn1SchemaLexer_p.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns ASN.1 schema text into a flat list of tokens that hold positions in the source rather than
// copies of it. asn1Tokenize stores the source in the list and runs a Scanner over it; the scanner
// passes over spaces and comments, reads one token, and repeats until the source ends and an End
// token closes the list. One cursor, m_pos, moves through advance(), which keeps offset, line and
// column in step. Faults go to the caller's error vector and scanning goes on, so one run can
// report several. The remaining functions compare or describe words and tokens.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The hyphen counts as a word character here, so scanWord has to check by itself whether a hyphen
// may stand where it is.
bool isWordChar(char c) { return isLetter(c) || isDigit(c) || c == '-'; }
// X.680 clause 12: space, tab, the line ends and the other format effectors.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Keeps a pointer to the list and a reference to the source inside it: the list must outlive the
// scanner, and its source must not change during run().
class Scanner
{
public:
    Scanner(Asn1TokenList *list, QVector<Asn1SchemaDiagnostic> *errors)
        : m_list(list), m_src(list->source), m_errors(errors)
    {
    }

    // Each branch of scanToken passes at least one octet, even for an invalid character, so this
    // loop reaches the end of the source.
    void run()
    {
        for (;;) {
            skipSpaceAndComments();
            Asn1Token token;
            token.pos = m_pos;
            if (m_pos.offset >= m_src.size()) {
                // The token still has its default kind, End, and length 0. Its position is the end
                // of the source, where "found end of file" errors point.
                m_list->tokens.append(token);
                return;
            }
            scanToken(&token);
            // The length comes from how far the cursor moved, so the scan methods have no need to
            // report it.
            token.length = m_pos.offset - token.pos.offset;
            m_list->tokens.append(token);
        }
    }

private:
    // Gives '\0' past the end, so looking one or two octets ahead needs no bounds check. The loops
    // that would run on over a '\0' compare the offset with the size as well.
    char at(int offset) const { return offset < m_src.size() ? m_src.at(offset) : '\0'; }
    char cur() const { return at(m_pos.offset); }

    void advance()
    {
        if (cur() == '\n') {
            ++m_pos.line;
            m_pos.column = 1;
        } else {
            ++m_pos.column;
        }
        ++m_pos.offset;
    }

    void error(const Asn1SchemaPos &pos, const QString &message)
    {
        m_errors->append({m_list->fileName, pos.line, pos.column, message});
    }

    void skipSpaceAndComments()
    {
        for (;;) {
            if (m_pos.offset >= m_src.size())
                return;
            const char c = cur();
            if (isSpace(c)) {
                advance();
            } else if (c == '-' && at(m_pos.offset + 1) == '-') {
                advance();
                advance();
                // Both opening hyphens are behind the cursor here, so they cannot be taken for the
                // closing pair. "-- a -- INTEGER" still yields INTEGER; a line end is left for the
                // outer loop to pass over as space.
                while (m_pos.offset < m_src.size() && cur() != '\n' && cur() != '\r') {
                    if (cur() == '-' && at(m_pos.offset + 1) == '-') {
                        advance();
                        advance();
                        break;
                    }
                    advance();
                }
            } else if (c == '/' && at(m_pos.offset + 1) == '*') {
                skipBlockComment();
            } else {
                return;
            }
        }
    }

    // X.680 clause 12: block comments nest.
    void skipBlockComment()
    {
        const Asn1SchemaPos start = m_pos;
        int depth = 0;
        while (m_pos.offset < m_src.size()) {
            if (cur() == '/' && at(m_pos.offset + 1) == '*') {
                ++depth;
                advance();
                advance();
            } else if (cur() == '*' && at(m_pos.offset + 1) == '/') {
                advance();
                advance();
                if (--depth == 0)
                    return;
            } else {
                advance();
            }
        }
        error(start, QStringLiteral("comment not terminated"));
    }

    // Reads one token at the cursor, which stands on neither a space nor a comment. The longer
    // spellings are tested before the single symbols, because ':', '.', '[' and ']' are also in
    // the symbol list and would split "::=" into three tokens.
    void scanToken(Asn1Token *token)
    {
        const char c = cur();
        if (isLetter(c)) {
            scanWord();
            token->kind = Asn1TokenKind::Word;
        } else if (c == '&' && isLetter(at(m_pos.offset + 1))) {
            advance();
            scanWord();
            token->kind = Asn1TokenKind::FieldWord;
        } else if (isDigit(c)) {
            token->kind = scanNumber();
        } else if (c == '"') {
            scanQuoted();
            token->kind = Asn1TokenKind::CString;
        } else if (c == '\'') {
            token->kind = scanBinaryOrHex();
        } else if (c == ':' && at(m_pos.offset + 1) == ':' && at(m_pos.offset + 2) == '=') {
            advance(); advance(); advance();
            token->kind = Asn1TokenKind::Assign;
        } else if (c == '.' && at(m_pos.offset + 1) == '.') {
            advance(); advance();
            token->kind = Asn1TokenKind::Range;
            // A third dot turns the range into an ellipsis. Four dots give an Ellipsis and then a
            // '.' symbol, which parseAtList relies on when it counts levels.
            if (cur() == '.') {
                advance();
                token->kind = Asn1TokenKind::Ellipsis;
            }
        } else if (c == '[' && at(m_pos.offset + 1) == '[') {
            advance(); advance();
            token->kind = Asn1TokenKind::LeftVersion;
        } else if (c == ']' && at(m_pos.offset + 1) == ']') {
            advance(); advance();
            token->kind = Asn1TokenKind::RightVersion;
        } else if (std::strchr("{}()[],;:.@|^!<>=-*/", c) != nullptr) {
            token->kind = Asn1TokenKind::Symbol;
            token->symbol = c;
            advance();
        } else {
            token->kind = Asn1TokenKind::Invalid;
            // The casts matter where char is signed: an octet such as 0xC3 would otherwise compare
            // as negative and be printed as a negative number.
            if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f)
                error(m_pos, QStringLiteral("unexpected character '%1'").arg(QLatin1Char(c)));
            else
                error(m_pos, QStringLiteral("unexpected octet 0x%1")
                                 .arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0')));
            advance();
        }
    }

    // X.680 clause 12: a hyphen is never last nor followed by another hyphen (that starts
    // a comment).
    void scanWord()
    {
        advance();
        while (isWordChar(cur())) {
            // "max-size" is one word. In "max--size" the word ends at "max", and the two hyphens
            // start a comment.
            if (cur() == '-' && (!isLetter(at(m_pos.offset + 1)) && !isDigit(at(m_pos.offset + 1))))
                break;
            advance();
        }
    }

    Asn1TokenKind scanNumber()
    {
        while (isDigit(cur()))
            advance();
        Asn1TokenKind kind = Asn1TokenKind::Number;
        // The digit after the dot is required so that "1..5" gives Number, Range, Number and not a
        // real number "1." with a stray dot.
        if (cur() == '.' && isDigit(at(m_pos.offset + 1))) {
            kind = Asn1TokenKind::Real;
            advance();
            while (isDigit(cur()))
                advance();
        }
        // The exponent needs a digit, or a hyphen and a digit, after the letter: "2e10" and "2e-3"
        // are Real, while "2em" is the Number 2 followed by the Word "em".
        if ((cur() == 'e' || cur() == 'E')
            && (isDigit(at(m_pos.offset + 1))
                || (at(m_pos.offset + 1) == '-' && isDigit(at(m_pos.offset + 2))))) {
            kind = Asn1TokenKind::Real;
            advance();
            if (cur() == '-')
                advance();
            while (isDigit(cur()))
                advance();
        }
        return kind;
    }

    void scanQuoted()
    {
        const Asn1SchemaPos start = m_pos;
        advance();
        while (m_pos.offset < m_src.size()) {
            if (cur() == '"') {
                advance();
                // A second quotation mark right after the first is an escaped one, and the string
                // goes on. For "a""b" the loop passes the pair in the middle and returns after the
                // last mark.
                if (cur() != '"')
                    return;
            }
            advance();
        }
        error(start, QStringLiteral("string not terminated"));
    }

    Asn1TokenKind scanBinaryOrHex()
    {
        const Asn1SchemaPos start = m_pos;
        advance();
        while (m_pos.offset < m_src.size() && cur() != '\'')
            advance();
        if (m_pos.offset >= m_src.size()) {
            error(start, QStringLiteral("bit or hexadecimal string not terminated"));
            return Asn1TokenKind::Invalid;
        }
        // Offset of the closing apostrophe. The digits lie between start.offset + 1 and end, so
        // '01'B starting at offset 0 has end 3 and digits at 1 and 2.
        const int end = m_pos.offset;
        advance();
        const char suffix = cur();
        if (suffix != 'B' && suffix != 'H') {
            error(start, QStringLiteral("expected 'B' or 'H' after the quoted string"));
            return Asn1TokenKind::Invalid;
        }
        advance();
        // The digits can be checked only now, since the suffix after them decides which are
        // allowed. White space between digits passes; lower-case hexadecimal digits do not.
        for (int i = start.offset + 1; i < end; ++i) {
            const char c = m_src.at(i);
            const bool ok = isSpace(c) || (suffix == 'B' ? (c == '0' || c == '1')
                                                         : (isDigit(c) || (c >= 'A' && c <= 'F')));
            if (!ok) {
                error(start, suffix == 'B' ? QStringLiteral("invalid digit in bit string")
                                           : QStringLiteral("invalid digit in hexadecimal string"));
                return Asn1TokenKind::Invalid;
            }
        }
        return suffix == 'B' ? Asn1TokenKind::BString : Asn1TokenKind::HString;
    }

    Asn1TokenList *m_list;
    const QByteArray &m_src;
    QVector<Asn1SchemaDiagnostic> *m_errors;
    Asn1SchemaPos m_pos;
};

// The parser uses this table to tell a type reference from a keyword. The spelling is exact,
// capitals included, and each entry starts with a capital letter.
const char *const reservedWords[] = {
    "ABSENT", "ABSTRACT-SYNTAX", "ALL", "ANY", "APPLICATION", "AUTOMATIC", "BEGIN", "BIT",
    "BMPString", "BOOLEAN", "BY", "CHARACTER", "CHOICE", "CLASS", "COMPONENT", "COMPONENTS",
    "CONSTRAINED", "CONTAINING", "DATE", "DATE-TIME", "DEFAULT", "DEFINED", "DEFINITIONS",
    "DURATION", "EMBEDDED", "ENCODED", "ENCODING-CONTROL", "END", "ENUMERATED", "EXCEPT",
    "EXPLICIT", "EXPORTS", "EXTENSIBILITY", "EXTERNAL", "FALSE", "FROM", "GeneralString",
    "GeneralizedTime", "GraphicString", "IA5String", "IDENTIFIER", "IMPLICIT", "IMPLIED",
    "IMPORTS", "INCLUDES", "INSTANCE", "INSTRUCTIONS", "INTEGER", "INTERSECTION",
    "ISO646String", "MACRO", "MAX", "MIN", "MINUS-INFINITY", "NOT-A-NUMBER", "NULL",
    "NumericString", "OBJECT", "ObjectDescriptor", "OCTET", "OF", "OID-IRI", "OPTIONAL",
    "PATTERN", "PDV", "PLUS-INFINITY", "PRESENT", "PRIVATE", "PrintableString", "REAL",
    "RELATIVE-OID", "RELATIVE-OID-IRI", "SEQUENCE", "SET", "SETTINGS", "SIZE", "STRING",
    "SYNTAX", "T61String", "TAGS", "TeletexString", "TIME", "TIME-OF-DAY", "TRUE",
    "TYPE-IDENTIFIER", "UNION", "UNIQUE", "UNIVERSAL", "UniversalString", "UTCTime",
    "UTF8String", "VideotexString", "VisibleString", "WITH",
};

} // namespace

bool asn1IsReservedWord(const QByteArray &word)
{
    return std::any_of(std::begin(reservedWords), std::end(reservedWords),
                       [&word](const char *w) { return word == w; });
}

// The index must lie within tokens. Lengths are compared first, so "END" does not match "ENDED"
// and memcmp stays inside the token; nothing is copied.
bool Asn1TokenList::isWord(int index, const char *word) const
{
    const Asn1Token &t = tokens.at(index);
    return t.kind == Asn1TokenKind::Word && t.length == int(std::strlen(word))
        && std::memcmp(source.constData() + t.pos.offset, word, size_t(t.length)) == 0;
}

QString asn1DescribeToken(const Asn1TokenList &list, int index)
{
    const Asn1Token &t = list.tokens.at(index);
    if (t.kind == Asn1TokenKind::End)
        return QStringLiteral("end of file");
    QByteArray text = list.text(t);
    // Counts octets: a token of 50 becomes its first 37 and "...", 40 in all, which keeps a long
    // string from filling the message.
    if (text.size() > 40)
        text = text.left(37) + "...";
    return QLatin1Char('\'') + QString::fromUtf8(text) + QLatin1Char('\'');
}

Asn1TokenList asn1Tokenize(const QString &fileName, const QByteArray &source,
                           QVector<Asn1SchemaDiagnostic> *errors)
{
    Asn1TokenList list;
    list.fileName = fileName;
    list.source = source;
    // Room for a token per four octets plus the End token. This is only an estimate, and append()
    // grows the vector when there are more.
    list.tokens.reserve(source.size() / 4 + 1);
    // The source has to be in the list before this, as the scanner reads it from there. Errors are
    // added to what the vector already holds.
    Scanner(&list, errors).run();
    return list;
}
