/*
 * Set operations on lists of cell rectangles. `combine` sweeps the rows in bands, combines the
 * column spans of rectangles active in each band, and merges a span that continues from the band
 * above into the same output rectangle. `rowRuns` turns a list of single cells into one-row runs.
 * `firstCell`, `withoutCorner`, `cells` and `cellCount` pick, split, expand and count rectangles.
 * Rectangles with a zero or negative count are skipped by `combine` and `firstCell`.
 */
#include "engine/CellRuns.h"

#include <algorithm>
#include <map>
#include <utility>

namespace engine {

namespace {

using Span = std::pair<int, int>; // first and last column

// Sorted, disjoint, non-adjacent spans covering the given ones.
std::vector<Span> normalized(std::vector<Span> spans)
{
    // Sorting by first column lets one pass merge. Spans that overlap or touch are joined, e.g.
    // (1,3) and (4,6) become (1,6), because 4 <= 3 + 1.
    std::sort(spans.begin(), spans.end());
    std::vector<Span> result;
    for (const Span& s : spans) {
        if (!result.empty() && s.first <= result.back().second + 1)
            result.back().second = std::max(result.back().second, s.second);
        else
            result.push_back(s);
    }
    return result;
}

std::vector<Span> combineSpans(const std::vector<Span>& a, const std::vector<Span>& b, CellRuns::Operation op)
{
    if (op == CellRuns::Operation::Union) {
        std::vector<Span> both = a;
        both.insert(both.end(), b.begin(), b.end());
        return normalized(std::move(both));
    }
    std::vector<Span> result;
    // Intersection and difference need both inputs sorted and disjoint, as `activeSpans` makes
    // them. `j` then only moves forward, past `b` spans that end before the current `a` span.
    size_t j = 0;
    for (const Span& s : a) {
        int from = s.first;
        while (j < b.size() && b[j].second < s.first)
            ++j;
        for (size_t k = j; k < b.size() && b[k].first <= s.second; ++k) {
            if (op == CellRuns::Operation::Intersection) {
                // Each overlapping pair contributes its common part, e.g. (1,10) with (3,4) and
                // (9,12) gives (3,4) and (9,10).
                result.emplace_back(std::max(s.first, b[k].first), std::min(s.second, b[k].second));
            } else {
                // Difference keeps the gaps before each overlapping `b` span. For example, a =
                // (1,10) with b = (3,4) and (7,7) gives (1,2), (5,6), and finally (8,10) from the
                // tail check below.
                if (b[k].first > from)
                    result.emplace_back(from, b[k].first - 1);
                from = std::max(from, b[k].second + 1);
            }
        }
        if (op == CellRuns::Operation::Difference && from <= s.second)
            result.emplace_back(from, s.second);
    }
    return result;
}

// The spans of the rectangles active on the rows of one band.
std::vector<Span> activeSpans(const std::vector<const CellRect*>& active)
{
    std::vector<Span> spans;
    spans.reserve(active.size());
    for (const CellRect* r : active)
        spans.emplace_back(r->firstColumn, r->lastColumn());
    return normalized(std::move(spans));
}

} // namespace

// Joins a cell into the previous run only when it is on the same row and directly right of it.
// Input in row-major order gives the fewest runs: (2,3), (2,4), (2,6) become a two-cell run at
// column 3 and a single cell at column 6.
std::vector<CellRect> CellRuns::rowRuns(const std::vector<CellPosition>& cells)
{
    std::vector<CellRect> runs;
    for (const CellPosition& cell : cells) {
        if (!runs.empty()) {
            CellRect& last = runs.back();
            if (last.firstRow == cell.row && last.lastColumn() + 1 == cell.column) {
                ++last.columnCount;
                continue;
            }
        }
        runs.push_back(CellRect{cell.row, cell.column, 1, 1});
    }
    return runs;
}

std::vector<CellRect> CellRuns::combine(const std::vector<CellRect>& a, const std::vector<CellRect>& b,
                                        Operation operation)
{
    // Sweep the rows: between two consecutive row boundaries of any rectangle
    // every row has the same column spans, so each band is combined once.
    std::vector<int> boundaries;
    boundaries.reserve(2 * (a.size() + b.size()));
    for (const auto* list : {&a, &b})
        for (const CellRect& r : *list) {
            if (r.rowCount <= 0 || r.columnCount <= 0)
                continue;
            // Each rectangle starts a band at its first row and ends one after its last row, so
            // every band top is some rectangle's start or end.
            boundaries.push_back(r.firstRow);
            boundaries.push_back(r.lastRow() + 1);
        }
    std::sort(boundaries.begin(), boundaries.end());
    boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());

    auto byFirstRow = [](const std::vector<CellRect>& list) {
        std::vector<const CellRect*> sorted;
        sorted.reserve(list.size());
        for (const CellRect& r : list)
            if (r.rowCount > 0 && r.columnCount > 0)
                sorted.push_back(&r);
        std::sort(sorted.begin(), sorted.end(),
                  [](const CellRect* x, const CellRect* y) { return x->firstRow < y->firstRow; });
        return sorted;
    };
    const std::vector<const CellRect*> sortedA = byFirstRow(a);
    const std::vector<const CellRect*> sortedB = byFirstRow(b);
    size_t nextA = 0, nextB = 0;
    std::vector<const CellRect*> activeA, activeB;

    std::vector<CellRect> result;
    // Rectangles of the previous band, by column span, that the next band may extend.
    std::map<Span, size_t> open;
    // Band i covers rows `boundaries[i]` to `boundaries[i+1] - 1`. A band with no active rectangle
    // yields no spans, which also empties `open` so nothing extends across the gap.
    for (size_t i = 0; i + 1 < boundaries.size(); ++i) {
        const int top = boundaries[i];
        const int bottom = boundaries[i + 1] - 1;
        auto update
            = [top](std::vector<const CellRect*>& active, const std::vector<const CellRect*>& sorted, size_t& next) {
            active.erase(
                std::remove_if(active.begin(), active.end(), [top](const CellRect* r) { return r->lastRow() < top; }),
                active.end());
            // Rectangles that ended above this band leave the active list. Those starting at or
            // before its top join it, and each first row is a boundary, so a rectangle joins
            // exactly in its first band.
            while (next < sorted.size() && sorted[next]->firstRow <= top)
                active.push_back(sorted[next++]);
        };
        update(activeA, sortedA, nextA);
        update(activeB, sortedB, nextB);
        const std::vector<Span> spans = combineSpans(activeSpans(activeA), activeSpans(activeB), operation);
        std::map<Span, size_t> nextOpen;
        for (const Span& s : spans) {
            const auto it = open.find(s);
            // The same span in the band directly above grows that rectangle instead of starting a
            // new one. For example, union of rows 1-2 cols 1-3 with rows 2-3 cols 2-4 gives spans
            // (1,3), (1,4), (2,4) on rows 1, 2, 3, hence three rectangles.
            if (it != open.end() && result[it->second].lastRow() + 1 == top) {
                result[it->second].rowCount += bottom - top + 1;
                nextOpen.emplace(s, it->second);
            } else {
                result.push_back(CellRect{top, s.first, bottom - top + 1, s.second - s.first + 1});
                nextOpen.emplace(s, result.size() - 1);
            }
        }
        open = std::move(nextOpen);
    }
    // Sorting by top-left corner gives a stable, row-major order, since band merging otherwise
    // leaves rectangles in creation order.
    std::sort(result.begin(), result.end(), [](const CellRect& x, const CellRect& y) {
        return std::make_pair(x.firstRow, x.firstColumn) < std::make_pair(y.firstRow, y.firstColumn);
    });
    return result;
}

// The top-left-most corner among non-empty rectangles, compared by row then column; nullopt for an
// empty list or when all are empty.
std::optional<CellPosition> CellRuns::firstCell(const std::vector<CellRect>& rects)
{
    std::optional<CellPosition> first;
    for (const CellRect& r : rects) {
        if (r.rowCount <= 0 || r.columnCount <= 0)
            continue;
        if (!first || std::make_pair(r.firstRow, r.firstColumn) < std::make_pair(first->row, first->column))
            first = CellPosition{r.firstRow, r.firstColumn};
    }
    return first;
}

// Only a rectangle whose top-left cell is `corner` is split; others pass through unchanged. For
// example, rows 2-4 cols 3-6 with corner (2,3) becomes row 2 cols 4-6 plus rows 3-4 cols 3-6, and
// a one-cell rectangle vanishes.
std::vector<CellRect> CellRuns::withoutCorner(const std::vector<CellRect>& rects, const CellPosition& corner)
{
    std::vector<CellRect> result;
    result.reserve(rects.size() + 1);
    for (const CellRect& r : rects) {
        if (r.firstRow != corner.row || r.firstColumn != corner.column) {
            result.push_back(r);
            continue;
        }
        // The rest of its first row, then the rows below.
        if (r.columnCount > 1)
            result.push_back(CellRect{r.firstRow, r.firstColumn + 1, 1, r.columnCount - 1});
        if (r.rowCount > 1)
            result.push_back(CellRect{r.firstRow + 1, r.firstColumn, r.rowCount - 1, r.columnCount});
    }
    return result;
}

// Expands every rectangle into single cells in row-major order; overlapping rectangles yield
// repeated cells.
std::vector<CellPosition> CellRuns::cells(const std::vector<CellRect>& rects)
{
    std::vector<CellPosition> result;
    for (const CellRect& r : rects)
        for (int row = r.firstRow; row <= r.lastRow(); ++row)
            for (int column = r.firstColumn; column <= r.lastColumn(); ++column)
                result.push_back(CellPosition{row, column});
    std::sort(result.begin(), result.end(), [](const CellPosition& x, const CellPosition& y) {
        return std::make_pair(x.row, x.column) < std::make_pair(y.row, y.column);
    });
    return result;
}

// Sums row count times column count in 64 bits, since one full sheet is 1048576 * 16384 =
// 17179869184 cells, beyond `int`; overlaps are counted once per rectangle.
qint64 CellRuns::cellCount(const std::vector<CellRect>& rects)
{
    qint64 count = 0;
    for (const CellRect& r : rects)
        count += qint64(r.rowCount) * r.columnCount;
    return count;
}

} // namespace engine
