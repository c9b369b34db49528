#include "engine/calc/InteractionAbort.h"

#include <com/sun/star/document/LockFileCorruptRequest.hpp>
#include <com/sun/star/document/LockFileIgnoreRequest.hpp>
#include <com/sun/star/document/LockedDocumentRequest.hpp>
#include <com/sun/star/task/DocumentMSPasswordRequest.hpp>
#include <com/sun/star/task/DocumentMSPasswordRequest2.hpp>
#include <com/sun/star/task/DocumentPasswordRequest.hpp>
#include <com/sun/star/task/DocumentPasswordRequest2.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionRequest.hpp>

using namespace css;

namespace engine::calc {

namespace {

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

void SAL_CALL InteractionAbort::handle(const uno::Reference<task::XInteractionRequest>& request)
{
    if (!request.is())
        return;
    const uno::Any what = request->getRequest();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_first == Request::None) {
            m_first = classify(what);
            m_firstType = what.getValueTypeName();
        }
    }
    const auto continuations = request->getContinuations();
    for (const auto& continuation : continuations) {
        uno::Reference<task::XInteractionAbort> abort(continuation, uno::UNO_QUERY);
        if (abort.is()) {
            abort->select();
            return;
        }
    }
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
