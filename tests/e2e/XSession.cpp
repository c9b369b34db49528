/*
 * Runs a private Xvfb server and works with it through Xlib and the xdotool program. The
 * constructor forks Xvfb, learns its display number through a pipe, and opens a connection.
 * window() reads one window's attributes and hints, topLevels() lists the root's children, and the
 * wait functions poll these until a predicate holds or a deadline passes. Input goes through
 * xdotool processes given the session's DISPLAY, and their failures are kept in m_error for
 * error(). processAlive() and endProcess() work from /proc and signals and need no display.
 */
#include "XSession.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A window may vanish between listing and asking about it; that is no error here.
int ignoreXErrors(Display*, XErrorEvent*)
{
    return 0;
}

// Prefers _NET_WM_NAME as UTF-8 and falls back to WM_NAME in the local encoding; a window with
// neither name gives an empty string.
QString windowName(Display* display, Window window)
{
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so up to 4096 bytes of name are read.
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
            == Success
        && data) {
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
        XFree(data);
        // The name is used only when the property really has type UTF8_STRING; otherwise WM_NAME
        // is tried.
        if (type == utf8)
            return name;
    }
    XTextProperty text;
    if (XGetWMName(display, window, &text) && text.value) {
        const QString name = QString::fromLocal8Bit(reinterpret_cast<const char*>(text.value), int(text.nitems));
        XFree(text.value);
        return name;
    }
    return {};
}

// Returns "res_name/res_class", with either part empty when unset, or an empty string when the
// window has no class hint.
QString windowClass(Display* display, Window window)
{
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(display, window, &hint))
        return {};
    const QString result = QString::fromLocal8Bit(hint.res_name ? hint.res_name : "") + QLatin1Char('/')
        + QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return result;
}

} // namespace

// A process counts as alive only while /proc shows it in a state other than zombie or dead, so an
// exited child that has not yet been reaped counts as ended.
bool processAlive(pid_t pid)
{
    // Zero and negative pids, such as an unset -1, are never alive.
    if (pid <= 0)
        return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    // The state follows the command name, which is in parentheses and may hold spaces.
    const int close = line.lastIndexOf(')');
    // For example, "42 (a b) S 1 ..." has its last ')' at index 7, and close + 2 = 9 holds 'S'.
    if (close < 0 || close + 2 >= line.size())
        return false;
    const char state = line.at(close + 2);
    return state != 'Z' && state != 'X' && state != 'x';
}

// Sends SIGTERM and polls every 20 ms for graceMs, then sends SIGKILL and waits up to 5 s more;
// returns true when the process is gone, including when it was already gone.
bool endProcess(pid_t pid, int graceMs)
{
    if (!processAlive(pid))
        return true;
    ::kill(pid, SIGTERM);
    QDeadlineTimer deadline(graceMs);
    while (processAlive(pid) && !deadline.hasExpired())
        QThread::msleep(20);
    if (processAlive(pid)) {
        ::kill(pid, SIGKILL);
        QDeadlineTimer killed(5000);
        while (processAlive(pid) && !killed.hasExpired())
            QThread::msleep(20);
    }
    return !processAlive(pid);
}

// Starts Xvfb and connects to it; on any failure the constructor sets m_error and returns before
// the connection is opened.
XSession::XSession()
{
    int fds[2];
    // O_CLOEXEC keeps both ends out of programs the parent starts later; the child undoes this for
    // the write end only.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("pipe failed: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    // Only async-signal-safe calls may run in the child, so everything is ready before the fork.
    const QByteArray fd = QByteArray::number(fds[1]);
    const pid_t child = ::fork();
    if (child < 0) {
        m_error = QStringLiteral("fork failed: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    if (child == 0) {
        // The server writes its display number to the fd it is given, once it accepts clients.
        ::fcntl(fds[1], F_SETFD, 0);
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    m_serverPid = child;
    ::close(fds[1]);

    QByteArray number;
    QDeadlineTimer deadline(20000);
    // Reads until the newline that ends the number, or for at most 20 s; a poll timeout or
    // interruption just re-checks the deadline.
    while (!number.endsWith('\n') && !deadline.hasExpired()) {
        pollfd p{fds[0], POLLIN, 0};
        // At least 1 ms, so a nearly spent deadline never becomes poll's 0, nor the -1 that would
        // wait forever.
        if (::poll(&p, 1, int(qMax<qint64>(1, deadline.remainingTime()))) <= 0)
            continue;
        char buffer[32];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break; // the server ended without telling
        number.append(buffer, int(got));
    }
    ::close(fds[0]);
    if (!number.endsWith('\n')) {
        m_error = QStringLiteral("Xvfb (pid %1) did not report a display within 20 s (is Xvfb installed?)")
                      .arg(m_serverPid);
        stopServer();
        return;
    }
    // For example, "7\n" gives ":7".
    m_displayName = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    m_display = XOpenDisplay(m_displayName.toLatin1().constData());
    if (!m_display) {
        m_error = QStringLiteral("could not connect to Xvfb on %1").arg(m_displayName);
        stopServer();
        return;
    }
    // Installed for the whole process, so an error about a vanished window does not end the test.
    XSetErrorHandler(ignoreXErrors);
}

// The connection is closed before the server is stopped.
XSession::~XSession()
{
    if (m_display)
        XCloseDisplay(m_display);
    m_display = nullptr;
    stopServer();
}

// m_serverPid is set to -1 at the end, so a second call, as from the destructor after a failed
// start, does nothing.
void XSession::stopServer()
{
    if (m_serverPid <= 0)
        return;
    ::kill(m_serverPid, SIGTERM);
    QDeadlineTimer deadline(5000);
    for (;;) {
        const pid_t done = ::waitpid(m_serverPid, nullptr, WNOHANG);
        // The loop ends once the child is reaped, or when waitpid fails with anything but EINTR,
        // such as when there is no such child.
        if (done == m_serverPid || (done < 0 && errno != EINTR))
            break;
        if (deadline.hasExpired()) {
            ::kill(m_serverPid, SIGKILL);
            ::waitpid(m_serverPid, nullptr, 0);
            break;
        }
        QThread::msleep(20);
    }
    m_serverPid = -1;
}

// DISPLAY names the private server, and the Wayland, platform and authority settings are removed,
// so a program started with this environment connects to Xvfb and not to the caller's display.
QProcessEnvironment XSession::environment(QProcessEnvironment env) const
{
    env.insert(QStringLiteral("DISPLAY"), m_displayName);
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("XAUTHORITY"));
    return env;
}

// Returns nothing when there is no connection or the window is gone, because the ignoring error
// handler lets XGetWindowAttributes return 0 then; x and y are relative to the window's parent.
std::optional<XSession::TopLevel> XSession::window(unsigned long id)
{
    if (!m_display)
        return std::nullopt;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, Window(id), &attributes))
        return std::nullopt;
    TopLevel w;
    w.id = id;
    w.name = windowName(m_display, Window(id));
    w.className = windowClass(m_display, Window(id));
    w.geometry = QRect(attributes.x, attributes.y, attributes.width, attributes.height);
    w.viewable = attributes.map_state == IsViewable;
    return w;
}

// XSync first, so that earlier requests have reached the server; only direct children of the root
// are listed, and windows that disappear before their attributes are read are skipped.
QList<XSession::TopLevel> XSession::topLevels()
{
    QList<TopLevel> result;
    if (!m_display)
        return result;
    XSync(m_display, False);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
        return result;
    for (unsigned int i = 0; i < count; ++i) {
        if (const auto w = window(children[i]))
            result.append(*w);
    }
    if (children)
        XFree(children);
    return result;
}

// Matches the whole name; except leaves out one window id that a caller does not want.
QList<XSession::TopLevel> XSession::viewableNamed(const QString& name, unsigned long except)
{
    QList<TopLevel> result;
    for (const TopLevel& w : topLevels()) {
        if (w.viewable && w.name == name && w.id != except)
            result.append(w);
    }
    return result;
}

// Matches a title prefix, so a title with more text after it still counts.
QList<XSession::TopLevel> XSession::viewableTitled(const QString& title)
{
    QList<TopLevel> result;
    for (const TopLevel& w : topLevels()) {
        if (w.viewable && w.name.startsWith(title))
            result.append(w);
    }
    return result;
}

std::optional<XSession::TopLevel> XSession::waitForTitled(const QString& title, int timeoutMs)
{
    return waitForWindow(
        [&]() -> std::optional<TopLevel> {
            const QList<TopLevel> titled = viewableTitled(title);
            if (titled.isEmpty())
                return std::nullopt;
            return titled.constFirst();
        },
        timeoutMs);
}

// found() is tried before the deadline is checked, so a zero timeout still looks once; the loop
// sleeps 10 ms between tries.
std::optional<XSession::TopLevel> XSession::waitForWindow(const std::function<std::optional<TopLevel>()>& found,
                                                          int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        if (auto w = found())
            return w;
        if (deadline.hasExpired())
            return std::nullopt;
        QThread::msleep(10);
    }
}

std::optional<XSession::TopLevel> XSession::waitForViewable(const QString& name, int timeoutMs, unsigned long except)
{
    return waitForWindow(
        [&]() -> std::optional<TopLevel> {
            const QList<TopLevel> named = viewableNamed(name, except);
            if (named.isEmpty())
                return std::nullopt;
            return named.constFirst();
        },
        timeoutMs);
}

// True once the window is destroyed or merely unmapped.
bool XSession::waitUntilGone(unsigned long id, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        XSync(m_display, False);
        const auto w = window(id);
        if (!w || !w->viewable)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
}

// Fails with m_error when the window does not list WM_DELETE_WINDOW among its protocols.
bool XSession::closePolitely(unsigned long id)
{
    if (!m_display)
        return false;
    const Atom protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
    Atom* supported = nullptr;
    int count = 0;
    bool offered = false;
    if (XGetWMProtocols(m_display, Window(id), &supported, &count)) {
        for (int i = 0; i < count; ++i)
            offered = offered || supported[i] == deleteWindow;
        XFree(supported);
    }
    if (!offered) {
        m_error = QStringLiteral("window 0x%1 does not take WM_DELETE_WINDOW").arg(id, 0, 16);
        return false;
    }
    // The event has type WM_PROTOCOLS, the delete atom in the first word and CurrentTime as its
    // timestamp.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(id);
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, Window(id), False, NoEventMask, &event);
    // XSync flushes the event to the server before the call returns.
    XSync(m_display, False);
    return true;
}

// Runs a helper on this display with merged output; the output is stored even when the run then
// fails, and m_error names the program, its arguments and the exit code.
bool XSession::run(const QString& program, const QStringList& arguments, int timeoutMs, QByteArray* output)
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    if (!tool.waitForStarted(5000)) {
        m_error = QStringLiteral("%1 could not be started: %2").arg(program, tool.errorString());
        return false;
    }
    if (!tool.waitForFinished(timeoutMs)) {
        tool.kill(); // by its own pid
        tool.waitForFinished(5000);
        // The timeout is shown in seconds, so 60000 ms reads as 60 s.
        m_error = QStringLiteral("%1 %2 did not finish within %3 s")
                      .arg(program, arguments.join(QLatin1Char(' ')))
                      .arg(timeoutMs / 1000.0);
        return false;
    }
    const QByteArray out = tool.readAll();
    if (output)
        *output = out;
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        m_error = QStringLiteral("%1 %2 failed (exit %3): %4")
                      .arg(program, arguments.join(QLatin1Char(' ')))
                      .arg(tool.exitCode())
                      .arg(QString::fromLocal8Bit(out));
        return false;
    }
    return true;
}

bool XSession::pointAt(unsigned long id, QPoint windowPoint)
{
    // "mousemove --sync" waits for a motion event, which never comes when the
    // pointer already rests there: step off the point first.
    const QString window = QString::number(id);
    // For example, the point (268, 254) is first approached from (269, 255).
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(windowPoint.x() + 1),
                QString::number(windowPoint.y() + 1)})
        && run(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), window,
                QString::number(windowPoint.x()), QString::number(windowPoint.y())});
}

bool XSession::click(unsigned long id, QPoint windowPoint)
{
    // Clicks button 1 wherever the pointer rests, so the click is made only after a successful
    // pointAt().
    return pointAt(id, windowPoint) && run(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
}

bool XSession::focus(unsigned long id)
{
    // Focus follows the pointer when no client has set it; put both on the window.
    const auto w = window(id);
    if (!w) {
        m_error = QStringLiteral("window 0x%1 is gone").arg(id, 0, 16);
        return false;
    }
    // For example, a 536 by 508 window gets the pointer at (268, 254).
    return pointAt(id, QPoint(w->geometry.width() / 2, w->geometry.height() / 2))
        && run(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QString::number(id)});
}

bool XSession::type(const QString& text)
{
    // 5 ms between keys, and up to a minute for the whole text.
    return run(QStringLiteral("xdotool"),
               {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("5"), text}, 60000);
}

bool XSession::key(const QString& keysym)
{
    return run(QStringLiteral("xdotool"), {QStringLiteral("key"), keysym});
}
