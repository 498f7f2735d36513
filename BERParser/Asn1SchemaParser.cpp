// SPDX-License-Identifier: MIT
#include "Asn1SchemaParser_p.h"

#include <cstring>

namespace {

// Types, values and constraints nest through recursion: deeper than this is no module a
// person wrote, and the limit keeps a hostile input from exhausting the stack.
constexpr int MaxNesting = 100;

// One row of the table of types that are complete after one or two words. Types that may go on
// with braces, SIZE or OF are handled by code in parseBuiltinOrReference.
struct BuiltinWord
{
    const char *first;
    const char *second; // the second word of a two-word name, else nullptr
    Asn1Schema::Kind kind;
};

using K = Asn1Schema::Kind;
// The order of rows does not matter, because isWord compares whole words: "DATE" does not match
// "DATE-TIME". T61String and ISO646String share the kind of TeletexString and VisibleString, so
// the spelling used in the module is not kept.
const BuiltinWord builtinWords[] = {
    {"BOOLEAN", nullptr, K::Boolean},
    {"NULL", nullptr, K::Null},
    {"REAL", nullptr, K::Real},
    {"OCTET", "STRING", K::OctetString},
    {"OBJECT", "IDENTIFIER", K::ObjectIdentifier},
    {"RELATIVE-OID", nullptr, K::RelativeOid},
    {"OID-IRI", nullptr, K::OidIri},
    {"RELATIVE-OID-IRI", nullptr, K::RelativeOidIri},
    {"EXTERNAL", nullptr, K::External},
    {"EMBEDDED", "PDV", K::EmbeddedPdv},
    {"CHARACTER", "STRING", K::CharacterString},
    {"UTF8String", nullptr, K::UTF8String},
    {"NumericString", nullptr, K::NumericString},
    {"PrintableString", nullptr, K::PrintableString},
    {"TeletexString", nullptr, K::TeletexString},
    {"T61String", nullptr, K::TeletexString},
    {"VideotexString", nullptr, K::VideotexString},
    {"IA5String", nullptr, K::IA5String},
    {"GraphicString", nullptr, K::GraphicString},
    {"VisibleString", nullptr, K::VisibleString},
    {"ISO646String", nullptr, K::VisibleString},
    {"GeneralString", nullptr, K::GeneralString},
    {"UniversalString", nullptr, K::UniversalString},
    {"BMPString", nullptr, K::BMPString},
    {"UTCTime", nullptr, K::UTCTime},
    {"GeneralizedTime", nullptr, K::GeneralizedTime},
    {"ObjectDescriptor", nullptr, K::ObjectDescriptor},
    {"DATE", nullptr, K::Date},
    {"TIME-OF-DAY", nullptr, K::TimeOfDay},
    {"DATE-TIME", nullptr, K::DateTime},
    {"DURATION", nullptr, K::Duration},
    {"TIME", nullptr, K::Time},
};

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }

} // namespace

// Reads the whole list when range.first is negative, otherwise just the tokens from range.first up
// to, but not including, range.last. The second form parses pieces that were first stored as a
// range, such as an actual parameter or the content of a set.
Asn1SchemaParser::Asn1SchemaParser(QSharedPointer<const Asn1TokenList> tokens,
                                   QVector<Asn1SchemaDiagnostic> *errors, AstRange range)
    : m_list(std::move(tokens)), m_tokens(*m_list), m_errors(errors)
{
    const int last = int(m_tokens.tokens.size()) - 1; // the End token
    if (range.first < 0) {
        m_pos = 0;
        m_end = last;
    } else {
        // Clamping keeps a bad range within the list and m_end at or after m_pos. An inverted
        // range becomes an empty one, which reads as End at once.
        m_pos = qBound(0, range.first, last);
        m_end = qBound(m_pos, range.last, last);
    }
    // Stands in for whatever is at m_end, so a window ends like a file does. It takes the position
    // of the real token there, and an error at the end of a window still points into the source.
    m_endToken.pos = m_tokens.tokens.at(m_end).pos;
}

// Reads relative to the cursor. Looking ahead past the window gives the End token, so callers test
// several tokens ahead without bounds checks. A negative offset looks back, which fail() uses to
// point at an opening brace.
const Asn1Token &Asn1SchemaParser::tok(int offset) const
{
    const int index = m_pos + offset;
    return index < m_end ? m_tokens.tokens.at(index) : m_endToken;
}

QByteArray Asn1SchemaParser::text(int offset) const { return m_tokens.text(tok(offset)); }

// Same comparison as Asn1TokenList::isWord, but through tok(), so a word beyond the window is not
// seen.
bool Asn1SchemaParser::isWord(const char *word, int offset) const
{
    const Asn1Token &t = tok(offset);
    return t.kind == Asn1TokenKind::Word && t.length == int(std::strlen(word))
        && std::memcmp(m_tokens.source.constData() + t.pos.offset, word, size_t(t.length)) == 0;
}

bool Asn1SchemaParser::isSymbol(char symbol, int offset) const
{
    const Asn1Token &t = tok(offset);
    return t.kind == Asn1TokenKind::Symbol && t.symbol == symbol;
}

bool Asn1SchemaParser::isKind(Asn1TokenKind kind, int offset) const { return tok(offset).kind == kind; }

// True for a type, class, set or module reference. Reserved words are left out, so "BOOLEAN" is
// not one, and code that accepts TYPE-IDENTIFIER has to test for it separately.
bool Asn1SchemaParser::isUpperWord(int offset) const
{
    const Asn1Token &t = tok(offset);
    return t.kind == Asn1TokenKind::Word && isUpper(m_tokens.source.at(t.pos.offset))
        && !asn1IsReservedWord(m_tokens.text(t));
}

// Needs no reserved-word test, as the reserved words all start with a capital letter.
bool Asn1SchemaParser::isLowerWord(int offset) const
{
    const Asn1Token &t = tok(offset);
    return t.kind == Asn1TokenKind::Word && isLower(m_tokens.source.at(t.pos.offset));
}

// Records the error and leaves by exception, so nothing after a call to fail() or failExpected()
// runs. Methods that recover catch Failure and must put m_depth back themselves, because the
// decrements on the way out are skipped.
void Asn1SchemaParser::fail(const QString &message, int offset)
{
    const Asn1Token &t = tok(offset);
    // The scanner has reported what an invalid token holds.
    if (t.kind != Asn1TokenKind::Invalid)
        m_errors->append({m_tokens.fileName, t.pos.line, t.pos.column, message});
    throw Failure();
}

void Asn1SchemaParser::failExpected(const QString &what)
{
    // Describes the token from the full list, not the End token of the window. In a window over an
    // actual parameter the message can thus name the real "}" that follows instead of "end of
    // file".
    fail(QStringLiteral("expected %1, found %2").arg(what, asn1DescribeToken(m_tokens, qMin(m_pos, m_end))));
}

void Asn1SchemaParser::expectWord(const char *word)
{
    if (!isWord(word))
        failExpected(QLatin1Char('\'') + QLatin1String(word) + QLatin1Char('\''));
    ++m_pos;
}

void Asn1SchemaParser::expectSymbol(char symbol)
{
    if (!isSymbol(symbol))
        failExpected(QStringLiteral("'%1'").arg(QLatin1Char(symbol)));
    ++m_pos;
}

// Gives the name and moves past it. When upper is false the name must start with a small letter,
// as identifiers of components and named numbers do.
QByteArray Asn1SchemaParser::expectName(bool upper, const QString &what)
{
    if (upper ? !isUpperWord() : !isLowerWord())
        failExpected(what);
    QByteArray name = text();
    ++m_pos;
    return name;
}

// Passes over a "{ ... }" with whatever it holds and gives its range (braces included).
AstRange Asn1SchemaParser::skipBraces()
{
    AstRange range;
    range.first = m_pos;
    expectSymbol('{');
    // The opening brace is already passed. Only Symbol tokens count, so a brace inside a string or
    // a comment does not change the depth.
    int depth = 1;
    while (depth > 0) {
        // Tested before the cursor moves, so m_pos does not run beyond the window. The negative
        // offset puts the error on the opening brace, which is more use than the end of the file.
        if (isKind(Asn1TokenKind::End))
            fail(QStringLiteral("'{' is not closed"), range.first - m_pos);
        if (isSymbol('{'))
            ++depth;
        else if (isSymbol('}'))
            --depth;
        ++m_pos;
    }
    // One past the closing brace: "{ a { b } }" starting at token 10 gives the range 10 to 16.
    range.last = m_pos;
    return range;
}

bool Asn1SchemaParser::atEnd() const { return m_pos >= m_end; }

// Gives the modules in file order, including those with errors in them. A fault is recorded and
// parsing goes on, so callers must look at the errors and not only at the result.
std::vector<AstModule> Asn1SchemaParser::parseModules()
{
    std::vector<AstModule> modules;
    if (isKind(Asn1TokenKind::End)) {
        const Asn1SchemaPos p = tok().pos;
        m_errors->append({m_tokens.fileName, p.line, p.column, QStringLiteral("no module in the file")});
        return modules;
    }
    while (!isKind(Asn1TokenKind::End)) {
        AstModule module;
        // Ranges in the module are token indexes, so the module shares the list they refer to.
        module.tokens = m_list;
        // False means that the header failed and no later BEGIN was found; nothing of that module
        // is kept.
        if (!parseModule(&module))
            break;
        modules.push_back(std::move(module));
    }
    return modules;
}

// Recovers at three levels, so that one mistake costs as little as possible: a bad header skips to
// BEGIN, a bad export or import list to its ";", and a bad assignment to the next one.
bool Asn1SchemaParser::parseModule(AstModule *module)
{
    try {
        parseModuleHeader(module);
    } catch (const Failure &) {
        // Without its header nothing of the module can be placed: go on at the next BEGIN.
        while (!isKind(Asn1TokenKind::End) && !isWord("BEGIN"))
            ++m_pos;
        if (isKind(Asn1TokenKind::End))
            return false;
        ++m_pos;
    }
    try {
        if (isWord("EXPORTS"))
            parseExports();
        if (isWord("IMPORTS"))
            parseImports(module);
    } catch (const Failure &) {
        // Stops at END as well, since a list without its ";" would otherwise swallow the end of
        // the module. END is left unread for the loop below.
        while (!isKind(Asn1TokenKind::End) && !isSymbol(';') && !isWord("END"))
            ++m_pos;
        if (isSymbol(';'))
            ++m_pos;
    }
    while (!isWord("END")) {
        if (isKind(Asn1TokenKind::End)) {
            const Asn1SchemaPos p = tok().pos;
            m_errors->append({m_tokens.fileName, p.line, p.column,
                              QStringLiteral("expected 'END' of module '%1', found end of file")
                                  .arg(QString::fromUtf8(module->name))});
            // True although END is missing: the assignments read so far are kept.
            return true;
        }
        // The start of the failed assignment tells recovery which tokens it has to get past, so
        // the loop cannot try the same one twice.
        const int start = m_pos;
        if (!parseAssignment(module))
            recoverToNextAssignment(start);
    }
    ++m_pos;
    return true;
}

// Reads from the module name up to and including BEGIN. The name is stored first, so a header that
// fails later still leaves a named module.
void Asn1SchemaParser::parseModuleHeader(AstModule *module)
{
    module->pos = tok().pos;
    module->name = expectName(true, QStringLiteral("a module name"));
    if (isSymbol('{'))
        skipBraces(); // the definitive identifier (X.680 clause 13)
    else if (isKind(Asn1TokenKind::CString))
        ++m_pos; // an IRI value
    expectWord("DEFINITIONS");
    if (isUpperWord() && isWord("INSTRUCTIONS", 1))
        m_pos += 2;
    // The tag default is optional, so the second word is tested first: "::=" here simply skips the
    // block. AUTOMATIC TAGS sets implicit tagging and, in addition, automaticTags.
    if (isWord("TAGS", 1)) {
        if (isWord("EXPLICIT"))
            module->tagDefault = AstType::TagExplicit;
        else if (isWord("IMPLICIT"))
            module->tagDefault = AstType::TagImplicit;
        else if (isWord("AUTOMATIC"))
            module->tagDefault = AstType::TagImplicit, module->automaticTags = true;
        else
            failExpected(QStringLiteral("'EXPLICIT', 'IMPLICIT' or 'AUTOMATIC'"));
        m_pos += 2;
    }
    if (isWord("EXTENSIBILITY")) {
        ++m_pos;
        expectWord("IMPLIED");
        module->extensibilityImplied = true;
    }
    if (!isKind(Asn1TokenKind::Assign))
        failExpected(QStringLiteral("'::='"));
    ++m_pos;
    expectWord("BEGIN");
}

// The exported names are passed over and not recorded. Meeting END before ";" is an error, as
// otherwise the search would run on into the next module.
void Asn1SchemaParser::parseExports()
{
    ++m_pos;
    while (!isSymbol(';')) {
        if (isKind(Asn1TokenKind::End) || isWord("END"))
            failExpected(QStringLiteral("';' after EXPORTS"));
        ++m_pos;
    }
    ++m_pos;
}

// Reads groups of "symbols FROM module" up to the ";". In "A, b FROM M1 C FROM M2;" the first
// group has two symbols and the second has one. Groups completed before an error stay in the
// module, and "IMPORTS ;" gives none.
void Asn1SchemaParser::parseImports(AstModule *module)
{
    ++m_pos;
    while (!isSymbol(';')) {
        AstImport import;
        while (!isWord("FROM")) {
            // Reserved words other than END pass, so a class such as TYPE-IDENTIFIER can be
            // imported by name. Stopping at END keeps a list without FROM from running through the
            // module.
            if (!isKind(Asn1TokenKind::Word) || isWord("END"))
                failExpected(QStringLiteral("a symbol to import"));
            import.symbolPos.append(tok().pos);
            import.symbols.append(text());
            ++m_pos;
            if (isSymbol('{') && isSymbol('}', 1))
                m_pos += 2; // a parameterized reference (X.683 clause 9)
            if (isSymbol(','))
                ++m_pos;
            else if (!isWord("FROM"))
                failExpected(QStringLiteral("',' or 'FROM'"));
        }
        ++m_pos;
        import.pos = tok().pos;
        import.module = expectName(true, QStringLiteral("a module name after FROM"));
        // The assigned identifier: an OID value, or a value reference that is not the
        // first symbol of the next list (X.680 clause 13).
        if (isSymbol('{'))
            skipBraces();
        else if (isLowerWord() && !isSymbol(',', 1) && !isWord("FROM", 1))
            ++m_pos;
        module->imports.push_back(std::move(import));
        // Without this test the next round would ask for "a symbol to import", which hides that
        // the ";" is what is missing.
        if (isKind(Asn1TokenKind::End) || isWord("END"))
            failExpected(QStringLiteral("';' after IMPORTS"));
    }
    ++m_pos;
}

// After an error: the next assignment starts on the line of the next "::=", at the first
// token of that line after the failed one.
void Asn1SchemaParser::recoverToNextAssignment(int failedAt)
{
    // Starts at the cursor, which is normally beyond the "::=" of the failed assignment, and at
    // least one token after its start. Example: in "A ::= 5" and, on the next line, "B ::=
    // INTEGER", parsing fails at token 2, the search finds the "::=" at token 4, and the cursor
    // goes to B at token 3.
    int i = qMax(m_pos, failedAt + 1);
    while (i < m_end && m_tokens.tokens.at(i).kind != Asn1TokenKind::Assign
           && !m_tokens.isWord(i, "END"))
        ++i;
    if (i >= m_end || m_tokens.tokens.at(i).kind != Asn1TokenKind::Assign) {
        // Stays on END, or on the end of the window, so that parseModule closes the module
        // normally.
        m_pos = i;
        return;
    }
    // The token before "::=" gives the line, not "::=" itself, so an assignment whose "::=" is on
    // a line of its own is still found by its name or type.
    const int line = m_tokens.tokens.at(i - 1).pos.line;
    int start = i - 1;
    while (start - 1 > failedAt && m_tokens.tokens.at(start - 1).pos.line == line)
        --start;
    // A "}" closing the parameter list, or an OID value's type may stand alone on the line.
    m_pos = qMax(start, failedAt + 1);
}

// True when the cursor is past the assignment, which includes a macro that was reported and
// skipped. False when it failed; nothing is added to the module then, and the caller has to move
// on.
bool Asn1SchemaParser::parseAssignment(AstModule *module)
{
    try {
        // TYPE-IDENTIFIER and ABSTRACT-SYNTAX are reserved, yet modules that predate X.681
        // or restate its annexes define them.
        if (!isKind(Asn1TokenKind::Word)
            || (asn1IsReservedWord(text()) && !isWord("TYPE-IDENTIFIER") && !isWord("ABSTRACT-SYNTAX")))
            failExpected(QStringLiteral("an assignment"));
        AstAssignment a;
        a.pos = tok().pos;
        a.name = text();
        // The first letter decides the form: a capital starts a type, class or set assignment, a
        // small letter a value or object assignment.
        const bool upper = isUpper(a.name.at(0));
        ++m_pos;
        if (isWord("MACRO")) {
            // X.208 macros (SNMP's OBJECT-TYPE): reported, and passed over up to their END.
            m_errors->append({m_tokens.fileName, a.pos.line, a.pos.column,
                              QStringLiteral("MACRO notation is not supported (macro '%1')")
                                  .arg(QString::fromUtf8(a.name))});
            while (!isKind(Asn1TokenKind::End) && !isWord("END"))
                ++m_pos;
            // The macro's own END is passed here. Left unread, it would be taken for the END of
            // the module and cut off the assignments after it.
            if (isWord("END"))
                ++m_pos;
            return true;
        }
        if (isSymbol('{')) {
            a.parameterized = true;
            a.params = parseParameters();
        }
        if (upper) {
            if (isKind(Asn1TokenKind::Assign)) {
                ++m_pos;
                a.kind = AstAssignment::Type;
                // A class gets an AstType too, with the form Class, so it is stored as a Type
                // assignment.
                a.type = isWord("CLASS") ? parseClass() : parseType();
            } else {
                a.kind = AstAssignment::Set;
                // In "Colors COLOR ::= { ... }" the name COLOR is followed by "::=".
                // parseBuiltinOrReference takes such a name for the start of the next assignment
                // unless this flag is set and the depth is 1.
                m_inGovernor = true;
                a.type = parseType();
                m_inGovernor = false;
                if (!isKind(Asn1TokenKind::Assign))
                    failExpected(QStringLiteral("'::='"));
                ++m_pos;
                if (!isSymbol('{'))
                    failExpected(QStringLiteral("'{' starting a set"));
                // Kept as a range of tokens, since how the content reads depends on the governor,
                // which may be declared later or in another module.
                a.set = skipBraces();
            }
        } else {
            a.kind = AstAssignment::Value;
            // As for a set: in "x Foo ::= 5" the governor Foo stands right before "::=".
            m_inGovernor = true;
            a.type = parseType();
            m_inGovernor = false;
            if (!isKind(Asn1TokenKind::Assign))
                failExpected(QStringLiteral("'::='"));
            ++m_pos;
            a.value = parseValue();
        }
        module->assignments.push_back(std::move(a));
        return true;
    } catch (const Failure &) {
        // The exception skipped the decrements and the reset of the flag. Left as they were, they
        // would make later, correct assignments fail or be misread.
        m_depth = 0;
        m_inGovernor = false;
        return false;
    }
}

// Reads the parameter list after an assignment's name. For "{INTEGER:max, T}" it gives max with
// the governor INTEGER, and T without one.
std::vector<AstParameter> Asn1SchemaParser::parseParameters()
{
    std::vector<AstParameter> params;
    expectSymbol('{');
    for (;;) {
        AstParameter p;
        const int start = m_pos;
        int colon = -1;
        int depth = 0;
        // A governor and a parameter name can start alike, so this looks ahead for a ":" before
        // the "," or "}" that ends the parameter. The cursor does not move.
        for (int i = start; i < m_end; ++i) {
            const Asn1Token &t = m_tokens.tokens.at(i);
            if (t.kind != Asn1TokenKind::Symbol)
                continue;
            if (t.symbol == '{') {
                ++depth;
                continue;
            }
            if (t.symbol == '}') {
                // At depth 0 this brace closes the whole list. Deeper ones close braces within the
                // governor, whose colons and commas must not count.
                if (depth-- == 0)
                    break;
                continue;
            }
            if (depth == 0 && t.symbol == ':')
                colon = i;
            if (depth == 0 && (t.symbol == ':' || t.symbol == ','))
                break;
        }
        if (colon >= 0) {
            p.governor = {start, colon};
            m_pos = colon + 1;
        }
        p.pos = tok().pos;
        if (!isKind(Asn1TokenKind::Word))
            failExpected(QStringLiteral("a parameter name"));
        p.name = text();
        ++m_pos;
        params.push_back(p);
        if (isSymbol('}'))
            break;
        expectSymbol(',');
    }
    ++m_pos;
    return params;
}

// CLASS { fields } [WITH SYNTAX { ... }] (X.681 clause 9).
AstTypePtr Asn1SchemaParser::parseClass()
{
    auto type = QSharedPointer<AstType>::create();
    type->form = AstType::Class;
    type->pos = tok().pos;
    ++m_pos;
    expectSymbol('{');
    for (;;) {
        AstType::Field f;
        f.pos = tok().pos;
        if (!isKind(Asn1TokenKind::FieldWord))
            failExpected(QStringLiteral("a field name ('&name')"));
        f.name = text();
        ++m_pos;
        // A field with nothing between its name and these words, such as "&Type", has no type of
        // its own, and f.type stays unset.
        if (!isSymbol(',') && !isSymbol('}') && !isWord("OPTIONAL") && !isWord("DEFAULT")
            && !isWord("UNIQUE")) {
            if (isKind(Asn1TokenKind::FieldWord)) {
                // A variable-type value field: &value &Type (X.681 clause 9).
                f.type = QSharedPointer<AstType>::create();
                f.type->form = AstType::FieldOf;
                f.type->pos = tok().pos;
                f.type->fields.append(text());
                ++m_pos;
            } else {
                f.type = parseType();
            }
        }
        // UNIQUE is accepted before OPTIONAL or DEFAULT and not after them, where the "," expected
        // below would be missing.
        if (isWord("UNIQUE")) {
            f.unique = true;
            ++m_pos;
        }
        if (isWord("OPTIONAL")) {
            f.optional = true;
            ++m_pos;
        } else if (isWord("DEFAULT")) {
            ++m_pos;
            f.hasDefault = true;
            const int start = m_pos;
            if (isSymbol('{')) {
                f.defaultRange = skipBraces();
            } else {
                // The letter after "&" tells what the default is: for "&Type" a type, for "&value"
                // a value. The parsed result is dropped; the call serves to find where the default
                // ends.
                if (f.name.size() > 1 && isUpper(f.name.at(1)))
                    parseType();
                else
                    parseValue();
                f.defaultRange = {start, m_pos};
            }
        }
        type->classFields.push_back(std::move(f));
        if (isSymbol('}'))
            break;
        expectSymbol(',');
    }
    ++m_pos;
    if (isWord("WITH") && isWord("SYNTAX", 1)) {
        m_pos += 2;
        type->hasSyntax = true;
        // The syntax is kept as a range, braces included, and is not checked here.
        type->syntax = skipBraces();
    }
    return type;
}

// Reads a type and the constraints behind it. Together with parseConstraint and parseElements it
// counts in m_depth: level 100 passes and level 101 fails.
AstTypePtr Asn1SchemaParser::parseType()
{
    if (++m_depth > MaxNesting) {
        m_depth = 0;
        fail(QStringLiteral("types nest deeper than %1 levels").arg(MaxNesting));
    }
    AstTypePtr type = parseTypeWithoutConstraints();
    // The innermost type takes the constraint, since its parseType reaches it first: in "SEQUENCE
    // OF INTEGER (0..9)" it belongs to INTEGER. Several in a row are kept in order.
    while (isSymbol('('))
        type->constraints.push_back(parseConstraint());
    --m_depth;
    return type;
}

// For a parser over a window that must hold one type and nothing else. Gives null on failure, with
// the error already recorded.
AstTypePtr Asn1SchemaParser::parseWholeType()
{
    AstTypePtr type;
    try {
        type = parseType();
        if (!atEnd())
            failExpected(QStringLiteral("the end of the type"));
    } catch (const Failure &) {
        m_depth = 0;
        return nullptr;
    }
    return type;
}

// Like parseWholeType for the content of a set, but a failure gives a Set without children, so
// callers get an element they can walk without a null test.
AstElement Asn1SchemaParser::parseWholeElementSet()
{
    try {
        AstElement set = parseElementSets();
        if (!atEnd())
            failExpected(QStringLiteral("'}'"));
        return set;
    } catch (const Failure &) {
        m_depth = 0;
        AstElement set;
        set.kind = AstElement::Set;
        return set;
    }
}

// Reads a type and may leave tokens after it unread. On failure it gives null, but the error stays
// recorded and the cursor is not moved back, so it is no silent trial.
AstTypePtr Asn1SchemaParser::tryType()
{
    try {
        return parseType();
    } catch (const Failure &) {
        m_depth = 0;
        return nullptr;
    }
}

// The target is assigned after parsing succeeds, so on failure it keeps its old content. The error
// stays recorded.
bool Asn1SchemaParser::tryValue(AstValue *value)
{
    try {
        *value = parseValue();
        return true;
    } catch (const Failure &) {
        m_depth = 0;
        return false;
    }
}

bool Asn1SchemaParser::tryBraces(AstRange *range)
{
    try {
        *range = skipBraces();
        return true;
    } catch (const Failure &) {
        m_depth = 0;
        return false;
    }
}

// Like parseWholeType, for a value. A failure gives a default AstValue, also when a valid value
// was followed by further tokens.
AstValue Asn1SchemaParser::parseWholeValue()
{
    AstValue value;
    try {
        value = parseValue();
        if (!atEnd())
            failExpected(QStringLiteral("the end of the value"));
    } catch (const Failure &) {
        return AstValue();
    }
    return value;
}

// Handles the tag in front of a type, if there is one. "[APPLICATION 3] IMPLICIT INTEGER" becomes
// a Tagged type with its class, number and mode, and INTEGER as its inner type.
AstTypePtr Asn1SchemaParser::parseTypeWithoutConstraints()
{
    if (!isSymbol('['))
        return parseBuiltinOrReference();
    auto type = QSharedPointer<AstType>::create();
    type->form = AstType::Tagged;
    type->pos = tok().pos;
    ++m_pos;
    // With none of the three words, tagClass keeps its initial value; the same holds for tagMode
    // below, so a tag without a written mode can be told from one with it.
    if (isWord("UNIVERSAL")) {
        type->tagClass = Asn1Schema::TagClass::Universal;
        ++m_pos;
    } else if (isWord("APPLICATION")) {
        type->tagClass = Asn1Schema::TagClass::Application;
        ++m_pos;
    } else if (isWord("PRIVATE")) {
        type->tagClass = Asn1Schema::TagClass::Private;
        ++m_pos;
    }
    // A small-letter word is a reference to a value that holds the number, so the number itself
    // may not be known yet.
    if (!isKind(Asn1TokenKind::Number) && !isLowerWord())
        failExpected(QStringLiteral("a tag number"));
    type->tagNumber = parseValueNoRange();
    expectSymbol(']');
    if (isWord("IMPLICIT")) {
        type->tagMode = AstType::TagImplicit;
        ++m_pos;
    } else if (isWord("EXPLICIT")) {
        type->tagMode = AstType::TagExplicit;
        ++m_pos;
    }
    // Goes through parseType, so "[1] [2] T" nests one Tagged type in another, the depth is
    // counted, and a constraint after the type goes to the inner type.
    type->inner = parseType();
    return type;
}

// Tries the forms of a type by their first words, from fixed names to references. It reads no
// constraints after the type; those are left to parseType.
AstTypePtr Asn1SchemaParser::parseBuiltinOrReference()
{
    auto type = QSharedPointer<AstType>::create();
    type->pos = tok().pos;
    if (!isKind(Asn1TokenKind::Word))
        failExpected(QStringLiteral("a type"));
    // "OCTET" without "STRING" matches no row and ends in the error for reserved words at the
    // bottom.
    for (const BuiltinWord &b : builtinWords) {
        if (isWord(b.first) && (!b.second || isWord(b.second, 1))) {
            m_pos += b.second ? 2 : 1;
            type->kind = b.kind;
            return type;
        }
    }
    if (isWord("INTEGER") || isWord("ENUMERATED")) {
        type->kind = isWord("INTEGER") ? K::Integer : K::Enumerated;
        ++m_pos;
        // The braces are optional for INTEGER and required for ENUMERATED, where parseNamedNumbers
        // reports them as missing.
        if (type->kind == K::Enumerated || isSymbol('{'))
            parseNamedNumbers(type.data(), type->kind == K::Enumerated);
        return type;
    }
    if (isWord("BIT") && isWord("STRING", 1)) {
        type->kind = K::BitString;
        m_pos += 2;
        if (isSymbol('{'))
            parseNamedNumbers(type.data(), false);
        return type;
    }
    // A "{" right after the word means a list of components. Otherwise this is a SEQUENCE OF or
    // SET OF, possibly with constraints before OF.
    if (isWord("SEQUENCE") || isWord("SET")) {
        const bool sequence = isWord("SEQUENCE");
        ++m_pos;
        if (isSymbol('{')) {
            type->form = AstType::Structure;
            type->kind = sequence ? K::Sequence : K::Set;
            parseComponents(type.data(), false);
            return type;
        }
        type->form = AstType::CollectionOf;
        type->kind = sequence ? K::SequenceOf : K::SetOf;
        if (isWord("SIZE")) {
            // SEQUENCE SIZE (1..MAX) OF: the size constraint of X.680 clause 50.
            AstElement size;
            // Builds by hand what parseConstraint gives for the parenthesized spelling: "SIZE
            // (1..5)" and "(SIZE (1..5))" both become a Set holding a Size, which holds a Set with
            // the range. Code that reads sizeBeforeOf then meets one shape.
            size.kind = AstElement::Size;
            size.pos = tok().pos;
            ++m_pos;
            size.children.push_back(parseConstraint());
            AstElement set;
            set.kind = AstElement::Set;
            set.pos = size.pos;
            set.children.push_back(std::move(size));
            type->sizeBeforeOf.push_back(std::move(set));
        }
        while (isSymbol('('))
            type->sizeBeforeOf.push_back(parseConstraint());
        expectWord("OF");
        // The element may have a name, as in "SEQUENCE OF item INTEGER". With "<" after the word
        // it is a selection type instead, which parseType reads below.
        if (isLowerWord() && !isSymbol('<', 1)) {
            type->elementName = text();
            ++m_pos;
        }
        type->inner = parseType();
        return type;
    }
    if (isWord("CHOICE")) {
        type->form = AstType::Structure;
        type->kind = K::Choice;
        ++m_pos;
        parseComponents(type.data(), true);
        return type;
    }
    if (isWord("ANY")) {
        type->form = AstType::Any;
        type->kind = K::OpenType;
        ++m_pos;
        // DEFINED BY is optional. The position is kept beside the name so that a later error about
        // the component can point at it.
        if (isWord("DEFINED")) {
            ++m_pos;
            expectWord("BY");
            type->definedByPos = tok().pos;
            type->definedBy = expectName(false, QStringLiteral("a component name"));
        }
        return type;
    }
    if (isWord("INSTANCE")) {
        type->form = AstType::InstanceOf;
        type->kind = K::External;
        ++m_pos;
        expectWord("OF");
        // Calls this method and not parseType, so a constraint after the class name is left for
        // the INSTANCE OF type.
        type->inner = parseBuiltinOrReference();
        return type;
    }
    // "a < T" selects the type of alternative a: the name is the alternative and the inner type is
    // T.
    if (isLowerWord() && isSymbol('<', 1)) {
        type->form = AstType::Selection;
        type->name = text();
        m_pos += 2;
        type->inner = parseType();
        return type;
    }
    if (isWord("TYPE-IDENTIFIER") || isWord("ABSTRACT-SYNTAX") || isUpperWord()
        || (isLowerWord() && isSymbol('.', 1) && isKind(Asn1TokenKind::FieldWord, 2))) {
        // A reference followed by "::=" is the name of the next assignment: the type
        // before it is missing.
        if (isKind(Asn1TokenKind::Assign, 1) && !(m_inGovernor && m_depth == 1))
            failExpected(QStringLiteral("a type"));
        type->form = AstType::Reference;
        type->name = text();
        ++m_pos;
        // "Mod.Type" is read first as the reference Mod; the name then moves to module and Type
        // takes its place. A "&field" after the dot is left for the test further down.
        if (isSymbol('.') && isUpperWord(1) && !isKind(Asn1TokenKind::FieldWord, 1)) {
            type->module = type->name;
            type->name = text(1);
            m_pos += 2;
        }
        if (isSymbol('{'))
            parseActuals(type.data());
        if (isSymbol('.') && isKind(Asn1TokenKind::FieldWord, 1)) {
            // ObjectClassFieldType (X.681 clause 14): CLASS.&field, possibly a path.
            auto field = QSharedPointer<AstType>::create();
            // The reference read so far, with its actual parameters, becomes the inner type of a
            // new FieldOf type. "CLASS.&a.&b" gives the fields &a and &b in that order.
            field->form = AstType::FieldOf;
            field->pos = type->pos;
            field->inner = type;
            while (isSymbol('.') && isKind(Asn1TokenKind::FieldWord, 1)) {
                field->fields.append(text(1));
                m_pos += 2;
            }
            return field;
        }
        return type;
    }
    // A reserved word gets a message of its own, which says more than "expected a type". Both
    // calls throw, so the method needs no return here.
    if (isKind(Asn1TokenKind::Word) && asn1IsReservedWord(text()))
        fail(QStringLiteral("'%1' does not start a type").arg(QString::fromUtf8(text())));
    failExpected(QStringLiteral("a type"));
}

// Splits "{...}" into one token range per actual parameter without parsing them, because whether
// one is a type, a value or a set depends on the parameter it is for. "{INTEGER, {a, b}}" gives
// two ranges, INTEGER and "{a, b}".
void Asn1SchemaParser::parseActuals(AstType *type)
{
    type->hasActuals = true;
    const int open = m_pos;
    ++m_pos;
    for (;;) {
        AstRange r;
        r.first = m_pos;
        int depth = 0;
        for (;;) {
            if (isKind(Asn1TokenKind::End))
                fail(QStringLiteral("'{' is not closed"), open - m_pos);
            // Tested before the depth changes: at depth 0 a "}" ends the list, while the comma in
            // "{a, b}" is at depth 1 and does not split.
            if (depth == 0 && (isSymbol(',') || isSymbol('}')))
                break;
            if (isSymbol('{'))
                ++depth;
            else if (isSymbol('}'))
                --depth;
            ++m_pos;
        }
        r.last = m_pos;
        // Reached for "{}" and for two commas in a row. An empty parameter is an error and is not
        // skipped, as the ones after it would otherwise shift.
        if (r.isEmpty())
            failExpected(QStringLiteral("an actual parameter"));
        type->actuals.push_back(r);
        if (isSymbol('}'))
            break;
        ++m_pos;
    }
    ++m_pos;
}

// Reads the braces of INTEGER, BIT STRING and ENUMERATED. Only an enumeration may have "..." and
// items without a number: in "{a(0), b, ..., c}" b and c have hasValue unset, and c is marked as
// an extension. Empty braces fail, as a name is expected.
void Asn1SchemaParser::parseNamedNumbers(AstType *type, bool enumerated)
{
    expectSymbol('{');
    bool extension = false;
    for (;;) {
        if (enumerated && isKind(Asn1TokenKind::Ellipsis)) {
            if (extension)
                fail(QStringLiteral("a second extension marker"));
            extension = true;
            type->extensible = true;
            ++m_pos;
            if (isSymbol('!')) {
                ++m_pos;
                // The exception after "!" is read to get past it, and its value is dropped.
                parseValue();
            }
        } else {
            AstNamedNumber n;
            n.pos = tok().pos;
            n.name = expectName(false, enumerated ? QStringLiteral("an enumeration item")
                                                  : QStringLiteral("a named number"));
            n.extension = extension;
            if (isSymbol('(')) {
                ++m_pos;
                n.value = parseValue();
                n.hasValue = true;
                expectSymbol(')');
            } else if (!enumerated) {
                failExpected(QStringLiteral("'(' and a number"));
            }
            type->named.push_back(std::move(n));
        }
        if (isSymbol('}'))
            break;
        expectSymbol(',');
    }
    ++m_pos;
}

// Reads the components of SEQUENCE and SET or the alternatives of CHOICE into one flat list in
// source order. For "{a A, ..., b B, ..., c C}" part is 0 at a, 1 at b and 2 at c, so just b is an
// extension addition.
void Asn1SchemaParser::parseComponents(AstType *type, bool choice)
{
    expectSymbol('{');
    // Empty braces are accepted for SEQUENCE and SET. A CHOICE needs an alternative and fails
    // further down.
    if (isSymbol('}') && !choice) {
        ++m_pos;
        return;
    }
    // 0: the root, 1: the extension additions, 2: the root after the second marker.
    int part = 0;
    // Counts the "[[ ]]" groups of this type from 1, so components added together can be found
    // again in the flat list.
    int versionGroup = 0;
    for (;;) {
        if (isKind(Asn1TokenKind::Ellipsis)) {
            if (part == 2)
                fail(QStringLiteral("a third extension marker"));
            ++part;
            type->extensible = true;
            ++m_pos;
            if (isSymbol('!')) {
                ++m_pos;
                parseValue();
            }
        } else if (isKind(Asn1TokenKind::LeftVersion)) {
            if (part != 1)
                fail(QStringLiteral("a version bracket outside the extension additions"));
            ++m_pos;
            ++versionGroup;
            // The written version number, as in "[[2: ...", is passed over; groups are told apart
            // by the running count.
            if (isKind(Asn1TokenKind::Number) && isSymbol(':', 1))
                m_pos += 2;
            for (;;) {
                AstComponent c;
                c.pos = tok().pos;
                c.name = expectName(false, QStringLiteral("a component name"));
                c.type = parseType();
                c.extensionAddition = true;
                c.versionGroup = versionGroup;
                // In a CHOICE these words are left unread, and the "," expected below reports
                // them.
                if (!choice && isWord("OPTIONAL")) {
                    c.optional = true;
                    ++m_pos;
                } else if (!choice && isWord("DEFAULT")) {
                    ++m_pos;
                    c.hasDefault = true;
                    c.defaultValue = parseValue();
                }
                type->components.push_back(std::move(c));
                if (isKind(Asn1TokenKind::RightVersion))
                    break;
                expectSymbol(',');
            }
            ++m_pos;
        } else {
            AstComponent c;
            c.pos = tok().pos;
            if (!choice && isWord("COMPONENTS") && isWord("OF", 1)) {
                m_pos += 2;
                c.componentsOf = true;
                c.type = parseType();
            } else {
                // A "[" is accepted because a component without a name may start with its tag.
                if (!isKind(Asn1TokenKind::Word) && !isSymbol('['))
                    failExpected(choice ? QStringLiteral("an alternative") : QStringLiteral("a component"));
                // 1988 modules may leave a component unnamed.
                if (isLowerWord() && !isSymbol('<', 1)) {
                    c.name = text();
                    ++m_pos;
                }
                c.type = parseType();
                if (isWord("OPTIONAL") || isWord("DEFAULT")) {
                    if (choice)
                        fail(QStringLiteral("a CHOICE alternative cannot be %1").arg(QString::fromUtf8(text())));
                    if (isWord("OPTIONAL")) {
                        c.optional = true;
                        ++m_pos;
                    } else {
                        ++m_pos;
                        c.hasDefault = true;
                        c.defaultValue = parseValue();
                    }
                }
            }
            // Components after the second marker belong to the root again, so this must test for 1
            // and not for anything above 0.
            c.extensionAddition = part == 1;
            type->components.push_back(std::move(c));
        }
        if (isSymbol('}'))
            break;
        expectSymbol(',');
    }
    ++m_pos;
}

// Reads the "{@...}" part of a table constraint into one entry per "@", each with its dots and its
// path of names: "@a.b" has the path a, b.
std::vector<AstAtNotation> Asn1SchemaParser::parseAtList()
{
    std::vector<AstAtNotation> list;
    expectSymbol('{');
    for (;;) {
        AstAtNotation at;
        at.pos = tok().pos;
        expectSymbol('@');
        while (isSymbol('.') || isKind(Asn1TokenKind::Range) || isKind(Asn1TokenKind::Ellipsis)) {
            // The scanner joins dots into longer tokens, so their number is added up here:
            // "@....x" arrives as an Ellipsis and a ".", which makes 3 + 1 = 4 levels.
            at.levels += isSymbol('.') ? 1 : isKind(Asn1TokenKind::Range) ? 2 : 3;
            ++m_pos;
        }
        for (;;) {
            at.path.append(expectName(false, QStringLiteral("a component name")));
            if (!isSymbol('.'))
                break;
            ++m_pos;
        }
        list.push_back(std::move(at));
        if (isSymbol('}'))
            break;
        expectSymbol(',');
    }
    ++m_pos;
    return list;
}

// "(" constraint [exception] ")" (X.680 clause 49, X.682 clauses 8 to 10).
AstElement Asn1SchemaParser::parseConstraint()
{
    // Shares the counter with types, since the two nest in each other through CONTAINING and SIZE.
    if (++m_depth > MaxNesting) {
        m_depth = 0;
        fail(QStringLiteral("constraints nest deeper than %1 levels").arg(MaxNesting));
    }
    const Asn1SchemaPos open = tok().pos;
    expectSymbol('(');
    AstElement result;
    if (isWord("CONSTRAINED") && isWord("BY", 1)) {
        result.kind = AstElement::UserDefined;
        result.pos = tok().pos;
        m_pos += 2;
        skipBraces();
    } else if (isSymbol('{') ) {
        // "{Set}" alone and "{Set}{@id}" start alike, so the braces are skipped first to see what
        // follows. Without "{@" the cursor goes back, and the braces are read again as an ordinary
        // element.
        const int start = m_pos;
        AstRange braced = skipBraces();
        if (isSymbol('{') && isSymbol('@', 1)) {
            result.kind = AstElement::Table;
            result.pos = open;
            result.braced = braced;
            result.at = parseAtList();
        } else {
            m_pos = start;
            result = parseElementSets();
        }
    } else {
        result = parseElementSets();
    }
    // The exception is read and dropped. It is a value such as "! 5", or a type and a value such
    // as "! INTEGER : 5".
    if (isSymbol('!')) {
        ++m_pos;
        if (isUpperWord() || isWord("INTEGER")) {
            parseType();
            expectSymbol(':');
        }
        parseValue();
    }
    expectSymbol(')');
    // User-defined and table constraints are wrapped, so the caller gets an element of kind Set in
    // each case.
    if (result.kind != AstElement::Set) {
        AstElement set;
        set.kind = AstElement::Set;
        set.pos = open;
        set.children.push_back(std::move(result));
        result = std::move(set);
    }
    --m_depth;
    return result;
}

// Reads the root set, the "..." and the set after it. "1..5, ..., 6..9" gives two children with
// extensible and hasAdditional set. When "..." comes first there is no root child, so
// hasAdditional and not the number of children tells whether the last one is an addition.
AstElement Asn1SchemaParser::parseElementSets()
{
    AstElement set;
    set.kind = AstElement::Set;
    set.pos = tok().pos;
    if (isKind(Asn1TokenKind::Ellipsis)) {
        set.extensible = true;
        ++m_pos;
    } else {
        set.children.push_back(parseElementSet());
        // A comma without "..." after it is left unread, and the caller reports it.
        if (isSymbol(',') && isKind(Asn1TokenKind::Ellipsis, 1)) {
            set.extensible = true;
            m_pos += 2;
        }
    }
    if (set.extensible && isSymbol(',')) {
        ++m_pos;
        set.hasAdditional = true;
        set.children.push_back(parseElementSet());
    }
    return set;
}

// Lowest level of precedence. Unions are made of intersections, so "1 | 2 ^ 3" becomes a Union of
// 1 and an Intersection of 2 and 3.
AstElement Asn1SchemaParser::parseElementSet()
{
    if (isWord("ALL") && isWord("EXCEPT", 1)) {
        AstElement e;
        e.kind = AstElement::AllExcept;
        e.pos = tok().pos;
        m_pos += 2;
        e.children.push_back(parseElements());
        return e;
    }
    return parseJoined('|', "UNION", AstElement::Union, [this]() { return parseIntersections(); });
}

// Operands joined by an operator written as a symbol or a word ("|" or UNION,
// "^" or INTERSECTION): the operand alone, or an element of kind with all of them.
AstElement Asn1SchemaParser::parseJoined(char symbol, const char *word, AstElement::Kind kind,
                                         const std::function<AstElement()> &operand)
{
    AstElement first = operand();
    if (!isSymbol(symbol) && !isWord(word))
        return first;
    AstElement joined;
    joined.kind = kind;
    joined.pos = first.pos;
    joined.children.push_back(std::move(first));
    // Operands of the same operator go into one flat element: "a | b | c" is a Union with three
    // children. An operator without an operand after it fails in operand().
    while (isSymbol(symbol) || isWord(word)) {
        ++m_pos;
        joined.children.push_back(operand());
    }
    return joined;
}

// EXCEPT binds tighter than "^": "A ^ B EXCEPT C" is an Intersection of A and an Except. The first
// child of Except is the base, the second is what is taken away.
AstElement Asn1SchemaParser::parseIntersections()
{
    auto element = [this]() {
        AstElement e = parseElements();
        if (!isWord("EXCEPT"))
            return e;
        AstElement x;
        x.kind = AstElement::Except;
        x.pos = e.pos;
        ++m_pos;
        x.children.push_back(std::move(e));
        x.children.push_back(parseElements());
        return x;
    };
    return parseJoined('^', "INTERSECTION", AstElement::Intersection, element);
}

// Parentheses change the grouping but leave no element of their own; the inner set is returned as
// it is. They count as a level of nesting, because this recursion has no other limit.
AstElement Asn1SchemaParser::parseElements()
{
    if (!isSymbol('('))
        return parseSubtypeElement();
    if (++m_depth > MaxNesting) {
        m_depth = 0;
        fail(QStringLiteral("constraints nest deeper than %1 levels").arg(MaxNesting));
    }
    ++m_pos;
    AstElement e = parseElementSet();
    expectSymbol(')');
    --m_depth;
    return e;
}

// Reads one element without operators. Keywords come first, then braces, then type references;
// what is left must be a value or a range.
AstElement Asn1SchemaParser::parseSubtypeElement()
{
    AstElement e;
    e.pos = tok().pos;
    if (isWord("SIZE") || isWord("FROM")) {
        e.kind = isWord("SIZE") ? AstElement::Size : AstElement::From;
        ++m_pos;
        e.children.push_back(parseConstraint());
        return e;
    }
    if (isWord("WITH") && (isWord("COMPONENT", 1) || isWord("COMPONENTS", 1))) {
        e.kind = AstElement::InnerType;
        m_pos += 2;
        // The content is passed over or parsed and then dropped, so the element records only that
        // an inner-type constraint stands here.
        if (isSymbol('{'))
            skipBraces();
        else
            parseConstraint();
        return e;
    }
    if (isWord("PATTERN")) {
        e.kind = AstElement::Pattern;
        ++m_pos;
        parseValue();
        return e;
    }
    if (isWord("SETTINGS")) {
        e.kind = AstElement::Unsupported;
        ++m_pos;
        parseValue();
        return e;
    }
    // Either part may stand alone: "ENCODED BY" without CONTAINING leaves e.type unset.
    if (isWord("CONTAINING") || (isWord("ENCODED") && isWord("BY", 1))) {
        e.kind = AstElement::Containing;
        if (isWord("CONTAINING")) {
            ++m_pos;
            e.type = parseType();
        }
        if (isWord("ENCODED") && isWord("BY", 1)) {
            m_pos += 2;
            e.encodedBy = parseValue();
        }
        return e;
    }
    if (isWord("INCLUDES")) {
        e.kind = AstElement::Includes;
        ++m_pos;
        e.type = parseType();
        return e;
    }
    if (isSymbol('{')) {
        e.kind = AstElement::Braced;
        e.braced = skipBraces();
        return e;
    }
    // A type (or set) reference, but not a module's value: Module.value.
    const bool upperRef = isUpperWord() && !(isSymbol('.', 1) && isLowerWord(2));
    // A reserved word starts a type here, except those listed, which are values. Without the
    // exceptions "MIN..5" would be read as a type and fail.
    if (upperRef || (isKind(Asn1TokenKind::Word) && asn1IsReservedWord(text()) && !isWord("MIN")
                     && !isWord("MAX") && !isWord("TRUE") && !isWord("FALSE") && !isWord("NULL")
                     && !isWord("PLUS-INFINITY") && !isWord("MINUS-INFINITY")
                     && !isWord("NOT-A-NUMBER"))) {
        e.kind = AstElement::Reference;
        e.type = parseType();
        return e;
    }
    e.lower = parseValueNoRange();
    // The "<" counts as an open bound only with ".." behind it. In "0<..<10" both ends are open,
    // so 0 and 10 are themselves excluded.
    if (isSymbol('<') && isKind(Asn1TokenKind::Range, 1)) {
        e.lowerOpen = true;
        ++m_pos;
    }
    if (isKind(Asn1TokenKind::Range)) {
        e.kind = AstElement::Range;
        ++m_pos;
        if (isSymbol('<')) {
            e.upperOpen = true;
            ++m_pos;
        }
        e.upper = parseValueNoRange();
        return e;
    }
    // A single value is stored in lower; upper is not set.
    e.kind = AstElement::Value;
    return e;
}

// Reads no range: for "1..5" it stops before the "..", which parseSubtypeElement handles.
AstValue Asn1SchemaParser::parseValue() { return parseValueNoRange(); }

// Reads one value by its notation alone, without knowing its type. The token range is stored with
// it, so braces and parameters that are just skipped here can be read again later.
AstValue Asn1SchemaParser::parseValueNoRange()
{
    AstValue v;
    v.pos = tok().pos;
    v.range.first = m_pos;
    // Closes the range at the cursor, so each branch must move past its last token before it calls
    // this.
    const auto done = [&]() {
        v.range.last = m_pos;
        return v;
    };
    bool negative = false;
    // The minus is a token of its own and is taken only in front of a number; "-x" is not a value.
    if (isSymbol('-') && (isKind(Asn1TokenKind::Number, 1) || isKind(Asn1TokenKind::Real, 1))) {
        negative = true;
        ++m_pos;
    }
    if (isKind(Asn1TokenKind::Number)) {
        v.kind = AstValue::Number;
        bool ok = false;
        const qulonglong magnitude = text().toULongLong(&ok);
        // The negative side reaches one further: -9223372036854775808 fits in 64 bits, while
        // 9223372036854775808 sets overflow. The digits stay in text either way, so a larger
        // number is not lost.
        const qulonglong limit = negative ? qulonglong(1) << 63 : (qulonglong(1) << 63) - 1;
        if (!ok || magnitude > limit) {
            v.overflow = true;
        } else {
            // Subtracting as unsigned is well defined for a magnitude of 2^63 too, where negating
            // the signed number would overflow.
            v.number = negative ? qint64(0 - magnitude) : qint64(magnitude);
        }
        v.text = (negative ? QByteArray("-") : QByteArray()) + text();
        ++m_pos;
        return done();
    }
    if (isKind(Asn1TokenKind::Real)) {
        v.kind = AstValue::Real;
        v.text = (negative ? QByteArray("-") : QByteArray()) + text();
        ++m_pos;
        return done();
    }
    if (isKind(Asn1TokenKind::CString) || isKind(Asn1TokenKind::BString) || isKind(Asn1TokenKind::HString)) {
        v.kind = isKind(Asn1TokenKind::CString) ? AstValue::CString
            : isKind(Asn1TokenKind::BString)    ? AstValue::BString
                                                : AstValue::HString;
        QByteArray t = text();
        // Cuts off the opening mark and the end: one octet for a character string, two for the
        // others because of the suffix. '0101'B has 7 octets, and mid(1, 4) leaves 0101.
        t = t.mid(1, t.size() - (v.kind == AstValue::CString ? 2 : 3));
        if (v.kind == AstValue::CString)
            t.replace("\"\"", "\"");
        v.text = t;
        ++m_pos;
        return done();
    }
    if (isSymbol('{')) {
        // Braces may hold a list, an object identifier or an object, depending on the type, so
        // only the range is kept.
        v.kind = AstValue::Braced;
        skipBraces();
        return done();
    }
    struct Fixed { const char *word; AstValue::Kind kind; };
    static const Fixed fixed[] = {
        {"TRUE", AstValue::True}, {"FALSE", AstValue::False}, {"NULL", AstValue::Null},
        {"MIN", AstValue::Min}, {"MAX", AstValue::Max}, {"PLUS-INFINITY", AstValue::PlusInfinity},
        {"MINUS-INFINITY", AstValue::MinusInfinity}, {"NOT-A-NUMBER", AstValue::NotANumber},
    };
    for (const Fixed &f : fixed) {
        if (isWord(f.word)) {
            v.kind = f.kind;
            ++m_pos;
            return done();
        }
    }
    // Has to come before the reference test below, which would take the alternative's name for a
    // value reference and leave the ":" unread.
    if (isLowerWord() && isSymbol(':', 1)) {
        // A CHOICE value: alternative : value.
        v.kind = AstValue::Choice;
        v.text = text();
        m_pos += 2;
        v.inner = QSharedPointer<AstValue>::create(parseValueNoRange());
        return done();
    }
    if (isLowerWord() || (isUpperWord() && isSymbol('.', 1) && isLowerWord(2))) {
        v.kind = AstValue::Reference;
        // The condition above lets a capital-letter word through only as "Module.value", so the
        // dot and the name are known to follow.
        if (isUpperWord()) {
            v.module = text();
            m_pos += 2;
        }
        v.text = text();
        ++m_pos;
        if (isSymbol('{')) {
            // A parameterized value: keep the reference, the actuals are in the range.
            skipBraces();
        }
        // "obj.&a.&b" becomes a Field whose text is obj. The field names are not copied; they are
        // found through the range.
        while (isSymbol('.') && isKind(Asn1TokenKind::FieldWord, 1)) {
            v.kind = AstValue::Field;
            m_pos += 2;
        }
        return done();
    }
    failExpected(QStringLiteral("a value"));
}
