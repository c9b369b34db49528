#include "engine/FontNames.h"

#include "engine/FontSource.h"

#include <QComboBox>

void Excel1::GetFontNames(QComboBox& fontBox, FontSource& fonts)
{
    const QStringList names = fonts.fontNames();
    for (const QString& name : names)
        fontBox.addItem(name);
}
