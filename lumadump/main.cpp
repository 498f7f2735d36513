// SPDX-License-Identifier: MIT
//
// lumadump: lists, checks, extracts and re-encodes BER data from the command line. See
// lumadump.1 and --help for what it does; the parts live in Dumper, Tools, Source and Output.

#include "Dumper.h"
#include "Output.h"
#include "Source.h"
#include "Tools.h"

#include <Asn1BerReader.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>

#include <csignal>
#include <utility>
#include <cstdio>
#include <unistd.h>

namespace {

enum Status { Success = 0, Problems = 1, Usage = 2 };

const char extraHelp[] =
    "\n"
    "Input: each FILE (or standard input for '-' or no FILE) is raw BER, PEM (any label,\n"
    "several blocks, text around them), bare Base64 or hexadecimal text; the format is\n"
    "detected per file unless --input says it. Offsets count octets of the decoded binary.\n"
    "\n"
    "Listing columns: offset, d= depth, hl= identifier and length octets, l= contents octets\n"
    "(inf for the indefinite form), cons or prim, then the tag indented by depth (at most 32\n"
    "levels) and the value. Contents are cut after 64 octets (text after 256) unless --full.\n"
    "Elements encapsulated in an OCTET STRING or BIT STRING of up to 1 MiB are listed beneath\n"
    "it, up to 16 levels of encapsulation.\n"
    "\n"
    "--json writes one document: the array of top-level elements, or, with several files,\n"
    "an array of {\"file\": NAME, \"elements\": [...]}. Elements have offset, header, length\n"
    "(null when indefinite), class, constructed, tag, children (constructed only), error\n"
    "(failed elements only), and for universal types type and value; encapsulated elements\n"
    "are under \"encapsulated\". Values cut short carry \"truncated\": true.\n"
    "\n"
    "--check writes one line per finding, FILE:OFFSET: RULE: text (decoding errors with the\n"
    "rule 'error'). --reencode leaves out elements that failed to decode.\n"
    "\n"
    "Exit status: 0 every input decoded without error (and without --check findings);\n"
    "1 an input had decoding errors, text errors, --check findings or no element at the\n"
    "--extract path; 2 usage errors and unreadable inputs (one that cannot be opened or read,\n"
    "a temporary copy that cannot be written).\n";

// Whether the progress line is on standard error now; a message clears it first.
bool progressLineShown = false;

void clearProgressLine()
{
    if (progressLineShown)
        (void)std::fputs("\r\x1b[K", stderr);
    progressLineShown = false;
}

void message(const QString &file, const QString &reason)
{
    clearProgressLine();
    const QByteArray line = QByteArrayLiteral("lumadump: ")
                            + (file.isEmpty() ? QByteArray() : file.toLocal8Bit() + ": ")
                            + reason.toLocal8Bit() + '\n';
    (void)std::fwrite(line.constData(), 1, size_t(line.size()), stderr); // nowhere else to tell
}

// The progress line on a terminal, for inputs larger than 64 MiB: percent and speed,
// rewritten in place a few times a second and cleared at the end. It follows the reads of
// the file, so every mode shows it at no cost per element.
class Progress
{
public:
    Progress(Source &source, const QString &name)
        : m_source(source)
        , m_size(source.size())
        , m_name(name.toLocal8Bit())
    {
        m_enabled = m_size > qint64(64) * 1024 * 1024 && ::isatty(STDERR_FILENO);
        m_timer.start();
        if (m_enabled)
            m_source.setReadHook([this]() { update(); });
    }
    ~Progress()
    {
        m_source.setReadHook(nullptr);
        clearProgressLine();
    }
    Q_DISABLE_COPY(Progress)

private:
    void update()
    {
        if (!m_enabled || m_timer.elapsed() - m_last < 250)
            return;
        m_last = m_timer.elapsed();
        const qint64 position = m_source.position();
        const double seconds = double(qMax<qint64>(m_last, 1)) / 1000.0;
        const int percent = int(100 * position / m_size);
        const int speed = int(double(position) / seconds / 1e6);
        (void)std::fprintf(stderr, "\rlumadump: %s: %3d%% %d MB/s\x1b[K", m_name.constData(),
                           percent, speed);
        progressLineShown = true;
    }

    Source &m_source;
    qint64 m_size;
    QByteArray m_name;
    QElapsedTimer m_timer;
    qint64 m_last = 0;
    bool m_enabled = false;
};

// RFC 7468 clause 3: printable ASCII but '-', with single spaces or hyphens between such
// characters. The empty label the RFC allows would say nothing of what the block holds.
bool isPemLabel(const QString &label)
{
    bool afterSeparator = true; // no separator first
    for (const QChar c : label) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'-') {
            if (afterSeparator)
                return false;
            afterSeparator = true;
        } else if (u > 0x20 && u < 0x7F) {
            afterSeparator = false;
        } else {
            return false;
        }
    }
    return !afterSeparator; // neither empty nor ending in a separator
}

// The positional arguments as the bytes of argv: QCoreApplication::arguments() replaces what
// the locale's encoding cannot decode, and a file name need not decode. Walks argv as
// QCommandLineParser, which has accepted it, does: options anywhere, an option's value after
// '=' or as the next argument, "--" ends the options. Empty if it finds another count than
// expected.
QList<QByteArray> rawPositionalArguments(int argc, char **argv,
                                         const QList<QCommandLineOption> &options, int expected)
{
    QSet<QByteArray> withValue;
    for (const QCommandLineOption &option : options) {
        if (option.valueName().isEmpty())
            continue;
        for (const QString &name : option.names())
            withValue.insert((name.size() == 1 ? "-" : "--") + name.toLatin1());
    }
    QList<QByteArray> arguments;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (optionsEnded || argument == "-" || !argument.startsWith('-'))
            arguments << argument;
        else if (argument == "--")
            optionsEnded = true;
        else if (withValue.contains(argument))
            ++i; // the value
    }
    return arguments.size() == expected ? arguments : QList<QByteArray>();
}

} // namespace

int main(int argc, char **argv)
{
    // A closed pipe shows up as EPIPE from write(), which Output treats as the end; a file
    // size limit (ulimit -f) as EFBIG, which the output and the temporary copy report.
    (void)std::signal(SIGPIPE, SIG_IGN);
    (void)std::signal(SIGXFSZ, SIG_IGN);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("lumadump"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMADUMP_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lists BER/DER data (ITU-T X.690), checks it against DER, extracts "
                       "and re-encodes elements."));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Write the elements as one JSON document."));
    const QCommandLineOption check(QStringLiteral("check"),
                                   QStringLiteral("Check DER conformance (X.690 clauses 10 and "
                                                  "11); one line per finding."));
    const QCommandLineOption extract(QStringLiteral("extract"),
                                     QStringLiteral("Write the input octets of the element at "
                                                    "PATH (zero-based indices, e.g. 0.2.1)."),
                                     QStringLiteral("PATH"));
    const QCommandLineOption pem(QStringLiteral("pem"),
                                 QStringLiteral("With --extract: write a PEM block with LABEL."),
                                 QStringLiteral("LABEL"));
    const QCommandLineOption reencode(QStringLiteral("reencode"),
                                      QStringLiteral("Write the input back with every length "
                                                     "definite and in the shortest form."));
    const QCommandLineOption input(QStringLiteral("input"),
                                   QStringLiteral("Input format: der, pem, base64 or hex "
                                                  "(detected by default)."),
                                   QStringLiteral("FORMAT"));
    const QCommandLineOption full(QStringLiteral("full"),
                                  QStringLiteral("Show long contents in full."));
    const QCommandLineOption noEncapsulated(QStringLiteral("no-encapsulated"),
                                            QStringLiteral("Do not decode elements "
                                                           "encapsulated in OCTET STRING and "
                                                           "BIT STRING."));
    const QList<QCommandLineOption> options{help,    version, json,  check, extract,
                                            pem,     reencode, input, full,  noEncapsulated};
    parser.addOptions(options);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Inputs; '-' or none reads standard input."),
                                 QStringLiteral("[FILE...]"));

    if (!parser.parse(QCoreApplication::arguments())) {
        message(QString(), parser.errorText() + QStringLiteral(" (see --help)"));
        return Usage;
    }
    if (parser.isSet(help)) {
        const QByteArray text = parser.helpText().toLocal8Bit() + extraHelp;
        (void)std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        return Success;
    }
    if (parser.isSet(version)) {
        std::printf("lumadump %s\n", LUMADUMP_VERSION);
        return Success;
    }

    const int modes = int(parser.isSet(json)) + int(parser.isSet(check))
                      + int(parser.isSet(extract)) + int(parser.isSet(reencode));
    if (modes > 1) {
        message(QString(), QStringLiteral("--json, --check, --extract and --reencode exclude "
                                          "each other"));
        return Usage;
    }
    if (parser.isSet(pem) && !parser.isSet(extract)) {
        message(QString(), QStringLiteral("--pem needs --extract"));
        return Usage;
    }
    if (parser.isSet(pem) && !isPemLabel(parser.value(pem))) {
        message(QString(), QStringLiteral("bad --pem label '%1' (printable ASCII, single spaces "
                                          "or hyphens between characters)")
                               .arg(parser.value(pem)));
        return Usage;
    }
    std::vector<qint64> path;
    if (parser.isSet(extract) && !Tools::parsePath(parser.value(extract), &path)) {
        message(QString(), QStringLiteral("bad --extract path '%1' (want indices like 0.2.1)")
                               .arg(parser.value(extract)));
        return Usage;
    }
    Asn1BerTextDecoder::Format format = Asn1BerTextDecoder::Detect;
    if (parser.isSet(input)) {
        const QString name = parser.value(input).toLower();
        if (name == QStringLiteral("der") || name == QStringLiteral("ber"))
            format = Asn1BerTextDecoder::Binary;
        else if (name == QStringLiteral("pem"))
            format = Asn1BerTextDecoder::Pem;
        else if (name == QStringLiteral("base64"))
            format = Asn1BerTextDecoder::Base64;
        else if (name == QStringLiteral("hex"))
            format = Asn1BerTextDecoder::Hex;
        else {
            message(QString(), QStringLiteral("unknown --input format '%1' (der, pem, base64 "
                                              "or hex)")
                                   .arg(parser.value(input)));
            return Usage;
        }
    }

    QStringList files = parser.positionalArguments(); // for messages and the output
    QList<QByteArray> fileNames = rawPositionalArguments(argc, argv, options, int(files.size()));
    if (fileNames.isEmpty()) {
        for (const QString &file : std::as_const(files))
            fileNames << QFile::encodeName(file);
    }
    if (files.isEmpty()) {
        files << QStringLiteral("-");
        fileNames << QByteArrayLiteral("-");
    }

    Output out(STDOUT_FILENO);
    Dumper::Options dumpOptions;
    dumpOptions.json = parser.isSet(json);
    dumpOptions.full = parser.isSet(full);
    dumpOptions.encapsulated = !parser.isSet(noEncapsulated);
    Dumper dumper(out, dumpOptions);
    const bool listing = modes == 0 || parser.isSet(json);
    const bool randomAccess = parser.isSet(check) || parser.isSet(extract);
    const QByteArray pemLabel = parser.value(pem).toUtf8();

    int status = Success;
    if (listing)
        dumper.beginDocument(files.size() > 1);
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString &file = files.at(i);
        Source source(fileNames.at(i), format, randomAccess);
        if (!source.open()) {
            message(file, source.errorString());
            status = Usage;
            continue;
        }
        Progress progress(source, file);
        Asn1BerReader reader(source.device());
        qint64 problems = 0;
        QString note;
        if (listing) {
            dumper.beginFile(file);
            problems = dumper.dump(reader, [&]() { return !out.closed(); });
            dumper.endFile();
            if (problems)
                note = QStringLiteral("%1 decoding error(s)").arg(problems);
        } else if (parser.isSet(check)) {
            problems = Tools::check(reader, source, file.toUtf8(), out);
        } else if (parser.isSet(extract)) {
            problems = Tools::extract(reader, source, path, pemLabel, out, &note);
        } else {
            problems = Tools::reencode(reader, out, &note);
        }
        if (out.closed())
            break; // nobody reads any more: end quietly
        const QString readError = source.readError();
        if (!readError.isEmpty()) {
            // What was read is not all there is: the decoding errors at its end say nothing.
            message(file, readError);
            status = Usage;
            continue;
        }
        const QString textError = source.textError();
        if (!textError.isEmpty()) {
            message(file, textError);
            ++problems;
        }
        if (!note.isEmpty())
            message(file, note);
        if (problems && status == Success)
            status = Problems;
    }
    if (listing)
        dumper.endDocument();
    out.flush();
    if (out.failed()) {
        message(QString(), QStringLiteral("cannot write the output"));
        return Usage;
    }
    return status;
}
