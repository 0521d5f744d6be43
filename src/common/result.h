// Result<T, E>: a value or an error, the one way a failure travels in this program. C++20 has
// no std::expected; this is the small subset the program uses. Plain value type, no threads.
// TRY(expr) passes an error up in one line and otherwise yields the value.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace deruruzo {

template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;
inline Err<std::string> err(std::string message) {
    return {std::move(message)};
}

template <class T, class E = std::string>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class F>
    requires std::is_constructible_v<E, F> Result(Err<F> e)
        : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const { return std::get<1>(v_); }
    E&& release_error() && { return std::get<1>(std::move(v_)); }
    T&& release_value() && { return std::get<0>(std::move(v_)); }

  private:
    std::variant<T, E> v_;
};

// Result of an operation that yields nothing but may fail.
template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    Result() = default;
    template <class F>
    requires std::is_constructible_v<E, F> Result(Err<F> e)
        : error_(E(std::move(e.error))), failed_(true) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const E& error() const { return error_; }
    E&& release_error() && { return std::move(error_); }
    void release_value() && {}

  private:
    E error_{};
    bool failed_ = false;
};

}  // namespace deruruzo

// Evaluates a Result; on failure returns its error from the enclosing function (which returns
// a Result), otherwise yields its value (nothing for Result<void>). A GNU statement
// expression, which GCC and Clang both accept.
#define TRY(expression)                                                     \
    ({                                                                      \
        auto&& try_result_ = (expression);                                  \
        if (!try_result_.ok()) {                                            \
            return ::deruruzo::Err{std::move(try_result_).release_error()}; \
        }                                                                   \
        std::move(try_result_).release_value();                             \
    })
