#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <optional>

namespace engine::calc {

// What the pid file in a folder of ours records about the process the folder
// belongs to: enough to tell later, even after a reboot or on another host
// sharing the folder, whether that process is gone.
struct ProcessRecord
{
    pid_t pid = -1;
    unsigned long long startTime = 0;
    QString host;
    QString boot;
    QString pipe; // an office instance's pipe name; empty in a record of another kind

    // The record in folder's file fileName; none when it cannot be read.
    static std::optional<ProcessRecord> read(const QString& folder, const QString& fileName);
    // The record of this process, for a folder that must go when it is gone.
    static QByteArray ofThisProcess();
};

} // namespace engine::calc
