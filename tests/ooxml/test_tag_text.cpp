// An attribute set in a start tag's bytes as they stand: only the value, or
// the added attribute, differs; the place for a new one is the same whether
// the tag is read from its start or from its end.
#include "ooxml/TagText.h"

#include <QTest>

class TestTagText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void setAttribute_data();
    void setAttribute();
};

void TestTagText::setAttribute_data()
{
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("expected"); // with s="7"
    QTest::newRow("value replaced") << QByteArray("<c r=\"A1\" s=\"12\" t=\"s\">")
                                    << QByteArray("<c r=\"A1\" s=\"7\" t=\"s\">");
    QTest::newRow("single quotes kept") << QByteArray("<x:c t='n' s='1'>") << QByteArray("<x:c t='n' s='7'>");
    QTest::newRow("empty value") << QByteArray("<c s=\"\"/>") << QByteArray("<c s=\"7\"/>");
    QTest::newRow("added after the last")
        << QByteArray("<c r=\"A1\" t=\"s\">") << QByteArray("<c r=\"A1\" t=\"s\" s=\"7\">");
    QTest::newRow("added before spacing")
        << QByteArray("<c   r=\"D1\"\r\n  t=\"b\"  >") << QByteArray("<c   r=\"D1\"\r\n  t=\"b\" s=\"7\"  >");
    QTest::newRow("added in an empty element") << QByteArray("<c r=\"A1\" />") << QByteArray("<c r=\"A1\" s=\"7\" />");
    QTest::newRow("added without attributes") << QByteArray("<x:c>") << QByteArray("<x:c s=\"7\">");
    QTest::newRow("added to a bare empty element") << QByteArray("<c/>") << QByteArray("<c s=\"7\"/>");
    QTest::newRow("other names kept") << QByteArray("<c x:s=\"1\" ss=\"2\" s2='3'>")
                                      << QByteArray("<c x:s=\"1\" ss=\"2\" s2='3' s=\"7\">");
    QTest::newRow("quote of the other kind in a value")
        << QByteArray("<c a='say \"s\"' b=\"it's\">") << QByteArray("<c a='say \"s\"' b=\"it's\" s=\"7\">");
}

void TestTagText::setAttribute()
{
    QFETCH(QByteArray, tag);
    QFETCH(QByteArray, expected);
    QCOMPARE(ooxml::TagText::setAttribute(tag, "s", "7"), expected);
    const ooxml::TagText::AttributePlace place = ooxml::TagText::attributePlace(tag.constData(), int(tag.size()), "s");
    QCOMPARE(place.found, ooxml::TagText::hasAttribute(tag, "s"));
    if (!place.found)
        QCOMPARE(ooxml::TagText::attributesEnd(tag.constData(), int(tag.size())), place.start);
}

QTEST_APPLESS_MAIN(TestTagText)
#include "test_tag_text.moc"
