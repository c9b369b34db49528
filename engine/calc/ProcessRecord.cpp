/*
 * Reads and writes the key=value lines of a pid record. read takes at most the first 4096 bytes of
 * the file and picks out the known keys. ofThisProcess writes pid, start, host and boot lines for
 * this process, taking the start time from InstanceCleanup::stat.
 */
#include "engine/calc/ProcessRecord.h"

#include "engine/calc/InstanceCleanup.h"

#include <QFile>

#include <unistd.h>

namespace engine::calc {

std::optional<ProcessRecord> ProcessRecord::read(const QString& folder, const QString& fileName)
{
    QFile file(folder + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    ProcessRecord record;
    // Lines without '=' are skipped, unknown keys are ignored and a repeated key keeps its last
    // value. Keys not found keep their defaults, such as pid -1.
    for (const QByteArray& line : file.read(4096).split('\n')) {
        const int equals = line.indexOf('=');
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (equals < 0)
            continue;
        if (key == "pid")
            record.pid = pid_t(value.toLongLong());
        else if (key == "start")
            record.startTime = value.toULongLong();
        else if (key == "host")
            record.host = QString::fromUtf8(value);
        else if (key == "boot")
            record.boot = QString::fromUtf8(value);
        else if (key == "pipe")
            record.pipe = QString::fromUtf8(value);
    }
    return record;
}

QByteArray ProcessRecord::ofThisProcess()
{
    const auto self = InstanceCleanup::stat(::getpid());
    // When this process's own stat cannot be read, start is written as 0. No pipe line is written
    // here.
    return "pid=" + QByteArray::number(::getpid()) + "\nstart=" + QByteArray::number(self ? self->startTime : 0)
        + "\nhost=" + QByteArray::fromStdString(InstanceCleanup::hostName())
        + "\nboot=" + QByteArray::fromStdString(InstanceCleanup::bootId()) + '\n';
}

} // namespace engine::calc
