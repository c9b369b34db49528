#pragma once

#include <QString>

#include <functional>
#include <vector>

class BenchContext;

// One printed figure: "name: value". Run-level figures can be added beside these.
struct BenchFigure
{
    QString name;
    std::function<double(BenchContext&)> measure;
};

std::vector<BenchFigure> engineFigures();
