// SPDX-License-Identifier: MIT
#ifndef ASN1SCHEMAPARSER_P_H
#define ASN1SCHEMAPARSER_P_H

#include "Asn1SchemaSyntax_p.h"

#include <functional>

// Reads the modules of one token list into syntax trees. An error is recorded and the
// parser goes on at the next assignment (or the next module), so that one pass reports
// every error of a source. The resolver also uses a parser on a token range of a source,
// for the pieces (objects, actual parameters) it can only read once names are known.
class Asn1SchemaParser
{
public:
    Asn1SchemaParser(QSharedPointer<const Asn1TokenList> tokens,
                     QVector<Asn1SchemaDiagnostic> *errors, AstRange range = AstRange());

    std::vector<AstModule> parseModules();

    // For a range: the type or value it holds, with an error unless it holds exactly that.
    AstTypePtr parseWholeType();
    AstValue parseWholeValue();
    AstElement parseWholeElementSet(); // the inside of a value set's braces
    bool atEnd() const;

    // Pieces the resolver reads inside an object definition.
    AstTypePtr parseType();
    AstValue parseValue();
    // The same, giving null (or false) where the range does not hold one there; errors
    // still go to the list given, which a caller may discard.
    AstTypePtr tryType();
    bool tryValue(AstValue *value);
    bool tryBraces(AstRange *range);
    int position() const { return m_pos; }
    void setPosition(int pos) { m_pos = pos; }

private:
    struct Failure
    {
    };

    const Asn1Token &tok(int offset = 0) const;
    QByteArray text(int offset = 0) const;
    bool isWord(const char *word, int offset = 0) const;
    bool isSymbol(char symbol, int offset = 0) const;
    bool isKind(Asn1TokenKind kind, int offset = 0) const;
    bool isUpperWord(int offset = 0) const;
    bool isLowerWord(int offset = 0) const;
    [[noreturn]] void fail(const QString &message, int offset = 0);
    [[noreturn]] void failExpected(const QString &what);
    void expectWord(const char *word);
    void expectSymbol(char symbol);
    QByteArray expectName(bool upper, const QString &what);
    AstRange skipBraces();

    bool parseModule(AstModule *module);
    void parseModuleHeader(AstModule *module);
    void parseExports();
    void parseImports(AstModule *module);
    bool parseAssignment(AstModule *module);
    void recoverToNextAssignment(int failedAt);
    std::vector<AstParameter> parseParameters();
    AstTypePtr parseClass();
    AstTypePtr parseTypeWithoutConstraints();
    AstTypePtr parseBuiltinOrReference();
    void parseComponents(AstType *type, bool choice);
    void parseNamedNumbers(AstType *type, bool enumerated);
    void parseActuals(AstType *type);
    AstElement parseConstraint();
    AstElement parseElementSets();
    AstElement parseElementSet();
    AstElement parseIntersections();
    AstElement parseJoined(char symbol, const char *word, AstElement::Kind kind,
                           const std::function<AstElement()> &operand);
    AstElement parseElements();
    AstElement parseSubtypeElement();
    std::vector<AstAtNotation> parseAtList();
    AstValue parseValueNoRange();

    QSharedPointer<const Asn1TokenList> m_list;
    const Asn1TokenList &m_tokens;
    QVector<Asn1SchemaDiagnostic> *m_errors;
    int m_pos = 0;
    int m_end = 0;
    int m_depth = 0;
    bool m_inGovernor = false; // reading the type of a value or set assignment
    Asn1Token m_endToken; // what reading past the end of the range finds
};

#endif
