#include "BenchContext.h"

#include "EngineTestFiles.h"

#include <QFile>
#include <QProcess>

BenchContext::BenchContext()
{
    QProcess script;
    script.setProcessChannelMode(QProcess::MergedChannels);
    script.start(EngineTestFiles::python(),
                 {EngineTestFiles::sourceDir() + QStringLiteral("/bench/make_bench_workbooks.py"), m_folder.path()});
    if (!script.waitForFinished(300000) || script.exitCode() != 0)
        m_error = QStringLiteral("make_bench_workbooks.py failed: ") + QString::fromLocal8Bit(script.readAll());
    engine::calc::CalcBackend::Options options;
    options.headless = true;
    m_backend = std::make_unique<engine::calc::CalcBackend>(options);
}

QString BenchContext::copy(const QString& name)
{
    const QString target = m_folder.path() + QStringLiteral("/copy-%1-").arg(++m_copies) + name;
    QFile::copy(m_folder.path() + QLatin1Char('/') + name, target);
    return target;
}
