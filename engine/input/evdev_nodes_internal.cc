/*
 * Collects the folder's event nodes as pairs of number and path, then sorts them by number, so
 * event2 comes before event10 whatever order the directory gives.
 */
#include "engine/input/evdev_nodes_internal.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace engine {
namespace {

// Node number of "eventN", or -1.
int EventNumber(const char* name) {
  int n = -1;
  char tail = 0;
  // The extra %c must find nothing: "event3" converts one field and passes, "event3x" converts two
  // and is refused.
  if (std::sscanf(name, "event%d%c", &n, &tail) != 1)
    return -1;
  return n;
}

}  // namespace

std::vector<std::string> EventNodesIn(const std::string& folder) {
  std::vector<std::pair<int, std::string>> nodes;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      const int n = EventNumber(entry->d_name);
      if (n >= 0)
        nodes.emplace_back(n, folder + "/" + entry->d_name);
    }
    closedir(dir);
  }
  std::sort(nodes.begin(), nodes.end());
  std::vector<std::string> paths;
  for (auto& node : nodes) paths.push_back(std::move(node.second));
  return paths;
}

}  // namespace engine
