/*
 * Answers every guarded fault with one fixed code, without inspecting the exception.
 */
#include "core/Guard.h"

#include "KORVO.h"

namespace korvo {

uint32_t GuardFault() noexcept { return KORVO_ERROR_INTERNAL; }

}  // namespace korvo
