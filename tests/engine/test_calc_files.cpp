// Opening files with the Calc back-end: bad input fails quickly with its own
// description, locks are told apart, awkward paths work.
#include "EngineTestFiles.h"
#include "OfficeFixture.h"

#include "base/Failure.h"
#include "engine/calc/CalcBackend.h"
#include "engine/calc/LockFile.h"
#include "engine/calc/ProcessTable.h"

#include <QElapsedTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace engine;

namespace {

// The processes of a session: an instance's launcher starts one of its own.
std::vector<pid_t> sessionMembers(pid_t session)
{
    // Walks every numeric entry under /proc and reads its stat line. It keeps a pid when field 3
    // after the command name equals the given session and field 0 is not "Z". An entry whose stat
    // file cannot be opened, for example because the process has already gone, is skipped.
    std::vector<pid_t> members;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const pid_t pid = pid_t(entry.toInt(&isPid));
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // After the command name: state, parent, group, session.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // The size check guards against a short or truncated line. Zombies are left out because
        // they stay listed in /proc after they have ended, so a killed member that has not yet
        // been reaped does not count as a member.
        if (fields.size() > 3 && fields.at(3).toInt() == session && fields.at(0) != "Z")
            members.push_back(pid);
    }
    return members;
}

// Returns the trimmed short command name from /proc/<pid>/comm, or an empty string when the file
// cannot be opened, so a pid that has vanished never matches a name.
QString commandOf(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
}

// What the call writes to standard error.
QString standardErrorOf(const std::function<void()>& call)
{
    // If no temporary file can be opened, the call is not run at all and only the marker text
    // comes back.
    QTemporaryFile log;
    if (!log.open())
        return QStringLiteral("<no log file>");
    // Flushing first keeps text that was already buffered out of the log. The second flush pushes
    // the call's own buffered text into the log before descriptor 2 is pointed back.
    std::fflush(stderr);
    // The duplicate keeps the original standard error open so dup2 can restore it afterwards;
    // close then releases the extra descriptor.
    const int saved = ::dup(2);
    ::dup2(log.handle(), 2);
    call();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // Writes through descriptor 2 share the file offset with the log, which is left at the end, so
    // rewinding is needed before everything can be read back.
    log.seek(0);
    return QString::fromLocal8Bit(log.readAll());
}

} // namespace

// Data-driven QtTest slots against one office fixture. Most tests use the shared application,
// while the lock, password and stall tests create their own applications or backend.
class CalcFilesTest : public QObject
{
    Q_OBJECT

private:
    // Ends every office the tests start, also when a check fails.
    std::unique_ptr<OfficeFixture> m_office;
    // Created in initTestCase and reset in cleanupTestCase before the instances folder is checked,
    // so its instance has ended by the time of that check.
    std::unique_ptr<Application> m_app;

    // The failure's description, or empty when the open worked; never longer than the bound.
    QString openFailure(Application& app, const QString& path, qint64* elapsed = nullptr)
    {
        // Only Failure is caught; any other exception reaches the test framework. The timer spans
        // the whole attempt, and elapsed is written only when a pointer is given.
        QElapsedTimer timer;
        timer.start();
        QString description;
        try {
            app.openWorkbook(path);
        } catch (const Failure& failure) {
            description = failure.description();
        }
        if (elapsed)
            *elapsed = timer.elapsed();
        return description;
    }

private Q_SLOTS:
    // Each QVERIFY returns from the slot on failure, so the fixture or application stays unset
    // when the test files or the office are not available.
    void initTestCase()
    {
        QVERIFY2(!EngineTestFiles::folder().isEmpty(), qPrintable(EngineTestFiles::error()));
        m_office = std::make_unique<OfficeFixture>();
        QVERIFY(m_office->isValid());
        m_app = m_office->backend().createApplication();
    }

    // Ending the shared application first means the comparison expects no subdirectories to remain
    // in the instances folder once the application has been reset.
    void cleanupTestCase()
    {
        m_app.reset();
        QCOMPARE(QDir(m_office->calc().instancesFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 0);
    }

    // Each row pairs a file with a fragment that the failure description must contain. The
    // "missing" file is never copied, so it really does not exist.
    void badFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing") << "no-such-file.xlsx"
                                 << "the file does not exist";
        QTest::newRow("damaged") << "damaged.xlsx"
                                 << "could not be opened";
        QTest::newRow("password") << "secret.ods"
                                  << "it is protected with a password";
        QTest::newRow("word processing") << "letter.docx"
                                         << "not a spreadsheet workbook";
        QTest::newRow("picture") << "picture.xlsx"
                                 << "not a spreadsheet workbook";
    }

    void badFiles()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // Names starting with "no-such" are only joined to the test folder; every other name is
        // copied and the path of the copy is used.
        const QString path = name.startsWith(QLatin1String("no-such"))
            ? EngineTestFiles::folder() + QLatin1Char('/') + name
            : EngineTestFiles::copy(name);
        // The count before and after must match, so a failed open must not leave a workbook
        // registered.
        const int before = m_app->workbookCount();
        qint64 elapsed = 0;
        const QString description = openFailure(*m_app, path, &elapsed);
        QVERIFY2(description.contains(expected), qPrintable(description));
        QVERIFY2(description.contains(path), qPrintable(description));
        // Ten seconds is the bound for any bad file to fail, so a hang surfaces as a failed check
        // rather than a stuck test.
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
        QCOMPARE(m_app->workbookCount(), before);
        // The instance stays usable.
        QCOMPARE(openFailure(*m_app, EngineTestFiles::copy(QStringLiteral("scopes.ods"))), QString());
    }

    // The office's password question goes to the prompt, on the thread that
    // opens; a wrong password asks again; Cancel fails as an unasked open does.
    void passwordIsAsked_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("answers"); // "<cancel>" cancels
        QTest::addColumn<bool>("ahead"); // loaded ahead, before anyone could be asked
        QTest::addColumn<QStringList>("asked");
        QTest::addColumn<bool>("opened");
        const QString cancel = QStringLiteral("<cancel>");
        // Answers are used in order, and "asked" lists the expected sequence of first and again
        // flags. In the xlsx row an empty string is the wrong first answer.
        QTest::newRow("ods, right") << "secret.ods" << QStringList{"fontvane"} << false << QStringList{"first"} << true;
        QTest::newRow("ods, wrong then right")
            << "secret.ods" << QStringList{"nope", "fontvane"} << false << QStringList{"first", "again"} << true;
        QTest::newRow("xlsx, wrong then right")
            << "secret.xlsx" << QStringList{"", "fontvane"} << false << QStringList{"first", "again"} << true;
        QTest::newRow("ods, cancel") << "secret.ods" << QStringList{cancel} << false << QStringList{"first"} << false;
        QTest::newRow("xlsx, wrong then cancel")
            << "secret.xlsx" << QStringList{"nope", cancel} << false << QStringList{"first", "again"} << false;
        QTest::newRow("loaded ahead, right")
            << "secret.ods" << QStringList{"fontvane"} << true << QStringList{"first"} << true;
    }

    void passwordIsAsked()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, answers);
        QFETCH(bool, ahead);
        QFETCH(QStringList, asked);
        QFETCH(bool, opened);
        const QString path = EngineTestFiles::copy(name);
        // With "ahead" set, the file is handed to the backend before the application and its
        // prompt exist; the row checks that the question still reaches the prompt set afterwards.
        if (ahead)
            m_office->backend().prepareApplication(path);
        std::unique_ptr<Application> app = m_office->backend().createApplication();
        QStringList seen;
        bool otherThread = false;
        const std::thread::id opener = std::this_thread::get_id();
        // Answers come from the row's list. When the question names another path or the list is
        // used up, the prompt returns nullopt like Cancel, so an unexpected extra question ends
        // the open instead of repeating.
        app->setPasswordPrompt([&](const QString& asking, bool again) -> std::optional<QString> {
            otherThread = otherThread || std::this_thread::get_id() != opener;
            seen << (again ? QStringLiteral("again") : QStringLiteral("first"));
            if (asking != path || answers.isEmpty())
                return std::nullopt;
            const QString answer = answers.takeFirst();
            return answer == QLatin1String("<cancel>") ? std::nullopt : std::optional<QString>(answer);
        });
        qint64 elapsed = 0;
        const QString description = openFailure(*app, path, &elapsed);
        QCOMPARE(seen, asked);
        QVERIFY(!otherThread);
        // An empty list shows that every answer was actually requested, so no question was
        // skipped.
        QVERIFY(answers.isEmpty());
        if (opened) {
            QCOMPARE(description, QString());
            QCOMPARE(app->workbookCount(), 1);
            // Workbooks are indexed from 1 here; the opened protected file must show four
            // worksheets.
            QCOMPARE(app->workbook(1)->worksheets().size(), size_t(4));
        } else {
            QCOMPARE(description,
                     QStringLiteral("The workbook %1 could not be opened: it is protected with a password.").arg(path));
            QCOMPARE(app->workbookCount(), 0);
        }
        // The bound is twice the one for other bad files because several questions may be asked
        // and answered.
        QVERIFY2(elapsed < 20000, qPrintable(QString::number(elapsed)));
    }

    // Files the office cannot read get one plain description; what the office
    // said goes to standard error. Nothing waits on a named pipe.
    void unreadableFiles_data()
    {
        // Each row names how the file is made and a fragment that standard error must contain
        // together with the path.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("logged");
        QTest::newRow("named pipe") << "pipe"
                                    << "is a named pipe";
        QTest::newRow("link to a device") << "device"
                                          << "is a character device";
        QTest::newRow("unknown format") << "unknown"
                                        << "opened no document";
    }

    void unreadableFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, logged);
        // The temporary folder and everything created in it are removed when the test slot
        // returns.
        QTemporaryDir folder;
        QString path = folder.filePath(QStringLiteral("book.xlsx"));
        if (kind == QLatin1String("pipe")) {
            // The pipe has no writer, so a blind read would block; the ten-second bound below
            // would catch that.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == QLatin1String("device")) {
            // A symbolic link with a spreadsheet name that points at /dev/zero, a character device
            // that never reaches its end.
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        } else {
            // The unknown-format row uses a different file name and fills the file with 4096
            // generated bytes.
            path = folder.filePath(QStringLiteral("book.fvq"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray bytes;
            for (int i = 0; i < 4096; ++i)
                bytes.append(char((i * 7919 + 13) % 256));
            file.write(bytes);
        }
        qint64 elapsed = 0;
        QString description;
        // The description is set inside the lambda because only the captured standard error is
        // returned.
        const QString errors = standardErrorOf([&] { description = openFailure(*m_app, path, &elapsed); });
        QCOMPARE(description,
                 QStringLiteral("The workbook %1 could not be opened: it is damaged or not a spreadsheet workbook.")
                     .arg(path));
        // The log is wrapped in angle brackets in the failure message so that an empty log is
        // still visible.
        QVERIFY2(errors.contains(path) && errors.contains(logged), qPrintable(QStringLiteral("<%1>").arg(errors)));
        QVERIFY2(elapsed < 10000, qPrintable(QString::number(elapsed)));
        // The instance stays usable.
        QCOMPARE(openFailure(*m_app, EngineTestFiles::copy(QStringLiteral("scopes.ods"))), QString());
    }

    // Another application opens the file first, which must leave a lock file. The shared
    // application must then be refused, and once the other is reset the lock must be gone and the
    // open must succeed.
    void lockedByAnotherInstance()
    {
        const QString path = EngineTestFiles::copy(QStringLiteral("scopes.xlsx"));
        auto other = m_office->backend().createApplication();
        // Called directly, so a Failure here escapes and fails the test instead of being turned
        // into a description.
        other->openWorkbook(path);
        QVERIFY(QFileInfo::exists(calc::LockFile::pathFor(path)));
        qint64 elapsed = 0;
        const QString description = openFailure(*m_app, path, &elapsed);
        QVERIFY2(description.contains(QStringLiteral("is open in another instance")), qPrintable(description));
        QVERIFY(elapsed < 10000);
        other.reset(); // closes the workbook and its lock
        QVERIFY(!QFileInfo::exists(calc::LockFile::pathFor(path)));
        QCOMPARE(openFailure(*m_app, path), QString());
    }

    void staleLockOfDeadInstanceIsCleared()
    {
        const QString path = EngineTestFiles::copy(QStringLiteral("scopes.ods"));
        auto other = m_office->backend().createApplication();
        other->openWorkbook(path);
        const qint64 pid = calc::CalcBackend::processId(*other);
        // The id is used negated: kill with a negative pid signals every process in the process
        // group with that id.
        QVERIFY(pid > 0);
        ::kill(-pid_t(pid), SIGKILL); // its own session: the launcher and the office
        QFile lock(calc::LockFile::pathFor(path));
        // The lock is read before the other application is reset so its exact content can be
        // written back afterwards.
        QVERIFY2(lock.open(QIODevice::ReadOnly), "a killed office leaves its lock behind");
        const QByteArray content = lock.readAll();
        lock.close();
        other.reset();
        QVERIFY2(!lock.exists(), "the released instance takes its lock with it");
        // As a power cut leaves it: a lock naming a profile of ours that nothing runs.
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(content);
        lock.close();
        qint64 elapsed = 0;
        QCOMPARE(openFailure(*m_app, path, &elapsed), QString());
        QVERIFY(elapsed < 10000);
        // The workbook just opened is the last one, so the current count serves as its index.
        QCOMPARE(m_app->workbook(m_app->workbookCount())->worksheets().size(), size_t(4));
    }

    void foreignLockIsRefused()
    {
        // The lock written below names a user, host and profile that do not belong to this
        // fixture. The open must be refused, the description must name that host, and the file
        // must stay in place.
        const QString path = EngineTestFiles::copy(QStringLiteral("scopes.ods"));
        QFile lock(calc::LockFile::pathFor(path));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("Ann Other,ann,elsewhere.example,01.01.2024 10:00,file:///home/ann/.config/libreoffice/4;");
        lock.close();
        const QString description = openFailure(*m_app, path);
        QVERIFY2(description.contains(QStringLiteral("is open in another instance")), qPrintable(description));
        QVERIFY2(description.contains(QStringLiteral("elsewhere.example")), qPrintable(description));
        QVERIFY(lock.exists()); // not ours to remove
    }

    void stalledOfficeIsEndedAtTheLoadBound_data()
    {
        // A negative value stops the processes synchronously; otherwise a thread stops them after
        // that many milliseconds.
        QTest::addColumn<int>("stopAfterMs"); // -1: stopped before the open begins
        QTest::newRow("stopped before the open") << -1;
        QTest::newRow("stopped while loading") << 150;
    }

    void stalledOfficeIsEndedAtTheLoadBound()
    {
        QFETCH(int, stopAfterMs);
        // Large enough that the office is still loading when it is stopped.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("large.csv"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QByteArray data;
            // Each row is "rN,text N,N*1.5"; row 1 gives "r1,text 1,1.5" and row 2 gives "r2,text
            // 2,3".
            for (int row = 1; row <= 200000; ++row)
                data += "r" + QByteArray::number(row) + ",text " + QByteArray::number(row) + ","
                    + QByteArray::number(row * 1.5) + '\n';
            file.write(data);
        }
        // A copy of the fixture's options with a two-second load bound; a separate backend keeps
        // the shared application's instance out of this test.
        calc::CalcBackend::Options options = m_office->options();
        options.loadTimeoutMs = 2000;
        calc::CalcBackend backend(options);
        auto app = backend.createApplication();
        // The application's process id is used as the session id, and the check requires the
        // office process to be among the members found.
        const pid_t session = pid_t(calc::CalcBackend::processId(*app));
        const std::vector<pid_t> members = sessionMembers(session);
        QVERIFY(std::any_of(members.begin(), members.end(),
                            [](pid_t pid) { return commandOf(pid) == QLatin1String("soffice.bin"); }));
        // Only the members listed before the open are stopped; any process started later is not.
        auto stop = [&] {
            for (pid_t pid : members)
                ::kill(pid, SIGSTOP);
        };
        // Whatever happens, nothing of this instance stays stopped or alive.
        auto release = qScopeGuard([&] {
            // The guard runs on every return from the slot, including a failed QVERIFY, killing
            // each member that is still alive and then sending SIGCONT.
            for (pid_t pid : members) {
                if (calc::ProcessTable::isAlive(pid)) {
                    ::kill(pid, SIGKILL);
                    ::kill(pid, SIGCONT);
                }
            }
        });

        // For the delayed row the stopper sleeps 150 ms on its own thread while the open is
        // already under way on this one.
        std::thread stopper;
        if (stopAfterMs < 0)
            stop();
        else
            stopper = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
                stop();
            });
        qint64 elapsed = 0;
        const QString description = openFailure(*app, path, &elapsed);
        // Joining before the checks keeps the thread from outliving the references it captured,
        // and a std::thread destroyed while still joinable calls std::terminate.
        if (stopper.joinable())
            stopper.join();
        QVERIFY2(description.contains(QStringLiteral("did not finish loading it within 2 seconds and was ended")),
                 qPrintable(description));
        QVERIFY2(description.contains(path), qPrintable(description));
        // The bound, plus the time to end a process that does not answer.
        QVERIFY2(elapsed >= 2000 && elapsed < 2000 + 6000, qPrintable(QString::number(elapsed)));
        // Every member must have ended, not only the office, and a failure prints the pid with its
        // command.
        for (pid_t pid : members)
            QVERIFY2(!calc::ProcessTable::isAlive(pid),
                     qPrintable(QStringLiteral("%1 %2").arg(pid).arg(commandOf(pid))));
        QCOMPARE(app->workbookCount(), 0);

        // The instance is gone: further use fails at once with a description.
        QElapsedTimer timer;
        // The next open must fail within two seconds, showing that the instance is not waited on
        // again.
        timer.start();
        const QString next = openFailure(*app, EngineTestFiles::copy(QStringLiteral("scopes.ods")));
        QVERIFY2(next.contains(QStringLiteral("no longer running")), qPrintable(next));
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
        // Restarted so that destroying the application whose instance has already ended is timed
        // on its own, with the same two-second bound.
        timer.restart();
        app.reset();
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    }

    void awkwardPaths_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("spaces") << "with space/a b c.xlsx";
        QTest::newRow("hash") << "hash#1/book#2.xlsx";
        // "%20" is a literal part of the directory name; if the path were turned into a URL
        // without escaping, it would read as a space.
        QTest::newRow("percent") << "per%20cent/100%.xlsx";
        QTest::newRow("non-ASCII") << QString::fromUtf8("Ünïcødé/Прайс 価格.xlsx");
    }

    void awkwardPaths()
    {
        QFETCH(QString, relative);
        // The second argument names where the copy goes under the test folder; that the file
        // exists there is checked next.
        const QString path = EngineTestFiles::copy(QStringLiteral("scopes.xlsx"), relative);
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(openFailure(*m_app, path), QString());
        auto sheets = m_app->workbook(m_app->workbookCount())->worksheets();
        QCOMPARE(sheets.size(), size_t(4));
        QCOMPARE(sheets.front()->name(), QStringLiteral("First"));
        // The sheet name and one cell's text must match, so the right file was loaded, not just
        // some workbook.
        QCOMPARE(sheets.front()->cellText(5, 3), QStringLiteral("c5"));
    }
};

// Runs the slots under a QCoreApplication without a GUI. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(CalcFilesTest)
#include "test_calc_files.moc"
