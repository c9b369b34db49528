#pragma once

#include <QList>
#include <QPoint>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <sys/types.h>

typedef struct _XDisplay Display;

// A private X server (Xvfb) for driving the real program, with the little of
// Xlib and xdotool the end-to-end tests need. There is no window manager: top
// level windows are children of the root, and focus follows the pointer unless
// a client sets it.
class XSession
{
public:
    struct TopLevel
    {
        unsigned long id = 0;
        QString name;
        QString className; // instance and class, "instance/class"
        QRect geometry; // relative to the root
        bool viewable = false;
    };

    // Starts the server on a free display; check error() afterwards.
    XSession();
    ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    bool isValid() const { return m_display != nullptr; }
    QString error() const { return m_error; }
    QString displayName() const { return m_displayName; }
    pid_t serverPid() const { return m_serverPid; }

    // env with DISPLAY pointing at this server.
    QProcessEnvironment environment(QProcessEnvironment env = QProcessEnvironment::systemEnvironment()) const;

    QList<TopLevel> topLevels();
    std::optional<TopLevel> window(unsigned long id);
    // Viewable top-levels named exactly name, optionally leaving one out.
    QList<TopLevel> viewableNamed(const QString& name, unsigned long except = 0);
    // Viewable top-levels whose name starts with title: Qt adds " — <display name>"
    // to the titles of windows that do not already name the program.
    QList<TopLevel> viewableTitled(const QString& title);

    // Polls every 10 ms until found returns a window or timeoutMs passes.
    std::optional<TopLevel> waitForWindow(const std::function<std::optional<TopLevel>()>& found, int timeoutMs);
    std::optional<TopLevel> waitForViewable(const QString& name, int timeoutMs, unsigned long except = 0);
    std::optional<TopLevel> waitForTitled(const QString& title, int timeoutMs);
    // Polls until the window is gone or no longer viewable.
    bool waitUntilGone(unsigned long id, int timeoutMs);

    // WM_DELETE_WINDOW, as a window manager's close button sends it.
    bool closePolitely(unsigned long id);

    // Input through xdotool; each returns false and sets error() on failure.
    bool click(unsigned long id, QPoint windowPoint);
    bool pointAt(unsigned long id, QPoint windowPoint);
    bool focus(unsigned long id);
    bool type(const QString& text);
    bool key(const QString& keysym);

    // Runs a tool against this display, bounded; false with error() on failure.
    bool run(const QString& program, const QStringList& arguments, int timeoutMs = 15000, QByteArray* output = nullptr);

private:
    void stopServer();

    Display* m_display = nullptr;
    pid_t m_serverPid = -1;
    QString m_displayName;
    QString m_error;
};

// True while pid names a process that has not ended (zombies count as ended).
bool processAlive(pid_t pid);

// Ends pid with SIGTERM, then SIGKILL after graceMs; true once it is gone.
bool endProcess(pid_t pid, int graceMs = 5000);
