/*
 * Supplies an empty start-up hook that port constructors call unconditionally.
 */
#include "mavlink/ports/socket_startup.h"

namespace dadizuradu {

void ensureSocketsStarted() {}

}  // namespace dadizuradu
