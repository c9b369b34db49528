#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// A failed operation. The description is what the error box shows.
class Failure : public std::exception
{
public:
    explicit Failure(QString description, int number = 0)
        : m_description(std::move(description))
        , m_utf8(m_description.toUtf8())
        , m_number(number)
    {
    }

    const QString& description() const { return m_description; }
    int number() const { return m_number; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_description;
    QByteArray m_utf8;
    int m_number;
};

// Description of any exception caught by a guard.
inline QString describeFailure(const std::exception& e)
{
    if (auto* failure = dynamic_cast<const Failure*>(&e))
        return failure->description();
    return QString::fromLocal8Bit(e.what());
}
