#include "units_fixture.h"
