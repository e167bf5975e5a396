#pragma once

// The interface's look and its small controls, for code that uses all three.
#include "editors/Buttons.h"
#include "editors/Look.h"
#include "editors/Rule.h"
