/*
 * Builds a Zelmar, records it and returns its interface; Destroy casts back, so it takes only such
 * objects.
 */
#include "QORAPIFactory.h"

#include "Zelmar.h"

ZelmarInterface* QORAPIFactory::GetZelmar(const char* aLogPath, const char* iid) {
    Zelmar* z = new Zelmar(aLogPath ? aLogPath : "", iid ? iid : "");
    ZelmarInterface* api = z;
    _zelmar = api;
    return api;
}

void QORAPIFactory::Destroy(ZelmarInterface* obj) {
    if (!obj) return;
    delete static_cast<Zelmar*>(obj);
}
