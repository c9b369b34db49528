/*
 * Finds a workbook's parts by following the package's relationships from the root. The root
 * relationships (or, without them, the content types) name the workbook part. The workbook part
 * lists its sheets by relationship id, and the workbook's own relationships map those ids and the
 * styles and shared-strings types to zip members. Each XML part is read by a small XmlStream
 * subclass that counts element depth in onStart and onEnd and collects what it needs into public
 * fields. A binary workbook's sheet list comes from xlsb::readWorkbook instead, and every problem
 * is thrown as a PackageError naming the part.
 */
#include "ooxml/Package.h"

#include "ooxml/PackageError.h"
#include "ooxml/XlsbRecords.h"
#include "ooxml/XmlStream.h"
#include "ooxml/ZipPackage.h"

#include <QHash>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <cstdlib>

namespace ooxml {

namespace {

// One Relationship element as read; external is true only for TargetMode External, whose target is
// then no part of the package.
struct Relationship
{
    QString id;
    QString type;
    QString target;
    bool external = false;
};

// substr never reads past the end, so a uri shorter than the prefix simply compares unequal.
bool isStrict(std::string_view uri)
{
    return uri.substr(0, ns::strictPrefix.size()) == ns::strictPrefix;
}

bool isStrict(const QString& uri)
{
    return uri.startsWith(QLatin1String(ns::strictPrefix.data(), int(ns::strictPrefix.size())));
}

[[noreturn]] void refuseStrict()
{
    throw PackageError(QStringLiteral("it is saved as Strict Open XML, which this edit does not take"));
}

// A part's root element: Strict Open XML is told as such, any other root
// than the expected one fails with what the part should have been.
void checkRoot(std::string_view ns, std::string_view local, std::string_view wantedNs, std::string_view wantedLocal,
               const char* failure, const QString& part)
{
    // Strict is tested first so that such a part is refused as Strict rather than reported as
    // having the wrong root.
    if (isStrict(ns))
        refuseStrict();
    if (ns != wantedNs || local != wantedLocal)
        throw PackageError(QString::fromLatin1(failure).arg(part));
}

// The last segment of a relationship type: "worksheet", "styles", ….
QString typeName(const QString& type)
{
    // lastIndexOf gives -1 for a type without a slash, so the whole type comes back.
    return type.mid(type.lastIndexOf(QLatin1Char('/')) + 1);
}

// Collects the Relationship children of the root in document order; elements at other depths or in
// other namespaces are passed over.
class RelationshipsReader : public XmlStream
{
public:
    using XmlStream::XmlStream;
    std::vector<Relationship> relationships;

private:
    void onStart(std::string_view ns, std::string_view local, const char** attributes) override
    {
        // Depth rises on every start and falls on every end, so 1 is the root and 2 its children
        // whatever their names.
        ++m_depth;
        if (m_depth == 1) {
            checkRoot(ns, local, ns::package, "Relationships", "the part %1 holds no relationships", partName());
            return;
        }
        if (m_depth != 2 || ns != ns::package || local != "Relationship")
            return;
        Relationship r;
        const char* id = attribute(attributes, "Id");
        const char* type = attribute(attributes, "Type");
        const char* target = attribute(attributes, "Target");
        const char* mode = attribute(attributes, "TargetMode");
        // A missing Id, Type or Target stops the whole read; a missing TargetMode counts as
        // internal.
        if (!id || !type || !target)
            throw PackageError(QStringLiteral("a relationship in %1 lacks its Id, Type or Target").arg(partName()));
        r.id = QString::fromUtf8(id);
        r.type = QString::fromUtf8(type);
        r.target = QString::fromUtf8(target);
        r.external = mode && std::string_view(mode) == "External";
        // A Strict relationship type refuses the package even under a Transitional root element.
        if (isStrict(r.type))
            refuseStrict();
        relationships.push_back(r);
    }
    void onEnd(std::string_view, std::string_view) override { --m_depth; }

    int m_depth = 0;
};

// A part without a relationships part fails here rather than giving an empty list.
std::vector<Relationship> readRelationships(const ZipPackage& package, const QString& sourcePart)
{
    const QString name = relationshipsPartName(sourcePart);
    const qint64 member = package.find(name);
    if (member < 0)
        throw PackageError(QStringLiteral("its relationships part %1 is missing").arg(name));
    RelationshipsReader reader(name);
    const QByteArray text = package.read(member);
    reader.parse(text.constData(), text.size(), true);
    return reader.relationships;
}

// Resolves r's target against sourcePart to a zip member index; when sourcePart is empty, the
// message names the package as the source.
qint64 memberOf(const ZipPackage& package, const QString& sourcePart, const Relationship& r)
{
    const QString name = resolvePartName(sourcePart, r.target);
    const qint64 member = package.find(name);
    if (member < 0)
        throw PackageError(QStringLiteral("the relationship %1 of %2 names %3, which the package does not have")
                               .arg(r.id, sourcePart.isEmpty() ? QStringLiteral("the package") : sourcePart, name));
    return member;
}

// Reads the name and relationship id of each sheet under sheets, in tab order, and the activeTab
// of the first workbookView under bookViews.
class WorkbookReader : public XmlStream
{
public:
    using XmlStream::XmlStream;
    struct SheetEntry
    {
        QString name;
        QString relationship;
    };
    std::vector<SheetEntry> sheets;
    int activeTab = 0;

private:
    void onStart(std::string_view ns, std::string_view local, const char** attributes) override
    {
        ++m_depth;
        if (m_depth == 1) {
            checkRoot(ns, local, ns::main, "workbook", "the part %1 is not a spreadsheet workbook", partName());
            return;
        }
        if (ns != ns::main)
            return;
        if (m_depth == 2) {
            // Each depth-2 element in the main namespace decides which list the depth-3 elements
            // below it belong to, so a sheet element under any other parent is skipped.
            m_inSheets = local == "sheets";
            m_inViews = local == "bookViews";
        } else if (m_depth == 3 && m_inSheets && local == "sheet") {
            const char* name = attribute(attributes, "name");
            const char* id = attribute(attributes, ns::relationships, "id");
            if (!id)
                throw PackageError(QStringLiteral("a sheet of %1 names no relationship").arg(partName()));
            // A sheet without a name gets an empty name; one without an r:id fails, since its part
            // could not be found.
            sheets.push_back({QString::fromUtf8(name ? name : ""), QString::fromUtf8(id)});
        } else if (m_depth == 3 && m_inViews && local == "workbookView" && !m_sawView) {
            m_sawView = true;
            const char* tab = attribute(attributes, "activeTab");
            activeTab = tab ? std::atoi(tab) : 0;
        }
    }
    void onEnd(std::string_view, std::string_view) override { --m_depth; }

    int m_depth = 0;
    bool m_inSheets = false;
    bool m_inViews = false;
    bool m_sawView = false;
};

// The workbook part named by the content types, for a package without its
// own relationships: the one part with a workbook's content type.
class WorkbookTypeReader : public XmlStream
{
public:
    using XmlStream::XmlStream;
    QStringList workbooks;

private:
    void onStart(std::string_view ns, std::string_view local, const char** attributes) override
    {
        static constexpr std::string_view typesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
        static const char* const workbookTypes[] = {
            "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
            "application/vnd.ms-excel.sheet.macroEnabled.main+xml",
            "application/vnd.openxmlformats-officedocument.spreadsheetml.template.main+xml",
            "application/vnd.ms-excel.template.macroEnabled.main+xml",
        };
        // Only Override children of the root are read, since only they give a single part its
        // content type.
        if (++m_depth != 2 || ns != typesNs || local != "Override")
            return;
        const char* part = attribute(attributes, "PartName");
        const char* type = attribute(attributes, "ContentType");
        if (!part || !type)
            return;
        // Every match is kept, so two workbook parts both land in the list and fail the check
        // below.
        for (const char* wanted : workbookTypes) {
            if (std::string_view(type) == wanted)
                workbooks << resolvePartName(QString(), QString::fromUtf8(part));
        }
    }
    void onEnd(std::string_view, std::string_view) override { --m_depth; }

    int m_depth = 0;
};

QString workbookFromContentTypes(const ZipPackage& package)
{
    const QString name = QStringLiteral("[Content_Types].xml");
    const qint64 member = package.find(name);
    if (member < 0)
        throw PackageError(QStringLiteral("its relationships part _rels/.rels and its content types are missing"));
    WorkbookTypeReader reader(name);
    const QByteArray text = package.read(member);
    reader.parse(text.constData(), text.size(), true);
    // Exactly one workbook part must be named and present; none, several, or one the zip lacks all
    // fail.
    if (reader.workbooks.size() != 1 || package.find(reader.workbooks.front()) < 0)
        throw PackageError(QStringLiteral("its relationships part _rels/.rels is missing, and its content types name "
                                          "no one workbook part"));
    // Returns the name the package stores for the found member, not the resolved string.
    return package.name(package.find(reader.workbooks.front()));
}

} // namespace

// Inserts _rels/ before the last segment and appends .rels: xl/workbook.xml gives
// xl/_rels/workbook.xml.rels, and the root's empty name gives _rels/.rels.
QString relationshipsPartName(const QString& sourcePart)
{
    const int slash = sourcePart.lastIndexOf(QLatin1Char('/'));
    return sourcePart.left(slash + 1) + QStringLiteral("_rels/") + sourcePart.mid(slash + 1) + QStringLiteral(".rels");
}

QString resolvePartName(const QString& sourcePart, const QString& target)
{
    // Percent escapes are decoded first, so a target with %20 names a member with a space.
    const QString decoded = QUrl::fromPercentEncoding(target.toUtf8());
    QString path;
    // A target starting with a slash is taken from the package root; any other target is taken
    // from the folder of sourcePart, which is empty for the root.
    if (decoded.startsWith(QLatin1Char('/')))
        path = decoded.mid(1);
    else
        path = sourcePart.left(sourcePart.lastIndexOf(QLatin1Char('/')) + 1) + decoded;
    QStringList parts;
    // Empty and . segments are dropped, and .. removes the segment before it but never climbs
    // above the root: from xl/drawings/d.xml, ../media/a.png gives xl/media/a.png and
    // ../../../a.png gives a.png.
    for (const QString& segment : path.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
            continue;
        }
        parts.append(segment);
    }
    return parts.join(QLatin1Char('/'));
}

// A macro sheet is returned even when listed in scanned, as only a worksheet counts as scanned.
// With sheets Worksheet, Chart, Macro, Worksheet and scanned {0}, the result is {2, 3}.
std::vector<size_t> WorkbookPackage::cellSheetsBesides(const std::vector<size_t>& scanned) const
{
    std::vector<size_t> result;
    for (size_t i = 0; i < sheets.size(); ++i) {
        const SheetKind kind = sheets[i].kind;
        const bool cells = kind == SheetKind::Worksheet || kind == SheetKind::Macro;
        const bool wasScanned
            = kind == SheetKind::Worksheet && std::find(scanned.begin(), scanned.end(), i) != scanned.end();
        if (cells && !wasScanned)
            result.push_back(i);
    }
    return result;
}

WorkbookPackage WorkbookPackage::read(const ZipPackage& package)
{
    WorkbookPackage result;
    if (package.find(relationshipsPartName(QString())) < 0) {
        // Readers find the workbook without them; so does this edit.
        result.workbookPart = workbookFromContentTypes(package);
    } else {
        for (const Relationship& r : readRelationships(package, QString())) {
            // The first internal officeDocument relationship names the workbook; later ones are
            // ignored.
            if (!r.external && typeName(r.type) == QLatin1String("officeDocument")) {
                result.workbookPart = package.name(memberOf(package, QString(), r));
                break;
            }
        }
    }
    if (result.workbookPart.isEmpty())
        throw PackageError(QStringLiteral("its relationships name no workbook part"));

    // A binary workbook names its sheets in records, in a part of its own.
    result.binary = result.workbookPart.endsWith(QLatin1String(".bin"), Qt::CaseInsensitive);
    // For a binary workbook this reader is never parsed and only holds the sheets and active tab
    // from the records, so both kinds go through the same loop below.
    WorkbookReader workbook(result.workbookPart);
    // find cannot fail here: the name came from package.name of a member already found.
    const QByteArray text = package.read(package.find(result.workbookPart));
    if (result.binary) {
        const xlsb::WorkbookSheets binary = xlsb::readWorkbook(text, result.workbookPart);
        for (const xlsb::WorkbookSheets::Entry& entry : binary.sheets)
            workbook.sheets.push_back({entry.name, entry.relationship});
        workbook.activeTab = binary.activeTab;
    } else {
        workbook.parse(text.constData(), text.size(), true);
    }
    result.activeTab = workbook.activeTab;

    // The workbook's relationships part must exist even for a workbook without styles or strings.
    const std::vector<Relationship> relationships = readRelationships(package, result.workbookPart);
    for (const Relationship& r : relationships) {
        if (r.external)
            continue;
        const QString type = typeName(r.type);
        // When several relationships have one of these types, the last one wins; an absent type
        // leaves its member at -1.
        if (type == QLatin1String("styles"))
            result.styles = memberOf(package, result.workbookPart, r);
        else if (type == QLatin1String("sharedStrings"))
            result.sharedStrings = memberOf(package, result.workbookPart, r);
    }
    // By id, the last of equal ids as before; a workbook may have many sheets.
    QHash<QString, const Relationship*> byId;
    byId.reserve(int(relationships.size()));
    for (const Relationship& r : relationships)
        byId.insert(r.id, &r);
    // A part is one sheet at most, and never the workbook, styles or strings:
    // an edit must not write one member twice.
    QHash<qint64, QString> partOwners;
    // The workbook, styles and strings members are recorded before any sheet, so a sheet pointing
    // at one of them fails.
    partOwners.insert(package.find(result.workbookPart), QStringLiteral("the workbook"));
    if (result.styles >= 0)
        partOwners.insert(result.styles, QStringLiteral("the styles"));
    if (result.sharedStrings >= 0)
        partOwners.insert(result.sharedStrings, QStringLiteral("the shared strings"));
    for (const WorkbookReader::SheetEntry& entry : workbook.sheets) {
        // value gives null for an unknown id; an external target cannot be a sheet part either.
        const Relationship* found = byId.value(entry.relationship);
        if (!found || found->external)
            throw PackageError(QStringLiteral("the sheet \"%1\" names the relationship %2, which %3 does not have")
                                   .arg(entry.name, entry.relationship, relationshipsPartName(result.workbookPart)));
        Sheet sheet;
        sheet.name = entry.name;
        sheet.member = memberOf(package, result.workbookPart, *found);
        // Two sheets naming the same part, through one id or through two, fail here with the owner
        // that came first.
        const auto owner = partOwners.constFind(sheet.member);
        if (owner != partOwners.constEnd())
            throw PackageError(QStringLiteral("the sheet \"%1\" is the part %2, which is %3 as well")
                                   .arg(entry.name, package.name(sheet.member), *owner));
        partOwners.insert(sheet.member, QStringLiteral("the sheet \"%1\"").arg(entry.name));
        // A relationship type not listed here leaves the sheet's kind as Other; the sheet is still
        // kept in tab order.
        const QString type = typeName(found->type);
        if (type == QLatin1String("worksheet"))
            sheet.kind = SheetKind::Worksheet;
        else if (type == QLatin1String("chartsheet"))
            sheet.kind = SheetKind::Chart;
        else if (type == QLatin1String("dialogsheet"))
            sheet.kind = SheetKind::Dialog;
        else if (type == QLatin1String("xlMacrosheet") || type == QLatin1String("xlIntlMacrosheet"))
            sheet.kind = SheetKind::Macro;
        result.sheets.push_back(sheet);
    }
    return result;
}

} // namespace ooxml
