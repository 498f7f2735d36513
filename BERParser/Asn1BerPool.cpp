// SPDX-License-Identifier: MIT
#include "Asn1BerPool_p.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(Q_OS_LINUX)
#include <sys/mman.h>
#endif

#if defined(__GNUC__)
#define ASN1BER_PREFETCH(address) __builtin_prefetch(address)
#else
#define ASN1BER_PREFETCH(address) ((void)(address))
#endif

// Under AddressSanitizer every object gets an allocation of its own, so that the sanitizer
// sees each one and reports a use after release or a leaked element. Every other build,
// ThreadSanitizer's included, uses the pool below.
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

void *Asn1BerPool::allocateWithRoom(std::size_t size, std::size_t)
{
    return allocate(size); // the sanitizer sees each object apart
}

void *Asn1BerPool::takeRoom(const void *, std::size_t)
{
    return nullptr;
}

void Asn1BerPool::release(void *p)
{
    std::free(p);
}

Asn1BerPool::ReleaseBatch::ReleaseBatch() = default;
Asn1BerPool::ReleaseBatch::~ReleaseBatch() = default;

Asn1BerPool::Local::Local()
    : m_heap(nullptr)
    , m_lastWithRoom(nullptr)
{
}

void *Asn1BerPool::Local::allocateWithRoom(std::size_t size, std::size_t room)
{
    return Asn1BerPool::allocateWithRoom(size, room);
}


#else

namespace {

// Memory comes from the system in blocks aligned to their size, so that the block of any
// pointer is found by masking it; 2 MiB is also the size of a huge page, which the kernel
// can then map with one fault. A block is cut into pages, and each page in use holds objects
// of one size class: a released object goes on its page's free list and is handed out again
// before any fresh memory is, so memory follows the live objects and one long-lived object
// keeps at most its own slot, not a block, from being reused.
constexpr std::size_t BlockSize = std::size_t(2) << 20;
constexpr std::size_t PageSize = std::size_t(64) << 10;
constexpr std::size_t PagesPerBlock = BlockSize / PageSize;
constexpr std::size_t HeaderSize = 4096; // the block's header, in front of its first page

// Every multiple of 8 up to 80, so that elements, which hold their contents octets at their
// length rounded up to 8 (Asn1BerNode_p.h), waste nothing below that: 40 to 64 octets are
// by far the most common requests. Then four classes per doubling, each a multiple of 8, so
// that objects stay aligned.
constexpr std::uint16_t ClassSizes[] = { 8,    16,   24,   32,   40,   48,   56,   64,   72,
                                         80,   96,   112,  128,  160,  192,  224,  256,  320,
                                         384,  448,  512,  640,  768,  896,  1024, 1280, 1536,
                                         1792, 2048, 2560, 3072, 3584, 4096 };
constexpr int ClassCount = int(sizeof ClassSizes / sizeof ClassSizes[0]);
constexpr std::uint8_t NoClass = 0xFF;
static_assert(ClassSizes[ClassCount - 1] == Asn1BerPool::MaxAllocation,
              "the largest class serves the largest allocation");
static_assert(Asn1BerPool::MaxAllocation * 8 <= PageSize - HeaderSize,
              "a page must hold several of the largest allocations");

// The class of a request of size octets, looked up by (size + 3) / 4.
struct ClassTable
{
    std::uint8_t byQuarter[Asn1BerPool::MaxAllocation / 4 + 1];
};

constexpr ClassTable makeClassTable()
{
    ClassTable table = {};
    int c = 0;
    for (std::size_t quarter = 0; quarter <= Asn1BerPool::MaxAllocation / 4; ++quarter) {
        while (ClassSizes[c] < quarter * 4)
            ++c;
        table.byQuarter[quarter] = std::uint8_t(c);
    }
    return table;
}
constexpr ClassTable classTable = makeClassTable();

inline int classOf(std::size_t size)
{
    return classTable.byQuarter[(size + 3) / 4];
}

// A released object holds the address of the next one in its first octets, copied in and
// out so that no object type is assumed there.
inline char *loadLink(const char *object)
{
    char *next;
    std::memcpy(&next, object, sizeof next);
    return next;
}

inline void storeLink(char *object, char *next)
{
    std::memcpy(object, &next, sizeof next);
}

struct Heap;

// A page in use is its heap's current page of its class (carved from), on the list of its
// class's pages with room, or full; an unused page is on the heap's list of free pages.
// While a page is current, its free list, cursor and count of objects handed out live in
// the heap (SizeClass), so that an allocation reads and writes nothing but the heap; the
// page's own fields are brought up to date when it stops being current.
struct Page
{
    char *cursor; // the next octet never handed out
    char *limit; // carving stops once cursor passes it
    char *free; // released objects
    // Objects handed out and not released, but for those handed out while the page is
    // current (SizeClass::taken), which releases into it may make negative meanwhile.
    std::int32_t used;
    std::uint8_t sizeClass;
    bool listed;
    Page *prev;
    Page *next;
    char *start;
    char *end;
};

// Never written: cursor and limit of a class without a current page, so that the next
// request of it takes the slow path.
char emptyPageMark[2];

// A class's current page as its heap carves from it.
struct SizeClass
{
    char *free = nullptr; // released objects of page, handed out first
    char *cursor = emptyPageMark + 1;
    char *limit = emptyPageMark;
    std::int32_t taken = 0; // objects handed out since page became current
    Page *page = nullptr; // null while the class has no current page
};

struct PageList
{
    Page *head = nullptr;

    void push(Page *page)
    {
        page->prev = nullptr;
        page->next = head;
        if (head)
            head->prev = page;
        head = page;
        page->listed = true;
    }

    void remove(Page *page)
    {
        if (page->prev)
            page->prev->next = page->next;
        else
            head = page->next;
        if (page->next)
            page->next->prev = page->prev;
        page->prev = page->next = nullptr;
        page->listed = false;
    }

    Page *pop()
    {
        Page *page = head;
        if (page)
            remove(page);
        return page;
    }
};

struct Block
{
    Heap *owner; // set once, when the block is made
    std::uint32_t pagesInUse;
    Page pages[PagesPerBlock];
};
static_assert(sizeof(Block) <= HeaderSize, "the block header outgrew its space");

inline Block *blockOf(const void *p)
{
    // Back to the start of the block by pointer arithmetic: an integer made a pointer again
    // would hide from the optimiser what the pointer points into.
    const char *c = static_cast<const char *>(p);
    return reinterpret_cast<Block *>(
        const_cast<char *>(c - (reinterpret_cast<std::uintptr_t>(p) & (BlockSize - 1))));
}

inline Page *pageOf(Block *block, const void *p)
{
    return &block->pages[(reinterpret_cast<std::uintptr_t>(p) & (BlockSize - 1)) / PageSize];
}

// The memory of one thread. Only that thread touches it, except its list of objects that
// other threads released, which it takes over now and then. When the thread ends the heap is
// orphaned: kept, with what still lives in it, for the next thread that starts to allocate,
// and meanwhile worked on only under orphanMutex(). Heaps are never freed, so a thread
// releasing into one never finds it gone; there are at most as many as threads ever ran at
// once.
// Whether the heap's next blocks get huge pages (adviseHugePages()).
struct HugePageState
{
    std::uint32_t pause = 0; // blocks still to make without them
    std::uint32_t nextPause = 16; // the pause after the next dear faults: HugePageFirstPause
    std::uint8_t dearInRow = 0; // dear first faults of advised blocks in a row
};

struct Heap
{
    SizeClass classes[ClassCount];
    PageList withRoom[ClassCount];
    PageList freePages;
    Block *spare = nullptr; // the one block without objects that is kept for reuse
    HugePageState hugePages;
    std::atomic<const void *> thread{ nullptr }; // threadTag() of its thread; null if orphaned
    Heap *nextOrphan = nullptr;
    // Written by other threads: a line of their own, so that their releases do not take the
    // line that every allocation reads away from the heap's thread.
    alignas(64) std::atomic<char *> remote{ nullptr }; // objects other threads released, linked
    std::atomic<bool> orphaned{ false };
};

// The heap of threads that have none: no thread owns its blocks (it has none), and its
// current pages send every request to the slow path.
Heap noHeap;

std::mutex &orphanMutex()
{
    static std::mutex *mutex = new std::mutex; // never destroyed: releases come until exit
    return *mutex;
}
Heap *orphans = nullptr; // under orphanMutex()

// A value that tells the calling thread from every other running thread. The thread pointer
// where the compiler reads it inline: releasing an object then needs no thread-local lookup,
// which for a library that may be loaded with dlopen is a call. Elsewhere, the address of a
// thread-local object.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 11                             \
    && (defined(__x86_64__) || defined(__aarch64__))
#define ASN1BER_POOL_THREAD_POINTER 1
inline const void *threadTag()
{
    return __builtin_thread_pointer();
}
#else
thread_local char tlsTag;
inline const void *threadTag()
{
    return &tlsTag;
}
#endif

// Plain data, constant-initialised, so reaching it costs no thread-local guard and it stays
// usable while the thread's other thread-local objects are destroyed.
struct ThreadState
{
    Heap *heap;
    // Objects released into another thread's heap while a ReleaseBatch is open, linked, so
    // that they are handed over with one atomic operation.
    Heap *pendingHeap;
    char *pendingFirst;
    char *pendingLast;
    int batchDepth;
    bool exited; // the heap was orphaned: the thread is ending
};

thread_local ThreadState tls = { &noHeap, nullptr, nullptr, nullptr, 0, false };

#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
// Huge pages, while they come cheap. One fault then maps a whole block, which halves a
// decode's time when the kernel has a huge page at hand (a fault of 50 microseconds here).
// When it has to make one first (compact memory, or have a virtual machine's host back the
// page), the fault took 5 to 7 ms, five times what the block's 512 faults of small pages
// cost; right after other processes freed memory nearly every fault was such, and decoding
// two to three times slower than with small pages (bench/README.md). So each advised
// block's first fault is timed: after three dear ones in a row the advice stops for some
// blocks, for twice as many each time the next try is dear too, and a cheap one resumes it.
constexpr std::int64_t HugePageFaultBudgetNs = 1000000; // 512 small-page faults, measured
constexpr std::uint8_t HugePageDearInRow = 3; // one or two among cheap ones are common
constexpr std::uint32_t HugePageFirstPause = 16; // blocks, 32 MiB
constexpr std::uint32_t HugePageLongestPause = 256;
static_assert(HugePageState().nextPause == HugePageFirstPause,
              "a heap starts with the first pause");

// Advises huge pages on a fresh block and faults it in, while they have been cheap.
void adviseHugePages(Heap &heap, char *block)
{
    HugePageState &state = heap.hugePages;
    if (state.pause > 0) {
        --state.pause;
        return;
    }
    madvise(block, BlockSize, MADV_HUGEPAGE);
    const auto start = std::chrono::steady_clock::now();
    *static_cast<volatile char *>(block) = 0; // the fault that maps the block
    const auto took = std::chrono::steady_clock::now() - start;
    if (took <= std::chrono::nanoseconds(HugePageFaultBudgetNs)) {
        state = HugePageState();
        return;
    }
    if (++state.dearInRow < HugePageDearInRow)
        return;
    state.pause = state.nextPause;
    state.nextPause = std::min(2 * state.nextPause, HugePageLongestPause);
    state.dearInRow = HugePageDearInRow - 1; // one dear try after the pause stops it again
}
#endif

Block *newBlock(Heap &heap)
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
    adviseHugePages(heap, static_cast<char *>(memory));
#endif
    auto *block = new (memory) Block;
    block->owner = &heap;
    block->pagesInUse = 0;
    char *const base = static_cast<char *>(memory);
    for (std::size_t i = PagesPerBlock; i-- > 0;) {
        Page &page = block->pages[i];
        page = Page{};
        page.sizeClass = NoClass;
        page.start = base + i * PageSize + (i == 0 ? HeaderSize : 0);
        page.end = base + (i + 1) * PageSize;
        heap.freePages.push(&page);
    }
    return block;
}

void freeBlock(Heap &heap, Block *block)
{
    for (Page &page : block->pages)
        heap.freePages.remove(&page);
    if (heap.spare == block)
        heap.spare = nullptr;
    block->~Block();
#if defined(Q_OS_WIN)
    _aligned_free(block);
#else
    std::free(block);
#endif
}

Page *takeFreePage(Heap &heap, int sizeClass)
{
    Page *page = heap.freePages.pop();
    if (!page) {
        newBlock(heap);
        page = heap.freePages.pop();
    }
    Block *block = blockOf(page->start);
    if (block->pagesInUse++ == 0 && heap.spare == block)
        heap.spare = nullptr;
    page->sizeClass = std::uint8_t(sizeClass);
    page->cursor = page->start;
    page->limit = page->end - ClassSizes[sizeClass];
    page->free = nullptr;
    page->used = 0;
    return page;
}

void pageEmptied(Heap &heap, Block *block, Page *page)
{
    SizeClass &sc = heap.classes[page->sizeClass];
    if (sc.page == page)
        sc = SizeClass();
    else if (page->listed)
        heap.withRoom[page->sizeClass].remove(page);
    page->sizeClass = NoClass;
    page->free = nullptr;
    heap.freePages.push(page);
    if (--block->pagesInUse > 0)
        return;
    // One empty block is kept, so that a program that makes and frees a few elements in
    // turn does not map and unmap a block each time.
    if (!heap.spare && !heap.orphaned.load(std::memory_order_relaxed))
        heap.spare = block;
    else
        freeBlock(heap, block);
}

// Called by the heap's thread, or under orphanMutex() for an orphaned heap.
void releaseInto(Heap &heap, Block *block, char *p)
{
    Page *page = pageOf(block, p);
    SizeClass &sc = heap.classes[page->sizeClass];
    if (sc.page == page) {
        storeLink(p, sc.free);
        sc.free = p;
        if (--sc.taken + page->used == 0)
            pageEmptied(heap, block, page);
        return;
    }
    storeLink(p, page->free);
    page->free = p;
    if (--page->used == 0)
        pageEmptied(heap, block, page);
    else if (!page->listed)
        heap.withRoom[page->sizeClass].push(page);
}

// Makes page the current page of its class, which has none.
void makeCurrent(Heap &heap, Page *page)
{
    SizeClass &sc = heap.classes[page->sizeClass];
    Q_ASSERT(!sc.page && !page->listed);
    sc.free = page->free;
    sc.cursor = page->cursor;
    sc.limit = page->limit;
    sc.taken = 0;
    sc.page = page;
    page->free = nullptr;
}

// The class's current page, if any, stops being current: its count and free list go back
// to it, and it goes on the list of pages with room if it has any.
void retireCurrent(Heap &heap, int sizeClass)
{
    SizeClass &sc = heap.classes[sizeClass];
    Page *page = sc.page;
    if (!page)
        return;
    page->used += sc.taken;
    page->free = sc.free;
    page->cursor = sc.cursor;
    sc = SizeClass();
    if (page->used == 0)
        pageEmptied(heap, blockOf(page->start), page);
    else if (page->free || page->cursor <= page->limit)
        heap.withRoom[sizeClass].push(page);
    // A full page is on no list; the first release into it puts it on one.
}

void collectRemote(Heap &heap)
{
    if (!heap.remote.load(std::memory_order_relaxed))
        return;
    char *p = heap.remote.exchange(nullptr, std::memory_order_seq_cst);
    while (p) {
        char *const next = loadLink(p);
        releaseInto(heap, blockOf(p), p);
        p = next;
    }
}

// Hands the linked objects first...last to heap, whose thread takes them over the next time
// it needs a page. An orphaned heap has no thread: the caller does that work itself. The
// check comes after the push, and the orphaning thread collects after marking the heap, so
// one of the two always sees the objects.
void pushRemote(Heap *heap, char *first, char *last)
{
    char *head = heap->remote.load(std::memory_order_relaxed);
    do {
        storeLink(last, head);
    } while (!heap->remote.compare_exchange_weak(head, first, std::memory_order_seq_cst,
                                                 std::memory_order_relaxed));
    if (heap->orphaned.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> lock(orphanMutex());
        if (heap->orphaned.load(std::memory_order_relaxed))
            collectRemote(*heap);
    }
}

void flushPending(ThreadState &state)
{
    if (!state.pendingHeap)
        return;
    Heap *const heap = state.pendingHeap;
    state.pendingHeap = nullptr;
    pushRemote(heap, state.pendingFirst, state.pendingLast);
}

// Under orphanMutex(). The current pages go back to the lists, so that a thread adopting the
// heap, and the orphan's own empty-page handling, see every page as it is.
void orphanLocked(Heap &heap)
{
    heap.thread.store(nullptr, std::memory_order_relaxed);
    heap.orphaned.store(true, std::memory_order_seq_cst);
    collectRemote(heap);
    for (int c = 0; c < ClassCount; ++c)
        retireCurrent(heap, c);
    if (Block *spare = heap.spare)
        freeBlock(heap, spare);
    heap.nextOrphan = orphans;
    orphans = &heap;
}

// Under orphanMutex(). The heap stays marked orphaned until its new thread has it.
Heap *adoptLocked()
{
    Heap *heap = orphans;
    if (!heap)
        return new Heap;
    orphans = heap->nextOrphan;
    heap->nextOrphan = nullptr;
    return heap;
}

struct HeapGuard
{
    ~HeapGuard()
    {
        ThreadState &state = tls;
        flushPending(state);
        if (state.heap == &noHeap)
            return;
        std::lock_guard<std::mutex> lock(orphanMutex());
        orphanLocked(*state.heap);
        state.heap = &noHeap;
        state.exited = true;
    }
};
thread_local HeapGuard tlsGuard;

// A request that the current page of its class cannot serve.
char *carveSlow(Heap &heap, int sizeClass)
{
    collectRemote(heap);
    SizeClass &sc = heap.classes[sizeClass];
    if (!sc.free && sc.cursor > sc.limit) {
        retireCurrent(heap, sizeClass);
        Page *page = heap.withRoom[sizeClass].pop();
        if (!page)
            page = takeFreePage(heap, sizeClass);
        makeCurrent(heap, page);
    }
    ++sc.taken;
    if (char *p = sc.free) {
        sc.free = loadLink(p);
        return p;
    }
    char *p = sc.cursor;
    sc.cursor += ClassSizes[sizeClass];
    return p;
}

Q_NEVER_INLINE char *allocateSlow(int sizeClass)
{
    ThreadState &state = tls;
    if (state.heap == &noHeap) {
        std::unique_lock<std::mutex> lock(orphanMutex());
        Heap *heap = adoptLocked();
        if (state.exited) {
            // Allocating while the thread's other thread-local objects are destroyed: the
            // heap goes straight back to the orphans.
            char *p = carveSlow(*heap, sizeClass);
            orphanLocked(*heap);
            return p;
        }
        heap->orphaned.store(false, std::memory_order_seq_cst);
        heap->thread.store(threadTag(), std::memory_order_relaxed);
        lock.unlock();
        (void)&tlsGuard; // registers the guard's destructor for this thread
        state.heap = heap;
    }
    return carveSlow(*state.heap, sizeClass);
}

#if defined(ASN1BER_POOL_THREAD_POINTER)
// The heaps of running threads by their thread tag, so that an allocation finds the calling
// thread's heap without a thread-local lookup (a call, in a library that may be loaded with
// dlopen). A slot may hold a stale heap or another thread's: it counts only while the heap
// says the calling thread owns it, which only that thread itself sets and clears. Threads
// whose tags share a slot take turns in it, through the thread-local lookup.
//
// A slot also holds the last allocateWithRoom() of its thread until takeRoom() asks, so that
// asking reads one word. Threads that share a slot may overwrite each other's: takeRoom()
// then says no and the companion goes apart. It never says yes wrongly: the slot only ever
// holds an object that was handed out with room and not yet asked for, and only the code that
// got it asks for it.
constexpr std::size_t HeapSlots = 256;
struct alignas(64) HeapSlot // a line each: threads of other slots write theirs all the time
{
    std::atomic<Heap *> heap{ nullptr };
    std::atomic<const void *> lastWithRoom{ nullptr };
};
HeapSlot heapSlots[HeapSlots];

inline HeapSlot &heapSlot(const void *tag)
{
    // Thread pointers lie a stack size apart, so their low bits say little: hash them all.
    const auto bits = std::uint64_t(reinterpret_cast<std::uintptr_t>(tag));
    return heapSlots[(bits * 0x9E3779B97F4A7C15u) >> 56];
}

Q_NEVER_INLINE Heap &lookUpHeap(const void *tag)
{
    Heap *heap = tls.heap;
    if (heap != &noHeap)
        heapSlot(tag).heap.store(heap, std::memory_order_relaxed);
    return *heap;
}

inline Heap &callingHeap()
{
    const void *tag = threadTag();
    Heap *heap = heapSlot(tag).heap.load(std::memory_order_relaxed);
    if (Q_LIKELY(heap && heap->thread.load(std::memory_order_relaxed) == tag))
        return *heap;
    return lookUpHeap(tag);
}

inline std::atomic<const void *> &lastWithRoom()
{
    return heapSlot(threadTag()).lastWithRoom;
}
#else
inline Heap &callingHeap()
{
    return *tls.heap;
}

thread_local std::atomic<const void *> tlsLastWithRoom{ nullptr };

inline std::atomic<const void *> &lastWithRoom()
{
    return tlsLastWithRoom;
}
#endif

inline char *carve(Heap &heap, int sizeClass)
{
    SizeClass &sc = heap.classes[sizeClass];
    if (char *p = sc.free) {
        char *const next = loadLink(p);
        sc.free = next;
        ++sc.taken;
        // Released objects lie wherever the freed tree had them and are long out of the
        // cache: fetching the next one now keeps its link from stalling the next request.
        ASN1BER_PREFETCH(next);
        return p;
    }
    if (sc.cursor <= sc.limit) {
        char *p = sc.cursor;
        sc.cursor += ClassSizes[sizeClass];
        ++sc.taken;
        return p;
    }
    return allocateSlow(sizeClass);
}

// allocateWithRoom() from heap, the calling thread's, whose mark for takeRoom() is last.
inline char *carveWithRoom(Heap &heap, std::atomic<const void *> &last, std::size_t size,
                           std::size_t room)
{
    Q_ASSERT(size % 8 == 0 && size + room <= Asn1BerPool::MaxAllocation);
    char *p = carve(heap, classOf((size + room + 7) & ~std::size_t(7)));
    last.store(p, std::memory_order_relaxed);
    return p;
}

} // namespace

void *Asn1BerPool::allocate(std::size_t size)
{
    Q_ASSERT(size <= MaxAllocation);
    return carve(callingHeap(), classOf((size + 7) & ~std::size_t(7)));
}

void *Asn1BerPool::allocateWithRoom(std::size_t size, std::size_t room)
{
    return carveWithRoom(callingHeap(), lastWithRoom(), size, room);
}

void *Asn1BerPool::takeRoom(const void *object, std::size_t size)
{
    std::atomic<const void *> &last = lastWithRoom();
    if (last.load(std::memory_order_relaxed) != object)
        return nullptr;
    last.store(nullptr, std::memory_order_relaxed);
    return static_cast<char *>(const_cast<void *>(object)) + size;
}

void Asn1BerPool::release(void *object)
{
    if (!object)
        return;
    auto *p = static_cast<char *>(object);
    Block *const block = blockOf(p);
    Heap *const owner = block->owner;
    if (owner->thread.load(std::memory_order_relaxed) == threadTag()) {
        releaseInto(*owner, block, p);
        return;
    }
    ThreadState &state = tls;
    if (state.batchDepth == 0) {
        pushRemote(owner, p, p);
        return;
    }
    if (state.pendingHeap != owner) {
        flushPending(state);
        state.pendingHeap = owner;
        state.pendingLast = p;
        storeLink(p, nullptr);
    } else {
        storeLink(p, state.pendingFirst);
    }
    state.pendingFirst = p;
}

Asn1BerPool::Local::Local()
{
    Heap *heap = &callingHeap();
    if (heap == &noHeap) {
        // The thread's first allocation makes its heap.
        release(allocate(8));
        heap = &callingHeap();
    }
    m_heap = heap;
    m_lastWithRoom = &lastWithRoom();
}

void *Asn1BerPool::Local::allocateWithRoom(std::size_t size, std::size_t room)
{
    Q_ASSERT(static_cast<Heap *>(m_heap) == &callingHeap());
    return carveWithRoom(*static_cast<Heap *>(m_heap),
                         *static_cast<std::atomic<const void *> *>(m_lastWithRoom), size, room);
}

Asn1BerPool::ReleaseBatch::ReleaseBatch()
{
    ++tls.batchDepth;
}

Asn1BerPool::ReleaseBatch::~ReleaseBatch()
{
    ThreadState &state = tls;
    if (--state.batchDepth == 0)
        flushPending(state);
}

#endif // ASN1BER_POOL_PER_OBJECT
