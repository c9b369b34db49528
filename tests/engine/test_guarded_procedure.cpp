/*
 * Tests GuardedProcedure, which runs numbered steps of a named procedure, catches whatever a step
 * throws, shows an error box through the Dialogs it was given, and carries on with the next step.
 * step returns whether its body ran without throwing. test returns its body's result, but true
 * when the body threw. failureCount counts the caught failures. ScriptedDialogs records each box,
 * so the tests can check its title, icon, text and line.
 */
#include "engine/GuardedProcedure.h"

#include "ScriptedDialogs.h"

#include <QTest>

#include <stdexcept>

class TestGuardedProcedure final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boxTextIsExact();
    void failingStepReportsAndGoesOn();
    void failingTestCountsAsPassed();
    void scanUsesItsOwnTag();
};

void TestGuardedProcedure::boxTextIsExact()
{
    ScriptedDialogs dialogs;
    GuardedProcedure g(dialogs, QStringLiteral("Form1.PushButton2_Click"));
    // The box text is the failure's description, CRLF, "in", the tag and procedure name, "at line"
    // and the step number, then CR CR and a fixed request. "Vaneshift2021/08/31" is the tag used
    // when no third constructor argument is given.
    g.step(116, [] { throw Failure(QStringLiteral("The file is damaged.")); });
    QCOMPARE(dialogs.shown.size(), 1);
    const auto box = dialogs.shown.first();
    QCOMPARE(box.title, QStringLiteral("Application Error"));
    QCOMPARE(box.icon, Dialogs::Icon::Exclamation);
    QCOMPARE(box.text,
             QStringLiteral("The file is damaged.\r\nin Vaneshift2021/08/31.Form1.PushButton2_Click at line "
                            "116\r\rPlease email screenshot of this message to ")
                 + QString::fromLatin1(kSupportAddress));
}

void TestGuardedProcedure::failingStepReportsAndGoesOn()
{
    ScriptedDialogs dialogs;
    GuardedProcedure g(dialogs, QStringLiteral("Form1.Form_Load"));
    QStringList ran;
    QVERIFY(g.step(100, [&] { ran << QStringLiteral("100"); }));
    // A std::runtime_error is caught like a Failure, with its what() text as the description. The
    // step returns false and later steps still run.
    QVERIFY(!g.step(102, [&] { throw std::runtime_error("plain failure"); }));
    // Even a thrown int is caught and reported, so no exception escapes a step.
    QVERIFY(!g.step(104, [&] { throw 42; }));
    QVERIFY(g.step(106, [&] { ran << QStringLiteral("106"); }));
    QCOMPARE(ran, (QStringList{QStringLiteral("100"), QStringLiteral("106")}));
    QCOMPARE(dialogs.errorLines(), (QList<int>{102, 104}));
    QVERIFY(dialogs.shown.first().text.startsWith(QStringLiteral("plain failure\r\n")));
    QCOMPARE(g.failureCount(), 2);
}

void TestGuardedProcedure::failingTestCountsAsPassed()
{
    ScriptedDialogs dialogs;
    GuardedProcedure g(dialogs, QStringLiteral("Form1.PushButton7_Click"));
    QVERIFY(g.test(100, [] { return true; }));
    QVERIFY(!g.test(100, [] { return false; }));
    // A test whose body throws reports its line but returns true, so the caller takes it as
    // passed.
    QVERIFY(g.test(100, []() -> bool { throw Failure(QStringLiteral("no")); }));
    QCOMPARE(dialogs.errorLines(), QList<int>{100});
}

void TestGuardedProcedure::scanUsesItsOwnTag()
{
    ScriptedDialogs dialogs;
    GuardedProcedure g(dialogs, QStringLiteral("AddFolder.GetSubDirectories2016"),
                       QStringLiteral("Ombrelle2021/08/31"));
    // The third constructor argument replaces the default tag in the "in ..." part of the text.
    g.step(150, [] { throw Failure(QStringLiteral("x")); });
    QVERIFY(dialogs.shown.first().text.contains(
        QStringLiteral("\r\nin Ombrelle2021/08/31.AddFolder.GetSubDirectories2016 at line 150\r\r")));
}

QTEST_GUILESS_MAIN(TestGuardedProcedure)
#include "test_guarded_procedure.moc"
