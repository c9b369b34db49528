#pragma once

#include "batch/BatchOptions.h"

#include <QString>

#include <vector>

// One workbook of a run and where its changed version goes.
struct BatchFile
{
    QString input; // as given, or found below a DIR argument
    QString output; // the file to write; the input itself in place
    QString backup; // in place with a backup suffix; empty otherwise
};

// The files of a run, in order, or why the command line cannot run.
struct BatchPlan
{
    std::vector<BatchFile> files;
    QString error; // a usage error; nothing runs

    static BatchPlan make(const BatchOptions& options);
    // Does a file name match the pattern (wildcards * and ?, letters in any case)?
    static bool matches(const QString& name, const QString& pattern);
};
