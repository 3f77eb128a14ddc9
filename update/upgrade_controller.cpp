#include "update/upgrade_controller.h"
