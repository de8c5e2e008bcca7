#pragma once

namespace engine {

// Makes every engine class known to the class registry (by name and path), so that levels and
// assets can name classes that no code has touched yet. Idempotent.
void RegisterBuiltinClasses();

}  // namespace engine
