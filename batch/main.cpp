// fontvane-batch: the font change over many workbooks, stored without a window.
#include "batch/BatchOptions.h"
#include "batch/BatchPlan.h"
#include "batch/BatchProgress.h"
#include "batch/BatchRun.h"

#include "base/Failure.h"
#include "engine/calc/CalcBackend.h"

#include <QCoreApplication>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const BatchCommandLine commandLine
        = BatchCommandLine::parse(application.arguments().mid(1), QThread::idealThreadCount());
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
    const BatchPlan plan = BatchPlan::make(options);
    if (!plan.error.isEmpty())
        return usageError(plan.error);

    installSignals();
    BatchProgress progress(stderr, stdout, ::isatty(STDERR_FILENO));
    if (!options.reportPath.isEmpty()) {
        try {
            progress.openReport(options.reportPath);
        } catch (const Failure& failure) {
            return usageError(failure.description());
        }
    }

    engine::calc::CalcBackend::Options office;
    office.headless = true;
    // The run's own time bound ends a stuck office first.
    office.loadTimeoutMs = (options.timeoutSeconds + 60) * 1000;
    BatchRun run(options, plan.files, [office] { return std::make_unique<engine::calc::CalcBackend>(office); });
    run.run(progress);
    return progress.finish();
}
