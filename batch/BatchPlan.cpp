/*
 * Turns BatchOptions into the list of files to change, each with its output and backup paths, or
 * into one error that leaves the list empty. make walks each folder argument with collect, sorted
 * and filtered by pattern, helper files and backups, and takes each FILE argument as given. It
 * then merges candidates that are the same file by device and inode. Last it checks that no two
 * files write one place, that no output lands on an input, and that the report path collides with
 * nothing. One Identities object serves all these steps, so each folder's real path is resolved
 * once, and warnings pile up without stopping the plan.
 */
#include "batch/BatchPlan.h"

#include "base/Failure.h"
#include "base/FileName.h"
#include "base/Wildcard.h"
#include "batch/FileFormat.h"
#include "engine/FontSource.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Never workbooks of the user's: the office's lock files, the owner files of
// other programs ("~$Book1.xlsx") and our own unfinished outputs.
bool isHelperFile(const QByteArray& name)
{
    // "~" covers the "~$Book1.xlsx" owner files, ".fontvane-" our unfinished outputs, and
    // ".~lock.NAME#" the office's lock files.
    return name.startsWith('~') || name.startsWith(".fontvane-") || (name.startsWith(".~lock.") && name.endsWith('#'));
}

QByteArray cleaned(const QByteArray& path)
{
    // cleanPath works on QString, so the bytes go through FileName to text and back.
    return FileName::toBytes(QDir::cleanPath(FileName::fromBytes(path)));
}

QByteArray absolute(const QByteArray& path)
{
    // An absolute path is only cleaned; "a/../b" from the folder /work becomes "/work/b".
    if (path.startsWith('/'))
        return cleaned(path);
    char buffer[4096];
    // If getcwd fails, for instance on a path longer than the buffer, "." is used and the result
    // stays relative: "./x" is cleaned to "x".
    const QByteArray here = ::getcwd(buffer, sizeof buffer) ? QByteArray(buffer) : QByteArray(".");
    return cleaned(here + '/' + path);
}

QByteArray identityOf(const struct stat& info)
{
    // The leading '#' keeps these keys apart from the path keys that Identities::of returns, which
    // start with '/'; a file gives keys like "#12:345".
    return "#" + QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
}

// The key that names a file however it is reached: its device and inode when
// it exists, else where it would be (its folder's real path and its name).
// The outputs of a run share a few folders: each one's real path is asked once.
class Identities
{
public:
    // An existing file gets its device and inode, so its hard links, symbolic links and real name
    // all share one key. For a file that does not exist, the folder is resolved instead:
    // "/link/out.xlsx" and "/real/out.xlsx" agree when /link leads to /real.
    QByteArray of(const QByteArray& path)
    {
        struct stat info;
        if (::stat(path.constData(), &info) == 0)
            return identityOf(info);
        const QByteArray full = absolute(path);
        const qsizetype slash = full.lastIndexOf('/');
        // A name directly below "/" (slash at 0), or a path with no slash, is returned unresolved.
        if (slash <= 0)
            return full;
        const QByteArray folder = full.left(slash);
        auto known = m_realFolders.find(folder);
        if (known == m_realFolders.end()) {
            char real[PATH_MAX];
            // A folder realpath cannot resolve, such as a missing one, is stored as empty, so it
            // is not asked again and its path is used unresolved.
            const QByteArray resolved = ::realpath(folder.constData(), real) ? QByteArray(real) : QByteArray();
            known = m_realFolders.emplace(folder, resolved).first;
        }
        return known->second.isEmpty() ? full : known->second + full.mid(slash);
    }

private:
    std::map<QByteArray, QByteArray> m_realFolders; // empty: none
};

QString shown(const QByteArray& path)
{
    return FileName::shown(path);
}

QString systemError(int error)
{
    // strerror's text is in the local encoding.
    return QString::fromLocal8Bit(std::strerror(error));
}

// A file found or given, before links and namesakes are sorted out.
struct Candidate
{
    // input is the path as found or given; output stays empty for in-place runs until make fills
    // it.
    BatchFile file;
    // Filled at once only for a FILE argument that exists; the others get Identities::of during
    // the merge.
    QByteArray id;
    bool fromFolder = false;
    bool isLink = false; // found in a folder as a symbolic link
};

struct Walk
{
    // All members refer to make's locals; a Walk lives only for one argument's call to collect.
    const BatchOptions& options;
    QByteArray outputDir;
    QByteArray outputRootId; // never walked into
    std::vector<Candidate>& found;
    QStringList& warnings;
    Identities& identities;
    // Set only for entries of the top folder, for the "-r" hint in make's warning.
    bool hasSubfolders = false;
};

// Names by letters regardless of case, as a file manager lists them.
void sortNames(std::vector<QByteArray>& names)
{
    // Keyed by text so the comparison can ignore case. Names equal apart from case are ordered by
    // their bytes, so the order is total and the same on every run: "B.xlsx" (0x42) comes before
    // "b.xlsx".
    std::vector<std::pair<QString, QByteArray>> keyed;
    keyed.reserve(names.size());
    for (const QByteArray& name : names)
        keyed.emplace_back(FileName::fromBytes(name), name);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        const int folded = a.first.compare(b.first, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a.second < b.second;
    });
    for (size_t i = 0; i < names.size(); ++i)
        names[i] = keyed[i].second;
}

// Files of folder (relative to the argument: relative) that the run takes,
// sorted; with -r also those below, never following links to folders nor
// entering hidden folders or the output folder.
void collect(Walk& walk, const QByteArray& folder, const QByteArray& relative, bool top)
{
    // An unreadable folder is warned about and skipped; the rest of the run goes on.
    DIR* dir = ::opendir(folder.constData());
    if (!dir) {
        walk.warnings << QStringLiteral("the folder %1 could not be read: %2").arg(shown(folder), systemError(errno));
        return;
    }
    std::vector<QByteArray> names;
    // The names are read in full and the folder is closed before anything is entered, so only one
    // directory handle is open at any time, however deep the tree.
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    sortNames(names);

    std::vector<QByteArray> folders;
    for (const QByteArray& name : names) {
        const QByteArray path = folder + '/' + name;
        struct stat link;
        // lstat tells whether the entry is a link; stat then tells what it leads to.
        if (::lstat(path.constData(), &link) != 0)
            continue; // gone meanwhile
        struct stat target = link;
        const bool isLink = S_ISLNK(link.st_mode);
        if (isLink && ::stat(path.constData(), &target) != 0)
            target = link; // a dangling link fails in its turn
        // A link to a folder counts for hasSubfolders but is never entered, and neither is a
        // hidden folder.
        if (S_ISDIR(target.st_mode)) {
            if (top)
                walk.hasSubfolders = true;
            if (!isLink && !name.startsWith('.'))
                folders.push_back(name);
            continue;
        }
        const QString text = FileName::fromBytes(name);
        // The pattern is matched against the bare name, not the path below the argument.
        if (isHelperFile(name) || !BatchPlan::taken(text, walk.options))
            continue;
        // The run's own backups are never taken again.
        if (!walk.options.backupSuffix.isEmpty() && text.endsWith(walk.options.backupSuffix))
            continue;
        Candidate candidate;
        candidate.file.input = path;
        // The path below the argument is repeated below the output folder: for the argument "in",
        // the file "in/a/b.xlsx" goes to "OUT/a/b.xlsx".
        const QByteArray below = relative.isEmpty() ? name : relative + '/' + name;
        if (!walk.options.inPlace)
            candidate.file.output = walk.outputDir + '/' + below;
        candidate.fromFolder = true;
        candidate.isLink = isLink;
        walk.found.push_back(candidate);
    }
    // Subfolders come after all files of this folder, so in the plan a folder's files precede
    // those of its subfolders.
    if (!walk.options.recursive)
        return;
    for (const QByteArray& name : folders) {
        const QByteArray path = folder + '/' + name;
        // Skips the output folder when it lies inside an input folder. This works only if it
        // existed when make began; otherwise outputRootId is empty and nothing is skipped.
        if (!walk.outputRootId.isEmpty() && walk.identities.of(path) == walk.outputRootId)
            continue;
        collect(walk, path, relative.isEmpty() ? name : relative + '/' + name, false);
    }
}

// Does a file that exists there look like a workbook (its name or its first bytes)?
bool isWorkbookFile(const QByteArray& path)
{
    struct stat info;
    // A path that is missing or not a regular file is no workbook, so the report may be created
    // there.
    if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // First by name against the default patterns, then by the file's first bytes, which catches a
    // workbook under any name.
    const QString name = FileName::fromBytes(path.mid(path.lastIndexOf('/') + 1));
    const QStringList patterns = BatchOptions::workbookPatterns();
    return std::any_of(patterns.cbegin(), patterns.cend(),
                       [&](const QString& pattern) { return BatchPlan::matches(name, pattern); })
        || FileFormat::of(path) == FileFormat::Kind::Container;
}

} // namespace

bool BatchPlan::matches(const QString& name, const QString& pattern)
{
    // Sets are on, so "[ab]*.xlsx" is a set; ".*" gets no special rule, so "Book.*" does not match
    // "Book".
    return Wildcard::matches(name, pattern, {/*sets*/ true, /*dotStarMatchesNoExtension*/ false});
}

bool BatchPlan::taken(const QString& name, const BatchOptions& options)
{
    // A given pattern replaces the default list rather than adding to it.
    if (!options.pattern.isEmpty())
        return matches(name, options.pattern);
    const QStringList patterns = BatchOptions::workbookPatterns();
    return std::any_of(patterns.cbegin(), patterns.cend(),
                       [&](const QString& pattern) { return matches(name, pattern); });
}

QString BatchPlan::fontToCheck(const BatchOptions& options)
{
    QString name;
    // The last change that sets a name wins; with only SizeOnly and ColorOnly changes the result
    // is empty.
    for (const FontChange& change : options.changes) {
        if (change.mode == ChangeMode::NameOnly || change.mode == ChangeMode::All)
            name = change.fontName;
    }
    return name;
}

QString BatchPlan::fontWarning(const BatchOptions& options, FontSource& fonts)
{
    const QString name = fontToCheck(options);
    // Nothing to check when no change sets a name.
    if (name.isEmpty())
        return QString();
    // As fontconfig matches family names: case and blanks aside.
    const auto key = [](QString text) { return text.remove(QLatin1Char(' ')).toCaseFolded(); };
    QStringList known;
    // A listing that fails gives a warning text, not an error; the run goes on.
    try {
        known = fonts.fontNames();
    } catch (const std::exception& e) {
        return QStringLiteral("the installed fonts could not be listed, so the font \"%1\" could not be checked: %2")
            .arg(name, describeFailure(e));
    }
    const QString wanted = key(name);
    for (const QString& family : std::as_const(known)) {
        if (key(family) == wanted)
            return QString();
    }
    return QStringLiteral("the font \"%1\" is not installed on this system; it is written into the workbooks as "
                          "given, and shown with another font wherever it is missing")
        .arg(name);
}

BatchPlan BatchPlan::make(const BatchOptions& options)
{
    BatchPlan plan;
    Identities identities;
    // An in-place run has no output folder.
    const QByteArray outputDir = options.inPlace ? QByteArray() : cleaned(FileName::toBytes(options.outputDir));
    QByteArray outputRootId;
    if (!options.inPlace) {
        struct stat info;
        // A missing output folder is no error here; outputRootId stays empty, so no folder is
        // skipped while walking.
        if (::stat(outputDir.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) {
                plan.error = QStringLiteral("the output folder %1 is a file").arg(shown(outputDir));
                return plan;
            }
            outputRootId = identityOf(info);
        }
    }

    std::vector<Candidate> candidates;
    for (const QString& argumentText : options.inputs) {
        const QByteArray argument = FileName::toBytes(argumentText);
        struct stat info;
        const bool exists = ::stat(argument.constData(), &info) == 0;
        if (exists && S_ISDIR(info.st_mode)) {
            // before makes it possible to warn about each folder argument that gave no files.
            const size_t before = candidates.size();
            Walk walk{options, outputDir, outputRootId, candidates, plan.warnings, identities};
            // cleaned, so "in/" and "in" give the same paths.
            collect(walk, cleaned(argument), QByteArray(), true);
            if (candidates.size() == before) {
                const QString which = options.pattern.isEmpty()
                    ? QStringLiteral("workbook (%1)").arg(BatchOptions::workbookPatterns().join(QLatin1Char(' ')))
                    : QStringLiteral("file matching %1").arg(options.pattern);
                QString warning = QStringLiteral("the folder %1 holds no %2").arg(shown(argument), which);
                // The hint fits only a run without -r whose top folder has subfolders.
                if (!options.recursive && walk.hasSubfolders)
                    warning += QStringLiteral("; the files in its subfolders are taken with -r");
                plan.warnings << warning;
            }
            continue;
        }
        // Taken as given; a file that cannot be read fails when its turn comes.
        Candidate candidate;
        candidate.file.input = argument;
        // A FILE that does not exist is still planned; it gets a path key during the merge and
        // fails in its turn.
        if (exists)
            candidate.id = identityOf(info);
        if (!options.inPlace) {
            // Without --parents only the bare name: "data/q1/a.xlsx" goes to "OUT/a.xlsx".
            QByteArray below = argument.mid(argument.lastIndexOf('/') + 1);
            if (options.parents) {
                QByteArray path = argument;
                // Leading slashes are dropped, so an absolute FILE goes below the output folder:
                // "/srv/a.xlsx" goes to "OUT/srv/a.xlsx".
                while (path.startsWith('/'))
                    path.remove(0, 1);
                below = cleaned(path);
                // A path that cleans to one starting with "..", such as "x/../../a.xlsx" (which
                // becomes "../a.xlsx"), would leave the output folder.
                if (below == ".." || below.startsWith("../")) {
                    plan.error = QStringLiteral("with --parents, %1 would go outside the output folder; give it "
                                                "from a folder above it")
                                     .arg(shown(argument));
                    return plan;
                }
            }
            candidate.file.output = outputDir + '/' + below;
        }
        candidates.push_back(candidate);
    }

    // Each file once, whatever links lead to it; two FILE arguments naming
    // one file are a mistake of the user's.
    std::map<QByteArray, size_t> byId;
    std::vector<Candidate> kept;
    for (Candidate& candidate : candidates) {
        // The key is taken here, once per candidate, from the same Identities as the later checks.
        if (candidate.id.isEmpty())
            candidate.id = identities.of(candidate.file.input);
        const auto seen = byId.find(candidate.id);
        if (seen == byId.end()) {
            byId.emplace(candidate.id, kept.size());
            kept.push_back(candidate);
            continue;
        }
        // The entry seen first keeps its place in the order. A FILE argument that is also found in
        // a folder is kept once, without an error, and a link found in a folder gives way to the
        // same file under its own name.
        Candidate& first = kept[seen->second];
        if (!candidate.fromFolder && !first.fromFolder) {
            plan.error = QStringLiteral("%1 is given twice (also as %2)")
                             .arg(shown(candidate.file.input), shown(first.file.input));
            return plan;
        }
        // Found in folders both: the file under its own name rather than a link's.
        if (candidate.fromFolder && first.fromFolder && first.isLink && !candidate.isLink)
            first = candidate;
    }
    for (const Candidate& candidate : kept)
        plan.files.push_back(candidate.file);

    // In-place outputs and backups are set only after the merge, so each file gets them once.
    for (BatchFile& file : plan.files) {
        if (options.inPlace) {
            file.output = file.input;
            if (!options.backupSuffix.isEmpty())
                file.backup = file.input + FileName::toBytes(options.backupSuffix);
        } else {
            file.outputRoot = outputDir;
        }
    }

    // Every file written must be written once, and never be another input
    // (or, with --output-dir, the original itself).
    std::map<QByteArray, QByteArray> written; // identity -> the input that writes it
    for (const BatchFile& file : plan.files) {
        for (const QByteArray& target : {file.output, file.backup}) {
            // In place the output is the input itself, so only the backup is checked.
            if (target.isEmpty() || (options.inPlace && target == file.input))
                continue;
            // The same key as for inputs, so two outputs reached through different links to one
            // folder collide, and an output that is an existing input is found in byId.
            const QByteArray id = identities.of(target);
            const auto other = written.find(id);
            if (other != written.end()) {
                plan.error = QStringLiteral("%1 and %2 would both be written to %3")
                                 .arg(shown(other->second), shown(file.input), shown(target));
                // Leaves the inner loop; the test after it leaves the outer one.
                break;
            }
            written.emplace(id, file.input);
            // The target is one of the inputs, for instance when the output folder is the input
            // folder itself.
            if (byId.count(id) != 0) {
                plan.error = options.inPlace
                    ? QStringLiteral("the backup %1 of %2 would overwrite another input")
                          .arg(shown(target), shown(file.input))
                    : QStringLiteral("the output %1 of %2 would overwrite an original; use --in-place to "
                                     "change files where they are")
                          .arg(shown(target), shown(file.input));
                break;
            }
        }
        if (!plan.error.isEmpty())
            break;
    }

    // The report is never written over a file of the run or a workbook.
    if (plan.error.isEmpty() && !options.reportPath.isEmpty()) {
        const QByteArray report = FileName::toBytes(options.reportPath);
        const QByteArray id = identities.of(report);
        const auto input = byId.find(id);
        const auto output = written.find(id);
        // Checked in this order: an input, a target of the run, then any existing workbook found
        // by name or by content.
        if (input != byId.end())
            plan.error = QStringLiteral("the report %1 is the workbook %2; name another file for it")
                             .arg(shown(report), shown(plan.files[input->second].input));
        else if (output != written.end())
            plan.error = QStringLiteral("the report %1 would be written where the run writes %2; name another file "
                                        "for it")
                             .arg(shown(report), shown(output->second));
        else if (isWorkbookFile(report))
            plan.error = QStringLiteral("the report %1 would replace an existing workbook; name another file for it")
                             .arg(shown(report));
    }
    // A plan with an error never holds files, so callers cannot take a partial list; the warnings
    // are kept.
    if (!plan.error.isEmpty())
        plan.files.clear();
    return plan;
}
