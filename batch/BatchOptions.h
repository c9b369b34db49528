#pragma once

#include "engine/FontChange.h"

#include <QString>
#include <QStringList>

#include <vector>

// What one run of the batch program does, from its command line.
struct BatchOptions
{
    // What edits the workbooks the native engine takes (.xlsx, .xlsm, .xltx,
    // .xltm): Auto hands a file to the office when the file alone cannot tell
    // what a cell shows; every other format goes to the office.
    enum class Engine { Auto, Native, Office };

    // The window's changes, applied one after the other: one for one attribute
    // or all three (mode All), one per attribute when two are given.
    std::vector<FontChange> changes;
    ChangeScope scope = ChangeScope::EntireWorkbook;
    Engine engine = Engine::Auto;
    // Paths are text from FileName::fromBytes(): every byte of a name is kept.
    QString outputDir; // empty with inPlace
    bool inPlace = false;
    QString backupSuffix; // in place only; empty: no backup
    bool overwrite = false; // an existing file in the output folder may be replaced
    bool parents = false; // a FILE goes below the output folder at its path as given
    int jobs = 1;
    bool recursive = false;
    QString pattern; // empty: workbookPatterns()
    QString reportPath;
    bool verbose = false; // the office's own messages on standard error
    int timeoutSeconds = 300; // one file: load, change, store
    int recycleAfter = 200; // workbooks per office instance
    int memoryLimitMb = 1024; // resident memory past which an instance is replaced
    QStringList inputs;

    // The names a folder gives by default: the workbook formats that the office
    // stores again in their own format. Never backups ("w.xlsx.orig").
    static QStringList workbookPatterns();
};

// The outcome of reading the command line.
struct BatchCommandLine
{
    enum class Action { Run, Help, Version, UsageError };
    Action action = Action::UsageError;
    BatchOptions options;
    QString error; // for UsageError

    // arguments without the program name.
    static BatchCommandLine parse(const QStringList& arguments, int defaultJobs);
    static QString helpText();
    static QString versionText();
};
