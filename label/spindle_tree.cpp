#include "label/spindle_tree.h"
