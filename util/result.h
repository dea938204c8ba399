// Result<T, E>: a value or an error code, for anything that can fail.
// E is an area's error enum with an Ok member and a to_string(E) overload.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

namespace util {

template <class E>
struct Failure {
    E code;
};

template <class E>
Failure<E> Fail(E code) { return Failure<E>{code}; }

template <class T, class E>
class [[nodiscard]] Result {
public:
    Result(T value) : m_v(std::in_place_index<0>, std::move(value)) {}
    Result(Failure<E> f) : m_v(std::in_place_index<1>, f.code) {}

    bool ok() const { return m_v.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(m_v); }
    const T& value() const& { assert(ok()); return std::get<0>(m_v); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_v)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E error() const { return ok() ? E::Ok : std::get<1>(m_v); }

private:
    std::variant<T, E> m_v;
};

// Result without a value.
template <class E>
class [[nodiscard]] Status {
public:
    Status() : m_e(E::Ok) {}
    Status(Failure<E> f) : m_e(f.code) {}
    bool ok() const { return m_e == E::Ok; }
    explicit operator bool() const { return ok(); }
    E error() const { return m_e; }

private:
    E m_e;
};

}  // namespace util
