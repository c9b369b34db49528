/*
 * Measures the engine back-end directly: the per-cell reference change against the bulk change on
 * a 10k workbook, opening and changing 100k and 1m workbooks, the median instance start, and peak
 * memory during the 1m change. Each figure opens a fresh copy in a new application and times only
 * the step of interest. Results are kept in `measured()` so that ratio and peak figures can read
 * them later. Those figures must therefore be measured after the ones they read; an absent entry
 * reads as 0.
 */
#include "EngineFigures.h"

#include "BenchContext.h"
#include "Excel1Reference.h"

#include "engine/Excel1.h"
#include "engine/calc/ProcessMemory.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include <unistd.h>

namespace {

// The same font, size and colour that the run figures set through the main window, applied with
// mode `All`.
FontChange allAttributes()
{
    FontChange change;
    change.mode = ChangeMode::All;
    change.fontName = QStringLiteral("DejaVu Serif");
    change.fontSize = QStringLiteral("13");
    change.color = 0x2040C0;
    return change;
}

// Wall-clock time of one call, converted from nanoseconds to seconds.
template <class Function> double seconds(Function&& function)
{
    QElapsedTimer timer;
    timer.start();
    function();
    return timer.nsecsElapsed() / 1e9;
}

// Results that later figures derive from.
std::map<QString, double>& measured()
{
    // Function-local static, so values persist across figures for the whole process; `operator[]`
    // inserts 0.0 for a name not yet measured.
    static std::map<QString, double> values;
    return values;
}

// Opening is done before timing, so only the change itself is measured; `perCell` picks the
// reference implementation instead of the bulk one.
double changeWorkbook(BenchContext& context, const QString& name, bool perCell)
{
    auto app = context.backend().createApplication();
    app->openWorkbook(context.copy(name));
    auto workbook = app->workbook(1);
    return seconds([&] {
        if (perCell)
            Excel1Reference::ChangeWorkbook(*workbook, allAttributes());
        else
            Excel1::ChangeWorkbook(*workbook, allAttributes());
    });
}

double percell10k(BenchContext& context)
{
    return measured()["percell_10k_s"] = changeWorkbook(context, QStringLiteral("bench-10k.xlsx"), true);
}

double bulk10k(BenchContext& context)
{
    return measured()["bulk_10k_s"] = changeWorkbook(context, QStringLiteral("bench-10k.xlsx"), false);
}

// Ratio of the two 10k timings, e.g. 6.0 s per-cell over 1.5 s bulk gives 4.0; it is 0 when the
// bulk figure was not run first.
double speedup10k(BenchContext&)
{
    const double bulk = measured()["bulk_10k_s"];
    return bulk > 0 ? measured()["percell_10k_s"] / bulk : 0;
}

// The copy is made before the timer starts, so only `openWorkbook` is timed.
double open100k(BenchContext& context)
{
    auto app = context.backend().createApplication();
    const QString path = context.copy(QStringLiteral("bench-100k.xlsx"));
    return seconds([&] { app->openWorkbook(path); });
}

double change100k(BenchContext& context)
{
    return changeWorkbook(context, QStringLiteral("bench-100k.xlsx"), false);
}

// This process's resident memory, sampled while a task runs: the peak of the
// task itself, whatever ran before it.
class PeakMemory
{
public:
    // A background thread samples resident memory every 5 ms until stopped, keeping the largest
    // reading.
    PeakMemory()
        : m_thread([this] {
            while (!m_stop.load()) {
                m_peakKb = std::max(m_peakKb.load(), residentKb());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        })
    {
    }
    ~PeakMemory() { stop(); }
    double stopMegabytes()
    {
        stop();
        // One last sample after the thread stops catches a peak reached in the final few
        // milliseconds.
        m_peakKb = std::max(m_peakKb.load(), residentKb());
        return m_peakKb.load() / 1024.0;
    }

private:
    static long residentKb()
    {
        // A negative reading from `residentBytes` is clamped to 0 before converting to kilobytes.
        return long(std::max<qint64>(0, engine::calc::ProcessMemory::residentBytes(::getpid())) / 1024);
    }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // Both values are atomic because the sampler thread and the caller read and write them
    // concurrently.
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peakKb{0};
    // Declared last so the atomics are initialised before the constructor starts the thread that
    // uses them.
    std::thread m_thread;
};

double open1m(BenchContext& context)
{
    auto app = context.backend().createApplication();
    const QString path = context.copy(QStringLiteral("bench-1m.xlsx"));
    return seconds([&] { app->openWorkbook(path); });
}

double change1m(BenchContext& context)
{
    auto app = context.backend().createApplication();
    app->openWorkbook(context.copy(QStringLiteral("bench-1m.xlsx")));
    auto workbook = app->workbook(1);
    // Sampling begins after the open, so the figure is the highest resident size seen during the
    // change, including memory already held by then.
    PeakMemory peak;
    const double elapsed = seconds([&] { Excel1::ChangeWorkbook(*workbook, allAttributes()); });
    // Stored for `change1mPeak`, which only reports it and so must be measured after this figure.
    measured()["change_1m_peak_mb"] = peak.stopMegabytes();
    return elapsed;
}

double change1mPeak(BenchContext&)
{
    return measured()["change_1m_peak_mb"];
}

// Times seven application starts and returns the median; after sorting, that is `times[3]`, so one
// slow or fast start does not skew the figure.
double instanceStart(BenchContext& context)
{
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        std::unique_ptr<engine::Application> app;
        times.push_back(seconds([&] { app = context.backend().createApplication(); }));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

std::vector<BenchFigure> engineFigures()
{
    return {
        {QStringLiteral("instance_start_s"), instanceStart},
        {QStringLiteral("percell_10k_s"), percell10k},
        {QStringLiteral("bulk_10k_s"), bulk10k},
        {QStringLiteral("speedup_10k"), speedup10k},
        {QStringLiteral("open_100k_s"), open100k},
        {QStringLiteral("change_100k_s"), change100k},
        {QStringLiteral("open_1m_s"), open1m},
        {QStringLiteral("change_1m_s"), change1m},
        {QStringLiteral("change_1m_peak_mb"), change1mPeak},
    };
}
