/*
 * Builds, checks and reuses the seeded office profile kept in a cache folder. ensure names the
 * folder after the office's version and build id, and returns it when the manifest shows every
 * listed file present. Otherwise it builds a new one in a scratch folder: it writes
 * registrymodifications.xcu from registryModifications and the table microsoftSubstitutions reads,
 * runs the office once through warm, writes the manifest and renames the scratch folder into
 * place. copy then copies a template into an instance's profile, leaving out lock files and the
 * manifest.
 */
#include "engine/calc/ProfileTemplate.h"

#include "base/Failure.h"
#include "engine/calc/InstanceCleanup.h"
#include "engine/calc/OfficePipes.h"
#include "engine/calc/PrivateFolders.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <QXmlStreamReader>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace engine::calc {

namespace {

// Answers what follows key= on the first line that starts with it, after trimming the line. A
// missing file or key answers an empty string.
QString readKey(const QString& file, const QString& key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return {};
}

QByteArray item(const char* path, const char* property, const char* value)
{
    return QByteArray("<item oor:path=\"") + path + "\"><prop oor:name=\"" + property + "\" oor:op=\"fuse\"><value>"
        + value + "</value></prop></item>\n";
}

} // namespace

QString ProfileTemplate::officeVersion(const QString& programFolder)
{
    // ProductKey=LibreOffice 7.4
    const QString productKey = readKey(programFolder + QStringLiteral("/bootstraprc"), QStringLiteral("ProductKey"));
    // Only the first two dotted numbers are kept, so a key ending in 1.2.3 gives 1.2. A key with
    // no such number answers an empty string.
    static const QRegularExpression version(QStringLiteral("(\\d+\\.\\d+)"));
    const auto match = version.match(productKey);
    return match.hasMatch() ? match.captured(1) : QString();
}

QList<QPair<QString, QString>> ProfileTemplate::microsoftSubstitutions(const QString& programFolder)
{
    // <oor:component-data oor:name="VCL" oor:package="org.openoffice">
    //   <node oor:name="FontSubstitutions"><node oor:name="en"><node oor:name="liberationserif">
    //     <prop oor:name="SubstFontsMS"><value>Times New Roman</value>
    QList<QPair<QString, QString>> entries;
    // The registry files lie in share/registry beside the program folder. Every .xcd file below it
    // is read, subfolders included.
    const QString folder = programFolder + QStringLiteral("/../share/registry");
    QDirIterator files(folder, {QStringLiteral("*.xcd")}, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        QXmlStreamReader xml(&file);
        QStringList path; // the element names and oor:name attributes from the root
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement()) {
                // Each end element pops the entry its start element pushed, so path always mirrors
                // the elements that are still open.
                path.removeLast();
                continue;
            }
            if (!xml.isStartElement())
                continue;
            const QString name = xml.attributes().value(QStringLiteral("oor:name")).toString();
            // Each entry is the element name, a colon and the oor:name attribute, which is empty
            // when absent; the example above gives node:liberationserif.
            path << xml.name().toString() + QLatin1Char(':') + name;
            const qsizetype depth = path.size();
            // Matches a value whose five enclosing elements are, outward: the SubstFontsMS prop, a
            // font node, a locale node, FontSubstitutions and component-data VCL. For the example
            // above this gives locale en and font liberationserif.
            if (xml.name() == QLatin1String("value") && depth >= 6
                && path.at(depth - 6) == QLatin1String("component-data:VCL")
                && path.at(depth - 5) == QLatin1String("node:FontSubstitutions")
                && path.at(depth - 4).startsWith(QLatin1String("node:"))
                && path.at(depth - 3).startsWith(QLatin1String("node:"))
                && path.at(depth - 2) == QLatin1String("prop:SubstFontsMS")) {
                // mid(5) drops the "node:" prefix.
                const QString locale = path.at(depth - 4).mid(5);
                const QString font = path.at(depth - 3).mid(5);
                const QString value = xml.readElementText().trimmed();
                path.removeLast(); // readElementText consumed the end element
                const QPair<QString, QString> entry(locale, font);
                // An entry with an empty value already gives no other name and is skipped. A pair
                // found in several files is kept once.
                if (!value.isEmpty() && !entries.contains(entry))
                    entries << entry;
            }
        }
    }
    return entries;
}

QByteArray ProfileTemplate::registryModifications(const QString& version,
                                                  const QList<QPair<QString, QString>>& fontSubstitutions)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
                     "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
                     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    // The version recorded as last run, together with the finished first-start wizard and FirstRun
    // false, is what marks the profile as already started. An empty version is written as an empty
    // value.
    xml += item("/org.openoffice.Setup/Product", "ooSetupLastVersion", version.toUtf8().constData());
    xml += item("/org.openoffice.Setup/Office", "FirstStartWizardCompleted", "true");
    xml += item("/org.openoffice.Office.Common/Misc", "FirstRun", "false");
    xml += item("/org.openoffice.Office.Common/Misc", "ShowTipOfTheDay", "false");
    xml += item("/org.openoffice.Office.Recovery/AutoSave", "Enabled", "false");
    xml += item("/org.openoffice.Office.Recovery/RecoveryInfo", "Enabled", "false");
    // The export to xlsx and xls writes a font under the name this table gives it
    // for Microsoft formats (Liberation Serif as Times New Roman); with none
    // given, the chosen name is stored.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z0-9 _.-]+$"));
    // Only names made of letters, digits, spaces, underscores, dots and hyphens are used, because
    // item puts its text into the XML unescaped and the names sit inside quoted brackets of the
    // path.
    for (const auto& [locale, font] : fontSubstitutions) {
        if (!plainName.match(locale).hasMatch() || !plainName.match(font).hasMatch())
            continue;
        // For example, locale en and font liberationserif give a path ending in
        // LocalizedFontSubstitutions['en']/org.openoffice.VCL:LFonts['liberationserif'].
        const QByteArray path = "/org.openoffice.VCL/FontSubstitutions/org.openoffice.VCL:LocalizedFontSubstitutions['"
            + locale.toUtf8() + "']/org.openoffice.VCL:LFonts['" + font.toUtf8() + "']";
        // An empty SubstFontsMS value clears the other name for that entry.
        xml += item(path.constData(), "SubstFontsMS", "");
    }
    xml += "</oor:items>\n";
    return xml;
}

namespace {

// Runs the office once on the new profile so that it writes what a first start
// writes (about 1 s of work that every instance would repeat otherwise). A
// failure here only costs speed.
void warm(const QString& program, const QString& profile, const QString& temporaryFolder)
{
    QProcess office;
    office.setProgram(program);
    office.setArguments(
        {QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--nologo"),
         QStringLiteral("--nodefault"), QStringLiteral("--terminate_after_init"),
         QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(profile).toString(QUrl::FullyEncoded)});
    office.setStandardOutputFile(QProcess::nullDevice());
    office.setStandardErrorFile(QProcess::nullDevice());
    // setsid makes the started process lead a session and process group of its own, so its pid is
    // the group id that kill(-group) uses below to reach every process it forked.
    office.setChildProcessModifier([] { ::setsid(); });
    // Its single-instance pipe goes where our instances' pipes go, not to /tmp.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // An empty temporaryFolder keeps the TMPDIR this process inherited.
    if (!temporaryFolder.isEmpty())
        environment.insert(QStringLiteral("TMPDIR"), temporaryFolder);
    try {
        // When no socket folder can be had, OSL_SOCKET_PATH stays unset and the warm-up still
        // runs.
        environment.insert(QStringLiteral("OSL_SOCKET_PATH"), PrivateFolders::socketFolder());
    } catch (const Failure&) {
    }
    office.setProcessEnvironment(environment);
    office.start();
    // If the program does not start within 5 s, the profile stays as seeded and ensure goes on
    // regardless.
    if (!office.waitForStarted(5000))
        return;
    const pid_t group = pid_t(office.processId());
    // The first start gets 30 s to finish. Past that, the whole group is killed and given 5 s to
    // be reaped.
    if (!office.waitForFinished(30000)) {
        ::kill(-group, SIGKILL);
        office.waitForFinished(5000);
        // Killed, it leaves its single-instance socket.
        const QString pipe = OfficePipes::singleInstancePipe(OfficePipes::profileUrl(profile));
        // The dead socket is removed from every path that socketPaths gives for the profile's
        // single-instance pipe.
        for (const QString& socket : OfficePipes::socketPaths(pipe, QString()))
            InstanceCleanup::removeDeadSocket(socket.toStdString(), 2000);
    }
    // Without this, the lock the office leaves in the profile would end up in the template.
    QFile::remove(profile + QStringLiteral("/user/.lock"));
}

} // namespace

QString ProfileTemplate::manifestName()
{
    return QStringLiteral("fontvane-template.list");
}

QString ProfileTemplate::missingFile(const QString& folder)
{
    // A template with no readable manifest reports the manifest itself as missing, which makes
    // ensure rebuild it.
    QFile manifest(folder + QLatin1Char('/') + manifestName());
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text))
        return manifestName();
    bool any = false;
    while (!manifest.atEnd()) {
        // chopped(1) drops the newline each line ends with; ensure always writes the manifest with
        // a final newline.
        const QString name = QString::fromUtf8(manifest.readLine()).chopped(1);
        if (name.isEmpty())
            continue;
        any = true;
        if (!QFileInfo::exists(folder + QLatin1Char('/') + name))
            return name;
    }
    // A manifest that lists no files also counts as missing, so an empty list never passes as a
    // whole template.
    return any ? QString() : manifestName();
}

QString ProfileTemplate::ensure(const QString& cacheFolder, const QString& program, const QString& temporaryFolder)
{
    // Resolving the program's canonical path follows symbolic links, so bootstraprc and versionrc
    // are read from the office's real program folder.
    const QString programFolder = QFileInfo(QFileInfo(program).canonicalFilePath()).path();
    const QString version = officeVersion(programFolder);
    QString build = readKey(programFolder + QStringLiteral("/versionrc"), QStringLiteral("buildid"));
    // Any character other than a letter, digit, dot, underscore or hyphen becomes '_', so the
    // build id can go into a folder name.
    build.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
    // The last part counts changes of our settings: a template of older ones is not used.
    const QString name
        = QStringLiteral("profile-%1-%2-s2").arg(version.isEmpty() ? QStringLiteral("unknown") : version, build);
    // For example, version 7.4 and build abc give profile-7.4-abc-s2 in cacheFolder; with no
    // version the name is profile-unknown-abc-s2.
    const QString folder = cacheFolder + QLatin1Char('/') + name;
    // A template a start left half built (it crashed or was killed) records that
    // start's process: it goes once that process is gone.
    PrivateFolders::removeLeftBehind(cacheFolder, QStringLiteral("profile-*.new-*"));
    const bool exists = QFileInfo::exists(folder);
    const QString missing = exists ? missingFile(folder) : QString();
    if (exists && missing.isEmpty()) {
        try {
            PrivateFolders::make(folder); // one made before templates were private
        } catch (const Failure&) {
            // Inside our private cache it is out of others' reach anyway.
        }
        return folder;
    }
    if (exists)
        std::fprintf(stderr, "fontvane: the profile template %s is damaged (%s is missing); rebuilding it.\n",
                     qPrintable(folder), qPrintable(missing));

    // Build it beside and rename, so that a concurrent start never sees half a
    // template.
    const QString scratch
        = folder + QStringLiteral(".new-") + QString::number(QRandomGenerator::system()->generate64(), 16);
    // mkdir fails if the scratch name already exists. The owner record written right after lets
    // removeLeftBehind at a later start delete a scratch folder this process leaves behind, since
    // the random hex suffix after .new- fits its pattern.
    if (::mkdir(scratch.toLocal8Bit().constData(), 0700) != 0 || !PrivateFolders::writeOwner(scratch)
        || !QDir().mkpath(scratch + QStringLiteral("/user"))) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        QDir(scratch).removeRecursively();
        throw Failure(QStringLiteral("Could not prepare the spreadsheet application: the folder %1 could "
                                     "not be created: %2.")
                          .arg(scratch, why));
    }
    QFile file(scratch + QStringLiteral("/user/registrymodifications.xcu"));
    // The substitutions are read from the installed office's registry files each time a template
    // is built.
    if (!file.open(QIODevice::WriteOnly)
        || file.write(registryModifications(version, microsoftSubstitutions(programFolder))) < 0) {
        QDir(scratch).removeRecursively();
        throw Failure(QStringLiteral("Could not prepare the spreadsheet application: %1 could not be "
                                     "written.")
                          .arg(file.fileName()));
    }
    file.close();
    // warm runs before the manifest is taken, so the manifest lists the files the office writes as
    // well as the settings file.
    warm(program, scratch, temporaryFolder);

    // The list of what the template holds tells a damaged one at the next start.
    QStringList files;
    QDirIterator it(scratch, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The lock and the owner record are left out because both are removed before the template
        // is used, and missingFile would then report them as missing.
        if (it.fileName() != QLatin1String(".lock") && it.fileName() != PrivateFolders::ownerFileName())
            files << QDir(scratch).relativeFilePath(path);
    }
    // Sorted relative paths, one per line with a final newline, for example
    // user/registrymodifications.xcu.
    files.sort();
    QFile manifest(scratch + QLatin1Char('/') + manifestName());
    if (!manifest.open(QIODevice::WriteOnly | QIODevice::Text)
        || manifest.write((files.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8()) < 0) {
        QDir(scratch).removeRecursively();
        throw Failure(QStringLiteral("Could not prepare the spreadsheet application: %1 could not be "
                                     "written.")
                          .arg(manifest.fileName()));
    }
    manifest.close();
    // The owner record is removed only once the template is complete, so a crash before this point
    // leaves a folder that removeLeftBehind deletes later.
    QFile::remove(scratch + QLatin1Char('/') + PrivateFolders::ownerFileName());

    if (exists) {
        // The damaged one goes aside first; an instance copying it right now fails on its own.
        const QString old
            = folder + QStringLiteral(".old-") + QString::number(QRandomGenerator::system()->generate64(), 16);
        if (QDir().rename(folder, old))
            QDir(old).removeRecursively();
    }
    if (!QDir().rename(scratch, folder))
        QDir(scratch).removeRecursively(); // another process made it first
    // The check runs on whatever folder is now in place, which may be the one another process
    // built.
    const QString stillMissing = missingFile(folder);
    if (!stillMissing.isEmpty())
        throw Failure(QStringLiteral("Could not prepare the spreadsheet application: the profile "
                                     "template %1 is incomplete (%2 is missing).")
                          .arg(folder, stillMissing));
    return folder;
}

void ProfileTemplate::copy(const QString& templateFolder, const QString& target)
{
    const QDir source(templateFolder);
    QDirIterator it(templateFolder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A lock file is skipped at any depth, but the manifest only at the template's top level.
        if (it.fileName() == QLatin1String(".lock") || source.relativeFilePath(path) == manifestName())
            continue;
        const QString destination = target + QLatin1Char('/') + source.relativeFilePath(path);
        // Folders are created as their files arrive, so folders holding no files are not copied.
        QDir().mkpath(QFileInfo(destination).path());
        // QFile::copy does not overwrite, so the copy fails on any file that already exists in
        // target.
        if (!QFile::copy(path, destination))
            throw Failure(QStringLiteral("Could not prepare the spreadsheet application: %1 could not be "
                                         "copied to %2.")
                              .arg(path, destination));
    }
}

} // namespace engine::calc
