// One owned reference to a GObject: released when the handle goes, moved
// but never copied, so a reference is neither leaked nor dropped twice.
#pragma once

#include <glib-object.h>

#include <utility>

namespace platform {

template <typename T>
class GObjectRef {
public:
    GObjectRef() = default;
    // Takes over a reference the caller owns (a `_new` result, or a
    // floating one already sunk).
    static GObjectRef Adopt(T* object) { return GObjectRef(object); }
    // Adds a reference of its own.
    static GObjectRef Share(T* object) { return GObjectRef(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }
    ~GObjectRef() { Reset(); }
    GObjectRef(GObjectRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectRef& operator=(GObjectRef&& other) noexcept {
        if (this != &other) {
            Reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    void Reset() {
        if (m_object) g_object_unref(std::exchange(m_object, nullptr));
    }

private:
    explicit GObjectRef(T* object) : m_object(object) {}
    T* m_object = nullptr;
};

}  // namespace platform
