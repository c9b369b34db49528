/*
 * Finds office instances by running inspect_instances.py with the cache folder and reading the
 * JSON array it prints; pids() and waitUntilNone() are built on that call, while allOfficePids()
 * scans /proc for every soffice.bin of this user without the script. Each inspect() call clears
 * m_error first, so error() describes only the latest call, and every failure path returns an
 * empty array with m_error set.
 */
#include "OfficeInspector.h"

#include "XSession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

OfficeInspector::OfficeInspector(QString cacheFolder)
    : m_cacheFolder(std::move(cacheFolder))
{
}

QJsonArray OfficeInspector::inspect(bool pidsOnly)
{
    m_error.clear();
    QProcess script;
    QStringList arguments{QStringLiteral(FONTVANE_E2E_DIR "/inspect_instances.py"), m_cacheFolder};
    if (pidsOnly)
        arguments.append(QStringLiteral("--pids-only"));
    script.start(QStringLiteral(FONTVANE_PYTHON), arguments);
    // The script gets two minutes; on timeout it is killed and given 5 s more to be reaped before
    // the call fails.
    if (!script.waitForFinished(120000)) {
        script.kill(); // by its own pid
        script.waitForFinished(5000);
        m_error = QStringLiteral("inspect_instances.py did not finish within 120 s");
        return {};
    }
    const QByteArray out = script.readAllStandardOutput();
    const QByteArray err = script.readAllStandardError();
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        m_error = QStringLiteral("inspect_instances.py failed (exit %1): %2")
                      .arg(script.exitCode())
                      .arg(QString::fromLocal8Bit(err));
        return {};
    }
    QJsonParseError parseError;
    const QJsonDocument report = QJsonDocument::fromJson(out, &parseError);
    if (!report.isArray()) {
        m_error = QStringLiteral("inspect_instances.py wrote no JSON array (%1): %2")
                      .arg(parseError.errorString(), QString::fromUtf8(out.left(2000)));
        return {};
    }
    return report.array();
}

QList<pid_t> OfficeInspector::pids()
{
    QList<pid_t> result;
    const QJsonArray report = inspect(true);
    for (const QJsonValue& instance : report)
        result.append(pid_t(instance.toObject().value(QStringLiteral("pid")).toInt()));
    return result;
}

bool OfficeInspector::waitUntilNone(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // A failed script also leaves pids() empty, so m_error is checked too: a failing
        // inspection keeps polling and ends as false at the deadline, never as true.
        if (pids().isEmpty() && m_error.isEmpty())
            return true;
        if (deadline.hasExpired())
            return false;
        // 200 ms between inspections, each of which starts a Python process.
        QThread::msleep(200);
    }
}

QList<pid_t> OfficeInspector::allOfficePids()
{
    QList<pid_t> result;
    const uid_t uid = ::getuid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        struct stat info;
        // The owner of /proc/<pid> is the process's owner; processes of other users and entries
        // that vanished meanwhile are skipped.
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &info) != 0 || info.st_uid != uid)
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        // comm ends in a newline, hence trimmed(); processAlive() then drops zombies that still
        // have a /proc entry.
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "soffice.bin" && processAlive(pid))
            result.append(pid_t(pid));
    }
    return result;
}
