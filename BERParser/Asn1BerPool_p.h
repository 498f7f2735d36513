// SPDX-License-Identifier: MIT
//
// Memory for elements: their objects, private records and short contents octets.
//
// A decoded file holds millions of small objects that are made one after the other and
// mostly freed together, so they are carved out of large blocks instead of being allocated
// one by one: no per-object header, no per-object allocator call, and few fresh pages.
// Each thread carves from pages of its own without locking, one size class per page; a
// released object is reused by its page before fresh memory is, so a program that decodes
// for hours holds about what it keeps alive, whatever it keeps. Objects may be released from
// any thread: they go back to the thread that carved them, which takes them over when it
// next needs a page (see Asn1BerPool.cpp).

#ifndef ASN1BERPOOL_P_H
#define ASN1BERPOOL_P_H

#include <cstddef>

namespace Asn1BerPool {

// Largest request allocate() serves; callers place larger objects elsewhere.
constexpr std::size_t MaxAllocation = 4096;

// Returns size bytes (at most MaxAllocation), aligned for any object of up to 8-byte
// alignment. Never returns null; throws std::bad_alloc when memory is exhausted.
void *allocate(std::size_t size);

// For an object whose companion is best placed right behind it (an element and its record):
// allocates size octets (a multiple of 8) with room octets behind them when the pool can,
// and remembers that for the calling thread. takeRoom(object, size), called next on that
// thread, returns where the room starts, or null when object got none (then the companion
// is allocated apart). The room is released with the object.
void *allocateWithRoom(std::size_t size, std::size_t room);
void *takeRoom(const void *object, std::size_t size);

// Gives back memory from allocate(); may be called from any thread. Null is ignored.
void release(void *p);

// The calling thread's memory, found once: for code that makes many objects in a row on one
// thread (the decoder), so that each allocation skips finding the thread's memory again.
// Use it on the thread that made it only, while that thread runs; what it hands out is
// released with release() like any other memory of the pool.
class Local
{
public:
    Local();
    // As allocateWithRoom(); takeRoom() finds the room the same way.
    void *allocateWithRoom(std::size_t size, std::size_t room);

private:
    // Unused where every object has an allocation of its own (AddressSanitizer builds).
    [[maybe_unused]] void *m_heap; // the thread's heap
    [[maybe_unused]] void *m_lastWithRoom; // where takeRoom() looks for the last room
};

// While one exists on a thread, that thread's releases of objects another thread carved are
// gathered and handed over when the last one ends: deleting a large tree built elsewhere
// then costs one atomic operation instead of one per object.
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
