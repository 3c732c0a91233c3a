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
#include <exception>

namespace korvo {

// Maps the exception in flight (called from a catch handler only) to a result code: KORVO_ERROR_INTERNAL, the
// library's "unexpected fault inside the operation", for every kind of fault, out-of-memory
// included, so callers see one code for every failure that is not the board's or their own.
uint32_t GuardFault() noexcept;

// Called in every catch-all handler of the library that does not rethrow, after any clean-up the
// handler does. A thread that is ended under the library's frames (pthread_exit or a
// cancellation, as Python ends a thread that calls back into an interpreter that is finalising)
// unwinds with something that is no C++ exception, for which std::current_exception() is empty:
// it must go on, or the C library aborts the process.
inline void LetThreadEnd() {
    if (!std::current_exception()) throw;
}

}  // namespace korvo

#define KORVO_GUARD_BEGIN try {
#define KORVO_GUARD_END              \
    }                                \
    catch (...) {                    \
        ::korvo::LetThreadEnd();     \
        return ::korvo::GuardFault(); \
    }
