#include "UiHarness.h"
