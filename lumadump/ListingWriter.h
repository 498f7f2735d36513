// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_LISTINGWRITER_H
#define LUMADUMP_LISTINGWRITER_H

#include "Output.h"
#include "Writer.h"

// The listing: one line per element, as openssl asn1parse writes it (offset, depth, header
// and contents lengths, the tag indented by depth, the value), and error lines in place.
class ListingWriter final : public Writer
{
public:
    // The listing indents by depth up to this many levels; d= shows the depth beyond.
    static constexpr int MaxIndent = 32;

    // full: long values in full; paths: each line shows the element's path (p=0.2.1).
    ListingWriter(Output &out, bool full, bool paths);

    bool wantsPaths() const override { return m_paths; }
    void constructed(const Element &e, const QByteArray &fault) override;
    void end(const Element &) override {}
    void failedAtEnd(const Element &e, qint64 endOffset, const QByteArray &reason) override;
    void value(const Element &e, const char *data, qsizetype size) override;
    void streamed(const Element &e, Chunks &chunks) override;
    void streamedEnd(const Element &e, const QByteArray &fault) override;
    void encapsulating(const Element &e, const char *data, qsizetype size) override;
    void failed(const Element &e, const QByteArray &reason) override;

private:
    inline void header(const Element &e);
    void errorLine(qint64 offset, int depth, const Path *path, const QByteArray &text);
    void reason(const QByteArray &text);
    void hex(const char *data, qsizetype size);

    Output &m_out;
    bool m_full;
    bool m_paths;
    GrowingNumber m_offsets{8}; // every element's offset
};

#endif // LUMADUMP_LISTINGWRITER_H
