// SPDX-License-Identifier: MIT
#ifndef LUMARIN_TEST_CHAINS_H
#define LUMARIN_TEST_CHAINS_H

class Asn1BerNode;

// Deletes first and every element after it in its chain of siblings, each with its subtree:
// what Asn1BerParser::parse() hands to its caller. Does nothing for nullptr.
void deleteChain(Asn1BerNode *first);

#endif // LUMARIN_TEST_CHAINS_H
