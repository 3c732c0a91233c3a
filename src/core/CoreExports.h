// The former name of core's header (core/Core.h), kept while the families' includes move over.
#pragma once

#include "core/Core.h"
