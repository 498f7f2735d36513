// SPDX-License-Identifier: MIT
#include "Chains.h"

#include "Asn1BerNode.h"

// Frees a sibling chain iteratively, reading next() before its element is deleted.
void deleteChain(Asn1BerNode *first)
{
    while (first) {
        Asn1BerNode *const next = first->next();
        delete first;
        first = next;
    }
}
