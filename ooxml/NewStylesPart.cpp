/*
 * Builds a minimal styles part for a workbook package that lacks one, and splices its registration
 * into two existing parts. make parses [Content_Types].xml and the workbook's relationships part
 * with RootReader, which finds where each root's tags sit and which names or ids are already
 * taken. It then picks a free part name and relationship id, and withChild inserts one new element
 * as the last child of each root, leaving every other byte as it was.
 */
#include "ooxml/NewStylesPart.h"

#include "ooxml/Package.h"
#include "ooxml/PackageError.h"
#include "ooxml/TagText.h"
#include "ooxml/XmlStream.h"
#include "ooxml/ZipPackage.h"

#include <QSet>

namespace ooxml {

namespace {

constexpr std::string_view contentTypesNs = "http://schemas.openxmlformats.org/package/2006/content-types";
const QByteArray stylesType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
const QByteArray stylesContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";

// What the writers of the format put in a styles part when nothing is styled.
const QByteArray minimalStyles
    = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<fonts count=\"1\"><font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/>"
      "<scheme val=\"minor\"/></font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
      "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
      "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
      "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
      "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
      "<dxfs count=\"0\"/><tableStyles count=\"0\"/></styleSheet>";

// The root element's start tag and where its end tag begins, and the values
// of one attribute of its children.
class RootReader : public XmlStream
{
public:
    RootReader(QString partName, std::string_view ns, std::string_view root, std::string_view child,
               std::string_view key)
        : XmlStream(std::move(partName))
        , m_ns(ns)
        , m_root(root)
        , m_child(child)
        , m_key(key)
    {
        requireUtf8();
    }

    qint64 startTagStart = -1;
    qint64 startTagLength = 0;
    qint64 endTagStart = -1; // -1: the root is an empty element
    QSet<QString> keys; // lower case

private:
    // Depth 1 must be the expected root in the expected namespace, or the part is rejected; its
    // start tag's offset and length are kept for withChild. Only direct children with the right
    // name and namespace give keys, so nested or foreign elements carrying the same attribute are
    // ignored.
    void onStart(std::string_view ns, std::string_view local, const char** attributes) override
    {
        if (++m_depth == 1) {
            if (ns != m_ns || local != m_root)
                throw PackageError(QStringLiteral("the part %1 is not what its name says").arg(partName()));
            startTagStart = offset();
            startTagLength = length();
        } else if (m_depth == 2 && ns == m_ns && local == m_child) {
            if (const char* value = attribute(attributes, m_key))
                keys.insert(QString::fromUtf8(value).toLower());
        }
    }
    // The root's end event brings the depth back to 0; a zero length there means the root was
    // written as an empty element, so endTagStart stays -1.
    void onEnd(std::string_view, std::string_view) override
    {
        if (--m_depth == 0 && length() > 0)
            endTagStart = offset();
    }

    std::string_view m_ns, m_root, m_child, m_key;
    int m_depth = 0;
};

// The part's text with element (unprefixed markup) added as the root's last child.
QByteArray withChild(const QByteArray& text, const RootReader& reader, const QByteArray& element)
{
    const QByteArray tag = text.mid(int(reader.startTagStart), int(reader.startTagLength));
    QByteArray child = element;
    // The new child takes the same prefix as the root's start tag, placed right after its '<'.
    const QByteArray prefix = TagText::prefix(tag);
    if (!prefix.isEmpty())
        child.insert(1, prefix);
    if (reader.endTagStart >= 0)
        return text.left(int(reader.endTagStart)) + child + text.mid(int(reader.endTagStart));
    // An empty root such as <Types .../> ends in "/>", so the scan back from the second-to-last
    // byte finds the slash. The tag is then rewritten as a start tag, the child and a matching end
    // tag, giving <Types ...><Override .../></Types>.
    int close = tag.size() - 2;
    while (close > 0 && tag[close] != '/')
        --close;
    return text.left(int(reader.startTagStart)) + tag.left(close) + '>' + child + "</" + TagText::qualifiedName(tag)
        + '>' + text.mid(int(reader.startTagStart + reader.startTagLength));
}

} // namespace

NewStylesPart NewStylesPart::make(const ZipPackage& package, const QString& workbookPart)
{
    NewStylesPart part;
    part.text = minimalStyles;

    const QString typesName = QStringLiteral("[Content_Types].xml");
    part.contentTypesMember = package.find(typesName);
    if (part.contentTypesMember < 0)
        throw PackageError(QStringLiteral("its content types part %1 is missing").arg(typesName));
    const QByteArray types = package.read(part.contentTypesMember);
    RootReader typesReader(typesName, contentTypesNs, "Types", "Override", "PartName");
    typesReader.parse(types.constData(), types.size(), true);

    // A name that neither a member nor a stale override has.
    const QString folder = workbookPart.left(workbookPart.lastIndexOf(QLatin1Char('/')) + 1);
    // Tries styles.xml, then styles1.xml, styles2.xml and so on in the workbook part's folder; for
    // "xl/workbook.xml" the first free name is usually "xl/styles.xml". Override names are
    // compared lower-cased with a leading slash, as PartName values are written, so a name an
    // override already claims, even in other case, is skipped.
    for (int n = 0; part.name.isEmpty(); ++n) {
        const QString name = folder + (n == 0 ? QStringLiteral("styles.xml") : QStringLiteral("styles%1.xml").arg(n));
        if (package.find(name) < 0 && !typesReader.keys.contains(QLatin1Char('/') + name.toLower()))
            part.name = name;
    }
    part.contentTypes = withChild(types, typesReader,
                                  "<Override PartName=\"/" + TagText::escape(part.name) + "\" ContentType=\""
                                      + stylesContentType + "\"/>");

    const QString relationshipsName = relationshipsPartName(workbookPart);
    part.relationshipsMember = package.find(relationshipsName);
    if (part.relationshipsMember < 0)
        throw PackageError(QStringLiteral("its relationships part %1 is missing").arg(relationshipsName));
    const QByteArray relationships = package.read(part.relationshipsMember);
    RootReader relationshipsReader(relationshipsName, ns::package, "Relationships", "Relationship", "Id");
    relationshipsReader.parse(relationships.constData(), relationships.size(), true);
    QString id;
    // Starts at one past the number of existing ids and counts up until rId<n> is unused, ignoring
    // case. With rId1, rId2 and rId3 taken, the first try, rId4, is free; with rId1, rId3 and rId4
    // taken, it tries rId4 and then takes rId5.
    for (int n = int(relationshipsReader.keys.size()) + 1; id.isEmpty(); ++n) {
        if (!relationshipsReader.keys.contains(QStringLiteral("rid%1").arg(n)))
            id = QStringLiteral("rId%1").arg(n);
    }
    // The relationship target is relative to the workbook part's folder, so "xl/styles.xml"
    // becomes "styles.xml".
    const QString target = part.name.mid(folder.size());
    part.relationships = withChild(relationships, relationshipsReader,
                                   "<Relationship Id=\"" + id.toUtf8() + "\" Type=\"" + stylesType + "\" Target=\""
                                       + TagText::escape(target) + "\"/>");
    return part;
}

} // namespace ooxml
