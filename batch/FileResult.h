#pragma once

#include "batch/BatchPlan.h"
#include "batch/FileEngine.h"

#include <QString>

#include <optional>

// What became of one file of a run.
struct FileResult
{
    enum class Status { Changed, Unchanged, Failed, Interrupted };

    BatchFile file;
    Status status = Status::Interrupted;
    qint64 cells = 0;
    double seconds = 0;
    QString error;
    std::optional<EngineKind> engine = {}; // none when no engine saw the file
    QString why = {}; // why a file the native engine takes went to the office

    static QString statusName(Status status);
};
