// SPDX-License-Identifier: MIT
//
// Decoding and encoding figures for two ~100 MB inputs (BenchInputs.h): a CRL-like DER file
// and a file of indefinite-length call records. For each it prints the throughput of
// decoding through a QFile and from a QByteArray, the peak memory of the decoded tree, the
// time to free it, the encoder's throughput into a QByteArray and a QFile with its ratio to
// the decoder, and whether the re-encoded octets equal the input, with the octets per
// element and the peak against their targets. Two references measured in the same run make
// the figures comparable on a busy machine: a bare walk over the identifier and length
// octets, and a memcpy of the input.
//
// Every case runs in a fresh child process (this program again, with --case), so that its
// ru_maxrss, taken with wait4(), is its own; an idle child that only loads the input the same
// way gives the baseline that is subtracted. The parent itself never holds an input: a
// child's ru_maxrss also counts the memory its parent had when it forked.
//
// Then, as a long-running program uses the library: decode a ~1 MB CRL-like input, keep one
// small element (a clone, or the element itself unlinked from the tree), delete the tree;
// repeat. It prints the resident memory after the first round and after the last one against
// a bound of 64 MB plus twice the kept elements' memory: freed space that is never reused,
// or a block kept whole for one small element, shows up as growth here.
//
// Last, where Java and Debian's libbcprov-java are installed, whole processes in turn: this
// library decoding the CRL-like file, and Bouncy Castle's ASN1InputStream walking it
// (BcWalk.java, compiled with javac in the temporary directory).
//
//   bench_codec [--size MB] [--runs N] [--rounds N]
//   bench_codec --generate DIR [--size MB]   writes DIR/crl-like.der and DIR/call-records.ber

#include "BenchInputs.h"

#include <Asn1BerNode.h>
#include <Asn1BerParser.h>
#include <Asn1BerReader.h>
#include <Asn1BerSerializer.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const char CrlLikeName[] = "crl-like.der";
const char CallRecordsName[] = "call-records.ber";

const double MB = 1e6;

// Targets for a 100 MB input (MB = 10^6 octets).
const double DecodeTargetMBps = 100;
const double DecodeAimMBps = 150;
const double PeakTargetMBPer100MB = 1540;
// Octets per decoded element, contents included, above the idle child: both inputs.
const double ElementTargetOctets = 48;
// The peak of decoding a call-record file of 1000 MB, scaled to the input size.
const double CallRecordsPeakTargetMBPer1000MB = 7000;
const double EncodeToDecodeTarget = 1.5;
// The streaming reader, contents skipped, against the bare header walk on the CRL-like input.
const double ReaderToWalkTarget = 2.0;

// What a child reports: one key=value line each.
using Figures = QMap<QByteArray, qint64>;

[[noreturn]] void fail(const QString &message)
{
    std::fprintf(stderr, "bench_codec: %s\n", qPrintable(message));
    std::exit(1);
}

void openOrFail(QFile &file, QIODevice::OpenMode mode)
{
    if (!file.open(mode))
        fail(QStringLiteral("cannot open %1: %2").arg(file.fileName(), file.errorString()));
}

QByteArray readInput(const QString &path)
{
    QFile file(path);
    openOrFail(file, QIODevice::ReadOnly);
    return file.readAll();
}

// ---- Child cases ---------------------------------------------------------------------------

// Walks the identifier and length octets (X.690 8.1.2, 8.1.3) and skips primitive contents,
// building nothing: the least any decoder has to do. Returns the number of elements.
qint64 walkHeaders(const QByteArray &data)
{
    const quint8 *p = reinterpret_cast<const quint8 *>(data.constData());
    const quint8 *const end = p + data.size();
    qint64 elements = 0;
    while (p < end) {
        const quint8 identifier = *p++;
        if ((identifier & 0x1F) == 0x1F) {
            while (p < end && (*p++ & 0x80)) {
            }
        }
        if (p >= end)
            break;
        const quint8 first = *p++;
        quint64 length = first;
        if (first > 0x80) {
            length = 0;
            for (int count = first & 0x7F; count > 0 && p < end; --count)
                length = length << 8 | *p++;
        }
        if (identifier == 0 && first == 0)
            continue; // end of contents
        ++elements;
        if (!(identifier & 0x20) && first != 0x80) {
            if (length > quint64(end - p))
                break;
            p += length;
        }
    }
    return elements;
}

// The header walk plus what telling the structure takes: a stack of the open constructed
// elements, each left where its definite length ends or at its end-of-contents octets. The
// least a streaming reader does before it reports anything. Returns the number of elements;
// *ended gets the number of constructed elements left. Its header reading is walkHeaders()'
// written out again on purpose: the two walks behind one shared routine both ran 10-15%
// slower, and a reference must be the fastest form of what it measures.
qint64 walkLevels(const QByteArray &data, qint64 *ended)
{
    struct Level
    {
        quint64 end; // where a definite length ends; the enclosing level's end if indefinite
        bool indefinite;
    };
    const quint8 *const begin = reinterpret_cast<const quint8 *>(data.constData());
    const quint8 *const end = begin + data.size();
    const quint8 *p = begin;
    std::vector<Level> levels;
    levels.reserve(64);
    constexpr quint64 NoEnd = ~quint64(0);
    quint64 bound = NoEnd;
    qint64 elements = 0;
    *ended = 0;
    while (p < end) {
        if (quint64(p - begin) >= bound) {
            levels.pop_back();
            bound = levels.empty() ? NoEnd : levels.back().end;
            ++*ended;
            continue;
        }
        const quint8 identifier = *p++;
        if ((identifier & 0x1F) == 0x1F) {
            while (p < end && (*p++ & 0x80)) {
            }
        }
        if (p >= end)
            break;
        const quint8 first = *p++;
        quint64 length = first;
        if (first > 0x80) {
            length = 0;
            for (int count = first & 0x7F; count > 0 && p < end; --count)
                length = length << 8 | *p++;
        }
        if (identifier == 0 && first == 0 && !levels.empty() && levels.back().indefinite) {
            levels.pop_back();
            bound = levels.empty() ? NoEnd : levels.back().end;
            ++*ended;
            continue;
        }
        ++elements;
        if (identifier & 0x20) {
            if (first != 0x80)
                bound = quint64(p - begin) + length;
            levels.push_back({bound, first == 0x80});
        } else if (first != 0x80) {
            if (length > quint64(end - p))
                break;
            p += length;
        }
    }
    *ended += qint64(levels.size());
    return elements;
}

// The level walk, handing its tokens out one call at a time through runs, as a pull reader
// does: each run is decoded ahead, then read token by token through an inline call. It
// carries nothing but each token's kind, so it is the least any pull reader costs; what
// Asn1BerReader costs beyond it is the fields of its tokens. Its header reading is
// walkLevels()' written out again, for the reason given there.
class TokenWalk
{
public:
    explicit TokenWalk(const QByteArray &data)
        : m_begin(reinterpret_cast<const quint8 *>(data.constData()))
        , m_end(m_begin + data.size())
        , m_p(m_begin)
    {
        m_levels.reserve(64);
    }
    Asn1BerReader::Token readNext()
    {
        if (m_at != m_last)
            return *++m_at;
        return decodeRun();
    }

private:
    struct Level
    {
        quint64 end; // as in walkLevels()
        bool indefinite;
    };
    static constexpr quint64 NoEnd = ~quint64(0);
    static constexpr std::size_t RunSize = 256; // as Asn1BerReader's longest run

    Q_NEVER_INLINE Asn1BerReader::Token decodeRun();

    const quint8 *const m_begin;
    const quint8 *const m_end;
    const quint8 *m_p;
    quint64 m_bound = NoEnd;
    std::vector<Level> m_levels;
    // Tokens, not octets: a store of an octet could alias the members, and make the loop
    // load them again after each token.
    Asn1BerReader::Token m_run[RunSize] = {};
    const Asn1BerReader::Token *m_at = m_run;
    const Asn1BerReader::Token *m_last = m_run;
};

Asn1BerReader::Token TokenWalk::decodeRun()
{
    using Token = Asn1BerReader::Token;
    Token *r = m_run;
    Token *const last = m_run + RunSize;
    const quint8 *p = m_p;
    quint64 bound = m_bound;
    while (r != last && p < m_end) {
        if (quint64(p - m_begin) >= bound) {
            m_levels.pop_back();
            bound = m_levels.empty() ? NoEnd : m_levels.back().end;
            *r++ = Asn1BerReader::EndElement;
            continue;
        }
        const quint8 identifier = *p++;
        if ((identifier & 0x1F) == 0x1F) {
            while (p < m_end && (*p++ & 0x80)) {
            }
        }
        if (p >= m_end)
            break;
        const quint8 first = *p++;
        quint64 length = first;
        if (first > 0x80) {
            length = 0;
            for (int count = first & 0x7F; count > 0 && p < m_end; --count)
                length = length << 8 | *p++;
        }
        if (identifier == 0 && first == 0 && !m_levels.empty() && m_levels.back().indefinite) {
            m_levels.pop_back();
            bound = m_levels.empty() ? NoEnd : m_levels.back().end;
            *r++ = Asn1BerReader::EndElement;
            continue;
        }
        *r++ = Asn1BerReader::StartElement;
        if (identifier & 0x20) {
            if (first != 0x80)
                bound = quint64(p - m_begin) + length;
            m_levels.push_back({bound, first == 0x80});
        } else if (first != 0x80) {
            if (length > quint64(m_end - p)) {
                p = m_end;
                break;
            }
            p += length;
        }
    }
    // At the end of the input the open levels end, then the input.
    for (; r != last && p >= m_end; ++r) {
        if (m_levels.empty()) {
            *r = Asn1BerReader::EndOfInput;
            ++r;
            break;
        }
        m_levels.pop_back();
        *r = Asn1BerReader::EndElement;
    }
    m_p = p;
    m_bound = bound;
    m_at = m_run;
    m_last = r - 1;
    return *m_at;
}

void countTree(const Asn1BerNode *root, Figures &out)
{
    qint64 elements = 0;
    qint64 errors = 0;
    std::vector<const Asn1BerNode *> resume; // next siblings of the open levels
    const Asn1BerNode *node = root;
    while (node) {
        ++elements;
        if (!node->isValid())
            ++errors;
        if (node->hasChild()) {
            resume.push_back(node->next());
            node = node->firstChild();
        } else {
            node = node->next();
        }
        while (!node && !resume.empty()) {
            node = resume.back();
            resume.pop_back();
        }
    }
    out["elements"] = elements;
    out["errors"] = errors;
}

void freeTree(Asn1BerNode *root, Figures &out)
{
    QElapsedTimer timer;
    timer.start();
    while (root) {
        Asn1BerNode *const next = root->next();
        delete root;
        root = next;
    }
    out["free_ns"] = timer.nsecsElapsed();
}

Asn1BerNode *decodeFile(QFile &file, qint64 *ns)
{
    QElapsedTimer timer;
    timer.start();
    Asn1BerParser parser(&file, nullptr);
    Asn1BerNode *const root = parser.parse(nullptr);
    *ns = timer.nsecsElapsed();
    return root;
}

Asn1BerNode *decodeBytes(const QByteArray &data, qint64 *ns)
{
    QElapsedTimer timer;
    timer.start();
    Asn1BerParser parser(data);
    Asn1BerNode *const root = parser.parse(nullptr);
    *ns = timer.nsecsElapsed();
    return root;
}

bool sameFileContents(const QString &a, const QString &b)
{
    QFile fileA(a);
    QFile fileB(b);
    openOrFail(fileA, QIODevice::ReadOnly);
    openOrFail(fileB, QIODevice::ReadOnly);
    if (fileA.size() != fileB.size())
        return false;
    const qint64 block = 1 << 20; // in blocks, so that comparing adds nothing to the peak
    while (!fileA.atEnd()) {
        if (fileA.read(block) != fileB.read(block))
            return false;
    }
    return true;
}

void caseIdleFile(const QString &path, Figures &out)
{
    QFile file(path);
    openOrFail(file, QIODevice::ReadOnly);
    out["size"] = file.size();
}

void caseIdleBytes(const QString &path, Figures &out)
{
    const QByteArray data = readInput(path);
    out["size"] = data.size();
}

void caseHeaderWalk(const QString &path, Figures &out)
{
    const QByteArray data = readInput(path);
    QElapsedTimer timer;
    timer.start();
    out["elements"] = walkHeaders(data);
    out["ns"] = timer.nsecsElapsed();
}

void caseLevelWalk(const QString &path, Figures &out)
{
    const QByteArray data = readInput(path);
    qint64 ended = 0;
    QElapsedTimer timer;
    timer.start();
    out["elements"] = walkLevels(data, &ended);
    out["ns"] = timer.nsecsElapsed();
    out["ended"] = ended;
}

// A pull reader over every element, contents skipped: what a tool that looks at headers
// only (a conformance check, a dumper of large inputs) pays. The tokens are counted without
// a branch on their kind: the header walk has none per element either, and a branch here
// would pay again, in this loop, for every turn of the input's structure the reader has
// already paid for.
template<typename Reader>
qint64 walkReader(Reader &reader, Figures &out)
{
    qint64 elements = 0, errors = 0;
    for (;;) {
        const Asn1BerReader::Token token = reader.readNext();
        if (token == Asn1BerReader::EndOfInput)
            break;
        elements += token == Asn1BerReader::StartElement;
        errors += token == Asn1BerReader::Error;
    }
    out["errors"] = errors;
    return elements;
}

void caseTokenWalk(const QString &path, Figures &out)
{
    const QByteArray data = readInput(path);
    QElapsedTimer timer;
    timer.start();
    TokenWalk walk(data);
    out["elements"] = walkReader(walk, out);
    out["ns"] = timer.nsecsElapsed();
}

void caseReaderBytes(const QString &path, Figures &out)
{
    const QByteArray data = readInput(path);
    QElapsedTimer timer;
    timer.start();
    Asn1BerReader reader(data);
    out["elements"] = walkReader(reader, out);
    out["ns"] = timer.nsecsElapsed();
}

void caseReaderFile(const QString &path, Figures &out)
{
    QFile file(path);
    openOrFail(file, QIODevice::ReadOnly);
    QElapsedTimer timer;
    timer.start();
    Asn1BerReader reader(&file);
    out["elements"] = walkReader(reader, out);
    out["ns"] = timer.nsecsElapsed();
}

void caseMemcpy(const QString &path, Figures &out)
{
    const QByteArray data = readInput(path);
    QByteArray copy(data.size(), '\0'); // pages touched beforehand: only the copy is timed
    QElapsedTimer timer;
    timer.start();
    std::memcpy(copy.data(), data.constData(), size_t(data.size()));
    out["ns"] = timer.nsecsElapsed();
    out["identical"] = copy == data;
}

void caseDecodeFile(const QString &path, Figures &out)
{
    QFile file(path);
    openOrFail(file, QIODevice::ReadOnly);
    qint64 ns = 0;
    Asn1BerNode *const root = decodeFile(file, &ns);
    out["ns"] = ns;
    countTree(root, out);
    freeTree(root, out);
}

void caseDecodeBytes(const QString &path, Figures &out)
{
    const QByteArray data = readInput(path);
    qint64 ns = 0;
    Asn1BerNode *const root = decodeBytes(data, &ns);
    out["ns"] = ns;
    countTree(root, out);
    freeTree(root, out);
}

void caseEncodeBytes(const QString &path, Figures &out)
{
    const QByteArray data = readInput(path);
    qint64 ns = 0;
    Asn1BerNode *const root = decodeBytes(data, &ns);
    out["decode_ns"] = ns;

    QByteArray encoded;
    QElapsedTimer timer;
    timer.start();
    {
        Asn1BerSerializer serializer(root, &encoded);
        serializer.serializeAllTree();
    }
    out["ns"] = timer.nsecsElapsed();
    out["output_size"] = encoded.size();
    out["identical"] = encoded == data;
    countTree(root, out);
    freeTree(root, out);
}

void caseEncodeFile(const QString &path, Figures &out)
{
    QFile file(path);
    openOrFail(file, QIODevice::ReadOnly);
    qint64 ns = 0;
    Asn1BerNode *const root = decodeFile(file, &ns);
    out["decode_ns"] = ns;

    const QString outputPath = path + QStringLiteral(".out");
    QFile output(outputPath);
    openOrFail(output, QIODevice::WriteOnly | QIODevice::Truncate);
    QElapsedTimer timer;
    timer.start();
    {
        Asn1BerSerializer serializer(root, &output);
        serializer.serializeAllTree();
    }
    output.close(); // hands the last buffered octets to the system
    out["ns"] = timer.nsecsElapsed();
    out["output_size"] = output.size();
    out["identical"] = sameFileContents(outputPath, path);
    output.remove();
    countTree(root, out);
    freeTree(root, out);
}

// ---- Rounds: decode, keep one element, delete the tree ---------------------------------------

const double RoundsInputMB = 1;
// Memory of a kept element before its contents octets: the element object and its record,
// which share one allocation with the contents, rounded up to 8 octets.
const qint64 ElementFootprint = 36;
const double RoundsBoundMB = 64;

// Resident memory of this process in bytes (0 where /proc is not available).
qint64 residentBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Memory the kept elements need: ElementFootprint each plus their contents, rounded up to 8.
qint64 footprint(const Asn1BerNode *element)
{
    qint64 bytes = 0;
    std::vector<const Asn1BerNode *> pending{element};
    while (!pending.empty()) {
        const Asn1BerNode *const e = pending.back();
        pending.pop_back();
        const qint64 contents = e->isCodingPrimitive() ? e->len() : 0;
        bytes += (ElementFootprint + contents + 7) & ~qint64(7);
        for (const Asn1BerNode *child = e->firstChild(); child; child = child->next())
            pending.push_back(child);
    }
    return bytes;
}

// Takes element out of its sibling chain; it must have a previous and a next sibling.
void unlink(Asn1BerNode *element)
{
    Asn1BerNode *const prev = element->prev();
    Asn1BerNode *const next = element->next();
    prev->setNext(next);
    next->setPrev(prev);
    element->setPrev(nullptr);
    element->setNext(nullptr);
}

void runRounds(bool keepClone, int rounds, Figures &out)
{
    const QByteArray data = BenchInputs::crlLike(qint64(RoundsInputMB * MB)).octets;
    std::vector<Asn1BerNode *> kept;
    qint64 live = 0;
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < rounds; ++round) {
        Asn1BerParser parser(data);
        Asn1BerNode *root = parser.parse(nullptr);
        if (!root || !root->firstChild())
            fail(QStringLiteral("the rounds input does not decode"));
        // A different entry each round, never the first or the last of the chain.
        Asn1BerNode *entry = root->firstChild()->next();
        for (int i = round % 1000; i > 0 && entry->next()->next(); --i)
            entry = entry->next();
        if (keepClone) {
            kept.push_back(entry->clone());
        } else {
            unlink(entry);
            kept.push_back(entry);
        }
        live += footprint(kept.back());
        while (root) {
            Asn1BerNode *const next = root->next();
            delete root;
            root = next;
        }
        if (round == 0)
            out["rss_first"] = residentBytes();
    }
    out["ns"] = timer.nsecsElapsed();
    out["rss"] = residentBytes();
    out["live"] = live;
    out["rounds"] = rounds;
    for (Asn1BerNode *element : kept)
        delete element;
    out["rss_freed"] = residentBytes();
}

int g_rounds = 2000;

void caseRoundsClone(const QString &, Figures &out)
{
    runRounds(true, g_rounds, out);
}

void caseRoundsUnlinked(const QString &, Figures &out)
{
    runRounds(false, g_rounds, out);
}

// ---- The table of cases ---------------------------------------------------------------------

enum class Kind { Idle, Reference, Decode, Encode };

struct Case
{
    const char *name; // --case argument
    const char *label;
    Kind kind;
    const char *baseline; // the idle case whose peak memory is subtracted
    void (*run)(const QString &path, Figures &out);
};

const Case cases[] = {
    {"idle-file", "idle: QFile opened", Kind::Idle, nullptr, caseIdleFile},
    {"idle-bytes", "idle: file in a QByteArray", Kind::Idle, nullptr, caseIdleBytes},
    {"header-walk", "header walk (reference)", Kind::Reference, "idle-bytes", caseHeaderWalk},
    {"level-walk", "header walk + levels (ref.)", Kind::Reference, "idle-bytes", caseLevelWalk},
    {"token-walk", "level walk + tokens (ref.)", Kind::Reference, "idle-bytes", caseTokenWalk},
    {"memcpy", "memcpy (reference)", Kind::Reference, "idle-bytes", caseMemcpy},
    {"reader-bytes", "stream reader QByteArray", Kind::Reference, "idle-bytes", caseReaderBytes},
    {"reader-file", "stream reader QFile", Kind::Reference, "idle-file", caseReaderFile},
    {"decode-file", "decode QFile", Kind::Decode, "idle-file", caseDecodeFile},
    {"decode-bytes", "decode QByteArray", Kind::Decode, "idle-bytes", caseDecodeBytes},
    {"encode-bytes", "encode QByteArray", Kind::Encode, "idle-bytes", caseEncodeBytes},
    {"encode-file", "encode QFile", Kind::Encode, "idle-file", caseEncodeFile},
};

// Run once each, after the table of cases, on an input of RoundsInputMB they make themselves.
const Case roundCases[] = {
    {"rounds-clone", "keep a clone", Kind::Reference, nullptr, caseRoundsClone},
    {"rounds-unlinked", "keep the element unlinked", Kind::Reference, nullptr, caseRoundsUnlinked},
};

const Case *findCase(const QString &name)
{
    for (const Case &c : cases) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    for (const Case &c : roundCases) {
        if (name == QLatin1String(c.name))
            return &c;
    }
    return nullptr;
}

int runCase(const QString &name, const QString &path)
{
    const Case *const c = findCase(name);
    if (!c)
        fail(QStringLiteral("unknown case %1").arg(name));
    Figures out;
    c->run(path, out);
    for (auto it = out.cbegin(); it != out.cend(); ++it)
        std::printf("%s=%lld\n", it.key().constData(), static_cast<long long>(it.value()));
    return 0;
}

// ---- Generating the inputs ------------------------------------------------------------------

void writeFile(const QString &path, const QByteArray &octets)
{
    QFile file(path);
    openOrFail(file, QIODevice::WriteOnly | QIODevice::Truncate);
    if (file.write(octets) != octets.size())
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

int generate(const QString &dir, qint64 size)
{
    if (!QDir().mkpath(dir))
        fail(QStringLiteral("cannot create %1").arg(dir));
    QElapsedTimer timer;
    timer.start();
    {
        const BenchInputs::Input crl = BenchInputs::crlLike(size);
        writeFile(QDir(dir).filePath(QLatin1String(CrlLikeName)), crl.octets);
        std::printf("  %-17s %10lld octets, %9lld elements: one SEQUENCE OF %lld entries, "
                    "%lld with a reason code\n",
                    CrlLikeName, static_cast<long long>(crl.octets.size()),
                    static_cast<long long>(crl.elements), static_cast<long long>(crl.records),
                    static_cast<long long>(crl.withExtension));
    }
    {
        const BenchInputs::Input calls = BenchInputs::callRecords(size);
        writeFile(QDir(dir).filePath(QLatin1String(CallRecordsName)), calls.octets);
        std::printf("  %-17s %10lld octets, %9lld elements: %lld indefinite-length [1] records "
                    "of 12 fields\n",
                    CallRecordsName, static_cast<long long>(calls.octets.size()),
                    static_cast<long long>(calls.elements), static_cast<long long>(calls.records));
    }
    std::printf("  generated and written in %.2f s (seed 0x%llx)\n", timer.nsecsElapsed() / 1e9,
                static_cast<unsigned long long>(BenchInputs::DefaultSeed));
    return 0;
}

// ---- The parent: child processes and the report ---------------------------------------------

struct ChildResult
{
    QByteArray output;
    qint64 maxRssBytes = 0;
    qint64 wallNs = 0; // from fork() to the child's end
    bool succeeded = false; // exited with status 0
};

// Runs program with arguments in a child process; returns its standard output, its peak
// resident memory and how long it ran. A program without a slash is looked up in PATH. A
// child that fails ends this program too, unless mayFail.
ChildResult runProgram(const QByteArray &program, const QStringList &arguments,
                       bool mayFail = false)
{
    QElapsedTimer wall;
    wall.start();
    std::vector<QByteArray> storage;
    storage.push_back(program);
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        fail(QStringLiteral("pipe() failed"));
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0)
        fail(QStringLiteral("fork() failed"));
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    ChildResult result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            result.output.append(buffer, int(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(pipeFds[0]);

    int status = 0;
    struct rusage usage;
    std::memset(&usage, 0, sizeof usage);
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            fail(QStringLiteral("wait4() failed"));
    }
    result.wallNs = wall.nsecsElapsed();
    result.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!result.succeeded && !mayFail)
        fail(QStringLiteral("child %1 %2 failed")
                 .arg(QFile::decodeName(program), arguments.join(QLatin1Char(' '))));
#ifdef Q_OS_MACOS
    result.maxRssBytes = usage.ru_maxrss; // bytes there, KiB on Linux and the BSDs
#else
    result.maxRssBytes = qint64(usage.ru_maxrss) * 1024;
#endif
    return result;
}

// Runs this program with arguments in a child process, as runProgram() does.
ChildResult runChild(const QStringList &arguments)
{
    return runProgram(QFile::encodeName(QCoreApplication::applicationFilePath()), arguments);
}

Figures parseFigures(const QByteArray &output)
{
    Figures figures;
    for (const QByteArray &line : output.split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0)
            figures.insert(line.left(equals), line.mid(equals + 1).toLongLong());
    }
    return figures;
}

struct Samples
{
    std::vector<qint64> ns;
    std::vector<qint64> decodeNs; // the decode that comes before an encode
    std::vector<qint64> freeNs;
    std::vector<qint64> peakBytes;
    Figures last;
};

qint64 best(std::vector<qint64> v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

qint64 median(std::vector<qint64> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

qint64 largest(std::vector<qint64> v)
{
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}


QByteArray cell(double value, int precision, bool show = true)
{
    return show ? QByteArray::number(value, 'f', precision) : QByteArray("-");
}

void report(const char *inputName, const QMap<QByteArray, Samples> &byCase, double sizeMB)
{
    const Samples &walk = byCase.value("header-walk");
    const qint64 size = byCase.value("idle-bytes").last.value("size");
    const qint64 elements = walk.last.value("elements");
    const double walkNs = double(best(walk.ns));

    std::printf("\n%s: %lld octets, %lld elements\n", inputName, static_cast<long long>(size),
                static_cast<long long>(elements));
    std::printf("  %-27s %8s %9s %8s %8s %7s %8s %8s %7s %8s\n", "case", "best ms", "median ms",
                "MB/s", "Melem/s", "x walk", "peak MB", "+MB", "B/elem", "free ms");
    for (const Case &c : cases) {
        const Samples &s = byCase.value(c.name);
        const bool timed = c.kind != Kind::Idle && !s.ns.empty();
        const double bestNs = double(best(s.ns));
        const double peak = double(largest(s.peakBytes));
        const double above = c.baseline ? peak - double(largest(byCase.value(c.baseline).peakBytes))
                                        : 0;
        const bool hasTree = c.kind == Kind::Decode || c.kind == Kind::Encode;
        std::printf("  %-27s %8s %9s %8s %8s %7s %8s %8s %7s %8s\n", c.label,
                    cell(bestNs / 1e6, 1, timed).constData(),
                    cell(double(median(s.ns)) / 1e6, 1, timed).constData(),
                    cell(double(size) / MB / (bestNs / 1e9), 1, timed).constData(),
                    cell(double(elements) / 1e6 / (bestNs / 1e9), 2, timed).constData(),
                    cell(bestNs / walkNs, 2, timed).constData(),
                    cell(peak / MB, 1).constData(), cell(above / MB, 1, c.baseline != nullptr).constData(),
                    cell(above / double(elements), 1, hasTree).constData(),
                    cell(double(best(s.freeNs)) / 1e6, 1, c.kind == Kind::Decode).constData());
    }
    std::printf("  (best and median of %d runs; peak MB: the largest ru_maxrss; +MB: above the idle "
                "child that loads the input the same way; MB = 10^6 octets)\n",
                int(walk.ns.size()));

    // Checks and targets.
    bool countsMatch = true;
    for (const Case &c : cases) {
        const Figures &f = byCase.value(c.name).last;
        if ((c.kind == Kind::Decode || c.kind == Kind::Encode)
            && (f.value("elements") != elements || f.value("errors") != 0))
            countsMatch = false;
    }
    for (const char *name : {"level-walk", "token-walk"}) {
        if (byCase.value(name).last.value("elements") != elements)
            countsMatch = false;
    }
    for (const char *name : {"reader-bytes", "reader-file"}) {
        const Figures &f = byCase.value(name).last;
        if (f.value("elements") != elements || f.value("errors") != 0)
            countsMatch = false;
        if (std::strcmp(inputName, CrlLikeName) != 0)
            continue;
        const double ratio = double(best(byCase.value(name).ns)) / walkNs;
        std::printf("  target %-18s <= %.1f x header walk: %.2f x, %s\n", name,
                    ReaderToWalkTarget, ratio, ratio <= ReaderToWalkTarget ? "met" : "MISSED");
    }
    std::printf("  decoded trees: %s\n",
                countsMatch ? "every tree and reader walk has the header walk's element count "
                              "and no error"
                            : "ELEMENT COUNT OR ERRORS DIFFER from the header walk");
    for (const char *name : {"decode-file", "decode-bytes"}) {
        const double mbps = double(size) / MB / (double(best(byCase.value(name).ns)) / 1e9);
        std::printf("  target %-18s >= %.0f MB/s (aim %.0f): %.1f MB/s, %s\n", name,
                    DecodeTargetMBps, DecodeAimMBps, mbps,
                    mbps >= DecodeAimMBps      ? "met, aim reached"
                        : mbps >= DecodeTargetMBps ? "met"
                                                   : "MISSED");
    }
    if (std::strcmp(inputName, CrlLikeName) == 0) {
        const double target = PeakTargetMBPer100MB * sizeMB / 100;
        for (const char *name : {"decode-file", "decode-bytes"}) {
            const double peak = double(largest(byCase.value(name).peakBytes)) / MB;
            std::printf("  target %-18s peak <= %.0f MB: %.1f MB, %s\n", name, target, peak,
                        peak <= target ? "met" : "MISSED");
        }
    }
    for (const Case &c : cases) {
        if (c.kind != Kind::Decode)
            continue;
        const double above = double(largest(byCase.value(c.name).peakBytes))
            - double(largest(byCase.value(c.baseline).peakBytes));
        const double perElement = above / double(elements);
        std::printf("  target %-18s <= %.0f B/elem: %.1f B/elem, %s\n", c.name,
                    ElementTargetOctets, perElement,
                    perElement <= ElementTargetOctets ? "met" : "MISSED");
    }
    if (std::strcmp(inputName, CallRecordsName) == 0) {
        // Through a QFile, as the window opens a file.
        const double target = CallRecordsPeakTargetMBPer1000MB * sizeMB / 1000;
        const double peak = double(largest(byCase.value("decode-file").peakBytes)) / MB;
        std::printf("  target %-18s peak <= %.0f MB (%.0f MB for 1000 MB): %.1f MB, %s\n",
                    "decode-file", target, CallRecordsPeakTargetMBPer1000MB, peak,
                    peak <= target ? "met" : "MISSED");
    }
    const struct
    {
        const char *encode;
        const char *decode;
    } pairs[] = {{"encode-bytes", "decode-bytes"}, {"encode-file", "decode-file"}};
    for (const auto &pair : pairs) {
        const Samples &encode = byCase.value(pair.encode);
        const bool identical = encode.last.value("identical") != 0;
        const double ratio = double(best(encode.ns)) / double(best(byCase.value(pair.decode).ns));
        const double sameRun = double(median(encode.ns)) / double(median(encode.decodeNs));
        std::printf("  target %-18s <= %.1f x decode: %.2f x (best/best; %.2f x median within "
                    "one process), %s; output %lld octets, %s\n",
                    pair.encode, EncodeToDecodeTarget, ratio, sameRun,
                    !identical                       ? "MISSED (wrong output)"
                        : ratio <= EncodeToDecodeTarget ? "met"
                                                        : "MISSED",
                    static_cast<long long>(encode.last.value("output_size")),
                    identical ? "identical to the input octets"
                              : "NOT IDENTICAL to the input octets");
    }
}

void reportRounds(int rounds)
{
    std::printf("\nrounds: decode a %.0f MB CRL-like input, keep one element, delete the tree; "
                "%d rounds\n", RoundsInputMB, rounds);
    std::printf("  %-27s %9s %10s %10s %9s %9s %10s\n", "case", "ms/round", "RSS 1st MB",
                "RSS end MB", "live MB", "bound MB", "freed MB");
    for (const Case &c : roundCases) {
        const ChildResult child = runChild({QStringLiteral("--case"), QLatin1String(c.name),
                                            QStringLiteral("--input"), QStringLiteral("-"),
                                            QStringLiteral("--rounds"), QString::number(rounds)});
        const Figures f = parseFigures(child.output);
        const double live = double(f.value("live")) / MB;
        const double bound = RoundsBoundMB + 2 * live;
        const double rss = double(f.value("rss")) / MB;
        std::printf("  %-27s %9.2f %10.1f %10.1f %9.2f %9.1f %10.1f  %s\n", c.label,
                    double(f.value("ns")) / 1e6 / rounds, double(f.value("rss_first")) / MB, rss,
                    live, bound, double(f.value("rss_freed")) / MB,
                    f.value("rss") == 0 ? "no /proc/self/statm"
                        : rss <= bound  ? "met"
                                        : "MISSED");
    }
    std::printf("  (RSS from /proc/self/statm after the first and the last round and after "
                "freeing the kept elements; live: %lld octets per kept element plus its "
                "contents, rounded up to 8; bound: %.0f MB + 2 x live)\n",
                static_cast<long long>(ElementFootprint), RoundsBoundMB);
}

// ---- Against another decoder: Bouncy Castle ----------------------------------------------

const char BouncyCastleJar[] = "/usr/share/java/bcprov.jar"; // Debian's libbcprov-java
// Bouncy Castle's whole-process time over this library's, in strict alternation.
const double BouncyCastleAim = 4;

// Whole processes in the order a user meets them, each right after the other's: this
// library decoding the CRL-like file through a QFile (the decode-file case, which also walks
// and frees the tree), and BcWalk.java reading it with Bouncy Castle's ASN1InputStream and
// walking every element, built with javac in dir.
void compareWithBouncyCastle(const QString &dir, const QString &path, int runs)
{
    std::printf("\nagainst Bouncy Castle's ASN1InputStream: whole processes on %s, in turn\n",
                CrlLikeName);
    const QString java = QStandardPaths::findExecutable(QStringLiteral("java"));
    const QString javac = QStandardPaths::findExecutable(QStringLiteral("javac"));
    const QString jar = QLatin1String(BouncyCastleJar);
    if (java.isEmpty() || javac.isEmpty() || !QFile::exists(jar)) {
        std::printf("  not run: it needs java and javac (Debian default-jdk-headless) and %s "
                    "(Debian libbcprov-java)\n", BouncyCastleJar);
        return;
    }
    const QString classes = QDir(dir).filePath(QStringLiteral("bcwalk"));
    QDir().mkpath(classes);
    runProgram(QFile::encodeName(javac),
               { QStringLiteral("-d"), classes, QStringLiteral("-cp"), jar,
                 QStringLiteral(LUMARIN_BENCH_SOURCE_DIR "/BcWalk.java") });
    const QString classPath = jar + QLatin1Char(':') + classes;

    std::vector<qint64> ours, theirs;
    bool sameCounts = true;
    for (int run = 0; run < std::max(runs, 5); ++run) {
        const ChildResult a = runChild({ QStringLiteral("--case"), QStringLiteral("decode-file"),
                                         QStringLiteral("--input"), path });
        const ChildResult b = runProgram(QFile::encodeName(java),
                                         { QStringLiteral("-cp"), classPath,
                                           QStringLiteral("BcWalk"), path },
                                         true);
        if (!b.succeeded) {
            // Its tree of a large input may not fit the default Java heap.
            std::printf("  not compared: BcWalk failed (its messages are above)\n");
            return;
        }
        sameCounts = sameCounts
            && parseFigures(a.output).value("elements") == parseFigures(b.output).value("elements");
        ours.push_back(a.wallNs);
        theirs.push_back(b.wallNs);
    }
    std::printf("  %-27s %8s %9s\n", "process", "best s", "median s");
    std::printf("  %-27s %8.2f %9.2f\n", "lumacodec decode QFile", double(best(ours)) / 1e9,
                double(median(ours)) / 1e9);
    std::printf("  %-27s %8.2f %9.2f\n", "Bouncy Castle (Java)", double(best(theirs)) / 1e9,
                double(median(theirs)) / 1e9);
    std::printf("  Bouncy Castle / lumacodec, median: %.2f x (aim %.0f x); element counts %s\n",
                double(median(theirs)) / double(median(ours)), BouncyCastleAim,
                sameCounts ? "equal" : "DIFFER");
}

int runAll(double sizeMB, int runs, int rounds)
{
    QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("cannot create a temporary directory"));
    const QString size = QString::number(sizeMB);

    std::printf("bench_codec: BER decoding and encoding, %d runs per case, inputs of %s MB\n",
                runs, qPrintable(size));
    std::printf("inputs:\n%s", runChild({QStringLiteral("--generate"), dir.path(),
                                         QStringLiteral("--size"), size})
                                   .output.constData());
    std::fflush(stdout);

    const char *const inputs[] = {CrlLikeName, CallRecordsName};
    QMap<QByteArray, QMap<QByteArray, Samples>> samples;
    const bool progress = isatty(STDERR_FILENO);
    // Run by run over all cases, so that a slow spell of the machine spreads over them.
    for (int run = 1; run <= runs; ++run) {
        for (const char *input : inputs) {
            const QString path = QDir(dir.path()).filePath(QLatin1String(input));
            for (const Case &c : cases) {
                if (progress)
                    std::fprintf(stderr, "\rrun %d/%d: %-17s %-13s", run, runs, input, c.name);
                const ChildResult child = runChild({QStringLiteral("--case"),
                                                    QLatin1String(c.name),
                                                    QStringLiteral("--input"), path});
                const Figures figures = parseFigures(child.output);
                Samples &s = samples[input][c.name];
                if (figures.contains("ns"))
                    s.ns.push_back(figures.value("ns"));
                if (figures.contains("decode_ns"))
                    s.decodeNs.push_back(figures.value("decode_ns"));
                if (figures.contains("free_ns"))
                    s.freeNs.push_back(figures.value("free_ns"));
                s.peakBytes.push_back(child.maxRssBytes);
                s.last = figures;
            }
        }
    }
    if (progress)
        std::fprintf(stderr, "\r%60s\r", "");
    for (const char *input : inputs)
        report(input, samples.value(input), sizeMB);
    if (rounds > 0)
        reportRounds(rounds);
    compareWithBouncyCastle(dir.path(), QDir(dir.path()).filePath(QLatin1String(CrlLikeName)),
                            runs);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "Decoding and encoding throughput and peak memory of the BER library."));
    options.addHelpOption();
    const QCommandLineOption generateOption(
        QStringLiteral("generate"),
        QStringLiteral("Write %1 and %2 to <dir> and exit.")
            .arg(QLatin1String(CrlLikeName), QLatin1String(CallRecordsName)),
        QStringLiteral("dir"));
    const QCommandLineOption sizeOption(QStringLiteral("size"),
                                        QStringLiteral("Size of each input in MB (default 100)."),
                                        QStringLiteral("MB"), QStringLiteral("100"));
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Runs of each timed case (default 3)."),
                                        QStringLiteral("N"), QStringLiteral("3"));
    const QCommandLineOption caseOption(QStringLiteral("case"),
                                        QStringLiteral("Run one case in this process (internal)."),
                                        QStringLiteral("name"));
    const QCommandLineOption inputOption(QStringLiteral("input"),
                                         QStringLiteral("The input file of --case."),
                                         QStringLiteral("file"));
    const QCommandLineOption roundsOption(
        QStringLiteral("rounds"),
        QStringLiteral("Rounds of decode, keep one element, delete (default 2000; 0: none)."),
        QStringLiteral("N"), QStringLiteral("2000"));
    options.addOptions(
        {generateOption, sizeOption, runsOption, roundsOption, caseOption, inputOption});
    options.process(app);

    bool ok = false;
    const double sizeMB = options.value(sizeOption).toDouble(&ok);
    if (!ok || sizeMB <= 0 || sizeMB > 2000) // byte arrays of Qt 5 stop below 2^31 octets
        fail(QStringLiteral("--size takes a number of MB from 0 to 2000"));
    const int runs = options.value(runsOption).toInt(&ok);
    if (!ok || runs < 1)
        fail(QStringLiteral("--runs takes a positive number"));
    g_rounds = options.value(roundsOption).toInt(&ok);
    if (!ok || g_rounds < 0)
        fail(QStringLiteral("--rounds takes a number from 0 on"));

    if (options.isSet(caseOption)) {
        if (!options.isSet(inputOption))
            fail(QStringLiteral("--case needs --input"));
        return runCase(options.value(caseOption), options.value(inputOption));
    }
    if (options.isSet(generateOption))
        return generate(options.value(generateOption), qint64(sizeMB * MB));
    return runAll(sizeMB, runs, g_rounds);
}
