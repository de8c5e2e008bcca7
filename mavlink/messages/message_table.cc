#include "mavlink/messages/message_table.h"

namespace dadizuradu {

const MessageEntry* findMessageEntry(uint32_t msgid) {
  // Binary search for the last row whose id does not exceed msgid. The halving form has no
  // data-dependent branch, so the parser's once-per-frame lookup costs no mispredictions.
  size_t low = 0;
  size_t count = kMessageTableSize;
  while (count > 1) {
    const size_t half = count / 2;
    low = kMessageTable[low + half].msgid <= msgid ? low + half : low;
    count -= half;
  }
  return kMessageTable[low].msgid == msgid ? &kMessageTable[low] : nullptr;
}

}  // namespace dadizuradu
