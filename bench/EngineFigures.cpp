#include "EngineFigures.h"

#include "BenchContext.h"
#include "Excel1Reference.h"

#include "engine/Excel1.h"

#include <QElapsedTimer>

#include <algorithm>
#include <map>

namespace {

FontChange allAttributes()
{
    FontChange change;
    change.mode = ChangeMode::All;
    change.fontName = QStringLiteral("DejaVu Serif");
    change.fontSize = QStringLiteral("13");
    change.color = 0x2040C0;
    return change;
}

template <class Function>
double seconds(Function&& function)
{
    QElapsedTimer timer;
    timer.start();
    function();
    return timer.nsecsElapsed() / 1e9;
}

// Results that later figures derive from.
std::map<QString, double>& measured()
{
    static std::map<QString, double> values;
    return values;
}

double changeWorkbook(BenchContext& context, const QString& name, bool perCell)
{
    auto app = context.backend().createApplication();
    app->openWorkbook(context.copy(name));
    auto workbook = app->workbook(1);
    return seconds([&] {
        if (perCell)
            Excel1Reference::ChangeWorkbook(*workbook, allAttributes());
        else
            Excel1::ChangeWorkbook(*workbook, allAttributes());
    });
}

double percell10k(BenchContext& context)
{
    return measured()["percell_10k_s"] = changeWorkbook(context, QStringLiteral("bench-10k.xlsx"), true);
}

double bulk10k(BenchContext& context)
{
    return measured()["bulk_10k_s"] = changeWorkbook(context, QStringLiteral("bench-10k.xlsx"), false);
}

double speedup10k(BenchContext&)
{
    const double bulk = measured()["bulk_10k_s"];
    return bulk > 0 ? measured()["percell_10k_s"] / bulk : 0;
}

double open100k(BenchContext& context)
{
    auto app = context.backend().createApplication();
    const QString path = context.copy(QStringLiteral("bench-100k.xlsx"));
    return seconds([&] { app->openWorkbook(path); });
}

double change100k(BenchContext& context)
{
    return changeWorkbook(context, QStringLiteral("bench-100k.xlsx"), false);
}

double instanceStart(BenchContext& context)
{
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        std::unique_ptr<engine::Application> app;
        times.push_back(seconds([&] { app = context.backend().createApplication(); }));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

std::vector<BenchFigure> engineFigures()
{
    return {
        {QStringLiteral("instance_start_s"), instanceStart},
        {QStringLiteral("percell_10k_s"), percell10k},
        {QStringLiteral("bulk_10k_s"), bulk10k},
        {QStringLiteral("speedup_10k"), speedup10k},
        {QStringLiteral("open_100k_s"), open100k},
        {QStringLiteral("change_100k_s"), change100k},
    };
}
