#pragma once

#include <QByteArray>
#include <QString>

namespace ooxml {

class ZipPackage;

// A styles part for a workbook package that has none, which the format
// allows: the part with the default font and one cell format, its
// relationship from the workbook part and its content type, each added to the
// original bytes of the parts that hold them.
struct NewStylesPart
{
    QString name; // a part name no member has, "xl/styles.xml" as a rule
    QByteArray text;
    qint64 relationshipsMember = -1;
    QByteArray relationships; // the workbook part's relationships, one more
    qint64 contentTypesMember = -1;
    QByteArray contentTypes; // [Content_Types].xml with the part's override

    // Throws PackageError when the parts to extend are missing or malformed.
    static NewStylesPart make(const ZipPackage& package, const QString& workbookPart);
};

} // namespace ooxml
