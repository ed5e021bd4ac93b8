#include "appserver/db/RestoreFlag.h"

namespace ss::appserver {

std::atomic<std::int32_t> RestoreInProgress{0};

}  // namespace ss::appserver
