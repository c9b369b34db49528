#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The fonts of the characters of cells as the office holds them in the cells'
// text (paragraphs and their portions), read by tests/engine/read_portions.py:
// from a workbook open in a running office, or from a stored file.
class CellPortions
{
public:
    struct Char
    {
        QString name;
        double size = 0;
        QString color; // RRGGBB, empty for automatic
        bool bold = false;
        bool operator==(const Char& o) const
        {
            return name == o.name && size == o.size && color == o.color && bold == o.bold;
        }
    };
    // Which cells to read: sheet -> cell names ("A1").
    using Cells = QMap<QString, QStringList>;

    // Reads the cells; error() tells why nothing was read.
    static CellPortions ofOpenWorkbook(qint64 session, const QString& path, const Cells& cells);
    static CellPortions ofFile(const QString& path, const Cells& cells);

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    // The sheet the document's view shows.
    QString activeSheet() const { return m_active; }
    QString text(const QString& sheet, const QString& cell) const;
    QList<Char> chars(const QString& sheet, const QString& cell) const;

    // Empty when every character of after is that of before with the given
    // attributes set (a colour as RRGGBB); otherwise the first difference.
    static QString unlessChangedTo(const QList<Char>& before, const QList<Char>& after,
                                   const std::optional<QString>& name, const std::optional<double>& size,
                                   const std::optional<QString>& color);

private:
    static CellPortions run(const QStringList& arguments, const Cells& cells);

    QString m_error;
    QString m_active;
    QMap<QString, QMap<QString, QList<Char>>> m_chars;
    QMap<QString, QMap<QString, QString>> m_text;
};
