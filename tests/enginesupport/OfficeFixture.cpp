/*
 * Wraps a headless CalcBackend in a Recording back-end. Recording forwards each call and notes the
 * process id of every application it creates. endAll kills those sessions' process groups, then
 * any office process whose profile lies under the fixture's folder.
 */
#include "OfficeFixture.h"

#include "engine/calc/ProcessTable.h"

#include <QThread>

#include <csignal>

class OfficeFixture::Recording : public engine::Backend
{
public:
    explicit Recording(OfficeFixture& fixture)
        : m_fixture(fixture)
    {
    }

    std::unique_ptr<engine::Application> createApplication() override
    {
        std::unique_ptr<engine::Application> application = m_fixture.m_calc->createApplication();
        if (application) {
            const qint64 pid = engine::calc::CalcBackend::processId(*application);
            // Only a positive process id is recorded; a non-positive one leaves nothing to kill.
            if (pid > 0)
                m_fixture.m_sessions.push_back(pid_t(pid));
        }
        return application;
    }
    bool isApplicationRunning() override { return m_fixture.m_calc->isApplicationRunning(); }
    void prepareApplication(const QString& nextPath) override { m_fixture.m_calc->prepareApplication(nextPath); }
    void discardPrepared() override { m_fixture.m_calc->discardPrepared(); }

private:
    OfficeFixture& m_fixture;
};

OfficeFixture::OfficeFixture(engine::calc::CalcBackend::Options options)
{
    options.headless = true;
    // The cache folder sits inside the fixture's folder, which is the path officeProcessesUnder
    // searches.
    options.cacheFolder = m_folder.filePath(QStringLiteral("cache"));
    m_calc = std::make_unique<engine::calc::CalcBackend>(options);
    m_recording = std::make_unique<Recording>(*this);
}

OfficeFixture::~OfficeFixture()
{
    // Processes are ended first. Then the recording back-end, which reaches m_calc through the
    // fixture, is destroyed before m_calc itself.
    endAll();
    m_recording.reset();
    m_calc.reset();
}

void OfficeFixture::endAll()
{
    // Each instance runs in a session of its own: the launcher and the office.
    for (pid_t session : m_sessions)
        ::kill(-session, SIGKILL);
    for (pid_t pid : engine::calc::ProcessTable::officeProcessesUnder(m_folder.path()))
        ::kill(pid, SIGKILL);
    // The killed processes are reaped by their parents or by init; wait briefly
    // so the next test starts without them.
    for (int i = 0; i < 50 && !engine::calc::ProcessTable::officeProcessesUnder(m_folder.path()).empty(); ++i)
        QThread::msleep(100);
}

engine::Backend& OfficeFixture::backend()
{
    return *m_recording;
}
