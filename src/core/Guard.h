// The one guard between the library and its callers: no exception leaves an exported operation.
// Every export whose body can fault is written as
//
//     uint32_t SomeExport(...) {
//         KORVO_GUARD_BEGIN
//         ... body that returns a result code ...
//         KORVO_GUARD_END
//     }
//
// and a fault anywhere in the body becomes the result code that GuardFault() maps it to.
#pragma once

#include <cstdint>

namespace korvo {

// Maps the exception in flight (called from a catch handler only) to a result code: 1359, the
// library's "unexpected fault inside the operation", for every kind of fault, out-of-memory
// included, so callers see one code for every failure that is not the board's or their own.
uint32_t GuardFault() noexcept;

}  // namespace korvo

#define KORVO_GUARD_BEGIN try {
#define KORVO_GUARD_END \
    }                   \
    catch (...) { return ::korvo::GuardFault(); }
