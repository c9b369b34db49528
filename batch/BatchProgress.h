#pragma once

#include "batch/FileResult.h"

#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <future>

// What a run tells while it works and when it ends: a progress bar on a
// terminal or one line per file otherwise, a summary, and the report file.
class BatchProgress
{
public:
    // terminal: draw a bar on errors instead of one line per file.
    BatchProgress(std::FILE* errors, std::FILE* summary, bool terminal);
    ~BatchProgress();

    // Opens the report file (one JSON object per line); throws Failure.
    void openReport(const QString& path);
    // Something about the whole run: on errors (as a warning unless plain),
    // and in the report as a line {"warning": text}.
    void warn(const QString& text, bool plain = false);
    // A warning still being worked out while the run goes on: told as soon as
    // it is known (an empty text tells nothing), at the latest by finish().
    void warnWhenKnown(std::future<QString> warning);

    void start(int total);
    void fileDone(const FileResult& result);
    // Redraws the bar now and then; call often.
    void tick();
    void interrupted();
    // Prints the summary; returns the exit status.
    int finish();

    static QString reportLine(const FileResult& result);
    // "1 second", "2 seconds".
    static QString counted(qint64 n, const char* one, const char* many);

private:
    void drawBar(bool force);
    void tellPending(bool wait);
    void clearBar();

    std::FILE* m_errors;
    std::FILE* m_summary;
    bool m_terminal;
    QFile m_report;
    QElapsedTimer m_clock;
    qint64 m_lastDraw = -1000;
    int m_total = 0;
    int m_done = 0; // worked on: changed, unchanged or failed
    int m_changed = 0;
    int m_unchanged = 0;
    int m_failed = 0;
    int m_interrupted = 0;
    std::future<QString> m_pending;
    qint64 m_cells = 0;
    bool m_wasInterrupted = false;
    bool m_barShown = false;
};
