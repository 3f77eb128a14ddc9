#include "about/about.h"
