// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_REENCODE_H
#define LUMADUMP_REENCODE_H

#include <QString>
#include <QtGlobal>

class Asn1BerReader;
class Output;

// --reencode: each top-level element decoded into a tree and written back through
// Asn1BerSerializer, every length definite and in the shortest form. Elements that failed
// to decode are left out (the rest of their parent is written), and each counts as a
// problem; so does the damage of Damage.h, written as decoded: an element cut short with the
// children it holds, one with a value beyond 32 bits with its low 32 bits, one that ran past
// its parent inside that parent (whose length then grows). *message says how many and the
// first. A stretch of an input that goes on after a damaged PEM block starts at base.
qint64 reencode(Asn1BerReader &reader, Output &out, QString *message, qint64 base = 0);

#endif // LUMADUMP_REENCODE_H
