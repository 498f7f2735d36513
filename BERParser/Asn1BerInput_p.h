// SPDX-License-Identifier: MIT
#ifndef ASN1BERINPUT_P_H
#define ASN1BERINPUT_P_H

#include <QByteArray>
#include <QtGlobal>

#include <cstring>
#include <memory>

class QIODevice;

// The parser's view of its input device: getChar(), read(), pos() and bytesAvailable() with
// the device's meaning, but without a device call per octet.
//
// - A QBuffer is read straight from its byte array.
// - Any other random-access device is read in large blocks.
// - A sequential device, or one opened in text mode, is read through its own calls, octet
//   by octet as the parser asks, since what it delivers cannot be read ahead and put back.
//   A sequential device has no position of its own (QIODevice::pos() stays 0), so the
//   octets taken from it are counted instead: the bounds of definite lengths need them.
//
// While decoding, the device may stand ahead of pos(); sync() moves it to pos(), so that
// after parsing it stands exactly where octet-by-octet reading would have left it. The
// octets a random-access device holds are taken as fixed while decoding: bytesAvailable()
// counts down from the number available at the start.
//
// A device read that delivers nothing more (the device failed, or held less than it said)
// ends the input there, whatever the kind of device: from then on bytesAvailable() is 0 and
// pos() stays after the last octet delivered. So a getChar() that fails, or a read() that
// returns fewer octets than asked for, has met the end of the input.
//
// In Stream mode (for Asn1BerReader, which goes on to the end of the input anyway) a
// sequential device, or one opened in text mode, is read in blocks too, as far ahead as it
// delivers, waiting with waitForReadyRead() when it has nothing yet; its end is known only
// once it delivers nothing more, so bytesAvailable() means nothing for it.
class Asn1BerInput
{
public:
    enum class Mode { Parser, Stream };
    explicit Asn1BerInput(QIODevice *device, Mode mode = Mode::Parser);
    // Reads data itself, as a QBuffer over it would be read, with no device at all.
    explicit Asn1BerInput(const QByteArray &data);
    ~Asn1BerInput();
    Q_DISABLE_COPY(Asn1BerInput)

    qint64 pos() const { return m_direct ? directPos() : m_windowPos + (m_cur - m_begin); }
    qint64 bytesAvailable() const { return m_direct ? directAvailable() : m_end - pos(); }

    bool getChar(char *c)
    {
        if (Q_LIKELY(m_cur < m_windowEnd)) {
            *c = *m_cur++;
            return true;
        }
        return getCharSlow(c);
    }

    // Reads up to n octets into to; returns the number read. Fewer than n ends the input.
    qint64 read(char *to, qint64 n)
    {
        // Contents that lie in the window, as nearly all do: copied here, without a call.
        if (Q_LIKELY(n > 0 && n <= m_windowEnd - m_cur)) {
            std::memcpy(to, m_cur, size_t(n));
            m_cur += n;
            return n;
        }
        return readSlow(to, n);
    }

    // Moves n octets on, without reading them from a random-access device; returns the
    // number passed, fewer than n at the end of the input.
    qint64 skip(qint64 n);

    // Whether no octet is left; reads ahead where the end is not known yet, into the window's
    // block (pointers into the window are then invalid).
    bool atEnd();
    // The same question, leaving the window's octets where they are, for a caller that has
    // handed out pointers into it: an input whose end is known (memory, a random-access
    // device, a stream that has ended) answers without reading, by the octets it counted
    // (the size a random-access device had at the start, less what a short read cut off);
    // a stream that has used up its window reads ahead into its other block, allocated on
    // first need, which becomes the window while the old one is kept as it was.
    bool atEndKeepingWindow();

    QIODevice *device() const { return m_device; } // null over a QByteArray

    // The octets read ahead and not taken yet, [cursor(), windowEnd()), for callers that
    // look at several at once; advance() takes n <= windowEnd() - cursor() of them.
    const char *cursor() const { return m_cur; }
    const char *windowEnd() const { return m_windowEnd; }
    void advance(qint64 n) { m_cur += n; }
    // pos() and the end of the input as known so far, for an input read through a window
    // (every input but a direct one): no test of the kind of input.
    qint64 windowedPos() const { return m_windowPos + (m_cur - m_begin); }
    qint64 windowedEnd() const { return m_end; }

    // Puts the device at pos().
    void sync();

private:
    qint64 directPos() const;
    qint64 directAvailable() const;
    bool getCharSlow(char *c);
    qint64 readSlow(char *to, qint64 n);
    bool refill();

    QIODevice *m_device;
    bool m_direct = false; // every call goes to the device
    bool m_counted = false; // direct, and pos() counts the octets taken (sequential devices)
    qint64 m_taken = 0;
    bool m_ended = false; // direct, and a read came back short: the input ends at pos()
    bool m_memory = false; // the window is the whole QBuffer
    bool m_stream = false; // Stream mode over a sequential device: blocks, end not known

    QByteArray m_memoryData; // keeps a QBuffer's data alive while it is read
    std::unique_ptr<char[]> m_block;
    std::unique_ptr<char[]> m_spareBlock; // Stream mode: atEndKeepingWindow() reads into it
    qint64 m_blockSize = 0;

    const char *m_begin = nullptr; // window: octets of the device from m_windowPos on
    const char *m_cur = nullptr;
    const char *m_windowEnd = nullptr;
    qint64 m_windowPos = 0;
    qint64 m_end = 0; // device position after the last octet available
};

#endif // ASN1BERINPUT_P_H
