// fontvane-batch: the font change over many workbooks, stored without a window.
#include "base/FileName.h"
#include "batch/BatchOptions.h"
#include "batch/BatchPlan.h"
#include "batch/BatchProgress.h"
#include "batch/BatchRun.h"
#include "batch/OfficeModule.h"

#include "base/Failure.h"
#include "engine/FontconfigFontSource.h"
#include "engine/calc/PrivateFolders.h"

#include <QCoreApplication>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <optional>
#include <unistd.h>

namespace {

constexpr int kNothingFound = 3;

// Families listed before.
class ListedFonts : public FontSource
{
public:
    explicit ListedFonts(QStringList families)
        : m_families(std::move(families))
    {
    }
    QStringList fontNames() override { return m_families; }

private:
    QStringList m_families;
};

int usageError(const QString& message)
{
    std::fprintf(stderr, "fontvane-batch: %s\nTry 'fontvane-batch --help' for more information.\n",
                 message.toLocal8Bit().constData());
    return 2;
}

void onStopSignal(int)
{
    BatchRun::requestStop();
}

void installSignals()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    // A write to the pipe of an office that was ended must fail, not end us.
    std::signal(SIGPIPE, SIG_IGN);
}

// Our own messages go to a stream of their own; standard error itself, where
// the office back-end and the offices write their internal texts, goes
// nowhere unless the user asks for them.
std::FILE* messageStream(bool verbose)
{
    if (verbose)
        return stderr;
    const int own = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    std::FILE* stream = own >= 0 ? ::fdopen(own, "w") : nullptr;
    if (!stream)
        return stderr;
    std::setvbuf(stream, nullptr, _IOLBF, 0);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
    return stream;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    // File names are bytes: every one of them is kept, UTF-8 or not.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << FileName::fromBytes(QByteArray(argv[i]));
    const BatchCommandLine commandLine = BatchCommandLine::parse(arguments, QThread::idealThreadCount());
    switch (commandLine.action) {
    case BatchCommandLine::Action::Help:
        std::fputs(BatchCommandLine::helpText().toLocal8Bit().constData(), stdout);
        return 0;
    case BatchCommandLine::Action::Version:
        std::fputs(BatchCommandLine::versionText().toLocal8Bit().constData(), stdout);
        return 0;
    case BatchCommandLine::Action::UsageError:
        return usageError(commandLine.error);
    case BatchCommandLine::Action::Run:
        break;
    }
    const BatchOptions& options = commandLine.options;
    // The families fontconfig listed last are checked at once while they are
    // current; else fontconfig loads and lists them, which takes a while,
    // on a thread of its own while the files are found and worked on.
    FontconfigFontSource fonts(engine::calc::PrivateFolders::cacheFolder() + QStringLiteral("/font-families"));
    QString knownFontWarning;
    std::future<QString> fontWarning; // waited for before fonts go
    if (!BatchPlan::fontToCheck(options).isEmpty()) {
        if (std::optional<QStringList> cached = fonts.cachedNames()) {
            ListedFonts listed(*cached);
            knownFontWarning = BatchPlan::fontWarning(options, listed);
        } else {
            fontWarning
                = std::async(std::launch::async, [&options, &fonts] { return BatchPlan::fontWarning(options, fonts); });
        }
    }
    const BatchPlan plan = BatchPlan::make(options);
    if (!plan.error.isEmpty())
        return usageError(plan.error);

    installSignals();
    // Without TZ, glibc reads the zone file again for every local time, and
    // the zip writer asks for one per member: name the same zone once.
    if (!qEnvironmentVariableIsSet("TZ"))
        qputenv("TZ", ":/etc/localtime");
    std::FILE* messages = messageStream(options.verbose);
    BatchProgress progress(messages, stdout, ::isatty(::fileno(messages)));
    if (!options.reportPath.isEmpty()) {
        try {
            progress.openReport(options.reportPath);
        } catch (const Failure& failure) {
            std::fprintf(messages, "fontvane-batch: %s\n", failure.description().toLocal8Bit().constData());
            return 2;
        }
    }
    for (const QString& warning : plan.warnings)
        progress.warn(warning);
    if (plan.files.empty()) {
        progress.warn(QStringLiteral("no workbook was found; nothing was done"), true);
        return kNothingFound;
    }
    if (!knownFontWarning.isEmpty())
        progress.warn(knownFontWarning);
    if (fontWarning.valid())
        progress.warnWhenKnown(std::move(fontWarning));

    int status = 0;
    {
        BatchRun run(options, plan.files, OfficeModule::makeEngine);
        run.run(progress);
        status = progress.finish();
    } // its offices are ended and its work folder is gone
    // Nothing of ours is left to close: exit would only run the libraries'
    // destructors, paging in code of each for nothing.
    std::fflush(nullptr);
    ::_exit(status);
}
