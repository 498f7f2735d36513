// SPDX-License-Identifier: MIT
//
// Deep and wide BER inputs built in code, in linear time, for the suites and benchmarks that
// check that nothing recurses over the nesting or walks a long sibling list more than once.

#ifndef LUMARIN_TEST_INPUTS_H
#define LUMARIN_TEST_INPUTS_H

#include <QByteArray>

namespace TestInputs {

// depth nested indefinite-length SEQUENCEs (30 80) around innermost, each closed by its
// end-of-contents octets (00 00).
QByteArray indefiniteNesting(int depth, const QByteArray &innermost = QByteArray());

// 30 80 depth times and nothing after: every level ends with the input.
QByteArray unendedNesting(int depth);

// A NULL (05 00) inside depth nested definite-length SEQUENCEs with the shortest length
// forms (X.690 8.1.3).
QByteArray definiteNesting(int depth);

// depth nested definite-length SEQUENCEs, each with a four-octet length (30 84 xx xx xx xx),
// the innermost empty: six octets a level.
QByteArray fourOctetNesting(int depth);

// count INTEGER elements 02 01 nn (nn the index modulo 128), inside one SEQUENCE with a
// four-octet length when inSequence, else one after another at the top level.
QByteArray integers(int count, bool inSequence);

} // namespace TestInputs

#endif // LUMARIN_TEST_INPUTS_H
