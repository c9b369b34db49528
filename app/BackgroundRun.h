#pragma once

#include <QObject>

#include <functional>

class QWidget;

// Runs a long piece of work on a thread of its own while the user-interface
// thread goes on handling events, so the window repaints and answers the
// window manager. Until the work ends the window is busy: input to it and to
// its controls is swallowed; other windows (the dialogs the work asks for)
// take input as usual.
class BackgroundRun : public QObject
{
public:
    explicit BackgroundRun(QWidget& window);

    // Returns when work has ended; a failure of work is rethrown here.
    void exec(const std::function<void()>& work);
    bool isRunning() const { return m_running; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether event is input aimed at window or one of its controls.
    static bool isInputFor(const QWidget& window, QObject* receiver, const QEvent* event);

    QWidget& m_window;
    bool m_running = false;
};
