#include "batch/NativeEngine.h"

#include "base/Failure.h"
#include "base/FileName.h"
#include "base/FontLimits.h"
#include "batch/InputFile.h"
#include "engine/FontValues.h"

#include <QFile>
#include <QLocale>

#include <cerrno>
#include <cstring>

NativeEngine::NativeEngine(const BatchOptions& options, const std::atomic<bool>* stop)
    : m_options(options)
    , m_stop(stop)
{
}

bool NativeEngine::handles(const QByteArray& extension)
{
    return ooxml::handles(QString::fromLatin1(extension));
}

ProducedFile NativeEngine::change(const BatchFile& file, int, ooxml::CellTextAsker* asker, const InputFile* opened)
{
    ProducedFile produced;
    // The original is only read; the changed package is written straight
    // into the temporary file beside its target, which takes the target's
    // name once the edit is done.
    // One descriptor for the whole edit: what it reads is one file, whatever
    // the name names meanwhile; the output replaces or joins it only while
    // the name still names that file unchanged.
    InputFile own;
    if (!opened || !opened->isOpen()) {
        if (!own.open(file.input)) {
            produced.error = QStringLiteral("The workbook %1 could not be read: %2")
                                 .arg(FileName::shown(file.input), QString::fromLocal8Bit(std::strerror(errno)));
            return produced;
        }
        opened = &own;
    }
    produced.read = opened->read();
    auto writer = std::make_unique<FileOutput::Writer>(placementOf(file, m_options, produced.read));
    QString placementError;
    const ooxml::OutputFile output = [&] {
        try {
            return writer->open();
        } catch (const Failure& failure) {
            placementError = failure.description();
            throw;
        }
    };
    ooxml::EditOutcome outcome;
    try {
        outcome = ooxml::editFonts(opened->descriptor(), file.input, output, editOf(m_options.changes),
                                   scopeOf(m_options.scope), m_stop, asker);
    } catch (const std::exception& e) {
        if (!placementError.isEmpty()) {
            produced.error = QStringLiteral("The workbook %1 could not be written to %2: %3")
                                 .arg(FileName::shown(file.input), FileName::shown(file.output), placementError);
            return produced;
        }
        produced.error = describeFailure(e);
        if (produced.error.isEmpty())
            produced.error = QStringLiteral("The workbook %1 could not be changed.").arg(FileName::shown(file.input));
    }
    if (m_stop && m_stop->load()) {
        produced.interrupted = true;
        produced.error = QStringLiteral("the run was interrupted");
        return produced;
    }
    if (!produced.error.isEmpty()) {
        // The edit names the file by its decoded name; our messages name it
        // as given, with every byte of it.
        const QByteArray name = file.input.mid(file.input.lastIndexOf('/') + 1);
        const QString decoded = QFile::decodeName(name);
        const qsizetype at = produced.error.indexOf(decoded);
        if (at >= 0 && !produced.error.contains(QFile::decodeName(file.input)))
            produced.error.replace(at, decoded.size(), FileName::shown(file.input));
        return produced;
    }
    switch (outcome.status) {
    case ooxml::EditOutcome::Status::Undecidable:
        produced.handOff = ProducedFile::HandOff::Undecidable;
        produced.handOffReason = outcome.reason;
        break;
    case ooxml::EditOutcome::Status::NotNative:
        produced.handOff = ProducedFile::HandOff::NotTaken;
        produced.handOffReason = outcome.reason;
        break;
    case ooxml::EditOutcome::Status::Changed:
        produced.cells = outcome.cells;
        produced.written = std::move(writer);
        break;
    case ooxml::EditOutcome::Status::Unchanged:
        break;
    }
    if (outcome.askedCells > 0)
        produced.officeTold = outcome.reason;
    return produced;
}

ooxml::FontEdit NativeEngine::editOf(const std::vector<FontChange>& changes)
{
    ooxml::FontEdit edit;
    for (const FontChange& change : changes) {
        const bool all = change.mode == ChangeMode::All;
        if (all || change.mode == ChangeMode::NameOnly) {
            FontLimits::checkName(change.fontName);
            edit.name = change.fontName;
        }
        // The command line takes sizes with a decimal point, whatever the locale.
        if (all || change.mode == ChangeMode::SizeOnly)
            edit.size = engine::FontValues::size(change.fontSize, QLocale::c());
        if (all || change.mode == ChangeMode::ColorOnly) {
            FontLimits::checkColor(change.color);
            edit.color = change.color;
        }
    }
    return edit;
}

ooxml::EditScope NativeEngine::scopeOf(ChangeScope scope)
{
    switch (scope) {
    case ChangeScope::EntireWorkbook:
        return ooxml::EditScope::Workbook;
    case ChangeScope::ActiveSheetOnly:
        return ooxml::EditScope::ActiveSheet;
    case ChangeScope::None:
    case ChangeScope::Block:
        break;
    }
    throw Failure(QStringLiteral("The native engine changes a whole workbook or its active sheet only."));
}
