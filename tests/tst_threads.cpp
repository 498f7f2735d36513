// SPDX-License-Identifier: MIT
//
// Separate trees on separate threads, and trees handed from one thread to another: several
// threads decode, clone, edit, encode and delete at once; trees built on one thread are
// changed and freed on another, also after the thread that built them has ended; item models
// are queried on their own threads' trees. Element memory comes from per-thread pools, so
// these are the paths where a fault in handing memory between threads would show. Under
// ThreadSanitizer (.ci/tsan.sh) any data race fails the run; in every build the results are
// checked against the input octets.

#include "Asn1BerModel.h"
#include "Asn1BerNode.h"
#include "Asn1BerParser.h"
#include "Asn1BerSerializer.h"
#include "Chains.h"

#include <QByteArray>
#include <QFile>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

const char CrlPath[] = LUMARIN_TEST_DATA "/corpus/files/cv-x509-custom-crl_almost_10k.der";
const char CertificatePath[] = LUMARIN_TEST_DATA "/corpus/files/ca-ISRG_Root_X1.der";

constexpr int ThreadCount = 4;

QByteArray readFile(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Deep copies, so that no two threads share a byte array's reference count.
QByteArray privateCopy(const QByteArray &data)
{
    return QByteArray(data.constData(), data.size());
}

Asn1BerNode *decode(const QByteArray &data)
{
    Asn1BerParser parser(data);
    return parser.parse(nullptr);
}

QByteArray encode(Asn1BerNode *root)
{
    QByteArray out;
    Asn1BerSerializer serializer(root, &out);
    serializer.serializeAllTree();
    return out;
}

int countElements(const Asn1BerNode *root)
{
    int count = 0;
    std::vector<const Asn1BerNode *> pending{root};
    while (!pending.empty()) {
        const Asn1BerNode *e = pending.back();
        pending.pop_back();
        for (; e; e = e->next()) {
            ++count;
            if (e->firstChild())
                pending.push_back(e->firstChild());
        }
    }
    return count;
}

// Rows of the model under parent and below, walked through index() and data() as a view
// walks them.
int countRows(const Asn1BerModel &model, const QModelIndex &parent)
{
    int rows = 0;
    std::vector<QModelIndex> pending{parent};
    while (!pending.empty()) {
        const QModelIndex at = pending.back();
        pending.pop_back();
        const int count = model.rowCount(at);
        for (int row = 0; row < count; ++row) {
            const QModelIndex child = model.index(row, 0, at);
            if (!child.isValid() || model.data(child, Qt::DisplayRole).toString().isEmpty())
                return -1;
            ++rows;
            pending.push_back(child);
        }
    }
    return rows;
}

// Edits that allocate and release elements and contents of every size the pool serves: the
// contents of a few primitive elements replaced, cloned subtrees inserted and deleted again,
// so that the number of elements stays as it was.
void edit(Asn1BerNode *root, int round)
{
    Asn1BerNode *const list = root->firstChild();
    Asn1BerNode *child = list->firstChild();
    for (int i = 0; child && i < 8; ++i, child = child->next()) {
        if (child->isCodingPrimitive())
            child->setVal(QByteArray(1 + (round * 37 + i * 101) % 300, 'x'));
    }
    if (Asn1BerNode *first = list->firstChild()) {
        first->insertAfter(first->clone());
        delete first->next();
    }
    Asn1BerNode *const extra = list->firstChild()->clone();
    list->firstChild()->insertBefore(extra);
    delete extra;
}

// Trees handed between threads, in order.
class TreeQueue
{
public:
    void push(Asn1BerNode *tree)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_trees.push_back(tree);
        m_ready.notify_one();
    }

    // Null once close() was called and every tree was taken.
    Asn1BerNode *pop()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ready.wait(lock, [this] { return !m_trees.empty() || m_closed; });
        if (m_trees.empty())
            return nullptr;
        Asn1BerNode *const tree = m_trees.front();
        m_trees.pop_front();
        return tree;
    }

    void close()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_ready.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Asn1BerNode *> m_trees;
    bool m_closed = false;
};

void runThreads(int count, const std::function<void(int)> &body)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
        threads.emplace_back(body, i);
    for (std::thread &t : threads)
        t.join();
}

} // namespace

class tst_Threads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void treesOnTheirOwnThreads();
    void treesFreedOnAnotherThread_data();
    void treesFreedOnAnotherThread();
    void modelsOnTheirOwnThreads();

private:
    QByteArray m_crl;
    QByteArray m_certificate;
};

void tst_Threads::initTestCase()
{
    m_crl = readFile(CrlPath);
    m_certificate = readFile(CertificatePath);
    QVERIFY(!m_crl.isEmpty());
    QVERIFY(!m_certificate.isEmpty());
}

// Each thread decodes, clones, edits, encodes and deletes its own trees; the round trips and
// the copies must come out as the input.
void tst_Threads::treesOnTheirOwnThreads()
{
    std::atomic<int> failures{0};
    runThreads(ThreadCount, [&](int index) {
        const QByteArray crl = privateCopy(m_crl);
        const QByteArray certificate = privateCopy(m_certificate);
        for (int round = 0; round < 12; ++round) {
            const QByteArray &input = (round + index) % 2 ? crl : certificate;
            Asn1BerNode *const root = decode(input);
            Asn1BerNode *const copy = root->clone();
            if (encode(root) != input || encode(copy) != input)
                ++failures;
            edit(copy, round);
            const int before = countElements(copy);
            edit(copy, round + 1);
            if (countElements(copy) != before)
                ++failures;
            deleteChain(root);
            delete copy;
        }
    });
    QCOMPARE(failures.load(), 0);
}

void tst_Threads::treesFreedOnAnotherThread_data()
{
    QTest::addColumn<bool>("producersEnd");
    // Producers that live on while their trees are freed elsewhere, and producers that end
    // before the consumers have freed their trees.
    QTest::newRow("producers-live-on") << false;
    QTest::newRow("producers-end-first") << true;
}

// Producers decode trees and hand them over; consumers edit each (so that one tree holds
// memory of two threads), check it and delete it.
void tst_Threads::treesFreedOnAnotherThread()
{
    QFETCH(bool, producersEnd);
    const int treesPerProducer = 16;
    TreeQueue queue;
    std::atomic<int> failures{0};
    std::atomic<int> consumed{0};
    std::vector<std::thread> consumers;
    for (int i = 0; i < ThreadCount / 2; ++i) {
        consumers.emplace_back([&] {
            while (Asn1BerNode *tree = queue.pop()) {
                const int elements = countElements(tree);
                edit(tree, consumed.fetch_add(1));
                if (countElements(tree) != elements)
                    ++failures;
                deleteChain(tree);
            }
        });
    }
    std::mutex finishMutex;
    std::condition_variable finished;
    int producing = ThreadCount / 2;
    runThreads(ThreadCount / 2, [&](int index) {
        const QByteArray crl = privateCopy(m_crl);
        for (int round = 0; round < treesPerProducer; ++round) {
            Asn1BerNode *const tree = decode(crl);
            if (encode(tree) != crl)
                ++failures;
            queue.push(tree);
        }
        if (producersEnd)
            return;
        // Live on, and allocate, until every producer has handed over its trees.
        std::unique_lock<std::mutex> lock(finishMutex);
        --producing;
        finished.notify_all();
        while (producing > 0) {
            finished.wait_for(lock, std::chrono::milliseconds(1));
            deleteChain(decode(m_certificate.left(index + 2)));
        }
    });
    queue.close();
    for (std::thread &t : consumers)
        t.join();
    QCOMPARE(failures.load(), 0);
    QCOMPARE(consumed.load(), ThreadCount / 2 * treesPerProducer);
}

// A model on each thread over that thread's tree: every row reachable, the elements counted
// as in the tree, edits through setData() seen by the tree.
void tst_Threads::modelsOnTheirOwnThreads()
{
    std::atomic<int> failures{0};
    runThreads(ThreadCount, [&](int) {
        const QByteArray crl = privateCopy(m_crl);
        for (int round = 0; round < 3; ++round) {
            Asn1BerNode *const root = decode(crl);
            {
                Asn1BerModel model(root, nullptr);
                if (countRows(model, QModelIndex()) != countElements(root))
                    ++failures;
                // The revoked certificates: the row of tbsCertList with the most rows.
                const QModelIndex tbs = model.index(0, 0, model.index(0, 0, QModelIndex()));
                QModelIndex list;
                for (int row = 0; row < model.rowCount(tbs); ++row) {
                    const QModelIndex at = model.index(row, 0, tbs);
                    if (!list.isValid() || model.rowCount(at) > model.rowCount(list))
                        list = at;
                }
                const QModelIndex entry = model.index(100 * round, 0, list);
                if (!model.setData(model.index(0, 0, entry), QByteArray(40, '\x01'),
                                   Asn1BerModel::ValueRole))
                    ++failures;
                if (model.data(model.index(0, 0, entry), Asn1BerModel::ValueRole).toByteArray()
                    != QByteArray(40, '\x01'))
                    ++failures;
            }
            deleteChain(root);
        }
    });
    QCOMPARE(failures.load(), 0);
}

QTEST_GUILESS_MAIN(tst_Threads)
#include "tst_threads.moc"
