// The guard that the board's firmware requires in wValue before it changes its stored power-on
// defaults (save, restore, table write). It keeps a stray request from rewriting the defaults; it
// is not a secret. A build for boards whose firmware expects another value sets
// KORVO_DEFAULTS_GUARD; the simulated firmware checks the same constant.
#pragma once

#include <cstdint>

#ifndef KORVO_DEFAULTS_GUARD
#define KORVO_DEFAULTS_GUARD 0xA5C3
#endif

namespace korvo {
inline constexpr uint16_t kDefaultsGuard = KORVO_DEFAULTS_GUARD;
}  // namespace korvo
