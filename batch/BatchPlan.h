#pragma once

#include "batch/BatchOptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

class FontSource;

// One workbook of a run and where its changed version goes. Paths are the
// system's bytes; FileName::shown() gives them to people.
struct BatchFile
{
    QByteArray input; // as given, or found below a DIR argument
    QByteArray output; // the file to write; the input itself in place
    QByteArray backup; // in place with a backup suffix; empty otherwise
    QByteArray outputRoot; // the output folder: the folders between it and output are made as needed
};

// The files of a run, in order, or why the command line cannot run.
struct BatchPlan
{
    std::vector<BatchFile> files;
    QString error; // a usage error; nothing runs
    QStringList warnings; // arguments that gave no file, folders that could not be read

    static BatchPlan make(const BatchOptions& options);
    // The warning for a font name the system does not know, or empty. The
    // office writes any name; a workbook with one shows a substitute font.
    static QString fontWarning(const BatchOptions& options, FontSource& fonts);
    // The font name the run writes, which the warning checks; empty when it writes none.
    static QString fontToCheck(const BatchOptions& options);
    // Does a file name match the pattern (wildcards *, ? and [set], letters in any case)?
    static bool matches(const QString& name, const QString& pattern);
    // Does the name match the options' pattern, or a workbook pattern when there is none?
    static bool taken(const QString& name, const BatchOptions& options);
};
