/*
 * Finds, loads and enters the office engine module at run time. path() picks the module's file,
 * from the environment or beside the running program. makeEngine() checks that an office program
 * is installed, opens the module with dlopen, looks up its entry with dlsym and calls it for a new
 * engine. The outcome of the first attempt, the entry or the error text, is kept in statics under
 * a mutex, so later calls reuse it and never load again.
 */
#include "batch/OfficeModule.h"

#include "base/Failure.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>

#include <dlfcn.h>
#include <unistd.h>

#ifndef FONTVANE_LO_PROGRAM_DIR
#define FONTVANE_LO_PROGRAM_DIR "/usr/lib/libreoffice/program"
#endif

namespace {

const QString kInstall = QStringLiteral("install the package libreoffice-calc");

bool officeInstalled()
{
    // Either the office under the build's program folder or an soffice anywhere on PATH counts as
    // installed.
    return QFileInfo(QStringLiteral(FONTVANE_LO_PROGRAM_DIR "/soffice")).isExecutable()
        || !QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty();
}

} // namespace

QByteArray OfficeModule::path()
{
    const QByteArray given = qgetenv("FONTVANE_OFFICE_MODULE");
    if (!given.isEmpty())
        return given;
    char self[4096];
    // One byte is kept back from the buffer, and the length readlink returns bounds the copy,
    // because readlink writes no terminating zero.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const QByteArray program = length > 0 ? QByteArray(self, int(length)) : QByteArray();
    // The program's folder, up to and including its last slash, gets the module's name:
    // "/opt/fv/bin/fontvane-batch" gives "/opt/fv/bin/fontvane-office.so". If readlink fails,
    // lastIndexOf returns -1 and the bare name is returned.
    return program.left(program.lastIndexOf('/') + 1) + "fontvane-office.so";
}

std::unique_ptr<FileEngine> OfficeModule::makeEngine(const BatchOptions& options, const std::atomic<bool>* stop)
{
    // Loaded once and never unloaded: the office's libraries keep threads
    // and state of their own for the life of the process.
    static std::mutex mutex;
    static Entry entry = nullptr;
    static QString loadError;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A recorded error also stops a new attempt, so every later call throws the same message
        // without loading again.
        if (!entry && loadError.isEmpty()) {
            const QByteArray module = path();
            if (!officeInstalled()) {
                loadError = QStringLiteral("LibreOffice Calc is not installed; %1.").arg(kInstall);
            } else if (void* handle = ::dlopen(module.constData(), RTLD_NOW | RTLD_LOCAL)) {
                entry = reinterpret_cast<Entry>(::dlsym(handle, entryName));
                if (!entry)
                    loadError = QStringLiteral("the office engine %1 has no entry %2; reinstall fontvane-batch.")
                                    .arg(QString::fromLocal8Bit(module), QLatin1String(entryName));
            } else {
                const char* why = ::dlerror();
                loadError = QStringLiteral("the office engine could not be loaded (%1); %2.")
                                .arg(why ? QString::fromLocal8Bit(why) : QString::fromLocal8Bit(module), kInstall);
            }
        }
        if (!entry)
            throw Failure(loadError);
    }
    // The mutex guards only the loading; the entry is called outside it, and each call makes a new
    // engine.
    QString error;
    std::unique_ptr<FileEngine> engine(entry(&options, stop, &error));
    if (!engine)
        throw Failure(error);
    return engine;
}
