// Shared-library unit of the trade bridge. Everything lives in the core library, which is linked in whole;
// only functions marked ZELMAR_EXPORT are visible to the loader.
#include "pyZelmar.h"
