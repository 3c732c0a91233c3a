// The former place of the file services (transport/Files.h), kept while its includes move over.
#pragma once

#include "transport/Files.h"
