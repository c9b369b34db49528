/*
 * Runs Form1's start-up against the real calc back-end twice: once with the office program pointed
 * at a path that does not exist, and once with the installed office. The first case expects a
 * single error box, an end request and a finish inside ten seconds. The second expects no box, no
 * end request, and that every office process under the cache folder is gone within ten seconds.
 */
#include "app/Form1.h"
#include "engine/calc/CalcBackend.h"
#include "engine/calc/ProcessTable.h"

#include "OfficeFixture.h"
#include "TestServices.h"

#include <QElapsedTimer>
#include <QTest>

// Start-up's spreadsheet check against the real back-end.
class TestOfficeCheck final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missingOfficeEndsStartUp();
    void installedOfficePasses();
};

void TestOfficeCheck::missingOfficeEndsStartUp()
{
    TestServices services;
    engine::calc::CalcBackend::Options options;
    // A program path under the test root that this test never creates, so there is no office
    // program to start.
    options.program = services.root.filePath(QStringLiteral("no-office/program/soffice"));
    OfficeFixture office(options);
    services.spreadsheet = &office.backend();

    QElapsedTimer timer;
    timer.start();
    Form1 form(services.services());
    form.Form_Load();
    QVERIFY2(timer.elapsed() < 10000, "a missing office must be found out quickly");
    QCOMPARE(services.dialogs.shown.size(), 1);
    QVERIFY(services.dialogs.shown.first().text.startsWith(
        QStringLiteral("Error 842001. A normal instance of Excel could not be created.\r\n\r\n")));
    QVERIFY(form.endRequested());
}

void TestOfficeCheck::installedOfficePasses()
{
    OfficeFixture office;
    TestServices services;
    services.spreadsheet = &office.backend();

    Form1 form(services.services());
    form.Form_Load();
    QVERIFY(services.dialogs.shown.isEmpty());
    QVERIFY(!form.endRequested());
    // The instance made for the check was never shown, so it ended with its release.
    QTRY_COMPARE_WITH_TIMEOUT(engine::calc::ProcessTable::officeProcessesUnder(office.options().cacheFolder).size(),
                              size_t(0), 10000);
}

QTEST_MAIN(TestOfficeCheck)
#include "test_office_check.moc"
