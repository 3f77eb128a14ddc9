#include "label/print_record.h"
