// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_WRAPPED_H
#define LUMADUMP_WRAPPED_H

#include <Asn1BerReader.h>

// Tag numbers and lengths beyond 32 bits (BER allows any): the reader keeps their low 32
// bits, as Asn1BerParser does, and goes on with them, so the element is not what the input
// says. lumadump reports such an element, at its StartElement, as a decoding error.
// Null when the element at reader's StartElement has neither.
inline const char *wrappedText(const Asn1BerReader &reader)
{
    if (Q_LIKELY(!reader.hasWrappedTag() && !reader.hasWrappedLength()))
        return nullptr;
    return reader.hasWrappedLength()
        ? "Length beyond 32 bits, taken as its low 32 bits"
        : "Tag number beyond 32 bits, taken as its low 32 bits";
}

#endif // LUMADUMP_WRAPPED_H
