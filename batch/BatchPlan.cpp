#include "batch/BatchPlan.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

namespace {

// Never workbooks of the user's: the office's lock files, the owner files of
// other programs ("~$Book1.xlsx") and our own unfinished outputs.
bool isHelperFile(const QString& name)
{
    return name.startsWith(QLatin1Char('~')) || name.startsWith(QLatin1String(".fontvane-"))
        || (name.startsWith(QLatin1String(".~lock.")) && name.endsWith(QLatin1Char('#')));
}

// The path that identifies a file however it was written.
QString identity(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

QRegularExpression wildcard(const QString& pattern)
{
    return QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                              QRegularExpression::CaseInsensitiveOption);
}

// Files of folder (relative to base) matching the pattern, sorted; with
// recurse also those below, never following links to folders nor entering
// hidden folders or the folder skip.
void collect(const QDir& base, const QString& folder, const QRegularExpression& pattern, bool recurse,
             const QString& skip, QStringList& found)
{
    const QDir dir(folder);
    const QFileInfoList files
        = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& file : files) {
        if (!isHelperFile(file.fileName()) && pattern.match(file.fileName()).hasMatch())
            found.append(base.relativeFilePath(file.absoluteFilePath()));
    }
    if (!recurse)
        return;
    const QFileInfoList folders
        = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& sub : folders) {
        if (identity(sub.absoluteFilePath()) == skip)
            continue;
        collect(base, sub.absoluteFilePath(), pattern, recurse, skip, found);
    }
}

QString joined(const QString& folder, const QString& relative)
{
    return QDir::cleanPath(folder + QLatin1Char('/') + relative);
}

} // namespace

bool BatchPlan::matches(const QString& name, const QString& pattern)
{
    return wildcard(pattern).match(name).hasMatch();
}

BatchPlan BatchPlan::make(const BatchOptions& options)
{
    BatchPlan plan;
    const QString outputRoot = options.inPlace ? QString() : identity(options.outputDir);
    if (!options.inPlace && QFileInfo::exists(options.outputDir) && !QFileInfo(options.outputDir).isDir()) {
        plan.error = QStringLiteral("the output folder %1 is a file").arg(options.outputDir);
        return plan;
    }

    const QRegularExpression pattern = wildcard(options.pattern);
    for (const QString& argument : options.inputs) {
        const QFileInfo info(argument);
        if (info.isDir()) {
            QStringList found;
            collect(QDir(argument), argument, pattern, options.recursive, outputRoot, found);
            for (const QString& relative : std::as_const(found)) {
                BatchFile file;
                file.input = joined(argument, relative);
                file.output = options.inPlace ? file.input : joined(options.outputDir, relative);
                plan.files.push_back(file);
            }
        } else {
            // Taken as given; a file that cannot be read fails when its turn comes.
            BatchFile file;
            file.input = argument;
            file.output = options.inPlace ? argument : joined(options.outputDir, info.fileName());
            plan.files.push_back(file);
        }
    }
    if (!options.backupSuffix.isEmpty()) {
        for (BatchFile& file : plan.files)
            file.backup = file.input + options.backupSuffix;
    }

    // Every file written must be written once, and never be another input
    // (or, with --output-dir, the original itself).
    QHash<QString, QString> inputs; // identity -> as given
    for (const BatchFile& file : plan.files) {
        const QString id = identity(file.input);
        const auto seen = inputs.constFind(id);
        if (seen != inputs.constEnd()) {
            plan.error = QStringLiteral("%1 is given twice (also as %2)").arg(file.input, *seen);
            break;
        }
        inputs.insert(id, file.input);
    }
    QHash<QString, QString> written; // identity -> the input that writes it
    for (const BatchFile& file : plan.files) {
        if (!plan.error.isEmpty())
            break;
        for (const QString& target : {file.output, file.backup}) {
            if (target.isEmpty())
                continue;
            const QString id = identity(target);
            const auto other = written.constFind(id);
            if (other != written.constEnd()) {
                plan.error = QStringLiteral("%1 and %2 would both be written to %3").arg(*other, file.input, target);
                break;
            }
            written.insert(id, file.input);
            if (!options.inPlace && inputs.contains(id)) {
                plan.error = QStringLiteral("the output %1 of %2 would overwrite an original; use --in-place to "
                                            "change files where they are")
                                 .arg(target, file.input);
                break;
            }
            if (options.inPlace && target == file.backup && inputs.contains(id)) {
                plan.error
                    = QStringLiteral("the backup %1 of %2 would overwrite another input").arg(target, file.input);
                break;
            }
        }
    }
    if (!plan.error.isEmpty())
        plan.files.clear();
    return plan;
}
