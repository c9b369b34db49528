/*
 * Finds the source tree and a Python interpreter. Builds the engine-test workbooks by running
 * make_workbooks.py once per process into a temporary folder held in a function-static Store.
 * error() has something to report only after folder() has run, directly or through path() or
 * copy(). Copies go into temporary folders of their own, which the Store keeps alive for the rest
 * of the process, so the paths handed out stay valid.
 */
#include "EngineTestFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>

namespace {

struct Store
{
    std::unique_ptr<QTemporaryDir> made;
    std::vector<std::unique_ptr<QTemporaryDir>> copies;
    QString error;
    // Set before the script runs, so a failed build is not tried again on later calls.
    bool tried = false;
};

Store& store()
{
    static Store s;
    return s;
}

} // namespace

QString EngineTestFiles::sourceDir()
{
    // The environment variable takes precedence over the path compiled in.
    const QByteArray fromEnvironment = qgetenv("FONTVANE_SOURCE_DIR");
    return fromEnvironment.isEmpty() ? QStringLiteral(FONTVANE_SOURCE_DIR) : QString::fromLocal8Bit(fromEnvironment);
}

QString EngineTestFiles::python()
{
    // The system interpreter has the office's Python bridge.
    if (QFileInfo(QStringLiteral("/usr/bin/python3")).isExecutable())
        return QStringLiteral("/usr/bin/python3");
    // Gives an empty string when no python3 is on the PATH either.
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

QString EngineTestFiles::folder()
{
    Store& s = store();
    if (!s.tried) {
        s.tried = true;
        s.made = std::make_unique<QTemporaryDir>();
        QProcess script;
        // Merged channels let the error message carry both the script's output and its errors.
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(python(), {sourceDir() + QStringLiteral("/tests/engine/make_workbooks.py"), s.made->path()});
        // A timeout after 120 seconds, an abnormal exit or a nonzero exit code all count as
        // failure.
        if (!script.waitForFinished(120000) || script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
            script.kill();
            script.waitForFinished();
            s.error = QStringLiteral("make_workbooks.py failed: ") + QString::fromLocal8Bit(script.readAll());
            // Resetting made deletes the partly built folder, and folder() returns empty from then
            // on.
            s.made.reset();
        }
    }
    return s.made ? s.made->path() : QString();
}

QString EngineTestFiles::error()
{
    return store().error;
}

QString EngineTestFiles::path(const QString& name)
{
    const QString f = folder();
    // Empty when the workbooks could not be made, so callers can test for an empty path.
    return f.isEmpty() ? QString() : f + QLatin1Char('/') + name;
}

QString EngineTestFiles::copy(const QString& name, const QString& newName)
{
    const QString source = path(name);
    if (source.isEmpty())
        return {};
    // A separate folder for each copy keeps two copies with the same name apart.
    store().copies.push_back(std::make_unique<QTemporaryDir>());
    const QString target = store().copies.back()->path() + QLatin1Char('/') + (newName.isEmpty() ? name : newName);
    // newName may contain subfolders; they are created before the copy.
    QDir().mkpath(QFileInfo(target).path());
    QFile::copy(source, target);
    return target;
}

QString EngineTestFiles::copyFromData(const QString& name)
{
    store().copies.push_back(std::make_unique<QTemporaryDir>());
    const QString target = store().copies.back()->path() + QLatin1Char('/') + name;
    // If the copy fails the result is empty, though the new folder is still kept.
    if (!QFile::copy(sourceDir() + QStringLiteral("/tests/data/") + name, target))
        return {};
    // The owner write bit is added so a test can change the copy, whatever the source's
    // permissions.
    QFile::setPermissions(target, QFile::permissions(target) | QFile::WriteOwner);
    return target;
}
