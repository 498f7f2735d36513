// SPDX-License-Identifier: MIT
#ifndef LUMADUMP_COMMANDLINE_H
#define LUMADUMP_COMMANDLINE_H

#include <Asn1BerTextDecoder.h>

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <vector>

// What the command line asks for, checked: the mode and its settings, and the inputs.
struct Options
{
    enum class Mode { Listing, Json, JsonLines, Check, Extract, Reencode };
    Mode mode = Mode::Listing;
    bool full = false; // no abbreviation of long contents
    bool encapsulated = true; // encapsulated elements shown, checked and reachable by paths
    bool paths = false; // the listing shows each element's path
    bool verbose = false; // a line on standard error for each text input: its format
    Asn1BerTextDecoder::Format format = Asn1BerTextDecoder::Detect;
    std::vector<qint64> extractPath;
    // --extract with component names (SchemaExtract.h), as given; empty for indices only.
    QString extractComponents;
    QByteArray pemLabel; // --extract as a PEM block with this label, when not empty
    // --schema and --type: the modules (files, folders or module names) and the type of
    // the records, as "[Module.]Type" (empty: the one type no other type uses).
    QStringList schemaPaths;
    QString type;
    bool der = false; // --reencode --der: DER as the schema's type has it
    // The inputs, "-" for standard input: names for messages and the output, and the same
    // as the bytes of the command line to open them by (a name need not be valid text).
    QStringList files;
    QList<QByteArray> fileNames;
};

// The exit statuses.
enum Status { Success = 0, Problems = 1, Usage = 2 };

// Parses argv into *options. Returns -1 to go on, or the exit status to end with at once:
// after --help and --version (written to standard output) or a usage error (told on
// standard error).
int parseCommandLine(int argc, char **argv, Options *options);

#endif // LUMADUMP_COMMANDLINE_H
