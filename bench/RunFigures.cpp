/*
 * Measures whole runs through the main window against simply opening the same files.
 * `smallWorkbooks` builds twenty small workbooks once. `timedRun` sets up a `Form1` with scripted
 * dialogs, times `PushButton2_Click`, and requires the run to end with "Done." and no error box.
 * It then kills any office processes left under the back-end's instance folder. This file's
 * `measured()` is separate from the engine figures' one, so `run_vs_open_20` only sees
 * `open_20_small_s` and `run_20_small_s` stored here.
 */
#include "RunFigures.h"

#include "BenchContext.h"
#include "EngineTestFiles.h"

#include "app/Form1.h"
#include "base/SettingsStore.h"
#include "engine/calc/ProcessTable.h"

#include "ScriptedDialogs.h"
#include "TestServices.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>

#include <csignal>
#include <map>

namespace {

// Must match `range(20)` in the generating script, since the paths are rebuilt from this count
// rather than read back from the folder.
constexpr int kSmallCount = 20;

std::map<QString, double>& measured()
{
    static std::map<QString, double> values;
    return values;
}

// Twenty small workbooks: two sheets, a few dozen cells, some blank.
const QStringList& smallWorkbooks()
{
    // Static, so the folder and its files live until the process ends and every figure reuses
    // them.
    static QTemporaryDir folder;
    static QStringList paths;
    if (!paths.isEmpty())
        return paths;
    // Each workbook has two sheets of 8 rows by 6 columns, 48 positions each. A cell is written
    // only when (r + c + i) % 3 is nonzero, so about a third stay blank.
    const QString script
        = QStringLiteral("import openpyxl, sys, os\n"
                         "for i in range(20):\n"
                         "    wb = openpyxl.Workbook()\n"
                         "    for s in range(2):\n"
                         "        ws = wb.active if s == 0 else wb.create_sheet('Other')\n"
                         "        for r in range(1, 9):\n"
                         "            for c in range(1, 7):\n"
                         "                if (r + c + i) % 3: ws.cell(row=r, column=c, value='t%d' % (r * c))\n"
                         "    wb.save(os.path.join(sys.argv[1], 'small-%02d.xlsx' % i))\n");
    QProcess python;
    python.setProcessChannelMode(QProcess::MergedChannels);
    // The script runs through "-c", and the folder path after it becomes `sys.argv[1]`.
    python.start(EngineTestFiles::python(), {QStringLiteral("-c"), script, folder.path()});
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        throw Failure(QStringLiteral("Could not make the small workbooks: ")
                      + QString::fromLocal8Bit(python.readAll()));
    // Rebuilds the names the script writes with '%02d', so paths run from small-00.xlsx to
    // small-19.xlsx.
    for (int i = 0; i < kSmallCount; ++i)
        paths << folder.filePath(QStringLiteral("small-%1.xlsx").arg(i, 2, 10, QLatin1Char('0')));
    return paths;
}

// Ends, by pid, the office processes whose profile lies under the back-end's cache.
void endInstancesLeftOpen(BenchContext& context)
{
    for (pid_t pid : engine::calc::ProcessTable::officeProcessesUnder(context.backend().instancesFolder()))
        ::kill(pid, SIGKILL);
}

double timedRun(BenchContext& context, const QStringList& paths)
{
    TestServices services;
    services.spreadsheet = &context.backend();
    services.dialogs.answers.push_back(true); // proceed even if another office runs
    Form1 form(services.services());
    // Sets the same font, size and colour as the engine figures' `allAttributes`, so the two sets
    // of figures change files alike.
    form.Combo1->addItem(QStringLiteral("DejaVu Serif"));
    form.Combo2->addItem(QStringLiteral("13"));
    form.setSwatchColor(0x2040C0);
    form.Option3->setChecked(true);
    for (const QString& path : paths)
        form.fileList().Add(path);
    QElapsedTimer timer;
    timer.start();
    // The run finishes inside this call, so the elapsed time covers the whole run and the checks
    // below see its final messages.
    form.PushButton2_Click();
    const double elapsed = timer.nsecsElapsed() / 1e9;
    // A run that stops early or shows an error box throws rather than reporting a misleading time.
    if (services.dialogs.messages().isEmpty() || services.dialogs.messages().last().text != QLatin1String("Done."))
        throw Failure(QStringLiteral("The run did not end with \"Done.\""));
    if (!services.dialogs.errorBoxes().isEmpty())
        throw Failure(QStringLiteral("The run reported: ") + services.dialogs.errorBoxes().first().text);
    // Instances the run leaves open are killed so they neither hold memory nor count as another
    // running office in later figures.
    endInstancesLeftOpen(context);
    return elapsed;
}

double run20(BenchContext& context)
{
    return measured()["run_20_small_s"] = timedRun(context, smallWorkbooks());
}

// Instances are kept until after the timer, so closing them is not counted; clearing them
// afterwards releases them before the next figure.
double open20(BenchContext& context)
{
    // Open each file in a new instance, one after the other, and keep them.
    std::vector<std::unique_ptr<engine::Application>> instances;
    QElapsedTimer timer;
    timer.start();
    for (const QString& path : smallWorkbooks()) {
        instances.push_back(context.backend().createApplication());
        instances.back()->openWorkbook(path);
    }
    const double elapsed = timer.nsecsElapsed() / 1e9;
    instances.clear();
    return measured()["open_20_small_s"] = elapsed;
}

// Run time over plain open time, e.g. 12 s against 8 s gives 1.5; it is 0 when `open20` has not
// been measured first.
double runVsOpen(BenchContext&)
{
    const double open = measured()["open_20_small_s"];
    return open > 0 ? measured()["run_20_small_s"] / open : 0;
}

// One large workbook through the full run, on a fresh copy each time.
double run100k(BenchContext& context)
{
    return timedRun(context, {context.copy(QStringLiteral("bench-100k.xlsx"))});
}

double sparseFar(BenchContext& context)
{
    return timedRun(context, {context.copy(QStringLiteral("bench-sparse.xlsx"))});
}

} // namespace

std::vector<BenchFigure> runFigures()
{
    return {
        {QStringLiteral("open_20_small_s"), open20},   {QStringLiteral("run_20_small_s"), run20},
        {QStringLiteral("run_vs_open_20"), runVsOpen}, {QStringLiteral("run_100k_s"), run100k},
        {QStringLiteral("sparse_far_s"), sparseFar},
    };
}
