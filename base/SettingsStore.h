#pragma once

#include "base/SettingsKeys.h"

#include <QString>
#include <QtGlobal>

// The per-user store of remembered choices: text values under the application
// "Quillory" and the section "Fontvane". Every read goes to the store and every
// write is durable at once; a write the store refuses throws Failure.
class SettingsStore
{
public:
    // The user's store.
    SettingsStore();
    // A store kept in the given INI file.
    explicit SettingsStore(QString iniFile);

    QString fileName() const { return m_fileName; }

    QString readSetting(const QString& key, const QString& defaultText) const;
    void writeSetting(const QString& key, const QString& text);

    // Readers' conversions; a text a strict reader cannot convert throws Failure.
    double readNumber(const QString& key, const QString& defaultText) const;
    qint16 readInt16(const QString& key, const QString& defaultText) const;
    qint16 readInt16Lenient(const QString& key, const QString& defaultText) const;
    qint32 readInt32(const QString& key, const QString& defaultText) const;

    // The same under a key of the settings table, with its default.
    QString readSetting(const SettingsKey& key) const { return readSetting(key.key(), key.defaultValue()); }
    void writeSetting(const SettingsKey& key, const QString& text) { writeSetting(key.key(), text); }
    double readNumber(const SettingsKey& key) const { return readNumber(key.key(), key.defaultValue()); }
    qint16 readInt16(const SettingsKey& key) const { return readInt16(key.key(), key.defaultValue()); }
    qint16 readInt16Lenient(const SettingsKey& key) const { return readInt16Lenient(key.key(), key.defaultValue()); }
    qint32 readInt32(const SettingsKey& key) const { return readInt32(key.key(), key.defaultValue()); }

    static double toNumber(const QString& text, const QString& key = {});
    static qint16 toInt16(const QString& text, const QString& key = {});
    static qint16 toInt16Lenient(const QString& text, const QString& key = {});
    static qint32 toInt32(const QString& text, const QString& key = {});

private:
    QString m_fileName;
};
