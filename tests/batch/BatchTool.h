#pragma once

#include "InstalledFonts.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <csignal>

// A run of the tool under test: its exit status (-1 when it did not end
// normally or in time) and what it wrote.
struct ToolRun
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Waits for a started tool to end, killing it after timeoutMs.
inline ToolRun finishedRun(QProcess& tool, int timeoutMs)
{
    ToolRun run;
    if (!tool.waitForFinished(timeoutMs)) {
        tool.kill();
        tool.waitForFinished();
        return run;
    }
    run.status = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    run.out = tool.readAllStandardOutput();
    run.err = tool.readAllStandardError();
    return run;
}

// The office processes the tool under test started: their profiles lie under
// this test's cache folder (XDG_CACHE_HOME), so no other office is counted.
// Zombies are not counted: they are gone, only not yet reaped.
inline QList<qint64> batchOffices()
{
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    QList<qint64> pids;
    if (cache.isEmpty())
        return pids;
    const QStringList all = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : all) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        QFile cmdline("/proc/" + entry + "/cmdline");
        if (!ok || !cmdline.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = cmdline.readAll();
        QFile stat("/proc/" + entry + "/stat");
        const bool zombie = stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
        if (!zombie && text.contains("-env:UserInstallation=") && text.contains(cache + "/fontvane/instances"))
            pids.append(pid);
    }
    return pids;
}

// Ends the offices a failed run of the tool may have left.
inline void killBatchOffices()
{
    for (qint64 pid : batchOffices())
        ::kill(pid_t(pid), SIGKILL);
}
