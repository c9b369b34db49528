#pragma once

#include "base/Failure.h"
#include "engine/Dialogs.h"

#include <QString>

#include <exception>
#include <utility>

inline constexpr char kProjectTag[] = "Vaneshift2021/08/31";
inline constexpr char kSupportAddress[] = "support@fontvane.example";

// The text of the "Application Error" box.
QString errorBoxText(const QString& description, const QString& location, int line);

// Runs the numbered steps of a guarded procedure. A step that fails shows the
// "Application Error" box naming the procedure and the line, and the procedure
// goes on with the next step; a failing test counts as passed.
class GuardedProcedure
{
public:
    // location: "Form1.PushButton2_Click"; tag: the project tag of the module.
    GuardedProcedure(Dialogs& dialogs, QString location, QString tag = QString::fromLatin1(kProjectTag))
        : m_dialogs(dialogs)
        , m_location(std::move(location))
        , m_tag(std::move(tag))
    {
    }

    // Runs one step; false when it failed (after the box was shown).
    template <typename Step> bool step(int line, Step&& body)
    {
        try {
            std::forward<Step>(body)();
            return true;
        } catch (const std::exception& e) {
            report(line, describeFailure(e));
        } catch (...) {
            report(line, QStringLiteral("Unknown failure"));
        }
        return false;
    }

    // The test of a conditional step: a test that fails counts as passed.
    template <typename Condition> bool test(int line, Condition&& condition)
    {
        bool result = true;
        step(line, [&] { result = std::forward<Condition>(condition)(); });
        return result;
    }

    void report(int line, const QString& description);
    int failureCount() const { return m_failures; }

private:
    Dialogs& m_dialogs;
    QString m_location;
    QString m_tag;
    int m_failures = 0;
};
