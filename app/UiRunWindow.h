#pragma once

#include "engine/RunWindow.h"

class QObject;

// The window as a run on another thread sees it: every call is made on the
// thread that owns the window, while the run waits.
class UiRunWindow : public RunWindow
{
public:
    // context: an object of the window's thread.
    UiRunWindow(RunWindow& window, QObject* context);

    bool isBusy() const override;
    void setBusy(bool busy) override;
    int fileCount() const override;
    QString fileText(int index) const override;
    ChangeScope changeScope() const override;
    FontChange fontChange() const override;

private:
    RunWindow& m_window;
    QObject* m_context;
};
