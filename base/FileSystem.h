#pragma once

#include <QString>

// True when the modification time of the path can be read, that is when the
// file or folder exists. Never fails.
bool fileExists(const QString& path);
