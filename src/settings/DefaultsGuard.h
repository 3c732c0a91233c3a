// The former place of the defaults guard (protocol/Core.h), kept while its includes move over.
#pragma once

#include "protocol/Core.h"
