#include "batch/NativeEngine.h"

#include "base/Failure.h"
#include "engine/FontValues.h"

#include <QLocale>

ooxml::FontEdit NativeEngine::editOf(const std::vector<FontChange>& changes)
{
    ooxml::FontEdit edit;
    for (const FontChange& change : changes) {
        const bool all = change.mode == ChangeMode::All;
        if (all || change.mode == ChangeMode::NameOnly) {
            engine::FontValues::checkName(change.fontName);
            edit.name = change.fontName;
        }
        // The command line takes sizes with a decimal point, whatever the locale.
        if (all || change.mode == ChangeMode::SizeOnly)
            edit.size = engine::FontValues::size(change.fontSize, QLocale::c());
        if (all || change.mode == ChangeMode::ColorOnly) {
            engine::FontValues::rgb(change.color); // refuses a value past 0xFFFFFF
            edit.color = change.color;
        }
    }
    return edit;
}

ooxml::EditScope NativeEngine::scopeOf(ChangeScope scope)
{
    switch (scope) {
    case ChangeScope::EntireWorkbook:
        return ooxml::EditScope::Workbook;
    case ChangeScope::ActiveSheetOnly:
        return ooxml::EditScope::ActiveSheet;
    case ChangeScope::None:
    case ChangeScope::Block:
        break;
    }
    throw Failure(QStringLiteral("The native engine changes a whole workbook or its active sheet only."));
}
