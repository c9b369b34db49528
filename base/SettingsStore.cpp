/*
 * Reads and writes text settings in one INI section, and turns stored text into numbers. Each read
 * or write opens a new QSettings on m_fileName, so nothing is cached between calls, and a write is
 * synced before it returns. The read* members pass the text from readSetting to the static to*
 * conversions, which throw Failure with the TypeMismatch or Overflow number; the lenient 16-bit
 * form returns 0 for text that does not begin with a number.
 */
#include "base/SettingsStore.h"

#include "base/Failure.h"
#include "base/FailureNumber.h"

#include <QLocale>
#include <QRegularExpression>
#include <QSettings>

#include <cmath>
#include <limits>

namespace {

// The group that readSetting and writeSetting both enter, so keys in other sections of the same
// file are never seen.
const QString kSection = QStringLiteral("Fontvane");

QString settingName(const QString& key)
{
    // An empty key, the default of the static converters, makes the messages read "The value holds
    // …".
    return key.isEmpty() ? QStringLiteral("The value") : QStringLiteral("The setting \"%1\"").arg(key);
}

[[noreturn]] void notANumber(const QString& text, const QString& key)
{
    throw Failure(QStringLiteral("Type mismatch: %1 holds \"%2\", which is not a number.").arg(settingName(key), text),
                  FailureNumber::TypeMismatch);
}

// Round half to even, as the whole-number conversions always have.
template <typename Int> Int toWhole(double value, const QString& text, const QString& key)
{
    // The range test uses the rounded value, so for qint16 the text 32767.4 becomes 32767 and
    // passes, while 32767.5 rounds to the even 32768 and overflows.
    const double rounded = std::nearbyint(value);
    // NaN and infinities fail std::isfinite and are reported as overflow; they would also slip
    // past the comparisons, which are false for NaN.
    if (!std::isfinite(rounded) || rounded < double(std::numeric_limits<Int>::min())
        || rounded > double(std::numeric_limits<Int>::max()))
        throw Failure(QStringLiteral("Overflow: %1 holds \"%2\", which is out of range.").arg(settingName(key), text),
                      FailureNumber::Overflow);
    // The value here is whole and inside Int's range, so the cast is exact.
    return static_cast<Int>(rounded);
}

} // namespace

// The temporary QSettings is built only to learn the per-user INI path for that application name;
// every later call opens that path directly.
SettingsStore::SettingsStore()
    : m_fileName(QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quillory")).fileName())
{
}

SettingsStore::SettingsStore(QString iniFile)
    : m_fileName(std::move(iniFile))
{
}

QString SettingsStore::readSetting(const QString& key, const QString& defaultText) const
{
    // Built anew on each call, so it reads the file as it is now and sees changes made since the
    // last read.
    QSettings settings(m_fileName, QSettings::IniFormat);
    settings.beginGroup(kSection);
    const QVariant value = settings.value(key);
    // An absent key gives an invalid QVariant, and the default text is returned as it is, so a
    // default passed to readNumber must itself be number text.
    if (!value.isValid())
        return defaultText;
    // An unquoted value with commas reads back as a list; it is still one text.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

void SettingsStore::writeSetting(const QString& key, const QString& text)
{
    QSettings settings(m_fileName, QSettings::IniFormat);
    settings.beginGroup(kSection);
    settings.setValue(key, text);
    settings.endGroup();
    // sync writes the file now, so status() reports a refused write; without it the write would
    // happen in the destructor, after the check.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw Failure(QStringLiteral("The setting \"%1\" could not be saved in %2.").arg(key, m_fileName));
}

double SettingsStore::toNumber(const QString& text, const QString& key)
{
    bool ok = false;
    // The C locale is tried first, so "1.5" means the same under every user locale; the user's
    // locale is tried only when that fails. Blanks around the number are allowed.
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok) {
        // The user's own decimal separator is a number too.
        const double local = QLocale().toDouble(text.trimmed(), &ok);
        // notANumber never returns.
        if (!ok)
            notANumber(text, key);
        return local;
    }
    return value;
}

qint16 SettingsStore::toInt16(const QString& text, const QString& key)
{
    // A fraction is accepted and rounded, so "1e3" gives 1000 and "2.5" gives 2.
    return toWhole<qint16>(toNumber(text, key), text, key);
}

qint32 SettingsStore::toInt32(const QString& text, const QString& key)
{
    return toWhole<qint32>(toNumber(text, key), text, key);
}

qint16 SettingsStore::toInt16Lenient(const QString& text, const QString& key)
{
    // The number the text begins with; 0 when it begins with none.
    static const QRegularExpression leading(QStringLiteral(R"(^\s*([+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?))"));
    // Optional blanks, a sign, digits with an optional fraction or a bare fraction, and an
    // optional exponent: "12abc" gives 12, " -3.7kg" gives -4 and "abc" gives 0. Only the C
    // decimal point is recognised.
    const QRegularExpressionMatch match = leading.match(text);
    if (!match.hasMatch())
        return 0;
    // A range error still throws Overflow, as with "99999x".
    return toWhole<qint16>(QLocale::c().toDouble(match.captured(1)), text, key);
}

double SettingsStore::readNumber(const QString& key, const QString& defaultText) const
{
    // The key goes along only for the message; a stored or default text that is not a number
    // throws.
    return toNumber(readSetting(key, defaultText), key);
}

qint16 SettingsStore::readInt16(const QString& key, const QString& defaultText) const
{
    return toInt16(readSetting(key, defaultText), key);
}

qint16 SettingsStore::readInt16Lenient(const QString& key, const QString& defaultText) const
{
    return toInt16Lenient(readSetting(key, defaultText), key);
}

qint32 SettingsStore::readInt32(const QString& key, const QString& defaultText) const
{
    return toInt32(readSetting(key, defaultText), key);
}
