// SPDX-License-Identifier: MIT
//
// Memory for elements: their objects, private records and short contents octets.
//
// A decoded file holds millions of small objects that are made one after the other and
// mostly freed together, so they are carved out of large blocks instead of being allocated
// one by one: no per-object header, no per-object allocator call, and few fresh pages.
// Each thread carves from a block of its own without locking; a block counts the objects
// it still holds and is returned to the system when the last of them is released, from
// whichever thread that happens. The price is that one long-lived object keeps its whole
// block (BlockSize) alive.

#ifndef ASN1BERPOOL_P_H
#define ASN1BERPOOL_P_H

#include <cstddef>

// Marks a thread_local of plain data that hot paths reach: the library is linked at load
// time, so the static TLS model is available to it and saves a call per access.
#if defined(__GNUC__) && defined(__linux__)
#define ASN1BER_HOT_THREAD_LOCAL __attribute__((tls_model("initial-exec"))) thread_local
#else
#define ASN1BER_HOT_THREAD_LOCAL thread_local
#endif

namespace Asn1BerPool {

// Largest request allocate() serves; callers place larger objects elsewhere.
constexpr std::size_t MaxAllocation = 4096;

// Returns size bytes (at most MaxAllocation), aligned for any object of up to 8-byte
// alignment. Never returns null; throws std::bad_alloc when memory is exhausted.
void *allocate(std::size_t size);

// As allocate(), without alignment: for octet strings, which are packed one after another.
char *allocateOctets(std::size_t size);

// Gives back memory from allocate(); may be called from any thread. Null is ignored.
void release(void *p);

// While one exists on a thread, that thread's releases are gathered and published per block
// when the last one ends: deleting a large tree then costs one atomic operation per block
// instead of one per object. Blocks are returned to the system only after that.
class ReleaseBatch
{
public:
    ReleaseBatch();
    ~ReleaseBatch();
    ReleaseBatch(const ReleaseBatch &) = delete;
    ReleaseBatch &operator=(const ReleaseBatch &) = delete;
};

} // namespace Asn1BerPool

#endif // ASN1BERPOOL_P_H
