#pragma once

#include <utility>
#include <vector>

namespace qalt {

// The list conversions at the boundary to the simulation interfaces: same length, same order,
// each element by its record's own conversion; nothing is filtered, merged or normalised.

// Request side: wire records to core values by each record's `toCore`.
template <typename Record>
auto toCoreList(const std::vector<Record>& records) {
  std::vector<decltype(records.front().toCore())> values;
  values.reserve(records.size());
  for (const Record& record : records) {
    values.push_back(record.toCore());
  }
  return values;
}

// Reply side: core values to wire records by each record's converting constructor.
template <typename Record, typename Core>
std::vector<Record> toRpcList(const std::vector<Core>& values) {
  std::vector<Record> records;
  records.reserve(values.size());
  for (const Core& value : values) {
    records.emplace_back(value);
  }
  return records;
}

// The same from values that are no longer needed: a record that can take over a value's
// storage (an image's pixels) does.
template <typename Record, typename Core>
std::vector<Record> toRpcList(std::vector<Core>&& values) {
  std::vector<Record> records;
  records.reserve(values.size());
  for (Core& value : values) {
    records.emplace_back(std::move(value));
  }
  return records;
}

}  // namespace qalt
