#pragma once

#include "TestHome.h"
#include "XSession.h"

#include <QProcess>
#include <QString>

#include <memory>
#include <optional>

// One start of the real program under a private X server, with a home of its
// own: waiting for its main window, and closing it as a user would. The
// program is killed, by its own pid, if it still runs when this ends.
class ProgramWindow
{
public:
    ProgramWindow(XSession& x, const TestHome& home);
    ~ProgramWindow();
    ProgramWindow(const ProgramWindow&) = delete;
    ProgramWindow& operator=(const ProgramWindow&) = delete;

    // Starts program and returns its main window once it is mapped; nothing
    // when the program ended without one or 90 s passed.
    std::optional<XSession::TopLevel> start(const QString& program, qint64* elapsedMs = nullptr);
    // Closes the main window politely; true once the program ended with status 0.
    bool closeAndWait(unsigned long mainWindow, QString* why);

    pid_t pid() const { return m_pid; }
    // What the program wrote to standard output and error.
    QString log() const;

private:
    XSession& m_x;
    const TestHome& m_home;
    std::unique_ptr<QProcess> m_program;
    pid_t m_pid = -1;
};
