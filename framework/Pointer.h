#pragma once
// Intrusive reference-counted pointer to a RefCount subclass. Copies may be
// made and dropped on any thread; the pointed-to object guards its own
// fields. Make objects with MakePointer<T>(...).

#include <cstddef>
#include <type_traits>
#include <utility>

template <class T>
class Pointer {
public:
    Pointer() = default;
    Pointer(std::nullptr_t) {}

    // Adopts the object (count 0 for a new one) and adds a reference.
    explicit Pointer(T* raw) : m_raw(raw) { Retain(); }

    Pointer(const Pointer& other) : m_raw(other.m_raw) { Retain(); }
    Pointer(Pointer&& other) noexcept : m_raw(std::exchange(other.m_raw, nullptr)) {}

    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    Pointer(const Pointer<U>& other) : m_raw(other.Get())
    {
        Retain();
    }

    ~Pointer() { Drop(); }

    Pointer& operator=(const Pointer& other)
    {
        if (m_raw != other.m_raw) {
            T* old = m_raw;
            m_raw = other.m_raw;
            Retain();
            if (old != nullptr) {
                old->Release();
            }
        }
        return *this;
    }

    Pointer& operator=(Pointer&& other) noexcept
    {
        if (this != &other) {
            Drop();
            m_raw = std::exchange(other.m_raw, nullptr);
        }
        return *this;
    }

    T* Get() const { return m_raw; }
    T* operator->() const { return m_raw; }
    T& operator*() const { return *m_raw; }
    bool IsNull() const { return m_raw == nullptr; }
    explicit operator bool() const { return m_raw != nullptr; }

    friend bool operator==(const Pointer& a, const Pointer& b) { return a.m_raw == b.m_raw; }

private:
    void Retain()
    {
        if (m_raw != nullptr) {
            m_raw->AddRef();
        }
    }

    void Drop()
    {
        if (m_raw != nullptr) {
            std::exchange(m_raw, nullptr)->Release();
        }
    }

    T* m_raw = nullptr;
};

template <class T, class... Args>
Pointer<T> MakePointer(Args&&... args)
{
    return Pointer<T>(new T(std::forward<Args>(args)...));
}
