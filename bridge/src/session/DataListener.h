// The listener through which the trade object reports upwards (implemented by the adapter).
#pragma once

#include "SessionStatus.h"

// The trade object keeps one pointer to it and neither owns nor frees it.
// No data members; the destructor is deliberately not virtual (protected so nobody deletes through it).
class DataListener {
public:
    // data: NUL-terminated copy of the packet body, valid only during the call.
    virtual void OnData(void* sender, unsigned short data_type, char* data) = 0;
    // info: null or status-specific bytes, valid only during the call.
    virtual void OnStatus(void* sender, EnumStatus status, char* info) = 0;

protected:
    ~DataListener() = default;
};
