// Compile-time check that the public header declares every operation of the table with the
// table's exact signature, so the header, the exports and the VB forwarders cannot drift apart.
#include <cstdint>
#include <type_traits>

#include "KORVO.h"
#include "exports/OperationTable.h"

#define KORVO_CHECK_SIGNATURE(ret, name, params, args)                        \
    static_assert(std::is_same_v<decltype(&name), ret(*) params>,             \
                  #name " in KORVO.h does not match the operation table");
#define KORVO_CHECK_ALIAS(second, operation)

KORVO_OPERATION_TABLE(KORVO_CHECK_SIGNATURE, KORVO_CHECK_SIGNATURE, KORVO_CHECK_SIGNATURE, KORVO_CHECK_ALIAS,
                      KORVO_CHECK_SIGNATURE)
