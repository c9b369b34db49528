#include "ooxml/NativeEdit.h"

#include "base/Failure.h"

namespace ooxml {

bool handles(const QString& fileName)
{
    const QString lower = fileName.toLower();
    return lower.endsWith(QLatin1String(".xlsx")) || lower.endsWith(QLatin1String(".xlsm"))
        || lower.endsWith(QLatin1String(".xltx")) || lower.endsWith(QLatin1String(".xltm"));
}

EditOutcome editFonts(const QByteArray& inputPath, const QByteArray& outputPath, const FontEdit& edit,
                      EditScope scope, const std::atomic<bool>* stop)
{
    Q_UNUSED(inputPath);
    Q_UNUSED(outputPath);
    Q_UNUSED(edit);
    Q_UNUSED(scope);
    Q_UNUSED(stop);
    throw Failure(QStringLiteral("not implemented"));
}

} // namespace ooxml
