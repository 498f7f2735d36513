// SPDX-License-Identifier: MIT
#include "Asn1BerPool_p.h"

#include <QtGlobal>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

// Under AddressSanitizer every object gets an allocation of its own, so that the sanitizer
// sees each one and reports a use after release or a leaked element.
#if defined(__SANITIZE_ADDRESS__)
#define ASN1BER_POOL_PER_OBJECT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ASN1BER_POOL_PER_OBJECT 1
#endif
#endif

#if defined(ASN1BER_POOL_PER_OBJECT)

void *Asn1BerPool::allocate(std::size_t size)
{
    Q_ASSERT(size <= MaxAllocation);
    void *p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

char *Asn1BerPool::allocateOctets(std::size_t size)
{
    return static_cast<char *>(allocate(size));
}

void Asn1BerPool::release(void *p)
{
    std::free(p);
}

Asn1BerPool::ReleaseBatch::ReleaseBatch() = default;
Asn1BerPool::ReleaseBatch::~ReleaseBatch() = default;

#else

namespace {

// Blocks are aligned to their size, so the block of any pointer is found by masking it.
// 2 MiB is also the size of a huge page, which the kernel can then map with one fault.
constexpr std::size_t BlockSize = std::size_t(2) << 20;
constexpr std::size_t HeaderSize = 64;
static_assert(Asn1BerPool::MaxAllocation <= (BlockSize - HeaderSize) / 8,
              "a block must hold many of the largest allocations");

// A block's count of live objects. While a thread carves from the block the count carries a
// large bias, so the owner counts its allocations without atomics and publishes them once,
// when it retires the block; releases from any thread decrement the count atomically.
constexpr std::int64_t LiveBias = std::int64_t(1) << 62;

struct alignas(HeaderSize) BlockHeader
{
    std::atomic<std::int64_t> live;
};
static_assert(sizeof(BlockHeader) == HeaderSize, "header padding");

BlockHeader *newBlock()
{
    void *memory = nullptr;
#if defined(Q_OS_WIN)
    memory = _aligned_malloc(BlockSize, BlockSize);
#else
    if (posix_memalign(&memory, BlockSize, BlockSize) != 0)
        memory = nullptr;
#endif
    if (!memory)
        throw std::bad_alloc();
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    madvise(memory, BlockSize, MADV_HUGEPAGE);
#endif
    auto *block = new (memory) BlockHeader;
    block->live.store(LiveBias, std::memory_order_relaxed);
    return block;
}

void freeBlock(BlockHeader *block)
{
    block->~BlockHeader();
#if defined(Q_OS_WIN)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

// Takes count objects off the block's live count; the last one out frees the block.
void releaseCount(BlockHeader *block, std::int64_t count)
{
    if (block->live.fetch_sub(count, std::memory_order_acq_rel) == count)
        freeBlock(block);
}

// A block the calling thread carves from. Trivially destructible, so that it stays usable
// while other thread-local objects are destroyed; ThreadCacheGuard retires it when the thread
// ends. Each thread has two: one for aligned objects, one for packed octet strings.
struct ThreadCache
{
    BlockHeader *block;
    char *cursor;
    char *end;
    std::int64_t handedOut;
};

ASN1BER_HOT_THREAD_LOCAL ThreadCache tlsCache[2] = { { nullptr, nullptr, nullptr, 0 },
                                                    { nullptr, nullptr, nullptr, 0 } };

void retire(ThreadCache &cache)
{
    BlockHeader *block = cache.block;
    if (!block)
        return;
    const std::int64_t unused = LiveBias - cache.handedOut;
    cache = { nullptr, nullptr, nullptr, 0 };
    releaseCount(block, unused);
}

struct ThreadCacheGuard
{
    ~ThreadCacheGuard()
    {
        retire(tlsCache[0]);
        retire(tlsCache[1]);
    }
};
thread_local ThreadCacheGuard tlsGuard;

Q_NEVER_INLINE void refill(ThreadCache &cache)
{
    (void)&tlsGuard; // registers the guard's destructor for this thread
    retire(cache);
    BlockHeader *block = newBlock();
    char *base = reinterpret_cast<char *>(block);
    cache = { block, base + HeaderSize, base + BlockSize, 0 };
}

// Never zero-sized: a zero-size request at the very end of a block would return the address
// of the next block.
inline char *carve(ThreadCache &cache, std::size_t size)
{
    if (std::size_t(cache.end - cache.cursor) < size)
        refill(cache);
    char *p = cache.cursor;
    cache.cursor += size;
    ++cache.handedOut;
    return p;
}

} // namespace

void *Asn1BerPool::allocate(std::size_t size)
{
    Q_ASSERT(size <= MaxAllocation);
    return carve(tlsCache[0], ((size ? size : 1) + 7) & ~std::size_t(7));
}

char *Asn1BerPool::allocateOctets(std::size_t size)
{
    Q_ASSERT(size <= MaxAllocation);
    return carve(tlsCache[1], size ? size : 1);
}

namespace {

// Releases gathered while a ReleaseBatch is open: per block, a count published with one
// atomic operation. Two blocks, since an element's objects and its octets lie in different
// blocks and are released alternately.
struct PendingReleases
{
    BlockHeader *block[2];
    std::int64_t count[2];
    int depth;
};

ASN1BER_HOT_THREAD_LOCAL PendingReleases tlsReleases = { { nullptr, nullptr }, { 0, 0 }, 0 };

void flush(PendingReleases &pending, int slot)
{
    if (pending.block[slot])
        releaseCount(pending.block[slot], pending.count[slot]);
    pending.block[slot] = nullptr;
    pending.count[slot] = 0;
}

} // namespace

void Asn1BerPool::release(void *p)
{
    if (!p)
        return;
    // The block starts where the pointer's offset within BlockSize is taken off it.
    const std::uintptr_t offset = reinterpret_cast<std::uintptr_t>(p) & (BlockSize - 1);
    auto *block = reinterpret_cast<BlockHeader *>(static_cast<char *>(p) - offset);
    PendingReleases &pending = tlsReleases;
    if (pending.depth == 0) {
        releaseCount(block, 1);
        return;
    }
    if (pending.block[0] != block) {
        if (pending.block[1] != block) {
            flush(pending, 1);
            pending.block[1] = block;
        }
        std::swap(pending.block[0], pending.block[1]); // most recent first
        std::swap(pending.count[0], pending.count[1]);
    }
    ++pending.count[0];
}

Asn1BerPool::ReleaseBatch::ReleaseBatch()
{
    ++tlsReleases.depth;
}

Asn1BerPool::ReleaseBatch::~ReleaseBatch()
{
    PendingReleases &pending = tlsReleases;
    if (--pending.depth == 0) {
        flush(pending, 0);
        flush(pending, 1);
    }
}

#endif // ASN1BER_POOL_PER_OBJECT
