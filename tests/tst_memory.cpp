// SPDX-License-Identifier: MIT
//
// Memory over many decoded trees, as a program that runs for hours uses the library: decode a
// CRL, keep one small element, delete the tree; repeat. What the process holds must follow
// what it keeps alive, not the number of trees it has decoded: freed element memory has to be
// reused, and one kept element must not hold a whole block of the element pool. Resident
// memory comes from /proc/self/statm; the figures over thousands of rounds are bench_codec's.

#include "Asn1BerNode.h"
#include "Asn1BerParser.h"
#include "Chains.h"

#include <QByteArray>
#include <QFile>
#include <QSemaphore>
#include <QTest>

#include <unistd.h>

#include <thread>
#include <vector>

namespace {

const char CrlPath[] = LUMARIN_TEST_DATA "/corpus/files/cv-x509-custom-crl_almost_10k.der";

// Rounds before the first measurement, so that the pool, the allocator and Qt have settled,
// and rounds after it. A pool that keeps a block for each kept element grows by megabytes a
// round here; one that reuses freed memory stays within a few.
constexpr int WarmUpRounds = 20;
constexpr int MeasuredRounds = 300;
constexpr qint64 AllowedGrowth = 16 << 20;

qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// The revoked certificates: the child of tbsCertList with the most children.
Asn1BerNode *revokedList(Asn1BerNode *root)
{
    Asn1BerNode *best = nullptr;
    int bestCount = 0;
    for (Asn1BerNode *c = root->firstChild()->firstChild(); c; c = c->next()) {
        int count = 0;
        for (Asn1BerNode *e = c->firstChild(); e; e = e->next())
            ++count;
        if (count > bestCount) {
            best = c;
            bestCount = count;
        }
    }
    return best;
}

// An entry in the middle of the list, a different one each round.
Asn1BerNode *entryFor(Asn1BerNode *root, int round)
{
    Asn1BerNode *entry = revokedList(root)->firstChild()->next();
    for (int i = round % 500; i > 0 && entry->next()->next(); --i)
        entry = entry->next();
    return entry;
}

void unlink(Asn1BerNode *element)
{
    element->prev()->setNext(element->next());
    element->next()->setPrev(element->prev());
    element->setPrev(nullptr);
    element->setNext(nullptr);
}

enum class Keep { Clone, Unlinked };

// Where the trees are decoded and deleted.
enum class Threads {
    One, // decoded and deleted on the test's thread
    Worker, // decoded on one long-lived thread, deleted on the test's thread
    ThreadPerTree, // each decoded on a thread of its own that ends before it is deleted
};

// Decodes data on a thread that lives as long as the object, one tree per call.
class DecodingThread
{
public:
    explicit DecodingThread(const QByteArray &data)
        : m_data(data)
        , m_thread([this] { run(); })
    {
    }

    ~DecodingThread()
    {
        m_stop = true;
        m_request.release();
        m_thread.join();
    }

    Asn1BerNode *decode()
    {
        m_request.release();
        m_done.acquire();
        return m_tree;
    }

private:
    void run()
    {
        for (;;) {
            m_request.acquire();
            if (m_stop)
                return;
            Asn1BerParser parser(m_data);
            m_tree = parser.parse(nullptr);
            m_done.release();
        }
    }

    const QByteArray m_data;
    QSemaphore m_request;
    QSemaphore m_done;
    Asn1BerNode *m_tree = nullptr;
    bool m_stop = false; // written before a release of m_request, read after its acquire
    std::thread m_thread;
};

} // namespace

Q_DECLARE_METATYPE(Keep)
Q_DECLARE_METATYPE(Threads)

class tst_Memory : public QObject
{
    Q_OBJECT

private slots:
    void keepOneElementPerTree_data();
    void keepOneElementPerTree();
};

void tst_Memory::keepOneElementPerTree_data()
{
    QTest::addColumn<Keep>("keep");
    QTest::addColumn<Threads>("threads");
    QTest::newRow("clone") << Keep::Clone << Threads::One;
    QTest::newRow("unlinked") << Keep::Unlinked << Threads::One;
    QTest::newRow("clone-trees-from-a-worker") << Keep::Clone << Threads::Worker;
    QTest::newRow("unlinked-trees-from-a-worker") << Keep::Unlinked << Threads::Worker;
    QTest::newRow("unlinked-trees-from-ended-threads") << Keep::Unlinked << Threads::ThreadPerTree;
}

// AddressSanitizer builds give every element an allocation of its own and hold freed memory
// back in a quarantine on purpose: resident memory there says nothing about the pool.
#if defined(__SANITIZE_ADDRESS__)
#define ASAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ASAN_BUILD 1
#endif
#endif

void tst_Memory::keepOneElementPerTree()
{
    QFETCH(Keep, keep);
    QFETCH(Threads, threads);
#ifdef ASAN_BUILD
    QSKIP("an AddressSanitizer build keeps freed memory in quarantine");
#endif
    if (residentBytes() < 0)
        QSKIP("no /proc/self/statm to read resident memory from");
    QFile file(QString::fromLatin1(CrlPath));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();

    DecodingThread worker(data);
    std::vector<Asn1BerNode *> kept;
    qint64 settled = 0;
    for (int round = 0; round < WarmUpRounds + MeasuredRounds; ++round) {
        Asn1BerNode *root = nullptr;
        switch (threads) {
        case Threads::One: {
            Asn1BerParser parser(data);
            root = parser.parse(nullptr);
            break;
        }
        case Threads::Worker:
            root = worker.decode();
            break;
        case Threads::ThreadPerTree:
            std::thread([&] {
                Asn1BerParser parser(data);
                root = parser.parse(nullptr);
            }).join();
            break;
        }
        QVERIFY(root && root->isValid());
        Asn1BerNode *const entry = entryFor(root, round);
        if (keep == Keep::Clone) {
            kept.push_back(entry->clone());
        } else {
            unlink(entry);
            kept.push_back(entry);
        }
        deleteChain(root);
        if (round == WarmUpRounds - 1)
            settled = residentBytes();
    }
    const qint64 grown = residentBytes() - settled;
    for (Asn1BerNode *element : kept) {
        // Intact: a revoked entry starts with its serial number.
        QVERIFY(element->isValid());
        QVERIFY(element->firstChild());
        QCOMPARE(element->firstChild()->tag(), 2u);
        QVERIFY(!element->firstChild()->val().isEmpty());
        delete element;
    }
    if (grown > AllowedGrowth)
        QFAIL(qPrintable(QStringLiteral("resident memory grew by %1 MB over %2 rounds that keep "
                                        "%3 small elements")
                             .arg(double(grown) / (1 << 20), 0, 'f', 1)
                             .arg(MeasuredRounds)
                             .arg(MeasuredRounds)));
}

QTEST_GUILESS_MAIN(tst_Memory)
#include "tst_memory.moc"
