// Factory of trade objects: builds a trade object and hands out its interface.
#ifndef ZELMAR_QORAPIFACTORY_H
#define ZELMAR_QORAPIFACTORY_H

#include <atomic>

#include "FunctionInterface.h"

class QORAPIFactory {
public:
    QORAPIFactory() = default;
    QORAPIFactory(const QORAPIFactory& other) : _zelmar(other._zelmar.load()) {}
    virtual ~QORAPIFactory() {}

    // Builds a new trade object with log folder aLogPath and instance id iid (null counts as "").
    // The caller owns it and gives it back through Destroy. _zelmar records the last one built.
    ZelmarInterface* GetZelmar(const char* aLogPath, const char* iid);
    // Deletes the trade object behind obj; null does nothing.
    void Destroy(ZelmarInterface* obj);

    // Interface of the trade object built last; a record only, never read for work. Atomic because
    // handles may be created on several threads at once.
    std::atomic<ZelmarInterface*> _zelmar{nullptr};
};

#endif
