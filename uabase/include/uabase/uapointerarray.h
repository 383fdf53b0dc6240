// UaPointerArray: a fixed array of pointers to objects that belong to someone else. It frees
// its own buffer only; the owner deletes the objects first.
#ifndef UABASE_UAPOINTERARRAY_H
#define UABASE_UAPOINTERARRAY_H

#include <new>

#include <opcua_platformdefs.h>

template <typename T>
class UaPointerArray
{
public:
    UaPointerArray() : m_count(0), m_data(nullptr) {}
    virtual ~UaPointerArray() { delete[] m_data; }

    // Drops the buffer (not the objects) and makes a new one of `count` null pointers. False,
    // with an empty array, when there is no memory for it.
    bool create(OpcUa_UInt32 count)
    {
        clear();
        if (count == 0)
        {
            return true;
        }
        m_data = new (std::nothrow) T*[count]();
        m_count = m_data ? count : 0;
        return m_data != nullptr;
    }
    // Keeps the first pointers; new entries are null. False, with nothing changed, when there is
    // no memory. Pointers beyond a smaller count are forgotten, not deleted.
    bool resize(OpcUa_UInt32 count)
    {
        if (count == m_count)
        {
            return true;
        }
        if (count == 0)
        {
            clear();
            return true;
        }
        T** data = new (std::nothrow) T*[count]();
        if (!data)
        {
            return false;
        }
        for (OpcUa_UInt32 i = 0; i < count && i < m_count; ++i)
        {
            data[i] = m_data[i];
        }
        delete[] m_data;
        m_data = data;
        m_count = count;
        return true;
    }
    // Frees the buffer; the objects are not deleted.
    void clear()
    {
        delete[] m_data;
        m_data = nullptr;
        m_count = 0;
    }

    OpcUa_UInt32 length() const { return m_count; }
    // No bounds check.
    T*& operator[](OpcUa_UInt32 index) { return m_data[index]; }
    T* operator[](OpcUa_UInt32 index) const { return m_data[index]; }

private:
    UaPointerArray(const UaPointerArray&) = delete;
    UaPointerArray& operator=(const UaPointerArray&) = delete;

    OpcUa_UInt32 m_count;
    T** m_data;
};

#endif
