#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace engine::calc {

// The seeded user profile that every instance starts from: it records that the
// office already ran in this version, so a start skips the first-start work
// (graphics self-test, tip of the day) and never offers document recovery.
class ProfileTemplate
{
public:
    // "7.4" from the office's bootstraprc, empty when unknown.
    static QString officeVersion(const QString& programFolder);
    // The template folder for this office under cacheFolder, created if missing
    // by seeding the settings and letting the office (program) fill in the rest
    // once, with its temporary files in temporaryFolder (empty: ours); a
    // template with missing files is rebuilt; throws Failure.
    static QString ensure(const QString& cacheFolder, const QString& program,
                          const QString& temporaryFolder = QString());
    // Copies the template's files into target; throws Failure.
    static void copy(const QString& templateFolder, const QString& target);
    // The file in a template listing the files it holds.
    static QString manifestName();
    // The first file the template's list names that is missing; empty when whole.
    static QString missingFile(const QString& folder);
    // The registry settings written into a new template; fontSubstitutions lists
    // the font substitution entries (locale, font) whose name for Microsoft
    // formats is cleared, so that xlsx and xls exports keep the chosen names.
    static QByteArray registryModifications(const QString& version,
                                            const QList<QPair<QString, QString>>& fontSubstitutions = {});
    // The entries (locale, font) of the office's font substitution table that
    // give a font another name in Microsoft formats ("liberationserif" is
    // written as "Times New Roman"), read from the office's registry files.
    static QList<QPair<QString, QString>> microsoftSubstitutions(const QString& programFolder);
};

} // namespace engine::calc
