// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_OUTPUT_H
#define LUMADUMP_OUTPUT_H

#include <QtGlobal>

#include <cstring>
#include <vector>

// Standard output through one large buffer: results are formatted straight into it and handed
// to the file descriptor in large writes, never a call per line. Formatting is done here by
// hand, without locale-dependent functions, so that the output is the same everywhere.
//
// A reader that goes away (EPIPE: `lumadump x.der | head`) is not an error: closed() becomes
// true, later output is dropped, and the program ends quietly. Any other write failure sets
// failed() as well.
class Output
{
public:
    explicit Output(int fd, qsizetype capacity = 1 << 20);
    ~Output(); // flushes
    Q_DISABLE_COPY(Output)

    // Room for at least size octets at the returned pointer; commit() the end of what was
    // written there. For formatting a whole line with plain pointer arithmetic.
    char *reserve(qsizetype size)
    {
        if (m_limit - m_end < size)
            makeRoom(size);
        return m_end;
    }
    void commit(char *end) { m_end = end; }

    void put(char c)
    {
        if (m_end == m_limit)
            makeRoom(1);
        *m_end++ = c;
    }
    void put(const char *data, qsizetype size);
    template<qsizetype N>
    void putLiteral(const char (&text)[N]) { put(text, N - 1); }
    void putDecimal(quint64 value) { commit(writeDecimal(reserve(20), value)); }
    void putHex(const char *data, qsizetype size);

    // Holding: output written from now on stays in memory (the buffer grows) until release(),
    // so that rollBack() can take it back. Holds nest; heldSize() is what the outermost holds.
    qsizetype hold()
    {
        if (m_hold++ == 0) {
            // Start with room to spare, so that a short hold does not grow the buffer.
            if (m_end - m_begin > (m_limit - m_begin) / 2) {
                --m_hold;
                flush();
                ++m_hold;
            }
            m_holdStart = m_end - m_begin;
        }
        return m_end - m_begin;
    }
    void rollBack(qsizetype mark) { m_end = m_begin + mark; }
    void release() { --m_hold; }
    qsizetype heldSize() const { return m_hold ? (m_end - m_begin) - m_holdStart : 0; }

    // Hands everything buffered to the descriptor (not while holding).
    void flush();
    bool closed() const { return m_closed; }
    bool failed() const { return m_failed; }

    // Writers into memory that the caller has reserved. Each returns the end of what it wrote.
    static char *writeDecimal(char *to, quint64 value);
    // Right-aligned in width columns (wider when the number needs it); stores into at least
    // 8 octets at to whatever the width.
    static char *writeDecimalPadded(char *to, quint64 value, int width);
    static char *writeHex(char *to, const char *data, qsizetype size);

private:
    void makeRoom(qsizetype size);

    int m_fd;
    std::vector<char> m_buffer;
    char *m_begin;
    char *m_end;
    char *m_limit;
    int m_hold = 0;
    qsizetype m_holdStart = 0;
    bool m_closed = false;
    bool m_failed = false;
};

#endif // LUMADUMP_OUTPUT_H
