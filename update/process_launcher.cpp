#include "update/process_launcher.h"
