#include "mavlink/messages/message_table.h"

namespace dadizuradu {

const MessageEntry* findMessageEntry(uint32_t msgid) {
  // Binary search that settles on the last row whose id does not exceed msgid.
  size_t low = 0;
  size_t high = kMessageTableSize - 1;
  while (low < high) {
    const size_t mid = (low + high + 1) / 2;
    if (msgid < kMessageTable[mid].msgid) {
      high = mid - 1;
    } else if (msgid == kMessageTable[mid].msgid) {
      low = mid;
      break;
    } else {
      low = mid;
    }
  }
  return kMessageTable[low].msgid == msgid ? &kMessageTable[low] : nullptr;
}

}  // namespace dadizuradu
