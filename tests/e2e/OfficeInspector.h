#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>

#include <sys/types.h>

// The office instances whose profile lies below a cache folder, as
// inspect_instances.py reports them (read over their own pipes).
class OfficeInspector
{
public:
    explicit OfficeInspector(QString cacheFolder);

    // The full report: one object per instance with pid, pipe and documents.
    // Empty with error() set when the script fails.
    QJsonArray inspect(bool pidsOnly = false);
    QList<pid_t> pids();
    QString error() const { return m_error; }

    // Polls until no instance is left or timeoutMs passes.
    bool waitUntilNone(int timeoutMs);

    // Every soffice.bin of this user, ours or not.
    static QList<pid_t> allOfficePids();

private:
    QString m_cacheFolder;
    QString m_error;
};
