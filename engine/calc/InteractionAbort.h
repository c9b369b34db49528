#pragma once

// Private to the Calc back-end: includes UNO headers.
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <cppuhelper/implbase1.hxx>

#include <mutex>

namespace engine::calc {

// Answers every question the office asks while loading with "abort", so that a
// hidden load can never wait on a dialog, and remembers what was asked.
class InteractionAbort : public cppu::WeakImplHelper1<css::task::XInteractionHandler>
{
public:
    enum class Request { None, Password, Locked, Other };

    void SAL_CALL handle(const css::uno::Reference<css::task::XInteractionRequest>& request) override;

    Request firstRequest() const;
    rtl::OUString firstRequestType() const;

private:
    mutable std::mutex m_mutex;
    Request m_first = Request::None;
    rtl::OUString m_firstType;
};

} // namespace engine::calc
