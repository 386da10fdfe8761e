#include "gdev_harness.h"
