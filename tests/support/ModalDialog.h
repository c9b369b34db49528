#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

// Acts on the next modal dialog of type Dialog once it is shown. A modal loop
// returns only when its dialog closes, so a failed check inside act (which
// returns early) would leave the dialog open and the test hanging until its
// time-out. Instead: when act returns with the dialog still open, or the
// dialog stays open past the watchdog, it is rejected and the test fails at
// once; when no such dialog shows within the watchdog, the test fails too.
template <typename Dialog = QDialog> void onNextModal(std::function<void(Dialog&)> act, int watchdogMs = 10000)
{
    // Two timers: a timer's handler is not re-entered while it runs, and act
    // may spin the event loop (QTRY_*) for as long as it likes.
    auto* poll = new QTimer(qApp);
    auto* watchdog = new QTimer(qApp);
    auto dialog = std::make_shared<QPointer<Dialog>>();
    auto shownOnce = std::make_shared<bool>(false);
    auto finish = [poll, watchdog] {
        poll->stop();
        watchdog->stop();
        poll->deleteLater();
        watchdog->deleteLater();
    };
    auto reject = [dialog](const char* why) {
        if (*dialog && (*dialog)->isVisible()) {
            static_cast<QDialog*>(dialog->data())->done(QDialog::Rejected);
            if (!QTest::currentTestFailed())
                QTest::qFail(why, __FILE__, __LINE__);
        }
    };
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        auto* shown = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!shown)
            return;
        poll->stop();
        *dialog = shown;
        *shownOnce = true;
        act(*shown);
        reject("the action left the dialog open");
        finish();
    });
    watchdog->setSingleShot(true);
    QObject::connect(watchdog, &QTimer::timeout, watchdog, [=] {
        if (!*shownOnce) {
            QTest::qFail("no dialog of the expected kind was shown", __FILE__, __LINE__);
            finish();
            return;
        }
        // Still inside act: end the dialog so its modal loop, and then act, return.
        reject("the dialog was still open when the watchdog ran out");
    });
    poll->start();
    watchdog->start(watchdogMs);
}
