// SPDX-License-Identifier: MIT
#include "CommandLine.h"

#include "Messages.h"
#include "Output.h"
#include "Path.h"
#include "SchemaExtract.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

// Turns the command line into a checked Options, or ends the run with an exit status.
// parseCommandLine() lets QCommandLineParser split the arguments, answers --help and --version,
// refuses combinations that do not fit together, and then copies the settings. File names are
// taken a second time, as bytes, from argv itself, so that the text for messages and the bytes for
// opening stand side by side in two lists of equal length and order. Errors leave through usage()
// with status 2; help and version text leaves through writeAndExit(), which also tells a failed
// write.
const char extraHelp[] =
    "\n"
    "Input: each FILE (or standard input for '-' or no FILE) is raw BER, PEM (any label,\n"
    "several blocks, text around them), bare Base64 or hexadecimal text; the format is\n"
    "detected per file unless --input says it. Offsets count octets of the decoded binary.\n"
    "\n"
    "Listing columns: offset, d= depth, hl= identifier and length octets, l= contents octets\n"
    "(inf for the indefinite form), with --paths p= the element's path, cons or prim, then\n"
    "the tag indented by depth (at most 32 levels) and the value, or 'error:' and what is\n"
    "wrong. Contents are cut after 64 octets (text after 256) unless --full. Elements\n"
    "encapsulated in an OCTET STRING or BIT STRING of up to 1 MiB are listed beneath it, up\n"
    "to 16 levels of encapsulation; paths step into them as into children.\n"
    "\n"
    "--json writes one document: the array of top-level elements, or, with several files,\n"
    "an array of {\"file\": NAME, \"elements\": [...]}. Elements have offset, header, length\n"
    "(null when indefinite), class, constructed, tag, children (constructed only), error\n"
    "(faulty elements only, then no value), and for universal types type and value;\n"
    "encapsulated elements are under \"encapsulated\". Values cut short carry\n"
    "\"truncated\": true. --json-lines writes one such object per line, in input order, with\n"
    "path and depth and without children or encapsulated arrays.\n"
    "\n"
    "--schema PATH --type TYPE: the records decoded as TYPE of the ASN.1 modules of PATH.\n"
    "PATH may name a module lumadump ships (PKIX1Explicit88, ...). The listing adds the\n"
    "component name (#N for a position in a SEQUENCE OF) and the type before each value\n"
    "('servedIMSI IMSI ::= OCTET STRING'), values by their names ('moCall(0)'), and with\n"
    "--paths the component path; --json and --json-lines write the JSON Encoding Rules\n"
    "(ITU-T X.697), an array or one value per line, what does not fit kept in \"$mismatch\"\n"
    "members. What does not fit is told in place and on standard error. --extract then\n"
    "also takes component names after the record's index: 0.tbsCertificate.subject.\n"
    "\n"
    "--check writes one line per finding, FILE:OFFSET: RULE: text (decoding errors with the\n"
    "rule 'error'). With --schema it also checks what DER asks of the types: SET components\n"
    "in the order of their tags, SET OF in the order of encodings, no component equal to\n"
    "its DEFAULT, and every mismatch with the schema (rule 'schema'), with its path.\n"
    "--reencode leaves out elements that failed to decode. --reencode --der --schema PATH\n"
    "writes the records in DER as their type has it (strings joined, SETs sorted,\n"
    "DEFAULT values left out); what does not fit is written by its universal tags.\n"
    "\n"
    "Exit status: 0 every input decoded without error (and without --check findings);\n"
    "1 an input had decoding errors, text errors, --check findings (or no element), or no\n"
    "element at the --extract path; 2 usage errors, unreadable inputs (one that cannot be\n"
    "opened or read, a temporary copy that cannot be written) and output that cannot be\n"
    "written.\n";

// RFC 7468 clause 3: printable ASCII but '-', with single spaces or hyphens between such
// characters. The empty label the RFC allows would say nothing of what the block holds.
bool isPemLabel(const QString &label)
{
    // Starting as if a separator had just been read refuses a leading space or hyphen, and also
    // makes the empty label fail at the final return. In "A--B" the first hyphen sets the flag and
    // the second, finding it set, ends the check with false.
    bool afterSeparator = true; // no separator first
    for (const QChar c : label) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'-') {
            if (afterSeparator)
                return false;
            afterSeparator = true;
        } else if (u > 0x20 && u < 0x7F) {
            // Space was taken by the branch before, so this range is the rest of printable ASCII.
            // Controls, DEL (0x7F) and everything beyond ASCII fall through to the refusal.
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
    // The options that take a value, spelled with their dashes as they stand in argv. Built from
    // the list the parser was given, so that both agree on which arguments are values and not file
    // names.
    QSet<QByteArray> withValue;
    for (const QCommandLineOption &option : options) {
        // The value name doubles as the mark of an option with a value; a plain flag has none, and
        // the argument after it must not be skipped.
        if (option.valueName().isEmpty())
            continue;
        // Each alias gets an entry, since either may be typed: one dash before a single letter,
        // two before a longer name.
        for (const QString &name : option.names())
            withValue.insert((name.size() == 1 ? "-" : "--") + name.toLatin1());
    }
    // For "--extract 0.2 -- -a.der" the walk skips 0.2 as a value, ends the options at "--" and
    // keeps "-a.der" alone. "--extract=0.2" is not in withValue but starts with a dash, so it is
    // passed over without taking the next argument along.
    QList<QByteArray> arguments;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        // optionsEnded is asked first, so after "--" everything is a name, even a second "--". A
        // lone "-" is a name too: it stands for standard input.
        if (optionsEnded || argument == "-" || !argument.startsWith('-'))
            arguments << argument;
        else if (argument == "--")
            optionsEnded = true;
        else if (withValue.contains(argument))
            ++i; // the value
    }
    // Another count means that this walk and the parser disagree, and names paired by index would
    // belong to different files. The empty list makes the caller encode the parsed names instead.
    return arguments.size() == expected ? arguments : QList<QByteArray>();
}

// --help and --version: standard output may be a full device, which is not success.
int writeAndExit(const QByteArray &text)
{
    Output out(STDOUT_FILENO);
    out.put(text.constData(), text.size());
    out.flush();
    // Asked after flush(), so that an error which shows only when the text is flushed still turns
    // the status from 0 to 2.
    if (out.failed()) {
        message(QString(), QStringLiteral("cannot write the output: %1").arg(out.errorString()));
        return Usage;
    }
    return Success;
}

// Returns the status rather than exiting, so that a check can tell its error and leave
// parseCommandLine() in one return statement.
int usage(const QString &text)
{
    message(QString(), text);
    return Usage;
}

} // namespace

// Needs a QCoreApplication made from the same argv, with its version set, because the arguments
// and the version text are taken from it. The checks run in order and the first that fails is the
// one told. On a result other than -1, *options may be partly filled and is not to be used.
int parseCommandLine(int argc, char **argv, Options *options)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Lists BER/DER data (ITU-T X.690), checks it against DER, extracts "
                       "and re-encodes elements."));
    // An ordinary option, not the parser's built-in help, so that the text goes out through
    // writeAndExit() and a failed write is noticed.
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Write the elements as one JSON document."));
    const QCommandLineOption jsonLines(QStringLiteral("json-lines"),
                                       QStringLiteral("Write one JSON object per element, "
                                                      "each on a line of its own."));
    const QCommandLineOption check(QStringLiteral("check"),
                                   QStringLiteral("Check DER conformance (X.690 clauses 8, 10 "
                                                  "and 11); one line per finding."));
    // The last argument, the value name, is what makes an option take a value, here and in the
    // options below. rawPositionalArguments() relies on it as well.
    const QCommandLineOption extract(QStringLiteral("extract"),
                                     QStringLiteral("Write the input octets of the element at "
                                                    "PATH (zero-based indices, e.g. 0.2.1; "
                                                    "with --schema also component names)."),
                                     QStringLiteral("PATH"));
    const QCommandLineOption pem(QStringLiteral("pem"),
                                 QStringLiteral("With --extract: write a PEM block with LABEL."),
                                 QStringLiteral("LABEL"));
    const QCommandLineOption reencode(QStringLiteral("reencode"),
                                      QStringLiteral("Write the input back with every length "
                                                     "definite and in the shortest form."));
    const QCommandLineOption der(QStringLiteral("der"),
                                 QStringLiteral("With --reencode and --schema: write DER "
                                                "(X.690 clauses 10 and 11)."));
    const QCommandLineOption input(QStringLiteral("input"),
                                   QStringLiteral("Input format: der, pem, base64 or hex "
                                                  "(detected by default)."),
                                   QStringLiteral("FORMAT"));
    const QCommandLineOption full(QStringLiteral("full"),
                                  QStringLiteral("Show long contents in full."));
    const QCommandLineOption paths(QStringLiteral("paths"),
                                   QStringLiteral("Show each element's path (p=0.2.1) in the "
                                                  "listing."));
    const QCommandLineOption noEncapsulated(QStringLiteral("no-encapsulated"),
                                            QStringLiteral("Do not decode elements "
                                                           "encapsulated in OCTET STRING and "
                                                           "BIT STRING."));
    const QCommandLineOption schema(QStringLiteral("schema"),
                                    QStringLiteral("Decode with the ASN.1 modules of PATH (a file, "
                                                   "a folder or a module name; repeatable)."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption type(QStringLiteral("type"),
                                  QStringLiteral("With --schema: the type of the records, "
                                                 "[Module.]Type."),
                                  QStringLiteral("TYPE"));
    const QCommandLineOption verbose(QStringLiteral("verbose"),
                                     QStringLiteral("Tell on standard error which text format "
                                                    "an input was read in."));
    // A new option must be added here: the parser and the walk over argv both work from this list.
    const QList<QCommandLineOption> all{help,     version, json, jsonLines, check,
                                        extract,  pem,     reencode, input, full,
                                        paths,    noEncapsulated, schema, type, verbose,
                                        der};
    parser.addOptions(all);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("Inputs; '-' or none reads standard input."),
                                 QStringLiteral("[FILE...]"));

    // parse() only reports failure, where process() would exit by itself with status 1, which here
    // means problems in an input. An unknown option is an error even beside --help, as this comes
    // first.
    if (!parser.parse(QCoreApplication::arguments()))
        return usage(parser.errorText() + QStringLiteral(" (see --help)"));
    // Before the checks of combinations, so that "--help --json --check" still shows the help.
    if (parser.isSet(help))
        return writeAndExit(parser.helpText().toLocal8Bit() + extraHelp);
    if (parser.isSet(version))
        return writeAndExit("lumadump " + QCoreApplication::applicationVersion().toLatin1()
                            + '\n');

    // Each isSet() counts 0 or 1 however often the option is repeated: "--json --json" gives 1 and
    // passes, "--json --check" gives 2 and is refused.
    const int modes = int(parser.isSet(json)) + int(parser.isSet(jsonLines))
        + int(parser.isSet(check)) + int(parser.isSet(extract)) + int(parser.isSet(reencode));
    if (modes > 1)
        return usage(QStringLiteral("--json, --json-lines, --check, --extract and --reencode "
                                    "exclude each other"));
    // At most one of these is set by now, so their order does not matter. With none, mode keeps
    // its default, Listing.
    if (parser.isSet(json))
        options->mode = Options::Mode::Json;
    else if (parser.isSet(jsonLines))
        options->mode = Options::Mode::JsonLines;
    else if (parser.isSet(check))
        options->mode = Options::Mode::Check;
    else if (parser.isSet(extract))
        options->mode = Options::Mode::Extract;
    else if (parser.isSet(reencode))
        options->mode = Options::Mode::Reencode;

    if (parser.isSet(pem) && !parser.isSet(extract))
        return usage(QStringLiteral("--pem needs --extract"));
    // The label is judged only when given, since isPemLabel() refuses the empty value of an absent
    // option. An explicit empty label is refused, so a non-empty pemLabel later means that --pem
    // was given.
    if (parser.isSet(pem) && !isPemLabel(parser.value(pem)))
        return usage(QStringLiteral("bad --pem label '%1' (printable ASCII, single spaces "
                                    "or hyphens between characters)")
                         .arg(parser.value(pem)));
    if (parser.isSet(type) && !parser.isSet(schema))
        return usage(QStringLiteral("--type needs --schema"));
    // An empty name would reach the file system (and Qt's warning), or choose the type alone.
    if (parser.values(schema).contains(QString()))
        return usage(QStringLiteral("--schema needs a file, a folder or a module name"));
    if (parser.isSet(type) && parser.value(type).isEmpty())
        return usage(QStringLiteral("--type needs a type name"));
    // Together with the next check, --reencode takes --der and --schema both or neither, and --der
    // never stands without the other two.
    if (parser.isSet(der) && (!parser.isSet(reencode) || !parser.isSet(schema)))
        return usage(QStringLiteral("--der needs --reencode and --schema"));
    if (parser.isSet(reencode) && parser.isSet(schema) && !parser.isSet(der))
        return usage(QStringLiteral("--reencode with --schema needs --der"));
    // Relies on mode having been set above: it is still Listing only if no mode option was given.
    if (parser.isSet(paths) && options->mode != Options::Mode::Listing)
        return usage(QStringLiteral("--paths is for the listing (--json-lines has \"path\")"));
    // Indices such as 0.2.1 go into extractPath and are done. What does not parse as indices, such
    // as 0.tbsCertificate, may still be a component path; its form is judged before the missing
    // --schema, so a malformed path is told as such.
    if (parser.isSet(extract) && !Path::parse(parser.value(extract), &options->extractPath)) {
        if (!SchemaExtract::isComponentPath(parser.value(extract)))
            return usage(QStringLiteral("bad --extract path '%1' (want indices like 0.2.1, or "
                                        "with --schema component names like 0.tbsCertificate)")
                             .arg(parser.value(extract)));
        if (!parser.isSet(schema))
            return usage(QStringLiteral("--extract with component names (%1) needs --schema")
                             .arg(parser.value(extract)));
        // Kept as text, to be resolved against the schema later. It stays empty for a path of
        // indices, which tells the two kinds apart.
        options->extractComponents = parser.value(extract);
    }
    // Without --input the format stays Detect. Names match in any case, "ber" is taken like "der",
    // and the error quotes the value as it was typed.
    if (parser.isSet(input)) {
        const QString name = parser.value(input).toLower();
        if (name == QStringLiteral("der") || name == QStringLiteral("ber"))
            options->format = Asn1BerTextDecoder::Binary;
        else if (name == QStringLiteral("pem"))
            options->format = Asn1BerTextDecoder::Pem;
        else if (name == QStringLiteral("base64"))
            options->format = Asn1BerTextDecoder::Base64;
        else if (name == QStringLiteral("hex"))
            options->format = Asn1BerTextDecoder::Hex;
        else
            return usage(QStringLiteral("unknown --input format '%1' (der, pem, base64 or hex)")
                             .arg(parser.value(input)));
    }
    // The settings are copied only after the last check that can fail.
    options->full = parser.isSet(full);
    options->encapsulated = !parser.isSet(noEncapsulated);
    options->paths = parser.isSet(paths);
    options->verbose = parser.isSet(verbose);
    options->pemLabel = parser.value(pem).toUtf8();
    // values() keeps each --schema given, whereas value(), used for --type, gives the last one.
    options->schemaPaths = parser.values(schema);
    options->type = parser.value(type);
    options->der = parser.isSet(der);

    options->files = parser.positionalArguments();
    // Must come before "-" is put in for an empty list: the count expected is that of the names
    // really on the command line.
    options->fileNames = rawPositionalArguments(argc, argv, all, int(options->files.size()));
    // Also true when no file was named; the loop then has nothing to add.
    if (options->fileNames.isEmpty()) {
        for (const QString &file : std::as_const(options->files))
            options->fileNames << QFile::encodeName(file);
    }
    // Both lists get the entry, so that they stay equal in length and the caller has at least one
    // input.
    if (options->files.isEmpty()) {
        options->files << QStringLiteral("-");
        options->fileNames << QByteArrayLiteral("-");
    }
    // Outside the values of Status, so it cannot be mistaken for an exit status.
    return -1;
}
