#include "app/Form1.h"

// Placeholders until the list gestures land.
void Form1::ListView1_OLEDragOver(QDragMoveEvent*) {}
void Form1::ListView1_OLEDragDrop(QDropEvent*) {}
void Form1::ListView1_KeyDown(int) {}
void Form1::ListView1_DblClick() {}
void Form1::ListView1_MouseDown() {}
void Form1::ListView1_ItemClick() {}
void Form1::ListView1_MouseMove(const QPoint&, const QPoint&) {}
void Form1::ListView1_MouseUp() {}
