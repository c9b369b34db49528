#pragma once

#include <QString>

#include <exception>

namespace ooxml {

// A package that cannot be edited as it is: damaged, unsupported or beyond a
// bound, which the office may still open; or a verdict on the workbook itself
// (a password), which no engine gets past.
class PackageError : public std::exception
{
public:
    enum class Kind { NotNative, Verdict };

    explicit PackageError(QString detail, Kind kind = Kind::NotNative)
        : m_detail(std::move(detail))
        , m_kind(kind)
    {
    }
    const QString& detail() const { return m_detail; }
    bool isVerdict() const { return m_kind == Kind::Verdict; }
    const char* what() const noexcept override { return "package error"; }

private:
    QString m_detail;
    Kind m_kind;
};

} // namespace ooxml
