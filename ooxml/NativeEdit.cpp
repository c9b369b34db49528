#include "ooxml/NativeEdit.h"

#include "ooxml/NewStylesPart.h"
#include "ooxml/Package.h"
#include "ooxml/PackageError.h"
#include "ooxml/PartBuffer.h"
#include "ooxml/SharedStrings.h"
#include "ooxml/StyleSheet.h"
#include "ooxml/ThreadBudget.h"
#include "ooxml/Worksheet.h"
#include "ooxml/XlsbEdit.h"
#include "ooxml/ZipPackage.h"

#include "base/Failure.h"
#include "base/FontLimits.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ooxml {

namespace {

constexpr int mostFontNameLength = 31;

struct Interrupted
{
};

// The first attribute the edit sets, as the window's run names it.
QString firstAttribute(const FontEdit& edit)
{
    if (edit.name)
        return QStringLiteral("name");
    if (edit.size)
        return QStringLiteral("size");
    return QStringLiteral("colour");
}

// The values a spreadsheet takes, refused with the window's descriptions.
void checkValues(const FontEdit& edit)
{
    if (edit.name) {
        FontLimits::checkName(*edit.name);
        if (edit.name->size() > mostFontNameLength)
            throw Failure(QStringLiteral("The font name \"%1\" is longer than the %2 characters a workbook's font "
                                         "name can have.")
                              .arg(*edit.name)
                              .arg(mostFontNameLength));
        for (QChar c : *edit.name) {
            if (c.unicode() < 0x20 || c.isSurrogate() || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
                throw Failure(
                    QStringLiteral("The font name \"%1\" holds a character a workbook cannot store.").arg(*edit.name));
        }
    }
    if (edit.size)
        FontLimits::checkSize(*edit.size, QString::number(*edit.size));
    if (edit.color)
        FontLimits::checkColor(*edit.color);
}

class Editor
{
public:
    // inputFile: what input is, asked once.
    Editor(int input, const struct stat& inputFile, const OutputFile& output, const FontEdit& edit, EditScope scope,
           const std::atomic<bool>* stop, QString fileName, const QByteArray& inputPath, CellTextAsker* asker)
        : m_input(input)
        , m_inputFile(inputFile)
        , m_output(output)
        , m_edit(edit)
        , m_scope(scope)
        , m_fileName(std::move(fileName))
        , m_inputPath(inputPath)
        , m_asker(asker)
        , m_check([stop] {
            if (stop && stop->load())
                throw Interrupted{};
        })
    {
    }

    // A workbook with cells the file does not decide is read again, with an
    // asker: a reading collects those cells, the asker tells what they show,
    // and a last reading edits.
    EditOutcome run()
    {
        EditOutcome outcome = runOnce(nullptr);
        if (!m_asker || outcome.status != EditOutcome::Status::Undecidable)
            return outcome;
        UndecidedCells undecided;
        m_check();
        outcome = runOnce(&undecided);
        if (undecided.empty() || outcome.status == EditOutcome::Status::Undecidable
            || outcome.status == EditOutcome::Status::NotNative)
            return outcome;
        m_check();
        try {
            undecided.answer(m_asker->showText(m_input, m_inputPath, undecided.cells()));
        } catch (const Undecided& wrong) {
            return EditOutcome{EditOutcome::Status::Undecidable, 0, wrong.reason};
        }
        m_check();
        try {
            outcome = runOnce(&undecided);
        } catch (const Undecided& unasked) {
            // A cell the collecting reading did not meet: the file is not as it was read.
            return EditOutcome{EditOutcome::Status::Undecidable, 0, unasked.reason};
        }
        if (outcome.status == EditOutcome::Status::Changed || outcome.status == EditOutcome::Status::Unchanged) {
            outcome.askedCells = undecided.count();
            outcome.reason = undecided.summary();
        }
        return outcome;
    }

    // Whether the output was asked for: a package error after that is one of
    // writing it.
    bool writing() const { return m_writing; }

private:
    // Collecting undecided cells, reads every sheet in scope and writes nothing.
    EditOutcome runOnce(UndecidedCells* undecided)
    {
        const bool collecting = undecided && undecided->collecting();
        const ZipPackage package(m_input);
        const WorkbookPackage workbook = WorkbookPackage::read(package);
        m_check();
        std::vector<size_t> inScope;
        if (m_scope == EditScope::Workbook) {
            for (size_t i = 0; i < workbook.sheets.size(); ++i)
                inScope.push_back(i);
        } else if (!workbook.sheets.empty()) {
            const int tab = workbook.activeTab;
            inScope.push_back(tab >= 0 && size_t(tab) < workbook.sheets.size() ? size_t(tab) : 0);
        }

        // The new parts, in memory unless large.
        std::vector<std::unique_ptr<PartBuffer>> buffers;
        std::vector<NewMember> newMembers;
        // Writes a new part; fill says whether to keep it.
        auto newPart = [&](qint64 member, const std::function<bool(QIODevice&)>& fill, const QString& name = {}) {
            // Deflated as it is written, unless its original is stored as it is.
            auto buffer = std::make_unique<PartBuffer>(member < 0 || !package.isStored(member));
            buffer->open(QIODevice::WriteOnly | QIODevice::Unbuffered);
            // A changed part is about as large as its original: a few attributes more.
            if (member >= 0)
                buffer->expect(package.size(member) + package.size(member) / 16);
            if (!fill(*buffer))
                return;
            buffer->finish();
            newMembers.push_back({member, name, buffer.get()});
            buffers.push_back(std::move(buffer));
        };

        if (workbook.binary) {
            const EditOutcome outcome
                = XlsbEdit(package, workbook, m_edit, m_check, undecided)
                      .run(
                          inScope,
                          [&](const WorkbookPackage::Sheet& sheet, const SheetScan& scan) {
                if (!collecting)
                    checkSheet(sheet, scan, scan.differingCells > 0);
                          },
                          [&](qint64 member, const std::function<bool(QIODevice&)>& fill) { newPart(member, fill); });
            if (collecting)
                return outcome.status == EditOutcome::Status::Undecidable ? outcome : EditOutcome();
            if (outcome.status == EditOutcome::Status::Changed)
                write(package, newMembers);
            return outcome;
        }

        // A package without a styles part gets one, made before any sheet is
        // read, so that the cells are decided and edited on its formats.
        std::optional<NewStylesPart> newStyles;
        if (workbook.styles < 0)
            newStyles = NewStylesPart::make(package, workbook.workbookPart);
        const StyleSheet styles = newStyles ? StyleSheet(newStyles->text, newStyles->name)
                                            : StyleSheet(package.read(workbook.styles), package.name(workbook.styles));
        SharedStrings strings;
        if (workbook.sharedStrings >= 0)
            strings = SharedStrings(package, workbook.sharedStrings, m_edit, m_check);
        auto writeAll = [](QIODevice& out, const QByteArray& text) {
            if (out.write(text) != text.size())
                throw PackageError(QStringLiteral("a new part cannot be held (%1)").arg(out.errorString()));
            return true;
        };

        // Without strings that may need copies, one pass over each sheet both
        // decides and writes; otherwise every sheet is decided first.
        const bool onePass = !strings.anyRich() && styles.hasPart() && !collecting;
        StyleSheet::Edit styleEdit(styles, m_edit);
        EditOutcome outcome;
        qint64 differingCells = 0;
        std::vector<size_t> changedSheets;
        // Sheets to write in a pass of their own, with their conditional formats.
        std::map<size_t, std::shared_ptr<const SheetConditions>> writeLater;
        for (size_t i : inScope) {
            const WorkbookPackage::Sheet& sheet = workbook.sheets[i];
            if (sheet.kind != WorkbookPackage::SheetKind::Worksheet)
                continue;
            m_check();
            Worksheet part(package, sheet.member, sheet.name, styles, strings, m_check, undecided);
            SheetScan scan;
            try {
                if (onePass) {
                    newPart(sheet.member, [&](QIODevice& file) {
                        scan = part.scan(&file, &styleEdit, &m_edit);
                        return !scan.rescan && scan.differingCells > 0;
                    });
                    if (scan.rescan)
                        scan = part.scan(nullptr, &styleEdit, &m_edit);
                    if (scan.conditions)
                        writeLater[i] = scan.conditions;
                } else {
                    scan = part.scan(nullptr, &styleEdit, &m_edit);
                    writeLater[i] = scan.conditions;
                }
            } catch (const Undecided& undecided) {
                outcome.status = EditOutcome::Status::Undecidable;
                outcome.reason = undecided.reason;
                return outcome;
            }
            if (scan.changedCells == 0 || collecting)
                continue;
            // Cells that have the font already need no change, even on a protected sheet.
            checkSheet(sheet, scan, scan.differingCells > 0);
            outcome.cells += scan.changedCells;
            differingCells += scan.differingCells;
            if (scan.differingCells > 0)
                changedSheets.push_back(i);
        }
        // Where every cell has the font already, the file stays as it is.
        if (differingCells == 0 || collecting)
            return EditOutcome();

        bool stringsChange = false;
        if (!onePass) {
            // Strings with runs used by changed cells: whether other cells use
            // them decides between editing them and editing a copy.
            if (strings.anyRich()) {
                for (const size_t i : workbook.cellSheetsBesides(inScope)) {
                    const WorkbookPackage::Sheet& sheet = workbook.sheets[i];
                    m_check();
                    Worksheet(package, sheet.member, sheet.name, styles, strings, m_check).markUnchangedReferences();
                }
                stringsChange = strings.plan();
            }
        }
        for (size_t i : changedSheets) {
            const auto later = writeLater.find(i);
            if (later == writeLater.end())
                continue;
            m_check();
            const WorkbookPackage::Sheet& sheet = workbook.sheets[i];
            newPart(sheet.member, [&](QIODevice& file) {
                Worksheet(package, sheet.member, sheet.name, styles, strings, m_check, undecided)
                    .write(file, styleEdit, m_edit, later->second);
                return true;
            });
        }
        if (styleEdit.adds() || newStyles) {
            const QByteArray stylesText = styleEdit.text();
            newPart(
                workbook.styles, [&](QIODevice& out) { return writeAll(out, stylesText); },
                newStyles ? newStyles->name : QString());
        }
        if (newStyles) {
            newPart(newStyles->relationshipsMember,
                    [&](QIODevice& out) { return writeAll(out, newStyles->relationships); });
            newPart(newStyles->contentTypesMember,
                    [&](QIODevice& out) { return writeAll(out, newStyles->contentTypes); });
        }
        if (stringsChange) {
            m_check();
            newPart(strings.member(), [&](QIODevice& file) {
                strings.write(package, file, m_edit, m_check);
                return true;
            });
        }
        write(package, newMembers);
        outcome.status = EditOutcome::Status::Changed;
        return outcome;
    }

    // A sheet with cells to change: where the window's walk meets its first
    // changed cell, the values are checked and a protected sheet refused.
    // Where the window's walk meets the sheet's first changed cell; a
    // protected sheet fails when the edit changes any of its cells.
    void checkSheet(const WorkbookPackage::Sheet& sheet, const SheetScan& scan, bool cellsDiffer = true) const
    {
        checkValues(m_edit);
        if (scan.isProtected && cellsDiffer)
            throw Failure(QStringLiteral("The sheet \"%1\" is protected; the font of its cells cannot be changed "
                                         "(%2: %3).")
                              .arg(sheet.name, m_fileName,
                                   QStringLiteral("could not set the font %1 of cell %2")
                                       .arg(firstAttribute(m_edit), scan.firstChanged)));
    }

    void write(const ZipPackage& package, std::vector<NewMember>& newMembers)
    {
        m_check();
        m_writing = true;
        const int output = m_output();
        struct stat out;
        if (::fstat(output, &out) == 0 && m_inputFile.st_dev == out.st_dev && m_inputFile.st_ino == out.st_ino)
            throw Failure(QStringLiteral("The workbook %1 cannot be edited: its edited copy would be written over it.")
                              .arg(m_fileName));
        // Added members go last, the styles part first among them.
        std::stable_sort(newMembers.begin(), newMembers.end(),
                         [](const NewMember& a, const NewMember& b) { return a.index >= 0 && b.index < 0; });
        writeEditedPackage(output, package, newMembers);
    }

    int m_input;
    const struct stat& m_inputFile;
    const OutputFile& m_output;
    FontEdit m_edit;
    EditScope m_scope;
    QString m_fileName;
    QByteArray m_inputPath;
    CellTextAsker* m_asker;
    std::function<void()> m_check;
    bool m_writing = false;
};

} // namespace

bool handles(const QString& fileName)
{
    const QString lower = fileName.toLower();
    return lower.endsWith(QLatin1String(".xlsx")) || lower.endsWith(QLatin1String(".xlsm"))
        || lower.endsWith(QLatin1String(".xltx")) || lower.endsWith(QLatin1String(".xltm"))
        || lower.endsWith(QLatin1String(".xlsb"));
}

EditOutcome editFonts(int input, const QByteArray& inputPath, const OutputFile& output, const FontEdit& edit,
                      EditScope scope, const std::atomic<bool>* stop, CellTextAsker* asker)
{
    const QString fileName = QFileInfo(QFile::decodeName(inputPath)).fileName();
    if (!edit.name && !edit.size && !edit.color)
        return EditOutcome();
    const ThreadBudget::Edit running;
    // Another program may write the file meanwhile: then what the edit read
    // and copied of it need not belong together, and none of it is used. Its
    // status time is not compared: a new file renamed over the name changes
    // that of this one, whose bytes stay as they were.
    struct stat before;
    if (::fstat(input, &before) != 0)
        throw Failure(QStringLiteral("The workbook %1 cannot be edited: it cannot be read (%2).")
                          .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    const auto changed = [&] {
        struct stat now;
        const auto same
            = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return ::fstat(input, &now) != 0 || now.st_size != before.st_size || !same(now.st_mtim, before.st_mtim);
    };
    const auto changedFailure = [&] {
        return Failure(
            QStringLiteral("The workbook %1 changed while it was being edited; nothing was written.").arg(fileName));
    };
    Editor editor(input, before, output, edit, scope, stop, fileName, inputPath, asker);
    EditOutcome outcome;
    try {
        outcome = editor.run();
    } catch (const PackageError& error) {
        if (changed())
            throw changedFailure();
        if (error.isVerdict() || editor.writing())
            throw Failure(QStringLiteral("The workbook %1 cannot be edited: %2.").arg(fileName, error.detail()));
        outcome.status = EditOutcome::Status::NotNative;
        outcome.reason = error.detail();
        return outcome;
    } catch (const Interrupted&) {
        throw Failure(QStringLiteral("The edit of %1 was interrupted; nothing was written.").arg(fileName));
    } catch (const Failure&) {
        if (changed())
            throw changedFailure();
        throw;
    }
    if (changed())
        throw changedFailure();
    return outcome;
}

EditOutcome editFonts(const QByteArray& inputPath, const OutputFile& output, const FontEdit& edit, EditScope scope,
                      const std::atomic<bool>* stop, CellTextAsker* asker)
{
    const int input = ::open(inputPath.constData(), O_RDONLY | O_CLOEXEC);
    if (input < 0)
        throw Failure(
            QStringLiteral("The workbook %1 cannot be edited: it cannot be read (%2).")
                .arg(QFileInfo(QFile::decodeName(inputPath)).fileName(), QString::fromLocal8Bit(std::strerror(errno))));
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{input};
    return editFonts(input, inputPath, output, edit, scope, stop, asker);
}

EditOutcome editFonts(const QByteArray& inputPath, const QByteArray& outputPath, const FontEdit& edit, EditScope scope,
                      const std::atomic<bool>* stop, CellTextAsker* asker)
{
    struct stat in, out;
    if (inputPath == outputPath
        || (::stat(inputPath.constData(), &in) == 0 && ::stat(outputPath.constData(), &out) == 0
            && in.st_dev == out.st_dev && in.st_ino == out.st_ino))
        throw Failure(QStringLiteral("The workbook %1 cannot be edited: its edited copy would be written over it.")
                          .arg(QFileInfo(QFile::decodeName(inputPath)).fileName()));
    int fd = -1;
    const OutputFile open = [&] {
        fd = ::open(outputPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0)
            throw PackageError(QStringLiteral("%1 cannot be written (%2)")
                                   .arg(QFile::decodeName(outputPath), QString::fromLocal8Bit(std::strerror(errno))));
        return fd;
    };
    EditOutcome outcome;
    try {
        outcome = editFonts(inputPath, open, edit, scope, stop, asker);
    } catch (...) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(outputPath.constData());
        }
        throw;
    }
    if (fd >= 0 && ::close(fd) != 0) {
        const int error = errno;
        ::unlink(outputPath.constData());
        throw Failure(QStringLiteral("The workbook %1 cannot be edited: %2 cannot be written (%3).")
                          .arg(QFileInfo(QFile::decodeName(inputPath)).fileName(), QFile::decodeName(outputPath),
                               QString::fromLocal8Bit(std::strerror(error))));
    }
    return outcome;
}

} // namespace ooxml
