// fontvane_bench: prints one "name: value" line per figure.
#include "BenchContext.h"
#include "EngineFigures.h"

#include "app/Failure.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    BenchContext context;
    if (!context.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(context.error()));
        return 1;
    }
    const QStringList only = app.arguments().mid(1); // figure names; all when none
    for (const BenchFigure& figure : engineFigures()) {
        if (!only.isEmpty() && !only.contains(figure.name))
            continue;
        try {
            std::printf("%s: %.3f\n", qPrintable(figure.name), figure.measure(context));
        } catch (const Failure& failure) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(figure.name), qPrintable(failure.description()));
            return 1;
        }
        std::fflush(stdout);
    }
    return 0;
}
