// The Source record lives with the other request records.
#pragma once

#include "internal/wire/request.h"
