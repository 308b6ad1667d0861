// How every function of the stand-in that can fail says so: a Failure with a
// message for the person at the console, and the system's error code where
// one caused it. A Result holds either the value or the Failure, never both.
// Expected failures (a wrong command line, a log that cannot be read, a pipe
// name in use) are values; nothing throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

struct Failure {
    std::string message;
    std::uint32_t error = 0;  // the system's or Windows Sockets' code; 0: none
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& operator*() { return std::get<0>(state); }
    const T& operator*() const { return std::get<0>(state); }
    T* operator->() { return &std::get<0>(state); }
    const T* operator->() const { return &std::get<0>(state); }

    // Only when !ok().
    const Failure& failure() const { return std::get<1>(state); }

private:
    std::variant<T, Failure> state;
};

// For work that has no value to give back.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failed(std::move(failure)) {}

    bool ok() const { return !failed; }
    explicit operator bool() const { return ok(); }
    const Failure& failure() const { return *failed; }

private:
    std::optional<Failure> failed;
};
