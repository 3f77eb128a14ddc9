#include "label/label_compose.h"
