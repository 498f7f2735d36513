// SPDX-License-Identifier: MIT
#ifndef ASN1BERTEXTDECODER_P_H
#define ASN1BERTEXTDECODER_P_H

#include "Asn1BerTextDecoder.h"
#include "Asn1BerTextMachine_p.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

class QIODevice;

class Asn1BerTextDecoderPrivate
{
public:
    // The source is read in blocks this large; detection looks at the first one.
    static constexpr qint64 BlockSize = qint64(64) * 1024;

    enum class Pull {
        Output, // decoded octets of the current stretch are waiting in m_out
        Consumed, // source octets were taken, nothing to deliver from them yet
        Starved, // the source has nothing to give now and has not ended
        Finished, // the stretch has ended (end of source or an error)
    };
    // Takes one block from the source and decodes it; m_out must be empty.
    Pull pull();

    // Decoded octets not yet taken from m_out, and those of them before the next error.
    qint64 buffered() const { return m_outEnd - m_outBegin; }
    qint64 available() const
    {
        if (m_errors.isEmpty())
            return buffered();
        return qMin(buffered(), m_errors.constFirst().decodedOffset - m_outPos);
    }
    // Every octet before the next error has been taken: the stretch has ended there.
    bool atError() const
    {
        return !m_errors.isEmpty() && m_outPos == m_errors.constFirst().decodedOffset;
    }
    bool ended() const { return atError() || (m_finished && buffered() == 0); }
    void reset();

    QIODevice *m_source = nullptr;
    // Whether the source's atEnd() means its data has ended. QProcess and the sockets say
    // atEnd() whenever nothing is buffered; their end is a read that returns -1.
    bool m_atEndIsEnd = true;
    Asn1BerTextDecoder::Format m_requested = Asn1BerTextDecoder::Detect;
    Asn1BerTextMachine m_machine;
    bool m_detecting = false; // still gathering the first block for detection
    bool m_finished = false; // the machine decodes nothing more

    QByteArray m_in; // source octets not yet fed (only while detecting)
    qint64 m_inSize = 0;
    QByteArray m_out; // decoded octets m_outBegin..m_outEnd not yet delivered
    qint64 m_outBegin = 0;
    qint64 m_outEnd = 0;
    qint64 m_outPos = 0; // the decoded offset of m_out[m_outBegin]

    // Errors met and not gone past yet (the first is decodingError()), those resume() went
    // past, and where the current stretch begins.
    QList<Asn1BerTextDecoder::DecodingError> m_errors;
    QList<Asn1BerTextDecoder::DecodingError> m_passed;
    qint64 m_stretchStart = 0;
};

#endif // ASN1BERTEXTDECODER_P_H
