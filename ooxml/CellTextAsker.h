#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace ooxml {

// A cell by its sheet's name and its row and column, from 1.
struct AskedCell
{
    QString sheet;
    qint64 row = 0;
    qint64 column = 0;
};

// Someone who can load a workbook and tell what its cells show, for the
// cells the file alone cannot decide: the edit asks once per workbook.
class CellTextAsker
{
public:
    virtual ~CellTextAsker() = default;

    // Whether each of cells, in order, shows any text in the workbook read
    // from input (open for reading, the caller's; inputPath names it).
    // Throws Failure, in a sentence naming the workbook, when it cannot tell.
    virtual std::vector<bool> showText(int input, const QByteArray& inputPath, const std::vector<AskedCell>& cells) = 0;
};

} // namespace ooxml
