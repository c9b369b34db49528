#pragma once

// The Python scripts of this folder, run from its tests.
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

inline const QString kPython = QStringLiteral("/usr/bin/python3");
inline const QString kScripts = QStringLiteral(FONTVANE_NATIVE_TEST_DIR);

// A script's standard output, or empty with *error naming the script and what it printed to standard error.
inline QByteArray runScript(const QStringList& arguments, QString* error)
{
    QProcess script;
    script.start(kPython, arguments);
    if (!script.waitForFinished(300000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        *error = arguments.value(0) + QStringLiteral(": ") + QString::fromUtf8(script.readAllStandardError());
        return {};
    }
    return script.readAllStandardOutput();
}

// A harness script that runs program (the batch) in dir's "work" folder and
// starts offices of its own: their temporary files stay in dir. Its standard
// output, or empty with *error set.
inline QByteArray runHarness(const QString& script, const QString& program, const QTemporaryDir& dir, int timeoutMs,
                             QString* error)
{
    QProcess harness;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", dir.filePath("tmp"));
    QDir().mkpath(dir.filePath("tmp"));
    harness.setProcessEnvironment(environment);
    harness.start(kPython, {kScripts + "/" + script, program, dir.filePath("work")});
    const bool finished = harness.waitForFinished(timeoutMs);
    if (!finished) {
        harness.kill();
        harness.waitForFinished();
    }
    if (!finished || harness.exitStatus() != QProcess::NormalExit || harness.exitCode() != 0) {
        *error = script + QStringLiteral(": ") + QString::fromUtf8(harness.readAllStandardError());
        return {};
    }
    return harness.readAllStandardOutput();
}
