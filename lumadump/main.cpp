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
#include "SchemaExtract.h"
#include "SchemaListing.h"
#include "SchemaCheck.h"
#include "SchemaDer.h"
#include "SchemaModes.h"
#include "Source.h"
#include "Traversal.h"

#include <Asn1BerReader.h>
#include <Asn1Schema.h>
#include <Asn1SchemaReader.h>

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

// Decoding with modules: the schema, the type of the records and the output of the mode,
// the listing or JER.
struct SchemaRun
{
    // Messages about values that do not fit, told for each input: the first this many.
    static constexpr int MaxMessages = 100;

    Asn1Schema schema;
    int type = -1;
    std::unique_ptr<SchemaModes::JerOutput> jer;
    std::unique_ptr<SchemaListing> listing;
};

// One stretch of an input decoded with the schema, starting at base; the number of
// mismatches and decoding errors, the first of them told (*told counts them for the input).
qint64 schemaStretch(SchemaRun &run, Source &source, const QString &file, qint64 base,
                     Output &out, int *told)
{
    Asn1SchemaReader reader(source.device(), run.schema, run.type);
    reader.setOffsetBase(base);
    QStringList messages;
    const int room = qMax(0, SchemaRun::MaxMessages - *told);
    const qint64 problems = run.jer
        ? run.jer->write(reader, &messages, room)
        : run.listing->run(reader, [&]() { return !out.closed(); }, &messages, room);
    for (const QString &text : std::as_const(messages))
        message(file, text);
    *told += int(messages.size());
    return problems;
}

// Every stretch of one input through the mode; the number of problems, and a line for
// standard error in *note when there is one to say.
qint64 runInput(const Options &options, Source &source, const QString &file, Writer *writer,
                Traversal *traversal, SchemaRun *schema, Output &out, QString *note)
{
    qint64 problems = 0;
    qint64 schemaProblems = 0;
    int told = 0; // messages about values that do not fit
    bool elements = false; // --check: any element at all
    Extract extractor(options.extractPath, options.encapsulated, options.pemLabel, out);
    std::unique_ptr<SchemaExtract> components;
    if (!options.extractComponents.isEmpty())
        components = std::make_unique<SchemaExtract>(options.extractComponents, schema->schema,
                                                     schema->type, options.pemLabel, out);
    if (writer)
        writer->beginFile(file);
    if (schema && schema->jer)
        schema->jer->beginFile(file);
    // A damaged PEM block ends a stretch of the input; decoding goes on with the next block,
    // in a stretch of its own, so that no element takes octets of another block.
    for (bool first = true;; first = false) {
        const qint64 base = source.stretchStart();
        Asn1BerReader reader(source.device());
        // The same octets give the same elements from a file, a pipe or text.
        reader.setRecovery(Asn1BerReader::Recovery::Contained);
        switch (options.mode) {
        case Options::Mode::Check:
            problems += check(reader, source, file.toUtf8(), options.encapsulated, out, base,
                              &elements, schema != nullptr);
            if (schema && !out.closed())
                problems += SchemaCheck::check(source, base, schema->schema, schema->type,
                                               file.toUtf8(), out);
            break;
        case Options::Mode::Extract:
            if (components)
                components->search(source, base);
            else
                extractor.search(reader, source, base);
            break;
        case Options::Mode::Reencode: {
            QString stretchNote;
            problems += options.der
                ? SchemaDer::reencode(source.device(), schema->schema, schema->type, out,
                                      &stretchNote, base)
                : reencode(reader, out, &stretchNote, base);
            if (note->isEmpty())
                *note = stretchNote;
            break;
        }
        default:
            if (schema) {
                const qint64 found = schemaStretch(*schema, source, file, base, out, &told);
                schemaProblems += found;
                problems += found;
            } else {
                problems += traversal->run(reader, [&]() { return !out.closed(); }, base, first);
            }
            break;
        }
        if (out.closed())
            break;
        const QString damaged = source.textError();
        if (damaged.isEmpty() || !source.resume())
            break;
        message(file, damaged);
        ++problems;
    }
    if (writer)
        writer->endFile();
    if (schema && schema->jer)
        schema->jer->endFile();
    if (options.mode == Options::Mode::Extract) {
        problems += components ? components->finish(note) : extractor.finish(note);
    } else if (options.mode == Options::Mode::Check && !elements && !problems) {
        *note = QStringLiteral("no element in the input");
        ++problems;
    } else if (schema && schemaProblems) {
        *note = QStringLiteral("%1 value(s) that do not fit %2, or decoding errors")
                    .arg(schemaProblems)
                    .arg(schema->schema.typeName(schema->type));
    } else if (writer && problems) {
        *note = QStringLiteral("%1 decoding error(s)").arg(problems);
    }
    return problems;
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

    // With modules: loaded once, before any input, and every input decoded as one type.
    std::unique_ptr<SchemaRun> schema;
    if (!options.schemaPaths.isEmpty()) {
        schema = std::make_unique<SchemaRun>();
        QStringList errors;
        if (!SchemaModes::load(options.schemaPaths, &schema->schema, &errors)) {
            for (const QString &error : std::as_const(errors))
                message(QString(), error);
            return Usage;
        }
        QString error;
        schema->type = SchemaModes::chooseType(schema->schema, options.type, &error);
        if (schema->type < 0) {
            message(QString(), error);
            return Usage;
        }
    }

    Output out(STDOUT_FILENO);
    if (schema && options.mode == Options::Mode::Listing)
        schema->listing = std::make_unique<SchemaListing>(out, options.full, options.paths);
    else if (schema && (options.mode == Options::Mode::Json
                        || options.mode == Options::Mode::JsonLines))
        schema->jer = std::make_unique<SchemaModes::JerOutput>(
            out, options.mode == Options::Mode::JsonLines);
    const std::unique_ptr<Writer> writer = schema ? nullptr : writerFor(options, out);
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
    if (schema && schema->jer)
        schema->jer->beginDocument(files.size() > 1);
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString &file = files.at(i);
        Source source(options.fileNames.at(i), options.format, randomAccess);
        if (!source.open()) {
            message(file, source.errorString());
            status = Usage;
            continue;
        }
        Progress progress(source, file);
        QString note;
        qint64 problems = runInput(options, source, file, writer.get(), traversal.get(),
                                   schema.get(), out, &note);
        if (options.verbose && source.format() != Asn1BerTextDecoder::Binary)
            message(file, QStringLiteral("read as %1").arg(source.formatText()));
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
    if (schema && schema->jer)
        schema->jer->endDocument();
    out.flush();
    if (out.failed()) {
        message(QString(), QStringLiteral("cannot write the output: %1").arg(out.errorString()));
        return Usage;
    }
    return status;
}
