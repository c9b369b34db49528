#pragma once

#include <QString>
#include <QtGlobal>

// Which font attributes a run sets; None when no mode option is selected.
enum class ChangeMode { None, All, NameOnly, SizeOnly, ColorOnly };

// Where a run changes fonts; None when no scope option is selected.
enum class ChangeScope { None, EntireWorkbook, ActiveSheetOnly, Block };

// The settings of one run.
struct FontChange
{
    ChangeMode mode = ChangeMode::None;
    QString fontName;
    QString fontSize; // passed as text; the back-end converts it
    quint32 color = 0; // red in the low byte
};
