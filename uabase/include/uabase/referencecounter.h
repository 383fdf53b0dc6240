// Polymorphic base of reference-counted private classes.
#ifndef UABASE_REFERENCECOUNTER_H
#define UABASE_REFERENCECOUNTER_H

#include <atomic>

#include <opcua_platformdefs.h>

// Starts with count 1: the creator owns that first reference. The object deletes itself when the
// last reference is released.
class ReferenceCounter
{
public:
    ReferenceCounter() : m_refCount(1) {}
    virtual ~ReferenceCounter() {}

    // Returns the new count.
    OpcUa_Int32 incrementRefCount() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

    // Returns the new count; 0 means the object has been deleted.
    OpcUa_Int32 decrementRefCount()
    {
        OpcUa_Int32 count = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (count == 0)
        {
            delete this;
        }
        return count;
    }

    OpcUa_Int32 refCount() const { return m_refCount.load(std::memory_order_relaxed); }

private:
    ReferenceCounter(const ReferenceCounter&) = delete;
    ReferenceCounter& operator=(const ReferenceCounter&) = delete;

    std::atomic<OpcUa_Int32> m_refCount;
};

#endif
