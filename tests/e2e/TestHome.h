#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// A fresh HOME and XDG folders for one start of the program, never the user's.
// The cache may be kept elsewhere so that the office profile template made by
// one run serves the next.
class TestHome
{
public:
    explicit TestHome(const QString& cacheFolder = QString());

    bool isValid() const { return m_root.isValid(); }
    QString path() const { return m_root.path(); }
    QString configFolder() const { return m_root.path() + QStringLiteral("/config"); }
    QString cacheFolder() const { return m_cache; }
    // Where the program keeps its office profiles.
    QString officeFolder() const { return m_cache + QStringLiteral("/fontvane"); }

    // Writes the program's settings file with the given lines under its section.
    bool writeSettings(const QStringList& lines) const;

    QProcessEnvironment environment(QProcessEnvironment env) const;

private:
    QTemporaryDir m_root;
    QString m_cache;
};
