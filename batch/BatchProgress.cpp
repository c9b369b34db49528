/*
 * Reports a batch run while it goes and when it ends. fileDone counts each FileResult, appends its
 * JSON line to the report file when one is open, and prints a line per file on the errors stream
 * or, on a terminal, redraws a one-line bar there instead. warn, and the future handed to
 * warnWhenKnown, write to the same stream and report, clearing the bar first so text never lands
 * on it. start must come before fileDone and tick so the total and the clock are set; finish waits
 * for any pending warning, prints the summary and turns the counts into the exit status.
 */
#include "batch/BatchProgress.h"

#include "base/Failure.h"
#include "base/FileName.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>

// Interrupted breaks to the final return, which also answers for any value outside the four cases.
QString FileResult::statusName(Status status)
{
    switch (status) {
    case Status::Changed:
        return QStringLiteral("changed");
    case Status::Unchanged:
        return QStringLiteral("unchanged");
    case Status::Failed:
        return QStringLiteral("failed");
    case Status::Interrupted:
        break;
    }
    return QStringLiteral("interrupted");
}

// The clock runs from construction so elapsed() is valid before start(), which restarts it.
BatchProgress::BatchProgress(std::FILE* errors, std::FILE* summary, bool terminal)
    : m_errors(errors)
    , m_summary(summary)
    , m_terminal(terminal)
{
    m_clock.start();
}

BatchProgress::~BatchProgress() = default;

// Truncate: an existing report is replaced, never appended to.
void BatchProgress::openReport(const QString& path)
{
    m_report.setFileName(path);
    if (!m_report.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        throw Failure(QStringLiteral("could not write the report %1: %2").arg(path, m_report.errorString()));
}

// Only exactly 1 takes the singular: counted(1, "cell", "cells") gives "1 cell", counted(0, ...)
// gives "0 cells".
QString BatchProgress::counted(qint64 n, const char* one, const char* many)
{
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

// The bar is cleared first so the message starts at the line's beginning; the next drawBar puts
// the bar back below it.
void BatchProgress::warn(const QString& text, bool plain)
{
    clearBar();
    std::fprintf(m_errors, "fontvane-batch: %s%s\n", plain ? "" : "warning: ", text.toLocal8Bit().constData());
    std::fflush(m_errors);
    if (m_report.isOpen()) {
        m_report.write(QJsonDocument(QJsonObject{{QStringLiteral("warning"), text}}).toJson(QJsonDocument::Compact)
                       + '\n');
        m_report.flush();
    }
}

QString BatchProgress::reportLine(const FileResult& result)
{
    // output is set for Changed, and for Unchanged only when the output differs from the input (a
    // copy was placed); otherwise it is null. seconds is rounded to milliseconds: 1.23456 gives
    // qRound64(1234.56) = 1235, then 1.235.
    QJsonObject line{
        {QStringLiteral("path"), FileName::shown(result.file.input)},
        {QStringLiteral("output"),
         result.status == FileResult::Status::Changed
                 || (result.status == FileResult::Status::Unchanged && result.file.output != result.file.input)
             ? QJsonValue(FileName::shown(result.file.output))
             : QJsonValue()},
        {QStringLiteral("status"), FileResult::statusName(result.status)},
        {QStringLiteral("cells"), result.cells},
        {QStringLiteral("seconds"), qRound64(result.seconds * 1000) / 1000.0},
        {QStringLiteral("error"), result.error.isEmpty() ? QJsonValue() : QJsonValue(result.error)},
    };
    if (result.engine)
        line.insert(QStringLiteral("engine"), engineName(*result.engine));
    if (!result.why.isEmpty())
        line.insert(QStringLiteral("why"), result.why);
    return QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact));
}

void BatchProgress::warnWhenKnown(std::future<QString> warning)
{
    m_pending = std::move(warning);
}

void BatchProgress::tellPending(bool wait)
{
    if (!m_pending.valid())
        return;
    // Without wait, a warning not yet ready is left for a later call; get() consumes the future,
    // so valid() turns false and each warning is told once.
    if (!wait && m_pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;
    const QString text = m_pending.get();
    if (!text.isEmpty())
        warn(text);
}

void BatchProgress::start(int total)
{
    m_total = total;
    m_clock.restart();
    drawBar(true);
}

void BatchProgress::fileDone(const FileResult& result)
{
    tellPending(false);
    // A file the run did not get to is not done: the bar never runs ahead.
    if (result.status != FileResult::Status::Interrupted)
        ++m_done;
    m_cells += result.cells;
    switch (result.status) {
    case FileResult::Status::Changed:
        ++m_changed;
        break;
    case FileResult::Status::Unchanged:
        ++m_unchanged;
        break;
    case FileResult::Status::Failed:
        ++m_failed;
        break;
    case FileResult::Status::Interrupted:
        ++m_interrupted;
        break;
    }
    if (m_report.isOpen()) {
        m_report.write(reportLine(result).toUtf8() + '\n');
        m_report.flush();
    }
    const QString status = FileResult::statusName(result.status);
    // On a terminal, changed and unchanged files print nothing, the bar stands for them; a line
    // off a terminal reads like "changed: a.xlsx -> b.xlsx (3 cells, 0.35 s)", plus the engine and
    // its reason when set.
    QString line;
    if (result.status == FileResult::Status::Failed || result.status == FileResult::Status::Interrupted)
        line = QStringLiteral("%1: %2: %3").arg(status, FileName::shown(result.file.input), result.error);
    else if (!m_terminal)
        line = QStringLiteral("%1: %2 -> %3 (%4, %5 s%6)")
                   .arg(status, FileName::shown(result.file.input), FileName::shown(result.file.output),
                        counted(result.cells, "cell", "cells"))
                   .arg(result.seconds, 0, 'f', 2)
                   .arg(!result.engine ? QString()
                                       : QStringLiteral(", ") + engineName(*result.engine)
                                + (result.why.isEmpty() ? QString() : QStringLiteral(": ") + result.why));
    // Interrupted files print only off a terminal; failures print everywhere.
    if (!line.isEmpty() && (!m_terminal || result.status != FileResult::Status::Interrupted)) {
        clearBar();
        std::fprintf(m_errors, "%s\n", line.toLocal8Bit().constData());
    }
    drawBar(false);
}

void BatchProgress::tick()
{
    tellPending(false);
    drawBar(false);
}

void BatchProgress::interrupted()
{
    m_wasInterrupted = true;
}

void BatchProgress::clearBar()
{
    if (m_terminal && m_barShown) {
        // Carriage return, then the ANSI erase-to-end-of-line sequence.
        std::fputs("\r\033[K", m_errors);
        m_barShown = false;
    }
}

void BatchProgress::drawBar(bool force)
{
    if (!m_terminal)
        return;
    const qint64 now = m_clock.elapsed();
    // Redraws at most every 200 ms unless forced; m_lastDraw starts at -1000 so the first unforced
    // draw is never held back.
    if (!force && now - m_lastDraw < 200)
        return;
    m_lastDraw = now;
    const int width = 30;
    // Example: 7 of 20 done gives 7 * 30 / 20 = 10 '#'; with no files the bar is shown full.
    const int filled = m_total > 0 ? int(qint64(m_done) * width / m_total) : width;
    const double seconds = now / 1000.0;
    const double rate = seconds > 0 ? m_done / seconds : 0;
    QString left = QStringLiteral("--:--");
    if (rate > 0) {
        // Example: 7 done in 3.5 s is 2.0 files/s; 13 left / 2.0 = 6.5, rounded to 7, shown as
        // "0:07".
        const qint64 remaining = qRound64((m_total - m_done) / rate);
        left = QStringLiteral("%1:%2").arg(remaining / 60).arg(remaining % 60, 2, 10, QLatin1Char('0'));
    }
    const QString bar = QStringLiteral("[%1%2] %3/%4  %5 files/s  %6 left%7")
                            .arg(QString(filled, QLatin1Char('#')), QString(width - filled, QLatin1Char('.')))
                            .arg(m_done)
                            .arg(m_total)
                            .arg(rate, 0, 'f', 1)
                            .arg(left, m_failed ? QStringLiteral("  %1 failed").arg(m_failed) : QString());
    std::fprintf(m_errors, "\r\033[K%s", bar.toLocal8Bit().constData());
    std::fflush(m_errors);
    m_barShown = true;
}

int BatchProgress::finish()
{
    // Blocks until the pending warning is known so it is never lost; the forced draw shows the
    // final counts before the bar is cleared.
    tellPending(true);
    drawBar(true);
    clearBar();
    const double seconds = m_clock.elapsed() / 1000.0;
    QString summary = QStringLiteral("%1: %2 changed, %3 unchanged, %4 failed; %5 changed; %6 s")
                          .arg(counted(m_total, "workbook", "workbooks"))
                          .arg(m_changed)
                          .arg(m_unchanged)
                          .arg(m_failed)
                          .arg(counted(m_cells, "cell", "cells"))
                          .arg(seconds, 0, 'f', 1);
    if (m_wasInterrupted || m_interrupted)
        summary += QStringLiteral("; interrupted, %1 not done").arg(m_interrupted);
    std::fprintf(m_summary, "%s.\n", summary.toLocal8Bit().constData());
    std::fflush(m_summary);
    std::fflush(m_errors);
    if (m_report.isOpen())
        m_report.close();
    // A stop makes the status 1 even when no file ended up interrupted.
    return m_failed == 0 && m_interrupted == 0 && !m_wasInterrupted ? 0 : 1;
}
