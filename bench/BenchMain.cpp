// fontvane_bench: prints one "name: value" line per figure.
#include "BatchFigures.h"
#include "BenchContext.h"
#include "EngineFigures.h"
#include "RunFigures.h"

#include "base/Failure.h"

#include <QApplication>

#include <cstdio>

// Builds every figure list, measures the selected ones in order, and prints each as "name: value"
// with three decimals.
int main(int argc, char** argv)
{
    // The run figures drive the main window; no screen is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    BenchContext context;
    if (!context.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(context.error()));
        return 1;
    }
    // Arguments after the program name pick figures by exact name, e.g. "speedup_10k bulk_10k_s".
    const QStringList only = app.arguments().mid(1); // figure names; all when none
    std::vector<BenchFigure> figures = engineFigures();
    for (BenchFigure& figure : runFigures())
        figures.push_back(std::move(figure));
    for (BenchFigure& figure : batchFigures())
        figures.push_back(std::move(figure));
    // Order matters: derived figures such as `speedup_10k` read results stored by figures measured
    // earlier in this list.
    for (const BenchFigure& figure : figures) {
        if (!only.isEmpty() && !only.contains(figure.name))
            continue;
        try {
            std::printf("%s: %.3f\n", qPrintable(figure.name), figure.measure(context));
        } catch (const Failure& failure) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(figure.name), qPrintable(failure.description()));
            // The first `Failure` ends the whole run with exit code 1; later figures are not
            // measured.
            return 1;
        }
        // Flushing after each figure makes every line appear as soon as it is measured.
        std::fflush(stdout);
    }
    return 0;
}
