/*
 * Makes the bench workbooks with a Python script into a temporary folder, holds a headless
 * back-end, and hands out numbered copies. The constructor's `make({})` failure is kept in
 * `m_error` rather than thrown. `copy` makes a missing workbook on first request and throws
 * `Failure` carrying that error.
 */
#include "BenchContext.h"

#include "EngineTestFiles.h"

#include "base/Failure.h"

#include <QFile>
#include <QProcess>

BenchContext::BenchContext()
{
    // No names passed, so the script makes only its default workbooks; any failure leaves
    // `isValid()` false for main to report.
    make({});
    engine::calc::CalcBackend::Options options;
    options.headless = true;
    m_backend = std::make_unique<engine::calc::CalcBackend>(options);
}

bool BenchContext::make(const QStringList& names)
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(
        EngineTestFiles::python(),
        QStringList{EngineTestFiles::sourceDir() + QStringLiteral("/bench/make_bench_workbooks.py"), m_folder.path()}
            + names);
    // Waits at most 300000 ms (five minutes). On timeout or a nonzero exit, the script is killed
    // and reaped, and its merged output becomes the error text.
    if (!script.waitForFinished(300000) || script.exitCode() != 0) {
        script.kill();
        script.waitForFinished();
        m_error = QStringLiteral("make_bench_workbooks.py failed: ") + QString::fromLocal8Bit(script.readAll());
        return false;
    }
    return true;
}

QString BenchContext::copy(const QString& name)
{
    if (!QFile::exists(m_folder.path() + QLatin1Char('/') + name) && !make({name}))
        throw Failure(m_error);
    // The counter makes each copy's name unique, e.g. "copy-3-bench-10k.xlsx", so every figure
    // opens an untouched file.
    const QString target = m_folder.path() + QStringLiteral("/copy-%1-").arg(++m_copies) + name;
    QFile::copy(m_folder.path() + QLatin1Char('/') + name, target);
    return target;
}
