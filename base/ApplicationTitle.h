#pragma once

#include <QString>

// The title of message boxes without a title of their own, and the name the
// desktop lists the running program under.
QString applicationTitle();
void setApplicationTitleText(const QString& title);

inline constexpr char kProductTitle[] = "Fontvane";
