#pragma once
// Blocking work (an HTTP call, a file read) from a coroutine on an Asio executor: the work runs
// on the job pool and the coroutine resumes on its own executor with the result, or with the
// work's exception rethrown. The executor's thread never blocks.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

#include "core/base/job_pool.h"

namespace tavrin {

namespace detail {
template <class T>
struct Outcome {
  std::exception_ptr error;
  std::optional<T> value;
};
template <>
struct Outcome<void> {
  std::exception_ptr error;
};
}  // namespace detail

template <class Fn, class T = std::invoke_result_t<Fn&>>
boost::asio::awaitable<T> offload(JobPool& pool, Fn fn) {
  using Result = std::shared_ptr<detail::Outcome<T>>;
  auto executor = co_await boost::asio::this_coro::executor;
  // Named, not a temporary of the co_await expression: GCC 12 destroys such temporaries twice.
  auto initiation = [&pool, executor, fn = std::move(fn)](auto handler) mutable {
        // The pool wants copyable jobs; the handler is move-only.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        pool.post([shared, executor, fn = std::move(fn)]() mutable {
          auto out = std::make_shared<detail::Outcome<T>>();
          try {
            if constexpr (std::is_void_v<T>) fn();
            else out->value.emplace(fn());
          } catch (...) {
            out->error = std::current_exception();
          }
          boost::asio::post(executor, [shared, out]() mutable { (*shared)(out); });
        });
      };
  Result outcome = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                        void(Result)>(std::move(initiation),
                                                                      boost::asio::use_awaitable);
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
}

}  // namespace tavrin
