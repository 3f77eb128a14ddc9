#include "users/privilege.h"
