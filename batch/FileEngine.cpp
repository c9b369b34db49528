/*
 * Helpers shared by the engines: the report names of the engine kinds, a showText that refuses by
 * default, the Placement a planned file gets from the options, and a check that picks a short
 * extension out of a path.
 */
#include "batch/FileEngine.h"

#include "base/Failure.h"
#include "base/FileName.h"

QString engineName(EngineKind kind)
{
    switch (kind) {
    case EngineKind::Native:
        return QStringLiteral("native");
    case EngineKind::Office:
        return QStringLiteral("office");
    case EngineKind::NativeWithOffice:
        return QStringLiteral("native+office");
    }
    // Reached only for a value outside the three named kinds.
    return QString();
}

std::vector<bool> FileEngine::showText(const BatchFile& file, int, const std::vector<ooxml::AskedCell>&, int)
{
    // Engines that do not override showText fail the file with this sentence, which names the file
    // as it was given.
    throw Failure(QStringLiteral("The workbook %1 needs the office to tell what some cells show.")
                      .arg(FileName::shown(file.input)));
}

FileOutput::Placement placementOf(const BatchFile& file, const BatchOptions& options,
                                  const std::optional<FileIdentity>& read)
{
    FileOutput::Placement placement;
    placement.target = file.output;
    placement.inPlace = options.inPlace;
    placement.backup = file.backup;
    placement.overwrite = options.overwrite;
    placement.root = file.outputRoot;
    placement.source = file.input;
    // When read is empty, Writer::commit skips its check that the input is unchanged.
    placement.sourceRead = read;
    return placement;
}

QByteArray extensionOf(const QByteArray& path)
{
    // With no '/' in the path, lastIndexOf gives -1, so the whole path is the name.
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const qsizetype dot = name.lastIndexOf('.');
    // For "Book.xlsx", dot is 4 and 9 - 4 = 5, which passes, giving ".xlsx". A name starting with
    // its only dot, a trailing dot ("Book."), or more than nine characters after the dot gives
    // empty.
    if (dot <= 0 || name.size() - dot > 10 || name.size() - dot < 2)
        return QByteArray();
    for (qsizetype i = dot + 1; i < name.size(); ++i) {
        const char c = name.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return QByteArray();
    }
    return name.mid(dot);
}
