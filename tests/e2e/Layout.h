#pragma once

#include <QPoint>
#include <QtMath>

// Where the main window's controls are, from the layout in twips (15 to the pixel).
namespace Layout {

inline int px(int twips)
{
    return qRound(twips / 15.0);
}

inline QPoint centre(int left, int top, int width, int height)
{
    return QPoint(px(left) + px(width) / 2, px(top) + px(height) / 2);
}

inline const QPoint kAddFiles = centre(120, 2745, 3840, 405); // PushButton1
inline const QPoint kLoadSamples = centre(4080, 3255, 3840, 405); // PushButton3
inline const QPoint kStartChanging = centre(120, 7095, 7800, 405); // PushButton2
inline constexpr int kWindowWidth = 536; // 8040 twips
inline constexpr int kWindowHeight = 508; // 7620 twips
inline constexpr char kAddFilesTitle[] = "Add File(s) - Hold Ctrl to select multiple files";
inline constexpr char kTitle[] = "Fontvane";

} // namespace Layout
