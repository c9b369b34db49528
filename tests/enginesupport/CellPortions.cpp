/*
 * Runs tests/engine/read_portions.py, passing the wanted cells as JSON on its standard input. It
 * turns the script's JSON answer into one font per character and the plain text of each cell. The
 * two public readers differ only in the arguments they give the script: a session and a path, or a
 * file. Results are kept in maps keyed by sheet, then cell, so asking for a cell that was never
 * requested gives an empty value. unlessChangedTo compares two character lists without running the
 * script.
 */
#include "CellPortions.h"

#include "EngineTestFiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

CellPortions CellPortions::ofOpenWorkbook(qint64 session, const QString& path, const Cells& cells)
{
    return run({QStringLiteral("--session"), QString::number(session), path}, cells);
}

CellPortions CellPortions::ofFile(const QString& path, const Cells& cells)
{
    return run({QStringLiteral("--file"), path}, cells);
}

CellPortions CellPortions::run(const QStringList& arguments, const Cells& cells)
{
    CellPortions result;
    QJsonObject wanted;
    // The request maps each sheet to an array of cell names, e.g. {"Sheet1": ["A1", "B2"]}.
    for (auto it = cells.begin(); it != cells.end(); ++it)
        wanted.insert(it.key(), QJsonArray::fromStringList(it.value()));
    QProcess script;
    script.start(EngineTestFiles::python(),
                 QStringList{EngineTestFiles::sourceDir() + QStringLiteral("/tests/engine/read_portions.py")}
                     + arguments);
    script.write(QJsonDocument(wanted).toJson());
    // Closing the write channel gives the script end of input, so it can read the whole request
    // before answering.
    script.closeWriteChannel();
    // After 60 seconds the script is killed and reaped. A killed process does not have a normal
    // exit, so the check below records an error.
    if (!script.waitForFinished(60000)) {
        script.kill();
        script.waitForFinished();
    }
    const QByteArray out = script.readAllStandardOutput();
    // On failure only m_error is set, so isValid() is false and every lookup gives empty values.
    if (script.exitStatus() != QProcess::NormalExit || script.exitCode() != 0) {
        result.m_error = QStringLiteral("read_portions.py failed (exit %1): %2")
                             .arg(script.exitCode())
                             .arg(QString::fromLocal8Bit(script.readAllStandardError()));
        return result;
    }
    // Output that is not a JSON object reads as an empty object, and every cell then comes out
    // empty.
    const QJsonObject read = QJsonDocument::fromJson(out).object();
    result.m_active = read.value(QStringLiteral("active")).toString();
    for (auto sheet = cells.begin(); sheet != cells.end(); ++sheet) {
        const QJsonObject ofSheet = read.value(sheet.key()).toObject();
        for (const QString& cell : sheet.value()) {
            QList<Char> chars;
            QString text;
            // Each portion is a run of text in one font. Its font is repeated once per UTF-16 unit
            // of the run, so chars and text have the same length: portions "ab" in one font and
            // "c" in another give three Chars.
            for (const QJsonValue& value : ofSheet.value(cell).toArray()) {
                const QJsonObject portion = value.toObject();
                const QString part = portion.value(QStringLiteral("text")).toString();
                const Char font{
                    portion.value(QStringLiteral("name")).toString(), portion.value(QStringLiteral("size")).toDouble(),
                    portion.value(QStringLiteral("color")).toString(), portion.value(QStringLiteral("bold")).toBool()};
                for (int i = 0; i < part.size(); ++i)
                    chars.append(font);
                text += part;
            }
            // A cell missing from the answer still gets an entry: an empty list and empty text.
            result.m_chars[sheet.key()][cell] = chars;
            result.m_text[sheet.key()][cell] = text;
        }
    }
    return result;
}

QString CellPortions::text(const QString& sheet, const QString& cell) const
{
    return m_text.value(sheet).value(cell);
}

QList<CellPortions::Char> CellPortions::chars(const QString& sheet, const QString& cell) const
{
    return m_chars.value(sheet).value(cell);
}

QString CellPortions::unlessChangedTo(const QList<Char>& before, const QList<Char>& after,
                                      const std::optional<QString>& name, const std::optional<double>& size,
                                      const std::optional<QString>& color)
{
    // A length difference is reported first, because characters are paired only by index.
    if (before.size() != after.size())
        return QStringLiteral("%1 characters before, %2 after").arg(before.size()).arg(after.size());
    // Two empty lists count as a difference, so an empty cell never passes.
    if (before.isEmpty())
        return QStringLiteral("no text");
    for (int i = 0; i < before.size(); ++i) {
        // The expected character is the one before with only the given attributes overwritten.
        // Bold always comes from before.
        Char expected = before[i];
        if (name)
            expected.name = *name;
        if (size)
            expected.size = *size;
        if (color)
            expected.color = *color;
        const Char& got = after[i];
        // Only the first mismatch is reported, with its index and both fonts.
        if (!(got == expected))
            return QStringLiteral("character %1: %2 %3 #%4%5, expected %6 %7 #%8%9")
                .arg(i)
                .arg(got.name)
                .arg(got.size)
                .arg(got.color, got.bold ? QStringLiteral(" bold") : QString())
                .arg(expected.name)
                .arg(expected.size)
                .arg(expected.color, expected.bold ? QStringLiteral(" bold") : QString());
    }
    return {};
}
