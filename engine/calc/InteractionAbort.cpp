/*
 * Implements the office's interaction handler for hidden loads. handle() sorts each request into a
 * password, lock-file or other kind, and records the kind and type name of the first one under the
 * mutex. It then either answers a password request through the callback or selects the abort
 * continuation. firstRequest() and firstRequestType() let the loading code learn afterwards what
 * stopped the load; they take the same mutex because handle() runs on the office's thread.
 */
#include "engine/calc/InteractionAbort.h"

#include <com/sun/star/document/LockFileCorruptRequest.hpp>
#include <com/sun/star/document/LockFileIgnoreRequest.hpp>
#include <com/sun/star/document/LockedDocumentRequest.hpp>
#include <com/sun/star/task/DocumentMSPasswordRequest.hpp>
#include <com/sun/star/task/DocumentMSPasswordRequest2.hpp>
#include <com/sun/star/task/DocumentPasswordRequest.hpp>
#include <com/sun/star/task/DocumentPasswordRequest2.hpp>
#include <com/sun/star/task/PasswordRequest.hpp>
#include <com/sun/star/task/PasswordRequestMode.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionPassword.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>

using namespace css;

namespace engine::calc {

namespace {

// Any type not listed here, including an empty Any, yields Other, so this never returns None,
// which stays the marker for "nothing asked yet".
InteractionAbort::Request classify(const uno::Any& request)
{
    if (request.has<task::DocumentPasswordRequest>() || request.has<task::DocumentPasswordRequest2>()
        || request.has<task::DocumentMSPasswordRequest>() || request.has<task::DocumentMSPasswordRequest2>())
        return InteractionAbort::Request::Password;
    if (request.has<document::LockedDocumentRequest>() || request.has<document::LockFileIgnoreRequest>()
        || request.has<document::LockFileCorruptRequest>())
        return InteractionAbort::Request::Locked;
    return InteractionAbort::Request::Other;
}

} // namespace

InteractionAbort::InteractionAbort(PasswordAnswer passwordAnswer)
    : m_passwordAnswer(std::move(passwordAnswer))
{
}

void SAL_CALL InteractionAbort::handle(const uno::Reference<task::XInteractionRequest>& request)
{
    // A null request has nothing to answer and is not recorded, so firstRequest() stays as it was.
    if (!request.is())
        return;
    const uno::Any what = request->getRequest();
    const Request kind = classify(what);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the first request is kept: later ones, such as the re-entry prompts after a wrong
        // password, leave the first kind and type unchanged.
        if (m_first == Request::None) {
            m_first = kind;
            m_firstType = what.getValueTypeName();
        }
    }
    // The password path falls through to abort in three cases: no callback was given, the request
    // offers no password continuation, or the callback returns nullopt.
    if (kind == Request::Password && m_passwordAnswer && answerPassword(request))
        return;
    const auto continuations = request->getContinuations();
    // The first abort continuation found is selected; if the request offers none, nothing is
    // selected and the request goes unanswered.
    for (const auto& continuation : continuations) {
        uno::Reference<task::XInteractionAbort> abort(continuation, uno::UNO_QUERY);
        if (abort.is()) {
            abort->select();
            return;
        }
    }
}

// The office asks again, in "re-enter" mode, as long as the password is wrong.
bool InteractionAbort::answerPassword(const uno::Reference<task::XInteractionRequest>& request)
{
    task::PasswordRequest asked;
    // again is true only when the request converts to PasswordRequest and its mode is re-enter; a
    // first ask gives false.
    const bool again = (request->getRequest() >>= asked) && asked.Mode == task::PasswordRequestMode_PASSWORD_REENTER;
    uno::Reference<task::XInteractionPassword> password;
    for (const auto& continuation : request->getContinuations()) {
        password.set(continuation, uno::UNO_QUERY);
        if (password.is())
            break;
    }
    if (!password.is())
        return false;
    // The callback runs without the mutex held, so it may wait on the user without blocking
    // firstRequest() on other threads.
    std::optional<rtl::OUString> answer = m_passwordAnswer(again);
    if (!answer)
        return false;
    password->setPassword(*answer);
    password->select();
    return true;
}

InteractionAbort::Request InteractionAbort::firstRequest() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_first;
}

rtl::OUString InteractionAbort::firstRequestType() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_firstType;
}

} // namespace engine::calc
