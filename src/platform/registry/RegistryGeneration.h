// For caches of what was read from the registry: a number that changes
// whenever a hive's tree does (changed here or, seen by its file's identity,
// by another process), and a scope in which one thread reads one unchanging
// tree of a hive with a single look at its file.
//
// Threads: any thread; a TRegistryReadScope belongs to the thread that made it.
#pragma once

#include <cstdint>

#include "platform/registry/Hive.h"
#include "platform/registry/RegistryApi.h"

namespace ss::registry {

// The generation of the hive behind a predefined root: equal numbers mean
// the same tree. Looks at the hive file once (a stat), not at all while the
// calling thread holds a TRegistryReadScope of it. 0 for any other key.
std::uint64_t RegistryGeneration(HKEY root);

// While alive, the calling thread's reads of root's hive (RegOpenKeyEx,
// RegQueryValue..., RegistryGeneration) see the tree of the moment the scope
// began, plus this thread's own changes; other changes are seen after it.
class TRegistryReadScope {
 public:
  explicit TRegistryReadScope(HKEY root) : FScope(HiveOf(root)) {}

 private:
  THiveReadScope FScope;
};

}  // namespace ss::registry
