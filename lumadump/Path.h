// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_PATH_H
#define LUMADUMP_PATH_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

// Where an element stands: its zero-based index among its siblings at each level from the
// top, written "0.2.1" (the second child of the third child of the first top-level element).
// Elements encapsulated in an OCTET STRING or BIT STRING count as the children of that
// string. This is what --extract takes and what --paths and --json-lines show.
class Path
{
public:
    // "0.2.1" as indices: decimal digits only, separated by single dots; false for anything
    // else (signs, spaces, empty parts, numbers beyond 63 bits).
    static bool parse(const QString &text, std::vector<qint64> *indices);
    static QString text(const std::vector<qint64> &indices);

    // Following a walk: call at every element, with its depth from the top.
    void enter(int depth)
    {
        if (size_t(depth) >= m_next.size())
            m_next.resize(size_t(depth) + 1, 0);
        m_depth = depth;
        m_current = m_next[size_t(depth)]++;
        // A child level starts counting anew; the levels below the element are gone.
        if (size_t(depth) + 1 < m_next.size())
            m_next[size_t(depth) + 1] = 0;
    }
    // At the end of a constructed element at depth, once its children have been entered:
    // the current element is that one again.
    void leave(int depth)
    {
        m_depth = depth;
        m_current = m_next[size_t(depth)] - 1;
    }
    // Back at the top level of a new input.
    void reset()
    {
        m_next.clear();
        m_depth = -1;
    }
    int depth() const { return m_depth; }
    // The current element, to come back to after a walk beneath it.
    struct Mark
    {
        int depth;
        qint64 current;
    };
    Mark mark() const { return {m_depth, m_current}; }
    void restore(const Mark &mark)
    {
        m_depth = mark.depth;
        m_current = mark.current;
    }
    // The index of the current element and, for levels above it, the index of its ancestors.
    qint64 indexAt(int depth) const
    {
        return depth == m_depth ? m_current : m_next[size_t(depth)] - 1;
    }
    // Paths are written for elements up to this depth: one per element, they would make the
    // output of deeper nesting grow with the square of the depth (a million levels, a
    // terabyte). jq reads no deeper than 256 levels anyway.
    static constexpr int MaxWrittenDepth = 1024;
    bool writable() const { return m_depth < MaxWrittenDepth; }
    // The current element's path, into to (digits and dots), when writable(); returns the
    // end. Needs room for maxSize() octets.
    char *write(char *to) const;
    qsizetype maxSize() const { return 21 * qsizetype(qMin(m_depth, MaxWrittenDepth) + 1); }

private:
    // At each level, the index the next element there gets.
    std::vector<qint64> m_next;
    int m_depth = -1;
    qint64 m_current = 0;
};

#endif // LUMADUMP_PATH_H
