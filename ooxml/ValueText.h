#pragma once

#include <QtGlobal>

#include <optional>
#include <string_view>

namespace ooxml {

// A cell value's text read as a number exactly as QByteArray's toDouble and
// toLongLong read it (ASCII spaces around it ignored), without copying it.
namespace ValueText {

std::string_view trimmed(std::string_view text);
std::optional<double> number(std::string_view text);
std::optional<qint64> integer(std::string_view text);

} // namespace ValueText
} // namespace ooxml
