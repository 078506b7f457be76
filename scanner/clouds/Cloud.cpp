#include "scanner/clouds/Cloud.h"

namespace scanner {

std::shared_ptr<EmptyCloud> sharedEmptyCloud()
{
    // a function-local static: concurrent first callers still get the one object
    static const std::shared_ptr<EmptyCloud> empty = std::make_shared<EmptyCloud>();
    return empty;
}

} // namespace scanner
