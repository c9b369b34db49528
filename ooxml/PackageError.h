#pragma once

#include <QString>

#include <exception>

namespace ooxml {

// A package that cannot be edited as it is: damaged, unsupported or beyond a
// bound. The edit turns it into a Failure naming the file.
class PackageError : public std::exception
{
public:
    explicit PackageError(QString detail)
        : m_detail(std::move(detail))
    {
    }
    const QString& detail() const { return m_detail; }
    const char* what() const noexcept override { return "package error"; }

private:
    QString m_detail;
};

} // namespace ooxml
