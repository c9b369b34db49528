#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <exception>
#include <optional>
#include <type_traits>

// Runs call on the thread that owns context and waits for its result. From
// that thread itself it is a plain call. A failure is caught where it happens
// and rethrown to the caller, so no exception ever leaves the event loop.
// The owning thread must be handling events while another thread waits here.
template <typename Call> auto callOnThreadOf(QObject* context, Call&& call) -> decltype(call())
{
    using Result = decltype(call());
    if (QThread::currentThread() == context->thread())
        return call();
    if constexpr (std::is_void_v<Result>) {
        callOnThreadOf(context, [&] {
            call();
            return true;
        });
    } else {
        std::exception_ptr error;
        std::optional<Result> result;
        QMetaObject::invokeMethod(
            context,
            [&] {
            try {
                result.emplace(call());
            } catch (...) {
                error = std::current_exception();
            }
            },
            Qt::BlockingQueuedConnection);
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}
