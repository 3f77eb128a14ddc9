#include "users/user_info.h"
