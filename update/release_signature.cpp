#include "update/release_signature.h"
