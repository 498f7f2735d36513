// SPDX-License-Identifier: MIT
//
// lumadump: lists, checks, extracts and re-encodes BER data from the command line. See
// lumadump.1 and --help for what it does, and README.md beside this file for where each
// part lives.

#include "Check.h"
#include "CommandLine.h"
#include "Extract.h"
#include "JsonWriter.h"
#include "ListingWriter.h"
#include "Messages.h"
#include "Output.h"
#include "Reencode.h"
#include "Source.h"
#include "Traversal.h"

#include <Asn1BerReader.h>

#include <QCoreApplication>

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

std::unique_ptr<Writer> writerFor(const Options &options, Output &out)
{
    switch (options.mode) {
    case Options::Mode::Json:
        return std::make_unique<JsonWriter>(out, options.full);
    case Options::Mode::JsonLines:
        return std::make_unique<JsonLinesWriter>(out, options.full);
    case Options::Mode::Listing:
        return std::make_unique<ListingWriter>(out, options.full, options.paths);
    default:
        return nullptr;
    }
}

const char *formatName(Asn1BerTextDecoder::Format format)
{
    switch (format) {
    case Asn1BerTextDecoder::Pem:
        return "PEM";
    case Asn1BerTextDecoder::Base64:
        return "Base64";
    case Asn1BerTextDecoder::Hex:
        return "hexadecimal";
    default:
        return "binary";
    }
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

    Options options;
    const int exit = parseCommandLine(argc, argv, &options);
    if (exit >= 0)
        return exit;

    Output out(STDOUT_FILENO);
    const std::unique_ptr<Writer> writer = writerFor(options, out);
    Traversal::Options walkOptions;
    walkOptions.full = options.full;
    walkOptions.encapsulated = options.encapsulated;
    std::unique_ptr<Traversal> traversal;
    if (writer)
        traversal = std::make_unique<Traversal>(*writer, out, walkOptions);
    const bool randomAccess =
        options.mode == Options::Mode::Check || options.mode == Options::Mode::Extract;
    const QStringList &files = options.files;

    int status = Success;
    if (writer)
        writer->beginDocument(files.size() > 1);
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString &file = files.at(i);
        Source source(options.fileNames.at(i), options.format, randomAccess);
        if (!source.open()) {
            message(file, source.errorString());
            status = Usage;
            continue;
        }
        if (options.verbose && source.format() != Asn1BerTextDecoder::Binary)
            message(file, QStringLiteral("read as %1 text")
                              .arg(QLatin1String(formatName(source.format()))));
        Progress progress(source, file);
        Asn1BerReader reader(source.device());
        // The same octets give the same elements from a file, a pipe or text.
        reader.setRecovery(Asn1BerReader::Recovery::Contained);
        qint64 problems = 0;
        QString note;
        switch (options.mode) {
        case Options::Mode::Check:
            problems = check(reader, source, file.toUtf8(), options.encapsulated, out, &note);
            break;
        case Options::Mode::Extract:
            problems = extract(reader, source, options.extractPath, options.encapsulated,
                               options.pemLabel, out, &note);
            break;
        case Options::Mode::Reencode:
            problems = reencode(reader, out, &note);
            break;
        default:
            writer->beginFile(file);
            problems = traversal->run(reader, [&]() { return !out.closed(); });
            writer->endFile();
            if (problems)
                note = QStringLiteral("%1 decoding error(s)").arg(problems);
            break;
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
    if (writer)
        writer->endDocument();
    out.flush();
    if (out.failed()) {
        message(QString(), QStringLiteral("cannot write the output: %1").arg(out.errorString()));
        return Usage;
    }
    return status;
}
