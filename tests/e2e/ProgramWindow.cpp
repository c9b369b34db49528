/*
 * Starts the program as a QProcess with the session's display and the test home's environment,
 * appends its merged output to fontvane.log in that home, and waits for its main window.
 * closeAndWait() then asks that window to close and checks the exit. start() must run before
 * closeAndWait(), which uses the process start() made, and the destructor kills a process that is
 * still running.
 */
#include "ProgramWindow.h"

#include "Layout.h"

#include <QElapsedTimer>
#include <QFile>

ProgramWindow::ProgramWindow(XSession& x, const TestHome& home)
    : m_x(x)
    , m_home(home)
{
}

ProgramWindow::~ProgramWindow()
{
    // m_program is null when start() was never called.
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill();
        m_program->waitForFinished(5000);
    }
}

QString ProgramWindow::log() const
{
    QFile f(m_home.path() + QStringLiteral("/fontvane.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

std::optional<XSession::TopLevel> ProgramWindow::start(const QString& program, qint64* elapsedMs)
{
    // Each start makes a new process; the log is opened in append mode, so output from earlier
    // starts stays in log().
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(m_home.environment(m_x.environment()));
    m_program->setProcessChannelMode(QProcess::MergedChannels);
    m_program->setStandardOutputFile(m_home.path() + QStringLiteral("/fontvane.log"), QIODevice::Append);
    QElapsedTimer timer;
    timer.start();
    m_program->start(program, {});
    if (!m_program->waitForStarted(10000))
        return std::nullopt;
    m_pid = pid_t(m_program->processId());
    // The predicate stops the wait early when the process has died: it returns a TopLevel with id
    // 0, which is turned into nothing below.
    auto main = m_x.waitForWindow(
        [&]() -> std::optional<XSession::TopLevel> {
            const QList<XSession::TopLevel> named = m_x.viewableNamed(QString::fromLatin1(Layout::kTitle));
            for (const XSession::TopLevel& w : named) {
                // The title alone is not enough; the class hint must also contain fontvane, so
                // other windows carrying the same title are skipped.
                if (w.className.contains(QStringLiteral("fontvane")))
                    return w;
            }
            if (!processAlive(m_pid))
                return XSession::TopLevel{}; // ended without a window: id 0
            return std::nullopt;
        },
        90000);
    // The elapsed time covers both the process start and the wait for the window.
    if (elapsedMs)
        *elapsedMs = timer.elapsed();
    if (main && main->id == 0)
        return std::nullopt;
    return main;
}

// why is written on every failure without a null check, so callers must pass a string.
bool ProgramWindow::closeAndWait(unsigned long mainWindow, QString* why)
{
    if (!m_x.closePolitely(mainWindow)) {
        *why = m_x.error();
        return false;
    }
    if (!m_program->waitForFinished(10000)) {
        *why = QStringLiteral("the program did not end within 10 s of closing its window");
        return false;
    }
    if (m_program->exitStatus() != QProcess::NormalExit || m_program->exitCode() != 0) {
        *why = QStringLiteral("the program ended with status %1, code %2")
                   .arg(int(m_program->exitStatus()))
                   .arg(m_program->exitCode());
        return false;
    }
    return true;
}
