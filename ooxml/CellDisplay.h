#pragma once

#include "ooxml/NumberFormat.h"

#include <QString>

#include <vector>

namespace ooxml {

// A column's letters, from 1 for A.
QString columnName(qint64 column);

// What a sheet's conditional formats do to what its cells show, as far as
// the cell rule needs it.
struct SheetConditions
{
    struct Area
    {
        qint64 firstRow = 0, firstColumn = 0, lastRow = 0, lastColumn = 0;
    };
    std::vector<Area> valuesHidden; // icon sets and data bars showing no value: numbers show nothing
    std::vector<Area> mayStop; // rules that, when true, stop the rules after them
    std::vector<Area> mayReveal; // number formats that show every value: a cell's own hiding one may not apply
    std::vector<Area> mayChange; // number formats that may hide values: what a value shows is not known

    static bool covers(const std::vector<Area>& areas, qint64 row, qint64 column);
    // Conditions found after a sheet's cells were decided without them:
    // whether they can change a decision, given what the cells were.
    bool changeDecided(qint64 numbersShown, qint64 hiddenByFormat, qint64 valueCells) const
    {
        return (!valuesHidden.empty() && numbersShown > 0) || (!mayReveal.empty() && hiddenByFormat > 0)
            || (!mayChange.empty() && valueCells > 0);
    }
    // "A1:B3 D5", as a sqref gives it.
    static std::vector<Area> areas(const QString& sqref);

    // One conditional format's rules, gathered as either file format gives
    // them, then added to the sheet's conditions over the format's areas.
    struct Rules
    {
        bool mayHide = false; // a number format that may hide a value: its cells are not decided by the file
        bool mayReveal = false;
        bool hideValues = false;
        bool mayStop = false;

        // A rule's differential format's number format; none sets none.
        void numberFormat(const NumberFormat* format);
        void addTo(SheetConditions& conditions, const std::vector<Area>& over) const;
    };
};

// The cell rule, apart from how a file stores its cells: does a value show
// any text, as the workbook's own application shows it, given its number
// format and its sheet? A quote prefix only marks text typed as text, so it
// plays no part.
class CellDisplay
{
public:
    struct Sheet
    {
        bool zerosShown = true; // the sheet view's zero display
        const SheetConditions* conditions = nullptr; // none: the sheet has none that matter
    };

    // Where each function says byFormat, it sets it to whether the cell's own
    // number format hid the value (a conditional format may show it).

    // A number, constant or a formula's result, at row and column.
    static Display number(double value, const NumberFormat& format, const Sheet& sheet, qint64 row, qint64 column,
                          bool* byFormat = nullptr);
    // A number whose value is not read (a date given as text).
    static Display date(const NumberFormat& format, const Sheet& sheet, qint64 row, qint64 column);
    // Text, constant or a formula's result; empty text (no runs with
    // characters, only a phonetic reading) shows nothing.
    static Display text(bool hasText, const NumberFormat& format, const Sheet& sheet, qint64 row, qint64 column,
                        bool* byFormat = nullptr);
    // TRUE or FALSE: neither the zero display nor icon sets apply.
    static Display boolean(const NumberFormat& format);
    // Whether a value at row and column is under a conditional format whose
    // number format may hide it: what it shows, the file does not tell.
    static bool mayChange(const Sheet& sheet, qint64 row, qint64 column);
    static Display changedByCondition();

private:
    static Display underConditions(const Sheet& sheet, qint64 row, qint64 column, bool& decided);
    static Display ownFormat(Display own, const Sheet& sheet, qint64 row, qint64 column, bool* byFormat);
};

} // namespace ooxml
