#include "update/self_replace.h"
