/*
 * Builds a temporary root with config, cache, data and runtime folders and points HOME and the XDG
 * variables at them for a started program; the cache can be an outside folder that outlives the
 * root. If the temporary folder cannot be made, the constructor stops at once and m_cache stays
 * empty.
 */
#include "TestHome.h"

#include <QDir>
#include <QFile>

TestHome::TestHome(const QString& cacheFolder)
{
    if (!m_root.isValid())
        return;
    QDir root(m_root.path());
    for (const char* folder : {"config", "cache", "data", "runtime"})
        root.mkpath(QString::fromLatin1(folder));
    // The runtime folder is owner-only (0700), the mode an XDG runtime directory is expected to
    // have.
    QFile::setPermissions(m_root.path() + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_cache = cacheFolder.isEmpty() ? m_root.path() + QStringLiteral("/cache") : cacheFolder;
    QDir().mkpath(m_cache);
}

bool TestHome::writeSettings(const QStringList& lines) const
{
    QFile file(configFolder() + QStringLiteral("/Quillory.ini"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    // For example, lines {"a=1", "b=2"} give "[Fontvane]\na=1\nb=2\n"; the call returns true only
    // when every byte was written.
    const QByteArray text = "[Fontvane]\n" + lines.join(QLatin1Char('\n')).toUtf8() + '\n';
    return file.write(text) == text.size();
}

QProcessEnvironment TestHome::environment(QProcessEnvironment env) const
{
    env.insert(QStringLiteral("HOME"), m_root.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configFolder());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_cache);
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_root.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root.path() + QStringLiteral("/runtime"));
    // Removing the session manager and D-Bus addresses keeps the program from reaching the user's
    // desktop session.
    env.remove(QStringLiteral("SESSION_MANAGER"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    return env;
}
