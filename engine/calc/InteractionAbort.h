#pragma once

// Private to the Calc back-end: includes UNO headers.
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <cppuhelper/implbase1.hxx>
#include <rtl/ustring.hxx>

#include <functional>
#include <mutex>
#include <optional>

namespace engine::calc {

// Answers every question the office asks while loading with "abort", so that a
// hidden load can never wait on a dialog, and remembers what was asked. Only a
// password request may be answered otherwise, by the password answer if one is
// given.
class InteractionAbort : public cppu::WeakImplHelper1<css::task::XInteractionHandler>
{
public:
    enum class Request { None, Password, Locked, Other };

    // Called on the office's thread; again is true after a wrong password.
    // None aborts the load.
    using PasswordAnswer = std::function<std::optional<rtl::OUString>(bool again)>;

    InteractionAbort() = default;
    explicit InteractionAbort(PasswordAnswer passwordAnswer);

    void SAL_CALL handle(const css::uno::Reference<css::task::XInteractionRequest>& request) override;

    Request firstRequest() const;
    rtl::OUString firstRequestType() const;

private:
    bool answerPassword(const css::uno::Reference<css::task::XInteractionRequest>& request);

    PasswordAnswer m_passwordAnswer;
    mutable std::mutex m_mutex;
    Request m_first = Request::None;
    rtl::OUString m_firstType;
};

} // namespace engine::calc
