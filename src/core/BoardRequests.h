// The former place of the requests that several families send (protocol/Core.h), kept while its
// includes move over.
#pragma once

#include "protocol/Core.h"
