// Declarations of the VB variants for the tests, from the operation table (the public header
// declares the plain names only).
#pragma once

#include <cstdint>

#include "KORVO.h"
#include "exports/OperationTable.h"

#define KORVO_TEST_DECLARE_VB(ret, name, params, args) extern "C" ret VB##name params;
#define KORVO_TEST_NO_VB(ret, name, params, args)
#define KORVO_TEST_NO_ALIAS(second, operation)
KORVO_OPERATION_TABLE(KORVO_TEST_DECLARE_VB, KORVO_TEST_NO_VB, KORVO_TEST_NO_VB, KORVO_TEST_NO_ALIAS, KORVO_TEST_NO_VB)
#undef KORVO_TEST_DECLARE_VB
#undef KORVO_TEST_NO_VB
#undef KORVO_TEST_NO_ALIAS
