/*
 * Measures the batch program and the programs it is compared with, for the benchmark's figures:
 * each figure starts a program as a child process and reports a wall time, a peak memory or a
 * ratio of two such values. Shared holds the scratch folder, the generated small workbooks and
 * every measured time keyed by name, so figures that read the same run, such as a time and a ratio
 * built on it, run it only once. runBatch samples the memory of the program's process tree while
 * it polls, and runTimed spawns directly and takes the peak from wait4's resource usage. Office
 * runs call warmUp first, so the one-off profile preparation is not part of any timed run.
 */
#include "BatchFigures.h"

#include "BenchContext.h"
#include "EngineTestFiles.h"

#include "base/Failure.h"
#include "engine/calc/ProcessMemory.h"
#include "ooxml/ZipPackage.h"

#include <zlib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// Declared here so posix_spawn can hand the child this process's own environment.
extern char** environ;

namespace {

// Put in front of every batch program run's own arguments, so each run makes the same font, size
// and colour change.
const QStringList kChange{"--font", "DejaVu Sans Mono", "--size", "13", "--color", "#1E90FF"};

QString script()
{
    return EngineTestFiles::sourceDir() + QStringLiteral("/bench/batch_bench.py");
}

// What the figures share: the small workbooks, made once, and measured times.
struct Shared
{
    QTemporaryDir folder;
    int small = 0; // small workbooks made so far
    bool warm = false;
    // Keyed by names such as "batch_100" or "native_start"; a key present means that measurement
    // is never run again.
    QMap<QString, double> seconds;
    int outputs = 0;
};

Shared& shared()
{
    static Shared instance;
    return instance;
}

QString smallFolder()
{
    return shared().folder.filePath(QStringLiteral("small"));
}

QStringList smallFiles(int count)
{
    Shared& s = shared();
    // Asking for fewer than were made reuses them; asking for more removes the folder and makes
    // all of them again, so 100 then 1000 regenerates all 1000, while 1000 then 100 reuses the
    // first 100.
    if (s.small < count) {
        QDir(smallFolder()).removeRecursively();
        QProcess make;
        make.setProcessChannelMode(QProcess::MergedChannels);
        make.start(EngineTestFiles::python(),
                   {script(), QStringLiteral("make"), smallFolder(), QString::number(count)});
        // waitForFinished takes milliseconds, so the script gets ten minutes; a timeout or a
        // nonzero exit throws with its merged output.
        if (!make.waitForFinished(600000) || make.exitCode() != 0)
            throw Failure(QStringLiteral("batch_bench.py make failed: ") + QString::fromLocal8Bit(make.readAll()));
        s.small = count;
    }
    QStringList files;
    for (int n = 0; n < count; ++n)
        files << smallFolder() + QStringLiteral("/small-%1.xlsx").arg(n, 4, 10, QLatin1Char('0'));
    return files;
}

QString freshOutput()
{
    // The counter rises on every call, giving out-1, out-2 and so on, so no run writes into a
    // folder an earlier run filled.
    return shared().folder.filePath(QStringLiteral("out-%1").arg(++shared().outputs));
}

// Runs the program to its end; with peakBytes, samples the resident memory of
// it and its offices meanwhile. Returns the wall time in seconds.
double runBatch(const QStringList& arguments, qint64* peakBytes = nullptr)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    tool.start(QStringLiteral(FONTVANE_BATCH_EXECUTABLE), kChange + arguments);
    if (!tool.waitForStarted())
        throw Failure(QStringLiteral("fontvane-batch did not start"));
    qint64 peak = 0;
    // waitForFinished returns false after 50 ms while the program runs, so the peak is the largest
    // of samples taken about every 50 ms.
    while (!tool.waitForFinished(50)) {
        if (peakBytes)
            peak = std::max(peak, engine::calc::ProcessMemory::treeResidentBytes(pid_t(tool.processId())));
    }
    const double seconds = clock.elapsed() / 1000.0;
    const QByteArray output = tool.readAll();
    // A crash or a nonzero exit throws, with the program's merged output as the message, instead
    // of returning a time.
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        throw Failure(
            QStringLiteral("fontvane-batch failed (%1): %2").arg(tool.exitCode()).arg(QString::fromLocal8Bit(output)));
    if (peakBytes)
        *peakBytes = peak;
    return seconds;
}

// Runs a program to its end and reads its peak resident memory from the
// kernel's accounting when it is reaped. Returns the wall time.
double runTimed(const QString& path, const QStringList& arguments, double* peakMb = nullptr)
{
    const QByteArray program = QFile::encodeName(path);
    // The encoded arguments live in storage for the whole call, since argv only points into them;
    // argv must end in a null pointer for posix_spawn.
    std::vector<QByteArray> storage{program};
    for (const QString& argument : arguments)
        storage.push_back(QFile::encodeName(argument));
    std::vector<char*> argv;
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const QByteArray log = QFile::encodeName(shared().folder.filePath(QStringLiteral("alone.log")));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is opened on the log first, then standard error is made a copy of it, so
    // both streams of the child go to alone.log; the order of these two actions matters.
    posix_spawn_file_actions_addopen(&actions, 1, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw Failure(path + QStringLiteral(" did not start"));
    int status = 0;
    struct rusage usage = {};
    // wait4 is retried only when a signal interrupts it; it also fills usage with this child's
    // resource use.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) { }
    const double seconds = clock.elapsed() / 1000.0;
    // Only on failure is the log read back, to give the child's own messages with the error.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        QFile output(QFile::decodeName(log));
        output.open(QIODevice::ReadOnly);
        throw Failure(path + QStringLiteral(" failed: ") + QString::fromLocal8Bit(output.readAll()));
    }
    if (peakMb)
        *peakMb = usage.ru_maxrss / 1024.0; // kilobytes on Linux
    return seconds;
}

// The batch program alone (no office), timed as runTimed().
double runAlone(const QStringList& arguments, double* peakMb = nullptr)
{
    return runTimed(QStringLiteral(FONTVANE_BATCH_EXECUTABLE), kChange + arguments, peakMb);
}

void warmUp()
{
    // The first start of all prepares the office's profile template once.
    if (!shared().warm) {
        // The warm-up converts one small workbook with one job; its time is thrown away and only
        // the shared flag is kept.
        runBatch(QStringList{"--jobs", "1", "--output-dir", freshOutput()} + smallFiles(100).mid(0, 1));
        shared().warm = true;
    }
}

double measured(const QString& name, const std::function<double()>& measure)
{
    // The first call under a name runs measure and stores its value; every later call returns that
    // value, so "batch_small_files_per_s" reuses the run of "batch_100_small_s", and 100 files in
    // 12.5 s gives 8 files per second.
    auto it = shared().seconds.constFind(name);
    if (it != shared().seconds.constEnd())
        return *it;
    const double value = measure();
    shared().seconds.insert(name, value);
    return value;
}

double batch100(BenchContext&)
{
    return measured(QStringLiteral("batch_100"), [] {
        const QStringList files = smallFiles(100);
        warmUp();
        return runBatch(QStringList{"--output-dir", freshOutput()} + files);
    });
}

double batchJobs(int jobs)
{
    // The jobs count is part of the key, so one job and two jobs are stored apart; the speedup
    // figure divides them, for example 20 s / 11 s ≈ 1.8.
    return measured(QStringLiteral("batch_jobs_%1").arg(jobs), [jobs] {
        const QStringList files = smallFiles(100);
        warmUp();
        return runBatch(QStringList{"--jobs", QString::number(jobs), "--output-dir", freshOutput()} + files);
    });
}

double batch100k(BenchContext& context)
{
    return measured(QStringLiteral("batch_100k"), [&context] {
        warmUp();
        return runBatch(QStringList{"--jobs", "1", "--output-dir", freshOutput(), context.copy("bench-100k.xlsx")});
    });
}

double openpyxl(const QStringList& files)
{
    QProcess change;
    change.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer clock;
    clock.start();
    // The time covers the interpreter's start as well as the change, as the native times cover the
    // program's start.
    change.start(EngineTestFiles::python(), QStringList{script(), QStringLiteral("change"), freshOutput()} + files);
    if (!change.waitForFinished(600000) || change.exitCode() != 0)
        throw Failure(QStringLiteral("batch_bench.py change failed: ") + QString::fromLocal8Bit(change.readAll()));
    return clock.elapsed() / 1000.0;
}

// Runs of a tenth of a second vary by their own size on a busy machine: the
// script and the native engine are each the median of three runs, taken in
// turn, so that both meet the same load.
constexpr int kSideBySideRuns = 3;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    // The element at half the size after sorting: three runs {0.12, 0.10, 0.30} sort to {0.10,
    // 0.12, 0.30} and give 0.12; with an even count it takes the upper of the two middle values.
    return values[values.size() / 2];
}

void sideBySide(const QString& name, const std::function<double()>& script, const std::function<double()>& native)
{
    // Both keys are inserted together below, so checking the script's key alone tells whether this
    // pair was measured.
    if (shared().seconds.contains(QStringLiteral("openpyxl_") + name))
        return;
    std::vector<double> scriptRuns, nativeRuns;
    // Script and native runs alternate, so a change in the machine's load falls on both alike.
    for (int i = 0; i < kSideBySideRuns; ++i) {
        scriptRuns.push_back(script());
        nativeRuns.push_back(native());
    }
    shared().seconds.insert(QStringLiteral("openpyxl_") + name, median(scriptRuns));
    shared().seconds.insert(QStringLiteral("native_") + name, median(nativeRuns));
}

void small100()
{
    sideBySide(
        QStringLiteral("100_small"), [] { return openpyxl(smallFiles(100)); },
        [] {
        // The native engine needs no office, so runAlone is used and the kernel's peak for the
        // process is enough.
        return runAlone(QStringList{"--engine", "native", "--output-dir", freshOutput()} + smallFiles(100));
        });
}

void large100k(BenchContext& context)
{
    const QString workbook = context.copy("bench-100k.xlsx");
    sideBySide(
        QStringLiteral("100k"), [&] { return openpyxl({workbook}); },
        [&] {
        return runAlone(QStringList{"--engine", "native", "--jobs", "1", "--output-dir", freshOutput(), workbook});
        });
}

// The batch over one small workbook, start to exit, against a program that
// only makes a QCoreApplication: what the batch adds to a start of Qt. Each
// the median of seven runs, taken in turn.
void start()
{
    if (shared().seconds.contains(QStringLiteral("native_start")))
        return;
    const QStringList one = smallFiles(100).mid(0, 1);
    std::vector<double> batchRuns, bareRuns;
    // Seven pairs, taken in turn, the medians of each kept under their own keys.
    for (int i = 0; i < 7; ++i) {
        batchRuns.push_back(runAlone(QStringList{"--output-dir", freshOutput()} + one));
        bareRuns.push_back(runTimed(QStringLiteral(FONTVANE_BARE_QTCORE_EXECUTABLE), {}));
    }
    shared().seconds.insert(QStringLiteral("native_start"), median(batchRuns));
    shared().seconds.insert(QStringLiteral("qtcore_start"), median(bareRuns));
}

double nativeStart(BenchContext&)
{
    start();
    return shared().seconds.value(QStringLiteral("native_start"));
}

double qtcoreStart(BenchContext&)
{
    start();
    return shared().seconds.value(QStringLiteral("qtcore_start"));
}

double openpyxl100k(BenchContext& context)
{
    large100k(context);
    return shared().seconds.value(QStringLiteral("openpyxl_100k"));
}

double openpyxl100(BenchContext&)
{
    small100();
    return shared().seconds.value(QStringLiteral("openpyxl_100_small"));
}

double native100(BenchContext&)
{
    small100();
    return shared().seconds.value(QStringLiteral("native_100_small"));
}

double native100k(BenchContext& context)
{
    large100k(context);
    return shared().seconds.value(QStringLiteral("native_100k"));
}

// A second identical run over the small workbooks' changed copies, in place:
// it finds every cell with the font already and writes nothing. The median of
// three such runs, each over the same copies.
double nativeRerun100(BenchContext&)
{
    return measured(QStringLiteral("native_rerun_100_small"), [] {
        const QStringList files = smallFiles(100);
        const QString first = freshOutput();
        // This first run only makes the changed copies; its time is not kept.
        runAlone(QStringList{"--engine", "native", "--output-dir", first} + files);
        QStringList copies;
        for (const QString& file : files)
            copies << QDir(first).filePath(QFileInfo(file).fileName());
        std::vector<double> runs;
        for (int i = 0; i < kSideBySideRuns; ++i)
            runs.push_back(runAlone(QStringList{"--engine", "native", "--in-place"} + copies));
        return median(runs);
    });
}

// What any edit of the 1M workbook's sheet costs: inflating the part and
// deflating it again at the native edit's level, on one thread.
double zlibFloor1m(const QString& workbook)
{
    QElapsedTimer clock;
    clock.start();
    const int fd = ::open(QFile::encodeName(workbook).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure(QStringLiteral("bench-1m.xlsx cannot be read"));
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    const ooxml::ZipPackage package(fd);
    const qint64 member = package.find(QStringLiteral("xl/worksheets/sheet1.xml"));
    if (member < 0)
        throw Failure(QStringLiteral("bench-1m.xlsx has no sheet part"));
    z_stream stream = {};
    // Level 6, window bits -15 for raw deflate data with no zlib header or trailer, as zip members
    // store it, and memory level 8.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Failure(QStringLiteral("no deflate state"));
    std::vector<char> out(1 << 16);
    qint64 compressed = 0;
    // The compressed bytes are thrown away and only their count is summed; the loop goes on while
    // deflate fills the whole buffer, since more output may be pending, and when finishing, until
    // it reports the stream's end.
    const auto deflateSome = [&](const char* data, qint64 size, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        stream.avail_in = uInt(size);
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = uInt(out.size());
            status = deflate(&stream, flush);
            compressed += qint64(out.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    };
    package.stream(
        member, [&](const char* data, qint64 size) { deflateSome(data, size, Z_NO_FLUSH); }, [] {});
    // An empty input with Z_FINISH flushes what deflate still holds and ends the stream.
    deflateSome("", 0, Z_FINISH);
    deflateEnd(&stream);
    // A positive count shows that deflate produced output, so a zero time is not taken for a real
    // one.
    if (compressed <= 0)
        throw Failure(QStringLiteral("nothing deflated"));
    // The time includes opening the package and finding the member as well as the inflating and
    // deflating.
    return clock.elapsed() / 1000.0;
}

struct LargeRun
{
    double seconds = 0;
    double peakMb = 0;
    double floorSeconds = 0;
};

// The floor and the program in turn, three times each; medians, and the
// largest peak.
LargeRun native1m(BenchContext& context)
{
    static LargeRun run;
    // A time of zero marks the static as not yet measured; all three figures built on this run
    // share it.
    if (run.seconds == 0) {
        const QString input = context.copy(QStringLiteral("bench-1m.xlsx"));
        std::vector<double> floors, natives;
        for (int i = 0; i < kSideBySideRuns; ++i) {
            floors.push_back(zlibFloor1m(input));
            double peak = 0;
            natives.push_back(runAlone(
                QStringList{"--engine", "native", "--jobs", "1", "--output-dir", freshOutput(), input}, &peak));
            // The peak is the largest of the three runs, not their median.
            run.peakMb = std::max(run.peakMb, peak);
        }
        run.seconds = median(natives);
        run.floorSeconds = median(floors);
    }
    return run;
}

// The small workbooks as binary workbooks, made once.
QStringList smallXlsbFiles(int count)
{
    const QString folder = shared().folder.filePath(QStringLiteral("small-xlsb"));
    // Only the last file is checked: 100 files means looking for small-0099.xlsb; unlike
    // smallFiles, no count is recorded.
    if (!QFile::exists(folder + QStringLiteral("/small-%1.xlsb").arg(count - 1, 4, 10, QLatin1Char('0')))) {
        QProcess make;
        make.setProcessChannelMode(QProcess::MergedChannels);
        make.start(EngineTestFiles::python(), {script(), QStringLiteral("make-xlsb"), folder, QString::number(count)});
        if (!make.waitForFinished(600000) || make.exitCode() != 0)
            throw Failure(QStringLiteral("batch_bench.py make-xlsb failed: ") + QString::fromLocal8Bit(make.readAll()));
    }
    QStringList files;
    for (int n = 0; n < count; ++n)
        files << folder + QStringLiteral("/small-%1.xlsb").arg(n, 4, 10, QLatin1Char('0'));
    return files;
}

double nativeXlsb100(BenchContext&)
{
    return measured(QStringLiteral("native_xlsb_100_small"), [] {
        std::vector<double> runs;
        for (int i = 0; i < kSideBySideRuns; ++i)
            runs.push_back(
                runAlone(QStringList{"--engine", "native", "--output-dir", freshOutput()} + smallXlsbFiles(100)));
        return median(runs);
    });
}

// The 1M sheet as a binary workbook: the median of three runs, and the largest peak.
LargeRun nativeXlsb1m(BenchContext& context)
{
    static LargeRun run;
    if (run.seconds == 0) {
        const QString input = context.copy(QStringLiteral("bench-1m.xlsb"));
        std::vector<double> runs;
        for (int i = 0; i < kSideBySideRuns; ++i) {
            double peak = 0;
            runs.push_back(runAlone(
                QStringList{"--engine", "native", "--jobs", "1", "--output-dir", freshOutput(), input}, &peak));
            run.peakMb = std::max(run.peakMb, peak);
        }
        run.seconds = median(runs);
    }
    return run;
}

double peak1000(BenchContext&)
{
    const QStringList files = smallFiles(1000);
    warmUp();
    qint64 peak = 0;
    runBatch(QStringList{"--output-dir", freshOutput()} + files, &peak);
    // The sampled peak is in bytes, and 1024 × 1024 bytes make one megabyte.
    return peak / (1024.0 * 1024.0);
}

} // namespace

// Each figure pairs a name with a function; the ratio figures call two measuring functions whose
// results are cached, so a ratio adds no runs of its own.
std::vector<BenchFigure> batchFigures()
{
    return {
        {QStringLiteral("batch_100_small_s"), batch100},
        {QStringLiteral("batch_small_files_per_s"), [](BenchContext& c) { return 100 / batch100(c); }},
        {QStringLiteral("batch_jobs_speedup"), [](BenchContext&) { return batchJobs(1) / batchJobs(2); }},
        {QStringLiteral("batch_100k_s"), batch100k},
        {QStringLiteral("batch_1000_small_peak_mb"), peak1000},
        {QStringLiteral("openpyxl_100_small_s"), openpyxl100},
        {QStringLiteral("openpyxl_100k_s"), openpyxl100k},
        {QStringLiteral("batch_vs_openpyxl_100k"), [](BenchContext& c) { return batch100k(c) / openpyxl100k(c); }},
        {QStringLiteral("native_100_small_s"), native100},
        {QStringLiteral("native_vs_openpyxl_small"), [](BenchContext& c) { return native100(c) / openpyxl100(c); }},
        {QStringLiteral("native_100k_s"), native100k},
        {QStringLiteral("native_rerun_100_small_s"), nativeRerun100},
        {QStringLiteral("native_vs_openpyxl_100k"), [](BenchContext& c) { return native100k(c) / openpyxl100k(c); }},
        {QStringLiteral("native_start_s"), nativeStart},
        {QStringLiteral("qtcore_start_s"), qtcoreStart},
        {QStringLiteral("native_start_vs_qtcore"), [](BenchContext& c) { return nativeStart(c) / qtcoreStart(c); }},
        {QStringLiteral("native_1m_s"), [](BenchContext& c) { return native1m(c).seconds; }},
        {QStringLiteral("native_1m_peak_mb"), [](BenchContext& c) { return native1m(c).peakMb; }},
        {QStringLiteral("zlib_floor_1m_s"), [](BenchContext& c) { return native1m(c).floorSeconds; }},
        {QStringLiteral("native_xlsb_100_small_s"), nativeXlsb100},
        {QStringLiteral("native_xlsb_1m_s"), [](BenchContext& c) { return nativeXlsb1m(c).seconds; }},
        {QStringLiteral("native_xlsb_1m_peak_mb"), [](BenchContext& c) { return nativeXlsb1m(c).peakMb; }},
        {QStringLiteral("native_1m_vs_floor"),
         [](BenchContext& c) { return native1m(c).seconds / native1m(c).floorSeconds; }},
    };
}
