#include "update/file_server.h"
