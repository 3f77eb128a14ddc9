#include "label/spindle_set.h"
