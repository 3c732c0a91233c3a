// The VB variants: one separate entry point per operation that has one, forwarding its arguments
// unchanged and returning the operation's result. Generated from the operation table, so a new
// row gets its VB name without a line here.
#include <cstdint>

#include "KORVO.h"
#include "exports/OperationTable.h"

#define KORVO_VB_FORWARDER(ret, name, params, args) \
    extern "C" KORVO_API ret VB##name params { return name args; }
#define KORVO_NO_VB(ret, name, params, args)
#define KORVO_NO_VB_ALIAS(second, operation)

KORVO_OPERATION_TABLE(KORVO_VB_FORWARDER, KORVO_NO_VB, KORVO_NO_VB, KORVO_NO_VB_ALIAS, KORVO_NO_VB)
