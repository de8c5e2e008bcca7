/*
 * Checks the message table against expectations written out here: the ids, the minimum and maximum
 * lengths and, for ten rows, the checksum extras. expectedIds turns the id text into numbers,
 * which are compared with the table row by row and later used to probe the gaps between rows.
 * findMessageEntry is tried both ways: a listed id must give its row, an unlisted one null. The
 * tests share only constants, so their order does not matter. A row added to the table needs its
 * id in kIds, and an entry in kExtendedRows if its lengths differ.
 */
#include "mavlink/messages/message_table.h"

#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace dadizuradu {
namespace {

// The message ids of the common set that the library speaks.
const char kIds[] =
    "0, 1, 2, 4, 5, 6, 7, 8, 11, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, "
    "34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 54, 55, 61, "
    "62, 63, 64, 65, 66, 67, 69, 70, 73, 74, 75, 76, 77, 80, 81, 82, 83, 84, 85, 86, 87, 89, "
    "90, 91, 92, 93, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, "
    "115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, "
    "133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 146, 147, 148, 149, 162, 230, "
    "231, 232, 233, 234, 235, 241, 242, 243, 244, 245, 246, 247, 248, 249, 250, 251, 252, 253, "
    "254, 256, 257, 258, 259, 260, 261, 262, 263, 264, 265, 266, 267, 268, 269, 270, 271, 275, "
    "276, 280, 281, 282, 283, 284, 285, 286, 287, 290, 291, 299, 300, 301, 310, 311, 320, 321, "
    "322, 323, 324, 325, 326, 327, 328, 329, 330, 331, 332, 333, 334, 335, 336, 339, 340, 350, "
    "360, 370, 371, 373, 375, 380, 385, 390, 395, 400, 401, 9000, 9005, 12900, 12901, 12902, "
    "12903, 12904, 12905, 12915 ";

struct Lengths {
  uint32_t id;
  int min_len;
  int max_len;
};

// Every row whose lengths differ; all other rows have equal lengths.
const Lengths kExtendedRows[] = {
    {24, 30, 52},   {26, 22, 24},    {27, 26, 29},    {29, 14, 16},   {31, 32, 48},   {36, 21, 37},
    {37, 6, 7},     {38, 6, 7},      {39, 37, 38},    {40, 4, 5},     {43, 2, 3},     {44, 4, 5},
    {45, 2, 3},     {47, 3, 4},      {48, 13, 21},    {49, 12, 20},   {51, 4, 5},     {70, 18, 38},
    {73, 37, 38},   {77, 3, 10},     {100, 26, 34},   {101, 32, 117}, {102, 32, 117}, {103, 20, 57},
    {104, 32, 116}, {105, 62, 63},   {113, 36, 37},   {116, 22, 24},  {124, 35, 37},  {129, 22, 24},
    {132, 14, 39},  {137, 14, 16},   {138, 36, 120},  {143, 14, 16},  {147, 36, 49},  {148, 60, 78},
    {149, 30, 60},  {162, 8, 9},     {232, 63, 65},   {242, 52, 60},  {243, 53, 61},  {253, 51, 54},
    {258, 32, 232}, {260, 5, 13},    {262, 18, 22},   {265, 16, 20},  {299, 96, 98},  {320, 20, 21},
    {321, 2, 3},    {330, 158, 167}, {331, 230, 232}, {350, 20, 252}};

// Splits kIds at the commas. std::stoul skips leading blanks and stops after the digits, so the
// blanks around the numbers do no harm; a comma followed by a blank at the very end would make it
// throw.
std::vector<uint32_t> expectedIds() {
  std::vector<uint32_t> ids;
  std::istringstream in(kIds);
  std::string item;
  while (std::getline(in, item, ',')) {
    ids.push_back(static_cast<uint32_t>(std::stoul(item)));
  }
  return ids;
}

TEST(MessageTable, HoldsEveryIdInAscendingOrder) {
  const std::vector<uint32_t> ids = expectedIds();
  // Ends the test on a mismatch, since the loop below indexes ids up to the table's size.
  ASSERT_EQ(ids.size(), kMessageTableSize);
  for (size_t i = 0; i < kMessageTableSize; ++i) {
    EXPECT_EQ(kMessageTable[i].msgid, ids[i]) << i;
    const MessageEntry* entry = findMessageEntry(ids[i]);
    ASSERT_NE(entry, nullptr) << ids[i];
    // Compares addresses: the lookup must return the table's own row, so a duplicate id fails here
    // too.
    EXPECT_EQ(entry, &kMessageTable[i]);
  }
}

TEST(MessageTable, LengthsFixTheEditionOfTheMessageSet) {
  std::set<uint32_t> extended;
  for (const Lengths& row : kExtendedRows) {
    extended.insert(row.id);
    const MessageEntry* entry = findMessageEntry(row.id);
    ASSERT_NE(entry, nullptr) << row.id;
    EXPECT_EQ(entry->min_len, row.min_len) << row.id;
    EXPECT_EQ(entry->max_len, row.max_len) << row.id;
  }
  for (const MessageEntry& entry : kMessageTable) {
    // A row whose lengths come to differ without an entry in kExtendedRows fails here.
    if (extended.count(entry.msgid) == 0) {
      EXPECT_EQ(entry.min_len, entry.max_len) << entry.msgid;
    }
  }
}

TEST(MessageTable, KnownChecksumExtrasAndLengths) {
  struct Row {
    uint32_t id;
    int crc_extra;
    int len;
  };
  const Row rows[] = {{0, 50, 9},    {76, 152, 33},   {107, 108, 64}, {113, 124, 36},
                      {132, 85, 14}, {325, 228, 149}, {326, 24, 147}, {327, 178, 146},
                      {328, 160, 6}, {329, 121, 6}};
  for (const Row& row : rows) {
    const MessageEntry* entry = findMessageEntry(row.id);
    ASSERT_NE(entry, nullptr) << row.id;
    EXPECT_EQ(entry->crc_extra, row.crc_extra) << row.id;
    // Only the minimum is compared: id 132 has 14 here, while kExtendedRows holds its maximum of
    // 39.
    EXPECT_EQ(entry->min_len, row.len) << row.id;
  }
}

TEST(MessageTable, LookupFindsOnlyListedIds) {
  // The first four ids lie in gaps, 12916 is one past the last row and 0xFFFFFFFF is the largest
  // uint32_t.
  for (uint32_t id : {3u, 203u, 204u, 255u, 12916u, 1000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(findMessageEntry(id), nullptr) << id;
  }
  for (uint32_t id : {0u, 401u, 12915u}) {
    ASSERT_NE(findMessageEntry(id), nullptr) << id;
    EXPECT_EQ(findMessageEntry(id)->msgid, id);
  }
  // Every id between two rows misses.
  const std::vector<uint32_t> ids = expectedIds();
  for (size_t i = 0; i + 1 < ids.size(); ++i) {
    // Probes at most 49 ids of a gap: after 401 it tries 402 to 450 and does not walk on to 8999.
    for (uint32_t id = ids[i] + 1; id < ids[i + 1] && id < ids[i] + 50; ++id) {
      EXPECT_EQ(findMessageEntry(id), nullptr) << id;
    }
  }
}

}  // namespace
}  // namespace dadizuradu
