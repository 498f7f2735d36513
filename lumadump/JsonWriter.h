// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_JSONWRITER_H
#define LUMADUMP_JSONWRITER_H

#include "Output.h"
#include "Writer.h"

// What --json and --json-lines share: each element an object with the same members.
// --json: one document, written while the input is read: the array of the top-level
// elements, each an object with its children (and encapsulated elements) nested; with
// several inputs an array of {"file": NAME, "elements": [...]}.
class JsonObjects : public Writer
{
public:

    void beginDocument(bool severalFiles) override;
    void beginFile(const QString &name) override;
    void endFile() override;
    void endDocument() override;

    void constructed(const Element &e, const QByteArray &fault) override;
    void end(const Element &e) override;
    void failedAtEnd(const Element &e, qint64 endOffset, const QByteArray &reason) override;
    void value(const Element &e, const char *data, qsizetype size) override;
    void streamed(const Element &e, Chunks &chunks) override;
    void streamedEnd(const Element &e, const QByteArray &fault) override;
    void encapsulating(const Element &e, const char *data, qsizetype size) override;
    void failed(const Element &e, const QByteArray &reason) override;

    int state() const override { return m_needComma; }
    void restore(int state) override { m_needComma = state; }

    static void putString(Output &out, const QByteArray &utf8);

protected:
    // lines: one object per line, without nesting (JsonLinesWriter).
    JsonObjects(Output &out, bool full, bool lines);

    // The comma before an element but the first of its level; nothing in JSON Lines.
    void separator()
    {
        if (m_needComma)
            m_out.put(',');
        m_needComma = !m_lines;
    }
    // "{" and the members of the header fields, as far as they were read.
    void begin(const Element &e);
    // The end of an element's object: "}", and in JSON Lines the end of its line.
    void close()
    {
        if (m_lines)
            m_out.putLiteral("}\n");
        else
            m_out.put('}');
    }
    void error(const QByteArray &reason);
    void octets(const Element &e, const char *data, qsizetype size);
    void hex(const char *data, qsizetype size);

    Output &m_out;
    bool m_full;
    bool m_lines;
    bool m_severalFiles = false;
    bool m_needComma = false; // an element was written at the current level
    QByteArray m_file; // JSON Lines with several inputs: the name each line gives
    GrowingNumber m_offsets{0}; // every element's offset
};

// --json: the document described above. Final, so that the traversal's calls are direct.
class JsonWriter final : public JsonObjects
{
public:
    explicit JsonWriter(Output &out, bool full) : JsonObjects(out, full, false) {}
};

// --json-lines: one object per element on a line of its own, in input order, with "path" and
// "depth" beside the members of --json and without "children" or "encapsulated" arrays (for
// jq, which stops at 256 levels of nesting, and tools that read JSON Lines in parallel).
class JsonLinesWriter final : public JsonObjects
{
public:
    explicit JsonLinesWriter(Output &out, bool full);

    bool wantsPaths() const override { return true; }
    void beginDocument(bool severalFiles) override;
    void beginFile(const QString &name) override;
    void endFile() override {}
    void endDocument() override {}

    void constructed(const Element &e, const QByteArray &fault) override;
    void end(const Element &) override {}
    void failedAtEnd(const Element &e, qint64 endOffset, const QByteArray &reason) override;
    void encapsulating(const Element &e, const char *data, qsizetype size) override;
};

#endif // LUMADUMP_JSONWRITER_H
